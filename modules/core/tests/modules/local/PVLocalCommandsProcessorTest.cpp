// The local module and its command processor on a real folder registered as a sync
// root (without the mount: the layer itself), content from the project's test server.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>

#include "modules/core/src/common/PVLocalGuard.h"
#include "modules/core/src/common/PVSafePath.h"
#include "modules/core/src/common/commands/PVCommands.h"
#include "modules/core/src/modules/local/PVLocalCommandsProcessor.h"
#include "modules/core/src/modules/local/PVSyncLocal.h"
#include "modules/core/src/modules/parvel/PVSyncParvelDownloadStream.h"
#include "modules/core/src/storage/PVFileStorage.h"
#include "modules/core/tests/engine/PVFakeModules.h"
#include "modules/core/tests/modules/parvel/PVParvelTestSupport.h"
#include "runtime/fs/OVFile.h"
#include "runtime/fs/OVPlaceholder.h"
#include "runtime/platform/cloudfiles/OVCloudFilter.h"
#include "runtime/tests/support/OVTempDir.h"
#include "runtime/utils/OVString.h"
#include "webdav/PVException.h"

using nlohmann::json;
using pv::PVFile;
namespace cf = ov::platform::cloudfiles;

namespace pvtest {
namespace {

class PVLocalCommandsProcessorTest : public ParvelServerFixture {
 protected:
  void SetUp() override {
    ParvelServerFixture::SetUp();
    cf::OVCloudFilter::setFrontMode(cf::OVCloudFilter::FrontMode::NoFuse);
    local.makeDir("Sync");
    local.makeDir("cache");
    context->setCacheDir(ov::fs::OVPath((local.nativeOf("cache") + "/").c_str()));
    ASSERT_TRUE(ov::fs::OVPlaceholder::instance().rootRegistration(
        root(), "alice", pv::PVSyncLocal::getInstance().getCallbackRegistration()));
    processor = new pv::PVLocalCommandsProcessor();
    processor->setRootDirectory(ov::fs::OVPath(root().c_str()));
    processor->setContext(context);
  }
  void TearDown() override {
    processor->release();
    ov::fs::OVPlaceholder::instance().disconnect();
    ov::fs::OVPlaceholder::instance().rootUnregistration(root());
    ov::fs::OVPlaceholder::instance().setAccess(true);
    cf::OVCloudFilter::setFrontMode(cf::OVCloudFilter::FrontMode::Fuse);
  }

 public:  // the cases' steps reach the fixture
  std::string root() const { return local.text("Sync") + "\\"; }
  std::string onDisk(const std::string& relative) const {
    return local.nativeOf("Sync/" + relative);
  }

  // A stored row at `path` ("Docs\\a.txt", a folder ending in "\\") with its folders.
  PVFile row(const std::string& path, int local = 1, int remote = 2) {
    for (size_t cut = path.find('\\'); cut != std::string::npos && cut + 1 < path.size();
         cut = path.find('\\', cut + 1)) {
      PVFile existing;
      PVFile probe;
      probe.path = path.substr(0, cut + 1);
      if (!context->files().tryGetRecord(probe, existing)) row(probe.path);
    }
    PVFile record;
    record.isDirectory = !path.empty() && path.back() == '\\';
    const std::string trimmed = record.isDirectory ? path.substr(0, path.size() - 1) : path;
    const size_t cut = trimmed.rfind('\\');
    record.path = record.pathOrig = path;
    record.dir = record.dirOrig =
        cut == std::string::npos ? std::string() : trimmed.substr(0, cut + 1);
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
    record.storeState = PVFile::STORE_REMOTE;
    PVFile existing;
    if (context->files().tryGetRecord(record, existing)) return existing;
    context->files().add(record);
    return record;
  }
  // A stored row of the server file "Docs\\<name>" holding `content`, seeded on the
  // server and not yet on the disk.
  PVFile serverFile(const std::string& name, const std::string& content) {
    seed(json::array({{{"path", "/webdav/alice/Docs/" + name},
                       {"content_b64", ov::OVString::base64encode(content)}}}));
    PVFile record = row("Docs\\" + name, 0, 2);
    record.size = static_cast<int64_t>(content.size());
    record.modified = "2021-03-04 05:06:07";
    return record;
  }
  // A download stream of the record's server file, owned by the command built with it.
  pv::PVSyncParvelDownloadStream* stream(const PVFile& record, uint64_t size) {
    return new pv::PVSyncParvelDownloadStream(
        &alice, ov::fs::OVPath(("/webdav/alice/Docs/" + record.displayName).c_str()), size);
  }
  PVFile stored(const PVFile& record) {
    PVFile out;
    context->files().tryGetRecord(record, out);
    return out;
  }
  int gets() {
    int count = 0;
    for (const auto& entry : server->requestLog()) {
      if (entry["method"] == "GET" && entry["status"] != 401) ++count;
    }
    return count;
  }
  bool cacheEmpty() const { return std::filesystem::is_empty(local.nativeOf("cache")); }
  // Removes what the sync folder holds; the folder itself stays (a placeholder is made
  // only inside a registered sync root).
  void clearSyncFolder() {
    for (const auto& entry : std::filesystem::directory_iterator(onDisk(""))) {
      std::filesystem::remove_all(entry.path());
    }
  }
  pv::PVFileStorage& files() { return context->files(); }

  ov::test::TempDir local;
  pv::PVLocalCommandsProcessor* processor = nullptr;
};

TEST_F(PVLocalCommandsProcessorTest, ANewServerFileBecomesAPlaceholderWithoutAGet) {
  const PVFile record = serverFile("a.txt", "alpha");
  local.makeDir("Sync/Docs");
  server->clearLog();
  pv::cmd::PVCCreateFile command(record, stream(record, 5));
  processor->process(command, ov::OVCancellationToken::None);

  struct stat info {};
  ASSERT_EQ(::stat(onDisk("Docs/a.txt").c_str(), &info), 0);
  // Nothing on the disk; the record holds the size a mount shows.
  EXPECT_EQ(info.st_size, 0);
  ov::platform::cloudfiles::OVCfPlaceholderInfo placeholder;
  ASSERT_TRUE(ov::platform::cloudfiles::OVCloudFilter::getPlaceholderInfo(onDisk("Docs/a.txt"),
                                                                          placeholder));
  EXPECT_TRUE(placeholder.partial);
  EXPECT_EQ(placeholder.fileSize, 5u);
  EXPECT_EQ(info.st_mtime, 1614834367);  // 2021-03-04 05:06:07 UTC
  EXPECT_EQ(gets(), 0);
  const PVFile row = stored(record);
  EXPECT_EQ(row.localState, PVFile::ON_LOCAL);
  EXPECT_EQ(row.remoteState, PVFile::ON_REMOTE);
  EXPECT_EQ(row.localUid, ov::fs::OVFile(onDisk("Docs/a.txt")).getUID());
  EXPECT_EQ(row.isPlaceholder, 1);  // nothing for the next start's placeholder pass
}

// In a batch, the row of a placeholder (and of a folder) made by it says it is there only
// once the batch has put the folder's entries on the disk, at its end: before then no
// thread of the program reads it as there, and a power cut that takes the entry back
// leaves no row saying it is in sync.
TEST_F(PVLocalCommandsProcessorTest, InABatchTheRowsOfNewEntriesWaitForTheBatchsEnd) {
  const PVFile file = serverFile("a.txt", "alpha");
  const PVFile folder = row("Docs\\New\\", 0, 2);
  local.makeDir("Sync/Docs");
  processor->beginBatch();
  pv::cmd::PVCCreateFile create(file, stream(file, 5));
  processor->process(create, ov::OVCancellationToken::None);
  pv::cmd::PVCCreateDir made(folder);
  processor->process(made);
  ASSERT_TRUE(std::filesystem::exists(onDisk("Docs/a.txt")));
  ASSERT_TRUE(std::filesystem::is_directory(onDisk("Docs/New")));
  EXPECT_EQ(stored(file).localState, PVFile::ON_UNKNOWN);
  EXPECT_EQ(stored(folder).localState, PVFile::ON_UNKNOWN);
  processor->endBatch();
  EXPECT_EQ(stored(file).localState, PVFile::ON_LOCAL);
  EXPECT_EQ(stored(file).isPlaceholder, 1);
  EXPECT_EQ(stored(folder).localState, PVFile::ON_LOCAL);
}

TEST_F(PVLocalCommandsProcessorTest, ARefusedPlaceholderIsDownloadedInstead) {
  const std::string content(3 * 1048576 + 5, 'x');
  const PVFile record = serverFile("big.bin", content);
  local.makeDir("Sync/Docs");
  ov::fs::OVPlaceholder::instance().setAccess(false);
  pv::cmd::PVCCreateFile command(record, stream(record, content.size()));
  processor->process(command, ov::OVCancellationToken::None);

  EXPECT_TRUE(local.readFile("Sync/Docs/big.bin") == content);
  EXPECT_EQ(gets(), 1);
  const PVFile row = stored(record);
  EXPECT_EQ(row.hash.value, sha256Hex(content));
  EXPECT_EQ(row.hash.counter, 0);
  EXPECT_EQ(row.localState, PVFile::ON_LOCAL);
  EXPECT_TRUE(cacheEmpty());
  // progress from 0.0, in steps above 0.005, below 1.0 until the end, then 1.0
  const std::vector<double> progress = listener->progress();
  ASSERT_GE(progress.size(), 3u);
  EXPECT_EQ(progress.front(), 0.0);
  EXPECT_EQ(progress.back(), 1.0);
  for (size_t i = 1; i + 1 < progress.size(); ++i) {
    EXPECT_GT(progress[i] - progress[i - 1], 0.005);
    EXPECT_LT(progress[i], 1.0);
  }
}

// The downloads of a batch are put on the disk together at its end: until then none is
// in place and no row says it is; then each file lands with its bytes and its row,
// checked at that moment as at any other (a file the user made there meanwhile stays,
// and its folder is looked at again). The file's public link is the one its record
// brought from the listing: nothing but the GETs is asked of the server.
TEST_F(PVLocalCommandsProcessorTest, TheDownloadsOfABatchArePlacedAtItsEnd) {
  ov::fs::OVPlaceholder::instance().setAccess(false);
  local.makeDir("Sync/Docs");
  std::vector<PVFile> records;
  for (int i = 0; i < 3; ++i) {
    PVFile record = serverFile("f" + std::to_string(i) + ".txt", "content " + std::to_string(i));
    record.shareLink = "https://share.example.test/" + std::to_string(i);
    records.push_back(record);
  }
  server->clearLog();
  context->files().clearMemdb();
  processor->beginBatch();
  for (const PVFile& record : records) {
    pv::cmd::PVCCreateFile command(record, stream(record, static_cast<uint64_t>(record.size)));
    processor->process(command, ov::OVCancellationToken::None);
  }
  for (const PVFile& record : records) {
    SCOPED_TRACE(record.path);
    EXPECT_FALSE(std::filesystem::exists(onDisk("Docs/" + record.displayName)));
    EXPECT_EQ(stored(record).localState, PVFile::ON_UNKNOWN);
  }
  EXPECT_FALSE(cacheEmpty());
  local.writeFile("Sync/Docs/f1.txt", "made here");
  processor->endBatch();

  for (const PVFile& record : records) {
    SCOPED_TRACE(record.path);
    const PVFile row = stored(record);
    if (record.displayName == "f1.txt") {
      EXPECT_EQ(local.readFile("Sync/Docs/f1.txt"), "made here");
      EXPECT_EQ(row.localState, PVFile::ON_UNKNOWN);
      EXPECT_TRUE(row.hash.value.empty());
      continue;
    }
    const std::string content = "content " + record.displayName.substr(1, 1);
    EXPECT_EQ(local.readFile("Sync/Docs/" + record.displayName), content);
    EXPECT_EQ(row.localState, PVFile::ON_LOCAL);
    EXPECT_EQ(row.remoteState, PVFile::ON_REMOTE);
    EXPECT_EQ(row.hash.value, sha256Hex(content));
    EXPECT_EQ(row.shareLink, record.shareLink);
  }
  EXPECT_TRUE(cacheEmpty());
  EXPECT_FALSE(context->files().getMemdb(0).empty());
  int requests = 0;
  for (const auto& entry : server->requestLog()) {
    if (entry["method"] != "GET" && entry["status"] != 401) ++requests;
  }
  EXPECT_EQ(gets(), 2 + 1);
  EXPECT_EQ(requests, 0);
}

// Each way a download can go wrong leaves the file and the record as they were.
TEST_F(PVLocalCommandsProcessorTest, AFailedDownloadChangesNeitherTheFileNorTheRecord) {
  const std::string content(2 * 1048576, 'y');
  struct Case {
    const char* name;
    std::function<void(PVLocalCommandsProcessorTest&)> prepare;
    uint64_t streamSize;  // 0: the content's size
    std::string thrown;   // the exception's class, or "" for none
    std::string localBefore;
    uint64_t freeSpace = 0;       // what the volume reports free; 0: its own figure
    std::string serverHash = "";  // the content's hash as the listing names it
  };
  // The space a download of `content` needs: its size and the spare bytes.
  const uint64_t need = content.size() + pv::PVLocalCommandsProcessor::kSpareBytes;
  const Case cases[] = {
      {"free space 1,000 bytes short of the need", nullptr, 0, "OVOutOfStorageException", "mine",
       need - 1000},
      // Room for the file, but the disk is below the margin the engine keeps free: every
      // download waits for space there (uploads go on).
      {"room for the file below the 100 MiB margin", nullptr, 0, "OVOutOfStorageException", "mine",
       pv::PVLocalCommandsProcessor::kFullDiskMargin - 1},
      // More than the disk holds, on a disk that is not full: only this file waits.
      {"8 TB on a disk with 200 MiB free", nullptr, 8000000000000ull, "PVFileTooLargeException",
       "mine", 200ull * 1048576},
      {"read-only destination",
       [](PVLocalCommandsProcessorTest& t) { ::chmod(t.onDisk("Docs/f.bin").c_str(), 0444); }, 0,
       "", "mine"},
      {"drop mid-body",
       [](PVLocalCommandsProcessorTest& t) {
         t.server->addFault(
             {{"method", "GET"}, {"path", "/webdav/alice/Docs/f.bin"}, {"close", "mid"}});
       },
       0, "PVNetworkException", "mine"},
      {"server error",
       [](PVLocalCommandsProcessorTest& t) {
         t.server->addFault(
             {{"method", "GET"}, {"path", "/webdav/alice/Docs/f.bin"}, {"status", 500}});
       },
       0, "PVNetworkException", "mine"},
      {"destination cannot be replaced",
       [](PVLocalCommandsProcessorTest& t) {
         std::filesystem::remove(t.onDisk("Docs/f.bin"));
         t.local.writeFile("Sync/Docs/f.bin/inside.txt", "a folder stands there");
       },
       0, "", ""},
      // The bytes the server sent are not the content its listing named by their hash.
      {"another content than the listing's hash", nullptr, 0, "PVNetworkException", "mine", 0,
       "7D9B1C0E" + std::string(56, 'a')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server->clearFaults();
    context->files().deleteAll();
    std::filesystem::remove_all(onDisk("Docs"));
    local.writeFile("Sync/Docs/f.bin", "mine");
    PVFile record = serverFile("f.bin", content);
    record.serverHash = c.serverHash;
    const PVFile before = stored(record);
    if (c.prepare) c.prepare(*this);
    const uint64_t reported = c.freeSpace;
    processor->setFreeSpaceProbe(reported
                                     ? pv::PVLocalCommandsProcessor::FreeSpaceProbe(
                                           [reported](const ov::fs::OVPath&) { return reported; })
                                     : pv::PVLocalCommandsProcessor::FreeSpaceProbe());
    pv::cmd::PVCUpdateFile command(record,
                                   stream(record, c.streamSize ? c.streamSize : content.size()));
    std::string thrown;
    try {
      processor->process(command, ov::OVCancellationToken::None);
    } catch (const ov::OVException& error) {
      thrown = error.name();
      SCOPED_TRACE(error.message());
      if (c.thrown == "OVOutOfStorageException") {
        EXPECT_EQ(error.getCode(), 2);
      }
    }
    EXPECT_EQ(thrown.find(c.thrown) != std::string::npos && (c.thrown.empty() == thrown.empty()),
              true)
        << thrown;
    if (!c.localBefore.empty()) {
      EXPECT_EQ(local.readFile("Sync/Docs/f.bin"), c.localBefore);
    }
    const PVFile after = stored(record);
    EXPECT_EQ(after.hash.value, before.hash.value);
    EXPECT_EQ(after.localState, before.localState);
    EXPECT_EQ(after.size, before.size);
    EXPECT_TRUE(cacheEmpty());
    ::chmod(onDisk("Docs/f.bin").c_str(), 0644);
  }

  // Exactly the margin is enough for a small file: the cases above failed on the margin
  // alone.
  server->clearFaults();
  context->files().deleteAll();
  std::filesystem::remove_all(onDisk("Docs"));
  local.makeDir("Sync/Docs");
  const PVFile record = serverFile("f.bin", content);
  const uint64_t margin = std::max(need, pv::PVLocalCommandsProcessor::kFullDiskMargin);
  processor->setFreeSpaceProbe([margin](const ov::fs::OVPath&) { return margin; });
  PVFile named = record;
  // The listing's hash of these bytes, in capitals: the same content.
  named.serverHash = sha256Hex(content);
  std::transform(named.serverHash.begin(), named.serverHash.end(), named.serverHash.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  pv::cmd::PVCUpdateFile command(named, stream(record, content.size()));
  processor->process(command, ov::OVCancellationToken::None);
  EXPECT_TRUE(local.readFile("Sync/Docs/f.bin") == content);
  EXPECT_EQ(stored(record).localState, PVFile::ON_LOCAL);
}

TEST_F(PVLocalCommandsProcessorTest, APathOutsideTheSyncFolderIsRefusedWithANotice) {
  const PVFile valid = serverFile("ok.txt", "fine");
  struct Case {
    const char* name;
    std::string pathOrig;
  };
  const Case cases[] = {{"climbs out", "..\\escaped.txt"},
                        {"climbs out below a folder", "Docs\\..\\..\\escaped.txt"},
                        {"absolute", "\\tmp\\escaped.txt"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    listener->clear();
    PVFile record = valid;
    record.pathOrig = c.pathOrig;
    pv::cmd::PVCUpdateFile update(record, stream(record, 4));
    processor->process(update, ov::OVCancellationToken::None);
    pv::cmd::PVCDeleteFile remove(record);
    processor->process(remove);
    pv::cmd::PVCCreateDir folder(record);
    processor->process(folder);
    EXPECT_FALSE(std::filesystem::exists(local.nativeOf("escaped.txt")));
    EXPECT_EQ(stored(valid).localState, valid.localState);
    int notices = 0;
    for (const std::string& event : listener->events()) {
      if (event.rfind("notify 2 Refused", 0) == 0) ++notices;
    }
    EXPECT_EQ(notices, 3);
  }
}

TEST_F(PVLocalCommandsProcessorTest, TheSyncFolderItselfIsNeverDeletedOrMoved) {
  local.writeFile("Sync/Docs/keep.txt", "kept");
  PVFile root;
  root.isDirectory = true;
  root.pathRename = "Elsewhere\\";
  processor->process(pv::cmd::PVCDeleteDir(root));
  processor->process(pv::cmd::PVCMovePath(root));
  EXPECT_EQ(local.readFile("Sync/Docs/keep.txt"), "kept");
  EXPECT_FALSE(local.exists("Sync/Elsewhere"));
}

TEST_F(PVLocalCommandsProcessorTest, FolderCommandsFollowTheirRecords) {
  const PVFile folder = row("New\\", 0, 2);
  processor->process(pv::cmd::PVCCreateDir(folder));
  EXPECT_TRUE(std::filesystem::is_directory(onDisk("New")));
  EXPECT_EQ(stored(folder).localState, PVFile::ON_LOCAL);
  EXPECT_EQ(stored(folder).isPlaceholder, 1);

  // a rename onto its own path only clears the pending rename
  PVFile same = stored(folder);
  same.pathRename = "New\\";
  processor->process(pv::cmd::PVCMovePath(same));
  EXPECT_TRUE(std::filesystem::is_directory(onDisk("New")));

  local.writeFile("Sync/New/inside.txt", "x");
  processor->process(pv::cmd::PVCDeleteDir(stored(folder)));
  EXPECT_FALSE(std::filesystem::exists(onDisk("New")));
  EXPECT_TRUE(stored(folder).path.empty());
}

// A folder renamed or moved here after its commands were made (the pass that finds the
// move waits until they ran): what comes down lands in the folder where it is now,
// found by its identity, and the old name is not made again. Nor is a folder deleted
// here: what was to come into it is left for the next pass, which finds the deletion.
TEST_F(PVLocalCommandsProcessorTest, ItemsComeDownIntoTheirFolderWhereItIsNow) {
  struct Case {
    const char* name;
    const char* moveTo;    // where Docs goes; null: deleted
    const char* expected;  // where the file of Docs/Sub and the folder Docs/New land
  };
  const Case cases[] = {{"renamed", "Papers", "Papers"},
                        {"moved into another folder", "Box/Inner", "Box/Inner"},
                        {"deleted", nullptr, nullptr}};
  int round = 0;
  // Downloaded whole, or made a placeholder (a folder made again for it is filled).
  for (const bool placeholders : {false, true}) {
    ov::fs::OVPlaceholder::instance().setAccess(placeholders);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (placeholders ? " (placeholders)" : ""));
      server->clearLog();
      // The sync folder itself stays (a placeholder is made only inside a sync root).
      for (const auto& entry : std::filesystem::directory_iterator(onDisk(""))) {
        std::filesystem::remove_all(entry.path());
      }
      std::filesystem::create_directories(onDisk("Box"));
      context->files().deleteAll();
      for (const char* folder : {"Docs\\", "Docs\\Sub\\"}) {
        processor->process(pv::cmd::PVCCreateDir(row(folder, 0, 2)));
      }
      ASSERT_TRUE(std::filesystem::is_directory(onDisk("Docs/Sub")));
      if (c.moveTo) {
        std::filesystem::rename(onDisk("Docs"), onDisk(c.moveTo));
      } else {
        std::filesystem::remove_all(onDisk("Docs"));
      }
      const std::string content = "bee " + std::to_string(round++);
      seed(json::array({{{"path", "/webdav/alice/Docs/Sub/b.txt"},
                         {"content_b64", ov::OVString::base64encode(content)}}}));
      PVFile file = row("Docs\\Sub\\b.txt", 0, 2);
      file.size = static_cast<int64_t>(content.size());
      pv::cmd::PVCCreateFile download(
          file, new pv::PVSyncParvelDownloadStream(
                    &alice, ov::fs::OVPath("/webdav/alice/Docs/Sub/b.txt"), content.size()));
      processor->process(download, ov::OVCancellationToken::None);
      processor->process(pv::cmd::PVCCreateDir(row("Docs\\New\\", 0, 2)));

      if (!c.expected) {
        EXPECT_FALSE(std::filesystem::exists(onDisk("Docs")));
        EXPECT_EQ(stored(file).localState, PVFile::ON_UNKNOWN);
        EXPECT_EQ(gets(), 0);
        EXPECT_TRUE(cacheEmpty());
        continue;
      }
      const std::string expected = c.expected;
      const std::string landed = expected + "/Sub/b.txt";
      if (placeholders && c.moveTo) {
        ov::platform::cloudfiles::OVCfPlaceholderInfo placeholder;
        ASSERT_TRUE(ov::platform::cloudfiles::OVCloudFilter::getPlaceholderInfo(onDisk(landed),
                                                                                placeholder));
        EXPECT_TRUE(placeholder.partial);
        EXPECT_EQ(stored(file).localUid, ov::fs::OVFile(onDisk(landed)).getUID());
      } else {
        EXPECT_EQ(local.readFile("Sync/" + landed), content);
      }
      EXPECT_TRUE(std::filesystem::is_directory(onDisk(expected + "/New")));
      EXPECT_EQ(std::filesystem::exists(onDisk("Docs")), expected == "Docs");
      EXPECT_EQ(stored(file).localState, PVFile::ON_LOCAL);
      EXPECT_TRUE(cacheEmpty());
    }
  }
}

// Every command kind with the user's change made between the pass's decision and the
// command's act (the processor's hook runs just before the check): the command does
// nothing, the user's bytes stay, the record is not set in sync, the downloaded bytes
// are dropped, the folder is marked for the next pass and the line says why.
TEST_F(PVLocalCommandsProcessorTest, ACommandWhoseEntryChangedSinceThePassSawItDoesNothing) {
  using Make = std::function<void(PVLocalCommandsProcessorTest&, const PVFile&)>;
  struct Case {
    const char* name;
    const char* act;  // the act whose hook makes the change
    // Prepares the disk and the stored row; gives the command's record.
    std::function<PVFile(PVLocalCommandsProcessorTest&)> prepare;
    // The entry the pass saw (relative to the sync root) and how much of it.
    const char* entry;
    pv::PVLocalGuard::Scope scope;
    // The user's change, made by the hook.
    std::function<void(PVLocalCommandsProcessorTest&)> change;
    // Runs the command.
    Make run;
    // What must hold on the disk afterwards: relative path -> content.
    std::map<std::string, std::string> kept;
    // Paths that must not exist afterwards.
    std::vector<std::string> absent;
  };
  const std::string server(3 * 1048576 + 7, 's');
  auto download = [](bool create) -> Make {
    return [create](PVLocalCommandsProcessorTest& t, const PVFile& record) {
      if (create) {
        pv::cmd::PVCCreateFile command(record, t.stream(record, record.size));
        t.processor->process(command, ov::OVCancellationToken::None);
      } else {
        pv::cmd::PVCUpdateFile command(record, t.stream(record, record.size));
        t.processor->process(command, ov::OVCancellationToken::None);
      }
    };
  };
  auto synced = [server](PVLocalCommandsProcessorTest& t) {
    t.local.writeFile("Sync/Docs/a.txt", "mine");
    PVFile record = t.serverFile("a.txt", server);
    t.files().update(
        record, [](PVFile& row) { row.localState = PVFile::ON_LOCAL; }, false);
    record.localState = PVFile::ON_LOCAL;
    return record;
  };
  auto newOnServer = [server](PVLocalCommandsProcessorTest& t) {
    t.local.makeDir("Sync/Docs");
    return t.serverFile("a.txt", server);
  };
  auto savedInPlace = [](PVLocalCommandsProcessorTest& t) {
    t.local.writeFile("Sync/Docs/a.txt", "saved in place");
  };
  auto savedByRename = [](PVLocalCommandsProcessorTest& t) {
    t.local.writeFile("Sync/Docs/.a.txt.tmp", "saved by rename");
    std::filesystem::rename(t.onDisk("Docs/.a.txt.tmp"), t.onDisk("Docs/a.txt"));
  };
  auto folderRow = [](const std::string& path) {
    return [path](PVLocalCommandsProcessorTest& t) {
      t.local.writeFile("Sync/Old/old.txt", "old");
      PVFile record = t.row(path);
      record.pathRename = "Moved\\";
      return record;
    };
  };
  auto folderSwapped = [](PVLocalCommandsProcessorTest& t) {
    // Another folder now has the name: the user's new work.
    std::filesystem::rename(t.onDisk("Old"), t.onDisk("Gone"));
    t.local.writeFile("Sync/Old/new.txt", "new work");
  };
  const Case cases[] = {
      {"download over a file saved in place",
       "replace",
       synced,
       "Docs/a.txt",
       pv::PVLocalGuard::Scope::Entry,
       savedInPlace,
       download(false),
       {{"Docs/a.txt", "saved in place"}},
       {}},
      {"download over a file saved by a new file renamed over it",
       "replace",
       synced,
       "Docs/a.txt",
       pv::PVLocalGuard::Scope::Entry,
       savedByRename,
       download(false),
       {{"Docs/a.txt", "saved by rename"}},
       {}},
      {"download over a file deleted meanwhile",
       "replace",
       synced,
       "Docs/a.txt",
       pv::PVLocalGuard::Scope::Entry,
       [](PVLocalCommandsProcessorTest& t) { std::filesystem::remove(t.onDisk("Docs/a.txt")); },
       download(false),
       {},
       {"Docs/a.txt"}},
      {"new server file where a file was made meanwhile",
       "replace",
       newOnServer,
       "Docs/a.txt",
       pv::PVLocalGuard::Scope::Entry,
       [](PVLocalCommandsProcessorTest& t) { t.local.writeFile("Sync/Docs/a.txt", "made here"); },
       [download](PVLocalCommandsProcessorTest& t, const PVFile& record) {
         ov::fs::OVPlaceholder::instance().setAccess(false);
         download(true)(t, record);
         ov::fs::OVPlaceholder::instance().setAccess(true);
       },
       {{"Docs/a.txt", "made here"}},
       {}},
      {"placeholder where a file was made meanwhile",
       "placeholder",
       newOnServer,
       "Docs/a.txt",
       pv::PVLocalGuard::Scope::Entry,
       [](PVLocalCommandsProcessorTest& t) { t.local.writeFile("Sync/Docs/a.txt", "made here"); },
       download(true),
       {{"Docs/a.txt", "made here"}},
       {}},
      {"delete of a file saved meanwhile",
       "delete",
       [](PVLocalCommandsProcessorTest& t) {
         t.local.writeFile("Sync/Docs/a.txt", "mine");
         return t.row("Docs\\a.txt", 1, 4);
       },
       "Docs/a.txt",
       pv::PVLocalGuard::Scope::Entry,
       savedByRename,
       [](PVLocalCommandsProcessorTest& t, const PVFile& record) {
         t.processor->process(pv::cmd::PVCDeleteFile(record));
       },
       {{"Docs/a.txt", "saved by rename"}},
       {}},
      {"delete of a folder where a file was made deep below meanwhile",
       "delete",
       [](PVLocalCommandsProcessorTest& t) {
         t.local.writeFile("Sync/Docs/Sub/a.txt", "synced");
         t.row("Docs\\Sub\\a.txt", 1, 4);
         return t.row("Docs\\", 1, 4);
       },
       "Docs",
       pv::PVLocalGuard::Scope::Tree,
       [](PVLocalCommandsProcessorTest& t) { t.local.writeFile("Sync/Docs/Sub/new.txt", "new"); },
       [](PVLocalCommandsProcessorTest& t, const PVFile& record) {
         t.processor->process(pv::cmd::PVCDeleteDir(record));
       },
       {{"Docs/Sub/a.txt", "synced"}, {"Docs/Sub/new.txt", "new"}},
       {}},
      {"move of a folder that another took the place of",
       "move",
       folderRow("Old\\"),
       "Old",
       pv::PVLocalGuard::Scope::Entry,
       folderSwapped,
       [](PVLocalCommandsProcessorTest& t, const PVFile& record) {
         t.processor->process(pv::cmd::PVCMovePath(record));
       },
       {{"Old/new.txt", "new work"}, {"Gone/old.txt", "old"}},
       {"Moved"}},
      {"rename of a folder that another took the place of",
       "move",
       [](PVLocalCommandsProcessorTest& t) {
         t.local.writeFile("Sync/Old/old.txt", "old");
         PVFile record = t.row("Moved\\");
         record.pathRename = "Old\\";
         return record;
       },
       "Old",
       pv::PVLocalGuard::Scope::Entry,
       folderSwapped,
       [](PVLocalCommandsProcessorTest& t, const PVFile& record) {
         t.processor->process(pv::cmd::PVCUpdateDir(record));
       },
       {{"Old/new.txt", "new work"}, {"Gone/old.txt", "old"}},
       {"Moved"}},
  };
  for (const bool seenByThePass : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (seenByThePass ? "" : " (not looked at by the pass)"));
      std::filesystem::remove_all(onDisk(""));
      std::filesystem::create_directories(onDisk(""));
      context->files().deleteAll();
      context->files().clearMemdb();
      PVFile record = c.prepare(*this);
      const PVFile before = stored(record);
      if (seenByThePass) {
        record.seen = pv::PVLocalGuard::look(ov::fs::OVPath(onDisk(c.entry).c_str()), c.scope);
      }
      int changes = 0;
      const std::string act = c.act;
      processor->setBeforeAct([&](const std::string& what, const ov::fs::OVPath&) {
        if (what == act && changes++ == 0) c.change(*this);
      });
      c.run(*this, record);
      processor->setBeforeAct(nullptr);
      EXPECT_EQ(changes, 1);
      for (const auto& entry : c.kept) {
        EXPECT_TRUE(local.readFile("Sync/" + entry.first) == entry.second) << entry.first;
      }
      for (const std::string& gone : c.absent) {
        EXPECT_FALSE(std::filesystem::exists(onDisk(gone))) << gone;
      }
      const PVFile after = stored(record);
      EXPECT_FALSE(after.path.empty());
      EXPECT_EQ(after.hash.value, before.hash.value);
      EXPECT_EQ(after.localState, before.localState);
      EXPECT_TRUE(cacheEmpty());
      EXPECT_FALSE(context->files().getMemdb(0).empty());
    }
  }
}

// An entry goes only into the folder the pass saw, and only for a row that still
// stands. The folder is changed just before the command acts: deleted here, moved away
// on the server (carried out here: the folder and its rows gone), another folder made
// in its place, or the item's row removed while the folder stays. The command makes
// neither its entry nor the folder again; nothing is fetched before the content would
// come, what came is dropped, and an entry made for a row removed meanwhile is taken
// back: no file stays without its row. The row is not set in sync (nor made again),
// and the folder is marked for the next pass.
TEST_F(PVLocalCommandsProcessorTest, AnEntryGoesOnlyIntoTheFolderThePassSaw) {
  enum class Kind { Placeholder, Download, Update, Folder };
  enum class Change { Deleted, MovedAway, Replaced, RowRemoved };
  struct Case {
    const char* name;
    Kind kind;
    Change change;
    // The act whose hook makes the change; none: made before the command runs.
    const char* act;
  };
  const Case cases[] = {
      {"placeholder, folder deleted here", Kind::Placeholder, Change::Deleted, "placeholder"},
      {"placeholder, folder moved away on the server", Kind::Placeholder, Change::MovedAway,
       "placeholder"},
      {"placeholder, another folder in its place", Kind::Placeholder, Change::Replaced,
       "placeholder"},
      {"placeholder, its row removed", Kind::Placeholder, Change::RowRemoved, "placeholder"},
      {"download, folder deleted here", Kind::Download, Change::Deleted, "placeholder"},
      {"download, folder moved away on the server", Kind::Download, Change::MovedAway,
       "placeholder"},
      {"download, another folder in its place", Kind::Download, Change::Replaced, "placeholder"},
      {"download, its row removed", Kind::Download, Change::RowRemoved, "placeholder"},
      {"update, folder moved away on the server", Kind::Update, Change::MovedAway, nullptr},
      {"update, folder deleted while the content came", Kind::Update, Change::Deleted, "replace"},
      {"update, another folder in its place by then", Kind::Update, Change::Replaced, "replace"},
      {"folder, its folder deleted here", Kind::Folder, Change::Deleted, "folder"},
      {"folder, its folder moved away on the server", Kind::Folder, Change::MovedAway, "folder"},
      {"folder, another folder in its place", Kind::Folder, Change::Replaced, "folder"},
      {"folder, its row removed", Kind::Folder, Change::RowRemoved, "folder"},
  };
  const std::string content = "the server's bytes";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server->clearLog();
    clearSyncFolder();
    context->files().deleteAll();
    context->files().clearMemdb();
    ov::fs::OVPlaceholder::instance().setAccess(c.kind != Kind::Download);
    local.makeDir("Sync/Docs");
    row("Docs\\", 1, 2);
    // The item and what the disk held of it before.
    const std::string entry = c.kind == Kind::Folder ? "Docs/Sub" : "Docs/a.txt";
    PVFile record;
    if (c.kind == Kind::Folder) {
      record = row("Docs\\Sub\\", 0, 2);
    } else {
      if (c.kind == Kind::Update) local.writeFile("Sync/Docs/a.txt", "mine");
      record = serverFile("a.txt", content);
      if (c.kind == Kind::Update) {
        files().update(
            record, [](PVFile& row) { row.localState = PVFile::ON_LOCAL; }, false);
        record.localState = PVFile::ON_LOCAL;
        record.seen = pv::PVLocalGuard::look(ov::fs::OVPath(onDisk(entry).c_str()));
      }
    }
    const PVFile before = stored(record);
    record.seenFolder = pv::PVLocalGuard::look(ov::fs::OVPath(onDisk("Docs").c_str()));
    int changes = 0;
    auto change = [&] {
      ++changes;
      switch (c.change) {
        case Change::MovedAway:
          // As the deletion the server's move came to here does.
          files().removeDirectory(row("Docs\\"));
          [[fallthrough]];
        case Change::Deleted:
          std::filesystem::remove_all(onDisk("Docs"));
          break;
        case Change::Replaced:
          std::filesystem::remove_all(onDisk("Docs"));
          std::filesystem::create_directories(onDisk("Docs"));
          break;
        case Change::RowRemoved:
          files().remove(stored(record));
          break;
      }
    };
    if (c.act) {
      const std::string act = c.act;
      processor->setBeforeAct(
          [&change, &changes, act](const std::string& what, const ov::fs::OVPath&) {
            if (what == act && changes == 0) change();
          });
    } else {
      change();
    }
    if (c.kind == Kind::Folder) {
      processor->process(pv::cmd::PVCCreateDir(record));
    } else if (c.kind == Kind::Update) {
      pv::cmd::PVCUpdateFile command(record, stream(record, content.size()));
      processor->process(command, ov::OVCancellationToken::None);
    } else {
      pv::cmd::PVCCreateFile command(record, stream(record, content.size()));
      processor->process(command, ov::OVCancellationToken::None);
    }
    processor->setBeforeAct(nullptr);
    EXPECT_EQ(changes, 1);

    // The folder is there only where the change left one, and holds nothing new.
    const bool folderLeft = c.change == Change::Replaced || c.change == Change::RowRemoved;
    EXPECT_EQ(std::filesystem::exists(onDisk("Docs")), folderLeft);
    EXPECT_FALSE(std::filesystem::exists(onDisk(entry)));
    if (c.kind == Kind::Download) {
      EXPECT_EQ(gets(), 0);
    }
    const PVFile after = stored(record);
    if (c.change == Change::MovedAway || c.change == Change::RowRemoved) {
      EXPECT_TRUE(after.path.empty()) << "a row was made again";
    } else {
      EXPECT_EQ(after.localState, before.localState);
      EXPECT_EQ(after.remoteState, before.remoteState);
      EXPECT_EQ(after.localUid, before.localUid);
    }
    EXPECT_TRUE(cacheEmpty());
    EXPECT_FALSE(context->files().getMemdb(0).empty());
  }
  ov::fs::OVPlaceholder::instance().setAccess(true);

  // In a batch the rows are written at its end: an entry whose row was removed before
  // then is taken back then.
  clearSyncFolder();
  context->files().deleteAll();
  local.makeDir("Sync/Docs");
  row("Docs\\", 1, 2);
  const PVFile record = serverFile("a.txt", content);
  processor->beginBatch();
  pv::cmd::PVCCreateFile command(record, stream(record, content.size()));
  processor->process(command, ov::OVCancellationToken::None);
  cf::OVCfPlaceholderInfo placeholder;
  ASSERT_TRUE(cf::OVCloudFilter::getPlaceholderInfo(onDisk("Docs/a.txt"), placeholder));
  files().remove(stored(record));
  processor->endBatch();
  EXPECT_FALSE(std::filesystem::exists(onDisk("Docs/a.txt")));
  EXPECT_TRUE(stored(record).path.empty());
}

// The module: its table, its key in the input queue, and the check of the root.
TEST_F(PVLocalCommandsProcessorTest, TheModuleChecksTheRootsTopLevel) {
  ov::OVAutoPtr<pv::PVSyncLocal> module(new pv::PVSyncLocal());
  EXPECT_THROW(module->setRootDirectory(ov::fs::OVPath(root().c_str())),
               ov::OVInvalidArgumentException);
  EXPECT_TRUE(module->getRootDirectory().isEmpty());
  const auto* table = module->getCallbackRegistration();
  EXPECT_EQ(table[0].type, cf::OVCfCallbackType::FetchData);
  EXPECT_NE(table[0].callback, nullptr);
  EXPECT_EQ(table[1].type, cf::OVCfCallbackType::None);
  EXPECT_EQ(table[2].type, cf::OVCfCallbackType::None);

  module->setContext(context);
  EXPECT_EQ(module->getLocalMountPoint(), "");
  EXPECT_TRUE(context->inputQueue().removeVisitor("", module->getCommandsProcessor()));
  context->inputQueue().addVisitor("",
                                   pv::PVInputQueue::shareCounted(module->getCommandsProcessor()));

  struct Case {
    const char* name;
    std::vector<std::string> folders;
    std::vector<std::string> files;
    bool valid;
  };
  const Case cases[] = {
      {"missing folder", {}, {}, true},
      {"empty folder", {""}, {}, true},
      {"only folders", {"A", "B/C"}, {}, true},
      {"only ignored files", {""}, {".parvel", "desktop.ini", ".DS_Store"}, true},
      {"an ordinary file", {"A"}, {"desktop.ini", "note.txt"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ov::test::TempDir top;
    const std::string folder = top.nativeOf("R");
    for (const std::string& sub : c.folders) top.makeDir("R/" + sub);
    for (const std::string& file : c.files) top.writeFile("R/" + file, "x");
    ov::OVAutoPtr<pv::PVSyncLocal> checked(new pv::PVSyncLocal());
    checked->setContext(context);
    if (std::filesystem::exists(folder)) {
      checked->setRootDirectory(ov::fs::OVPath((folder + "/").c_str()));
    }
    std::vector<ov::fs::OVPath> found;
    EXPECT_EQ(checked->isRootDirectoryValid(found), c.valid);
    if (!c.valid) {
      ASSERT_EQ(found.size(), 1u);
      EXPECT_EQ(found[0].getFileName(), "note.txt");
    } else {
      EXPECT_TRUE(found.empty());
    }
  }
}

}  // namespace
}  // namespace pvtest
