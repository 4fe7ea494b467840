#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "PVEngineTestSupport.h"
#include "modules/core/src/common/PVLocalSeen.h"
#include "modules/core/src/engine/PVCommandGeneration.h"
#include "runtime/fs/OVPlaceholder.h"
#include "runtime/platform/cloudfiles/OVCloudFilter.h"
#include "runtime/platform/fs/OVNativeFile.h"

namespace {

using pv::PVFile;
using Commands = std::vector<std::string>;

// Command generation over queues whose dispatchers do not run: what one record turns
// into stays on the queues to be read. The batch start is told to the listener, as the
// diff pool does for a fresh batch.
class PVCommandGenerationTest : public pvtest::EngineFixture {
 protected:
  void SetUp() override {
    EngineFixture::SetUp();
    listener = new pvtest::RecordingListener();
    context->setNotificationListener(ov::OVAutoPtr<pv::PVIContextNotificationListener>(listener));
    listener->retain();
  }
  void TearDown() override {
    if (listener) listener->release();
    EngineFixture::TearDown();
  }

  // Returns whether the record is to be handed on again.
  bool generate(PVFile& record) {
    pv::PVCommandGeneration commands(ov::OVAutoPtr<pv::PVILocalSyncModule>(local),
                                     ov::OVAutoPtr<pv::PVISyncModule>(server), context,
                                     [this] { listener->onProgressStarted(); });
    return commands.generate(record);
  }

  // The same within a pass that began before `during` ran (the user's change while
  // the pass runs).
  bool generateInPass(PVFile& record, const std::function<void()>& during) {
    pv::PVCommandGeneration commands(ov::OVAutoPtr<pv::PVILocalSyncModule>(local),
                                     ov::OVAutoPtr<pv::PVISyncModule>(server), context,
                                     [this] { listener->onProgressStarted(); });
    commands.beginPass();
    during();
    return commands.generate(record);
  }

  pvtest::RecordingListener* listener = nullptr;
};

// Every row of the command table, for a directory and for a file, and pairs without a
// row. "+" in `events` marks the batch start; a notice or a removal is named.
TEST_F(PVCommandGenerationTest, EveryStatePairFollowsTheTable) {
  struct Side {
    Commands output;
    Commands input;
    std::vector<std::string> events;
  };
  using State = PVFile::State;
  const State onUnknown = PVFile::ON_UNKNOWN;
  const State onLocal = PVFile::ON_LOCAL;
  const State onRemote = PVFile::ON_REMOTE;
  const State onModified = PVFile::ON_MODIFIED;
  const State onDeleted = PVFile::ON_DELETED;
  const State nameFixed = pv::PVFile::ON_NAME_FIXED;
  const State moved = pv::PVFile::ON_MOVED;
  struct Case {
    State local;
    State remote;
    Side directory;
    Side file;
  };
  const std::string dir = "CreateDir Docs\\Sub\\";
  const std::string started = "started";
  const std::string dirGone = "dir deleted Docs\\Sub\\";
  const std::string fileGone = "deleted Docs\\a.txt";
  const std::string modifiedDeleted =
      "notify 2 Collision! Local is modified while remote is deleted.";
  const std::string deletedModified =
      "notify 2 Collision! Local is deleted while remote is modified.";
  const Case cases[] = {
      {onLocal, onUnknown, {{dir}, {}, {started}}, {{"CreateFile Docs\\a.txt"}, {}, {started}}},
      {onLocal,
       onModified,
       {{}, {"UpdateDir Docs\\Sub\\"}, {started}},
       {{}, {"UpdateFile Docs\\a.txt"}, {started}}},
      {onLocal,
       onDeleted,
       {{}, {"DeleteDir Docs\\Sub\\"}, {started}},
       {{}, {"DeleteFile Docs\\a.txt"}, {started}}},
      {onLocal,
       moved,
       {{}, {"MovePath Docs\\Sub\\"}, {started}},
       {{}, {"UpdateFile Docs\\a.txt"}, {started}}},
      {onModified,
       onRemote,
       {{"UpdateDir Docs\\Sub\\"}, {}, {started}},
       {{"CreateFile Docs\\a.txt"}, {}, {started}}},
      {nameFixed,
       onRemote,
       {{"UpdateDir Docs\\Sub\\"}, {}, {started}},
       {{"CreateFile Docs\\a.txt"}, {}, {started}}},
      {onModified,
       onUnknown,
       {{"UpdateDir Docs\\Sub\\"}, {}, {started}},
       {{"UpdateFile Docs\\a.txt"}, {}, {started}}},
      {onModified,
       onModified,
       {{}, {"UpdateDir Docs\\Sub\\"}, {started}},
       {{}, {"UpdateFile Docs\\a.txt"}, {started}}},
      {onModified, onDeleted, {{}, {}, {modifiedDeleted}}, {{}, {}, {modifiedDeleted}}},
      {onModified,
       moved,
       {{}, {"MovePath Docs\\Sub\\"}, {started}},
       {{}, {"UpdateFile Docs\\a.txt"}, {started}}},
      {onDeleted, onUnknown, {{}, {}, {dirGone}}, {{}, {}, {fileGone}}},
      {onDeleted,
       onRemote,
       {{"DeleteDir Docs\\Sub\\"}, {}, {started}},
       {{"DeleteFile Docs\\a.txt"}, {}, {started}}},
      {onDeleted, onModified, {{}, {}, {deletedModified}}, {{}, {}, {deletedModified}}},
      {onDeleted,
       onDeleted,
       {{}, {"DeleteDir Docs\\Sub\\"}, {}},
       {{}, {"DeleteFile Docs\\a.txt"}, {}}},
      {onUnknown, onUnknown, {{}, {}, {dirGone}}, {{}, {}, {fileGone}}},
      {onUnknown, onRemote, {{}, {dir}, {started}}, {{}, {"CreateFile Docs\\a.txt"}, {started}}},
      {onUnknown, onModified, {{}, {dir}, {started}}, {{}, {"CreateFile Docs\\a.txt"}, {started}}},
      {onUnknown, onDeleted, {{}, {}, {dirGone}}, {{}, {}, {fileGone}}},
      {moved,
       onRemote,
       {{"MovePath Docs\\Sub\\"}, {}, {started}},
       {{"MoveFile Docs\\a.txt"}, {}, {started}}},
      {moved,
       onModified,
       {{}, {"UpdateDir Docs\\Sub\\"}, {started}},
       {{}, {"UpdateFile Docs\\a.txt"}, {started}}},
      {moved,
       moved,
       {{}, {"MovePath Docs\\Sub\\"}, {started}},
       {{}, {"UpdateFile Docs\\a.txt"}, {started}}},
      // Pairs without a row.
      {onLocal, onRemote, {{}, {}, {}}, {{}, {}, {}}},
      {moved, onUnknown, {{}, {}, {}}, {{}, {}, {}}},
      {moved, onDeleted, {{}, {}, {}}, {{}, {}, {}}},
      {nameFixed, onUnknown, {{}, {}, {}}, {{}, {}, {}}},
      {onRemote, onLocal, {{}, {}, {}}, {{}, {}, {}}},
  };
  storeRow("", "Docs\\", "Docs", 1, 2);
  root.writeFile("Docs/a.txt", "hello");
  for (const Case& c : cases) {
    for (bool directory : {true, false}) {
      SCOPED_TRACE(std::to_string(c.local) + "," + std::to_string(c.remote) +
                   (directory ? " directory" : " file"));
      const Side& expected = directory ? c.directory : c.file;
      PVFile stored = directory ? storeRow("Docs\\", "Sub\\", "Sub", c.local, c.remote)
                                : storeRow("Docs\\", "a.txt", "a.txt", c.local, c.remote);
      if (!directory) setColumn("Docs\\a.txt", "size", "5");
      PVFile record = row(directory ? "Docs\\Sub\\" : "Docs\\a.txt");
      ASSERT_FALSE(record.path.empty());
      const std::size_t outBefore = output->queued().size();
      const std::size_t inBefore = input->queued().size();
      listener->clear();
      EXPECT_FALSE(generate(record));
      const Commands out = output->queued();
      const Commands in = input->queued();
      EXPECT_EQ(Commands(out.begin() + static_cast<std::ptrdiff_t>(outBefore), out.end()),
                expected.output);
      EXPECT_EQ(Commands(in.begin() + static_cast<std::ptrdiff_t>(inBefore), in.end()),
                expected.input);
      EXPECT_EQ(listener->events(), expected.events);
      // A file the local side has is read where it lies on the disk.
      std::vector<PVFile> sent = output->records();
      sent.erase(sent.begin(), sent.begin() + static_cast<std::ptrdiff_t>(outBefore));
      const std::vector<PVFile> received = input->records();
      sent.insert(sent.end(), received.begin() + static_cast<std::ptrdiff_t>(inBefore),
                  received.end());
      for (const PVFile& one : sent) {
        if (one.isDirectory) continue;
        const bool onDisk = c.local != 0 && c.local != 4;
        EXPECT_EQ(one.absolutePath, onDisk ? root.text("Docs/a.txt") : std::string());
      }
      // A removal takes the row out of the store; anything else leaves it.
      const bool removed = !expected.events.empty() &&
                           (expected.events[0] == dirGone || expected.events[0] == fileGone);
      EXPECT_EQ(row(directory ? "Docs\\Sub\\" : "Docs\\a.txt").path.empty(), removed);
      store().remove(stored);
    }
  }
}

// A record whose local place or rename target is not a plain name inside the sync
// folder gets no command at all, whatever its states ask for.
TEST_F(PVCommandGenerationTest, RecordsWithUnsafeNamesGetNoCommand) {
  struct Case {
    const char* name;
    int local;
    int remote;
    const char* rename;
  };
  const Case cases[] = {
      {"..", 0, 2, ""},
      {"a/b.txt", 1, 0, ""},
      {"bell\x07.txt", 0, 2, ""},
      {"a.txt", 6, 2, "..\\..\\outside.txt"},
      {"a.txt", 6, 2, "Docs\\\\twice.txt"},
  };
  storeRow("", "Docs\\", "Docs", 1, 2);
  root.writeFile("Docs/a.txt", "hello");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + std::string(" ") + c.rename);
    PVFile stored = storeRow("Docs\\", "item.txt", c.name, c.local, c.remote);
    setColumn("Docs\\item.txt", "pathRename", c.rename);
    PVFile record = row("Docs\\" + std::string(c.name));
    ASSERT_FALSE(record.path.empty());
    EXPECT_FALSE(generate(record));
    EXPECT_TRUE(output->queued().empty());
    EXPECT_TRUE(input->queued().empty());
    EXPECT_TRUE(listener->events().empty());
    store().remove(stored);
  }
}

// A new empty local file is announced but neither converted nor uploaded.
TEST_F(PVCommandGenerationTest, ANewEmptyLocalFileAnnouncesTheBatchOnly) {
  storeRow("", "Docs\\", "Docs", 1, 2);
  root.writeFile("Docs/e.txt", "");
  storeRow("Docs\\", "e.txt", "e.txt", 1, 0);
  PVFile record = row("Docs\\e.txt");
  EXPECT_TRUE(generate(record));
  EXPECT_TRUE(output->queued().empty());
  EXPECT_EQ(listener->events(), std::vector<std::string>{"started"});
}

// A placeholder whose content was freed up after the pass read it holds nothing here:
// whatever its states say, nothing of it goes up (an upload would send the empty file
// beneath the placeholder over the server's bytes). The same file with its content
// here goes up.
TEST_F(PVCommandGenerationTest, AFileWhoseContentIsAwayIsNotUploaded) {
  namespace pfs = ov::platform::fs;
  struct Case {
    const char* name;
    int local;
    int remote;
    bool away;
    size_t uploads;
  };
  const Case cases[] = {
      {"edited.txt", PVFile::ON_MODIFIED, PVFile::ON_REMOTE, true, 0},
      {"new.txt", PVFile::ON_LOCAL, PVFile::ON_UNKNOWN, true, 0},
      {"both.txt", PVFile::ON_MODIFIED, PVFile::ON_UNKNOWN, true, 0},
      {"here.txt", PVFile::ON_MODIFIED, PVFile::ON_REMOTE, false, 1},
  };
  storeRow("", "Docs\\", "Docs", 1, 2);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    root.writeFile(std::string("Docs/") + c.name, "the server's bytes");
    if (c.away) {
      ASSERT_TRUE(pfs::OVNativeFile::setStoredAttributes(root.text(std::string("Docs/") + c.name),
                                                         pfs::kAttributeRecallOnDataAccess));
    }
    storeRow("Docs\\", c.name, c.name, c.local, c.remote);
    PVFile record = row(std::string("Docs\\") + c.name);
    ASSERT_FALSE(record.path.empty());
    record.size = 18;
    const size_t before = output->queued().size();
    EXPECT_FALSE(generate(record));
    EXPECT_EQ(output->queued().size() - before, c.uploads);
    EXPECT_TRUE(input->queued().empty());
  }
}

// An entry that appeared where the pass found none (a file saved under a new server
// file's name, a file made again after its deletion here) is not what the pass saw: the
// command's check says nothing was there, so that the download does not replace it nor
// the deletion remove it, and it is not made a placeholder in sync, which would let its
// bytes be freed up. A file the pass found keeps what it was seen as.
TEST_F(PVCommandGenerationTest, AnEntryThatAppearedSinceThePassIsNotWhatItSaw) {
  namespace cf = ov::platform::cloudfiles;
  cf::OVCfCallbackRegistration none[] = {{cf::OVCfCallbackType::None, nullptr}};
  const std::string rootText = rootPath().toString();
  auto& placeholders = ov::fs::OVPlaceholder::instance();
  placeholders.setAccess(true);
  ASSERT_TRUE(placeholders.rootRegistration(rootText, "alice", none));
  struct Case {
    const char* name;
    bool folder;
    int local;
    int remote;
    pv::PVLocalSeen::State seen;
  };
  const Case cases[] = {
      {"new-on-server.txt", false, PVFile::ON_UNKNOWN, PVFile::ON_REMOTE, pv::PVLocalSeen::ABSENT},
      {"changed-on-server.txt", false, PVFile::ON_UNKNOWN, PVFile::ON_MODIFIED,
       pv::PVLocalSeen::ABSENT},
      {"deleted-on-both.txt", false, PVFile::ON_DELETED, PVFile::ON_DELETED,
       pv::PVLocalSeen::ABSENT},
      {"Deleted on both", true, PVFile::ON_DELETED, PVFile::ON_DELETED, pv::PVLocalSeen::ABSENT},
      {"known-here.txt", false, PVFile::ON_LOCAL, PVFile::ON_MODIFIED, pv::PVLocalSeen::PRESENT},
  };
  storeRow("", "Docs\\", "Docs", 1, 2);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A folder made again holds the user's file.
    const std::string relative =
        std::string("Docs/") + c.name + (c.folder ? "/the user's file.txt" : "");
    root.writeFile(relative, "the user's bytes");
    const std::string id = std::string(c.name) + (c.folder ? "\\" : "");
    storeRow("Docs\\", id, c.name, c.local, c.remote);
    PVFile record = row("Docs\\" + id);
    ASSERT_FALSE(record.path.empty());
    record.size = 9;
    generate(record);
    const std::vector<PVFile> commands = input->records();
    ASSERT_FALSE(commands.empty());
    EXPECT_EQ(commands.back().path, record.path);
    EXPECT_EQ(commands.back().seen->state, c.seen);
    cf::OVCfPlaceholderInfo info;
    EXPECT_FALSE(cf::OVCloudFilter::getPlaceholderInfo(root.nativeOf(relative), info) &&
                 info.inSync);
    EXPECT_EQ(root.readFile(relative), "the user's bytes");
  }
  placeholders.disconnect();
  placeholders.rootUnregistration(rootText);
}

// A command that makes or replaces an entry here carries what the pass saw of the
// folder the entry goes into (the command checks it when it acts): the folder's
// identity where it is here, nothing there where it is still to come (its own command
// comes first), no look at the sync folder itself nor for a command that makes nothing
// here. A folder made on the server carries the folder the pass found here.
TEST_F(PVCommandGenerationTest, ACommandCarriesTheFolderThePassSaw) {
  using State = pv::PVLocalSeen::State;
  struct Case {
    const char* name;
    const char* parent;  // stored path of the item's folder ("" at the top)
    const char* item;
    int local;
    int remote;
    bool output;
    // What the command carries of its folder (of the folder itself for an upload of one).
    State seen;
    const char* folder;  // whose identity it is, relative to the sync folder
  };
  const Case cases[] = {
      {"a new server file", "Docs\\", "new.txt", 0, 2, false, State::PRESENT, "Docs"},
      {"a changed server file", "Docs\\", "known.txt", 1, 3, false, State::PRESENT, "Docs"},
      {"a new server folder", "Docs\\", "Sub\\", 0, 2, false, State::PRESENT, "Docs"},
      {"a server file in a folder still to come", "Later\\", "new.txt", 0, 2, false, State::ABSENT,
       nullptr},
      {"a new server file at the top", "", "top.txt", 0, 2, false, State::UNSEEN, nullptr},
      {"a deletion", "Docs\\", "gone.txt", 1, 4, false, State::UNSEEN, nullptr},
      {"a folder made here", "Docs\\", "Mine\\", 1, 0, true, State::PRESENT, "Docs/Mine"},
  };
  storeRow("", "Docs\\", "Docs", 1, 2);
  storeRow("", "Later\\", "Later", 0, 2);
  root.writeFile("Docs/known.txt", "known");
  root.writeFile("Docs/gone.txt", "gone");
  root.makeDir("Docs/Mine");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string item = c.item;
    const std::string name = item.back() == '\\' ? item.substr(0, item.size() - 1) : item;
    storeRow(c.parent, item, name, c.local, c.remote);
    PVFile record = row(std::string(c.parent) + item);
    ASSERT_FALSE(record.path.empty());
    auto made = [this, &c] { return c.output ? output->records() : input->records(); };
    const std::size_t before = made().size();
    generate(record);
    const std::vector<PVFile> commands = made();
    ASSERT_EQ(commands.size(), before + 1);
    const pv::PVLocalSeen& seen = c.output ? commands.back().seen : commands.back().seenFolder;
    EXPECT_EQ(seen.state, c.seen);
    if (c.folder) {
      EXPECT_EQ(seen.identity, uidOf(c.folder));
    }
  }
}

// A file the pass took for unchanged, written since its bytes were last found to be
// the row's (the store keeps the stamp it had then): a download of the server's version
// would replace the edit, and the server's deletion remove it. The command waits for
// the next pass, which lists the folder again. Unwritten, or with nothing remembered to
// tell (no knowing), or with its content away (nothing of it here), the command is made.
TEST_F(PVCommandGenerationTest, AFileWrittenSinceItsBytesWereFoundIsLeftForTheNextPass) {
  struct Case {
    const char* name;
    int remote;       // the server's change
    bool remembered;  // the store kept the stamp of the row's bytes
    bool written;     // the user wrote the file since
    bool away;        // its content is on the server only
    bool command;
  };
  const Case cases[] = {
      {"edited-changed.txt", PVFile::ON_MODIFIED, true, true, false, false},
      {"edited-deleted.txt", PVFile::ON_DELETED, true, true, false, false},
      {"kept-changed.txt", PVFile::ON_MODIFIED, true, false, false, true},
      {"unknown-changed.txt", PVFile::ON_MODIFIED, false, true, false, true},
      {"away-changed.txt", PVFile::ON_MODIFIED, true, true, true, true},
  };
  storeRow("", "Docs\\", "Docs", 1, 2);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string relative = std::string("Docs/") + c.name;
    root.writeFile(relative, "the synced bytes");
    storeRow("Docs\\", c.name, c.name, PVFile::ON_LOCAL, c.remote);
    PVFile stored = row(std::string("Docs\\") + c.name);
    ASSERT_FALSE(stored.path.empty());
    stored.absolutePath = root.nativeOf(relative);
    const pv::PVHash hash = stored.computeLocalHash();
    store().updateWithUID(
        stored, [hash](PVFile& r) { r.hash = hash; }, false, uidOf(relative));
    if (c.remembered) {
      ov::fs::OVFile::ContentStamp stamp;
      ASSERT_TRUE(ov::fs::OVFile(rootPath().toString() + relative).getContentStamp(stamp));
      store().rememberHash(stamp, hash);
    }
    if (c.written) {
      std::ofstream out(root.nativeOf(relative), std::ios::app);
      out << " and the user's edit";
    }
    if (c.away) {
      ASSERT_TRUE(ov::platform::fs::OVNativeFile::setStoredAttributes(
          root.nativeOf(relative), ov::platform::fs::kAttributeRecallOnDataAccess));
    }
    store().clearMemdb();
    PVFile record = row(std::string("Docs\\") + c.name);
    ASSERT_EQ(record.hash.value, hash.value);
    const size_t before = input->queued().size();
    EXPECT_EQ(generate(record), !c.command);
    EXPECT_EQ(input->queued().size() - before, c.command ? 1u : 0u);
    // Left: the folder is listed again by the next pass.
    EXPECT_EQ(store().getMemdb(0).empty(), c.command);
    if (c.command) {
      EXPECT_EQ(input->records().back().seen->state, pv::PVLocalSeen::PRESENT);
    }
  }
}

// What changed below a folder or in a file taken for unchanged while the pass ran is
// no longer what the pass saw: the server's deletion of the folder would take a file
// saved into it along, and a download would replace an edit. The command waits for the
// next pass. What last changed before the pass began gets its command.
TEST_F(PVCommandGenerationTest, WhatChangedWhileThePassRanIsLeftForTheNextPass) {
  struct Case {
    const char* name;
    bool folder;
    bool changed;  // while the pass runs
  };
  const Case cases[] = {
      {"Saved into", true, true},
      {"Untouched", true, false},
      {"edited.txt", false, true},
      {"kept.txt", false, false},
  };
  storeRow("", "Docs\\", "Docs", 1, 2);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string relative = std::string("Docs/") + c.name;
    const std::string id = std::string(c.name) + (c.folder ? "\\" : "");
    if (c.folder) {
      root.writeFile(relative + "/old.txt", "synced");
      storeRow("Docs\\", id, c.name, PVFile::ON_LOCAL, PVFile::ON_DELETED);
    } else {
      root.writeFile(relative, "synced");
      storeRow("Docs\\", id, c.name, PVFile::ON_LOCAL, PVFile::ON_MODIFIED);
    }
    PVFile record = row("Docs\\" + id);
    ASSERT_FALSE(record.path.empty());
    if (!c.folder) {
      store().updateWithUID(
          record, [](PVFile&) {}, false, uidOf(relative));
      record = row("Docs\\" + id);
    }
    // The file system's clock moves in ticks: the last change lies a tick before the pass.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    store().clearMemdb();
    const size_t before = input->queued().size();
    const bool again = generateInPass(record, [&] {
      if (!c.changed) return;
      std::ofstream out(root.nativeOf(c.folder ? relative + "/new.txt" : relative), std::ios::app);
      out << "the user's work";
    });
    EXPECT_EQ(again, c.changed);
    EXPECT_EQ(input->queued().size() - before, c.changed ? 0u : 1u);
    EXPECT_EQ(store().getMemdb(0).empty(), !c.changed);
  }
}

// The table names each pair of states once.
TEST_F(PVCommandGenerationTest, TheTableHoldsEachPairOnce) {
  std::set<std::pair<int, int>> seen;
  for (const pv::PVCommandGeneration::Rule& rule : pv::PVCommandGeneration::table()) {
    EXPECT_TRUE(seen.insert({rule.local, rule.remote}).second) << rule.local << "," << rule.remote;
    EXPECT_EQ(pv::PVCommandGeneration::ruleFor(rule.local, rule.remote), &rule);
  }
  EXPECT_EQ(pv::PVCommandGeneration::ruleFor(1, 2), nullptr);
}

}  // namespace
