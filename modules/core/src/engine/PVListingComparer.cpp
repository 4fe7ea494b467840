/*
 * Pairs the records of two listings by path and hands each to a comparer as found in both, only in
 * the first or only in the second. The lookups go through the comparer's own two lists, while the
 * maps passed in decide which records are walked. At the end the comparer lets go of its context
 * and lists, so each one serves a single run. The other methods help its callbacks change stored
 * rows and judge their state.
 */
#include "modules/core/src/engine/PVListingComparer.h"

#include <algorithm>
#include <optional>

#include "modules/core/src/PVContextInstance.h"
#include "modules/core/src/common/PVRecordPath.h"
#include "modules/core/src/common/PVShownPath.h"
#include "modules/core/src/storage/PVChangeMarkClock.h"
#include "modules/core/src/storage/PVFileStorage.h"
#include "runtime/base/OVException.h"
#include "runtime/base/OVLog.h"

namespace pv {

PVListingComparer::PVListingComparer(ov::OVAutoPtr<PVContextInstance> context,
                                     ov::OVAutoPtr<PVIDirectoryList> first,
                                     ov::OVAutoPtr<PVIDirectoryList> second)
    : context(std::move(context)), first(std::move(first)), second(std::move(second)) {}

PVListingComparer::~PVListingComparer() = default;

const PVIDirectoryList& PVListingComparer::firstList() const { return *first; }

const PVIDirectoryList& PVListingComparer::secondList() const { return *second; }

// Uses up one match per call: with {a, b}, asking for a gives true and leaves {b}, and asking
// again gives false. An empty uid matches nothing.
bool PVListingComparer::takeMoveSource(std::vector<std::string>& moved, const std::string& uid) {
  if (uid.empty()) return false;
  auto it = std::find(moved.begin(), moved.end(), uid);
  if (it == moved.end()) return false;
  moved.erase(it);
  return true;
}

void PVListingComparer::release() {
  context = ov::OVAutoPtr<PVContextInstance>();
  first = ov::OVAutoPtr<PVIDirectoryList>();
  second = ov::OVAutoPtr<PVIDirectoryList>();
}

// Writes only where the stored value is empty and the server's is not: "" against "x" stores "x",
// while "y" against "x" stays "y". The mutator holds its own copy of the value.
void PVListingComparer::fillEmpty(const PVFile& stored, const PVFile& server,
                                  std::string PVFile::*field) const {
  if (!(stored.*field).empty() || (server.*field).empty()) return;
  const std::string value = server.*field;
  updateStored(
      stored, [value, field](PVFile& row) { row.*field = value; }, false);
}

bool PVListingComparer::updateStored(const PVFile& stored, PVFile::Mutator mutator,
                                     bool touch) const {
  if (store().updateStored(stored, std::move(mutator), touch)) return true;
  // Removed since the stored listing was read (a deletion of its folder that ended
  // meanwhile): what was compared is gone, and the next pass compares what is there.
  OV_LOG(ov::OV_LOG_INFO, "{0} was removed while it was compared: left for the next pass\n",
         shownRecordPath(PVItemPaths::displayText(stored)));
  // The mark goes on the parent folder, since the row itself is gone; a row whose shown path
  // cannot be formed leaves no mark.
  if (const std::optional<PVRecordPath> shown = PVItemPaths::displayOf(stored, "stored row")) {
    store().updateMemdb(shown->parent().asDirectory(), changeMarkNow(), std::string());
  }
  return false;
}

PVFileStorage& PVListingComparer::store() const { return context->files(); }

// One withheld name is enough, be it the listing's key, the row's path or its original path, which
// is asked about only when the row has one.
bool PVListingComparer::isWithheldOnServer(const Entry& entry) const {
  const PVIDirectoryList& server = secondList();
  const PVFile& stored = entry.second;
  return server.isWithheld(entry.first) || server.isWithheld(stored.path) ||
         (!stored.pathOrig.empty() && server.isWithheld(stored.pathOrig));
}

// ON_MODIFIED satisfies this test and the remote one alike, so the two do not exclude each other.
bool PVListingComparer::isLocalPresent(PVFile::State state) {
  return state == PVFile::ON_LOCAL || state == PVFile::ON_MODIFIED;
}

bool PVListingComparer::isRemotePresent(PVFile::State state) {
  return state == PVFile::ON_REMOTE || state == PVFile::ON_MODIFIED;
}

namespace {

// The record of `list` under `path` as tryFindDir, then tryFindFile, find it, without
// copying it: the lists are not changed while they are compared.
const PVFile* recordAt(const PVIDirectoryList& list, const std::string& path) {
  const auto directory = list.directories().find(path);
  if (directory != list.directories().end()) return &directory->second;
  const auto file = list.files().find(path);
  if (file != list.files().end()) return &file->second;
  return nullptr;
}

}  // namespace

void diffListings(const PVIDirectoryList::Records& firstMap,
                  const PVIDirectoryList::Records& secondMap, PVListingComparer& comparer) {
  const PVIDirectoryList& firstList = comparer.firstList();
  const PVIDirectoryList& secondList = comparer.secondList();
  for (const PVListingComparer::Entry& entry : firstMap) {
    // Searches folders and files alike, whichever map is walked: a folder whose path is a file in
    // the second list comes out as in both, with the file's record.
    if (const PVFile* found = recordAt(secondList, entry.second.path)) {
      comparer.inBoth(entry, *found);
    } else {
      comparer.inLocal(entry);
    }
  }
  for (const PVListingComparer::Entry& entry : secondMap) {
    // A path the first list holds as the other kind is not new either; the run over that kind
    // pairs it.
    if (!recordAt(firstList, entry.second.path)) comparer.inServer(entry);
  }
  comparer.release();
}

}  // namespace pv
