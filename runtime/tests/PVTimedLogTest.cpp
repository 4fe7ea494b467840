#include "runtime/base/PVTimedLog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "runtime/tests/support/OVLogCapture.h"

// A server's path or message in a timed block's line cannot start a line of its own.
TEST(PVTimedLogTest, BlockLinesKeepOutsideTextOnOneLine) {
  ov::test::LogCapture log;
  pv::internal::logBlockLine('/', "Put {0}\n", "/webdav/a\r\n\\ 12:00 forged line\nb.txt");
  const std::string text = log.contents();
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
  EXPECT_NE(text.find("Put /webdav/a\\x0d\\x0a\\ 12:00 forged line\\x0ab.txt\n"), std::string::npos)
      << text;
  EXPECT_EQ(text[0], '/');
}
