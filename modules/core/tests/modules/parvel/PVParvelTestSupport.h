#pragma once

// Shared fixture of the server module's tests: one project test server for the suite
// (file collections typed as the server types them), a context over a real
// "filecache.db" in a temporary data folder, and a listing connection for alice.

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "modules/core/src/PVContextInstance.h"
#include "modules/core/src/common/PVFile.h"
#include "modules/core/src/common/PVQuietContextListener.h"
#include "modules/core/tests/storage/PVTestSQLite.h"
#include "runtime/base/OVAutoPtr.h"
#include "runtime/tests/support/OVTempDir.h"
#include "webdav/PVWebdavClient.h"
#include "webdav/tests/support/PVTestServer.h"
#include "webdav/tests/support/PVTestServerSuite.h"

namespace pvtest {

// Records the notices, item events and per-file progress the core reports. Thread-safe.
class ParvelListener : public pv::PVQuietContextListener {
 public:
  void notify(int level, const std::string& message) override {
    add("notify " + std::to_string(level) + " " + message);
  }
  void onItemBegin(const pv::PVFile& file) override { add("begin " + file.path); }
  void onItemProgress(const pv::PVFile&, double progress) override {
    std::lock_guard<std::mutex> lock(_mutex);
    _progress.push_back(progress);
  }
  void onItemEnd(const pv::PVFile& file) override { add("end " + file.path); }
  void onItemDeleted(const pv::PVFile& file) override { add("deleted " + file.path); }
  void onDirectoryUpdated(const pv::PVFile& file) override { add("dir updated " + file.path); }
  void onDirectoryDeleted(const pv::PVFile& file) override { add("dir deleted " + file.path); }

  std::vector<std::string> events() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _events;
  }
  std::vector<double> progress() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _progress;
  }
  void clear() {
    std::lock_guard<std::mutex> lock(_mutex);
    _events.clear();
    _progress.clear();
  }

 private:
  void add(const std::string& event) {
    std::lock_guard<std::mutex> lock(_mutex);
    _events.push_back(event);
  }
  mutable std::mutex _mutex;
  std::vector<std::string> _events;
  std::vector<double> _progress;
};

class ParvelServerFixture : public pv::test::PVTestServerSuite<ParvelServerFixture> {
 protected:
  void SetUp() override {
    useSQLite();
    server->reset();
    server->control("POST", "sync/config", {{"filecollections", true}});
    context = ov::OVAutoPtr<pv::PVContextInstance>(
        new pv::PVContextInstance(ov::fs::OVPath((data.native() + "/").c_str())));
    listener = new ParvelListener();
    context->setNotificationListener(ov::OVAutoPtr<pv::PVIContextNotificationListener>(listener));
    ASSERT_TRUE(alice.init(server->url(), "alice", "alice-password"));
  }
  // Seeds files ("content") and collections (a trailing "/").
  void seed(const nlohmann::json& nodes) { server->seed(nodes); }
  // The node as the server holds it; null when there is none.
  nlohmann::json node(const std::string& path) {
    const pv::test::PVHttpReply reply =
        pv::test::httpExchange(server->port(), "GET", "/_control/node?path=" + path);
    return reply.status == 200 ? nlohmann::json::parse(reply.body) : nlohmann::json();
  }
  size_t requestCount() { return server->requestLog().size(); }

  ov::test::TempDir data;
  ov::OVAutoPtr<pv::PVContextInstance> context;
  PVWebdavClient alice;
  ParvelListener* listener = nullptr;  // owned by the context
};

}  // namespace pvtest
