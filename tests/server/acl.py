"""Access-control lists on "/webdav/" (RFC 3744): the ACL method, the DAV:acl
property and the enforcement of the privileges on every request.

A user has every privilege below their own home "/webdav/<user>/". Elsewhere the
nearest collection (or file) at or above the path that carries a list decides: the
privileges granted to the user's principal "/webdav/users/<user>/", to DAV:all or to
DAV:authenticated, less those denied. Where no list applies the store stays open to
every signed-in user, so that tests which do not share anything see no refusals. The
namespace roots ("/webdav/", "/webdav/users/...") can be read by everyone.

Writing into a collection needs bind-item (a new file) or write-content (an existing
one), bind-collection for MKCOL, unbind-item or unbind-collection on the parent to
delete or move away, write-acl for the ACL method; reading needs lookup (PROPFIND,
SEARCH) or read-content (GET). A refusal answers 403.
"""

import json
import urllib.parse
from xml.sax.saxutils import escape

import webdav
from control import action
from core import Response
from store import DAV, VENDOR, parent_of

# The privileges the server knows: (namespace, name).
PRIVILEGES = [
    (VENDOR, "lookup"), (VENDOR, "read-content"), (DAV, "write-acl"), (DAV, "write-content"),
    (VENDOR, "bind-collection"), (VENDOR, "bind-item"), (VENDOR, "unbind-collection"),
    (VENDOR, "unbind-item"), (DAV, "read-current-user-privilege-set"),
]
ALL = set(PRIVILEGES)
AGGREGATES = {(DAV, "all"): ALL,
              (DAV, "read"): {(VENDOR, "lookup"), (VENDOR, "read-content")},
              (DAV, "write"): {(DAV, "write-content"), (VENDOR, "bind-collection"),
                               (VENDOR, "bind-item"), (VENDOR, "unbind-collection"),
                               (VENDOR, "unbind-item")}}
CALDAV = "urn:ietf:params:xml:ns:caldav"
PRINCIPAL_KINDS = ("all", "authenticated", "unauthenticated", "self")


def install(state):
    original = webdav._live_props

    def live_props(node, request):
        props = original(node, request)
        owner = webdav.owner_of(node.path + "/")
        if owner is not None:
            props[(DAV, "acl")] = render(
                [{"principal": ("user", owner), "grant": set(ALL), "deny": set(), "extra": [],
                  "protected": True}] + getattr(node, "acl", []))
        return props

    webdav._live_props = live_props
    webdav.method("ACL", _acl_method)
    for name, need in (("GET", (VENDOR, "read-content")), ("HEAD", (VENDOR, "read-content")),
                       ("PROPFIND", (VENDOR, "lookup")), ("SEARCH", (VENDOR, "lookup"))):
        webdav.method(name, _reading(webdav._METHODS[name], need))


def _split(tag):
    if tag.startswith("{"):
        ns, name = tag[1:].split("}", 1)
        return ns, name
    return "", tag


def _open_to_all(path):
    return path in ("/webdav", "/webdav/users") or path.startswith("/webdav/users/")


def privileges(state, user, path):
    """The set of privileges `user` holds on `path` (decoded, no trailing slash)."""
    owner = webdav.owner_of(path + "/")
    if owner is not None and owner == user:
        return set(ALL)
    if _open_to_all(path):
        return {(VENDOR, "lookup"), (VENDOR, "read-content")}
    at = path
    while at is not None and at.startswith("/webdav"):
        node = state.store.get(at)
        aces = getattr(node, "acl", None) if node is not None else None
        if aces is not None:
            granted, denied = set(), set()
            for ace in aces:
                kind, value = ace["principal"]
                if (kind == "user" and value == user) or \
                        (kind == "kind" and value in ("all", "authenticated")):
                    granted |= ace["grant"]
                    denied |= ace["deny"]
            return granted - denied
        at = parent_of(at)
    return set(ALL)


def refusal(request, path, *needed):
    """None when the user holds one of `needed` on `path`, else the 403 to send."""
    from store import normalize
    held = privileges(request.state, request.user, normalize(path))
    if any(n in held for n in needed):
        return None
    return Response(403, "Forbidden\n", "text/plain")


def _reading(handler, need):
    def run(request):
        denied = refusal(request, request.path, need)
        return denied if denied is not None else handler(request)
    return run


# ---- the DAV:acl property ------------------------------------------------------------

def _privilege_xml(key):
    ns, name = key
    if ns == DAV:
        return "<D:privilege><D:%s/></D:privilege>" % name
    if ns == VENDOR:
        return "<D:privilege><PV:%s/></D:privilege>" % name
    return '<D:privilege><X:%s xmlns:X="%s"/></D:privilege>' % (name, escape(ns))


def render(aces):
    """The DAV:acl property. Whoever may look a folder up may also read their own
    privileges there, so a grant of lookup shows read-current-user-privilege-set too."""
    out = []
    for ace in aces:
        kind, value = ace["principal"]
        if kind == "user":
            principal = "<D:href>%s</D:href>" % escape(
                "/webdav/users/" + urllib.parse.quote(value.encode("utf-8", "surrogateescape"),
                                                      safe="") + "/")
        elif kind == "href":
            principal = "<D:href>%s</D:href>" % escape(value)
        else:
            principal = "<D:%s/>" % value
        parts = ["<D:ace>\n<D:principal>%s</D:principal>" % principal]
        if ace["deny"]:
            parts.append("<D:deny>%s</D:deny>" % "".join(
                _privilege_xml(p) for p in PRIVILEGES if p in ace["deny"]))
        grant = set(ace["grant"])
        if (VENDOR, "lookup") in grant:
            grant.add((DAV, "read-current-user-privilege-set"))
        if grant or ace["extra"]:
            parts.append("<D:grant>\n%s%s\n</D:grant>" % ("".join(
                _privilege_xml(p) for p in PRIVILEGES if p in grant),
                "".join(ace["extra"])))
        if ace.get("protected"):
            parts.append("<D:protected/>")
        parts.append("</D:ace>")
        out.append("\n".join(parts))
    return "\n" + "\n".join(out) + "\n"


def set_acl(node, aces):
    """Gives `node` the list `aces` (see parse_acl); the DAV:acl property shows it after
    the owner's own protected ACE, and an ACE naming the owner is dropped (the owner's
    rights cannot be changed). A list of ACEs, each with
    "principal" (("user", name), ("kind", "all"|...) or ("href", path)), the "grant" and
    "deny" sets and "extra", the XML of granted privileges the server does not know."""
    owner = webdav.owner_of(node.path + "/")
    node.acl = [a for a in aces if a["principal"] != ("user", owner)]


def _parse_privileges(element):
    found, extra = set(), []
    for privilege in element.findall("{DAV:}privilege"):
        for child in privilege:
            key = _split(child.tag)
            if key in AGGREGATES:
                found |= AGGREGATES[key]
            elif key in ALL:
                found.add(key)
            else:
                extra.append(_privilege_xml(key))
    return found, extra


def parse_acl(body):
    """The ACEs of an ACL request body, or a (status, text) pair for a bad one."""
    root = webdav.parse_xml(body)
    if root is None or _split(root.tag) != (DAV, "acl"):
        return (400, "bad acl body")
    aces = []
    for ace in root.findall("{DAV:}ace"):
        principal = ace.find("{DAV:}principal")
        if principal is None or len(principal) != 1:
            return (400, "ace without one principal")
        child = principal[0]
        key = _split(child.tag)
        if key == (DAV, "href"):
            href = urllib.parse.urlsplit((child.text or "").strip()).path
            if href.startswith("/webdav/users/") and href.endswith("/") and \
                    "/" not in href[len("/webdav/users/"):-1] and len(href) > 15:
                name = urllib.parse.unquote(href[len("/webdav/users/"):-1],
                                            errors="surrogateescape")
                entry = ("user", name)
            else:
                entry = ("href", href)
        elif key[0] == DAV and key[1] in PRINCIPAL_KINDS:
            entry = ("kind", key[1])
        else:
            return (403, "no-ace-conflict")
        grant, extra = set(), []
        deny = set()
        g = ace.find("{DAV:}grant")
        if g is not None:
            grant, extra = _parse_privileges(g)
        d = ace.find("{DAV:}deny")
        if d is not None:
            deny, _ = _parse_privileges(d)
        aces.append({"principal": entry, "grant": grant, "deny": deny, "extra": extra})
    return aces


def _acl_method(request):
    state = request.state
    node = state.store.get(request.path)
    if node is None:
        return Response(404, "Not Found\n", "text/plain")
    denied = refusal(request, request.path, (DAV, "write-acl"))
    if denied is not None:
        return denied
    parsed = parse_acl(request.body)
    if isinstance(parsed, tuple):
        return Response(parsed[0], parsed[1] + "\n", "text/plain")
    set_acl(node, parsed)
    return Response(200, "", "text/plain")


@action("POST", "acl")
def _control_acl(request, payload):
    """Sets the list of a node from an ACL request body: {"path": P, "body": XML}."""
    with request.state.lock:
        node = request.state.store.get(payload["path"])
        if node is None:
            return Response(404, json.dumps({"error": "no such node"}), "application/json")
        parsed = parse_acl(payload["body"].encode("utf-8"))
        if isinstance(parsed, tuple):
            return Response(400, json.dumps({"error": parsed[1]}), "application/json")
        set_acl(node, parsed)
    return {"ok": True}
