// razere-cli restore and razere-cli history: the master's merges, and the
// undo of the last one from the record its replacement left.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>

#include "app/restore.h"
#include "app/settings.h"
#include "app/settings_folder.h"
#include "cli/commands.h"
#include "cli/console_text.h"
#include "support/file_system.h"
#include "support/messages.h"

namespace fs = std::filesystem;

namespace razere::cli {

namespace {

// Shared by restore and history; force is read only by restore.
struct MasterOptions {
  std::string config, master;
  bool force = false;
};

// The master's paths as a merge with these options would use them: the
// settings file's, or those derived from --master.
ServerPaths MasterPaths(const MasterOptions& o) {
  // The same program-folder rule as merge: the folder of --config made absolute, else
  // SettingsFolder().
  const std::string programFolder =
      !o.config.empty() ? TextOfPath(fs::absolute(PathFromText(o.config)).parent_path()) : SettingsFolder();
  RunContext ctx;
  WindowState w = StartUp(ctx, programFolder, o.config);
  if (!o.master.empty()) RootEditChanged(ctx.Master, w.Master, o.master);
  // Paths are read into ctx.Master and then completed by BuildUneditedPaths; only ctx.Master is
  // returned, and ctx is dropped.
  ReadPaths(ctx.Master, w.Master);
  BuildUneditedPaths(ctx.Master);
  return ctx.Master;
}

void AddMasterOptions(CLI::App& command, MasterOptions& o) {
  command.add_option("--config", o.config, "设置文件（默认：程序目录中的 Config.ini），主库路径从中读取")
      ->type_name("FILE");
  command.add_option("--master", o.master, "主库服务器根目录；主库的各个路径由它得出")->type_name("ROOT");
}

int RunRestore(const MasterOptions& o) {
  try {
    const RestoreResult r = RestoreLastReplacement(MasterPaths(o), o.force);
    // When the restore only removed copies, that message alone is printed.
    if (r.copiesOnly) {
      PrintText(stdout, Say(Msg::RestoreRemovedCopies, r.time) + "\n");
      return std::fflush(stdout) == 0 ? kExitOk : kExitUnexpected;
    }
    // Files restored over later changes are listed before the files that were kept.
    if (!r.changed.empty()) {
      std::string text = Say(Msg::RestoreForcedFiles) + "\n";
      for (const std::string& c : r.changed) text += "  " + c + "\n";
      PrintText(stdout, text);
    }
    if (!r.kept.empty()) {
      std::string text = Say(Msg::RestoreKeptFiles) + "\n";
      for (const std::string& k : r.kept) text += "  " + k + "\n";
      PrintText(stdout, text);
    }
    PrintText(stdout, Say(Msg::RestoreDone, r.time) + "\n");
    return std::fflush(stdout) == 0 ? kExitOk : kExitUnexpected;
  } catch (const RestoreRefused& e) {
    PrintText(stderr, std::string(e.what()) + "\n");
    return kExitRefused;
  } catch (const std::exception& e) {
    PrintText(stderr, Say(Msg::RestoreFailed, e.what()) + "\n");
    return kExitUnexpected;
  }
}

int RunHistory(const MasterOptions& o) {
  try {
    // A failure while listing the merges prints the error and gives kExitUnexpected.
    const MergeList list = ListMerges(MasterPaths(o));
    std::string text;
    for (const std::string& line : HistoryListing(list, true)) text += line + "\n";
    PrintText(stdout, text);
    return std::fflush(stdout) == 0 ? kExitOk : kExitUnexpected;
  } catch (const std::exception& e) {
    PrintText(stderr, std::string(e.what()) + "\n");
    return kExitUnexpected;
  }
}

}  // namespace

// Only restore gets --force.
CommandRunner RestoreCommand(CLI::App& command) {
  auto o = std::make_shared<MasterOptions>();
  AddMasterOptions(command, *o);
  command.add_flag("--force", o->force,
                   "合并后主库的文件已被改动时也还原；合并后的文件保留为 <文件名>.razere-undone");
  return [o] { return RunRestore(*o); };
}

CommandRunner HistoryCommand(CLI::App& command) {
  auto o = std::make_shared<MasterOptions>();
  AddMasterOptions(command, *o);
  return [o] { return RunHistory(*o); };
}

}  // namespace razere::cli
