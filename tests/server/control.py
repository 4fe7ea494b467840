"""The control interface under "/_control/", for tests only (JSON in, JSON out).

  POST /_control/reset                  everything back to the start state
  POST /_control/seed   {"nodes": [...]}   add collections and files (see `seed`)
  POST /_control/fault  {...}           add a fault (see core.State.take_fault and
                                        core.Handler._dispatch for the keys)
  POST /_control/faults/clear           remove every fault
  GET  /_control/faults                 the faults with what is left of their "times"
  POST /_control/release {"method", "path"}  every request a "hold" or "then_hold" fault
                                        holds (of that method and path, when given) goes on
                                        (all do at a clear of the faults, or a reset)
  GET  /_control/holds                  the requests such a fault met: seq, method, path,
                                        status, "held" (on hold now) and "body_sent"
  GET  /_control/log                    the request log, oldest first
  POST /_control/log/clear              empty the request log
  GET  /_control/log/counts?path=P      how many requests of each method the log holds
                                        ({"PUT": n, ...}), of paths under P when given
  POST /_control/pace {"seconds": s}   every request waits s seconds before it is handled
                                        (0 after a reset)
  POST /_control/ranges {"ignore": b}   GET answers a Range header with the whole file
                                        (200), as a server without ranges (off after a
                                        reset); the log's GETs carry "body_sent", the body
                                        bytes the socket took
  GET  /_control/connections           {"accepted": n}: TCP connections accepted since the
                                        server started (this request's own included; a
                                        reset keeps the count)
  GET  /_control/auth                   {"attempts": {user: n}, "failures": {user: n}}
  POST /_control/account {"user", "password", "displayname"}  add or change an account
  GET  /_control/node?path=P            one node of the store, or 404
  GET  /_control/tree?path=P            the node at P and everything below it, parents
                                        first: path, collection, displayname, size,
                                        sha256, etag
  POST /_control/remove {"path"}        removes a node and everything below it, as
                                        another client's DELETE would
  POST /_control/move {"from", "to"}    moves a node and everything below it to a free
                                        path whose parent exists, as another client's
                                        MOVE would (pushed as such; see `move`)
"""

import base64
import json

from core import Response, route

_ACTIONS = {}


def action(method, name):
    """Registers a control action at "/_control/<name>"; the function receives the
    request and the decoded JSON body (None when empty) and returns a JSON value or
    a Response."""
    def register(function):
        _ACTIONS[(method, "/_control/" + name)] = function
        return function
    return register


def install(state):
    route("*", "/_control/", _dispatch)


def _dispatch(request):
    function = _ACTIONS.get((request.method, request.path))
    if function is None:
        return Response(404, json.dumps({"error": "no such control"}), "application/json")
    try:
        payload = json.loads(request.body.decode("utf-8")) if request.body.strip() else None
    except ValueError as error:
        return Response(400, json.dumps({"error": str(error)}), "application/json")
    result = function(request, payload)
    if isinstance(result, Response):
        return result
    return Response(200, json.dumps(result, ensure_ascii=False), "application/json")


@action("POST", "reset")
def _reset(request, payload):
    request.state.reset()
    return {"ok": True}


@action("GET", "connections")
def _connections(request, payload):
    with request.state.lock:
        return {"accepted": request.state.accepted}


@action("POST", "fault")
def _fault(request, payload):
    with request.state.lock:
        request.state.faults.append(dict(payload or {}))
    return {"ok": True}


@action("GET", "faults")
def _faults(request, payload):
    with request.state.lock:
        return [dict(fault) for fault in request.state.faults]


@action("POST", "faults/clear")
def _clear_faults(request, payload):
    with request.state.lock:
        request.state.faults = []
        request.state.release.set()
        import threading
        request.state.release = threading.Event()
    request.state.open_gate()
    return {"ok": True}


@action("POST", "release")
def _release(request, payload):
    payload = payload or {}
    request.state.open_gate(payload.get("method"), payload.get("path"))
    return {"ok": True}


@action("GET", "holds")
def _holds(request, payload):
    """The requests a "hold" or "then_hold" fault met, oldest first: seq, method, path,
    status, whether they are held now and the body bytes sent so far (a held GET)."""
    with request.state.lock:
        return [{key: entry[key] for key in ("seq", "method", "path", "status", "held",
                                             "body_sent") if key in entry}
                for entry in request.state.log if "held" in entry]


@action("GET", "log")
def _log(request, payload):
    with request.state.lock:
        return list(request.state.log)


@action("GET", "log/counts")
def _log_counts(request, payload):
    prefix = request.query.get("path", [""])[0]
    counts = {}
    with request.state.lock:
        for entry in request.state.log:
            if entry["path"].startswith(prefix):
                counts[entry["method"]] = counts.get(entry["method"], 0) + 1
    return counts


@action("POST", "log/clear")
def _clear_log(request, payload):
    with request.state.lock:
        request.state.log = []
    return {"ok": True}


@action("POST", "pace")
def _pace(request, payload):
    with request.state.lock:
        request.state.pace = float(payload["seconds"])
    return {"ok": True}


@action("POST", "ranges")
def _ranges(request, payload):
    with request.state.lock:
        request.state.ignore_ranges = bool(payload.get("ignore", False))
    return {"ok": True}


@action("GET", "auth")
def _auth(request, payload):
    with request.state.lock:
        return {"attempts": dict(request.state.auth_attempts),
                "failures": dict(request.state.auth_failures)}


@action("POST", "tls")
def _tls(request, payload):
    """{"port_of": variant, "present": variant}: the port of the first variant presents
    the second one's certificate from now on (both started with --tls); its open
    connections are cut."""
    servers = getattr(request.state, "tls_servers", {})
    contexts = getattr(request.state, "tls_contexts", {})
    server = servers.get(payload.get("port_of"))
    context = contexts.get(payload.get("present"))
    if server is None or context is None:
        return Response(400, json.dumps({"error": "unknown variant"}), "application/json")
    server.present(context)
    return {"ok": True}


@action("POST", "account")
def _account(request, payload):
    import webdav
    with request.state.lock:
        user = payload["user"]
        account = request.state.accounts.setdefault(user, {"displayname": user})
        account["password"] = payload.get("password", account.get("password", ""))
        if "displayname" in payload:
            account["displayname"] = payload["displayname"]
        webdav.add_account(request.state, user)
    return {"ok": True}


def seed(state, nodes):
    """Adds nodes to the store. Each entry: "path" (absolute, decoded; a trailing "/"
    makes a collection), and optionally "content" (text) or "content_b64",
    "contenttype", "displayname" (false: none at all), "types" (vendor resource types), "owner",
    "collectionid", "publicurl", "itemid", "mtime" (seconds since the epoch) and
    "props" ({"{namespace}name": raw XML content})."""
    store = state.store
    for entry in nodes:
        path = entry["path"]
        if path.endswith("/"):
            node = store.ensure_collection(path)
        else:
            if "content_b64" in entry:
                content = base64.b64decode(entry["content_b64"])
            else:
                content = entry.get("content", "").encode("utf-8")
            node = store.put_file(path, content, entry.get("mtime"))
        if "mtime" in entry:
            node.mtime = entry["mtime"]
        if "contenttype" in entry:
            node.content_type = entry["contenttype"]
        if "displayname" in entry:
            node.displayname = entry["displayname"]
        if "types" in entry:
            node.vendor_types = list(entry["types"])
        if "owner" in entry:
            node.collection_owner = entry["owner"]
        if "collectionid" in entry:
            node.collection_id = entry["collectionid"]
        if "publicurl" in entry:
            node.public_url = entry["publicurl"]
        if "itemid" in entry:
            node.item_id = str(entry["itemid"])
        for key, value in entry.get("props", {}).items():
            ns, name = key[1:].split("}", 1)
            node.dead[(ns, name)] = value


@action("POST", "seed")
def _seed(request, payload):
    with request.state.lock:
        seed(request.state, (payload or {}).get("nodes", []))
    return {"ok": True}


@action("GET", "node")
def _node(request, payload):
    path = request.query.get("path", [""])[0]
    with request.state.lock:
        node = request.state.store.get(path)
        if node is None:
            return Response(404, json.dumps({"error": "no such node"}), "application/json")
        return {"path": node.path, "collection": node.collection,
                "content_b64": base64.b64encode(node.content).decode("ascii"),
                "etag": node.etag(), "itemid": node.item_id,
                "displayname": node.displayname, "types": node.vendor_types}


@action("GET", "tree")
def _tree(request, payload):
    path = request.query.get("path", ["/"])[0]
    with request.state.lock:
        return [{"path": node.path, "collection": node.collection,
                 "displayname": node.displayname, "size": len(node.content),
                 "sha256": None if node.collection else node.filehash(),
                 "etag": node.etag()}
                for node in request.state.store.walk(path, None)]


@action("POST", "remove")
def _remove(request, payload):
    with request.state.lock:
        if request.state.store.get(payload["path"]) is None:
            return Response(404, json.dumps({"error": "no such node"}), "application/json")
        request.state.store.remove(payload["path"])
    return {"ok": True}


def move(state, source, target):
    """Another client's MOVE of the node at `source` (decoded, absolute) to `target`:
    False, nothing changed, when the source is gone, the target taken or its parent no
    collection. The change is pushed to the notification sessions as a MOVE made
    through WebDAV is (the target added, the source deleted)."""
    import davwrite
    import syncaccount
    from store import normalize, parent_of
    source, target = normalize(source), normalize(target)
    with state.lock:
        store = state.store
        node = store.get(source)
        parent = store.get(parent_of(target))
        if (node is None or store.get(target) is not None or parent is None or
                not parent.collection or target.startswith(source.rstrip("/") + "/")):
            return False
        collection = node.collection
        davwrite.relocate(store, node, target)
        pushing = getattr(state, "sync_push", True)
    if pushing:
        syncaccount.push(state, target, "add", collection)
        syncaccount.push(state, source, "delete", collection)
    return True


@action("POST", "move")
def _move(request, payload):
    if not move(request.state, payload["from"], payload["to"]):
        return Response(409, json.dumps({"error": "cannot move"}), "application/json")
    return {"ok": True}
