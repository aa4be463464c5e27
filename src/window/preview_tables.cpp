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

  // With several slaves, a column for each slave in merge order.
  const bool several = report.slaves.size() > 1;
  PreviewTable& counts = tables[0];
  counts.caption = "数量";
  counts.headers = {"数据", "主库"};
  if (several) {
    for (size_t k = 0; k < report.slaves.size(); ++k) counts.headers.push_back("从库" + std::to_string(k + 1));
  } else {
    counts.headers.push_back("从库");
  }
  counts.headers.push_back("新数据");
  const std::pair<const char*, int64_t ReportCounts::*> kinds[] = {
      {"帐号", &ReportCounts::accounts}, {"人物", &ReportCounts::characters}, {"英雄", &ReportCounts::heroes},
      {"行会", &ReportCounts::guilds},   {"摊位", &ReportCounts::shops},      {"摊位物品", &ReportCounts::shopItems},
      {"邮件", &ReportCounts::mails}};
  for (const auto& [label, field] : kinds) {
    std::vector<std::string> row = {label, count(report.master.*field)};
    if (several) {
      for (const ReportCounts& slave : report.slaves) row.push_back(count(slave.*field));
    } else {
      row.push_back(count(report.slave.*field));
    }
    row.push_back(count(report.result.*field));
    counts.rows.push_back(std::move(row));
  }

  // With several slaves the lists say whose merge made each line.
  auto slaveCell = [](int slave) { return slave > 0 ? std::to_string(slave) : std::string("-"); };
  PreviewTable& removed = tables[1];
  removed.headers = {"类别", "原因", "名称"};
  if (several) removed.headers.insert(removed.headers.begin(), "从库");
  for (const ReportRemoved& e : report.removed) {
    std::vector<std::string> row = {e.kind, e.reason, ReportName(e.name)};
    if (several) row.insert(row.begin(), slaveCell(e.slave));
    removed.rows.push_back(std::move(row));
  }
  removed.caption = "清理(" + std::to_string(removed.rows.size()) + ")";

  PreviewTable& renames = tables[2];
  renames.headers = {"类别", "原名", "新名"};
  if (several) renames.headers.insert(renames.headers.begin(), "从库");
  const std::pair<const char*, const std::vector<ReportRename>*> lists[] = {
      {"帐号", &report.accountRenames}, {"人物", &report.characterRenames},
      {"行会", &report.guildRenames},   {"摊位", &report.shopRenames}};
  for (const auto& [label, list] : lists) {
    for (const ReportRename& r : *list) {
      std::vector<std::string> row = {r.hero ? "英雄" : label, ReportName(r.oldName), ReportName(r.newName)};
      if (several) row.insert(row.begin(), slaveCell(r.slave));
      renames.rows.push_back(std::move(row));
    }
  }
  renames.caption = "改名(" + std::to_string(renames.rows.size()) + ")";
  return tables;
}

}  // namespace razere::window
