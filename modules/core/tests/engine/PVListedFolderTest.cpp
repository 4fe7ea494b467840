#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "modules/core/src/engine/PVListedFolder.h"
#include "runtime/tests/support/OVTempDir.h"

namespace {

// Asked in turn, as a pass over rows ordered by folder asks, with folders that come
// back: each answer is what the disk holds then, as far as a listing can tell.
TEST(PVListedFolderTest, TellsWhatEachFolderHoldsAsAPassAsksInTurn) {
  ov::test::TempDir root;
  root.writeFile("A/here.txt", "x");
  root.writeFile("B/other.txt", "y");
  root.makeDir("A/Sub");
  struct Case {
    const char* label;
    std::string text;  // as the runtime names it
    bool mayHold;
  };
  const std::vector<Case> cases = {
      {"a file there", root.text("A/here.txt"), true},
      {"a file not there", root.text("A/gone.txt"), false},
      {"a folder there, named as a file", root.text("A/Sub"), true},
      {"a folder's own path", root.text("A/Sub") + "\\", true},
      {"another folder", root.text("B/other.txt"), true},
      {"the first folder again", root.text("A/gone.txt"), false},
      {"a name that only differs in case", root.text("A/HERE.txt"), false},
      {"a missing folder", root.text("C/x.txt"), false},
  };
  pv::PVListedFolder listed;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(listed.mayHold(ov::fs::OVPath::parse(c.text)), c.mayHold);
  }
  // A file made after its folder was read is found once another folder was asked about.
  root.writeFile("A/later.txt", "z");
  EXPECT_TRUE(listed.mayHold(ov::fs::OVPath::parse(root.text("A/later.txt"))));
}

}  // namespace
