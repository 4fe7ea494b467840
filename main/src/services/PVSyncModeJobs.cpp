/*
 * Reads the server's folder list and rewrites the ignore rules for a sync mode, each as a blocking
 * function plus a wrapper that runs it on Qt's thread pool. The listing job hands its result back
 * through a queued call on the application object; the sync mode job works on the runtime in a
 * fixed order and reports only to the log. No state is kept here: jobs work on copied arguments,
 * except for the runtime, a plain pointer that must outlive them.
 */
#include "services/PVSyncModeJobs.h"

#include <QCoreApplication>
#include <QtConcurrent/QtConcurrentRun>
#include <unordered_set>
#include <vector>

#include "models/PVSettingsViewModel.h"
#include "modules/core/src/PVRuntimeInstance.h"
#include "modules/core/src/PVSettings.h"
#include "runtime/base/OVException.h"
#include "runtime/base/OVLog.h"
#include "runtime/base/OVLogIgnored.h"
#include "runtime/fs/OVPath.h"
#include "services/PVSyncIndex.h"

namespace pv {
namespace ui {

PVDirectoryListing listServerDirectories(PVRuntimeInstance* runtime) {
  PVDirectoryListing listing;
  try {
    if (!runtime) throw ov::OVException("Getting uninitilized runtime from AppDelegate!", 0);
    ov::OVAutoPtr<PVISyncModule> module = runtime->getModuleByName("Parvel");
    if (!module) throw ov::OVNullPointerException("No module \"Parvel\".", 0);
    std::vector<ov::fs::OVPath> directories;
    std::vector<ov::fs::OVPath> excluded;
    std::unordered_set<std::string> names;
    module->getDirectories(directories, excluded, names);
    for (const ov::fs::OVPath& directory : directories) {
      // Empty paths are dropped here, while the excluded folders below are taken as they come.
      if (!directory.isEmpty()) listing.directories << excludedDirectoryText(directory);
    }
    for (const ov::fs::OVPath& directory : excluded)
      listing.excluded << excludedDirectoryText(directory);
    for (const std::string& name : names) {
      QString text = QString::fromStdString(name);
      // "photos/" becomes "photos"; only one trailing slash is cut.
      if (text.endsWith(QLatin1Char('/'))) text.chop(1);
      listing.names << text;
    }
    // Set only once all three lists are filled. A listing that failed midway can still carry
    // entries, so callers have to go by ok.
    listing.ok = true;
  } catch (const std::exception& error) {
    OV_LOG_ERROR_LINE("Listing the server folders failed: {0}\n", error.what());
  } catch (...) {
    OV_LOG_ERROR_LINE("Listing the server folders failed\n");
  }
  return listing;
}

void applyIgnoreList(PVRuntimeInstance* runtime, int mode, const QStringList& excluded) {
  if (!runtime) throw ov::OVException("Getting uninitilized runtime from AppDelegate!", 0);
  const PVSyncIndex index(runtime);
  // Comes before the switch, so a missing ignore list throws in every mode, even one that changes
  // no rule.
  index.requireIgnoreList();
  switch (mode) {
    case PVSettingsViewModel::PVSyncModeOwner:
    case PVSettingsViewModel::PVSyncModeAll:
      index.clearRules();
      return;
    case PVSettingsViewModel::PVSyncModeCustom:
      break;
    default:
      // An unknown mode leaves the stored rules as they are.
      return;
  }
  // Every excluded folder is a folder rule: the folder listing reads them back as the
  // excluded folders, so the selector shows them unchecked the next time.
  std::vector<ov::fs::OVPath> rules;
  for (const QString& entry : excluded) {
    // Rules are relative to the sync folder; a folder id ("/12") is no folder of it.
    if (entry.isEmpty() || entry.startsWith(QLatin1Char('/'))) continue;
    // The added slash makes the text a folder path: "Photos/2020" becomes "Photos/2020/".
    ov::fs::OVPath path((entry + QLatin1Char('/')).toUtf8().constData());
    path.makeDirectory();
    rules.push_back(path);
  }
  index.replaceFolderRules(rules);
}

void listServerDirectoriesLater(PVRuntimeInstance* runtime,
                                std::function<void(const PVDirectoryListing& listing)> done) {
  (void)QtConcurrent::run([runtime, done]() {
    PVDirectoryListing listing = listServerDirectories(runtime);
    // The queued call runs in the application object's thread. The listing is captured by value
    // because this job has ended by then.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [done, listing]() { done(listing); }, Qt::QueuedConnection);
  });
}

void applySyncModeLater(PVRuntimeInstance* runtime, const PVSettings& stored, int mode,
                        const QStringList& excluded,
                        std::function<void(const PVSettings& stored)> applyIntegration) {
  (void)QtConcurrent::run([runtime, stored, mode, excluded, applyIntegration]() {
    try {
      // The pause comes first because applyIgnoreList expects a paused runtime. The integration
      // step comes last and gets the settings copied at the call, not the reloaded ones.
      runtime->pause(true, true);
      runtime->reloadSettings(true);
      applyIgnoreList(runtime, mode, excluded);
      runtime->start();
      if (applyIntegration) applyIntegration(stored);
    } catch (...) {
      OV_LOG_IGNORED(::ov::OV_LOG_ERROR, "applying the sync mode");
    }
  });
}

}  // namespace ui
}  // namespace pv
