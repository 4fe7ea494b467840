"""A DNS responder on UDP 127.0.0.1 (an ephemeral port, announced as "dns" in the
start-up line) that answers from records the tests set, for the autoconfiguration
tests. It parses each query as a real server would (header, one question) and
answers with the matching records of the asked type, NXDOMAIN for a name it has no
record of at all, and NOERROR with no answer for a name it knows under other types.

POST /_control/dns {"records": [...]} replaces the records; each entry:
  {"name": "_caldavs._tcp.example.org", "type": "SRV", "target": "host", "port": N,
   "priority": P, "weight": W}
  {"name": "autodiscover.example.org", "type": "A", "address": "127.0.0.1"}
  {"name": "example.org", "fail": "SERVFAIL"}  (or "REFUSED"): that rcode for every
                                                type of the name
GET /_control/dns/queries lists the questions received, oldest first, as
[name, type number].
"""

import socket
import struct
import threading

from control import action

TYPES = {"A": 1, "SRV": 33}
RCODES = {"SERVFAIL": 2, "NXDOMAIN": 3, "REFUSED": 5}


def install(state):
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind(("127.0.0.1", 0))
    state.dns_port = sock.getsockname()[1]
    state.on_reset(_reset)
    threading.Thread(target=_serve, args=(state, sock), daemon=True).start()


def _reset(state):
    state.dns_records = []
    state.dns_queries = []


def _encode_name(name):
    out = b""
    for label in name.rstrip(".").split("."):
        if label:
            data = label.encode("utf-8")
            out += bytes([len(data)]) + data
    return out + b"\0"


def _read_name(packet, offset):
    labels = []
    while True:
        length = packet[offset]
        offset += 1
        if length == 0:
            break
        if length & 0xC0:
            raise ValueError("compressed name in a question")
        labels.append(packet[offset:offset + length].decode("utf-8", "replace"))
        offset += length
    return ".".join(labels), offset


def _answer(state, packet):
    ident, flags, qdcount = struct.unpack("!HHH", packet[:6])
    if qdcount != 1:
        return struct.pack("!HHHHHH", ident, 0x8001 | (flags & 0x0100), 0, 0, 0, 0)
    name, offset = _read_name(packet, 12)
    qtype, qclass = struct.unpack("!HH", packet[offset:offset + 4])
    question = packet[12:offset + 4]
    with state.lock:
        state.dns_queries.append([name, qtype])
        records = [r for r in state.dns_records if r["name"].lower() == name.lower()]
    rcode = 0
    answers = []
    if not records:
        rcode = RCODES["NXDOMAIN"]
    for record in records:
        if "fail" in record:
            rcode = RCODES[record["fail"]]
            answers = []
            break
        if TYPES.get(record["type"]) != qtype:
            continue
        if qtype == 1:
            data = socket.inet_aton(record["address"])
        else:
            data = struct.pack("!HHH", record.get("priority", 0), record.get("weight", 0),
                               record["port"]) + _encode_name(record["target"])
        answers.append(b"\xc0\x0c" + struct.pack("!HHIH", qtype, 1, 60, len(data)) + data)
    header = struct.pack("!HHHHHH", ident, 0x8400 | (flags & 0x0100) | rcode, 1,
                         len(answers), 0, 0)
    return header + question + b"".join(answers)


def _serve(state, sock):
    while True:
        try:
            packet, peer = sock.recvfrom(4096)
        except OSError:
            return
        try:
            reply = _answer(state, packet)
        except (ValueError, IndexError, struct.error, KeyError):
            continue
        sock.sendto(reply, peer)


@action("POST", "dns")
def _set(request, payload):
    with request.state.lock:
        request.state.dns_records = list((payload or {}).get("records", []))
    return {"ok": True}


@action("GET", "dns/queries")
def _queries(request, payload):
    with request.state.lock:
        return {"queries": list(request.state.dns_queries)}
