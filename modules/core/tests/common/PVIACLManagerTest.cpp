/*
 * Checks what the ACL manager's base class does by itself: it keeps one reference-counted event
 * handler, and turns a numeric permission into the typed add call. Manager stubs the operations
 * and logs two of them, handler changes into `seen` and typed adds into `added`. The tests drive
 * the base class and then read those logs.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "modules/core/src/common/PVIACLManager.h"
#include "modules/core/src/common/PVIACLNotification.h"
#include "runtime/base/OVSharedPtr.h"

namespace {

class Handler : public pv::PVIACLNotification {
 public:
  void onAclChange(const pv::PVACLList&) override {}
  void onAclPreview(const pv::PVACLList&, bool) override {}
  void onAclChangeError(const std::string&) override {}
  void onAclLoadError(const std::string&) override {}
};

// Records what reaches the manager's own operations.
class Manager : public pv::PVIACLManager {
 public:
  void getACLUsers(const std::string&, bool, bool) override {}
  void getACLUsers(const std::string&, bool, bool, bool) override {}
  using pv::PVIACLManager::addACL;
  // The using-declaration above keeps the other addACL overloads visible; without it this override
  // would hide them and a call with a plain number would not reach the numeric one. The entry
  // joins path, user and permission with colons and leaves out the flag.
  void addACL(const std::string& path, bool, const std::string& user,
              pv::PVACLUserPermissions permissions) override {
    added.push_back(path + ":" + user + ":" + std::to_string(static_cast<int>(permissions)));
  }
  void removeACL(const std::string&, bool, const std::string&) override {}
  void allUsers() override {}
  void start() override {}
  void stop(bool) override {}
  bool isRunning() override { return false; }
  void eventHandlerChanged(ov::OVSharedPtr<pv::PVIACLNotification> handler) override {
    // A raw pointer adds no reference, so this log cannot disturb the counts the test checks.
    seen.push_back(handler.get());
  }

  std::vector<pv::PVIACLNotification*> seen;
  std::vector<std::string> added;
};

TEST(PVIACLManagerTest, SetEventHandlerKeepsTheHandlerAndAlwaysTellsTheManager) {
  Manager manager;
  EXPECT_TRUE(manager.eventHandler().isNull());
  ov::OVSharedPtr<pv::PVIACLNotification> first(new Handler());
  manager.setEventHandler(first);
  EXPECT_EQ(first.referenceCount(), 2);  // ours and the manager's
  manager.setEventHandler(first);        // the same handler again is still reported
  EXPECT_EQ(first.referenceCount(), 2);
  ov::OVSharedPtr<pv::PVIACLNotification> second(new Handler());
  manager.setEventHandler(second);
  EXPECT_EQ(first.referenceCount(), 1);  // the old one is released
  EXPECT_EQ(manager.seen,
            (std::vector<pv::PVIACLNotification*>{first.get(), first.get(), second.get()}));

  Manager copy(manager);  // a copy shares the handler
  EXPECT_EQ(copy.eventHandler().get(), second.get());
}

TEST(PVIACLManagerTest, NumericAddForwardsToTheFirstAdd) {
  Manager manager;
  manager.addACL("/docs/", true, "ann@example.org", 2);
  EXPECT_EQ(manager.added, (std::vector<std::string>{"/docs/:ann@example.org:2"}));
}

}  // namespace
