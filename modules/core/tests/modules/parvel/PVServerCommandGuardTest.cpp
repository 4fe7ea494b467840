// Every command of the output queue checks, just before it changes anything, that its
// target is still what the pass saw: the local file's stamp for an upload, the server's
// entity tag for a replacement, a delete or a move, and no server file for a creation.
// The table drives each command kind with a change made between the decision (the
// command built from the row and the file as they were) and the action, by a second
// writer: the user saving the file again, or another client writing the server's file.
// Nothing of the other writer's version may be replaced; the row records nothing as
// done that was not done.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "modules/core/src/common/PVLocalGuard.h"
#include "modules/core/src/common/commands/PVCommands.h"
#include "modules/core/src/modules/parvel/PVCommandsProcessor.h"
#include "modules/core/src/storage/PVFileStorage.h"
#include "modules/core/tests/modules/parvel/PVParvelTestSupport.h"
#include "runtime/fs/OVFile.h"
#include "runtime/io/OVInputFilesStream.h"
#include "runtime/utils/OVString.h"

using nlohmann::json;
using pv::PVFile;
using pv::PVLocalGuard;
using pv::PVLocalSeen;
using pv::module::PVCommandsProcessor;
namespace cmd = pv::cmd;

namespace pvtest {
namespace {

enum class Kind { CreateFile, UpdateFile, DeleteFile, MoveFile };
enum class Change { None, LocalSave, LocalAtomicSave, LocalAttributes, ServerWrite };

const char* kindName(Kind kind) {
  switch (kind) {
    case Kind::CreateFile:
      return "upload of a new file";
    case Kind::UpdateFile:
      return "upload of an edit";
    case Kind::DeleteFile:
      return "server delete";
    case Kind::MoveFile:
      return "server move";
  }
  return "";
}

const char* changeName(Change change) {
  switch (change) {
    case Change::None:
      return "nothing changed";
    case Change::LocalSave:
      return "the file saved again here";
    case Change::LocalAtomicSave:
      return "the file replaced here by an atomic save";
    case Change::LocalAttributes:
      return "the file's attributes changed here";
    case Change::ServerWrite:
      return "another client's version on the server";
  }
  return "";
}

class PVServerCommandGuardTest : public ParvelServerFixture {
 protected:
  void SetUp() override {
    ParvelServerFixture::SetUp();
    processor = std::make_shared<PVCommandsProcessor>(&upload, ov::fs::OVPath("/webdav/alice/"),
                                                      sync.native());
    processor->context = context;
    ASSERT_TRUE(upload.init(server->url(), "alice", "alice-password"));
    seed(json::array({{{"path", "/webdav/alice/Docs/"}}}));
    processor->configure({{"userName", "alice"}}, PVWebdavClient(alice));
    sync.writeFile("Docs/.keep", "");
    PVFile folder;
    folder.path = folder.pathOrig = folder.itemId = "Docs\\";
    folder.displayName = "Docs";
    folder.isDirectory = true;
    folder.pathReverse = PVFile::reversePath(folder.path);
    folder.localState = PVFile::ON_LOCAL;
    folder.remoteState = PVFile::ON_REMOTE;
    folder.storeState = PVFile::STORE_LOCAL;
    context->files().add(folder);
  }
  void TearDown() override { processor.reset(); }

  // The stored row of Docs\<name> in the given states, with the server's current tag
  // when the server holds the file.
  PVFile row(const std::string& name, PVFile::State local, PVFile::State remote) {
    PVFile record;
    record.path = record.pathOrig = "Docs\\" + name;
    record.dir = record.dirOrig = "Docs\\";
    record.displayName = record.itemId = name;
    record.parentId = "Docs\\";
    record.pathReverse = PVFile::reversePath(record.path);
    record.localState = local;
    record.remoteState = remote;
    record.storeState = PVFile::STORE_LOCAL;
    const json held = node(serverPath(name));
    if (!held.is_null()) {
      const std::string tag = held["etag"];
      record.etag.setPackedHash(tag.substr(1, tag.size() - 2));
    }
    context->files().add(record);
    return record;
  }
  PVFile stored(const PVFile& record) {
    PVFile out;
    context->files().tryGetRecord(record, out);
    return out;
  }
  static std::string serverPath(const std::string& name) { return "/webdav/alice/Docs/" + name; }
  std::string content(const std::string& name) {
    const json n = node(serverPath(name));
    if (n.is_null()) return "<none>";
    return ov::OVString::base64decode(n["content_b64"]);
  }
  std::string localPath(const std::string& name) { return sync.nativeOf("Docs/" + name); }

  ov::test::TempDir sync;
  PVWebdavClient upload;
  std::shared_ptr<PVCommandsProcessor> processor;
};

TEST_F(PVServerCommandGuardTest, EveryServerCommandChecksItsTargetJustBeforeItActs) {
  struct Case {
    Kind kind;
    Change change;
    // the server's file at the command's path after it, and at a move's target
    const char* serverAfter;
    const char* targetAfter;
    // the row's states after it; -1: the row is gone
    int local;
    int remote;
  };
  const Case cases[] = {
      // carried out when nothing changed
      {Kind::CreateFile, Change::None, "mine", "", 1, 2},
      {Kind::UpdateFile, Change::None, "mine", "", 1, 2},
      {Kind::DeleteFile, Change::None, "<none>", "", -1, -1},
      {Kind::MoveFile, Change::None, "<none>", "seen", 1, 2},
      // the file changed here after the pass: the upload is left to the next pass, which
      // finds the row as it was and the file changed
      {Kind::CreateFile, Change::LocalSave, "<none>", "", 1, 0},
      {Kind::UpdateFile, Change::LocalSave, "seen", "", 3, 2},
      {Kind::CreateFile, Change::LocalAtomicSave, "<none>", "", 1, 0},
      {Kind::UpdateFile, Change::LocalAtomicSave, "seen", "", 3, 2},
      // only its attributes changed (another name of the same file made a placeholder,
      // say): the row does not show it, and is handed back to the next pass all the same
      {Kind::CreateFile, Change::LocalAttributes, "<none>", "", 1, 0},
      {Kind::UpdateFile, Change::LocalAttributes, "seen", "", 3, 2},
      // another client's version came in: it is never replaced, deleted or moved; an
      // upload marks both sides changed (the collision path keeps both), a delete or a
      // move leaves the row for the next pass to see the server's change
      {Kind::CreateFile, Change::ServerWrite, "theirs", "", 3, 3},
      {Kind::UpdateFile, Change::ServerWrite, "theirs", "", 3, 3},
      {Kind::DeleteFile, Change::ServerWrite, "theirs", "", 4, 2},
      {Kind::MoveFile, Change::ServerWrite, "theirs", "<none>", 6, 2},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(kindName(c.kind)) + ", " + changeName(c.change));
    const std::string name = "f" + std::to_string(++round) + ".txt";
    const std::string moved = "f" + std::to_string(round) + "-moved.txt";
    // The decision: the row and the file as the pass saw them.
    const bool onServer = c.kind != Kind::CreateFile;
    if (onServer) seed(json::array({{{"path", serverPath(name)}, {"content", "seen"}}}));
    const bool here = c.kind == Kind::CreateFile || c.kind == Kind::UpdateFile;
    if (here) sync.writeFile("Docs/" + name, "mine");
    PVFile::State local = PVFile::ON_MODIFIED;
    if (c.kind == Kind::CreateFile) local = PVFile::ON_LOCAL;
    if (c.kind == Kind::DeleteFile) local = PVFile::ON_DELETED;
    if (c.kind == Kind::MoveFile) local = PVFile::ON_MOVED;
    PVFile record = row(name, local, onServer ? PVFile::ON_REMOTE : PVFile::ON_UNKNOWN);
    if (c.kind == Kind::MoveFile) {
      context->files().update(
          record, [&moved](PVFile& r) { r.pathRename = "Docs\\" + moved; }, false);
      record = stored(record);
    }
    std::unique_ptr<cmd::PVICommand, void (*)(cmd::PVICommand*)> command(
        nullptr, [](cmd::PVICommand* made) { made->release(); });
    if (here) {
      record.absolutePath = localPath(name);
      record.seen = PVLocalGuard::look(ov::fs::OVPath(record.absolutePath.c_str()));
      ASSERT_EQ(record.seen->state, PVLocalSeen::PRESENT);
      auto* stream = new ov::OVInputFilesStream(ov::fs::OVFile(record.absolutePath), true);
      if (c.kind == Kind::CreateFile) {
        command.reset(new cmd::PVCCreateFile(record, stream));
      } else {
        command.reset(new cmd::PVCUpdateFile(record, stream));
      }
    } else if (c.kind == Kind::DeleteFile) {
      command.reset(new cmd::PVCDeleteFile(record));
    } else {
      command.reset(new cmd::PVCMoveFile(record));
    }

    // The change between the decision and the action.
    switch (c.change) {
      case Change::None:
        break;
      case Change::LocalSave: {
        std::ofstream(localPath(name), std::ios::binary | std::ios::trunc) << "mine, saved again";
        break;
      }
      case Change::LocalAtomicSave: {
        sync.writeFile("Docs/." + name + ".tmp", "mine, saved again");
        ASSERT_EQ(std::rename(localPath("." + name + ".tmp").c_str(), localPath(name).c_str()), 0);
        break;
      }
      case Change::LocalAttributes: {
        // The same mode again: only the change time moves (at the clock's next tick).
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (PVLocalGuard::holds(record.seen, ov::fs::OVPath(record.absolutePath.c_str())) &&
               std::chrono::steady_clock::now() < deadline) {
          std::filesystem::permissions(localPath(name), std::filesystem::perms::owner_read,
                                       std::filesystem::perm_options::add);
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_FALSE(PVLocalGuard::holds(record.seen, ov::fs::OVPath(record.absolutePath.c_str())));
        break;
      }
      case Change::ServerWrite:
        seed(json::array({{{"path", serverPath(name)}, {"content", "theirs"}}}));
        break;
    }

    context->activity().takeHandedBack();
    command->accept(processor.get(), ov::OVCancellationToken::None);
    // A command that did nothing for a change here hands its row back to the next pass.
    const bool leftHere = here && c.change != Change::None && c.change != Change::ServerWrite;
    EXPECT_EQ(context->activity().takeHandedBack().count(record.path), leftHere ? 1u : 0u);

    EXPECT_EQ(content(name), c.serverAfter);
    if (c.kind == Kind::MoveFile) {
      EXPECT_EQ(content(moved), c.targetAfter);
    }
    PVFile after;
    PVFile probe;
    probe.path = record.path;
    const bool rowThere = context->files().tryGetRecord(probe, after);
    if (c.local < 0) {
      EXPECT_FALSE(rowThere);
    } else if (c.kind == Kind::MoveFile && c.change == Change::None) {
      PVFile target;
      target.path = "Docs\\" + moved;
      EXPECT_TRUE(context->files().tryGetRecord(target, after));
      EXPECT_EQ(static_cast<int>(after.localState), c.local);
      EXPECT_EQ(static_cast<int>(after.remoteState), c.remote);
    } else {
      EXPECT_TRUE(rowThere);
      EXPECT_EQ(static_cast<int>(after.localState), rowThere ? c.local : -1);
      EXPECT_EQ(static_cast<int>(after.remoteState), rowThere ? c.remote : -1);
    }
    // The user's file here is never touched by a server command.
    if (c.change == Change::LocalSave || c.change == Change::LocalAtomicSave) {
      EXPECT_EQ(ov::test::readAll(localPath(name)), "mine, saved again");
    }
  }
}

// A folder made here goes to the server (MKCOL) only while the folder the pass found
// here is still here: one deleted, moved away or replaced by another since (by the
// user, or by the server's own move or deletion of it carried out here) is not made
// again on the server; its row is handed back to the next pass.
TEST_F(PVServerCommandGuardTest, AFolderIsMadeOnTheServerOnlyWhileTheOneFoundHereIsHere) {
  struct Case {
    const char* name;
    // Changes the folder found here; given where another place is.
    std::function<void(const std::string& folder, const std::string& elsewhere)> change;
    bool made;
  };
  const Case cases[] = {
      {"nothing changed", nullptr, true},
      {"deleted here",
       [](const std::string& folder, const std::string&) { std::filesystem::remove_all(folder); },
       false},
      {"moved away here",
       [](const std::string& folder, const std::string& elsewhere) {
         std::filesystem::rename(folder, elsewhere);
       },
       false},
      {"another folder in its place",
       [](const std::string& folder, const std::string&) {
         std::filesystem::remove_all(folder);
         std::filesystem::create_directories(folder);
       },
       false},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(localPath("Elsewhere"));
    const std::string name = "New" + std::to_string(++round);
    const std::string folder = localPath(name);
    std::filesystem::create_directories(folder);
    PVFile record = row(name + "\\", PVFile::ON_LOCAL, PVFile::ON_UNKNOWN);
    record.displayName = name;
    record.isDirectory = true;
    record.seen = PVLocalGuard::look(ov::fs::OVPath((folder + "/").c_str()));
    ASSERT_EQ(record.seen->state, PVLocalSeen::PRESENT);
    if (c.change) c.change(folder, localPath("Elsewhere"));
    context->activity().takeHandedBack();
    cmd::PVCCreateDir command(record);
    command.accept(processor.get(), ov::OVCancellationToken::None);
    EXPECT_EQ(!node(serverPath(name)).is_null(), c.made);
    EXPECT_EQ(context->activity().takeHandedBack().count(record.path), c.made ? 0u : 1u);
    EXPECT_EQ(stored(record).remoteState, c.made ? PVFile::ON_REMOTE : PVFile::ON_UNKNOWN);
  }
}

}  // namespace
}  // namespace pvtest
