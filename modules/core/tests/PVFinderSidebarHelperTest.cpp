// The sync folder's side-pane entry in the GTK bookmarks and the KDE places files of a
// private XDG configuration and data folder.

#include "modules/core/src/modules/local/PVFinderSidebarHelper.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "runtime/platform/desktops/OVFileManagerPlaces.h"
#include "runtime/tests/support/OVTempDir.h"

namespace {

using Places = ov::platform::desktops::OVFileManagerPlaces;

// A places file with one entry of the user's own. Its ID is what the test looks for after adding,
// and the whole text is compared byte for byte after removing.
const char* const kUserPlaces =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE xbel>\n"
    "<xbel xmlns:bookmark=\"http://www.freedesktop.org/standards/desktop-bookmarks\">\n"
    " <bookmark href=\"file:///home/me\">\n"
    "  <title>Home</title>\n"
    "  <info>\n"
    "   <metadata owner=\"http://www.kde.org\">\n"
    "    <ID>1700000000/0</ID>\n"
    "   </metadata>\n"
    "  </info>\n"
    " </bookmark>\n"
    "</xbel>\n";

class PVFinderSidebarHelperTest : public ::testing::Test {
 protected:
  // Both variables are process-wide and lead the lookup of bookmarks and places into the test's
  // own folder, so the account's real files stay untouched.
  void SetUp() override {
    ::setenv("XDG_CONFIG_HOME", dirs.nativeOf("config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", dirs.nativeOf("data").c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("XDG_CONFIG_HOME");
    ::unsetenv("XDG_DATA_HOME");
  }
  std::string gtk() const {
    return dirs.exists("config/gtk-3.0/bookmarks") ? dirs.readFile("config/gtk-3.0/bookmarks")
                                                   : "<none>";
  }
  std::string kde() const {
    return dirs.exists("data/user-places.xbel") ? dirs.readFile("data/user-places.xbel") : "<none>";
  }
  static size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }

  ov::test::TempDir dirs;
  // folder and uri name the same place: the URI drops the trailing separator and writes the blank
  // as %20.
  const std::string folder = "\\home\\me\\Parvel Sync\\";
  const std::string uri = "file:///home/me/Parvel%20Sync";
};

TEST_F(PVFinderSidebarHelperTest, AddedOnceAndRemovedCleanlyBesideTheUsersOwnEntries) {
  struct Case {
    const char* name;
    std::string gtkBefore;  // "<none>": the file is missing
    std::string kdeBefore;
  };
  const Case cases[] = {
      {"missing files", "<none>", "<none>"},
      {"the user's own entries", "file:///home/me/Music\nfile:///srv/share Share\n", kUserPlaces},
      {"a last line without its line break", "file:///home/me/Music", kUserPlaces},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one temporary folder, so what the last case left has to go first.
    std::filesystem::remove_all(dirs.nativeOf("config"));
    std::filesystem::remove_all(dirs.nativeOf("data"));
    if (c.gtkBefore != "<none>") dirs.writeFile("config/gtk-3.0/bookmarks", c.gtkBefore);
    if (c.kdeBefore != "<none>") dirs.writeFile("data/user-places.xbel", c.kdeBefore);

    ASSERT_TRUE(pv::PVFinderSidebarHelper::addFolderToSidebar(folder));
    ASSERT_TRUE(pv::PVFinderSidebarHelper::addFolderToSidebar(folder));  // still one
    EXPECT_EQ(count(gtk(), uri + " Parvel\n"), 1u) << gtk();
    EXPECT_EQ(count(kde(), "<bookmark href=\"" + uri + "\">"), 1u) << kde();
    EXPECT_EQ(count(kde(), std::string("<ID>") + Places::kPlaceId + "</ID>"), 1u);
    if (c.gtkBefore != "<none>") {
      // The user's lines must still open the file unchanged, with the new line after them.
      EXPECT_EQ(gtk().compare(0, c.gtkBefore.size(), c.gtkBefore), 0);
    }
    if (c.kdeBefore != "<none>") {
      EXPECT_NE(kde().find("<ID>1700000000/0</ID>"), std::string::npos);
    }

    ASSERT_TRUE(pv::PVFinderSidebarHelper::removeFolderFromSidebar(folder));
    std::string gtkAfter = c.gtkBefore;
    if (gtkAfter != "<none>" && gtkAfter.back() != '\n') gtkAfter.push_back('\n');
    EXPECT_EQ(gtk(), c.gtkBefore == "<none>" ? std::string() : gtkAfter);
    if (c.kdeBefore != "<none>") {
      // Comparing the whole text catches any reformatting of the user's entries, not just a
      // leftover of ours.
      EXPECT_EQ(kde(), c.kdeBefore);
    } else {
      EXPECT_EQ(kde().find(Places::kPlaceId), std::string::npos);
    }
    // no temporary file is left beside them
    size_t entries = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dirs.nativeOf("data"))) {
      (void)entry;
      ++entries;
    }
    // The one entry is user-places.xbel itself.
    EXPECT_EQ(entries, 1u);
  }
}

TEST_F(PVFinderSidebarHelperTest, AMalformedPlacesFileIsLeftAlone) {
  // The bookmark element is never closed, so the text is no well-formed XML.
  const std::string broken = "<?xml version=\"1.0\"?>\n<xbel>\n <bookmark href=\"x\">\n</xbel>\n";
  dirs.writeFile("data/user-places.xbel", broken);
  // Adding reports failure if one of the two files fails, while removing from a file that cannot
  // be parsed counts as success.
  EXPECT_FALSE(pv::PVFinderSidebarHelper::addFolderToSidebar(folder));
  EXPECT_EQ(kde(), broken);
  EXPECT_EQ(count(gtk(), uri), 1u);  // the other file still gets its line
  EXPECT_TRUE(pv::PVFinderSidebarHelper::removeFolderFromSidebar(folder));
  EXPECT_EQ(kde(), broken);
  EXPECT_EQ(count(gtk(), uri), 0u);
}

}  // namespace
