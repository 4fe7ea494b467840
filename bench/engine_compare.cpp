// One full comparison of the local sync folder against the state database, over a
// generated tree, against `find DIR -printf '%i %s %T@\n'` over the same tree.
//
//   bench_engine_compare [--files N] [--folders M] [--dir PARENT] [--again K]
//
// Builds N files (default 200,000) in M folders (default 2,000, at most 6 deep, mixed
// sizes) below a fresh folder in PARENT (default the system's temporary folder), stores
// every item as the engine would after a sync (identifier paths that differ from the
// display names, content hashes, identities), then times the local-to-database pass
// with nothing changed and again with 1% of the files rewritten. Prints files per
// second, the ratio to find and the peak RSS; the folder is removed at the end. The
// unchanged pass runs twice: the first hashes every file, the second finds them
// unchanged since; --again K runs that second pass K times (default 1, the figure is
// their mean), which gives a profiler the repeated pass to look at. The disk listings
// the pass reads are also timed alone, on one thread, against the same find.

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "modules/core/src/PVContextInstance.h"
#include "modules/core/src/common/PVSafePath.h"
#include "modules/core/src/engine/PVDiffDirectoryLocalToDatabase.h"
#include "modules/core/src/engine/PVDiffFileLocalToDatabase.h"
#include "modules/core/src/engine/PVFullPasses.h"
#include "modules/core/src/engine/PVListingComparer.h"
#include "modules/core/src/engine/PVListingReadAhead.h"
#include "modules/core/src/engine/PVStoredListingReadAhead.h"
#include "modules/core/src/modules/local/PVSyncLocalDirectoryList.h"
#include "runtime/crypto/OVDigest.h"
#include "runtime/crypto/OVHash.h"
#include "runtime/database/OVDBConnectionFactory.h"
#include "runtime/database/sqlite/OVDBSQLiteConnector.h"
#include "runtime/fs/OVFile.h"
#include "support/BenchTable.h"

namespace {

struct Options {
  long files = 200000;
  long folders = 2000;
  long again = 1;
  std::string parent = std::filesystem::temp_directory_path().string();
};

struct Folder {
  std::string display;  // "d0\d7\" (record form)
  std::string stored;   // "i0\i7\"
  std::string itemId;   // "i7\"
  std::string name;     // "d7"
};

std::string hexSha256(const std::string& text) {
  ov::crypto::OVHash hash;
  if (!ov::crypto::sha256(text, hash)) return std::string();
  return hash.toHex();
}

std::string nativeOf(const std::string& root, const std::string& record) {
  std::string out = root + "/";
  for (char c : record) out.push_back(c == '\\' ? '/' : c);
  return out;
}

std::string contentFor(long index, char fill) {
  static const size_t kSizes[] = {0, 120, 900, 2500, 4096, 7000, 16384, 300, 65536, 1500};
  return std::string(kSizes[index % 10], fill);
}

void check(int rc, sqlite3* db, const char* what) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
    std::fprintf(stderr, "%s: %s\n", what, sqlite3_errmsg(db));
    std::exit(1);
  }
}

// Stores every folder and file as an item in step on both sides.
void storeTree(const std::string& database, const std::string& root,
               const std::vector<Folder>& folders,
               const std::vector<std::pair<long, long>>& files) {
  sqlite3* db = nullptr;
  check(sqlite3_open(database.c_str(), &db), db, "open");
  check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db, "begin");
  sqlite3_stmt* insert = nullptr;
  check(sqlite3_prepare_v2(
            db,
            "INSERT INTO files_journal (pathReverse, path, dir, isDirectory, hash, localState, "
            "etag, size, remoteState, modified, storeState, displayName, updated, created, itemId, "
            "parentId, localUid) VALUES (?, ?, ?, ?, ?, 1, 'e:1', ?, 2, ?, 0, ?, "
            "'2020-01-01 00:00:00', '2020-01-01 00:00:00', ?, ?, ?)",
            -1, &insert, nullptr),
        db, "prepare");
  auto put = [&](const std::string& path, const std::string& dir, bool directory,
                 const std::string& hash, long size, const std::string& modified,
                 const std::string& name, const std::string& itemId, const std::string& parentId,
                 const std::string& uid) {
    std::string reversed(path.rbegin(), path.rend());
    sqlite3_bind_text(insert, 1, reversed.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 2, path.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 3, dir.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(insert, 4, directory ? 1 : 0);
    sqlite3_bind_text(insert, 5, (hash + ":0").c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(insert, 6, size);
    sqlite3_bind_text(insert, 7, modified.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 8, name.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 9, itemId.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 10, parentId.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 11, uid.c_str(), -1, SQLITE_TRANSIENT);
    check(sqlite3_step(insert), db, "insert");
    sqlite3_reset(insert);
  };
  auto parentIdOf = [](const std::string& dir) {
    if (dir.empty()) return std::string();
    size_t cut = dir.rfind('\\', dir.size() - 2);
    return cut == std::string::npos ? dir : dir.substr(cut + 1);
  };
  for (const Folder& folder : folders) {
    std::string dir = folder.stored.substr(0, folder.stored.size() - folder.itemId.size());
    std::string uid = ov::fs::OVFile(nativeOf(root, folder.display)).getUID();
    put(folder.stored, dir, true, "", 0, "2020-01-01 00:00:00", folder.name, folder.itemId,
        parentIdOf(dir), uid);
  }
  for (const auto& file : files) {
    const Folder& folder = folders[file.second];
    const std::string name = "f" + std::to_string(file.first) + ".txt";
    ov::fs::OVFile::EntryInfo info;
    ov::fs::OVFile(nativeOf(root, folder.display + name)).getEntryInfo(info);
    put(folder.stored + name, folder.stored, false, hexSha256(contentFor(file.first, 'a')),
        static_cast<long>(info.size), info.modified, name, name, folder.itemId, info.uid);
  }
  sqlite3_finalize(insert);
  check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db, "commit");
  sqlite3_close(db);
}

// Where a pass spent its time, in seconds, and how many stored listings read ahead it
// used or read again.
struct Split {
  double disk = 0;
  double stored = 0;
  double compare = 0;
  std::size_t storedUsed = 0;
  std::size_t storedReread = 0;
};

// The local pass breadth first from the root: directories, then files, each compared in
// its own transaction, the disk and the stored listings of the next folders read
// meanwhile, as the engine's full pass does. Returns the number of files listed. The
// listings' shares are the time the pass waited for them.
long localPass(ov::OVAutoPtr<pv::PVContextInstance>& context, const ov::fs::OVPath& root,
               Split& split) {
  pv::PVFileStorage& store = context->files();
  std::deque<std::string> pending{std::string()};
  std::shared_ptr<pv::PVBlacklist> blacklist = context->getBlacklist();
  pv::PVListingReadAhead ahead(
      [&root, blacklist](const ov::fs::OVPath& folder) {
        return ov::OVAutoPtr<pv::PVIDirectoryList>(
            pv::PVSyncLocalDirectoryList::readDisk(folder, root, blacklist));
      },
      pv::PVFullPasses::kReadAheadFolders);
  ahead.request(ov::fs::OVPath::parse(pending.front()));
  pv::PVStoredListingReadAhead storedAhead(store, pv::PVFullPasses::kReadAheadFolders);
  storedAhead.request(pv::PVSafePath::relative(pending.front()));
  long files = 0;
  while (!pending.empty()) {
    const std::string dir = pending.front();
    pending.pop_front();
    bench::Stopwatch part;
    ov::OVAutoPtr<pv::PVIDirectoryList> disk = ahead.take();
    split.disk += part.seconds();
    part.restart();
    pv::PVFileStorage::RememberedHashes remembered;
    ov::OVAutoPtr<pv::PVIDirectoryList> stored =
        storedAhead.take(pv::PVSafePath::relative(dir), remembered);
    split.stored += part.seconds();
    part.restart();
    for (const auto& entry : disk->directories()) {
      pending.push_back(entry.first);
      ahead.request(ov::fs::OVPath::parse(entry.first));
      storedAhead.request(pv::PVSafePath::relative(entry.first));
    }
    files += static_cast<long>(disk->files().size());
    {
      pv::PVDiffDirectoryLocalToDatabase comparer(context, disk, stored);
      store.startTransaction();
      pv::diffListings(disk->directories(), stored->directories(), comparer);
      store.endTransaction();
    }
    {
      pv::PVDiffFileLocalToDatabase comparer(context, disk, stored);
      comparer.useRememberedHashes(std::move(remembered));
      store.startTransaction();
      pv::diffListings(disk->files(), stored->files(), comparer);
      store.endTransaction();
    }
    split.compare += part.seconds();
    ahead.letGo(std::move(disk));
    storedAhead.letGo(std::move(stored));
  }
  split.storedUsed += storedAhead.usedCount();
  split.storedReread += storedAhead.rereadCount();
  return files;
}

// The disk listings alone, one folder after another breadth first from the root, as
// the pass reads them (every entry's kind, size, times, identity and attributes).
// Returns the number of files listed.
long listingsAlone(const ov::fs::OVPath& root, const std::shared_ptr<pv::PVBlacklist>& blacklist) {
  std::deque<std::string> pending{std::string()};
  long files = 0;
  while (!pending.empty()) {
    const std::string dir = pending.front();
    pending.pop_front();
    ov::OVAutoPtr<pv::PVSyncLocalDirectoryList> disk =
        pv::PVSyncLocalDirectoryList::readDisk(ov::fs::OVPath::parse(dir), root, blacklist);
    for (const auto& entry : disk->directories()) pending.push_back(entry.first);
    files += static_cast<long>(disk->files().size());
  }
  return files;
}

// find as a process of its own; `peakMiB` keeps the largest peak RSS it had.
double timeFind(bench::BaselineRunner& runner, const std::string& root, double& peakMiB) {
  const std::string command = "find '" + root + "' -printf '%i %s %T@\\n' > /dev/null";
  const bench::BaselineRunner::Result result = runner.run(command);
  if (!result.ok) std::fprintf(stderr, "find failed\n");
  peakMiB = std::max(peakMiB, result.peakRssMiB);
  return result.seconds;
}

long countRows(const std::string& database, const char* where) {
  sqlite3* db = nullptr;
  sqlite3_open(database.c_str(), &db);
  sqlite3_stmt* statement = nullptr;
  std::string sql = std::string("SELECT COUNT(*) FROM files_journal WHERE ") + where;
  sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr);
  long count = sqlite3_step(statement) == SQLITE_ROW ? sqlite3_column_int64(statement, 0) : -1;
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return count;
}

}  // namespace

int main(int argc, char** argv) {
  bench::BaselineRunner runner;
  bench::printLoad("start");
  Options options;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--files") == 0) options.files = std::atol(argv[i + 1]);
    if (std::strcmp(argv[i], "--folders") == 0) options.folders = std::atol(argv[i + 1]);
    if (std::strcmp(argv[i], "--dir") == 0) options.parent = argv[i + 1];
    if (std::strcmp(argv[i], "--again") == 0) options.again = std::atol(argv[i + 1]);
  }
  if (options.folders < 1) options.folders = 1;
  if (options.again < 1) options.again = 1;

  std::string base = options.parent + "/bench-engine-XXXXXX";
  if (::mkdtemp(&base[0]) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::string root = base + "/root";
  const std::string data = base + "/data";
  std::filesystem::create_directories(root);
  std::filesystem::create_directories(data);

  // Folders: five at the top, every further one below an earlier one, five children
  // each, which keeps 2,000 folders within 6 levels.
  std::vector<Folder> folders;
  for (long k = 0; k < options.folders; ++k) {
    Folder folder;
    folder.name = "d" + std::to_string(k);
    folder.itemId = "i" + std::to_string(k) + "\\";
    if (k < 5) {
      folder.display = folder.name + "\\";
      folder.stored = folder.itemId;
    } else {
      const Folder& parent = folders[static_cast<size_t>(k / 5 - 1)];
      folder.display = parent.display + folder.name + "\\";
      folder.stored = parent.stored + folder.itemId;
    }
    std::filesystem::create_directories(nativeOf(root, folder.display));
    folders.push_back(folder);
  }
  std::vector<std::pair<long, long>> files;
  for (long j = 0; j < options.files; ++j) {
    long folder = j % options.folders;
    files.emplace_back(j, folder);
    std::ofstream out(nativeOf(root, folders[folder].display + "f" + std::to_string(j) + ".txt"),
                      std::ios::binary);
    out << contentFor(j, 'a');
  }

  ov::db::OVDBConnectionFactory::instance().add(std::make_unique<ov::db::OVDBSQLiteConnector>());
  ov::OVAutoPtr<pv::PVContextInstance> context(
      new pv::PVContextInstance(ov::fs::OVPath::parse(data + "/")));
  storeTree(data + "/filecache.db", root, folders, files);
  // Reopen so that the store sees the rows as it would after a start.
  context = ov::OVAutoPtr<pv::PVContextInstance>();
  context = ov::OVAutoPtr<pv::PVContextInstance>(
      new pv::PVContextInstance(ov::fs::OVPath::parse(data + "/")));
  const ov::fs::OVPath rootPath((root + "/").c_str());
  const std::string database = data + "/filecache.db";

  std::printf("tree: %ld files in %ld folders below %s\n", options.files, options.folders,
              root.c_str());
  double findPeakMiB = 0;
  timeFind(runner, root, findPeakMiB);  // warm the caches for both sides
  const double findUnchanged = timeFind(runner, root, findPeakMiB);
  Split first;
  bench::Stopwatch watch;
  long listed = localPass(context, rootPath, first);
  const double oursUnchanged = watch.seconds();
  const long changedAfterFirst = countRows(database, "localState != 1");
  // Again, nothing changed: the hashes taken by the first pass are reused.
  const double findAgain = timeFind(runner, root, findPeakMiB);
  Split again;
  watch.restart();
  for (long k = 0; k < options.again; ++k) localPass(context, rootPath, again);
  const double oursAgain = watch.seconds() / static_cast<double>(options.again);
  again.disk /= static_cast<double>(options.again);
  again.stored /= static_cast<double>(options.again);
  again.compare /= static_cast<double>(options.again);

  for (long j = 1; j < options.files; j += 100) {
    if (contentFor(j, 'a').empty()) continue;
    std::ofstream out(
        nativeOf(root, folders[j % options.folders].display + "f" + std::to_string(j) + ".txt"),
        std::ios::binary);
    out << contentFor(j, 'b');
  }
  const double findListing = timeFind(runner, root, findPeakMiB);
  watch.restart();
  listingsAlone(rootPath, context->getBlacklist());
  const double oursListing = watch.seconds();
  const double findTouched = timeFind(runner, root, findPeakMiB);
  Split second;
  watch.restart();
  localPass(context, rootPath, second);
  const double oursTouched = watch.seconds();
  const long modified = countRows(database, "localState = 3");

  bench::printHeader();
  bench::printRow("local->database, nothing changed (files/s)", listed / oursUnchanged,
                  options.files / findUnchanged, "f/s");
  bench::printRow("local->database, nothing changed (s)", oursUnchanged, findUnchanged, "s");
  bench::printRow("local->database, nothing changed, again (s)", oursAgain, findAgain, "s");
  bench::printRow("local->database, 1% touched (s)", oursTouched, findTouched, "s");
  bench::printRow("disk listings alone, one thread (s)", oursListing, findListing, "s");
  std::printf("rows changed by the unchanged pass: %ld; rows modified after touching: %ld\n",
              changedAfterFirst, modified);
  std::printf("unchanged pass: disk listings %.3f s, stored listings %.3f s, comparisons %.3f s\n",
              first.disk, first.stored, first.compare);
  std::printf("again:          disk listings %.3f s, stored listings %.3f s, comparisons %.3f s\n",
              again.disk, again.stored, again.compare);
  std::printf("touched pass:   disk listings %.3f s, stored listings %.3f s, comparisons %.3f s\n",
              second.disk, second.stored, second.compare);
  std::printf(
      "stored listings read ahead, used / read again: unchanged %zu / %zu, again %zu / %zu, "
      "touched %zu / %zu\n",
      first.storedUsed, first.storedReread, again.storedUsed, again.storedReread, second.storedUsed,
      second.storedReread);
  std::printf("peak RSS: %.1f MiB (find, as its own process: %.1f MiB)\n", bench::peakRssMiB(),
              findPeakMiB);
  bench::printLoad("end");

  context = ov::OVAutoPtr<pv::PVContextInstance>();
  std::error_code ignored;
  std::filesystem::remove_all(base, ignored);
  return 0;
}
