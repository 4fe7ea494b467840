#pragma once

#include <ne_props.h>
#include <ne_request.h>
#include <ne_session.h>
#include <ne_uri.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "runtime/base/OVExport.h"
#include "runtime/base/OVRef.h"
#include "webdav/PVMultiStatusMeter.h"
#include "webdav/PVWebDavACL.h"
#include "webdav/PVWebdavListing.h"
#include "webdav/PVWebdavResource.h"
#include "webdav/TransferSpeedMeter.h"
#include "webdav/ssl/PVSSLCertificate.h"

namespace ov {
class OVIInputStreamBase;
class OVIOutputStreamBase;
namespace fs {
class OVFile;
}
}  // namespace ov

// One connection context to the server's WebDAV file store: one neon session bound to
// one server address and one account, with its credentials and TLS verification
// callbacks, its cookie, its User-Agent and the root path of the synchronised tree.
//
// One thread at a time: the neon session is not shared. Copies get a session of their
// own (see the copy constructor). The password is kept in memory only and never logged.
//
// Request operations need a session: call init first and use a client whose init
// returned true. Failures are reported as exceptions of PVException.h through
// throwRequestError / checkRequestResult. No exception ever crosses a neon callback: a
// failure inside one is recorded, the callback returns its failure value, and the error
// is raised as PVException after the request has returned.
class OV_API PVWebdavClient : public ov::OVObjectRef {
 public:
  enum AuthState {
    AuthStateOk = 0,
    AuthStateLookupFailed = 1,
    AuthStateInvalidCredentials = 2,
    AuthStateConnectionFailed = 3,
    AuthStateTimeout = 4,
    AuthStateCertificateFailed = 5,
    AuthStateIPv4ConnectFailed = 6,
  };

  // No session; certificate failures -1; instance id "vnyxgluhtcsd". Call init next.
  PVWebdavClient();
  // A session for `url` as parsed (no scheme is supplied when it is missing), with the
  // credentials and verification callbacks and the request hooks. It trusts no root
  // certificate: only certificates the user accepted for the host pass.
  PVWebdavClient(const std::string& url, const std::string& user, const std::string& password);
  // A session for `host` over https on port 443, or http on port 80.
  PVWebdavClient(const std::string& host, const std::string& user, const std::string& password,
                 bool https);
  // As the (url, user, password) constructor, then trusts the PEM certificate in
  // `certificate` for this session and records it as user-trusted for the url's host.
  // Throws PVException "Cannot read certficate" or "Cannot parse certficate" (code 0).
  PVWebdavClient(const std::string& url, const std::string& user, const std::string& password,
                 const ov::fs::OVFile& certificate);
  // A new session for the other client's url and account; copies root path and
  // instance id, not the cookie, User-Agent or certificate state.
  PVWebdavClient(const PVWebdavClient& other);
  PVWebdavClient& operator=(const PVWebdavClient&) = delete;
  ~PVWebdavClient() override;

  using ov::OVObjectRef::init;
  // Opens a session for `url` ("https" when no scheme is given; a bare host name is
  // the host), replacing an earlier one: Basic authentication answering once per
  // request, neon's default CA paths and the system root certificates trusted,
  // verifyCert, the Cache-Control and Cookie hooks, and the time-out. Resets the
  // certificate state. False when the socket layer or the session cannot be made.
  bool init(const std::string& url, const std::string& user, const std::string& password);

  // Sends HEAD "/webdav/" and reports the outcome in `state`: true only for a 2xx
  // answer. `host` is the address as the user typed it (used to tell an IPv4 address
  // that cannot be reached). Without a session returns false and leaves `state`.
  bool isAuthenticated(AuthState& state, const std::string& host);

  // Formats `pattern` with {0} the session handle as a pointer and {1} the instance id
  // and makes it the User-Agent. Before init or without an instance id only logs.
  void setUserAgent(const std::string& pattern);
  void setInstanceUUID(const std::string& uuid) { _instanceUUID = uuid; }

  void setRootPath(const std::string& rootPath) { _rootPath = rootPath; }
  const std::string& getRootPath() const { return _rootPath; }
  void setCookies(const std::string& cookies) { _cookies = cookies; }
  const std::string& getCookies() const { return _cookies; }

  // The certificate presented in the last verification that found failures.
  PVSSLCertificate getLastServerCertificate() const { return _lastServerCertificate; }
  // The first failure of that verification in the order not yet valid, expired, host
  // mismatch, untrusted issuer, bad chain, revoked; None when there was none.
  PVSSLCertificate::PVSSLCertificateFailure getLastServerCertificateFailure() const;

  // Whether a session opened by init may send the credentials with its first request
  // over plain http, before the server asks for them (the user accepted plain http for
  // this address). Over https init's sessions always do, so that no request is sent
  // twice (once refused, once with credentials), an upload's body included; other
  // sessions answer challenges only. Default false; copies and leased sessions
  // inherit it.
  void setPlainHttpAccepted(bool accepted);

  // ---- Sessions of transfer threads -------------------------------------------------

  // How many sessions given back by leases stay open for the next lease.
  static constexpr std::size_t kIdleSessions = 8;
  // A session for one thread's use: an idle one an earlier lease gave back, with its
  // connection and authentication kept, or a new copy of this client (as the copy
  // constructor makes it). When the last holder drops it, it goes back to the idle
  // ones, unless this client was initialised again (init, a new time-out) meanwhile,
  // kIdleSessions are idle already, or this client is gone; then it is closed.
  // Thread-safe against other leases and returns; not against init or setTimeout of
  // this client at the same time. Never null.
  std::shared_ptr<PVWebdavClient> leaseSession() const;

  // Connect and read time-out of new sessions, in seconds (default 60). Process-wide.
  // Told, on the thread of the request, of every server certificate a session of this
  // process refuses (one the user did not accept for that host): the host, the
  // certificate and its first failure. The program asks the user about it; the
  // observer must be quick and must not call back into the client. Empty: nobody.
  using CertificateRefusalObserver =
      std::function<void(const std::string& host, const PVSSLCertificate& certificate,
                         PVSSLCertificate::PVSSLCertificateFailure failure)>;
  static void setCertificateRefusalObserver(CertificateRefusalObserver observer);

  static void setDefaultTimeout(int seconds);
  static int defaultTimeout();
  // Connect and read time-out of this client's session, in seconds, from its next
  // request on.
  void setTimeout(int seconds);
  // A transfer body (a download or an upload) that moves fewer than `minBytesPerSecond`
  // bytes a second on average over `seconds` is given up, so that a server sending a
  // trickle does not hold the transfer for good (default 60 s at 1024 bytes a second).
  // Process-wide; `seconds` 0 turns the check off.
  static void setStallLimit(int seconds, uint64_t minBytesPerSecond);
  static int stallSeconds();
  static uint64_t stallMinBytesPerSecond();

  // ---- Listing and search -----------------------------------------------------------
  // Paths are the server's unescaped paths; each is percent-escaped just before the
  // request (escapePath).

  // What a listing request lists: the collection at the path and its children
  // (PROPFIND depth 1, short property list), the same for a collection the caller
  // expects to exist, the whole subtree (PROPFIND depth infinity, full property list),
  // or every collection of the subtree (one SEARCH).
  enum ListingKind { Children, ExistingChildren, Subtree, Collections };
  // The answer to a listing request of `kind` on `path`, read whole or said not to be:
  // the collection's own entry is found by its href wherever the server put it, an
  // entry whose href is no strict URI but can be read unambiguously ("[" or "]" written
  // unescaped) is read as it stands, and an entry that cannot be read (no properties,
  // no readable address, not well-formed XML) is named in `unread`. Failures:
  // Children lists nothing for a 404; a connection failure or a time-out gives what
  // came before it, not whole. ExistingChildren throws PVNotFoundException for a 404.
  // Subtree throws for every failure; Collections throws PVAuthenticationException for
  // 401 and PVException for any other failure. An answer neon cannot parse at all
  // throws PVException.
  PVWebdavListing listing(const std::string& path, ListingKind kind) const;

  // The records of listing (Children) as one list: the collection's own entry first,
  // left out with `skipSelf`.
  std::vector<PVWebdavResource> ls(const std::string& path, bool skipSelf) const;
  // As ls, of listing (ExistingChildren).
  std::vector<PVWebdavResource> lsExisting(const std::string& path, bool skipSelf) const;
  // As ls, of listing (Subtree).
  std::vector<PVWebdavResource> tree(const std::string& path, bool skipSelf) const;
  // As ls, of listing (Collections).
  std::vector<PVWebdavResource> dirTree(const std::string& path, bool skipSelf) const;
  // The given properties (plus DAV: displayname) of `path` and its children, or every
  // property when `properties` is empty; the values arrive in `properties`, keyed by
  // (namespace, name) and then by resource path. An href value on its own line is
  // stored as the href text. Returns an empty list. A 404 is not an error.
  std::vector<PVWebdavResource> propfind(
      const std::string& path,
      std::map<std::pair<std::string, std::string>, std::map<std::string, std::string>>& properties,
      bool unused) const;
  // The account's default roots, read from "/webdav/users/<user>/", as decoded server
  // paths (the form of PVWebdavResource::path).
  std::unordered_set<std::string> getDefaultRoots() const;
  // (user, display name) of every user collection under "/webdav/users/"; the users
  // collection's own entry is left out.
  std::vector<std::pair<std::string, std::string>> getAllUsers();
  // The public link of `path`; empty when it has none.
  std::string getShareLink(const std::string& path) const;
  // The resource with server item id `itemId` directly below `scopePath`; an empty
  // record (isValid false) when none matches. Throws PVException on failure.
  PVWebdavResource getResourcePathFromServerId(const std::string& itemId,
                                               const std::string& scopePath);
  // The collections at any depth below `scopePath` whose server item id is `itemId`,
  // with their entity tags and display names. Throws PVAuthenticationException for a
  // refused sign-in and PVException on any other failure.
  std::vector<PVWebdavResource> findCollectionsById(const std::string& itemId,
                                                    const std::string& scopePath) const;
  // The older look-up by owner and collection id through dirTree.
  PVWebdavResource getResourcePathFromServerIdObsolete(const std::string& owner,
                                                       const std::string& collectionId,
                                                       const std::string& subPath);

  // ---- Transfers and file operations --------------------------------------------------
  // Paths are unescaped server paths. Each transfer is measured by its own meter.

  // Uploads `stream` (its fixed size as Content-Length), read block by block as neon
  // sends it, so memory stays flat whatever the size. False, with nothing sent, for a
  // null or invalid stream. A cancellation of the stream's token stops the request at
  // the next block. Throws PVAuthenticationException for refused credentials,
  // PVACLException (with the parent folder's list and the user) for a 403 or 404 where
  // the user holds no write right on the parent, PVException for everything else.
  bool put(ov::OVIInputStreamBase* stream, const std::string& path);
  // As put, for a replacement that must not overwrite a version it does not know: with
  // `ifMatch` not empty (an entity tag without its quotes) the server replaces only the
  // version with that tag, and a 412 answer throws PVPreconditionFailedException. A tag
  // holding a quote or a character outside printable ASCII is not sent: it throws
  // PVException without a request. `etag` receives the ETag of the answer without its
  // quotes (and without a weak "W/" mark), empty when the server sent none.
  bool put(ov::OVIInputStreamBase* stream, const std::string& path, const std::string& ifMatch,
           std::string& etag);
  // The condition a put sends for a file it makes: with `ifNoneMatch` "If-None-Match: *",
  // so that the server creates the file only where it holds none (another client's file
  // made meanwhile is refused with 412 instead of overwritten: a server that knows the
  // header throws PVPreconditionFailedException, one that does not takes the file).
  // Otherwise as put above.
  bool put(ov::OVIInputStreamBase* stream, const std::string& path, const std::string& ifMatch,
           bool ifNoneMatch, std::string& etag);
  // What a download asks for, and so what its answer must be to be taken (RFC 9110:
  // If-Match, Range, Content-Range, ETag). A plain value.
  struct Fetch {
    // The `count` bytes of the file from `from` on, asked for with a Range header; a
    // count of 0 asks for the whole file (no Range).
    uint64_t from = 0;
    uint64_t count = 0;
    // The file's size as the caller knows it (its listing's); empty when not known. An
    // answer whose Content-Range total or whole-file length is another is of another
    // version, as is a whole-file answer whose body ends before it.
    std::optional<uint64_t> size;
    // The entity tag of the version asked for (without quotes; none when empty), sent as
    // If-Match: a 412, or an answer carrying another ETag (a server or proxy that passes
    // over the condition), is another version.
    std::string version;
    // An answer without an ETag cannot be tied to the version asked for: not taken
    // either (a request that continues what an earlier answer began).
    bool tagRequired = false;
  };

  // Downloads into `stream`, block by block; only a 2xx answer is written. A block the
  // stream refuses stops the download. Throws PVException "get({path}): {error}".
  void get(const std::string& path, ov::OVIOutputStreamBase* stream);
  // Downloads what `fetch` asks for into `stream`. The answer is checked against the
  // question before any of its body is written: its ETag, and its status with its
  // Content-Range (first byte, last byte and total) or its length. A 206 must hold
  // exactly the range asked for (cut where the file ends, when its size is not known),
  // and its body exactly the range its Content-Range names; a 206 to a question without
  // a range is refused. A whole file answering a range (a server without ranges) is
  // read past the bytes before `from` and cut after the range. A body that runs past
  // what its answer names is cut one byte past it, one that ends short of it fails:
  // the stream is never handed a byte that is not the file's at its place.
  // `etag` receives the answer's ETag without its quotes (and without a weak "W/"
  // mark), empty when it sent none. An answer of another version than `fetch` names or
  // than its size says, or one that cannot be tied to the version, throws
  // PVPreconditionFailedException, as a 412 does; nothing of its body was written. A
  // version holding a quote or a character outside printable ASCII is not sent: it
  // throws PVException without a request. Every other failure throws PVException.
  void get(const std::string& path, ov::OVIOutputStreamBase* stream, const Fetch& fetch,
           std::string& etag);
  // As get with a Fetch of the `count` bytes from `from` on (nothing is asked for a
  // count of 0) of the version `ifMatch`, of a file whose size is not known.
  void get(const std::string& path, ov::OVIOutputStreamBase* stream, uint64_t from, uint64_t count,
           const std::string& ifMatch, std::string& etag);
  // Creates or replaces `path` with the one byte "x"; false on any failure.
  bool touch(const std::string& path);
  // MKCOL; failures throw through throwRequestError.
  bool mkdir(const std::string& path);
  // MKCOL with an extended body naming the collection's display name.
  bool mkdir(const std::string& path, const std::string& displayName);
  // DELETE. True when deleted, or already gone and the user may delete in the parent;
  // false when gone without that right, or on a connection failure or time-out (so a
  // later pass tries again). A 403 throws PVACLException.
  bool rm(const std::string& path);
  // As rm, for a file that must still be the version with the entity tag `ifMatch`
  // (without its quotes; none sent when empty, checked as put checks it): a 412 answer
  // throws PVPreconditionFailedException, and the file stays.
  bool rm(const std::string& path, const std::string& ifMatch);
  // MOVE; false on any failure.
  bool mv(const std::string& source, const std::string& destination, bool overwrite);
  // As mv, for a source that must still be the version with the entity tag `ifMatch`
  // (as rm above): a 412 answer throws PVPreconditionFailedException, nothing moved. With
  // overwrite off a 412 means the destination exists, and gives false.
  bool mv(const std::string& source, const std::string& destination, bool overwrite,
          const std::string& ifMatch);
  // MOVE with overwrite; failures throw through throwRequestError.
  bool rename(const std::string& source, const std::string& destination);
  // COPY with depth infinity; every failure throws PVException, a redirect included.
  bool copy(const std::string& source, const std::string& destination, bool overwrite);
  // PROPPATCH of DAV:displayname; false on any failure.
  bool renamedir(const std::string& path, const std::string& newName);
  // PROPFIND depth 0: false for a 404, PVException for other failures.
  bool exist(const std::string& path);
  // As exist; fills `resource` only when exactly one record came back.
  bool metadata(const std::string& path, PVWebdavResource& resource);
  // What a HEAD of the file at `path` answers: its ETag (without quotes and weak mark,
  // "" when the answer names none) and its Content-Length (-1 without one). False for a
  // 404, PVException for other failures.
  struct Head {
    std::string etag;
    int64_t length = -1;
  };
  bool head(const std::string& path, Head& answer);
  // The vendor filehash property; every failure throws PVException, a 404 included.
  // Empty when the answer holds no record.
  std::string getHash(const std::string& path);
  // PROPPATCH of the vendor filehash property; a failure throws PVException.
  void setHash(const std::string& path, const std::string& hash);
  // Smoothed speeds in KiB/s; callable from any thread while a transfer runs.
  double getUploadSpeed();
  double getDownloadSpeed();

  // ---- Access-control lists -------------------------------------------------------------

  // Writes `acl` to its url with the ACL method; true for any 2xx answer, otherwise
  // throws PVException "setACL({path}): {error}".
  bool setACL(PVWebDavACL& acl);
  // The list of `path` (names as the hrefs escape them, duplicates kept, url as given).
  // Failures throw through throwRequestError.
  PVWebDavACL getACL(const std::string& path);
  // Reads the list of `acl`'s url into it (names decoded; `clear` replaces the
  // entries). A failure throws and leaves `acl` as it was.
  void loadACL(PVWebDavACL& acl, bool clear) const;
  // The signed-in user's level on the folder holding `path` (for a folder in directory
  // form, its parent), matched by decoded name; (user, 0) without an entry. The second
  // argument is not read. Failures of getACL pass through.
  PVACLUserPermission getUserPermission(const std::string& path, const std::string& unused);
  // "/a/b/c.txt" and "/a/b/c/" give "/a/b/".
  static std::string parentFolder(const std::string& path);

  // Whether a flattened property value is one href element on a line of its own between
  // two line feeds ("\n...<DAV:href...>TEXT</DAV:href>\n..."), as the server writes an
  // href inside a property; `davDeclaration` asks for the opening tag
  // "<DAV:href xmlns='DAV:'>" exactly. On a match `href` gets TEXT. Reads the value the
  // way a backtracking regular expression with greedy ".*" would, in linear time and
  // without recursion, so a long value cannot exhaust the stack.
  static bool hrefOnOwnLine(const std::string& value, bool davDeclaration, std::string& href);

  // ---- Shared request helpers ---------------------------------------------------------

  // neon's multi-status parser keeps at most this many bytes of a response's href and
  // drops the rest (or the whole entry): a longer address cannot be read from a
  // PROPFIND answer.
  static constexpr size_t kMaxReadableHref = 2046;
  // The code of the PVException thrown for a PROPFIND answer that names a longer
  // address (HTTP's "URI Too Long").
  static constexpr int kAddressTooLongCode = 414;

  // Percent-escapes every byte other than an ASCII letter, a digit, "-", ".", "_", "~"
  // and "/" as "%" and two lower-case hexadecimal digits.
  static std::string escapePath(const std::string& path);

  // 0 returns; NE_AUTH throws PVAuthenticationException "ErrMsg3: ..." (code 3); a
  // request of one of this class's sessions that failed because the server's certificate
  // was refused throws PVCertificateRefusedException; any other result throws
  // PVException "ErrMsg4: ..." with the result as code.
  static void throwRequestError(const std::string& operation, const std::string& escapedPath,
                                int result, ne_session* session);
  // True for 0; false for a connection failure, an unreachable network, a time-out or
  // an error text holding `tolerated`. NE_AUTH throws PVAuthenticationException, a
  // failed lookup PVNetworkException (code 2), a refused server certificate (as above)
  // PVCertificateRefusedException, a "403" the access refusal, anything else
  // PVException "ErrMsg6: ...".
  static bool checkRequestResult(const std::string& operation, const std::string& escapedPath,
                                 int result, ne_session* session, const std::string& tolerated);
  // Whether neon's error text reports the status `code` (three digits): where neon writes
  // a status, at the start of the text or after the ": " that follows a multi-status
  // element's href, and followed by a blank or the end. Digits elsewhere, as in a port or
  // a file name of that href, are no status. A `code` that is not a number is looked for
  // anywhere.
  static bool hasStatus(const std::string& text, const std::string& code);

 private:
  // Throws PVException "{operation}({path}): unusable entity tag" for a tag holding a
  // quote or a character outside printable ASCII.
  static void checkEntityTag(const char* operation, const std::string& path,
                             const std::string& tag);
  // A request that failed for want of a connection (refused, timed out, unreachable, a
  // name not found) is reported to the connectivity check (ov::net::reportRequestFailure).
  static void reportIfUnreachable(int result, const std::string& text);
  static int setLogin(void* userdata, const char* realm, int attempt, char* username,
                      char* password);
  static int verifyCert(void* userdata, int failures, const ne_ssl_certificate* certificate);
  static void addRequestHeaders(ne_request* request, void* userdata, ne_buffer* header);
  static void storeResponseCookies(ne_request* request, void* userdata, const ne_status* status);
  static bool isValidIPv4(const char* text);
  // A neon body reader that appends each block to the std::string `userdata`.
  static int dirTreeResponseReader(void* userdata, const char* block, size_t length);

  // Creates the session for scheme, host and port with the callbacks and hooks,
  // replacing an earlier one; `trustRoots` also trusts neon's default CA paths and the
  // system certificates and limits authentication to Basic.
  bool openSession(const std::string& scheme, const std::string& host, unsigned int port,
                   bool trustRoots);
  void closeSession();
  // The session every request runs on. A client whose constructor or init made none
  // (a failed sign-in step, say) throws PVNetworkException (code 0) instead of handing
  // neon a null session. Once a session of this process refused a server's certificate,
  // each client's session is replaced by a new one before its next request: neon keeps
  // the certificate a session verified last and, when another one passes later (the
  // one the user then accepted), drops the earlier record without freeing it.
  ne_session* session() const;
  // Throws PVCertificateRefusedException when the request under way on `session` (one
  // of this class's) failed because its server's certificate was refused.
  static void throwIfCertificateRefused(ne_session* session, const std::string& what);
  // Records a failure inside a neon callback.
  void recordCallbackError(const char* where) const;
  // Throws PVException for a failure recorded during the last request and clears it.
  void raiseCallbackError() const;

  // Runs a SEARCH with `body` on `escapedPath`, each DAV:response read into `target`
  // (a record, or a list of records). Returns neon's result; `status` gets the HTTP
  // status code and `success` whether it was 2xx. `method` and `depth` (a Depth header
  // when given) make it another multi-status request, read the same way.
  // `meter`, when given, watches the answer's body too.
  template <class Target>
  int search(const std::string& escapedPath, const std::string& body, Target& target, int* status,
             bool* success, const char* method = "SEARCH", const char* depth = nullptr,
             PVMultiStatusMeter* meter = nullptr) const;
  // A PROPFIND of `properties` read by our own XML reader rather than neon's
  // multi-status parser, so that an address of any length, or one neon's URI parser
  // refuses, is read whole: the records as `PVWebdavResource::getProps` makes them,
  // less the responses that cannot be read, whose hrefs go to `unread`. A 404 lists
  // nothing when `tolerate404` and throws PVNotFoundException otherwise; a refused
  // login throws PVAuthenticationException, any other failure PVException.
  std::vector<PVWebdavResource> readPropfind(const std::string& escapedPath, int depth,
                                             const ne_propname* properties, bool tolerate404,
                                             std::vector<std::string>& unread) const;
  // The records of the three kinds of listing, in the server's order, each entry that
  // could not be read named in `unread` (see listing).
  std::vector<PVWebdavResource> listOneLevel(const std::string& path, bool missingThrows,
                                             std::vector<std::string>& unread) const;
  std::vector<PVWebdavResource> listTree(const std::string& path,
                                         std::vector<std::string>& unread) const;
  std::vector<PVWebdavResource> listCollections(const std::string& path,
                                                std::vector<std::string>& unread) const;

  // The first entry of `acl` whose decoded name is `user`, with its level.
  static PVACLUserPermission permissionIn(const PVWebDavACL& acl, const std::string& user);
  // ne_simple_propfind, with the answer's hrefs measured on the way: an answer naming
  // an address longer than kMaxReadableHref (which neon would cut short or drop, so
  // that the entry vanished from the listing) throws PVException with
  // kAddressTooLongCode once the request is over. Otherwise neon's result.
  // `responses`, when given, receives what the answer held (PVMultiStatusMeter).
  int simplePropfind(const std::string& escapedPath, int depth, const ne_propname* properties,
                     ne_props_result results, void* userdata,
                     std::vector<PVMultiStatusMeter::Response>* responses = nullptr) const;
  // PROPFIND depth 0 of the full property list into `records`; neon's result.
  int propfindSelf(const std::string& escapedPath, std::vector<PVWebdavResource>& records);

  // The idle sessions of leaseSession, shared with the leases' return so that a lease
  // that outlives this client closes its session instead.
  struct SessionPool;
  // Closes the idle sessions; the leased ones are closed when they come back.
  void retireSessions();
  // The credentials as a Basic Authorization header line, when this session sends them
  // with the first request; empty otherwise.
  std::string upFrontCredentials() const;

  // Replaced under const requests once it refused a certificate (see session()).
  mutable ne_session* _session = nullptr;
  // The count of refused certificates when the session was made (see session()).
  uint64_t _sessionRefusals = 0;
  unsigned int _port = 0;
  // The User-Agent line setUserAgent made, given again to a renewed session.
  std::string _userAgent;
  static std::shared_ptr<SessionPool> makePool();
  std::shared_ptr<SessionPool> _pool = makePool();
  // Basic only (init's sessions): the credentials may go with the first request.
  bool _basicOnly = false;
  bool _plainHttpAccepted = false;
  // Whether the request under way carries the credentials sent up front: a challenge
  // to it means they were refused, and they are not sent again.
  bool _sentUpFront = false;
  PVSSLCertificate _lastServerCertificate;
  int32_t _lastCertificateFailures = -1;
  // Whether the verification of the request under way (or of the sign-in check) refused
  // the certificate; the failures above stay noted also for a certificate the user
  // trusted. Cleared as each request is sent.
  bool _certificateRefused = false;
  std::string _user;
  std::string _password;
  std::string _url;
  std::string _scheme;
  // The host the session connects to; the key of user-trusted certificates.
  std::string _host;
  std::string _rootPath;
  std::string _cookies;
  std::string _instanceUUID;
  int _timeout;
  // Successful ne_sock_init calls, each balanced by ne_sock_exit on destruction.
  int _socketInits = 0;
  mutable std::string _callbackError;
  TransferSpeedMeter _uploadMeter;
  TransferSpeedMeter _downloadMeter;
};

// The version of this library's WebDAV module: 0x10000.
extern "C" OV_API int get_module_webdav_version();
