"""Writing methods on "/webdav/": PUT, MKCOL (plain and extended, RFC 5689), DELETE,
MOVE and COPY (Overwrite, Depth), PROPPATCH. Every change goes through the access
checks of acl.py and gives the changed node a new ETag.

Statuses follow RFC 4918: 201 for a new resource, 204 for a replaced one, 404 for a
missing source, 405 for MKCOL on an existing path or PUT on a collection, 409 for a
missing parent, 412 when Overwrite is "F" and the destination exists, 415 for a MKCOL
body that is not an extended MKCOL.

Conditional requests follow RFC 7232 as Apache's mod_dav answers them: If-Match and
If-None-Match name the request's own resource (a MOVE's or COPY's source) and are looked
at once the request would otherwise succeed; If-Match fails (412) unless "*" names an
existing resource or one of its tags is the resource's current tag (strong comparison);
If-None-Match fails (412) when "*" meets an existing resource or one of its tags is the
current one (weak comparison). A request that would fail anyway (a missing source, a
refusal) answers as without them.
"""

import copy
import urllib.parse
from xml.sax.saxutils import escape

import acl
import webdav
from core import Response
from store import DAV, VENDOR, Node, _item_ids, normalize, parent_of


def install(state):
    for name, handler in (("PUT", _put), ("MKCOL", _mkcol), ("DELETE", _delete),
                          ("MOVE", _move), ("COPY", _copy), ("PROPPATCH", _proppatch)):
        webdav.method(name, handler)


def _text(status, text=""):
    return Response(status, text + ("\n" if text else ""), "text/plain")


def _put(request):
    store = request.state.store
    path = normalize(request.path)
    node = store.get(path)
    if node is not None and node.collection:
        return _text(405, "Method Not Allowed")
    parent = store.get(parent_of(path))
    if parent is None or not parent.collection:
        return _text(409, "Conflict")
    need = (DAV, "write-content") if node is not None else (VENDOR, "bind-item")
    denied = acl.refusal(request, parent.path, need)
    if denied is not None:
        return denied
    failed = _preconditions(request, node)
    if failed is not None:
        return failed
    created = node is None
    node = store.put_file(path, request.body)
    content_type = request.header("Content-Type")
    if content_type:
        node.content_type = content_type
    return Response(201 if created else 204, "", "text/plain", [("ETag", node.etag())])


def _tags(header):
    return [tag.strip() for tag in header.split(",") if tag.strip()]


def _if_match(header, node):
    """RFC 7232 If-Match: "*" or a list of entity tags, compared strongly (a weak tag
    never matches); no header always matches."""
    if header is None:
        return True
    if node is None:
        return False
    tags = _tags(header)
    return "*" in tags or node.etag() in tags


def _if_none_match(header, node):
    """RFC 7232 If-None-Match: "*" or a list of entity tags, compared weakly; true when
    none of them names the current resource; no header always holds."""
    if header is None or node is None:
        return True
    tags = _tags(header)
    if "*" in tags:
        return False
    bare = [tag[2:] if tag.startswith("W/") else tag for tag in tags]
    return node.etag() not in bare


def _preconditions(request, node):
    """The 412 answer when If-Match or If-None-Match fails for `node` (None: no resource
    at the request's path), else None."""
    if not _if_match(request.header("If-Match"), node):
        return _text(412, "Precondition Failed")
    if not _if_none_match(request.header("If-None-Match"), node):
        return _text(412, "Precondition Failed")
    return None


def _mkcol(request):
    store = request.state.store
    path = normalize(request.path)
    if store.get(path) is not None:
        return _text(405, "Method Not Allowed")
    parent = store.get(parent_of(path))
    if parent is None or not parent.collection:
        return _text(409, "Conflict")
    displayname = None
    if request.body.strip():
        root = webdav.parse_xml(request.body)
        if root is None or root.tag != "{DAV:}mkcol":
            return _text(415, "Unsupported Media Type")
        for prop in root.findall("{DAV:}set/{DAV:}prop"):
            for child in prop:
                if child.tag == "{DAV:}displayname":
                    displayname = child.text or ""
                elif child.tag == "{DAV:}resourcetype":
                    if child.find("{DAV:}collection") is None:
                        return _text(403, "Forbidden")
    denied = acl.refusal(request, parent.path, (VENDOR, "bind-collection"))
    if denied is not None:
        return denied
    node = store.ensure_collection(path)
    if displayname is not None:
        node.displayname = displayname
    parent.touch()
    return Response(201, "", "text/plain")


def _unbind_refusal(request, node):
    need = (VENDOR, "unbind-collection") if node.collection else (VENDOR, "unbind-item")
    return acl.refusal(request, parent_of(node.path), need)


def _delete(request):
    store = request.state.store
    node = store.get(request.path)
    if node is None:
        return _text(404, "Not Found")
    denied = _unbind_refusal(request, node)
    if denied is not None:
        return denied
    failed = _preconditions(request, node)
    if failed is not None:
        return failed
    store.remove(node.path)
    parent = store.get(parent_of(node.path))
    if parent is not None:
        parent.touch()
    return Response(204, "", "text/plain")


def _destination(request):
    """The decoded destination path, or a Response for a bad header."""
    header = request.header("Destination")
    if not header:
        return _text(400, "no Destination")
    split = urllib.parse.urlsplit(header)
    host = request.header("Host", "")
    if split.netloc and host and split.netloc != host:
        return _text(502, "Bad Gateway")
    return normalize(urllib.parse.unquote(split.path, errors="surrogateescape"))


def _transfer(request, keep_source):
    store = request.state.store
    source = store.get(request.path)
    if source is None:
        return _text(404, "Not Found")
    target = _destination(request)
    if isinstance(target, Response):
        return target
    if target == source.path or target.startswith(source.path.rstrip("/") + "/"):
        return _text(403, "Forbidden")
    overwrite = (request.header("Overwrite") or "T").strip().upper() != "F"
    depth = (request.header("Depth") or "infinity").strip().lower()
    if not keep_source and source.collection and depth != "infinity":
        return _text(400, "Bad Depth")
    parent = store.get(parent_of(target))
    if parent is None or not parent.collection:
        return _text(409, "Conflict")
    existing = store.get(target)
    if existing is not None and not overwrite:
        return _text(412, "Precondition Failed")
    if not keep_source:
        denied = _unbind_refusal(request, source)
        if denied is not None:
            return denied
    need = (VENDOR, "bind-collection") if source.collection else (VENDOR, "bind-item")
    denied = acl.refusal(request, parent.path, need)
    if denied is not None:
        return denied
    failed = _preconditions(request, source)
    if failed is not None:
        return failed
    if existing is not None:
        store.remove(target)
    relocate(store, source, target, keep_source, depth == "infinity")
    return Response(204 if existing is not None else 201, "", "text/plain")


def relocate(store, source, target, keep_source=False, deep=True):
    """Moves (or copies, with `keep_source`) the node `source` and, unless a copy is not
    `deep`, everything below it to the free path `target`, whose parent collection
    exists; the parent is touched. No access or precondition checks: the caller's."""
    # The source node's path changes in the loop below: its old one is kept here.
    source_path = source.path
    prefix = source_path.rstrip("/") + "/"
    members = [n for k, n in sorted(store.nodes.items())
               if k == source_path or (k.startswith(prefix) and (deep or not keep_source))]
    for node in members:
        new_path = target + node.path[len(source_path):]
        if keep_source:
            node = copy.deepcopy(node)
            node.item_id = str(next(_item_ids))
            node.counter = 1
            node.__dict__.pop("acl", None)
            node.dead.pop((DAV, "acl"), None)
        else:
            del store.nodes[node.path]
            node.touch()
        node.path = new_path
        store.nodes[new_path] = node
    store.get(parent_of(target)).touch()


def _move(request):
    return _transfer(request, keep_source=False)


def _copy(request):
    return _transfer(request, keep_source=True)


def _proppatch(request):
    store = request.state.store
    node = store.get(request.path)
    if node is None:
        return _text(404, "Not Found")
    denied = acl.refusal(request, node.path, (DAV, "write-content"))
    if denied is not None:
        return denied
    root = webdav.parse_xml(request.body)
    if root is None or root.tag != "{DAV:}propertyupdate":
        return _text(400, "bad propertyupdate body")
    changed = []
    for op in root:
        remove = op.tag == "{DAV:}remove"
        if op.tag not in ("{DAV:}set", "{DAV:}remove"):
            continue
        for prop in op.findall("{DAV:}prop"):
            for child in prop:
                ns, name = child.tag[1:].split("}", 1) if child.tag.startswith("{") \
                    else ("", child.tag)
                key = (ns, name)
                if key == (DAV, "displayname"):
                    node.displayname = None if remove else (child.text or "")
                elif remove:
                    node.dead.pop(key, None)
                else:
                    inner = escape(child.text or "") + "".join(
                        _serialize(c) for c in child)
                    node.dead[key] = inner
                changed.append(key)
    node.touch()
    responses = "".join(webdav._prop_element(k, "") for k in changed)
    body = ("<D:response><D:href>%s</D:href><D:propstat><D:prop>%s</D:prop>"
            "<D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response>"
            % (escape(webdav.href_of(node.path, node.collection)), responses))
    return webdav.multistatus([body])


def _serialize(element):
    import xml.etree.ElementTree as ET
    return ET.tostring(element, encoding="unicode")
