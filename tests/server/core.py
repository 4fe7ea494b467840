"""HTTP/1.1 core of the Parvel test server: routing, faults, request log, replies.

Protocol modules register their routes with `route(methods, prefix, handler)`; the
handler gets a `Request` and returns a `Response` (or None when it wrote the reply
itself, as a websocket upgrade does). Every reply carries Content-Length and the
connection is kept alive unless the client or a fault asks otherwise.
"""

import base64
import http.server
import socket
import socketserver
import threading
import time
import urllib.parse

# Sorted longest prefix first when dispatching.
_ROUTES = []


def route(methods, prefix, handler):
    """Registers `handler` for `methods` (a list of method names, or "*") on every path
    that starts with `prefix`. The longest matching prefix wins; among equal prefixes
    the first registration wins."""
    _ROUTES.append((prefix, methods, handler))
    _ROUTES.sort(key=lambda r: -len(r[0]))


class Response:
    """One reply: status, reason, header list and body bytes."""

    def __init__(self, status=200, body=b"", content_type=None, headers=None, reason=None):
        self.status = status
        self.reason = reason
        self.body = body.encode("utf-8") if isinstance(body, str) else body
        self.headers = list(headers or [])
        if content_type:
            self.headers.append(("Content-Type", content_type))

    def header(self, name, value):
        self.headers.append((name, value))
        return self


class Request:
    """What a handler sees of one request. `path` is the percent-decoded path as text
    (UTF-8, invalid bytes kept as surrogate escapes), `raw_target` the request line's
    target as sent."""

    def __init__(self, handler, body):
        self.handler = handler
        self.method = handler.command
        self.raw_target = handler.path
        split = urllib.parse.urlsplit(handler.path)
        self.raw_path = split.path
        self.query = urllib.parse.parse_qs(split.query)
        self.path = urllib.parse.unquote(split.path, errors="surrogateescape")
        self.headers = handler.headers
        self.body = body
        self.user = None  # set by the authentication layer
        self.passed_over = set()  # lower-case names of headers the handler does not see

    def header(self, name, default=None):
        if name.lower() in self.passed_over:
            return default
        return self.headers.get(name, default)

    @property
    def state(self):
        return self.handler.server.state


class State:
    """Everything a test can change, in memory, behind one lock. Modules keep their own
    parts as attributes (`state.store`, `state.accounts`, ...) created by their
    `install(state)` hooks and re-created by `reset()`."""

    def __init__(self):
        self.lock = threading.RLock()
        self.log = []
        self.faults = []
        self.release = threading.Event()  # set on reset so that held replies end
        self.holding = []  # (log entry, gate) of every request on hold now
        self.pace = 0.0  # seconds every request waits before it is handled
        self.ignore_ranges = False  # GET answers every Range header with the whole file
        self.accepted = 0  # TCP connections accepted since the start (a reset keeps it)
        self._reset_hooks = []

    def on_reset(self, hook):
        self._reset_hooks.append(hook)
        hook(self)

    def reset(self):
        with self.lock:
            self.log = []
            self.faults = []
            self.pace = 0.0
            self.ignore_ranges = False
            self.release.set()
            self.release = threading.Event()
            self.open_gate()
            for hook in self._reset_hooks:
                hook(self)

    def open_gate(self, method=None, path=None):
        """Lets the requests on hold go on (a fault's "hold" or "then_hold"): those of
        `method` on `path` when given, else all."""
        with self.lock:
            for entry, gate in self.holding:
                if method not in (None, entry.get("method")):
                    continue
                if path not in (None, entry.get("path")):
                    continue
                gate.set()

    def hold(self, entry, seconds):
        """Holds the calling request until its gate opens (a release, a reset or a clear
        of the faults) or `seconds` pass. The request log's entry says "held": true
        meanwhile, false after."""
        gate = threading.Event()
        with self.lock:
            self.holding.append((entry, gate))
            release = self.release
            entry["held"] = True
        end = time.monotonic() + float(seconds)
        while not gate.is_set() and not release.is_set() and time.monotonic() < end:
            gate.wait(0.02)
        with self.lock:
            self.holding = [held for held in self.holding if held[1] is not gate]
            entry["held"] = False

    def record(self, entry):
        with self.lock:
            entry["seq"] = len(self.log)
            self.log.append(entry)

    def take_fault(self, method, path, close=None, carried_out=False, credentials=True):
        """The first fault that matches method and decoded path, counted down. Faults
        that cut a request's body ("close": "request") are taken only when `close` asks
        for them, before the body is read. Faults of another client's change ("then_seed",
        "then_write", "then_move") are taken only with `carried_out`: after the handler answered the
        request with 2xx, so that a refused try (the 401 of a request sent before the
        server asked for credentials, say) passes them by and leaves their `times`. A fault
        with "with_credentials" is taken only by a request that carries credentials."""
        with self.lock:
            for fault in self.faults:
                if fault.get("method", "*") not in ("*", method):
                    continue
                if is_after_fault(fault) != carried_out:
                    continue
                if _body_fault(fault) != (close == "request"):
                    continue
                if fault.get("with_credentials") and not credentials:
                    continue
                target = fault.get("path", "")
                if fault.get("prefix"):
                    if not path.startswith(target):
                        continue
                elif target != path:
                    continue
                skip = fault.get("skip", 0)
                if skip > 0:  # let this many matching requests through first
                    fault["skip"] = skip - 1
                    continue
                moves = fault.get("then_move")
                if moves is not None and not moves:
                    continue  # every move it carried was made
                times = fault.get("times")
                if times is not None:
                    if times <= 0:
                        continue
                    fault["times"] = times - 1
                taken = dict(fault)
                if moves:
                    # one move of the list for each request it meets
                    taken["then_move"] = [moves.pop(0)]
                return taken
        return None


def _run_past_range(response, extra):
    """Makes a 206 answer's body run `extra` bytes past the range its Content-Range
    names: the range ends that much earlier, and those last bytes of the body are filler
    that is no part of the file."""
    headers = []
    for name, value in response.headers:
        if name.lower() == "content-range":
            unit, _, rest = value.partition(" ")
            span, _, total = rest.partition("/")
            first, _, last = span.partition("-")
            extra = min(extra, int(last) - int(first))
            value = "%s %s-%d/%s" % (unit, first, int(last) - extra, total)
        headers.append((name, value))
    response.headers = headers
    body = bytes(response.body)
    response.body = body[: len(body) - extra] + b"\xa5" * extra


def _body_fault(fault):
    """Whether `fault` acts while the request's body is read: it cuts the body ("close":
    "request") or reads it slowly ("slow_body")."""
    return fault.get("close") == "request" or "slow_body" in fault


def is_after_fault(fault):
    """Whether `fault` is another client's change landing between a request that was
    carried out and its answer: it acts after the handler only, on a 2xx answer."""
    return ("then_seed" in fault or "then_write" in fault or "then_delay" in fault or
            "then_hold" in fault or "then_move" in fault)


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "ParvelTestServer/1.0"
    sys_version = ""

    def version_string(self):
        return self.server_version

    def setup(self):
        super().setup()
        # The headers and the body of an answer leave in separate writes: without this,
        # the body of a small answer waits for the client's delayed acknowledgement of
        # the headers (about 40 ms on Linux), a stall a real server does not have.
        try:
            self.connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        except OSError:
            pass

    def log_message(self, fmt, *args):  # quiet: tests read the request log instead
        pass

    def __getattr__(self, name):
        if name.startswith("do_"):
            return self._dispatch
        raise AttributeError(name)

    def _read_body(self, slow=None):
        if self.headers.get("Transfer-Encoding", "").lower() == "chunked":
            out = bytearray()
            while True:
                line = self.rfile.readline()
                size = int(line.split(b";")[0].strip() or b"0", 16)
                if size == 0:
                    while self.rfile.readline() not in (b"\r\n", b"\n", b""):
                        pass
                    return bytes(out)
                out += self.rfile.read(size)
                self.rfile.readline()
        length = int(self.headers.get("Content-Length") or 0)
        if slow and length > 0:
            # a slow reader: `slow_chunk` bytes, then a pause of `slow_body` seconds
            step = max(1, int(slow.get("slow_chunk", 65536)))
            pause = float(slow["slow_body"])
            out = bytearray()
            while len(out) < length:
                piece = self.rfile.read(min(step, length - len(out)))
                if not piece:
                    break
                out += piece
                if len(out) < length:
                    self.server.state.release.wait(pause)
            return bytes(out)
        return self.rfile.read(length) if length > 0 else b""

    def _dispatch(self):
        slow = None
        length = self.headers.get("Content-Length")
        if length and int(length) > 0 and "chunked" not in self.headers.get(
                "Transfer-Encoding", "").lower():
            path = urllib.parse.unquote(urllib.parse.urlsplit(self.path).path,
                                        errors="surrogateescape")
            taken = None if path.startswith("/_control/") else self.server.state.take_fault(
                self.command, path, "request",
                credentials=self.headers.get("Authorization") is not None)
            if taken and taken.get("close") == "request":
                # the connection breaks while the client sends the body
                self.rfile.read(int(length) // 2)
                self.server.state.record({"method": self.command, "target": self.path,
                                          "path": path, "status": 0, "cut": True})
                self.close_connection = True
                return
            slow = taken
        body = self._read_body(slow)
        length = self.headers.get("Content-Length")
        if length and len(body) < int(length):  # the client hung up mid-body: no request
            self.close_connection = True
            return
        request = Request(self, body)
        state = self.server.state
        entry = {
            "method": request.method,
            "target": request.raw_target,
            "path": request.path.encode("utf-8", "surrogateescape").decode("utf-8", "replace"),
            "headers": [[k, v] for k, v in self.headers.items()],
            "body": body.decode("utf-8", "replace"),
            "body_b64": base64.b64encode(body).decode("ascii"),
            "tls": self.server.tls_variant,
        }
        control = request.path.startswith("/_control/")
        if not control and state.pace > 0:  # a slow server: every request takes a while
            state.release.wait(state.pace)
        fault = None if control else state.take_fault(
            request.method, request.path,
            credentials=self.headers.get("Authorization") is not None)
        response = None
        if fault and fault.get("delay"):
            state.release.wait(float(fault["delay"]))
        if fault and fault.get("close") == "before":
            entry["status"] = 0
            state.record(entry)
            self.close_connection = True
            return
        if fault and fault.get("redirect"):
            response = Response(int(fault.get("status", 301)), "Moved\n", "text/plain")
            response.header("Location", fault["redirect"])
        elif fault and fault.get("status") and not fault.get("after_handler"):
            body = fault.get("body", "")
            if "body_b64" in fault:  # bytes that are not UTF-8 text
                body = base64.b64decode(fault["body_b64"])
            response = Response(int(fault["status"]), body,
                                fault.get("content_type", "text/plain"))
            for name, value in fault.get("headers", {}).items():
                response.header(name, value)
        if fault and fault.get("ignore_if_match"):
            # a server or proxy that passes over the condition of a GET
            request.passed_over.add("if-match")
        if response is None:
            response = self._route(request)
            if response is None:  # the handler wrote its own reply
                if not control:
                    entry["status"] = -1
                    state.record(entry)
                return
        after = None
        recorded = False
        if not control and 200 <= response.status < 300:
            after = state.take_fault(request.method, request.path, carried_out=True)
        if after:
            # Another client's change lands after the request was carried out and before
            # its answer leaves: nodes seeded, or a write to the request's own path.
            with state.lock:
                if after.get("then_seed"):
                    import control as control_module
                    control_module.seed(state, after["then_seed"])
                if "then_write" in after:
                    from store import normalize
                    state.store.put_file(normalize(request.path),
                                         after["then_write"].encode("utf-8"))
            for move in after.get("then_move", []):
                import control as control_module
                control_module.move(state, move["from"], move["to"])
            entry["then"] = True
            if after.get("then_delay"):
                # carried out, its answer slow to come: the change shows in listings first
                state.release.wait(float(after["then_delay"]))
            if after.get("then_hold"):
                # carried out, its answer held until released: the log has the request
                # (status and all) while the client still waits for the answer
                entry["status"] = response.status
                entry["user"] = request.user
                state.record(entry)
                state.hold(entry, after["then_hold"])
                recorded = True
        for taken in (fault, after):
            if taken and taken.get("set_cookie"):
                response.header("Set-Cookie", taken["set_cookie"])
            if taken and taken.get("drop_headers"):
                dropped = {name.lower() for name in taken["drop_headers"]}
                response.headers = [(n, v) for n, v in response.headers
                                    if n.lower() not in dropped]
        if fault and fault.get("range_tail") and response.status == 206:
            _run_past_range(response, int(fault["range_tail"]))
        entry["status"] = response.status
        entry["user"] = request.user
        if not control and not recorded:
            state.record(entry)
        self._write(response, fault, entry)

    def _route(self, request):
        for prefix, methods, handler in _ROUTES:
            if request.path.startswith(prefix) and (methods == "*" or request.method in methods):
                try:
                    return handler(request)
                except Exception as error:  # a broken handler answers 500, never hangs
                    import traceback
                    traceback.print_exc()
                    return Response(500, "server error: %s\n" % error, "text/plain")
        known = any(request.path.startswith(p) for p, _, _ in _ROUTES)
        return Response(405 if known else 404, "", "text/plain")

    def _write(self, response, fault, entry=None):
        extra = int(fault.get("oversize", 0)) if fault and 200 <= response.status < 300 else 0
        counted = fault.get("oversize_length", True) if fault else True
        if extra and not counted:
            self.close_connection = True  # the body ends where the connection does
        self.send_response(response.status, response.reason)
        names = {name.lower() for name, _ in response.headers}
        for name, value in response.headers:
            if extra and name.lower() == "content-length":
                continue
            self.send_header(name, value)
        if extra:
            if counted:
                self.send_header("Content-Length", str(len(response.body) + extra))
        elif "content-length" not in names:
            self.send_header("Content-Length", str(len(response.body)))
        if self.close_connection:
            self.send_header("Connection", "close")
        self.end_headers()
        body = b"" if self.command == "HEAD" else response.body
        if fault and fault.get("close") == "mid":
            self.wfile.write(body[: len(body) // 2])
            self.wfile.flush()
            self.close_connection = True
            return
        if fault and fault.get("hold") and body and 200 <= response.status < 300:
            # part of the body goes, the rest waits for a release: the client has begun
            # to receive and the request log says the body is still on its way
            first = min(len(body), int(fault.get("hold_after", len(body) // 2)))
            self.wfile.write(body[:first])
            self.wfile.flush()
            if entry is not None:
                entry["body_sent"] = first
            self.server.state.hold(entry if entry is not None else {}, fault["hold"])
            self.wfile.write(body[first:])
            self.wfile.flush()
            if entry is not None:
                entry["body_sent"] = len(body)
            return
        if fault and fault.get("slow"):
            step = max(1, int(fault.get("slow_chunk", 16)))
            pause = float(fault["slow"])
            for at in range(0, len(body), step):
                self.wfile.write(body[at: at + step])
                self.wfile.flush()
                if self.server.state.release.wait(pause):
                    break
            return
        self._write_body(body, entry)
        if extra and self.command != "HEAD":
            self._write_filler(extra, len(body), entry)

    def _write_body(self, body, entry):
        """Writes the body, counting in the request log's `body_sent` how many bytes the
        socket took (all of them, unless the client hung up first)."""
        view = memoryview(body)
        sent = 0
        try:
            while sent < len(view):
                chunk = view[sent: sent + (1 << 18)]
                self.wfile.write(chunk)
                sent += len(chunk)
                if entry is not None:
                    entry["body_sent"] = sent
        except OSError:
            self.close_connection = True
        if entry is not None:
            entry["body_sent"] = sent

    def _write_filler(self, extra, written, entry):
        """Writes `extra` bytes past the real body, counting in the request log's
        `body_sent` how many the socket took before the client hung up."""
        block = b"\0" * (1 << 20)
        sent = 0
        try:
            while sent < extra:
                chunk = block[: min(len(block), extra - sent)]
                self.wfile.write(chunk)
                sent += len(chunk)
                if entry is not None:
                    entry["body_sent"] = written + sent
            self.wfile.flush()
        except OSError:
            self.close_connection = True
        if entry is not None:
            entry["body_sent"] = written + sent


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, state, tls_variant=None, ssl_context=None):
        super().__init__(("127.0.0.1", 0), Handler)
        self.state = state
        self.tls_variant = tls_variant
        # Each accepted connection is wrapped with the context of its moment, so that
        # present() changes the certificate of the connections that follow.
        self.ssl_context = ssl_context
        self.live = set()  # the connections open now

    def present(self, ssl_context):
        """Makes the server present another certificate from now on; the connections
        open now are cut, as a server restarted with its new certificate would."""
        with self.state.lock:
            self.ssl_context = ssl_context
            live = list(self.live)
        for sock in live:
            try:
                sock.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    def get_request(self):
        sock, address = self.socket.accept()
        with self.state.lock:
            self.state.accepted += 1
            context = self.ssl_context
        if context is not None:
            sock = context.wrap_socket(sock, server_side=True, do_handshake_on_connect=False)
        with self.state.lock:
            self.live.add(sock)
        return sock, address

    def shutdown_request(self, request):
        with self.state.lock:
            self.live.discard(request)
        super().shutdown_request(request)

    def finish_request(self, request, client_address):
        # The TLS handshake runs on the connection's own thread, so a client that
        # refuses the certificate never blocks the accepting thread.
        if hasattr(request, "do_handshake"):
            try:
                request.settimeout(30)
                request.do_handshake()
                request.settimeout(None)
            except OSError:
                return
        super().finish_request(request, client_address)

    def handle_error(self, request, client_address):
        pass  # clients that hang up are normal in these tests

    @property
    def port(self):
        return self.server_address[1]
