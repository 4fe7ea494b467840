#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>

#include <limits>

#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "modules/core/src/common/PVCoreExceptions.h"
#include "modules/core/src/common/commands/PVCommands.h"
#include "modules/core/src/modules/parvel/PVCommandsProcessor.h"
#include "modules/core/src/storage/PVFileStorage.h"
#include "modules/core/tests/modules/parvel/PVParvelTestSupport.h"
#include "runtime/fs/OVFile.h"
#include "runtime/io/OVInputFilesStream.h"
#include "runtime/threads/OVCancellationTokenSource.h"
#include "runtime/utils/OVString.h"
#include "webdav/PVException.h"

using nlohmann::json;
using pv::PVFile;
using pv::module::PVCommandsProcessor;
namespace cmd = pv::cmd;

namespace pvtest {
namespace {

class PVCommandsProcessorTest : public ParvelServerFixture {
 protected:
  void SetUp() override {
    ParvelServerFixture::SetUp();
    processor = std::make_shared<PVCommandsProcessor>(&upload, ov::fs::OVPath("/webdav/alice/"),
                                                      local.native());
    processor->context = context;
    ASSERT_TRUE(upload.init(server->url(), "alice", "alice-password"));
    seed(json::array({{{"path", "/webdav/alice/Docs/a.txt"}, {"content", "alpha"}},
                      {{"path", "/webdav/bob/shared/sub/"}},
                      {{"path", "/webdav/bob/shared/sub/s.txt"}, {"content", "bob's"}}}));
    processor->configure(settings(), PVWebdavClient(alice));
  }
  void TearDown() override { processor.reset(); }

  static PVCommandsProcessor::Settings settings() { return {{"userName", "alice"}}; }

  // Stores a row for the relative record path (a folder ends with "\"), and rows for
  // its folders that have none yet (the store's view shows a row below its folder only).
  PVFile row(const std::string& path, int local = 1, int remote = 2) {
    for (size_t cut = path.find('\\'); cut != std::string::npos && cut + 1 < path.size();
         cut = path.find('\\', cut + 1)) {
      const std::string folder = path.substr(0, cut + 1);
      PVFile existing;
      PVFile probe;
      probe.path = folder;
      if (!context->files().tryGetRecord(probe, existing)) row(folder);
    }
    PVFile record;
    record.isDirectory = !path.empty() && path.back() == '\\';
    std::string trimmed = record.isDirectory ? path.substr(0, path.size() - 1) : path;
    const size_t cut = trimmed.rfind('\\');
    record.path = path;
    record.pathOrig = path;
    record.dir = cut == std::string::npos ? std::string() : trimmed.substr(0, cut + 1);
    record.displayName = cut == std::string::npos ? trimmed : trimmed.substr(cut + 1);
    record.itemId = record.displayName + (record.isDirectory ? "\\" : "");
    if (!record.dir.empty()) {
      const size_t parentCut = record.dir.rfind('\\', record.dir.size() - 2);
      record.parentId =
          parentCut == std::string::npos ? record.dir : record.dir.substr(parentCut + 1);
    }
    record.pathReverse = PVFile::reversePath(path);
    record.localState = static_cast<PVFile::State>(local);
    record.remoteState = static_cast<PVFile::State>(remote);
    record.storeState = PVFile::STORE_LOCAL;
    PVFile existing;
    if (context->files().tryGetRecord(record, existing)) return existing;
    context->files().add(record);
    return record;
  }
  PVFile stored(const PVFile& record) {
    PVFile out;
    context->files().tryGetRecord(record, out);
    return out;
  }
  // A file stream over `content` written to a temporary file.
  ov::OVIInputStreamBase* fileStream(const std::string& content) {
    const std::string path = local.native() + "/upload" + std::to_string(++files);
    std::ofstream(path, std::ios::binary) << content;
    return new ov::OVInputFilesStream(ov::fs::OVFile(ov::fs::OVPath(path.c_str())), false);
  }
  std::string content(const std::string& path) {
    const json n = node(path);
    if (n.is_null()) return "<none>";
    return ov::OVString::base64decode(n["content_b64"]);
  }
  int requests(const std::string& method) {
    int count = 0;
    for (const auto& entry : server->requestLog()) {
      if (entry["method"] == method && entry["status"].get<int>() < 400) ++count;
    }
    return count;
  }

  ov::test::TempDir local;
  PVWebdavClient upload;
  std::shared_ptr<PVCommandsProcessor> processor;
  int files = 0;
};

TEST_F(PVCommandsProcessorTest, PathsMapToTheOwnTreeOrTheSharedFolder) {
  ASSERT_EQ(processor->sharedRoots().size(), 1u);
  EXPECT_EQ(processor->sharedRoots()[0].text(), "bob\\shared\\");
  EXPECT_EQ(PVCommandsProcessor::sharedRootServerPath(processor->sharedRoots()[0])
                .toString(ov::fs::OVPath::Unix),
            "/webdav/bob/shared/");
  EXPECT_EQ(processor->sharedRootFiles()[0].path, "bob\\shared\\");
  struct Case {
    std::string path;
    std::string sharedRoot;
    std::string remote;
  };
  const Case cases[] = {
      {"a.txt", "", "/webdav/alice/a.txt"},
      {"Docs\\a.txt", "", "/webdav/alice/Docs/a.txt"},
      {"bob\\shared\\sub\\a.txt", "/webdav/bob/shared/", "/webdav/bob/shared/sub/a.txt"},
      {"bob\\shared\\", "/webdav/bob/shared/", "/webdav/bob/shared/"},
      // bob's folder outside his share: never mapped into the share
      {"bob\\other\\x.txt", "/webdav/bob/shared/", ""},
      {"bob\\", "/webdav/bob/shared/", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const std::optional<pv::PVRecordPath> path = pv::PVRecordPath::fromRecord(c.path);
    ASSERT_TRUE(path);
    const std::optional<pv::PVRecordPath> root = processor->findSharedRoot(*path);
    EXPECT_EQ(root ? PVCommandsProcessor::sharedRootServerPath(*root).toString(ov::fs::OVPath::Unix)
                   : std::string(),
              c.sharedRoot);
    const ov::fs::OVPath remote = processor->remotePath(*path);
    EXPECT_EQ(remote.isEmpty() ? std::string() : remote.toString(ov::fs::OVPath::Unix), c.remote);
  }
  EXPECT_THROW(processor->configure({}, PVWebdavClient(alice)), std::out_of_range);
}

TEST_F(PVCommandsProcessorTest, SharedAccountsAreTheOtherAccountsWithFolders) {
  const auto accounts = processor->getSharedAccounts(PVWebdavClient(alice));
  ASSERT_EQ(accounts.size(), 1u);
  EXPECT_EQ(accounts[0].toString(ov::fs::OVPath::Unix), "/webdav/bob/");
}

TEST_F(PVCommandsProcessorTest, CreateDirMakesTheCollectionOrSkipsSharedPaths) {
  PVFile fresh = row("New\\", 1, 0);
  processor->process(cmd::PVCCreateDir(fresh));
  EXPECT_TRUE(node("/webdav/alice/New").value("collection", false));
  const PVFile after = stored(fresh);
  EXPECT_EQ(after.remoteState, PVFile::ON_REMOTE);
  EXPECT_FALSE(after.etag.value.empty());

  server->clearLog();
  PVFile shared = row("bob\\shared\\sub\\", 1, 0);
  processor->process(cmd::PVCCreateDir(shared));
  EXPECT_EQ(requests("MKCOL"), 0);
  EXPECT_EQ(stored(shared).remoteState, PVFile::ON_REMOTE);  // refreshed from the server
  processor->process(cmd::PVCCreateDir(row("bob\\", 1, 0)));
  EXPECT_EQ(requests("MKCOL"), 0);
}

TEST_F(PVCommandsProcessorTest, AFailedFolderCreationIsLoggedUnlessTheCredentialsWereRefused) {
  // Refused credentials reach the dispatcher (which stops the queue); any other failure
  // of MKCOL is logged and the record is refreshed from what the server holds, unless
  // the folder is not there: then the failure reaches the dispatcher too, so that the
  // command is made again later.
  seed(json::array({{{"path", "/webdav/alice/There/"}}}));
  struct Case {
    const char* name;
    std::string folder;
    int status;
    bool throws;
    bool onServer;
    bool failed = false;  // a PVException reaches the dispatcher
  };
  const Case cases[] = {
      {"server error", "Broken\\", 500, false, false, true},
      {"already there", "There\\", 405, false, true},
      {"credentials refused", "Denied\\", 401, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server->clearFaults();
    std::string serverPath = "/webdav/alice/" + c.folder.substr(0, c.folder.size() - 1);
    // a refusal carries its challenge, as the server's own 401 does
    server->addFault({{"method", "MKCOL"},
                      {"path", serverPath},
                      {"prefix", true},
                      {"status", c.status},
                      {"headers", {{"WWW-Authenticate", "Basic realm=\"Parvel\""}}}});
    const PVFile folder = stored(row(c.folder, 1, 0));
    if (c.throws) {
      EXPECT_THROW(processor->process(cmd::PVCCreateDir(folder)), PVAuthenticationException);
    } else if (c.failed) {
      EXPECT_THROW(processor->process(cmd::PVCCreateDir(folder)), PVException);
    } else {
      EXPECT_NO_THROW(processor->process(cmd::PVCCreateDir(folder)));
    }
    EXPECT_EQ(stored(folder).remoteState, c.onServer ? PVFile::ON_REMOTE : folder.remoteState);
  }
}

TEST_F(PVCommandsProcessorTest, UploadsCreateAndEditWithProgress) {
  std::mt19937 generator(11);
  std::string big(5 * 1048576, '\0');
  for (char& c : big) c = static_cast<char>(generator() & 0xFF);
  PVFile created = row("Docs\\big.bin", 1, 0);
  cmd::PVCCreateFile create(created, fileStream(big));
  std::vector<double> slot;
  static_cast<cmd::PVICommand&>(create).setSlotProgress([&slot](double p) { slot.push_back(p); });
  processor->process(create, ov::OVCancellationToken::None);
  EXPECT_TRUE(content("/webdav/alice/Docs/big.bin") == big);
  const PVFile after = stored(created);
  EXPECT_EQ(after.size, static_cast<int64_t>(big.size()));
  EXPECT_EQ(after.remoteState, PVFile::ON_REMOTE);
  EXPECT_EQ(after.isPlaceholder, 1);
  EXPECT_EQ("\"" + after.etag.packedHash() + "\"",
            node("/webdav/alice/Docs/big.bin")["etag"].get<std::string>());

  const std::vector<double> progress = listener->progress();
  ASSERT_GE(progress.size(), 2u);
  for (size_t i = 1; i + 1 < progress.size(); ++i) {
    EXPECT_GT(progress[i] - progress[i - 1], 0.005);
    EXPECT_LT(progress[i], 1.0);
  }
  EXPECT_EQ(progress.back(), 1.0);
  EXPECT_FALSE(slot.empty());
  EXPECT_LT(slot.back(), 1.0);
  EXPECT_EQ(listener->events(),
            (std::vector<std::string>{"begin Docs\\big.bin", "end Docs\\big.bin"}));

  // an edit of an existing file reaches the server too
  PVFile edited = row("Docs\\a.txt");
  processor->process(cmd::PVCUpdateFile(edited, fileStream("edited")),
                     ov::OVCancellationToken::None);
  EXPECT_EQ(content("/webdav/alice/Docs/a.txt"), "edited");

  // an upload into the share lands there
  processor->process(cmd::PVCCreateFile(row("bob\\shared\\sub\\n.txt", 1, 0), fileStream("new")),
                     ov::OVCancellationToken::None);
  EXPECT_EQ(content("/webdav/bob/shared/sub/n.txt"), "new");
}

TEST_F(PVCommandsProcessorTest, AnUploadThatDoesNotCompleteRecordsNothing) {
  // The record of an edit stays as it was whatever ends the upload early: a stop of the
  // queue reaches the dispatcher as a cancellation (the command is not failed), a server
  // that hangs up or refuses as the client's error.
  std::mt19937 generator(5);
  std::string big(4 * 1048576, '\0');
  for (char& c : big) c = static_cast<char>(generator() & 0xFF);
  struct Case {
    const char* name;
    json fault;         // on the PUT; null for none
    bool cancelMidway;  // the queue's token is canceled at the first progress report
    bool canceled;      // the processor reports a cancellation, else a PVException
  };
  const Case cases[] = {
      {"queue stopped midway", nullptr, true, true},
      {"server hangs up",
       {{"method", "PUT"}, {"path", "/webdav/alice/Docs/a.txt"}, {"close", "before"}},
       false,
       false},
      {"server error",
       {{"method", "PUT"}, {"path", "/webdav/alice/Docs/a.txt"}, {"status", 507}},
       false,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server->clearFaults();
    if (!c.fault.is_null()) server->addFault(c.fault);
    const PVFile before = stored(row("Docs\\a.txt"));
    ov::OVCancellationTokenSource source;
    cmd::PVCUpdateFile edit(before, fileStream(big));
    static_cast<cmd::PVICommand&>(edit).setSlotProgress([&](double) {
      if (c.cancelMidway) source.cancel();
    });
    try {
      processor->process(edit, source.token());
      ADD_FAILURE() << "the upload was taken as done";
    } catch (const ov::OVOperationCanceledException&) {
      EXPECT_TRUE(c.canceled);
    } catch (const PVException&) {
      EXPECT_FALSE(c.canceled);
    }
    EXPECT_TRUE(content("/webdav/alice/Docs/a.txt") == "alpha");
    const PVFile after = stored(before);
    EXPECT_EQ(after.etag, before.etag);
    EXPECT_EQ(after.remoteState, before.remoteState);
    EXPECT_EQ(after.updated, before.updated);
  }

  // A file removed between the command and its upload (a program's journal lives for
  // less than a second) sends nothing, and the server's version, unchanged, is not taken
  // for another client's change: both states stay, so that no collision brings the
  // server's older bytes back under the removed file's name. The command reports that it
  // did nothing, so that the row is handed on again: the file may come back just as it
  // was, which no change of the row would tell.
  server->clearFaults();
  const PVFile before = stored(row("Docs\\a.txt"));
  const int puts = requests("PUT");
  ov::OVIInputStreamBase* stream = fileStream("gone before it went up");
  ASSERT_EQ(std::remove((local.native() + "/upload" + std::to_string(files)).c_str()), 0);
  EXPECT_THROW(
      processor->process(cmd::PVCUpdateFile(before, stream), ov::OVCancellationToken::None),
      pv::PVNotSettledException);
  EXPECT_EQ(requests("PUT"), puts);
  EXPECT_EQ(content("/webdav/alice/Docs/a.txt"), "alpha");
  const PVFile after = stored(before);
  EXPECT_EQ(after.localState, before.localState);
  EXPECT_EQ(after.remoteState, before.remoteState);
  EXPECT_EQ(after.etag, before.etag);
}

// A replacement of a file the server holds never records another client's version as
// ours nor writes over it: the tag kept is the one of the PUT's own answer, the PUT is
// conditional on the stored tag, and a server that holds another version than the one
// sent right after our PUT (another client's write landed between our PUT and its
// answer) is a change on both sides: the next pass keeps both versions, where taking
// the row as in step would fetch theirs over the only copy of ours.
TEST_F(PVCommandsProcessorTest, AReplacementNeverTakesAnotherClientsVersionForOurs) {
  const std::string path = "/webdav/alice/Docs/a.txt";
  struct Case {
    const char* name;
    bool staleTag;  // the row's tag is not the server's current one
    json faults;    // on the PUT and the read after it
    const char* serverAfter;
    int local;
    int remote;
    bool tagOfOurPut;    // the row keeps the tag of the version this upload made
    const char* readBy;  // the request that read back what the server holds
  };
  const json put = {{"method", "PUT"}, {"path", path}};
  const json untagged = {{"method", "PUT"}, {"path", path}, {"drop_headers", {"ETag"}}};
  const json headRefused = {{"method", "HEAD"}, {"path", path}, {"status", 500}};
  const json headUntagged = {{"method", "HEAD"}, {"path", path}, {"drop_headers", {"ETag"}}};
  const auto with = [](json fault, const char* key, json value) {
    fault[key] = std::move(value);
    return fault;
  };
  const Case cases[] = {
      {"plain replacement", false, json::array(), "mine", 1, 2, true, "HEAD"},
      {"another write between the PUT and its answer",
       false,
       {with(put, "then_write", "theirs")},
       "theirs",
       3,
       3,
       false,
       "HEAD"},
      {"the server holds another version", true, json::array(), "alpha", 3, 3, false, "PUT"},
      {"no tag in the answer, the size sent", false, {untagged}, "mine", 1, 2, true, "PROPFIND"},
      {"no tag in the answer, another size on the server",
       false,
       {with(untagged, "then_write", "longer")},
       "longer",
       3,
       3,
       false,
       "PROPFIND"},
      {"a refused HEAD: the record is read", false, {headRefused}, "mine", 1, 2, true, "PROPFIND"},
      {"a HEAD without a tag, another write in between: the record is read",
       false,
       {with(put, "then_write", "theirs"), headUntagged},
       "theirs",
       3,
       3,
       false,
       "PROPFIND"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server->clearFaults();
    seed(json::array({{{"path", path}, {"content", "alpha"}}}));
    std::string current = node(path)["etag"].get<std::string>();
    const std::string stored =
        c.staleTag ? "someone-else:99" : current.substr(1, current.size() - 2);
    PVFile record = row("Docs\\a.txt");
    context->files().update(
        record, [&stored](PVFile& r) { r.etag.setPackedHash(stored); }, false);
    record = this->stored(record);
    for (const json& fault : c.faults) server->addFault(fault);
    const size_t before = server->requestLog().size();

    processor->process(cmd::PVCUpdateFile(record, fileStream("mine")),
                       ov::OVCancellationToken::None);
    server->clearFaults();

    EXPECT_EQ(content(path), c.serverAfter);
    const PVFile after = this->stored(record);
    EXPECT_EQ(static_cast<int>(after.localState), c.local);
    EXPECT_EQ(static_cast<int>(after.remoteState), c.remote);
    std::string sentIfMatch;
    const json log = server->requestLog();
    ASSERT_GT(log.size(), before);
    EXPECT_EQ(log.back()["method"], c.readBy);
    for (size_t i = before; i < log.size(); ++i) {
      if (log[i]["method"] != "PUT") continue;
      for (const auto& header : log[i]["headers"]) {
        if (header[0] == "If-Match") sentIfMatch = header[1];
      }
    }
    EXPECT_EQ(sentIfMatch, "\"" + stored + "\"");
    if (c.tagOfOurPut) {
      // Ours: the tag the server gave the version this upload made (one more than the
      // stored one).
      pv::PVHash expected;
      expected.setPackedHash(stored);
      expected.counter += 1;
      EXPECT_EQ(after.etag.packedHash(), expected.packedHash());
    }
  }
}

TEST_F(PVCommandsProcessorTest, AnUploadOutsideEverySharedFolderIsRefused) {
  listener->clear();
  processor->process(cmd::PVCCreateFile(row("bob\\other\\x.txt", 1, 0), fileStream("mine")),
                     ov::OVCancellationToken::None);
  EXPECT_EQ(content("/webdav/bob/shared/x.txt"), "<none>");
  EXPECT_EQ(content("/webdav/bob/other/x.txt"), "<none>");
  EXPECT_EQ(requests("PUT"), 0);
  ASSERT_EQ(listener->events().size(), 1u);
  EXPECT_EQ(listener->events()[0], "notify 2 bob\\other\\x.txt is not in a folder shared with you");
}

TEST_F(PVCommandsProcessorTest, CommandsWhosePathsCouldLeaveTheAccountReachNoServer) {
  struct Case {
    const char* name;
    std::string path;
    std::string rename;
    std::function<void(const PVFile&)> send;
  };
  auto token = ov::OVCancellationToken::None;
  const std::vector<Case> cases = {
      {"delete file", "..\\bob\\shared\\sub\\s.txt", "",
       [this](const PVFile& r) { processor->process(cmd::PVCDeleteFile(r)); }},
      {"delete folder", "..\\bob\\shared\\", "",
       [this](const PVFile& r) { processor->process(cmd::PVCDeleteDir(r)); }},
      {"rename onto another account", "Docs\\a.txt", "..\\bob\\shared\\a.txt",
       [this](const PVFile& r) { processor->process(cmd::PVCMoveFile(r)); }},
      {"move folder out", "Docs\\", "..\\..\\Docs\\",
       [this](const PVFile& r) { processor->process(cmd::PVCMovePath(r)); }},
      {"upload", "Docs\\..\\..\\bob\\shared\\sub\\s.txt", "",
       [this, token](const PVFile& r) {
         processor->process(cmd::PVCCreateFile(r, fileStream("mine")), token);
       }},
      {"create folder", "Docs\\.\\x\\", "",
       [this](const PVFile& r) { processor->process(cmd::PVCCreateDir(r)); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PVFile record;
    record.path = c.path;
    record.pathOrig = c.path;
    record.pathRename = c.rename;
    record.isDirectory = c.path.back() == '\\';
    record.displayName = "x";
    server->clearLog();
    c.send(record);
    EXPECT_EQ(server->requestLog().size(), 0u);
    EXPECT_EQ(content("/webdav/alice/Docs/a.txt"), "alpha");
    EXPECT_EQ(content("/webdav/bob/shared/sub/s.txt"), "bob's");
  }
}

TEST_F(PVCommandsProcessorTest, MovesRenamesAndDeletes) {
  // a file rename; the entity tag's counter moves on, past its largest value too
  PVFile a = row("Docs\\a.txt");
  context->files().update(
      a, [](PVFile& r) { r.etag.counter = std::numeric_limits<int32_t>::max(); }, false);
  a = stored(a);
  a.pathRename = "Docs\\b.txt";
  processor->process(cmd::PVCMoveFile(a));
  EXPECT_EQ(content("/webdav/alice/Docs/b.txt"), "alpha");
  EXPECT_EQ(content("/webdav/alice/Docs/a.txt"), "<none>");
  PVFile b;
  b.path = "Docs\\b.txt";
  EXPECT_EQ(stored(b).etag.counter, std::numeric_limits<int32_t>::min());

  // a rename with nothing to move only resets the pending rename
  server->clearLog();
  PVFile plain = row("Docs\\c.txt");
  processor->process(cmd::PVCMoveFile(plain));
  EXPECT_EQ(server->requestLog().size(), 0u);

  // a rename onto its own path never reaches the server, which could clear the
  // target, the file itself, first; the pending rename is reset
  seed(json::array({{{"path", "/webdav/alice/Docs/d.txt"}, {"content", "delta"}}}));
  PVFile same = row("Docs\\d.txt");
  context->files().update(
      same, [](PVFile& r) { r.pathRename = "Docs\\d.txt"; }, false);
  same = stored(same);
  server->clearLog();
  processor->process(cmd::PVCMoveFile(same));
  EXPECT_EQ(server->requestLog().size(), 0u);
  EXPECT_EQ(content("/webdav/alice/Docs/d.txt"), "delta");
  EXPECT_EQ(stored(same).pathRename, "");
  EXPECT_EQ(stored(same).localState, PVFile::ON_LOCAL);

  // a failed folder move keeps its pending rename and records nothing as done
  PVFile ghost = row("Ghost\\");
  ghost.pathRename = "Moved\\";
  context->files().update(
      ghost, [](PVFile& r) { r.pathRename = "Moved\\"; }, false);
  processor->process(cmd::PVCMovePath(ghost));
  EXPECT_EQ(stored(ghost).pathRename, "Moved\\");
  EXPECT_EQ(requests("PROPPATCH"), 0);

  // a folder moved into another: MOVE, then its display name
  seed(json::array({{{"path", "/webdav/alice/Proj/p.txt"}, {"content", "p"}},
                    {{"path", "/webdav/alice/Archive/"}}}));
  row("Archive\\");
  PVFile project = row("Proj\\");
  project.pathRename = "Archive\\Proj\\";
  project.displayName = "Project";
  processor->process(cmd::PVCMovePath(project));
  EXPECT_TRUE(node("/webdav/alice/Proj").is_null());
  EXPECT_EQ(content("/webdav/alice/Archive/Proj/p.txt"), "p");
  EXPECT_EQ(node("/webdav/alice/Archive/Proj")["displayname"], "Project");

  // a folder's display name
  seed(json::array({{{"path", "/webdav/alice/Old/"}}}));
  PVFile old = row("Old\\");
  old.pathRename = "Renamed\\";
  processor->process(cmd::PVCUpdateDir(old));
  EXPECT_EQ(node("/webdav/alice/Old")["displayname"], "Renamed");
  EXPECT_EQ(stored(old).displayName, "Renamed");

  // deletes
  processor->process(cmd::PVCDeleteFile(row("Docs\\b.txt")));
  EXPECT_EQ(content("/webdav/alice/Docs/b.txt"), "<none>");
  processor->process(cmd::PVCDeleteDir(row("Old\\")));
  EXPECT_TRUE(node("/webdav/alice/Old").is_null());
}

// A deletion whose item was made again here while it ran (a tree set aside and installed
// anew): its rows go with the deletion, and a listing may have stored the new item in
// them, so its folder (and a folder itself) is marked to be listed again. An item still
// gone marks nothing.
TEST_F(PVCommandsProcessorTest, AnItemMadeAgainWhileItsDeletionRunsIsListedAgain) {
  seed(json::array({{{"path", "/webdav/alice/Again/"}},
                    {{"path", "/webdav/alice/Again/x.txt"}, {"content", "x"}},
                    {{"path", "/webdav/alice/Gone/"}},
                    {{"path", "/webdav/alice/Docs/e.txt"}, {"content", "e"}}}));
  local.makeDir("Again");
  local.writeFile("Again/new.txt", "installed anew");
  local.writeFile("Docs/e.txt", "made again");
  struct Case {
    const char* path;
    std::vector<std::string> marked;
  };
  const Case cases[] = {
      {"Again\\", {"", "Again/"}},
      {"Gone\\", {}},
      {"Docs\\e.txt", {"Docs/"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    context->files().clearMemdb();
    PVFile record = row(c.path);
    if (record.isDirectory) {
      processor->process(cmd::PVCDeleteDir(record));
    } else {
      processor->process(cmd::PVCDeleteFile(record));
    }
    EXPECT_TRUE(stored(record).path.empty());
    std::vector<std::string> marked;
    for (const auto& mark : context->files().getMemdb(0)) marked.push_back(mark.path);
    std::sort(marked.begin(), marked.end());
    EXPECT_EQ(marked, c.marked);
  }
}

TEST_F(PVCommandsProcessorTest, DefaultFoldersAreGuarded) {
  processor->defaultRoots = {"/webdav/alice/Docs/"};
  listener->clear();
  PVFile docs = row("Docs\\");
  row("Docs\\a.txt");
  processor->process(cmd::PVCDeleteDir(docs));
  EXPECT_FALSE(node("/webdav/alice/Docs").is_null());
  EXPECT_TRUE(stored(docs).path.empty());  // its subtree left the store
  docs = row("Docs\\");
  docs.pathRename = "Other\\";
  processor->process(cmd::PVCUpdateDir(docs));
  EXPECT_NE(node("/webdav/alice/Docs")["displayname"], "Other");
  EXPECT_EQ(listener->events(),
            (std::vector<std::string>{"notify 2 Cannot delete system folder /webdav/alice/Docs/",
                                      "notify 2 Cannot remove system folder /webdav/alice/Docs/"}));
}

}  // namespace
}  // namespace pvtest
