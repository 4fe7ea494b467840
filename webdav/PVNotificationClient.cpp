/*
 * Turns the messages of a websocket connection into listener calls. The constructor wires the
 * socket's callbacks, start runs the connection, and onMessage picks one of two protocols by the
 * server's version. The XML one first goes through a login: challenge, digest answer, second
 * challenge, empty response, success, subscribe request; notify elements are then mapped to
 * listener calls. The JSON one goes straight to the listener. Both listeners are shared between
 * threads under one mutex, and errors raised while handling a message end in onMessage, so a bad
 * message costs only itself.
 */
#include "webdav/PVNotificationClient.h"

#include <expat.h>

#include <cstring>
#include <exception>
#include <nlohmann/json.hpp>
#include <string_view>

#include "runtime/base/OVLog.h"
#include "runtime/crypto/OVDigest.h"
#include "runtime/utils/OVString.h"
#include "webdav/PVException.h"
#include "webdav/PVNamespaces.h"
#include "webdav/PVRudidoVer.h"
#include "webdav/PVServerVersion.h"
#include "webdav/PVWebsocketClient.h"

namespace {

using json = nlohmann::json;

// Maps the action word to the constants kAdd, kUpdate and kDelete below. An unknown word gives 0,
// which matches no branch in processNotifyResponse, so the element is ignored.
int notifyActionCode(const std::string& action) {
  if (action == "add") return 1;
  if (action == "update") return 2;
  if (action == "delete") return 3;
  return 0;
}

int notifyTypeCode(const std::string& type) {
  if (type == "folder") return 1;
  if (type == "item") return 2;
  if (type == "acl") return 3;
  return 0;
}

// The code is the position in the table plus one, so "F" gives 1 and "U" gives 2. The order must
// agree with the kFolderType constants and the loop bound with the table's length. A missing or
// unknown type gives 0.
int notifyFolderTypeCode(const std::string& folderType) {
  static const char* const kCodes[] = {"F", "U", "C", "E", "T", "N"};
  for (int i = 0; i < 6; ++i) {
    if (folderType == kCodes[i]) return i + 1;
  }
  return 0;
}

enum { kAdd = 1, kUpdate = 2, kDelete = 3 };
enum { kFolder = 1, kItem = 2, kAcl = 3 };
enum { kFolderTypeNone = 0, kFolderTypeF = 1, kFolderTypeU = 2 };

// Leaves the element open: each caller appends its content and the closing tag.
std::string iqOpen() { return std::string("<iq xmlns=\"") + PVVendorApiNamespace + "\" id=\"\">"; }

// The header must already be base64 text, since it is inserted into the XML without escaping.
std::string digestAnswer(const std::string& header) {
  return iqOpen() + "<response xmlns=\"urn:ietf:params:xml:ns:xmpp-sasl\">" + header +
         "</response></iq>";
}

// Answers the second challenge, the one that carries rspauth; nothing is left to prove at that
// point.
std::string emptyResponse() {
  return iqOpen() + "<response xmlns=\"urn:ietf:params:xml:ns:xmpp-sasl\"/></iq>";
}

std::string subscribeRequest() {
  return iqOpen() +
         "<subscribe xmlns=\"api:iq:control\"><deviceid></deviceid><items><all/></items>"
         "</subscribe></iq>";
}

// Passed to expat as user data, so the C callback can collect elements without global state.
struct NotifyParse {
  std::vector<PVNotifyElement> elements;
};

void XMLCALL onNotifyElementStart(void* data, const XML_Char* name, const XML_Char** attributes) {
  // The parser is created without namespace handling, so names arrive as written and a prefixed
  // notify element would not match.
  if (std::strcmp(name, "notify") != 0) return;
  PVNotifyElement element;
  // Expat passes names and values alternately in one array ended by a null pointer, hence the step
  // of two. Unknown attributes are skipped and missing ones leave their field at its default.
  for (const XML_Char** at = attributes; at != nullptr && at[0] != nullptr; at += 2) {
    const std::string key = at[0];
    const std::string value = at[1];
    if (key == "service")
      element.service = value;
    else if (key == "email")
      element.email = value;
    else if (key == "action")
      element.action = value;
    else if (key == "type")
      element.type = value;
    else if (key == "item")
      element.item = value;
    else if (key == "folder")
      element.folder = value;
    else if (key == "folder-type")
      element.folderType = value;
  }
  // Checked for each element, because one message may hold notify elements of several services.
  if (element.service != "GW") return;
  try {
    static_cast<NotifyParse*>(data)->elements.push_back(std::move(element));
  } catch (...) {
    // Out of memory inside expat's callback: the element is lost, nothing is thrown.
  }
}

// Everything needed stands in the start tag's attributes.
void XMLCALL onNotifyElementEnd(void*, const XML_Char*) {}

// The messages below are read the way the patterns ".*<challenge.*?>(.*)</challenge>.*"
// and "realm=\"(.*?)\",nonce=\"(.*?)\",qop=\"(.*?)\",algorithm=(.*)" would find them
// (ECMAScript, searched: "." stops at "\n" and "\r", so a match lies on one line), but by
// plain scanning: std::regex backtracks once per character on the stack, and a long
// message from the server would run the service thread out of stack.

// Calls `visit` with each line of `text` until it returns true.
template <class Visit>
bool anyLine(const std::string& text, Visit visit) {
  // Splitting at either character makes "\r\n" yield an extra empty line, which neither search
  // below can match. An empty text is still visited once.
  size_t start = 0;
  while (true) {
    const size_t end = text.find_first_of("\r\n", start);
    const std::string_view line(text.data() + start,
                                (end == std::string::npos ? text.size() : end) - start);
    if (visit(line)) return true;
    if (end == std::string::npos) return false;
    start = end + 1;
  }
}

// The text between the start tag of a `challenge` element and "</challenge>" on the
// first line that has both: the last "<challenge" whose tag ends before the line's last
// "</challenge>".
bool challengeText(const std::string& message, std::string& out) {
  static const std::string_view kOpen = "<challenge";
  static const std::string_view kClose = "</challenge>";
  return anyLine(message, [&](std::string_view line) {
    const size_t close = line.rfind(kClose);
    if (close == std::string_view::npos) return false;
    // The search runs backwards from the end tag. At position 0 it must stop explicitly: open - 1
    // would wrap round to npos and rfind would search the whole line again without end.
    for (size_t open = line.rfind(kOpen, close); open != std::string_view::npos;
         open = open == 0 ? std::string_view::npos : line.rfind(kOpen, open - 1)) {
      const size_t tagEnd = line.find('>', open + kOpen.size());
      if (tagEnd != std::string_view::npos && tagEnd < close) {
        out = std::string(line.substr(tagEnd + 1, close - tagEnd - 1));
        return true;
      }
    }
    return false;
  });
}

// realm, nonce, qop and algorithm of a DIGEST-MD5 login challenge: from the first
// "realm=\"" of the first line where the fields follow in this order; the algorithm runs
// to the end of its line.
bool loginFields(const std::string& decoded, std::string (&fields)[4]) {
  // Each key begins with the quote that closes the field before it, so a field is simply the text
  // between two keys. From realm="r",nonce="n",qop="auth",algorithm=md5-sess the fields are r, n,
  // auth and md5-sess.
  static const std::string_view kKeys[] = {"realm=\"", "\",nonce=\"", "\",qop=\"", "\",algorithm="};
  return anyLine(decoded, [&](std::string_view line) {
    size_t at = line.find(kKeys[0]);
    if (at == std::string_view::npos) return false;
    at += kKeys[0].size();
    for (size_t field = 0; field < 3; ++field) {
      const size_t next = line.find(kKeys[field + 1], at);
      if (next == std::string_view::npos) return false;
      // A line that fails later may leave some fields filled; a line that matches overwrites all
      // four, so the caller may use them only after true.
      fields[field] = std::string(line.substr(at, next - at));
      at = next + kKeys[field + 1].size();
    }
    fields[3] = std::string(line.substr(at));
    return true;
  });
}

// A missing member gives an empty text. A member of another type, null included, makes get throw;
// onMessage catches that and drops the notification.
std::string optionalString(const json& object, const char* name) {
  const auto member = object.find(name);
  if (member == object.end()) return {};
  return member->get<std::string>();
}

}  // namespace

PVNotificationClient::PVNotificationClient(const std::string& url, const std::string& user,
                                           const std::string& domain, const std::string& password)
    : _webSocket(std::make_unique<PVWebsocketClient>(url, user, password, "PVNotificationClient")),
      _url(url),
      _user(user),
      _domain(domain),
      _password(password) {
  _webSocket->wsConnect();
  // The callbacks hold a bare this pointer, which is why the destructor has to stop the socket and
  // clear them before the members go.
  _webSocket->onOpen = [this] { onOpen(); };
  _webSocket->onClose = [this] { onClose(); };
  _webSocket->onError = [this] { onError(); };
  _webSocket->onMessage = [this](const std::string& message) { onMessage(message); };
}

PVNotificationClient::~PVNotificationClient() {
  // The service thread is waited for before the callbacks go, so none runs meanwhile.
  _webSocket->stop(true);
  _webSocket->onOpen = nullptr;
  _webSocket->onClose = nullptr;
  _webSocket->onError = nullptr;
  _webSocket->onMessage = nullptr;
  _webSocket.reset();
}

void PVNotificationClient::start() { _webSocket->startAsync(); }

void PVNotificationClient::stop(bool force) { _webSocket->stop(force); }

std::shared_ptr<PVRudidoVer> PVNotificationClient::pvApi() { return _webSocket->chatClient(); }

void PVNotificationClient::setListener(std::shared_ptr<PVNotificationClientListener>& listener) {
  std::lock_guard<std::mutex> lock(_listenerMutex);
  // A call already under way holds its own reference, so the previous listener may still be called
  // shortly after this returns, but it is not destroyed during that call.
  _listener = listener;
}

void PVNotificationClient::setConnectionEventListener(
    std::shared_ptr<PVNotificationClientConnectionEventListener>& listener) {
  std::lock_guard<std::mutex> lock(_listenerMutex);
  _connectionEventListener = listener;
}

// Returns a copy so that the lock is released before the listener is called. The mutex is not
// recursive: calling out under the lock would deadlock a listener that calls setListener.
std::shared_ptr<PVNotificationClientListener> PVNotificationClient::listener() {
  std::lock_guard<std::mutex> lock(_listenerMutex);
  return _listener;
}

std::shared_ptr<PVNotificationClientConnectionEventListener>
PVNotificationClient::connectionEventListener() {
  std::lock_guard<std::mutex> lock(_listenerMutex);
  return _connectionEventListener;
}

void PVNotificationClient::onOpen() {
  if (auto events = connectionEventListener()) events->onConnectionOpened();
}

void PVNotificationClient::onError() {
  if (auto events = connectionEventListener()) events->onConnectionError();
}

void PVNotificationClient::onClose() {
  if (auto events = connectionEventListener()) events->onConnectionClosed();
}

void PVNotificationClient::onMessage(const std::string& message) {
  try {
    // The XML branch runs even without a listener, because the login and the connection events
    // depend on it. JSON messages serve the listener alone and are skipped when there is none.
    if (PVIsVersionBefore(_webSocket->serverVersion(), PVJsonProtocolVersion)) {
      dispatchXml(message);
    } else if (listener()) {
      dispatchJson(message);
    }
  } catch (const ov::OVException& error) {
    OV_LOG_ERROR_LINE("Notification dropped: {0}\n", error.message());
  } catch (const std::exception& error) {
    OV_LOG_ERROR_LINE("Notification dropped: {0}\n", std::string(error.what()));
  }
}

// Tells messages apart by searching for a marker, and the first match wins, so the order of the
// tests matters. Text with none of the markers is ignored. The notify test expects service to be
// the first attribute, in double quotes; the parser then examines every element.
void PVNotificationClient::dispatchXml(const std::string& message) {
  if (message.find("<challenge") != std::string::npos) {
    processChallengeResponse(message);
  } else if (message.find("<success") != std::string::npos) {
    processSuccessResponse(message);
  } else if (message.find("<subscribe") != std::string::npos) {
    processSubscribeResponse(message);
  } else if (message.find("<failure") != std::string::npos) {
    processFailureResponse(message);
  } else if (message.find("<notify service=\"GW\"") != std::string::npos) {
    processNotifyResponse(message);
  }
}

void PVNotificationClient::putInSlot(const std::string& text) {
  // A false result means that the message was not taken. It is logged and not tried again here, so
  // the login or subscription step it belonged to does not go on by itself.
  if (!_webSocket->send(text)) {
    OV_LOG_INFO_LINE("[PVNotificationClient] outgoing slot busy, message dropped\n");
  }
}

void PVNotificationClient::processChallengeResponse(const std::string& message) {
  std::string challenge;
  if (!challengeText(message, challenge)) throw PVException("Incorrect challenge format", 0);
  const std::string decoded = ov::OVString::base64decode(challenge);

  // Two challenges arrive during a login. This is the second, sent after the digest answer; it has
  // to be recognised first because it lacks the fields loginFields looks for.
  if (decoded.find("rspauth") != std::string::npos) {
    // Skips the 8 characters of "rspauth=", on the assumption that the text begins with them:
    // "rspauth=abc1" gives "abc1". A text of 8 characters or fewer gives an empty value.
    _rspauth = decoded.size() > 8 ? decoded.substr(8) : std::string();
    putInSlot(emptyResponse());
    return;
  }

  std::string login[4];
  // A challenge without the four fields in order is passed over without an answer, whereas an
  // unsupported method below raises an error that onMessage logs.
  if (!loginFields(decoded, login)) return;
  const std::string& realm = login[0];
  const std::string& nonce = login[1];
  const std::string& qop = login[2];
  const std::string& algorithm = login[3];
  if (qop != "auth" || algorithm != "md5-sess") {
    throw PVException("qop != \"auth\" || algorithm != \"md5-sess\"", 0);
  }

  // The server computes the same hash from the header it receives, so the hashed values and the
  // header must agree. The header writes nc and uri as fixed text, so a change to nonceCount or
  // digestUri must be made there too.
  const std::string cnonce;
  const std::string nonceCount;
  const std::string digestUri;
  // The password enters through this hash alone. The final response combines it with the nonce
  // fields and with ha2, which stands for the command, so the answer is tied to this challenge.
  const std::string ha1 =
      ov::crypto::md5(_user + ":" + realm + ":" + _password + ":" + nonce + ":" + cnonce);
  const std::string ha2 = ov::crypto::md5("AUTHENTICATION:" + digestUri);
  const std::string response =
      ov::crypto::md5(ha1 + ":" + nonce + ":" + nonceCount + ":" + cnonce + ":" + qop + ":" + ha2);
  const std::string header =
      "Digest username=\"" + _user + "\",command=\"AUTHENTICATION\",realm=\"" + realm +
      "\",nonce=\"" + nonce + "\",cnonce=\"" + cnonce +
      "\",nc=,qop=auth,algorithm=md5-sess,uri=\"\",response=\"" + response + "\",opaque=\"\"";
  // The answer proves the password: the transport logs it masked.
  if (!_webSocket->send(digestAnswer(ov::OVString::base64encode(header)), true)) {
    OV_LOG_INFO_LINE("[PVNotificationClient] outgoing slot busy, login answer dropped\n");
  }
}

void PVNotificationClient::processSuccessResponse(const std::string&) {
  // The event is reported before the request is handed over, so a listener sees onAuthenticated
  // ahead of the onSubscribed that the reply brings.
  if (auto events = connectionEventListener()) events->onAuthenticated();
  putInSlot(subscribeRequest());
}

void PVNotificationClient::processSubscribeResponse(const std::string&) {
  if (auto events = connectionEventListener()) events->onSubscribed();
}

void PVNotificationClient::processFailureResponse(const std::string&) {
  if (auto events = connectionEventListener()) events->onAuthenticationFailed();
}

// Parses the whole message as one document and returns its accepted notify elements in document
// order. If the XML is malformed the result is empty, even when some elements were read before the
// error.
std::vector<PVNotifyElement> PVNotificationClient::parseNotifyElements(const std::string& message) {
  NotifyParse parse;
  XML_Parser parser = XML_ParserCreate(nullptr);
  if (parser == nullptr) return {};
  XML_SetUserData(parser, &parse);
  XML_SetElementHandler(parser, onNotifyElementStart, onNotifyElementEnd);
  const XML_Status status =
      XML_Parse(parser, message.data(), static_cast<int>(message.size()), XML_TRUE);
  // Freed before the status is examined, so both outcomes release the parser.
  XML_ParserFree(parser);
  if (status != XML_STATUS_OK) return {};
  // A member of a local object is not moved implicitly, so without the move the vector would be
  // copied.
  return std::move(parse.elements);
}

// Turns each notify element into at most one listener call, chosen by folder type, then type, then
// action. Elements without a folder type are treated like type F, type U passes new items only,
// and the remaining types are ignored.
void PVNotificationClient::processNotifyResponse(const std::string& message) {
  const std::shared_ptr<PVNotificationClientListener> target = listener();
  if (!target) return;
  for (const PVNotifyElement& element : parseNotifyElements(message)) {
    const int action = notifyActionCode(element.action);
    const int type = notifyTypeCode(element.type);
    const int folderType = notifyFolderTypeCode(element.folderType);
    const std::string& email = element.email;
    if (folderType == kFolderTypeNone || folderType == kFolderTypeF) {
      if (type == kFolder) {
        if (action == kAdd) target->onFolderCreated(email, element.item);
        if (action == kUpdate) target->onFolderUpdated(email, element.item, element.folder);
        if (action == kDelete) target->onFolderDeleted(email, element.item);
      } else if (type == kItem) {
        if (action == kAdd) target->onItemAdded(email, element.item, element.folder);
        if (action == kUpdate) target->onItemUpdated(email, element.item, element.folder);
        if (action == kDelete) target->onItemDeleted(email, element.item, element.folder);
      } else if (type == kAcl && email != _user) {
        // Rights the user changed on their own folders need no refresh.
        if (action == kAdd) target->onFolderCreated(email, element.folder);
        if (action == kDelete) target->onFolderDeleted(email, element.folder);
      }
    } else if (folderType == kFolderTypeU && type == kItem && action == kAdd) {
      // Updates and deletions in folders of type U match no branch and are dropped.
      target->onItemAdded(email, element.item, element.folder);
    }
  }
}

void PVNotificationClient::dispatchJson(const std::string& message) {
  const std::shared_ptr<PVNotificationClientListener> target = listener();
  // Tested again although onMessage has checked, because another thread may have removed the
  // listener in between.
  if (!target) return;
  // Malformed text throws here and is logged by onMessage; valid JSON that is no object or names
  // no service is ignored silently.
  const json value = json::parse(message);
  if (!value.is_object() || !value.contains("service")) return;
  // Case does not matter here, so "gw" is accepted, unlike in the XML protocol.
  if (ov::OVString::toUpper(value.at("service").get<std::string>()) != "GW") return;

  std::string account =
      value.contains("accountid") ? value.at("accountid").get<std::string>() : _user;
  // A message without accountid concerns the signed-in user. Another account gets a "~" in front,
  // so "bob" is reported as "~bob", while the user's own name stays bare.
  if (account != _user) account = "~" + account;
  const auto typeMember = value.find("type");
  // Without a type, reading a string from a null value throws deliberately, so the message is
  // logged and dropped rather than ignored in silence.
  const std::string type =
      typeMember != value.end() ? typeMember->get<std::string>() : json().get<std::string>();

  if (type == "folder_created") {
    target->onFolderCreated(account, value.at("folder").get<std::string>());
  } else if (type == "folder_updated") {
    const std::string folder = value.at("folder").get<std::string>();
    // The message names a single folder, so its id fills both parameters.
    target->onFolderUpdated(account, folder, folder);
  } else if (type == "folder_deleted") {
    target->onFolderDeleted(account, value.at("folder").get<std::string>());
  } else if (type == "notify") {
    const std::string itemType = optionalString(value, "itemtype");
    // Only item types beginning with "F" are reported; a missing or empty one is ignored, and the
    // emptiness test must come before the first character is read.
    if (itemType.empty() || itemType[0] != 'F') return;
    const std::string action = optionalString(value, "action");
    const std::string folderId = optionalString(value, "folderid");
    const std::string itemId = optionalString(value, "itemid");
    // Both ids are needed to address an item, and changes in the "@@trash@@" folder are not passed
    // on.
    if (folderId.empty() || folderId == "@@trash@@" || itemId.empty()) return;
    if (action == "delete") target->onItemDeleted(account, itemId, folderId);
    if (action == "add") target->onItemAdded(account, itemId, folderId);
    // Another client's edit of a file the user holds: dropping it would leave the edit
    // unfetched until something else changes in that folder (as the XML generation does).
    if (action == "update") target->onItemUpdated(account, itemId, folderId);
  }
}
