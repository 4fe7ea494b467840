#pragma once

// Shared fixture of the server module's tests: one project test server for the suite
// (file collections typed as the server types them), a context over a real
// "filecache.db" in a temporary data folder, and a listing connection for alice.

#include <gtest/gtest.h>

#include <string>

#include "modules/core/src/PVContextInstance.h"
#include "modules/core/tests/PVTestSQLite.h"
#include "runtime/base/OVAutoPtr.h"
#include "runtime/tests/support/OVTempDir.h"
#include "webdav/PVWebdavClient.h"
#include "webdav/tests/support/PVTestServer.h"

namespace pvtest {

class ParvelServerFixture : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server = new pv::test::PVTestServer(); }
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
  }
  void SetUp() override {
    useSQLite();
    server->reset();
    server->control("POST", "sync/config", {{"filecollections", true}});
    context = ov::OVAutoPtr<pv::PVContextInstance>(
        new pv::PVContextInstance(ov::fs::OVPath((data.native() + "/").c_str())));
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

  static pv::test::PVTestServer* server;
  ov::test::TempDir data;
  ov::OVAutoPtr<pv::PVContextInstance> context;
  PVWebdavClient alice;
};

}  // namespace pvtest
