#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "PVFakeModules.h"
#include "modules/core/src/PVContextInstance.h"
#include "modules/core/src/common/PVIDirectoryList.h"
#include "modules/core/src/common/PVILocalSyncModule.h"
#include "modules/core/src/common/PVISyncModule.h"
#include "modules/core/src/common/PVSafePath.h"
#include "modules/core/src/common/commands/PVCommands.h"
#include "modules/core/tests/storage/PVStorageTestSupport.h"
#include "runtime/base/OVAutoPtr.h"
#include "runtime/fs/OVDirectoryIterator.h"
#include "runtime/fs/OVFile.h"
#include "runtime/fs/OVPath.h"
#include "runtime/io/OVInputFilesStream.h"
#include "runtime/tests/support/OVTempDir.h"
#include "webdav/PVException.h"

namespace pvtest {

// A context over "filecache.db" in a temporary data folder, a temporary sync folder,
// and helpers to store rows the way the engine finds them: a folder's stored path is
// made of item ids, which the fixtures choose to differ from the display names.
class EngineFixture : public ::testing::Test {
 public:
  void SetUp() override {
    useSQLite();
    context = ov::OVAutoPtr<pv::PVContextInstance>(
        new pv::PVContextInstance(ov::fs::OVPath((data.native() + "/").c_str())));
    output = new RecordingQueueListener<pv::PVOutputQueue>();
    input = new RecordingQueueListener<pv::PVInputQueue>();
    context->outputQueue().stateListener = ov::OVAutoPtr<pv::PVOutputQueue::StateListener>(output);
    output->retain();
    context->inputQueue().stateListener = ov::OVAutoPtr<pv::PVInputQueue::StateListener>(input);
    input->retain();
    local = ov::OVAutoPtr<FakeLocalModule>(new FakeLocalModule(rootPath()));
    local->setContext(context);
    server = ov::OVAutoPtr<FakeServerModule>(new FakeServerModule());
  }
  void TearDown() override {
    if (output) output->release();
    if (input) input->release();
  }

  pv::PVFileStorage& store() { return context->files(); }
  // The sync folder as a directory path (runtime text).
  ov::fs::OVPath rootPath() const { return ov::fs::OVPath((root.text() + "\\").c_str()); }
  std::string rawFile() const { return data.native() + "/filecache.db"; }

  // Stores a row: `parent` is the parent's stored path ("" at the top), `itemId` the
  // item's id (a folder's ends with "\"), `name` its display name.
  pv::PVFile storeRow(const std::string& parent, const std::string& itemId, const std::string& name,
                      int local, int remote) {
    pv::PVFile row;
    row.isDirectory = !itemId.empty() && itemId.back() == '\\';
    row.path = parent + itemId;
    row.dir = parent;
    row.itemId = itemId;
    if (!parent.empty()) {
      std::size_t cut = parent.rfind('\\', parent.size() - 2);
      row.parentId = cut == std::string::npos ? parent : parent.substr(cut + 1);
    }
    row.displayName = name;
    row.pathReverse = std::string(row.path.rbegin(), row.path.rend());
    row.localState = static_cast<pv::PVFile::State>(local);
    row.remoteState = static_cast<pv::PVFile::State>(remote);
    row.storeState = pv::PVFile::STORE_LOCAL;
    if (!row.isDirectory) row.modified = "2020-01-02 03:04:05";
    store().add(row);
    return row;
  }
  // The stored row at a display path, as the view reads it (empty path when none).
  pv::PVFile row(const std::string& display) {
    return store().getFileView(pv::PVSafePath::relative(display));
  }
  // A column of the journal row at the stored path, read behind the store's back.
  std::string column(const std::string& storedPath, const std::string& name) {
    RawDatabase raw(rawFile());
    return raw.text("SELECT " + name + " FROM files_journal WHERE path = ?", {storedPath});
  }
  void setColumn(const std::string& storedPath, const std::string& name, const std::string& value) {
    RawDatabase raw(rawFile());
    raw.exec("UPDATE files_journal SET " + name + " = ? WHERE path = ?", {value, storedPath});
  }
  int64_t rowCount() {
    RawDatabase raw(rawFile());
    return raw.number("SELECT COUNT(*) FROM files_journal");
  }
  // The identity of an entry of the sync folder.
  std::string uidOf(const std::string& relative) {
    return ov::fs::OVFile(root.text(relative)).getUID();
  }

  ov::test::TempDir data;
  ov::test::TempDir root;
  ov::OVAutoPtr<pv::PVContextInstance> context;
  RecordingQueueListener<pv::PVOutputQueue>* output = nullptr;
  RecordingQueueListener<pv::PVInputQueue>* input = nullptr;
  ov::OVAutoPtr<FakeLocalModule> local;
  ov::OVAutoPtr<FakeServerModule> server;
};

}  // namespace pvtest
