// The operators' manual explains every message the program can show: each
// fixed piece of each template of the catalogue is quoted in it, so that an
// operator who searches the manual for the words on the screen finds them.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "support/messages.h"

namespace razere {
namespace {

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// A fixed piece as the manual can quote it: line by line (a message's line
// breaks are the window's, not the manual's), without blanks at either end.
std::vector<std::string_view> QuotableLines(std::string_view piece) {
  std::vector<std::string_view> lines;
  while (!piece.empty()) {
    const size_t end = piece.find_first_of("\r\n");
    const std::string_view line = TrimBlanks(piece.substr(0, end));
    if (!line.empty()) lines.push_back(line);
    if (end == std::string_view::npos) break;
    piece.remove_prefix(end + 1);
  }
  return lines;
}

TEST(Manual, QuotesEveryFixedPieceOfEveryMessage) {
#if defined(_WIN32)
  GTEST_SKIP() << "the manual is checked by the Linux build";
#else
  const std::string path = std::string(RAZERE_SOURCE_DIR) + "/docs/使用说明.md";
  std::ifstream in(path, std::ios::binary);
  ASSERT_TRUE(in) << path;
  std::stringstream text;
  text << in.rdbuf();
  const std::string manual = text.str();

  for (const MessageTemplate& m : AllMessages()) {
    for (std::string_view piece : FixedParts(m.text)) {
      for (std::string_view line : QuotableLines(piece)) {
        EXPECT_NE(manual.find(line), std::string::npos) << m.name << ": 「" << line << "」 is not in the manual";
      }
    }
  }
#endif
}

TEST(Manual, QuotableLinesSplitAtBreaksAndDropBlanks) {
  EXPECT_EQ(QuotableLines("甲：\r\n\r\n 乙 ！！！"), (std::vector<std::string_view>{"甲：", "乙 ！！！"}));
  EXPECT_EQ(QuotableLines(" \r\n"), std::vector<std::string_view>{});
}

}  // namespace
}  // namespace razere
