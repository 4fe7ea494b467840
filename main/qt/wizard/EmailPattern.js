.pragma library

// The e-mail pattern of the sign-in pages: empty counts as valid; otherwise a local part
// of letters, digits and - ~ ! $ % ^ & * _ = + } { ' ? in runs joined by single dots, "@",
// then a domain (labels of letters, digits, "_" and "-", ending in a known or a 2-10
// letter top-level name) or a dotted IPv4 literal, optionally ":" and a 1-5 digit port.
var pattern = /^[-a-z0-9~!$%^&*_=+}{'?]+(\.[-a-z0-9~!$%^&*_=+}{'?]+)*@([a-z0-9_][-a-z0-9_]*(\.[-a-z0-9_]+)*\.(aero|arpa|biz|com|coop|edu|gov|info|int|mil|museum|name|net|org|pro|travel|mobi|[a-z]{2,10})|([0-9]{1,3}\.[0-9]{1,3}\.[0-9]{1,3}\.[0-9]{1,3}))(:[0-9]{1,5})?$/i

function isEmailValid(text) {
    if (text === undefined || text === null || text.length === 0)
        return true
    return pattern.test(text)
}
