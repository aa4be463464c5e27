// The preview dialog's tables: the form of its pages (tab captions, column
// headers, the rows' labels), filled from a dry run's report. The report's
// names and reasons are shown as the report holds them.
#include <string>
#include <utility>
#include <vector>

#include "app/run_report.h"
#include "window/window_model.h"

namespace razere::window {

std::vector<PreviewTable> PreviewTables(const RunReport& report) {
  auto count = [](int64_t n) { return n < 0 ? std::string("-") : std::to_string(n); };
  std::vector<PreviewTable> tables(3);

  PreviewTable& counts = tables[0];
  counts.caption = "数量";
  counts.headers = {"数据", "主库", "从库", "新数据"};
  const std::pair<const char*, int64_t ReportCounts::*> kinds[] = {
      {"帐号", &ReportCounts::accounts}, {"人物", &ReportCounts::characters}, {"英雄", &ReportCounts::heroes},
      {"行会", &ReportCounts::guilds},   {"摊位", &ReportCounts::shops},      {"摊位物品", &ReportCounts::shopItems},
      {"邮件", &ReportCounts::mails}};
  for (const auto& [label, field] : kinds) {
    counts.rows.push_back({label, count(report.master.*field), count(report.slave.*field), count(report.result.*field)});
  }

  PreviewTable& removed = tables[1];
  removed.headers = {"类别", "原因", "名称"};
  for (const ReportRemoved& e : report.removed) removed.rows.push_back({e.kind, e.reason, ReportName(e.name)});
  removed.caption = "清理(" + std::to_string(removed.rows.size()) + ")";

  PreviewTable& renames = tables[2];
  renames.headers = {"类别", "原名", "新名"};
  const std::pair<const char*, const std::vector<ReportRename>*> lists[] = {
      {"帐号", &report.accountRenames}, {"人物", &report.characterRenames},
      {"行会", &report.guildRenames},   {"摊位", &report.shopRenames}};
  for (const auto& [label, list] : lists) {
    for (const ReportRename& r : *list) {
      renames.rows.push_back({r.hero ? "英雄" : label, ReportName(r.oldName), ReportName(r.newName)});
    }
  }
  renames.caption = "改名(" + std::to_string(renames.rows.size()) + ")";
  return tables;
}

}  // namespace razere::window
