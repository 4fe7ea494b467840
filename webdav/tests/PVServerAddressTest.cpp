#include "webdav/PVServerAddress.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// The WebDAV client and the metadata client read the server address this one way.
TEST(PVServerAddressTest, ReadsWhatTheUserTypes) {
  struct Case {
    const char* text;
    std::string scheme;
    std::string host;
    int port;
    std::string path;
  };
  const std::vector<Case> cases = {
      {"https://cloud.example.com:8443/dav", "https", "cloud.example.com", 8443, "/dav"},
      {"cloud.example.com", "https", "cloud.example.com", 443, ""},
      {"http://127.0.0.1:8080", "http", "127.0.0.1", 8080, ""},
      {"http://[::1]:80/", "http", "::1", 80, "/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ov::OVURI uri;
    ASSERT_TRUE(PVServerAddress::parse(c.text, uri));
    EXPECT_EQ(uri.getScheme(), c.scheme);
    EXPECT_EQ(uri.getHost(), c.host);
    EXPECT_EQ(static_cast<int>(uri.getPort()), c.port);
    EXPECT_EQ(uri.getPath(), c.path);
  }
}
