"""WebDAV on "/webdav/": HEAD, GET, OPTIONS, PROPFIND and SEARCH over the store.

Request bodies are parsed as XML with namespaces (xml.etree); replies are written
from the store's own model. Hrefs are percent-escaped with upper-case hex digits.
"""

import urllib.parse
import xml.etree.ElementTree as ET
from xml.sax.saxutils import escape

import auth
import control
from core import Response, route
from store import DAV, VENDOR, Store

XML_TYPE = "application/xml; charset=utf-8"
HOME = "/webdav/"
USERS = "/webdav/users/"


def install(state):
    state.on_reset(_reset)
    route("*", "/webdav", auth.guarded(_dispatch))


def _reset(state):
    state.listing_shapes = []
    state.store = Store()
    store = state.store
    store.ensure_collection(HOME)
    store.ensure_collection(USERS).displayname = "users"
    for user in sorted(state.accounts):
        add_account(state, user)


def add_account(state, user):
    """The user's principal collection under "/webdav/users/" and home "/webdav/<user>/"."""
    store = state.store
    account = state.accounts[user]
    principal = store.ensure_collection(USERS + user)
    principal.displayname = account["displayname"]
    principal.dead[(VENDOR, "default-files-URL")] = (
        '\n<href xmlns="DAV:">%s</href>\n' % escape(href_of(HOME + user + "/")))
    home = store.ensure_collection(HOME + user)
    home.vendor_types = ["account-root"]
    home.collection_owner = user
    home.collection_id = ""


def href_of(path, collection=False, unescaped=""):
    """The href of `path`; the characters of `unescaped` are written as they stand, as
    some servers (nginx: "[" and "]") write them, which makes no strict URI."""
    text = urllib.parse.quote(path.encode("utf-8", "surrogateescape"), safe="/" + unescaped)
    if collection and not text.endswith("/"):
        text += "/"
    return text


# ---- listing shapes -------------------------------------------------------------------
#
# POST /_control/listing {"path", "prefix", "self", "unescaped", "self_without",
# "without"}: the multi-status answers (PROPFIND and SEARCH) for the collection at `path`
# (every collection below it too with "prefix": true) put the collection's own entry
# "first" (as by default), "last", or leave it out ("missing"), and write the characters
# of "unescaped" in their hrefs as they stand ("[]" as nginx does). "self_without" (the
# own entry) and "without" (the other entries) name properties, by local name, that are
# answered as not found (in a 404 propstat; left out of an allprop answer) although the
# resource has them. The latest shape that matches applies; a reset removes them all.

@control.action("POST", "listing")
def _listing_shape(request, payload):
    payload = dict(payload or {})
    if payload.get("self", "first") not in ("first", "last", "missing"):
        return Response(400, '{"error": "self is first, last or missing"}', "application/json")
    for key in ("self_without", "without"):
        names = payload.get(key, [])
        if not isinstance(names, list) or not all(isinstance(n, str) for n in names):
            return Response(400, '{"error": "%s is a list of names"}' % key, "application/json")
    with request.state.lock:
        request.state.listing_shapes.append(payload)
    return {"ok": True}


def _shape_for(state, path):
    folder = path.rstrip("/")
    for shape in reversed(state.listing_shapes):
        wanted = shape.get("path", "").rstrip("/")
        if folder == wanted or (shape.get("prefix") and folder.startswith(wanted + "/")):
            return shape
    return {}


class _Shape:
    """What a listing shape does to the responses of one answer."""

    def __init__(self, shape, listed):
        self.unescaped = shape.get("unescaped", "")
        self._listed = listed
        self._without = set(shape.get("without", []))
        self._self_without = set(shape.get("self_without", []))

    def without(self, node):
        """The local names of the properties answered as not found for `node`."""
        return self._self_without if node is self._listed else self._without


def _shaped(state, listed, nodes):
    """The nodes (the listed collection `listed` among them) in the order the
    collection's listing shape puts their responses, and the shape."""
    shape = _shape_for(state, listed.path)
    own = shape.get("self", "first")
    selves = [n for n in nodes if n is listed]
    others = [n for n in nodes if n is not listed]
    ordered = others + selves if own == "last" else (others if own == "missing" else nodes)
    return ordered, _Shape(shape, listed)


def owner_of(path):
    parts = path.split("/")
    return parts[2] if len(parts) > 2 and path.startswith(HOME) and parts[2] != "users" else None


# ---- properties ---------------------------------------------------------------------

def _live_props(node, request):
    """(namespace, name) -> XML content for every property the node has."""
    props = {}
    types = "<D:collection/>" if node.collection else ""
    types += "".join("<PV:%s/>" % t for t in node.vendor_types)
    props[(DAV, "resourcetype")] = types
    props[(DAV, "getlastmodified")] = node.lastmodified()
    props[(DAV, "getetag")] = escape(node.etag())
    if node.displayname is not False:  # False: the node has no display name at all
        props[(DAV, "displayname")] = escape(node.displayname if node.displayname is not None
                                             else node.name)
    if not node.collection:
        props[(DAV, "getcontentlength")] = str(len(node.content))
        props[(DAV, "getcontenttype")] = escape(node.content_type)
        props[(VENDOR, "filehash")] = node.filehash()
    props[(VENDOR, "itemid")] = escape(node.item_id)
    owner = node.collection_owner if node.collection_owner is not None else owner_of(node.path)
    if owner is not None:
        props[(VENDOR, "collectionowner")] = escape(owner)
    if node.collection_id is not None:
        props[(VENDOR, "collectionid")] = escape(node.collection_id)
    if node.public_url is not None:
        props[(VENDOR, "filepublicurl")] = escape(node.public_url)
    if node.path == "/webdav" and request.user:
        props[(DAV, "current-user-principal")] = (
            "\n<D:href>%s</D:href>\n" % escape(href_of(USERS + request.user + "/")))
    props.update(node.dead)
    return props


def _prop_element(key, content):
    ns, name = key
    if ns == DAV:
        tag = "D:" + name
        decl = ""
    elif ns == VENDOR:
        tag = "PV:" + name
        decl = ""
    else:
        tag = "X:" + name
        decl = ' xmlns:X="%s"' % escape(ns, {'"': "&quot;"})
    if content == "":
        return "<%s%s/>" % (tag, decl)
    return "<%s%s>%s</%s>" % (tag, decl, content, tag)


def _response(node, wanted, request, names_only=False, shape=None):
    """One <D:response>; `wanted` is a list of (ns, name) or None for every property."""
    props = _live_props(node, request)
    unescaped = ""
    if shape is not None:
        unescaped = shape.unescaped
        absent = shape.without(node)
        props = {key: value for key, value in props.items() if key[1] not in absent}
    found, missing = [], []
    for key in (wanted if wanted is not None else sorted(props)):
        if key in props:
            found.append(_prop_element(key, "" if names_only else props[key]))
        else:
            missing.append(_prop_element(key, ""))
    out = ["<D:response><D:href>%s</D:href>"
           % escape(href_of(node.path, node.collection, unescaped))]
    if found or not missing:
        out.append("<D:propstat><D:prop>%s</D:prop><D:status>HTTP/1.1 200 OK</D:status>"
                   "</D:propstat>" % "".join(found))
    if missing:
        out.append("<D:propstat><D:prop>%s</D:prop><D:status>HTTP/1.1 404 Not Found"
                   "</D:status></D:propstat>" % "".join(missing))
    out.append("</D:response>")
    return "".join(out)


def multistatus(responses):
    body = ('<?xml version="1.0" encoding="utf-8"?>\n'
            '<D:multistatus xmlns:D="DAV:" xmlns:PV="%s">%s</D:multistatus>\n'
            % (VENDOR, "".join(responses)))
    return Response(207, body, XML_TYPE, reason="Multi-Status")


def _split(tag):
    if tag.startswith("{"):
        ns, name = tag[1:].split("}", 1)
        return ns, name
    return "", tag


def parse_xml(body):
    """The root element of an XML body, or None when it is not well-formed."""
    try:
        return ET.fromstring(body)
    except ET.ParseError:
        return None


# ---- methods --------------------------------------------------------------------------

def _dispatch(request):
    method = request.method
    handler = _METHODS.get(method)
    if handler is None:
        return Response(405, "", "text/plain").header("Allow", ", ".join(sorted(_METHODS)))
    with request.state.lock:
        return handler(request)


def _options(request):
    return (Response(200, "", "text/plain")
            .header("DAV", "1, 2, access-control")
            .header("Allow", ", ".join(sorted(_METHODS))))


def _byte_range(header, size):
    """The one range of a "Range: bytes=first-last" (or "first-", "-suffix") header as
    (start, end) with end exclusive; None for no header, a header naming several
    ranges or another unit (the whole file is sent, as RFC 7233 allows); "unsatisfiable"
    for a range starting past the end."""
    if header is None:
        return None
    unit, _, spec = header.strip().partition("=")
    if unit.strip().lower() != "bytes" or "," in spec:
        return None
    first, dash, last = spec.strip().partition("-")
    if not dash:
        return None
    try:
        if first == "":
            count = int(last)
            return (max(0, size - count), size) if count > 0 else "unsatisfiable"
        start = int(first)
        end = size if last == "" else min(size, int(last) + 1)
    except ValueError:
        return None
    if start >= size or end <= start:
        return "unsatisfiable"
    return (start, end)


def _get(request):
    node = request.state.store.get(request.path)
    if node is None:
        return Response(404, "Not Found\n", "text/plain")
    headers = [("ETag", node.etag()), ("Last-Modified", node.lastmodified())]
    if node.collection:
        return Response(200, "<html><body>%s</body></html>\n" % escape(node.path),
                        "text/html; charset=utf-8", headers)
    # As Apache answers: If-Match (compared strongly) before the range, one byte range
    # as 206 with its Content-Range, a range past the end as 416.
    condition = request.header("If-Match")
    if condition is not None:
        tags = [tag.strip() for tag in condition.split(",") if tag.strip()]
        if "*" not in tags and node.etag() not in tags:
            return Response(412, "Precondition Failed\n", "text/plain")
    headers.append(("Accept-Ranges", "bytes"))
    size = len(node.content)
    wanted = None if request.state.ignore_ranges else _byte_range(request.header("Range"), size)
    if wanted == "unsatisfiable":
        return Response(416, "Range Not Satisfiable\n", "text/plain",
                        [("Content-Range", "bytes */%d" % size)])
    if wanted is not None:
        start, end = wanted
        headers.append(("Content-Range", "bytes %d-%d/%d" % (start, end - 1, size)))
        # A view, not a copy: a large file's part goes out as fast as the whole file.
        return Response(206, memoryview(node.content)[start:end], node.content_type, headers)
    return Response(200, node.content, node.content_type, headers)


def _propfind(request):
    store = request.state.store
    node = store.get(request.path)
    if node is None:
        return Response(404, "Not Found\n", "text/plain")
    depth_text = (request.header("Depth") or "infinity").strip().lower()
    if depth_text not in ("0", "1", "infinity"):
        return Response(400, "bad Depth\n", "text/plain")
    depth = None if depth_text == "infinity" else int(depth_text)
    wanted, names_only = None, False
    if request.body.strip():
        root = parse_xml(request.body)
        if root is None or _split(root.tag) != (DAV, "propfind"):
            return Response(400, "bad propfind body\n", "text/plain")
        for child in root:
            kind = _split(child.tag)
            if kind == (DAV, "prop"):
                wanted = [_split(p.tag) for p in child]
            elif kind == (DAV, "propname"):
                names_only = True
    nodes, shape = _shaped(request.state, node, list(store.walk(node.path, depth)))
    return multistatus(_response(n, wanted, request, names_only, shape) for n in nodes)


def _search(request):
    root = parse_xml(request.body)
    if root is None or _split(root.tag) != (DAV, "searchrequest"):
        return Response(400, "bad search body\n", "text/plain")
    basic = root.find("{DAV:}basicsearch")
    if basic is None:
        return Response(422, "unsupported grammar\n", "text/plain")
    select = basic.find("{DAV:}select/{DAV:}prop")
    wanted = [_split(p.tag) for p in select] if select is not None else None
    scope = basic.find("{DAV:}from/{DAV:}scope")
    if scope is None or scope.find("{DAV:}href") is None:
        return Response(400, "no scope\n", "text/plain")
    href = (scope.findtext("{DAV:}href") or "").strip()
    scope_path = urllib.parse.unquote(urllib.parse.urlsplit(href).path, errors="surrogateescape")
    depth_text = (scope.findtext("{DAV:}depth") or "infinity").strip().lower()
    depth = None if depth_text == "infinity" else int(depth_text)
    where = basic.find("{DAV:}where")
    condition = where[0] if where is not None and len(where) else None
    store = request.state.store
    if store.get(scope_path) is None:
        return Response(404, "scope not found\n", "text/plain")
    matches = [n for n in store.walk(scope_path, depth) if _matches(condition, n, request)]
    matches, shape = _shaped(request.state, store.get(scope_path), matches)
    return multistatus(_response(n, wanted, request, False, shape) for n in matches)


def _matches(condition, node, request):
    if condition is None:
        return True
    kind = _split(condition.tag)
    if kind == (DAV, "is-collection"):
        return node.collection
    if kind == (DAV, "and"):
        return all(_matches(c, node, request) for c in condition)
    if kind == (DAV, "or"):
        return any(_matches(c, node, request) for c in condition)
    if kind == (DAV, "not"):
        return not _matches(condition[0], node, request)
    if kind == (DAV, "eq") or kind == (DAV, "equal"):
        prop = condition.find("{DAV:}prop")
        literal = condition.findtext("{DAV:}literal")
        if prop is None or len(prop) == 0 or literal is None:
            return False
        key = _split(prop[0].tag)
        value = _live_props(node, request).get(key)
        if value is None:
            return False
        try:
            return (ET.fromstring("<v>%s</v>" % value).text or "") == literal
        except ET.ParseError:
            return False
    return False


_METHODS = {
    "OPTIONS": _options,
    "HEAD": _get,
    "GET": _get,
    "PROPFIND": _propfind,
    "SEARCH": _search,
}


def method(name, handler):
    """Adds or replaces the handler of one WebDAV method on "/webdav/"."""
    _METHODS[name] = handler
