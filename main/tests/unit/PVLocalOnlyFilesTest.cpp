// Which files of a sync folder only this computer may hold, from the disk and the stored
// rows alone (the server is not asked): what an uninstall must not delete unasked.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <map>
#include <string>

#include "runtime/platform/cloudfiles/OVCloudFilter.h"
#include "runtime/platform/desktops/OVDesktops.h"
#include "services/PVLocalOnlyFiles.h"

namespace {

namespace cf = ov::platform::cloudfiles;
using pv::ui::PVLocalOnlyFiles;

void write(const QString& path, const QByteArray& content) {
  QDir().mkpath(QFileInfo(path).path());
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(content);
}

TEST(PVLocalOnlyFiles, OnlyFilesTheServerHoldsInStepAreLeftOut) {
  QTemporaryDir folder;
  QTemporaryDir scratchFolder;
  ASSERT_TRUE(folder.isValid() && scratchFolder.isValid());
  const QString root = folder.path();
  // The stored rows by display path, with the hash of the bytes the server holds.
  std::map<std::string, pv::PVFile> rows;
  const auto stored = [&](const char* relative, const QByteArray& serverBytes,
                          pv::PVFile::State local, pv::PVFile::State remote) {
    const QString scratch = scratchFolder.filePath(QString::number(rows.size()));
    write(scratch, serverBytes);
    pv::PVFile row;
    row.path = relative;
    row.localState = local;
    row.remoteState = remote;
    row.absolutePath = scratch.toStdString();
    row.hash = row.computeLocalHash();
    row.absolutePath.clear();
    rows[relative] = row;
  };
  const auto in = pv::PVFile::ON_LOCAL;
  const auto up = pv::PVFile::ON_REMOTE;
  write(root + "/top.txt", "the sync folder's top, which nothing uploads");
  write(root + "/Docs/synced.txt", "on the server");
  stored("Docs\\synced.txt", "on the server", in, up);
  write(root + "/Docs/changed.txt", "changed here since");
  stored("Docs\\changed.txt", "what the server holds", in, up);
  write(root + "/Docs/pending.txt", "an edit not yet uploaded");
  stored("Docs\\pending.txt", "an edit not yet uploaded", pv::PVFile::ON_MODIFIED, up);
  write(root + "/Docs/Deep/new.txt", "never uploaded");
  write(root + "/Docs/.hidden", "a hidden file of the user");
  write(root + "/.parvel", "the program's marker");
  write(root + "/.directory",
        QByteArray::fromStdString(ov::platform::desktops::OVDesktops::folderIconContent()));
  write(root + "/Docs/.directory", "[Desktop Entry]\nIcon=the user's own\n");
  write(root + "/.parvel.cache/ABC", "a download under way");
  // An online-only placeholder holds nothing of its own here.
  ASSERT_TRUE(cf::OVCloudFilter::registerSyncRoot(
      root.toStdString(), {"ParvelFoldwise", "1.0.1", "ParvelFoldwise!ProdIdentity", "{x}"},
      {2, 3, 0x80000000u, 0, 0}, 3));
  cf::OVCfPlaceholderCreateInfo placeholder;
  placeholder.relativeFileName = "online.bin";
  placeholder.fileSize = 4096;
  placeholder.modifiedTimeNs = 1700000000LL * 1000000000LL;
  placeholder.flags = cf::OV_CF_PLACEHOLDER_CREATE_FLAG_DISABLE_ON_DEMAND_POPULATION;
  ASSERT_TRUE(cf::OVCloudFilter::createPlaceholder(root.toStdString(),
                                                   (root + "/Docs").toStdString(), placeholder));
  stored("Docs\\online.bin", "", in, up);

  const auto row = [&rows](const ov::fs::OVPath& relative) {
    auto found = rows.find(relative.toString());
    return found == rows.end() ? pv::PVFile() : found->second;
  };
  EXPECT_EQ(PVLocalOnlyFiles::find(root, row),
            QStringList({"Docs/.directory", "Docs/.hidden", "Docs/Deep/new.txt", "Docs/changed.txt",
                         "Docs/pending.txt", "top.txt"}));
  // Without the stored rows (a folder a log out forgot) nothing is known to be held but
  // the placeholder without content.
  EXPECT_EQ(PVLocalOnlyFiles::find(root, PVLocalOnlyFiles::StoredRow()),
            QStringList({"Docs/.directory", "Docs/.hidden", "Docs/Deep/new.txt", "Docs/changed.txt",
                         "Docs/pending.txt", "Docs/synced.txt", "top.txt"}));
  EXPECT_TRUE(PVLocalOnlyFiles::find(root + "/missing", row).isEmpty());
  cf::OVCloudFilter::unregisterSyncRoot(root.toStdString());
}

}  // namespace
