/*
 * Pins down how a resource path is put together from scheme, folder and name, and how the handler
 * registered for a scheme chooses between the style, platform and plain variants. The handlers are
 * lambdas that record or filter the candidates offered to them, and the returned string shows
 * which candidate won. A recording adapter supplies the style folder and shows that icon calls are
 * forwarded. Managers are local to each test, so handlers do not leak between tests; the
 * process-wide instance only gets an icon call.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "runtime/app/OVResourceManager.h"
#include "runtime/base/OVException.h"

namespace {

using ov::OVResourceManager;

// A window manager that names its style and records the icons it is given.
class RecordingWindowManager : public ov::platform::desktops::OVIWindowManagerBase {
 public:
  explicit RecordingWindowManager(std::string style) : _style(std::move(style)) {}
  std::string name() const override { return _style; }
  void setIcon(const std::string& iconPath) override { icons.push_back(iconPath); }
  std::vector<std::string> icons;

 private:
  // Ends up as the folder just before the file name: "plasma" gives ":/icons/win/plasma/tray.ico".
  std::string _style;
};

TEST(OVResourceManagerTest, CandidatesFromMostToLeastSpecific) {
  OVResourceManager manager;
  std::vector<std::string> asked;
  manager.registerSchema(":", [&](const std::string& candidate) {
    asked.push_back(candidate);
    return false;
  });
  // Nothing accepted: all three asked in order, the most general one returned.
  EXPECT_EQ(manager.getResourcePath(":", "qml/images/icons/", "tray.ico"),
            ":/qml/images/icons/tray.ico");
  // No window manager was set, so the "universal" folder comes from the default one.
  EXPECT_EQ(asked, std::vector<std::string>({":/qml/images/icons/win/universal/tray.ico",
                                             ":/qml/images/icons/win/tray.ico",
                                             ":/qml/images/icons/tray.ico"}));

  struct Case {
    const char* name;
    const char* accepted;  // the one candidate the handler accepts
    const char* expected;
  };
  const Case cases[] = {
      {"style variant", ":/qml/img/win/universal/a.png", ":/qml/img/win/universal/a.png"},
      {"platform variant", ":/qml/img/win/a.png", ":/qml/img/win/a.png"},
      {"plain", ":/qml/img/a.png", ":/qml/img/a.png"},
  };
  for (const Case& c : cases) {
    int calls = 0;
    // Registering ":" again replaces the handler of the previous round, whose references to calls
    // and c ended with that round.
    manager.registerSchema(":", [&](const std::string& candidate) {
      ++calls;
      return candidate == c.accepted;
    });
    // Backslashes become slashes before the handler is asked: "qml\img\" has to match candidates
    // starting with ":/qml/img/".
    EXPECT_EQ(manager.getResourcePath(":", "qml\\img\\", "a.png"), c.expected) << c.name;
    EXPECT_LE(calls, 3) << c.name;
  }
}

TEST(OVResourceManagerTest, SchemeWithoutHandlerIsNotChecked) {
  OVResourceManager manager;
  EXPECT_EQ(manager.getResourcePath("icons", "img/", "a.png"), "icons/img/a.png");
  // The icon form appends the extension itself, so "tray" becomes "tray.ico".
  EXPECT_EQ(manager.getIconPath("icons", "img\\", "tray"), "icons/img/tray.ico");
  try {
    manager.getResourcePath("icons", "img", "a.png");
    FAIL() << "a folder without a trailing separator names a file";
  } catch (const ov::OVException& error) {
    EXPECT_STREQ(error.what(), "First path have to be directory!");
  }
}

TEST(OVResourceManagerTest, WindowManagerStyleAndIcons) {
  OVResourceManager manager;
  // The manager takes ownership; this pointer is only for reading the recorded icons while a
  // manager still holds the adapter.
  auto* adapter = new RecordingWindowManager("plasma");
  manager.setWindowManager(OVResourceManager::WindowManager(adapter));
  std::vector<std::string> asked;
  manager.registerSchema(":", [&](const std::string& candidate) {
    asked.push_back(candidate);
    return true;
  });
  EXPECT_EQ(manager.getIconPath(":", "icons/", "tray"), ":/icons/win/plasma/tray.ico");
  // The first candidate was accepted, so the less specific ones were not offered.
  EXPECT_EQ(asked.size(), 1u);

  manager.setIconMac("/x/icon.ico");
  EXPECT_EQ(adapter->icons, std::vector<std::string>({"/x/icon.ico"}));

  // A copy shares the window manager and keeps its own handler map.
  OVResourceManager copy(manager);
  copy.registerSchema(":", [](const std::string&) { return false; });
  EXPECT_EQ(copy.getIconPath(":", "icons/", "tray"), ":/icons/tray.ico");
  EXPECT_EQ(manager.getIconPath(":", "icons/", "tray"), ":/icons/win/plasma/tray.ico");
  copy.setIconMac("/y.ico");
  EXPECT_EQ(adapter->icons.size(), 2u);

  // An empty window manager is accepted here and fails only on use: when a handler lookup needs
  // the style name, or when an icon is forwarded.
  manager.setWindowManager(OVResourceManager::WindowManager());
  EXPECT_THROW(manager.getIconPath(":", "icons/", "tray"), ov::OVNullPointerException);
  EXPECT_THROW(manager.setIconMac("/x.ico"), ov::OVNullPointerException);
  EXPECT_EQ(manager.getResourcePath("plain", "a/", "b"), "plain/a/b") << "no handler, no style";
}

TEST(OVResourceManagerTest, ProcessWideInstanceAndDefaults) {
  OVResourceManager& manager = OVResourceManager::instance();
  EXPECT_EQ(&manager, &OVResourceManager::instance());
  EXPECT_NO_THROW(manager.setIconMac("/icon.ico")) << "the default adapter ignores icons";

  OVResourceManager local;
  local.registerSchema("s", [](const std::string&) { return true; });
  local.registerSchema("s", [](const std::string&) { return false; });  // replaces
  // Had the first handler stayed, the accepted path would contain the platform and style folders.
  EXPECT_EQ(local.getResourcePath("s", "f/", "n"), "s/f/n");
  // An empty handler still counts as registered, so the lookup calls it and std::function throws,
  // unlike a scheme that was never registered.
  local.registerSchema("empty", OVResourceManager::Handler());
  EXPECT_THROW(local.getResourcePath("empty", "f/", "n"), std::bad_function_call);
}

}  // namespace
