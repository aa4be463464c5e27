#include "support/messages.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace razere {
namespace {

TEST(Messages, FillReplacesNumberedMarksAndLeavesTheRest) {
  struct Case {
    std::string text;
    std::vector<std::string> args;
    std::string want;
  };
  const Case cases[] = {
      {"没有发现{1}: {2} ！！！", {"主库", "ID"}, "没有发现主库: ID ！！！"},
      {"{2}与{1}", {"甲", "乙"}, "乙与甲"},          // order is the marks', not the text's
      {"{1}{1}", {"x"}, "xx"},                      // a mark used twice
      {"等待合区完成(%d/%d)", {}, "等待合区完成(%d/%d)"},  // %d is the progress routine's
      {"缺{2}", {"a"}, "缺{2}"},                    // no argument: the mark stays
      {"{0} {x} {12}", {"a"}, "{0} {x} {12}"},      // only {1}..{9} are marks
      {"尾{", {"a"}, "尾{"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(message_detail::Fill(c.text, c.args), c.want) << c.text;
  }
}

TEST(Messages, SayTakesStringsAndIntegers) {
  EXPECT_EQ(Say(Msg::RunInterruptedText), "合区被中断：程序正在退出，数据不完整！");
  EXPECT_EQ(message_detail::ArgText(-12), "-12");
  EXPECT_EQ(message_detail::ArgText(uint64_t{5000000000}), "5000000000");
}

TEST(Messages, FixedPartsAreThePiecesBetweenMarks) {
  EXPECT_EQ(FixedParts("没有发现{1}: {2} ！！！"), (std::vector<std::string_view>{"没有发现", ": ", " ！！！"}));
  EXPECT_EQ(FixedParts("正在合并(%d/%d)......"), (std::vector<std::string_view>{"正在合并(", "/", ")......"}));
  EXPECT_EQ(FixedParts("{1}"), std::vector<std::string_view>{});
}

// Each template's marks are {1} to {n} without a gap (a gap is a typo that
// would show as "{3}" on the screen), every brace belongs to a mark, and the
// progress routine's %d come as a pair, the position and the maximum.
TEST(Messages, TemplatesMarksAreWhole) {
  for (const MessageTemplate& m : AllMessages()) {
    std::set<int> marks;
    for (size_t i = 0; i < m.text.size(); ++i) {
      if (m.text[i] == '{') {
        const bool mark = i + 2 < m.text.size() && m.text[i + 1] >= '1' && m.text[i + 1] <= '9' && m.text[i + 2] == '}';
        EXPECT_TRUE(mark) << m.name << ": a brace that is no mark";
        if (mark) marks.insert(m.text[i + 1] - '0');
      } else if (m.text[i] == '}') {
        EXPECT_TRUE(i >= 2 && m.text[i - 2] == '{') << m.name << ": a brace that is no mark";
      }
    }
    if (!marks.empty()) {
      EXPECT_EQ(*marks.rbegin(), static_cast<int>(marks.size())) << m.name << ": a mark is missing";
    }
    size_t percents = 0;
    for (size_t at = m.text.find('%'); at != std::string_view::npos; at = m.text.find('%', at + 1)) {
      EXPECT_EQ(m.text.substr(at, 2), "%d") << m.name;
      ++percents;
    }
    EXPECT_TRUE(percents == 0 || percents == 2) << m.name << ": " << percents << " %d";
  }
}

TEST(Messages, MessageTextIsConstant) {
  constexpr std::string_view text = MessageText(Msg::RunInterruptedText);
  static_assert(!text.empty());
  EXPECT_EQ(text.data()[text.size()], '\0');  // handed on as a C string
}

TEST(Messages, NamesAreUniqueAndTextsNotEmpty) {
  std::set<std::string_view> names;
  size_t index = 0;
  for (const MessageTemplate& m : AllMessages()) {
    EXPECT_EQ(static_cast<size_t>(m.id), index++);
    EXPECT_TRUE(names.insert(m.name).second) << m.name;
    EXPECT_FALSE(m.text.empty()) << m.name;
  }
}

}  // namespace
}  // namespace razere
