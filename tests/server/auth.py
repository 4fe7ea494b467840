"""Accounts and HTTP Basic authentication of the Parvel test server.

Paths under the protected prefixes ("/webdav/", "/autodiscover/") need valid Basic
credentials; anything else answers 401 with a Basic challenge. Every request that
carries credentials counts as one attempt of the user it names.
"""

import base64
import binascii

from core import Response

PROTECTED = ["/webdav/", "/autodiscover/"]
REALM = "Parvel"

# The fixed test accounts: user -> (password, display name).
DEFAULT_ACCOUNTS = {
    "alice": ("alice-password", "Alice Archer"),
    "bob": ("bob-password", "Bob Baker"),
}


def install(state):
    state.on_reset(_reset)


def _reset(state):
    state.accounts = {user: {"password": pw, "displayname": name}
                      for user, (pw, name) in DEFAULT_ACCOUNTS.items()}
    state.auth_attempts = {}  # user -> requests that carried credentials for them
    state.auth_failures = {}  # user -> attempts refused


def protected(path):
    return any(path.startswith(p) or path + "/" == p for p in PROTECTED)


def check(request):
    """Sets request.user for valid credentials. Returns None when the request may go
    on, or the 401 Response to send."""
    state = request.state
    header = request.header("Authorization", "")
    user = None
    if header[:6].lower() == "basic ":
        try:
            decoded = base64.b64decode(header[6:].strip(), validate=True).decode("utf-8")
        except (binascii.Error, UnicodeDecodeError):
            decoded = None
        if decoded is not None and ":" in decoded:
            name, password = decoded.split(":", 1)
            with state.lock:
                state.auth_attempts[name] = state.auth_attempts.get(name, 0) + 1
                account = state.accounts.get(name)
                if account is not None and account["password"] == password:
                    user = name
                else:
                    state.auth_failures[name] = state.auth_failures.get(name, 0) + 1
    if user is not None:
        request.user = user
        return None
    if not protected(request.path):
        return None
    response = Response(401, "Authentication required\n", "text/plain")
    response.header("WWW-Authenticate", 'Basic realm="%s", charset="UTF-8"' % REALM)
    return response


def guarded(handler):
    """Wraps a route handler so that it runs only for authenticated requests."""
    def run(request):
        refusal = check(request)
        if refusal is not None:
            return refusal
        return handler(request)
    return run
