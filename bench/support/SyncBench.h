#pragma once
// Set-up shared by the benchmarks that run the sync core end to end against the
// project's test server: a listener that hears nothing but the end of the queues' work,
// the server tree of N entries in folders of K files, the account's settings, and the
// wait for every entry to be in step that does not load what it measures.

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>

#include "modules/core/src/PVSettings.h"
#include "modules/core/src/common/PVFile.h"
#include "modules/core/src/common/PVQuietContextListener.h"
#include "runtime/tests/support/OVTempDir.h"
#include "support/BenchTable.h"
#include "webdav/tests/support/PVTestServer.h"

namespace bench {

// Hears nothing but the end of the queues' work (every command done), which wakes
// whoever waits in waitForEnd.
class SyncListener : public pv::PVQuietContextListener {
 public:
  void onProgressFinished() override {
    {
      std::lock_guard<std::mutex> lock(_mutex);
      ++_ends;
    }
    _changed.notify_all();
  }

  // Waits until the queues' work ended more often than `seen` times, or `wait` passed;
  // returns the count of ends so far.
  uint64_t waitForEnd(uint64_t seen, std::chrono::milliseconds wait) {
    std::unique_lock<std::mutex> lock(_mutex);
    _changed.wait_for(lock, wait, [this, seen] { return _ends > seen; });
    return _ends;
  }

 private:
  std::mutex _mutex;
  std::condition_variable _changed;
  uint64_t _ends = 0;
};

// The server tree under alice's home: `entries` entries in folders F0, F1 ... of
// `perFolder` one-byte files each ("fN.txt"), every folder counted as an entry.
inline nlohmann::json treeNodes(int entries, int perFolder) {
  nlohmann::json nodes = nlohmann::json::array();
  for (int made = 0; made < entries;) {
    const std::string folder = "/webdav/alice/F" + std::to_string(made / (perFolder + 1)) + "/";
    nodes.push_back({{"path", folder}});
    ++made;
    for (int file = 0; file < perFolder && made < entries; ++file, ++made) {
      nodes.push_back({{"path", folder + "f" + std::to_string(file) + ".txt"}, {"content", "x"}});
    }
  }
  return nodes;
}

// Writes alice's account on `server` into dir/settings.ini, syncing into dir/Sync
// (made here), running, over the test server's plain http (the user's confirmation).
inline void writeSettings(ov::test::TempDir& dir, pv::test::PVTestServer& server) {
  dir.makeDir("Sync");
  pv::PVSettings settings(ov::fs::OVPath::parse(dir.nativeOf("settings.ini")));
  settings.setServer(server.url());
  settings.setUserName("alice");
  settings.setUserPass("alice-password");
  settings.setSyncPath(dir.nativeOf("Sync"));
  settings.setPlainHttpConfirmed(true);
  settings.isRuntimePaused(false);
  settings.serialize();
}

// Counts the entries in step (present here and on the server) on a read-only connection
// of its own: in WAL mode it reads beside the sync's writers instead of queueing on the
// store's connection.
class InStepCounter {
 public:
  explicit InStepCounter(const std::string& database) {
    if (sqlite3_open_v2(database.c_str(), &_db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
      throw std::runtime_error("cannot open " + database);
    }
    sqlite3_busy_timeout(_db, 30000);
    sqlite3_prepare_v2(_db,
                       "SELECT count(*) FROM files_view_indexed WHERE localState = ? AND "
                       "remoteState = ?",
                       -1, &_statement, nullptr);
  }
  ~InStepCounter() {
    sqlite3_finalize(_statement);
    sqlite3_close(_db);
  }
  InStepCounter(const InStepCounter&) = delete;
  InStepCounter& operator=(const InStepCounter&) = delete;

  int count() {
    sqlite3_bind_int(_statement, 1, static_cast<int>(pv::PVFile::ON_LOCAL));
    sqlite3_bind_int(_statement, 2, static_cast<int>(pv::PVFile::ON_REMOTE));
    const int counted =
        sqlite3_step(_statement) == SQLITE_ROW ? sqlite3_column_int(_statement, 0) : 0;
    sqlite3_reset(_statement);
    return counted;
  }

 private:
  sqlite3* _db = nullptr;
  sqlite3_stmt* _statement = nullptr;
};

// Waits until `expected` entries are in step, measured by `clock`; throws after an hour.
// The count reads every row of the store (a sizeable share of a core at 200k entries
// when it ran every 100 ms), so it runs when the queues' work ends, when every entry is
// most likely done, and otherwise at an interval of a twentieth of the time waited so
// far (0.2 to 5 s): the count costs a few per cent of the figure's time at most, and the
// end is seen at once.
inline void waitInStep(SyncListener& listener, InStepCounter& counter, int expected,
                       const Stopwatch& clock) {
  uint64_t ends = listener.waitForEnd(0, std::chrono::milliseconds(0));
  while (counter.count() < expected) {
    if (clock.seconds() > 3600) throw std::runtime_error("the entries were not in step");
    const auto wait = std::chrono::milliseconds(
        std::clamp(static_cast<int64_t>(clock.ms() / 20), int64_t{200}, int64_t{5000}));
    ends = listener.waitForEnd(ends, wait);
  }
}

}  // namespace bench
