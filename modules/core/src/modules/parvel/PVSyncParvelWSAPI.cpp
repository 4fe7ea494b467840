#include "modules/core/src/modules/parvel/PVSyncParvelWSAPI.h"

#include "runtime/utils/OVNumber.h"
#include "runtime/xml/OVXmlText.h"
#include "webdav/PVException.h"
#include "webdav/PVNamespaces.h"

namespace pv {

namespace {

const char* const IMAGE_CLASS = "<classname>TAccountImage</classname>";
const char* const QUOTA_CLASS = "<classname>TAccountQuota</classname>";

std::string iqOpen() { return std::string("<iq xmlns=\"") + PVVendorApiNamespace + "\" id=\"\">"; }

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// At `pos`: `open`, one or more digits, `close`. The digits go to `digits` and the
// position after `close` is returned; npos when the text does not match there.
size_t matchNumberElement(const std::string& text, size_t pos, const std::string& open,
                          const std::string& close, std::string& digits) {
  if (text.compare(pos, open.size(), open) != 0) return std::string::npos;
  size_t end = pos + open.size();
  while (end < text.size() && isDigit(text[end])) ++end;
  if (end == pos + open.size()) return std::string::npos;
  if (text.compare(end, close.size(), close) != 0) return std::string::npos;
  digits = text.substr(pos + open.size(), end - pos - open.size());
  return end + close.size();
}

}  // namespace

PVSyncParvelWSAPI::PVSyncParvelWSAPI(const ov::fs::OVPath& databaseFile, const std::string& url,
                                     const std::string& user, const std::string& password)
    : _cache(databaseFile, "1 hour"), _queue(url, user, password) {}

PVSyncParvelWSAPI::~PVSyncParvelWSAPI() { _queue.stop(true); }

bool PVSyncParvelWSAPI::start() { return _queue.start(); }

bool PVSyncParvelWSAPI::stop(bool wait) {
  _queue.stop(wait);
  return true;
}

std::string PVSyncParvelWSAPI::notAuthenticatedReply() {
  return std::string("<iq xmlns=\"") + PVVendorApiNamespace +
         "\"><failure type=\"error\"><status>User not authenticated</status></failure></iq>";
}

bool PVSyncParvelWSAPI::checkResponse(const std::string& reply) const {
  if (reply.find(notAuthenticatedReply()) != std::string::npos) {
    throw PVAuthenticationException("User not authenticated", 400);
  }
  return true;
}

// The picture is the text between "<base64data>" and the last "</base64data>" on the
// same line (at least one character); the first opening tag that has one wins. A
// plain search: the picture can be hundreds of kilobytes.
bool PVSyncParvelWSAPI::parseAvatar(const std::string& reply, std::string& picture) const {
  if (reply.find(IMAGE_CLASS) == std::string::npos) return false;
  static const std::string open = "<base64data>";
  static const std::string close = "</base64data>";
  size_t start = reply.find(open);
  while (start != std::string::npos) {
    const size_t dataBegin = start + open.size();
    size_t lineEnd = reply.find_first_of("\r\n", dataBegin);
    if (lineEnd == std::string::npos) lineEnd = reply.size();
    const size_t closing = lineEnd < dataBegin + 1 + close.size()
                               ? std::string::npos
                               : reply.rfind(close, lineEnd - close.size());
    if (closing != std::string::npos && closing >= dataBegin + 1) {
      picture = reply.substr(dataBegin, closing - dataBegin);
      return true;
    }
    // No closing tag after this opening one on its line: none after a later opening
    // one on the same line either. The search goes on on the next line, so a reply
    // full of opening tags is read once, not once per tag.
    start = reply.find(open, lineEnd);
  }
  if (reply.find("<base64data/>") != std::string::npos) {
    picture.clear();
    return true;
  }
  return false;
}

// The first mailbox size element, then anything, then the last mailbox quota element
// after it.
bool PVSyncParvelWSAPI::parseQuota(const std::string& reply, pv::api::PVUserQuota& quota) const {
  if (reply.find(QUOTA_CLASS) == std::string::npos) return false;
  static const std::string sizeOpen = "<mailboxsize>";
  static const std::string sizeClose = "</mailboxsize>";
  static const std::string quotaOpen = "<mailboxquota>";
  static const std::string quotaClose = "</mailboxquota>";
  for (size_t start = reply.find(sizeOpen); start != std::string::npos;
       start = reply.find(sizeOpen, start + 1)) {
    std::string used;
    const size_t after = matchNumberElement(reply, start, sizeOpen, sizeClose, used);
    if (after == std::string::npos) continue;
    for (size_t candidate = reply.rfind(quotaOpen);
         candidate != std::string::npos && candidate >= after;
         candidate = candidate == 0 ? std::string::npos : reply.rfind(quotaOpen, candidate - 1)) {
      std::string limit;
      if (matchNumberElement(reply, candidate, quotaOpen, quotaClose, limit) != std::string::npos) {
        // A number beyond the quota's range is no quota: the quota's own reading would
        // drop it and leave the unknown value, reported as read.
        int64_t usedValue = 0;
        int64_t limitValue = 0;
        if (!ov::OVNumber::tryParseLongLong(used, usedValue) ||
            !ov::OVNumber::tryParseLongLong(limit, limitValue)) {
          return false;
        }
        quota = pv::api::PVUserQuota(usedValue, limitValue);
        return true;
      }
    }
    // No quota element after the first size element that has one: none after a later
    // size element either, so the reply is read once, not once per size element.
    return false;
  }
  return false;
}

std::string PVSyncParvelWSAPI::avatarRequest(const std::string& email) {
  return iqOpen() + "\n    <rpc>\n        <commandname>getavatar</commandname>\n" +
         "        <commandparams><email>" + ov::xml::escape(email) +
         "</email></commandparams>\n    </rpc>\n</iq>";
}

std::string PVSyncParvelWSAPI::quotaRequest(const std::string& email) {
  return iqOpen() +
         "\n"
         "    <rpc>\n"
         "        <commandname>getaccountproperties</commandname>\n"
         "        <commandparams>\n"
         "            <accountemail>" +
         ov::xml::escape(email) +
         "</accountemail>\n"
         "            <accountpropertylist>\n"
         "            <item>\n"
         "                <propname>a_quota</propname>\n"
         "            </item>\n"
         "            </accountpropertylist>\n"
         "        </commandparams>\n"
         "    </rpc>\n"
         "</iq>\n";
}

}  // namespace pv
