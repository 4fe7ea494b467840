/*
 * Translates the program's questions about stored rows and ignore rules into calls on the
 * runtime's context, and copies the answers into plain values. Two helpers set how a missing
 * context is met: contextOf throws, while ignoreListOf gives an empty pointer that its callers
 * read as no rules. The methods that rewrite the rules check with requireIgnoreList first. The
 * object holds nothing but the runtime pointer.
 */
#include "services/PVSyncIndex.h"

#include <mutex>
#include <shared_mutex>

#include "modules/core/src/PVContextInstance.h"
#include "runtime/base/OVException.h"

namespace pv {
namespace ui {

namespace {

pv::PVContextInstance& contextOf(pv::PVRuntimeInstance* runtime) {
  pv::PVContextInstance* context = runtime ? runtime->context() : nullptr;
  if (!context) throw ov::OVNullPointerException(0);
  return *context;
}

// The shared pointer keeps the list alive while a caller works on it.
std::shared_ptr<pv::PVBlacklist> ignoreListOf(pv::PVRuntimeInstance* runtime) {
  pv::PVContextInstance* context = runtime ? runtime->context() : nullptr;
  return context ? context->getBlacklist() : std::shared_ptr<pv::PVBlacklist>();
}

}  // namespace

PVSyncIndex::PVSyncIndex(pv::PVRuntimeInstance* runtime) : runtime(runtime) {}

bool PVSyncIndex::available() const { return runtime && runtime->context(); }

pv::PVFile PVSyncIndex::fileView(const ov::fs::OVPath& path) const {
  return contextOf(runtime).files().getFileView(path);
}

bool PVSyncIndex::knows(const pv::PVRecordPath& record) const {
  // The order matters: available() keeps fileView, which throws without a context, from being
  // reached.
  return available() && !fileView(record.toRelative()).path.empty();
}

void PVSyncIndex::storeShareLink(const pv::PVFile& record, const std::string& link,
                                 bool touch) const {
  // The change is made on the row the store hands to the function, and it sets the link alone;
  // other fields of `record` are not copied over it.
  contextOf(runtime).files().update(
      record, [link](pv::PVFile& stored) { stored.shareLink = link; }, touch);
}

ov::fs::OVPath PVSyncIndex::displayPath(const ov::fs::OVPath& folder) const {
  // Two steps may come to nothing, a path that is no record path and a row without a display path;
  // both give an empty path. In the first case the context is not even asked for.
  const std::optional<pv::PVRecordPath> record = pv::PVRecordPath::fromRelative(folder);
  const std::optional<pv::PVRecordPath> shown =
      record ? contextOf(runtime).files().getDisplayPath2(*record) : std::nullopt;
  return shown ? shown->toRelative() : ov::fs::OVPath();
}

PVSyncIndex::FolderRows PVSyncIndex::folderRows(const ov::fs::OVPath& folder) const {
  auto listing = contextOf(runtime).files().getDirectoryList(folder, true);
  FolderRows rows;
  // The keys are dropped and the records copied, so the result does not depend on the listing
  // staying alive.
  for (const auto& [key, record] : listing->directories()) rows.directories.push_back(record);
  for (const auto& [key, record] : listing->files()) rows.files.push_back(record);
  return rows;
}

std::vector<pv::PVFile> PVSyncIndex::lastUpdated(int count) const {
  std::vector<pv::PVFile> files;
  contextOf(runtime).files().getLastUpdated(count, files);
  return files;
}

std::vector<pv::PVFile> PVSyncIndex::search(const std::string& text, int limit, int offset) const {
  std::vector<pv::PVFile> files;
  contextOf(runtime).files().getListBySearch(text, limit, offset, files);
  return files;
}

std::vector<ov::fs::OVPath> PVSyncIndex::excludedIn(const ov::fs::OVPath& folder) const {
  pv::PVContextInstance& context = contextOf(runtime);
  auto blacklist = context.getBlacklist();
  // A missing context has already thrown above; a context without a list just excludes nothing.
  return blacklist ? blacklist->getDirectoryList(folder, PathIgnore::Folder)
                   : std::vector<ov::fs::OVPath>();
}

bool PVSyncIndex::isBlockedBySystem(const ov::fs::OVPath& path) const {
  auto blacklist = ignoreListOf(runtime);
  return blacklist && blacklist->isBlockedBySystem(path);
}

void PVSyncIndex::includeAgain(const ov::fs::OVPath& path) const {
  pv::PVContextInstance& context = contextOf(runtime);
  // The rule goes before the folder is marked, so that a pass acting on the mark no longer meets
  // it.
  if (auto blacklist = context.getBlacklist()) blacklist->remove(path);
  ov::fs::OVPath parent(path);
  // Both branches end at the folder holding the item: "a\b\" and "a\c.txt" each lead to "a\".
  if (parent.isDirectory()) {
    parent.makeParent();
  } else {
    parent = parent.dirPath();
  }
  context.files().updateMemdb(parent, std::string());
}

QStringList PVSyncIndex::patterns() const {
  QStringList patterns;
  if (auto blacklist = ignoreListOf(runtime)) {
    for (const auto& pattern : blacklist->patterns()) {
      patterns << QString::fromStdString(pattern.toString());
    }
  }
  return patterns;
}

QStringList PVSyncIndex::folderRules() const {
  QStringList rules;
  if (auto blacklist = ignoreListOf(runtime)) {
    // The rules are read straight from the list's member, so its mutex is held for the whole loop;
    // shared, as nothing is changed.
    std::shared_lock<std::shared_mutex> lock(blacklist->mutex);
    for (const ov::fs::OVPath& rule : blacklist->folderRules) {
      rules << QString::fromStdString(rule.toString(ov::fs::OVPath::Unix));
    }
  }
  return rules;
}

void PVSyncIndex::requireIgnoreList() const {
  pv::PVContextInstance* context = runtime ? runtime->context() : nullptr;
  if (!context) throw ov::OVNullPointerException("The runtime has no context.", 0);
  if (!context->getBlacklist()) {
    throw ov::OVNullPointerException("The context has no ignore list.", 0);
  }
}

void PVSyncIndex::clearRules() const {
  requireIgnoreList();
  // Used without a test for null, which relies on the check just above.
  ignoreListOf(runtime)->clear(true);
}

void PVSyncIndex::replaceFolderRules(const std::vector<ov::fs::OVPath>& folders) const {
  requireIgnoreList();
  // Fetched once, so that the clearing, the inserts and the reload all act on the same list. With
  // no `folders` the list ends up without rules.
  std::shared_ptr<pv::PVBlacklist> blacklist = ignoreListOf(runtime);
  blacklist->clear(true);
  for (const ov::fs::OVPath& rule : folders) blacklist->insert(rule, PathIgnore::Folder);
  if (!blacklist->store) throw ov::OVNullPointerException("The ignore list has no database.", 0);
  blacklist->reload();
}

}  // namespace ui
}  // namespace pv
