"""The autodiscover service: GET "/autodiscover/?is_outlook=1" behind Basic
authentication answers an Outlook-style XML document with the account's protocols,
an Error element or the server version.

Tests pick the answer with POST /_control/autodiscover, any of:
  "protocols": [[type, server URL], ...]   (default: one "DAV" entry naming this
                                            server's own scheme, host and port)
  "error": [status, message]                an Error element instead of the account
  "version": text                           the Version element (default "14.3.1";
                                            null leaves it out)
  "content_type": text                      the reply's type (default text/xml)
"""

from xml.sax.saxutils import escape

import auth
from control import action
from core import Response, route

NS = "http://schemas.microsoft.com/exchange/autodiscover/responseschema/2006"
NS_OUTLOOK = "http://schemas.microsoft.com/exchange/autodiscover/outlook/responseschema/2006a"


def install(state):
    state.on_reset(_reset)
    route(["GET"], "/autodiscover", auth.guarded(_answer))


def _reset(state):
    state.autodiscover = {"version": "14.3.1"}


def _answer(request):
    if request.path.rstrip("/") != "/autodiscover":
        return Response(404, "Not Found\n", "text/plain")
    with request.state.lock:
        config = dict(request.state.autodiscover)
    scheme = "https" if request.handler.server.tls_variant else "http"
    own = "%s://%s/webdav/" % (scheme, request.header("Host", "127.0.0.1"))
    protocols = config.get("protocols", [["DAV", own]])
    inner = []
    if config.get("error"):
        status, message = config["error"]
        inner.append("<Error><Status>%d</Status><Message>%s</Message></Error>"
                     % (int(status), escape(message)))
    else:
        inner.append("<User><DisplayName>%s</DisplayName></User>" % escape(request.user or ""))
        inner.append("<Account><AccountType>email</AccountType><Action>settings</Action>%s"
                     "</Account>" % "".join(
                         "<Protocol><Type>%s</Type><Server>%s</Server></Protocol>"
                         % (escape(t), escape(s)) for t, s in protocols))
    if config.get("version") is not None:
        inner.append("<Version>%s</Version>" % escape(config["version"]))
    body = ('<?xml version="1.0" encoding="utf-8"?>\n<Autodiscover xmlns="%s">'
            '<Response xmlns="%s">%s</Response></Autodiscover>\n'
            % (NS, NS_OUTLOOK, "".join(inner)))
    return Response(200, body, config.get("content_type", "text/xml; charset=utf-8"))


@action("POST", "autodiscover")
def _configure(request, payload):
    with request.state.lock:
        config = {"version": "14.3.1"}
        config.update(payload or {})
        request.state.autodiscover = config
    return {"ok": True}
