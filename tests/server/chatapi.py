"""The chat-service HTTP API under "/rudidover/" (JSON in, JSON out).

GET "version", "users.getQuota", "files.avatar?email=..."; POST
"pvauthentication.login.plain", "rtm.connect", "files.invite", "files.folders.info".
A POST body must be one compact JSON object with its members in ascending order of
their names, exactly the members the method expects, sent as
"application/json; charset=utf-8"; anything else is answered 400 with "ok" false and
the reason in "error". Sign-in checks the accounts of `auth`; tokens are handed out
per sign-in and stay valid until a reset. Replies other than the model's own (a 500,
a malformed body) are made with the faults of `core`.

Control (POST /_control/chat, any of): "version" (text, or null for a reply without
a version member), "quota" ({"size", "used"}, or any JSON value as the "quota"
member), "avatars" ({email: base64 bytes}), "real_name" (false: "user" carries no
"real_name"), "deviceid" (false: the reply has none; a text: that deviceid), "hold" (seconds the "version"
reply is held back; a reset ends it early). GET /_control/chat tells how many
"version" requests have arrived ("version_requests"), held ones included.
"""

import base64
import itertools
import json
import re

import control
from core import Response, route

PREFIX = "/rudidover/"
JSON_TYPE = "application/json"
UUID_DEVICE = re.compile(
    r"^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}-(.+)$")


class ChatState:
    def __init__(self):
        self.version = "14.3.1"
        self.quota = {"size": 100, "used": 7}
        self.avatars = {}
        self.real_name = True
        self.deviceid = True
        self.tokens = {}  # token -> user
        self.counter = itertools.count(1)
        self.hold = 0
        self.version_requests = 0


def install(state):
    state.on_reset(_reset)
    route(["GET", "POST"], PREFIX, _dispatch)


def _reset(state):
    state.chat = ChatState()


def _reply(value, status=200):
    return Response(status, json.dumps(value, separators=(",", ":")), JSON_TYPE)


def _refuse(reason):
    return _reply({"ok": False, "error": reason}, 400)


def _body(request, members):
    """The decoded JSON object of a POST, or the refusal Response."""
    content_type = request.header("Content-Type", "")
    if content_type != "application/json; charset=utf-8":
        return None, _refuse("content type " + content_type)
    text = request.body.decode("utf-8")
    try:
        value = json.loads(text)
    except ValueError:
        return None, _refuse("not JSON")
    if not isinstance(value, dict):
        return None, _refuse("not an object")
    canonical = json.dumps(value, separators=(",", ":"), sort_keys=True, ensure_ascii=False)
    if text != canonical:
        return None, _refuse("not compact and sorted")
    if sorted(value) != sorted(members):
        return None, _refuse("members " + ",".join(sorted(value)))
    return value, None


def _user_of(state, token):
    with state.lock:
        return state.chat.tokens.get(token)


def _dispatch(request):
    method = request.path[len(PREFIX):]
    handler = _GET.get(method) if request.method == "GET" else _POST.get(method)
    if handler is None:
        return _reply({"ok": False, "error": "unknown_method"}, 404)
    return handler(request)


def _version(request):
    state = request.state
    with state.lock:
        state.chat.version_requests += 1
        hold, release = state.chat.hold, state.release
    if hold:
        release.wait(float(hold))
    version = state.chat.version
    return _reply({"ok": True} if version is None else {"ok": True, "version": version})


def _quota(request):
    return _reply({"ok": True, "quota": request.state.chat.quota})


def _avatar(request):
    email = request.query.get("email", [""])[0]
    data = request.state.chat.avatars.get(email)
    if data is None:
        return _reply({"ok": False, "error": "no_avatar"}, 404)
    return Response(200, base64.b64decode(data), "image/png")


def _login(request):
    body, refusal = _body(request, ["external_deviceid", "password", "username"])
    if refusal:
        return refusal
    if not UUID_DEVICE.match(body["external_deviceid"]):
        return _refuse("device identity " + body["external_deviceid"])
    state = request.state
    with state.lock:
        account = state.accounts.get(body["username"])
        if account is None or account["password"] != body["password"]:
            return _reply({"ok": False, "error": "invalid_auth"})
        token = "token-%s-%d" % (body["username"], next(state.chat.counter))
        state.chat.tokens[token] = body["username"]
    return _reply({"ok": True, "token": token})


def _connect(request):
    body, refusal = _body(request, ["return_channels", "return_conversations", "return_user",
                                    "token"])
    if refusal:
        return refusal
    if not (body["return_channels"] is True and body["return_conversations"] is True
            and body["return_user"] is True):
        return _refuse("return flags")
    state = request.state
    user = _user_of(state, body["token"])
    if user is None:
        return _reply({"ok": False, "error": "invalid_auth"})
    reply = {"ok": True}
    with state.lock:
        if isinstance(state.chat.deviceid, str):
            reply["deviceid"] = state.chat.deviceid
        elif state.chat.deviceid:
            reply["deviceid"] = "dev-%s-%d" % (user, next(state.chat.counter))
        reply["user"] = {"name": user}
        if state.chat.real_name:
            reply["user"]["real_name"] = state.accounts[user]["displayname"]
    return _reply(reply)


def _invite(request):
    body, refusal = _body(request, ["deviceid", "id", "token"])
    if refusal:
        return refusal
    if body["id"] != body["deviceid"]:
        return _refuse("id and deviceid differ")
    if _user_of(request.state, body["token"]) is None:
        return _reply({"ok": False, "error": "invalid_auth"})
    return _reply({"ok": True, "inviteticket": "ticket-" + body["id"]})


def _folder_info(request):
    body, refusal = _body(request, ["id", "token"])
    if refusal:
        return refusal
    if _user_of(request.state, body["token"]) is None:
        return _reply({"ok": False, "error": "invalid_auth"})
    match = re.match(r"^~([^\\]+)\\(.+)$", body["id"])
    if not match:
        return _refuse("folder id " + body["id"])
    return _reply({"ok": True, "parent": "parent-of-%s-%s" % (match.group(1), match.group(2))})


_GET = {"version": _version, "users.getQuota": _quota, "files.avatar": _avatar}
_POST = {"pvauthentication.login.plain": _login, "rtm.connect": _connect,
         "files.invite": _invite, "files.folders.info": _folder_info}


@control.action("POST", "chat")
def _configure(request, payload):
    payload = payload or {}
    chat = request.state.chat
    with request.state.lock:
        for key in ("version", "quota", "avatars", "real_name", "deviceid", "hold"):
            if key in payload:
                setattr(chat, key, payload[key])
    return {"ok": True}


@control.action("GET", "chat")
def _report(request, payload):
    with request.state.lock:
        return {"version_requests": request.state.chat.version_requests}
