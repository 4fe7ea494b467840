"""The account API of older servers: XML `iq` requests on the websocket's XML
generation (see notifications.py), one reply per request, in request order.

  sign-in   <iq xmlns=API><auth><mechanism>plain</mechanism>B64</auth></iq>, B64 the
            Base64 of "user password" (one blank); answered <success/> for an account
            of `auth` with that password, else a failure. The sign-in holds for the
            session (the websocket connection) only.
  getavatar <rpc><commandname>getavatar</commandname><commandparams><email>E</email>
            ...: a TAccountImage result with the account image of E from the chat
            API's "avatars" (POST /_control/chat), or <base64data/> when it has none.
  getaccountproperties with <accountemail>E</accountemail> and the property
            "a_quota": a TAccountQuota result, <mailboxsize> the chat quota's "used",
            <mailboxquota> its "size".

A request before a successful sign-in gets the compact "User not authenticated"
failure. Requests are parsed as XML; a message that is not an `iq` of the API
namespace is left to the other handlers.
"""

import base64
import binascii
import xml.etree.ElementTree as ET
from xml.sax.saxutils import escape

import notifications

NS = notifications.API_NS
NOT_AUTHENTICATED = ('<iq xmlns="%s"><failure type="error"><status>User not authenticated'
                     '</status></failure></iq>' % NS)


def install(state):
    notifications.XML_HANDLERS.append(_on_message)


def _q(name):
    return "{%s}%s" % (NS, name)


def _text(element, path):
    found = element.find(path)
    return (found.text or "") if found is not None else None


def _on_message(session, text):
    try:
        root = ET.fromstring(text)
    except ET.ParseError:
        return False
    if root.tag != _q("iq"):
        return False
    auth = root.find(_q("auth"))
    rpc = root.find(_q("rpc"))
    if auth is not None:
        session.send_text(_sign_in(session, auth))
    elif rpc is not None:
        session.send_text(_command(session, rpc))
    else:
        return False
    return True


def _sign_in(session, auth):
    mechanism = _text(auth, _q("mechanism"))
    credential = "".join(t for t in auth.itertext() if t != mechanism).strip()
    user = None
    if mechanism == "plain":
        try:
            decoded = base64.b64decode(credential, validate=True).decode("utf-8")
        except (binascii.Error, UnicodeDecodeError):
            decoded = ""
        name, blank, password = decoded.partition(" ")
        with session.state.lock:
            account = session.state.accounts.get(name)
        if blank and account is not None and account["password"] == password:
            user = name
    session.account_user = user
    if user is None:
        return ('<iq xmlns="%s"><failure type="error"><status>Authentication failed</status>'
                '</failure></iq>' % NS)
    return '<iq xmlns="%s" id=""><success/></iq>' % NS


def _result(classname, body):
    return ('<iq xmlns="%s" id="">\n<rpc>\n<result>\n<classname>%s</classname>\n%s\n</result>\n'
            '</rpc>\n</iq>' % (NS, classname, body))


def _command(session, rpc):
    if getattr(session, "account_user", None) is None:
        return NOT_AUTHENTICATED
    command = _text(rpc, _q("commandname"))
    params = rpc.find(_q("commandparams"))
    state = session.state
    if command == "getavatar" and params is not None:
        email = _text(params, _q("email")) or ""
        with state.lock:
            data = state.chat.avatars.get(email)
        image = "<base64data>%s</base64data>" % data if data else "<base64data/>"
        return _result("TAccountImage", "<email>%s</email>\n%s" % (escape(email), image))
    if command == "getaccountproperties" and params is not None:
        email = _text(params, _q("accountemail")) or ""
        names = [p.text for p in params.iter(_q("propname"))]
        if "a_quota" in names:
            with state.lock:
                quota = state.chat.quota
            used = quota.get("used", 0) if isinstance(quota, dict) else 0
            size = quota.get("size", 0) if isinstance(quota, dict) else 0
            return _result("TAccountQuota",
                           "<email>%s</email>\n<mailboxsize>%s</mailboxsize>\n"
                           "<mailboxquota>%s</mailboxquota>" % (escape(email), used, size))
    return ('<iq xmlns="%s"><failure type="error"><status>Unknown command</status></failure>'
            '</iq>' % NS)
