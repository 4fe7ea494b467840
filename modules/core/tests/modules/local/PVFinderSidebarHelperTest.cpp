// The sync folder's side-pane entry in the GTK bookmarks and the KDE places files of a
// private XDG configuration and data folder.

#include "modules/core/src/modules/local/PVFinderSidebarHelper.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "runtime/base/OVException.h"
#include "runtime/platform/desktops/OVFileManagerPlaces.h"
#include "runtime/tests/support/OVTempDir.h"
#include "runtime/xml/OVXmlExpatParser.h"
#include "runtime/xml/OVXmlSAX.h"

namespace {

using Places = ov::platform::desktops::OVFileManagerPlaces;

// A places file as the user's own, holding one entry with an id other than ours. The tests compare
// the file with this text byte for byte after a removal, so its indentation and line breaks count
// too.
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

// Points both XDG folders into a temporary folder, so the helper works on files there and the
// tests can read the results back as plain text.
class PVFinderSidebarHelperTest : public ::testing::Test {
 protected:
  // Set before each test body, as the helper is called through static methods and gets no folder
  // from the test. The last argument 1 replaces a value already in the environment, which would
  // otherwise lead to the real bookmarks of whoever runs the tests.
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
  // Counts overlapping matches too, as the search resumes one character after each hit: "aa" is
  // found twice in "aaa".
  static size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }

  ov::test::TempDir dirs;
  // The same folder in the two forms the tests need: the path given to the helper, with
  // backslashes and a trailing one, and the URI expected in both files, with slashes, the space as
  // %20 and no slash at the end.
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
    std::filesystem::remove_all(dirs.nativeOf("config"));
    std::filesystem::remove_all(dirs.nativeOf("data"));
    if (c.gtkBefore != "<none>") dirs.writeFile("config/gtk-3.0/bookmarks", c.gtkBefore);
    if (c.kdeBefore != "<none>") dirs.writeFile("data/user-places.xbel", c.kdeBefore);

    ASSERT_TRUE(pv::PVFinderSidebarHelper::addFolderToSidebar(folder));
    ASSERT_TRUE(pv::PVFinderSidebarHelper::addFolderToSidebar(folder));  // still one
    // The text searched for takes in the label and the line break, so a line with another label,
    // or one cut short, does not count.
    EXPECT_EQ(count(gtk(), uri + " Parvel\n"), 1u) << gtk();
    EXPECT_EQ(count(kde(), "<bookmark href=\"" + uri + "\">"), 1u) << kde();
    EXPECT_EQ(count(kde(), std::string("<ID>") + Places::kPlaceId + "</ID>"), 1u);
    // The user's lines must still open the file unchanged. This alone would also pass if our line
    // were glued to an unfinished last line; the comparison after the removal shows that.
    if (c.gtkBefore != "<none>") {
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
      EXPECT_EQ(kde(), c.kdeBefore);
    } else {
      // A places file made by the add may stay after the removal, so only the absence of our id is
      // checked, not its exact text.
      EXPECT_EQ(kde().find(Places::kPlaceId), std::string::npos);
    }
    // no temporary file is left beside them
    size_t entries = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dirs.nativeOf("data"))) {
      (void)entry;
      ++entries;
    }
    // The one entry is user-places.xbel itself, which is there in the case of missing files as
    // well, since the add created it.
    EXPECT_EQ(entries, 1u);
  }
}

// The bookmark element is not closed before the root's end tag, so the text cannot be parsed. The
// add reports the failure but still writes the GTK line; the removal returns true on the same file
// and takes that line out.
TEST_F(PVFinderSidebarHelperTest, AMalformedPlacesFileIsLeftAlone) {
  const std::string broken = "<?xml version=\"1.0\"?>\n<xbel>\n <bookmark href=\"x\">\n</xbel>\n";
  dirs.writeFile("data/user-places.xbel", broken);
  EXPECT_FALSE(pv::PVFinderSidebarHelper::addFolderToSidebar(folder));
  EXPECT_EQ(kde(), broken);
  EXPECT_EQ(count(gtk(), uri), 1u);  // the other file still gets its line
  EXPECT_TRUE(pv::PVFinderSidebarHelper::removeFolderFromSidebar(folder));
  EXPECT_EQ(kde(), broken);
  EXPECT_EQ(count(gtk(), uri), 0u);
}

// Read as KDE's own reader does: with namespaces, an undeclared prefix is an error.
bool readsAsXml(const std::string& text) {
  try {
    // Declared before the parser that is built on it, so it is destroyed after it.
    ov::xml::OVXmlSAX sax;
    ov::xml::OVXmlExpatParser parser(sax);
    parser.parse(text, true);
    return true;
  } catch (const ov::OVException&) {
    return false;
  }
}

TEST_F(PVFinderSidebarHelperTest, APlacesFileStaysValidXmlWhateverItDeclares) {
  const std::string bookmark =
      " <bookmark href=\"file:///home/me\">\n  <title>Home</title>\n </bookmark>\n";
  // Each text is well-formed before the add, so a parse failure afterwards comes from what the
  // helper wrote.
  const std::string cases[] = {
      // written by a program that declares no namespace on its root
      "<?xml version=\"1.0\"?>\n<xbel>\n" + bookmark + "</xbel>\n",
      // the prefix bound to another namespace on the root
      "<?xml version=\"1.0\"?>\n<xbel xmlns:bookmark=\"urn:other\">\n" + bookmark + "</xbel>\n",
      // an element and a comment that look like ours to a text search
      "<?xml version=\"1.0\"?>\n<xbel>\n<!-- <bookmark href=\"x\"><ID>" +
          std::string(Places::kPlaceId) + "</ID></bookmark> -->\n" + bookmark + "</xbel>",
  };
  for (const std::string& before : cases) {
    SCOPED_TRACE(before);
    dirs.writeFile("data/user-places.xbel", before);
    ASSERT_TRUE(pv::PVFinderSidebarHelper::addFolderToSidebar(folder));
    EXPECT_TRUE(readsAsXml(kde())) << kde();
    ASSERT_TRUE(pv::PVFinderSidebarHelper::addFolderToSidebar(folder));  // read again, still one
    EXPECT_TRUE(readsAsXml(kde())) << kde();
    EXPECT_EQ(count(kde(), "<bookmark href=\"" + uri + "\">"), 1u) << kde();
    ASSERT_TRUE(pv::PVFinderSidebarHelper::removeFolderFromSidebar(folder));
    // The exact text must come back, including the missing last line break of the third case and
    // its comment, which holds our id and would mislead a plain text search.
    EXPECT_EQ(kde(), before);
  }
}

// An entry for the same folder without our label or id counts as the user's. Both calls then
// return true and change nothing, so true does not mean that something was written.
TEST_F(PVFinderSidebarHelperTest, TheUsersOwnBookmarkOfTheFolderIsNeverTouched) {
  struct Case {
    const char* name;
    std::string gtkBefore;
    std::string kdeBefore;
  };
  const std::string theirs = "<?xml version=\"1.0\"?>\n<xbel>\n <bookmark href=\"" + uri +
                             "\">\n  <title>My cloud</title>\n </bookmark>\n</xbel>\n";
  const Case cases[] = {
      {"with their own label", "file:///home/me/Music\n" + uri + " My cloud\n", theirs},
      {"without a label", uri + "\n", theirs},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dirs.writeFile("config/gtk-3.0/bookmarks", c.gtkBefore);
    dirs.writeFile("data/user-places.xbel", c.kdeBefore);
    EXPECT_TRUE(pv::PVFinderSidebarHelper::addFolderToSidebar(folder));
    EXPECT_EQ(gtk(), c.gtkBefore);
    EXPECT_EQ(kde(), c.kdeBefore);
    EXPECT_TRUE(pv::PVFinderSidebarHelper::removeFolderFromSidebar(folder));
    EXPECT_EQ(gtk(), c.gtkBefore);
    EXPECT_EQ(kde(), c.kdeBefore);
  }
  // Ours, added before the user made their own, gives way to it at the next sign-in
  // and the user's stays after a removal.
  dirs.writeFile("config/gtk-3.0/bookmarks", "");
  std::filesystem::remove(dirs.nativeOf("data/user-places.xbel"));
  ASSERT_TRUE(pv::PVFinderSidebarHelper::addFolderToSidebar(folder));
  // The file now holds our line followed by the user's for the same folder. The next add must drop
  // ours and leave just "My cloud".
  dirs.writeFile("config/gtk-3.0/bookmarks", gtk() + uri + " My cloud\n");
  ASSERT_TRUE(pv::PVFinderSidebarHelper::addFolderToSidebar(folder));
  EXPECT_EQ(gtk(), uri + " My cloud\n");
  ASSERT_TRUE(pv::PVFinderSidebarHelper::removeFolderFromSidebar(folder));
  EXPECT_EQ(gtk(), uri + " My cloud\n");
}

// What an uninstall finds after a log out forgot the sync folder: ours by the KDE id
// (whatever folder and title), GTK lines by our label only, never another label's.
TEST_F(PVFinderSidebarHelperTest, OurEntriesAreFoundByTheirMarksAlone) {
  // The first place has our id under a foreign title, the second our title without the id, so
  // matching by title would pick the wrong one. The escapes %23 and %20 must come back as "#" and
  // a space.
  const std::string ourPlace =
      "<?xml version=\"1.0\"?>\n<xbel>\n <bookmark href=\"file:///old/Par%23vel%20A\">\n"
      "  <title>Renamed by the user</title>\n  <info>\n   <metadata owner=\"http://www.kde.org\">\n"
      "    <ID>" +
      std::string(Places::kPlaceId) +
      "</ID>\n   </metadata>\n  </info>\n </bookmark>\n"
      " <bookmark href=\"file:///home/me/Own\">\n  <title>Parvel</title>\n </bookmark>\n</xbel>\n";
  struct Case {
    const char* name;
    std::string gtk;  // "<none>": the file is missing
    std::string kde;
    std::vector<std::string> marked;
    std::vector<std::string> labelled;
  };
  // In the last case the doubled line gives one folder, the sftp line and the file URI with a host
  // give none, and the unreadable places file does not keep the GTK lines from being found.
  const Case cases[] = {
      {"no files", "<none>", "<none>", {}, {}},
      {"only the user's entries",
       "file:///home/me/Music\n" + uri + " My cloud\n" + uri + "\n",
       kUserPlaces,
       {},
       {}},
      {"ours among theirs, a line break of another system",
       "file:///home/me/Music\r\n" + uri + " Parvel\r\nfile:///srv/x Parvel 2\n",
       kUserPlaces,
       {},
       {"/home/me/Parvel Sync"}},
      {"a place of ours under another title, theirs titled like ours",
       "",
       ourPlace,
       {"/old/Par#vel A"},
       {}},
      {"a line of ours twice, and one that is no local folder",
       uri + " Parvel\n" + uri + " Parvel\nsftp://host/x Parvel\nfile://host/y Parvel\n",
       "<?xml version=\"1.0\"?>\n<xbel>\n <bookmark href=\"x\">\n</xbel>\n",
       {},
       {"/home/me/Parvel Sync"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(dirs.nativeOf("config"));
    std::filesystem::remove_all(dirs.nativeOf("data"));
    if (c.gtk != "<none>") dirs.writeFile("config/gtk-3.0/bookmarks", c.gtk);
    if (c.kde != "<none>") dirs.writeFile("data/user-places.xbel", c.kde);
    // Filled beforehand to show that the call replaces what the lists held instead of appending to
    // it.
    std::vector<std::string> marked{"stale"};
    std::vector<std::string> labelled{"stale"};
    pv::PVFinderSidebarHelper::findFolders(marked, labelled);
    EXPECT_EQ(marked, c.marked);
    EXPECT_EQ(labelled, c.labelled);
  }
  // Each found folder's entries go with a removal of that folder; the user's stay.
  dirs.writeFile("config/gtk-3.0/bookmarks",
                 "file:///old/Par%23vel%20A Parvel\n" + uri + " Mine\n");
  dirs.writeFile("data/user-places.xbel", ourPlace);
  // The path is passed in the form findFolders returns, with slashes and no trailing one, unlike
  // the backslash form used elsewhere. Our place goes despite its changed title, and the user's
  // place titled like ours stays.
  ASSERT_TRUE(pv::PVFinderSidebarHelper::removeFolderFromSidebar("/old/Par#vel A"));
  EXPECT_EQ(gtk(), uri + " Mine\n");
  EXPECT_EQ(kde().find(Places::kPlaceId), std::string::npos);
  EXPECT_NE(kde().find("file:///home/me/Own"), std::string::npos);
}

}  // namespace
