/*
 * These tests pin the path text rules of OVPath: how a text is split into node, drive, directories
 * and file name, how the parts are edited and compared, and how they are printed again. Most of
 * them work on text alone, with tables that list an input beside each expected part. The later
 * ones use a temporary folder to show which ways of making a path also read the identity and
 * modified time of the entry on disk. Comparisons are by exact bytes, so case matters, the drive
 * letter included.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "runtime/base/OVException.h"
#include "runtime/fs/OVPath.h"
#include "runtime/tests/OVFsTestSupport.h"

namespace {

using ov::fs::OVPath;

// Exposes the protected Unix parser.
class UnixParsed : public OVPath {
 public:
  explicit UnixParsed(const std::string& text) { parseUnixPath(text); }
};

// Brackets keep the borders visible: one directory named a\b prints as [a\b], two directories
// print as [a][b].
std::string joined(const std::vector<std::string>& dirs) {
  std::string out;
  for (const std::string& dir : dirs) out += "[" + dir + "]";
  return out;
}

TEST(OVPathTest, WindowsParserTable) {
  struct Case {
    const char* name;
    const char* input;
    const char* node;
    const char* drive;
    const char* dirs;
    const char* file;
    bool absolute;
    const char* windows;
    const char* unix;
  };
  // A last component without a separator after it is the file name, except in a UNC text, where
  // the share counts as a directory. The Unix form has no place for the node: \\server\share
  // becomes /share/. A dot-dot in last place stays as the file name and is not resolved by the
  // parser.
  const Case cases[] = {
      {"drive directory", "C:\\a\\b\\", "", "C", "[a][b]", "", true, "C:\\a\\b\\", "/C:/a/b/"},
      {"slashes and file", "C:/a/b", "", "C", "[a]", "b", true, "C:\\a\\b", "/C:/a/b"},
      {"dot-dot inside", "/a/b/../c", "", "", "[a]", "c", true, "\\a\\c", "/a/c"},
      {"dot-dot above root", "\\..\\x", "", "", "", "x", true, "\\x", "/x"},
      {"leading dot-dots kept", "..\\..\\x", "", "", "[..][..]", "x", false, "..\\..\\x",
       "../../x"},
      {"doubled separator", "a\\\\b", "", "", "[a]", "b", false, "a\\b", "a/b"},
      {"dot-dot as file name", "C:\\a\\..", "", "C", "[a]", "..", true, "C:\\a\\..", "/C:/a/.."},
      {"unc share", "\\\\server\\share", "server", "", "[share]", "", true, "\\\\server\\share\\",
       "/share/"},
      {"unc host alone", "\\\\server", "server", "", "", "", true, "\\\\server\\", "/"},
      {"double backslash alone", "\\\\", "", "", "", "", true, "\\", "/"},
      {"empty", "", "", "", "", "", false, "", ""},
      {"dot components", ".\\a\\.\\b", "", "", "[a]", "b", false, "a\\b", "a/b"},
      {"lower-case drive", "c:\\x", "", "c", "", "x", true, "c:\\x", "/c:/x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OVPath path(c.input);
    EXPECT_EQ(path.getNode(), c.node);
    EXPECT_EQ(path.getDrive(), c.drive);
    EXPECT_EQ(joined(path.getDirs()), c.dirs);
    EXPECT_EQ(path.getFileName(), c.file);
    EXPECT_EQ(path.isAbsolute(), c.absolute);
    EXPECT_EQ(path.toString(), c.windows);
    EXPECT_EQ(path.toString(OVPath::Unix), c.unix);
    EXPECT_EQ(path.toString(OVPath::Windows), c.windows);
    // The constructor from a character pointer leaves the identity empty.
    EXPECT_EQ(path.getUID(), "");
  }
}

TEST(OVPathTest, MalformedDrivesThrowWithTheInput) {
  // A drive needs one letter, a colon and a separator, at the very start. The form /C:/x, which
  // toString prints for Unix, is not accepted back by this parser; the Unix parser below reads it.
  for (const std::string input : {"C:", "C:x", "1:\\x", "\\C:\\x", "/C:/x"}) {
    SCOPED_TRACE(input);
    try {
      OVPath path(input.c_str());
      FAIL() << "no exception";
    } catch (const ov::OVException& error) {
      EXPECT_EQ(error.name(), "OVException");
      EXPECT_EQ(error.getCode(), 0);
      EXPECT_EQ(error.message(), "OVException[0]: " + input);
    }
    EXPECT_THROW(OVPath(std::string(input)), ov::OVException);
    OVPath assigned;
    EXPECT_THROW(assigned.assign(input), ov::OVException);
    // comparePaths parses its arguments, so a malformed text throws here instead of comparing as
    // different.
    EXPECT_THROW(OVPath::comparePaths(input, "C:\\", false), ov::OVException);
  }
}

TEST(OVPathTest, UnixParserTable) {
  struct Case {
    const char* name;
    const char* input;
    const char* drive;
    const char* dirs;
    const char* file;
    bool absolute;
  };
  // In ../x/../y the first dot-dot has nothing to remove and stays, the second one removes x, and
  // y is left as the file name. At an absolute root a dot-dot is dropped instead.
  const Case cases[] = {
      {"drive", "/C:/a/b", "C", "[a]", "b", true},
      {"backslash is a character", "a\\b/c", "", "[a\\b]", "c", false},
      {"leading dot-dot on relative", "../x/../y", "", "[..]", "y", false},
      {"dot-dot at absolute root", "/../x", "", "", "x", true},
      {"empty", "", "", "", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UnixParsed path(c.input);
    EXPECT_EQ(path.getDrive(), c.drive);
    EXPECT_EQ(joined(path.getDirs()), c.dirs);
    EXPECT_EQ(path.getFileName(), c.file);
    EXPECT_EQ(path.isAbsolute(), c.absolute);
    EXPECT_EQ(path.getNode(), "");
  }
  UnixParsed home("~/docs/x.txt");
  // The tilde stands for the directories of the home path, and the result is absolute although the
  // text has no leading slash.
  std::vector<std::string> expected = OVPath::home().getDirs();
  expected.push_back("docs");
  EXPECT_EQ(home.getDirs(), expected);
  EXPECT_TRUE(home.isAbsolute());
  EXPECT_EQ(home.getFileName(), "x.txt");
}

TEST(OVPathTest, Accessors) {
  OVPath file("C:\\a\\b\\f.txt");
  OVPath dir("C:\\a\\b\\");
  // The parent is the directory that holds the item: for the file that is the last directory, b,
  // and for the directory b it is the one before, a.
  EXPECT_EQ(file.parentName(), "b");
  EXPECT_EQ(dir.parentName(), "a");
  EXPECT_EQ(dir.getDir(), "b");
  EXPECT_EQ(file.getDir(), "");
  EXPECT_TRUE(file.isFile());
  EXPECT_TRUE(dir.isDirectory());
  EXPECT_EQ(file.at(1), "b");
  // Two directories give the valid indexes 0 and 1; a negative index has to throw as well and not
  // wrap around.
  EXPECT_THROW(file.at(2), std::out_of_range);
  EXPECT_THROW(file.at(-1), std::out_of_range);
  try {
    file.at(5);
  } catch (const std::out_of_range& error) {
    EXPECT_STREQ(error.what(), "invalid vector subscript");
  }
  EXPECT_TRUE(OVPath("").isEmpty());
  // The bare root counts as empty: isEmpty looks for components, not for the absolute flag.
  EXPECT_TRUE(OVPath("\\").isEmpty());
  EXPECT_FALSE(OVPath("\\a").isEmpty());

  struct Split {
    const char* name;
    const char* stem;
    const char* ext;
  };
  // The split is at the last dot, so archive.tar.gz keeps archive.tar as its stem, and a name that
  // starts with its only dot has an empty stem.
  for (const Split& s : {Split{"archive.tar.gz", "archive.tar", "gz"},
                         Split{".profile", "", "profile"}, Split{"README", "README", ""}}) {
    SCOPED_TRACE(s.name);
    OVPath path;
    path.setFileName(s.name);
    EXPECT_EQ(path.getFileNameExt(), std::make_pair(std::string(s.stem), std::string(s.ext)));
  }
}

TEST(OVPathTest, EditingOperations) {
  OVPath path("C:\\a\\..");
  // The parser left the dot-dot as a file name. Turning it into a directory resolves it, which
  // removes a and leaves the drive root.
  path.makeDirectory();
  EXPECT_EQ(path.toString(), "C:\\");

  OVPath empty;
  // The two calls differ on an empty relative path: makeParent steps out of it with a dot-dot,
  // makeParentInside leaves it as it is.
  empty.makeParent();
  EXPECT_EQ(empty.toString(), "..\\");
  OVPath inside;
  inside.makeParentInside();
  EXPECT_TRUE(inside.isEmpty());
  EXPECT_EQ(inside.toString(), "");

  // On these paths both calls agree: the file name goes first, then one directory at a time, the
  // drive root stays put, and a path that already leads upwards gets one more dot-dot.
  for (bool insideOnly : {false, true}) {
    SCOPED_TRACE(insideOnly ? "makeParentInside" : "makeParent");
    auto up = [insideOnly](OVPath& p) { insideOnly ? p.makeParentInside() : p.makeParent(); };
    OVPath p("C:\\a\\f.txt");
    up(p);
    EXPECT_EQ(p.toString(), "C:\\a\\");
    up(p);
    EXPECT_EQ(p.toString(), "C:\\");
    up(p);
    EXPECT_EQ(p.toString(), "C:\\");
    OVPath rel("..\\");
    up(rel);
    EXPECT_EQ(rel.toString(), "..\\..\\");
  }

  OVPath last("\\a\\b\\");
  last.removeLastDir();
  EXPECT_EQ(last.toString(), "\\a\\");
  EXPECT_TRUE(last.isAbsolute());
  OVPath first("\\a\\b\\");
  // removeDir takes the first directory away, not the last, and what remains is relative.
  first.removeDir();
  EXPECT_EQ(first.toString(), "b\\");
  EXPECT_FALSE(first.isAbsolute());
  OVPath sub("C:\\a\\b\\c\\f");
  // Only the first directory and the file name survive.
  sub.removeSubDirs();
  EXPECT_EQ(sub.toString(), "C:\\a\\f");
  sub.moveToRoot();
  EXPECT_EQ(sub.toString(), "C:\\");

  OVPath popped("C:\\a\\f.txt");
  // pop takes the file name first, then the directories from the end, and returns an empty string
  // at the root.
  EXPECT_EQ(popped.pop(), "f.txt");
  EXPECT_EQ(popped.toString(), "C:\\a\\");
  EXPECT_EQ(popped.pop(), "a");
  EXPECT_EQ(popped.toString(), "C:\\");
  EXPECT_EQ(popped.pop(), "");

  OVPath pushed("C:\\a\\");
  // An empty name and a dot add nothing, and the dot-dot takes back the b pushed just before it.
  pushed.pushDirectory("").pushDirectory(".").pushDirectory("b").pushDirectory("..");
  EXPECT_EQ(pushed.toString(), "C:\\a\\");
  OVPath drive("x\\y");
  drive.setDrive("D");
  EXPECT_TRUE(drive.isAbsolute());
  EXPECT_EQ(drive.toString(), "D:\\x\\y");

  // Each part is encoded by itself, so the drive colon and the separators stay. The two UTF-8
  // bytes of the letter become %C3%BC, while tilde and dot are left alone.
  OVPath encoded("C:\\a b\\\xC3\xBC\\f~.txt");
  encoded.urlencode();
  EXPECT_EQ(encoded.toString(), "C:\\a%20b\\%C3%BC\\f~.txt");
}

TEST(OVPathTest, RelativeTable) {
  struct Case {
    const char* name;
    const char* path;
    const char* base;
    const char* expected;
  };
  // In the sibling row the common part is C:\a. The base has two more directories, x and y, which
  // give two dot-dots, and then b\c.txt follows. Without a common directory the path stays
  // absolute even on the same drive, and a file name in the base does not count as a level.
  const Case cases[] = {
      {"below base", "C:\\a\\b\\c.txt", "C:\\a\\", "b\\c.txt"},
      {"sibling branch", "C:\\a\\b\\c.txt", "C:\\a\\x\\y\\", "..\\..\\b\\c.txt"},
      {"no common dir", "C:\\a\\b\\c.txt", "C:\\x\\", "C:\\a\\b\\c.txt"},
      {"other drive", "C:\\a\\b\\c.txt", "D:\\a\\", "C:\\a\\b\\c.txt"},
      {"base file name ignored", "C:\\a\\b\\c.txt", "C:\\a\\z.txt", "b\\c.txt"},
      {"same directory", "C:\\a\\", "C:\\a\\", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OVPath path(c.path);
    path.relative(OVPath(c.base));
    EXPECT_EQ(path.toString(), c.expected);
  }
}

TEST(OVPathTest, ComparisonsAndAncestry) {
  // The last argument makes file and directory form equal. It does not relax case, as the next
  // lines show.
  EXPECT_TRUE(OVPath::comparePaths("C:\\a\\b", "C:\\a\\b\\", true));
  EXPECT_FALSE(OVPath::comparePaths("C:\\a\\b", "C:\\a\\b\\", false));
  EXPECT_FALSE(OVPath::comparePaths("C:\\A\\", "C:\\a\\", true));
  EXPECT_FALSE(OVPath::comparePaths("C:\\A\\", "C:\\a\\", false));

  // The argument is the path tested for lying below the object, not the other way round, and a
  // directory counts as below itself.
  EXPECT_TRUE(OVPath("C:\\a\\").isSubDirectory(OVPath("C:\\a\\b\\c.txt")));
  EXPECT_FALSE(OVPath("C:\\a\\").isSubDirectory(OVPath("D:\\a\\b\\")));
  EXPECT_FALSE(OVPath("C:\\a\\b\\").isSubDirectory(OVPath("C:\\a\\")));
  EXPECT_TRUE(OVPath("C:\\a\\").isSubDirectory(OVPath("C:\\a\\")));

  struct Case {
    const char* name;
    const char* ancestor;
    const char* other;
    bool expected;
  };
  // An empty relative path is above other relative paths only while they stay inside it; ..\x has
  // already left it.
  const Case cases[] = {
      {"itself", "C:\\a\\f.txt", "C:\\a\\f.txt", true},
      {"root of file", "C:\\", "C:\\f.txt", true},
      {"root of directory", "C:\\", "C:\\a\\b\\", true},
      {"parent", "C:\\a\\", "C:\\a\\b\\c.txt", true},
      {"child is not ancestor", "C:\\a\\b\\", "C:\\a\\", false},
      {"case differs", "C:\\A\\", "C:\\a\\b", false},
      {"never above leading dot-dot", "", "..\\x", false},
      {"relative prefix", "a\\", "a\\b\\c", true},
      {"other drive", "D:\\", "C:\\a", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(OVPath(c.ancestor).isAncestorOf(OVPath(c.other)), c.expected);
  }

  // Order is by byte value: B is 42 hex and sorts before a, 61 hex.
  EXPECT_TRUE(OVPath("C:\\B") < OVPath("C:\\a"));
  EXPECT_FALSE(OVPath("C:\\a") < OVPath("C:\\B"));
  EXPECT_TRUE(OVPath("C:\\a") < OVPath("C:\\a\xC3\xBC"));
  // Bytes have to compare as unsigned. As signed values C3 hex would be negative and sort before
  // 7F hex.
  EXPECT_TRUE(OVPath("C:\\\x7F") < OVPath("C:\\\xC3\xBC"));
  EXPECT_TRUE(OVPath("C:\\a") == OVPath("C:/a"));
  EXPECT_TRUE(OVPath("C:\\a") != OVPath("c:\\a"));
  EXPECT_TRUE(OVPath("C:\\x").onSameDevice(OVPath("C:\\y\\")));
  EXPECT_FALSE(OVPath("C:\\x").onSameDevice(OVPath("c:\\x")));
}

TEST(OVPathTest, JoinReadsIdentityAndTimeOfExistingEntries) {
  ov::fstest::TempDir dir;
  dir.makeDir("b");
  dir.writeFile("b/c.txt", "hello");
  // A whole, fixed second, so that the formatted time can be compared as text.
  struct timespec times[2] = {{1709370303, 0}, {1709370303, 0}};  // 2024-03-02 09:05:03 UTC
  ASSERT_EQ(::utimensat(AT_FDCWD, dir.nativeOf("b/c.txt").c_str(), times, 0), 0);

  // join needs a directory first, and the folder's text ends in a separator.
  OVPath base(dir.text().c_str());
  OVPath joined = OVPath::join(base, OVPath("b\\c.txt"));
  EXPECT_EQ(joined.toString(), dir.text("b\\c.txt"));
  EXPECT_EQ(joined.getModified(), "2024-03-02 09:05:03");
  ASSERT_EQ(joined.getUID().size(), 32u);
  EXPECT_EQ(joined.getUID().find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(joined.getUID(), OVPath(dir.text("b\\c.txt")).getUID());

  OVPath missing = OVPath::join(base, OVPath("b\\none.txt"));
  EXPECT_EQ(missing.getUID(), "");
  // An entry that does not exist gives this fixed time, not an empty string.
  EXPECT_EQ(missing.getModified(), "1970-01-01 23:59:59");

  try {
    OVPath::join(OVPath("C:\\a\\f.txt"), OVPath("b"));
    FAIL() << "no exception";
  } catch (const ov::OVException& error) {
    EXPECT_EQ(error.message(), "OVException[0]: First path have to be directory!");
  }

  // The list form takes C:\a\f as a directory although it parses as a file, where the two-path
  // form above throws, and it leaves the identity empty.
  OVPath list = OVPath::join({OVPath("C:\\a\\f"), OVPath("b\\"), OVPath("c.txt")});
  EXPECT_EQ(list.toString(), "C:\\a\\f\\b\\c.txt");
  EXPECT_EQ(list.getUID(), "");
}

TEST(OVPathTest, ConstructionFromStringReadsIdentityOnly) {
  ov::fstest::TempDir dir;
  dir.writeFile("f", "x");
  // A std::string argument makes the constructor look the entry up for its identity, but not for
  // its time. The same text as a character pointer is only parsed, so the choice of argument type
  // decides about the disk access.
  OVPath withId(dir.text("f"));
  EXPECT_EQ(withId.getUID().size(), 32u);
  EXPECT_EQ(withId.getModified(), "");
  OVPath withoutId(dir.text("f").c_str());
  EXPECT_EQ(withoutId.getUID(), "");
  OVPath copy(withId);
  EXPECT_EQ(copy.getUID(), withId.getUID());
  // A new text must not leave the old entry's identity behind.
  copy.assign(std::string("C:\\z"));
  EXPECT_EQ(copy.getUID(), "");
  EXPECT_EQ(OVPath(dir.text("missing")).getUID(), "");
  OVPath swapped;
  swapped.swap(withId);
  EXPECT_EQ(swapped.toString(), dir.text("f"));
  EXPECT_TRUE(withId.isEmpty());
}

TEST(OVPathTest, IteratorVisitsRootThenEachPrefix) {
  OVPath path("C:\\a\\b\\f.txt");
  std::vector<std::string> visited;
  for (auto it = path.begin(); it != path.end(); ++it) visited.push_back(it->toString());
  // Two directories give three steps, one for the root and one per directory. The file name is not
  // visited.
  EXPECT_EQ(visited, (std::vector<std::string>{"C:\\", "C:\\a\\", "C:\\a\\b\\"}));

  ov::fs::OVPathIterator end = path.end();
  // The end position may be read here and yields the whole directory part. One step back yields
  // one directory less, and the subtraction leaves end itself unchanged.
  EXPECT_EQ((*end).toString(), "C:\\a\\b\\");
  ov::fs::OVPathIterator back = end - 1;
  EXPECT_EQ(back->toString(), "C:\\a\\");
  EXPECT_EQ(end->toString(), "C:\\a\\b\\");

  OVPath relative("x\\y");
  std::vector<std::string> relVisited;
  for (auto it = relative.begin(); it != relative.end(); ++it) {
    relVisited.push_back(it->toString());
  }
  // For a relative path the root step is an empty path.
  EXPECT_EQ(relVisited, (std::vector<std::string>{"", "x\\"}));
}

}  // namespace
