"""What the server module's sign-in and sync need beyond plain WebDAV:

- each principal "/webdav/users/<user>/" names its file root in the CalDAV property
  "calendar-home-set" (the home "/webdav/<user>/"), found from "current-user-principal";
- with "filecollections" switched on, every collection below a home is a file
  collection (vendor type "filecollection"), as the server's file store types its
  folders, whether seeded or made by MKCOL (off by default, so that the plain WebDAV
  tests see plain collections);
- bob shares "/webdav/bob/shared/" with alice (read and write through its list);
- every change made through WebDAV (PUT, MKCOL, DELETE, MOVE, COPY, PROPPATCH) is
  pushed to the open notification sessions: the JSON push channel gets
  {"service": "GW", "accountid": owner, "type": "notify", "itemtype": "F",
   "action": ..., "folderid": folder, "itemid": item} for files and "folder_created",
  "folder_updated", "folder_deleted" for collections; the XML generation gets the
  matching <notify service="GW" .../> element. Paths are relative to the owner's home,
  folders end with "/", the home itself is "/".

Control:
  POST /_control/sync/push {"path": P, "action": "add"|"update"|"delete"}
      sends the events of a change at P (a store change made through the control
      interface pushes nothing by itself)
  POST /_control/sync/config {"push": bool, "filecollections": bool}
      automatic pushes on WebDAV changes (default on); file-collection typing (turning
      it on also types the collections that exist)
"""

from xml.sax.saxutils import quoteattr

import acl
import notifications
import store as store_module
import webdav
from control import action
from store import DAV, VENDOR, normalize

CALDAV = "urn:ietf:params:xml:ns:caldav"
SHARE = "/webdav/bob/shared"
WRITES = ("PUT", "MKCOL", "DELETE", "MOVE", "COPY", "PROPPATCH")


def install(state):
    original_add = webdav.add_account

    def add_account(state, user):
        original_add(state, user)
        principal = state.store.get(webdav.USERS + user)
        principal.dead[(CALDAV, "calendar-home-set")] = (
            '\n<href xmlns="DAV:">%s</href>\n' % webdav.href_of(webdav.HOME + user + "/"))

    webdav.add_account = add_account

    original_ensure = store_module.Store.ensure_collection

    def ensure_collection(self, path):
        known = self.get(path) is not None
        node = original_ensure(self, path)
        if not known and _typing(self) and _below_home(node.path):
            _type(node)
        return node

    store_module.Store.ensure_collection = ensure_collection

    for name in WRITES:
        webdav.method(name, _pushing(webdav._METHODS[name], name))

    state.on_reset(_reset)


def _typing(store):
    return getattr(store, "filecollections", False)


def _type(node):
    if node.collection and "filecollection" not in node.vendor_types:
        node.vendor_types.append("filecollection")


def _below_home(path):
    parts = normalize(path).split("/")
    return (len(parts) > 3 and parts[1] == "webdav" and parts[2] not in ("", "users"))


def _reset(state):
    state.sync_push = True
    # The reset hooks of "webdav" ran before this one: add what they missed.
    for user in sorted(state.accounts):
        principal = state.store.get(webdav.USERS + user)
        if principal is not None:
            principal.dead[(CALDAV, "calendar-home-set")] = (
                '\n<href xmlns="DAV:">%s</href>\n' % webdav.href_of(webdav.HOME + user + "/"))
    if "bob" in state.accounts and "alice" in state.accounts:
        shared = state.store.ensure_collection(SHARE)
        shared.collection_owner = "bob"
        acl.set_acl(shared, [{"principal": ("user", "alice"), "grant": set(acl.ALL),
                              "deny": set(), "extra": [], "protected": False}])


def _relative(path):
    """(owner, path relative to the owner's home) of a decoded server path."""
    parts = normalize(path).split("/")
    if len(parts) < 3 or parts[1] != "webdav" or parts[2] in ("", "users"):
        return None, None
    return parts[2], "/".join(parts[3:])


def push(state, path, action_name, collection):
    owner, relative = _relative(path)
    if owner is None:
        return 0
    if collection:
        folder = relative + "/" if relative else "/"
        item = folder
        kind = {"add": "folder_created", "update": "folder_updated",
                "delete": "folder_deleted"}[action_name]
        json_text = '{"accountid": %s, "folder": %s, "service": "GW", "type": %s}' % (
            _json(owner), _json(folder), _json(kind))
        xml_type = "folder"
    else:
        cut = relative.rfind("/")
        folder = relative[:cut + 1] if cut >= 0 else "/"
        item = relative
        json_text = ('{"accountid": %s, "action": %s, "folderid": %s, "itemid": %s, '
                     '"itemtype": "F", "service": "GW", "type": "notify"}'
                     % (_json(owner), _json(action_name), _json(folder), _json(item)))
        xml_type = "item"
    xml_text = ('<notify service="GW" email=%s action=%s type=%s item=%s folder=%s '
                'folder-type="F"/>' % (quoteattr(owner), quoteattr(action_name),
                                       quoteattr(xml_type), quoteattr(item),
                                       quoteattr(folder)))
    sessions = notifications._sessions(state)
    for session in sessions:
        session.send_text(xml_text if session.xml else json_text)
    return len(sessions)


def _json(text):
    import json
    return json.dumps(text)


def _pushing(handler, name):
    def run(request):
        source = normalize(request.path)
        with request.state.lock:
            before = request.state.store.get(source)
            was_collection = before.collection if before is not None else False
        response = handler(request)
        if response is None or not (200 <= response.status < 300):
            return response
        if not getattr(request.state, "sync_push", True):
            return response
        if name == "PUT":
            push(request.state, source, "update" if before is not None else "add", False)
        elif name == "MKCOL":
            push(request.state, source, "add", True)
        elif name == "DELETE":
            push(request.state, source, "delete", was_collection)
        elif name == "PROPPATCH":
            push(request.state, source, "update", was_collection)
        else:  # MOVE and COPY: the target appears, a moved source goes
            target = _destination(request)
            if target is not None:
                push(request.state, target, "add", was_collection)
            if name == "MOVE":
                push(request.state, source, "delete", was_collection)
        return response
    return run


def _destination(request):
    import urllib.parse
    header = request.header("Destination")
    if not header:
        return None
    path = urllib.parse.urlsplit(header).path
    return normalize(urllib.parse.unquote(path, errors="surrogateescape"))


@action("POST", "sync/push")
def _push_control(request, payload):
    path = normalize(payload["path"])
    with request.state.lock:
        node = request.state.store.get(path)
    collection = payload.get("collection", node.collection if node is not None else False)
    sent = push(request.state, path, payload.get("action", "update"), collection)
    return {"ok": True, "sent": sent}


@action("POST", "sync/config")
def _config(request, payload):
    payload = payload or {}
    with request.state.lock:
        if "push" in payload:
            request.state.sync_push = bool(payload["push"])
        if "filecollections" in payload:
            store = request.state.store
            store.filecollections = bool(payload["filecollections"])
            if store.filecollections:
                for node in list(store.nodes.values()):
                    if _below_home(node.path):
                        _type(node)
    return {"ok": True}
