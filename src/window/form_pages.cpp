// The pages of the page control, and the controls of 多个从库 and 合区记录,
// which both front ends build from here (the first two pages they build
// themselves).
#include <array>

#include "window/window_model.h"

namespace razere::window {

std::string_view PageCaption(int page) {
  static constexpr std::array<std::string_view, kPageCount> kCaptions = {"数据合并", "文本设置", "多个从库", "合区记录"};
  return page >= 0 && page < kPageCount ? kCaptions[static_cast<size_t>(page)] : std::string_view();
}

// The lists and the buttons below them sit where the text page has its own,
// so that the pages look alike.
std::span<const FormControl> PageControls() {
  static constexpr FormControl kControls[] = {
      {FormControl::Label, kPageSlaves, "LabelExtraSlaves", 1043,
       "第一个从库是“数据合并”页的从库；这里的从库依次在它之后合并。列表只用于下一次合并，不保存", 8, 8, 713, 16},
      {FormControl::List, kPageSlaves, "ListBoxExtraSlaves", 1040, "", 0, 32, 721, 217, ButtonId::OK,
       ListId::ExtraSlaves},
      {FormControl::Button, kPageSlaves, "ButtonAddSlave", 1041, "添加", 560, 256, 75, 25, ButtonId::AddSlave},
      {FormControl::Button, kPageSlaves, "ButtonDelSlave", 1042, "删除", 648, 256, 75, 25, ButtonId::DelSlave},
      {FormControl::Label, kPageHistory, "LabelHistory", 1053, "主库的合并记录（主库 ID.DB 所在目录的合区历史.txt）", 8,
       8, 713, 16},
      {FormControl::List, kPageHistory, "ListBoxHistory", 1050, "", 0, 32, 721, 217, ButtonId::OK, ListId::History},
      {FormControl::Button, kPageHistory, "ButtonVerify", 1052, "检查", 528, 256, 75, 25, ButtonId::Verify},
      {FormControl::Button, kPageHistory, "ButtonRestore", 1051, "还原上次合并", 608, 256, 115, 25, ButtonId::Restore},
  };
  return kControls;
}

}  // namespace razere::window
