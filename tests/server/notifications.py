"""The websocket notification channel (RFC 6455) on the HTTP port.

A GET with "Upgrade: websocket" on "/rtm/<deviceid>" opens the JSON push channel; on
any other path not routed elsewhere it opens the XML generation of older servers
(the client asks for the "xmpp" sub-protocol there). The endpoint checks the
handshake, requires masked client frames (an unmasked one closes with 1002), joins
fragmented messages, answers pings with pongs and a close with a close, and accepts
or declines permessage-deflate as configured (accepted with both no-context-takeover
parameters, so each message is deflated on its own).

XML generation: on open the server sends a DIGEST-MD5 challenge (md5-sess, qop
auth). It checks the client's answer on its own: it parses the Base64 Digest
header, recomputes the response from the account's password with the fields the
client sent (HA1 = MD5(user:realm:password:nonce:cnonce), HA2 =
MD5("AUTHENTICATION:" uri), response = MD5(HA1:nonce:nc:cnonce:qop:HA2)), and
answers an rspauth challenge, then "<success/>" for the empty response; a wrong
answer gets "<failure/>". A subscribe request is confirmed with "<subscribe/>".

JSON channel: text other than the client's pings is answered from the reply script
when one is set (one entry per message, in order), else echoed when echo is on.

Control (under /_control/ws/):
  POST config  {"deflate": bool, "echo": bool, "greet": bool (XML challenge on open)}
  POST refuse  {"times": n, "status": 403}   refuse the next n handshakes
  POST drop    {}                            hang up every open session (no close frame)
  POST push    {"text": t} or {"size": n}    send to every open session; optional
               "fragments": n (split into n frames), "path" (only sessions on it),
               "cut": n (send only the first n bytes of the frames, then hang up)
  POST script  {"replies": [entry, ...]}     entry: {"text": t} / {"size": n} /
               {"fragments": n, "text": t} / {"none": true}
  GET  sessions                              what each session saw
"""

import base64
import hashlib
import json
import os
import re
import socket
import struct
import threading
import zlib

import control
from core import Response, route

GUID = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11"
API_NS = "urn:x-halden-orvane:parvel:api"
SASL_NS = "urn:ietf:params:xml:ns:xmpp-sasl"
REALM = "parvel"

# Further handlers of XML messages, added by other modules: each gets (session, text)
# and returns True when it answered the message.
XML_HANDLERS = []


class WsState:
    def __init__(self):
        self.deflate = True
        self.echo = True
        self.greet = True       # XML sessions open with the login challenge
        self.drop_after = None  # seconds after which each new session is dropped
        self.refuse = 0
        self.refuse_status = 403
        self.script = []
        self.sessions = []


def install(state):
    state.on_reset(_reset)
    route("*", "/", _dispatch)


def _reset(state):
    old = getattr(state, "ws", None)
    state.ws = WsState()
    if old is not None:
        for session in old.sessions:
            session.drop()


def _dispatch(request):
    if request.header("Upgrade", "").lower() != "websocket" or request.method != "GET":
        return Response(404, "", "text/plain")
    return _handshake(request)


class Session:
    def __init__(self, request, path, protocol, deflate):
        self.state = request.state
        self.handler = request.handler
        self.sock = request.handler.connection
        self.path = path
        self.protocol = protocol
        self.deflate = deflate
        self.xml = not path.startswith("/rtm/")
        self.lock = threading.Lock()
        self.open = True
        self.received = []      # complete text messages, pings included
        self.pings = 0
        self.compressed = 0     # client messages that came deflated
        self.fragmented = 0     # client messages that came in several frames
        self.errors = []
        self.headers = dict((k.lower(), v) for k, v in request.headers.items())
        self.nonce = base64.b16encode(os.urandom(8)).decode("ascii").lower()
        self.login = None       # None, "ok" or "failed"
        self.subscribed = False

    def describe(self):
        return {"path": self.path, "protocol": self.protocol, "deflate": self.deflate,
                "open": self.open, "received": list(self.received), "pings": self.pings,
                "compressed": self.compressed, "fragmented": self.fragmented,
                "errors": list(self.errors), "login": self.login,
                "subscribed": self.subscribed, "headers": self.headers}

    # ---- writing ----------------------------------------------------------------

    def _frame(self, opcode, payload, fin=True, rsv1=False):
        head = (0x80 if fin else 0) | (0x40 if rsv1 else 0) | opcode
        n = len(payload)
        if n < 126:
            header = struct.pack("!BB", head, n)
        elif n < 65536:
            header = struct.pack("!BBH", head, 126, n)
        else:
            header = struct.pack("!BBQ", head, 127, n)
        return header + payload

    def send_text(self, text, fragments=1, cut=None):
        data = text.encode("utf-8")
        rsv1 = False
        if self.deflate:
            compressor = zlib.compressobj(wbits=-15)
            data = compressor.compress(data) + compressor.flush(zlib.Z_SYNC_FLUSH)
            if data.endswith(b"\x00\x00\xff\xff"):
                data = data[:-4]
            rsv1 = True
        fragments = max(1, min(int(fragments), max(1, len(data))))
        step = -(-len(data) // fragments) if data else 0
        pieces = [data[i:i + step] for i in range(0, len(data), step)] if data else [b""]
        out = b""
        for index, piece in enumerate(pieces):
            opcode = 0x1 if index == 0 else 0x0
            out += self._frame(opcode, piece, index == len(pieces) - 1, rsv1 and index == 0)
        if cut is not None:
            # A server that dies part-way: the first `cut` bytes of the frames, then
            # the connection is gone.
            self._write(out[:int(cut)])
            self.drop()
            return
        self._write(out)

    def _write(self, data):
        with self.lock:
            if not self.open:
                return
            try:
                self.sock.sendall(data)
            except OSError:
                self.open = False

    def close(self, code=1000):
        self._write(self._frame(0x8, struct.pack("!H", code)))

    def drop(self):
        with self.lock:
            self.open = False
            try:
                self.sock.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    # ---- reading ----------------------------------------------------------------

    def _read(self, n):
        data = self.handler.rfile.read(n)
        if data is None or len(data) < n:
            raise EOFError()
        return data

    def _read_frame(self):
        b0, b1 = self._read(2)
        fin, rsv1, opcode = b0 & 0x80, b0 & 0x40, b0 & 0x0F
        masked, n = b1 & 0x80, b1 & 0x7F
        if n == 126:
            n = struct.unpack("!H", self._read(2))[0]
        elif n == 127:
            n = struct.unpack("!Q", self._read(8))[0]
        if not masked:
            self.errors.append("unmasked frame")
            raise ValueError("unmasked")
        key = self._read(4)
        payload = bytearray(self._read(n))
        for i in range(n):
            payload[i] ^= key[i % 4]
        return bool(fin), bool(rsv1), opcode, bytes(payload)

    def run(self):
        parts, compressed, frames = [], False, 0
        try:
            while True:
                fin, rsv1, opcode, payload = self._read_frame()
                if opcode == 0x8:
                    self.close()
                    return
                if opcode == 0x9:
                    self._write(self._frame(0xA, payload))
                    continue
                if opcode == 0xA:
                    continue
                if opcode in (0x1, 0x2):
                    parts, compressed, frames = [payload], rsv1, 1
                elif opcode == 0x0:
                    parts.append(payload)
                    frames += 1
                if not fin:
                    continue
                data = b"".join(parts)
                if compressed:
                    if not self.deflate:
                        self.errors.append("deflated frame without the extension")
                        raise ValueError("rsv1")
                    data = zlib.decompressobj(wbits=-15).decompress(data + b"\x00\x00\xff\xff")
                    self.compressed += 1
                if frames > 1:
                    self.fragmented += 1
                self._on_text(data.decode("utf-8", "replace"))
        except (EOFError, OSError, ValueError):
            if self.errors and self.errors[-1] == "unmasked frame":
                self.close(1002)
        finally:
            self.open = False

    # ---- protocol ---------------------------------------------------------------

    def _on_text(self, text):
        with self.state.lock:
            self.received.append(text)
            try:
                ping = json.loads(text).get("type") == "ping"
            except (ValueError, AttributeError):
                ping = False
            if ping:
                self.pings += 1
                return
            script = self.state.ws.script
            entry = script.pop(0) if script else None
            echo = self.state.ws.echo
        if self.xml and entry is None:
            self._on_xml(text)
        elif entry is not None:
            _send_entry(self, entry)
        elif echo:
            self.send_text(text)

    def open_xml(self):
        challenge = 'realm="%s",nonce="%s",qop="auth",algorithm=md5-sess' % (REALM, self.nonce)
        self.send_text('<iq xmlns="%s" id=""><challenge xmlns="%s">%s</challenge></iq>'
                       % (API_NS, SASL_NS, base64.b64encode(challenge.encode()).decode()))

    def _on_xml(self, text):
        for handler in XML_HANDLERS:
            if handler(self, text):
                return
        response = re.search(r'<response xmlns="%s">([^<]*)</response>' % re.escape(SASL_NS), text)
        if response:
            ok = self._check_digest(base64.b64decode(response.group(1)).decode("utf-8", "replace"))
            self.login = "ok" if ok else "failed"
            if ok:
                rspauth = base64.b64encode(b"rspauth=" + self.nonce.encode()).decode()
                self.send_text('<iq xmlns="%s" id=""><challenge xmlns="%s">%s</challenge></iq>'
                               % (API_NS, SASL_NS, rspauth))
            else:
                self.send_text('<iq xmlns="%s" id=""><failure xmlns="%s"/></iq>' % (API_NS, SASL_NS))
        elif re.search(r'<response xmlns="%s"\s*/>' % re.escape(SASL_NS), text):
            if self.login == "ok":
                self.send_text('<iq xmlns="%s" id=""><success xmlns="%s"/></iq>' % (API_NS, SASL_NS))
        elif "<subscribe" in text and self.login == "ok":
            self.subscribed = True
            self.send_text('<iq xmlns="%s" id=""><subscribe xmlns="api:iq:control"/></iq>' % API_NS)

    def _check_digest(self, header):
        if not header.startswith("Digest "):
            return False
        fields = dict((m.group(1), m.group(2) if m.group(2) is not None else m.group(3))
                      for m in re.finditer(r'(\w+)=(?:"([^"]*)"|([^,]*))', header[7:]))
        user = fields.get("username", "")
        with self.state.lock:
            account = self.state.accounts.get(user)
        if account is None or fields.get("realm") != REALM or fields.get("nonce") != self.nonce:
            return False
        if fields.get("algorithm") != "md5-sess" or fields.get("qop") != "auth":
            return False
        md5 = lambda text: hashlib.md5(text.encode("utf-8")).hexdigest()  # noqa: E731
        cnonce, nc, uri = fields.get("cnonce", ""), fields.get("nc", ""), fields.get("uri", "")
        ha1 = md5("%s:%s:%s:%s:%s" % (user, REALM, account["password"], self.nonce, cnonce))
        ha2 = md5("AUTHENTICATION:" + uri)
        expected = md5("%s:%s:%s:%s:%s:%s" % (ha1, self.nonce, nc, cnonce, "auth", ha2))
        return fields.get("response") == expected


def _send_entry(session, entry):
    if entry.get("none"):
        return
    text = entry["text"] if "text" in entry else "x" * int(entry["size"])
    session.send_text(text, entry.get("fragments", 1), entry.get("cut"))


def _handshake(request):
    state = request.state
    handler = request.handler
    key = request.header("Sec-WebSocket-Key", "")
    with state.lock:
        refuse = state.ws.refuse > 0
        if refuse:
            state.ws.refuse -= 1
        deflate_on = state.ws.deflate
        greet = state.ws.greet
        drop_after = state.ws.drop_after
    if refuse or request.header("Sec-WebSocket-Version") != "13" or not key:
        return Response(state.ws.refuse_status if refuse else 400, "refused\n", "text/plain")
    offers = request.header("Sec-WebSocket-Extensions", "")
    deflate = deflate_on and "permessage-deflate" in offers
    protocols = [p.strip() for p in request.header("Sec-WebSocket-Protocol", "").split(",")
                 if p.strip()]
    protocol = "xmpp" if "xmpp" in protocols else None
    accept = base64.b64encode(hashlib.sha1((key + GUID).encode()).digest()).decode()
    lines = ["HTTP/1.1 101 Switching Protocols", "Upgrade: websocket", "Connection: Upgrade",
             "Sec-WebSocket-Accept: " + accept]
    if protocol:
        lines.append("Sec-WebSocket-Protocol: " + protocol)
    if deflate:
        lines.append("Sec-WebSocket-Extensions: permessage-deflate; "
                     "server_no_context_takeover; client_no_context_takeover")
    # Registered before the client can see the handshake, so a test that saw the
    # connection open always finds its session.
    session = Session(request, request.path, protocol, deflate)
    with state.lock:
        state.ws.sessions.append(session)
    handler.wfile.write(("\r\n".join(lines) + "\r\n\r\n").encode())
    handler.wfile.flush()
    handler.close_connection = True
    if drop_after is not None:
        # A channel that keeps dropping: each session goes that long after it opened.
        dropper = threading.Timer(drop_after, session.drop)
        dropper.daemon = True
        dropper.start()
    if session.xml and greet:
        session.open_xml()
    session.run()
    return None


def _sessions(state, path=None):
    with state.lock:
        return [s for s in state.ws.sessions if s.open and (path is None or s.path == path)]


@control.action("POST", "ws/config")
def _config(request, payload):
    with request.state.lock:
        for key in ("deflate", "echo", "greet"):
            if key in (payload or {}):
                setattr(request.state.ws, key, bool(payload[key]))
        if "drop_after" in (payload or {}):
            after = payload["drop_after"]
            request.state.ws.drop_after = None if after is None else float(after)
    return {"ok": True}


@control.action("POST", "ws/refuse")
def _refuse(request, payload):
    with request.state.lock:
        request.state.ws.refuse = int((payload or {}).get("times", 1))
        request.state.ws.refuse_status = int((payload or {}).get("status", 403))
    return {"ok": True}


@control.action("POST", "ws/drop")
def _drop(request, payload):
    sessions = _sessions(request.state)
    for session in sessions:
        session.drop()
    return {"ok": True, "dropped": len(sessions)}


@control.action("POST", "ws/push")
def _push(request, payload):
    payload = payload or {}
    sessions = _sessions(request.state, payload.get("path"))
    for session in sessions:
        _send_entry(session, payload)
    return {"ok": True, "sent": len(sessions)}


@control.action("POST", "ws/script")
def _script(request, payload):
    with request.state.lock:
        request.state.ws.script = list((payload or {}).get("replies", []))
    return {"ok": True}


@control.action("GET", "ws/sessions")
def _list(request, payload):
    with request.state.lock:
        return [s.describe() for s in request.state.ws.sessions]
