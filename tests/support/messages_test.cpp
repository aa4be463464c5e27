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
