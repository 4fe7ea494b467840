#pragma once

#include <string>
#include <vector>

namespace pv {
namespace test {

// Names with the characters that URLs, XML and shells give a meaning of their own,
// letters beyond ASCII and a backslash: the one table every server the client talks to
// (the project's test server, Apache mod_dav) is asked to carry through as files and as
// folders, so that a name one server mangles is caught by all.
inline const std::vector<std::string>& hostileNames() {
  static const std::vector<std::string> names = {
      "100% sure",
      "a+b",
      "q?x#y",
      "semi;colon=1&2",
      "tab\tname",
      "%41%zz",
      "~tilde",
      "quote\"'<>",
      "\xc3\xa9t\xc3\xa9 \xe2\x82\xac",
      "back\\slash",
      "@home:8080",
      "[brackets]",
      "dollar$ comma,",
      "star* bang! (x)",
  };
  return names;
}

}  // namespace test
}  // namespace pv
