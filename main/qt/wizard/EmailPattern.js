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

// Why an address does not pass the pattern, for the text under the field: 0 it passes,
// 1 it has no "@", 2 it has a blank, 3 the part before "@" is not a mail name, 4 the part
// after "@" is not a mail domain (or it has a second "@").
var localPattern = /^[-a-z0-9~!$%^&*_=+}{'?]+(\.[-a-z0-9~!$%^&*_=+}{'?]+)*$/i

function emailProblem(text) {
    if (isEmailValid(text))
        return 0
    if (/\s/.test(text))
        return 2
    var at = text.indexOf("@")
    if (at < 0)
        return 1
    if (!localPattern.test(text.substring(0, at)))
        return 3
    return 4
}

// The text under the user-name field: why the wizard does not take the address ("" when
// it does).
function problemText(text) {
    switch (emailProblem(text)) {
    case 1:
        return qsTr("The user name is your e-mail address: it needs an \u201c@\u201d, as in name@example.com.")
    case 2:
        return qsTr("An e-mail address has no spaces.")
    case 3:
        return qsTr("Before \u201c@\u201d an e-mail address holds letters, digits, single dots and - ~ ! $ % ^ & * _ = + } { ' ?")
    case 4:
        return qsTr("After \u201c@\u201d comes the mail domain, as in example.com.")
    default:
        return ""
    }
}
