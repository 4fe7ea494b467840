#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "webdav/tests/support/PVTestServer.h"

namespace pv {
namespace test {

// One test server shared by the tests of a suite: started before the suite's first
// test with the TLS variants `Suite::tlsVariants()` names (none unless the suite
// declares its own), stopped after its last. Each test starts from whatever the one
// before left unless the suite resets the server in its SetUp.
// `Base` is the suite's own fixture beneath (gtest's Test unless given).
//
//   class PVFooTest : public pv::test::PVTestServerSuite<PVFooTest> {
//    public:
//     static std::vector<std::string> tlsVariants() { return {"selfsigned"}; }
//
//    protected:
//     void SetUp() override { server->reset(); }
//   };
template <typename Suite, typename Base = ::testing::Test>
class PVTestServerSuite : public Base {
 public:
  static std::vector<std::string> tlsVariants() { return {}; }

 protected:
  static void SetUpTestSuite() { server = new PVTestServer(Suite::tlsVariants()); }
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
  }
  static inline PVTestServer* server = nullptr;
};

}  // namespace test
}  // namespace pv
