#include "runtime/platform/cloudfiles/OVCfMountNodes.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace cf = ov::platform::cloudfiles;

namespace {

constexpr uint64_t kRoot = cf::OVCfMountNodes::kRoot;

// The path of `node`, or "(none)" when it has none.
std::string pathOf(const cf::OVCfMountNodes& nodes, uint64_t node) {
  std::string path;
  return nodes.path(node, path) ? path : std::string("(none)");
}

// The tree every case starts from: a/, a/f, a/g, b/; each looked up once.
struct Tree {
  cf::OVCfMountNodes nodes;
  uint64_t a = nodes.remember(kRoot, "a");
  uint64_t f = nodes.remember(a, "f");
  uint64_t g = nodes.remember(a, "g");
  uint64_t b = nodes.remember(kRoot, "b");
};

TEST(OVCfMountNodesTest, PathsFollowRenamesAndRemovals) {
  struct Case {
    const char* name;
    std::function<void(Tree&)> change;
    // Expected paths of a, f, g, b; and which node "/a/f" and "/b/f" name (or 0).
    std::vector<std::string> paths;
    std::function<uint64_t(Tree&)> atAF;
    std::function<uint64_t(Tree&)> atBF;
  };
  const auto none = [](Tree&) { return uint64_t{0}; };
  const std::vector<Case> cases = {
      {"nothing", [](Tree&) {}, {"a", "a/f", "a/g", "b"}, [](Tree& t) { return t.f; }, none},
      {"a file removed",
       [](Tree& t) { t.nodes.removed(t.a, "f"); },
       {"a", "(none)", "a/g", "b"},
       none,
       none},
      {"a file moved to another folder",
       [](Tree& t) { t.nodes.renamed(t.a, "f", t.b, "f", false); },
       {"a", "b/f", "a/g", "b"},
       none,
       [](Tree& t) { return t.f; }},
      {"a file renamed over another",
       [](Tree& t) { t.nodes.renamed(t.a, "g", t.a, "f", false); },
       {"a", "(none)", "a/f", "b"},
       [](Tree& t) { return t.g; },
       none},
      {"two files exchanged",
       [](Tree& t) { t.nodes.renamed(t.a, "g", t.a, "f", true); },
       {"a", "a/g", "a/f", "b"},
       [](Tree& t) { return t.g; },
       none},
      {"a folder renamed, its files with it",
       [](Tree& t) { t.nodes.renamed(kRoot, "a", kRoot, "c", false); },
       {"c", "c/f", "c/g", "b"},
       none,
       none},
      {"a folder renamed over another",
       [](Tree& t) { t.nodes.renamed(kRoot, "a", kRoot, "b", false); },
       {"b", "b/f", "b/g", "(none)"},
       none,
       [](Tree& t) { return t.f; }},
      {"a folder removed",
       [](Tree& t) { t.nodes.removed(kRoot, "a"); },
       {"(none)", "(none)", "(none)", "b"},
       none,
       none},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Tree t;
    c.change(t);
    EXPECT_EQ((std::vector<std::string>{pathOf(t.nodes, t.a), pathOf(t.nodes, t.f),
                                        pathOf(t.nodes, t.g), pathOf(t.nodes, t.b)}),
              c.paths);
    EXPECT_EQ(t.nodes.find("/a/f"), c.atAF(t));
    EXPECT_EQ(t.nodes.find("/b/f"), c.atBF(t));
    EXPECT_EQ(pathOf(t.nodes, kRoot), "");
    EXPECT_EQ(t.nodes.find("/"), kRoot);
  }
}

TEST(OVCfMountNodesTest, AnEntryStaysUntilEveryLookupIsForgottenAndNumbersAreNeverReused) {
  cf::OVCfMountNodes nodes;
  const uint64_t first = nodes.remember(kRoot, "x");
  EXPECT_EQ(nodes.remember(kRoot, "x"), first);
  EXPECT_EQ(nodes.remember(kRoot, "x"), first);
  nodes.forget(first, 2);
  EXPECT_EQ(nodes.find("/x"), first);
  nodes.forget(first, 1);
  EXPECT_EQ(nodes.find("/x"), 0u);
  const uint64_t second = nodes.remember(kRoot, "x");
  EXPECT_NE(second, first);

  // A removed entry that the kernel still holds keeps its number but has no path; the
  // name, made again, is a new entry, which forgetting the old one leaves alone.
  nodes.removed(kRoot, "x");
  const uint64_t third = nodes.remember(kRoot, "x");
  EXPECT_NE(third, second);
  nodes.forget(second, 1);
  EXPECT_EQ(nodes.find("/x"), third);
  EXPECT_EQ(pathOf(nodes, third), "x");

  // The root is never forgotten; names under unknown folders are not taken.
  nodes.forget(kRoot, 100);
  EXPECT_EQ(nodes.find("/"), kRoot);
  EXPECT_EQ(nodes.remember(999999, "y"), 0u);
}

}  // namespace
