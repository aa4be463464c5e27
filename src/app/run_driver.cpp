#include "app/run_driver.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <set>
#include <thread>
#include <utility>

#include "app/data_set_check.h"
#include "app/merge_history.h"
#include "app/result_output.h"
#include "app/run_inputs.h"
#include "app/undo_record.h"
#include "app/run_report.h"
#include "app/side_rows.h"
#include "app/slave_chain.h"
#include "app/space_check.h"
#include "dbfiles/db_writer.h"
#include "dbfiles/source_file.h"
#include "dbfiles/xo_custom_database.h"
#include "merge/accounts.h"
#include "merge/character_collections.h"
#include "merge/item_serials.h"
#include "merge/record_tally.h"
#include "stages/guild_store.h"
#include "stages/shop_merge.h"
#include "stages/text_list_merge.h"
#include "support/ansi.h"
#include "support/datetime.h"
#include "support/file_system.h"
#include "support/iniprofile.h"
#include "support/text_util.h"
#include "support/textfile.h"

namespace fs = std::filesystem;

namespace razere {

namespace {

bool FileExists(const std::string& path) {
  if (path.empty()) return false;
  const FileKind kind = Fs().KindOf(PathFromText(path));
  return kind == FileKind::File || kind == FileKind::Other;  // a device or pipe is there too
}

// The folder of a path, absolute, with symbolic links resolved as far as the
// path exists.
fs::path CanonicalFolder(const fs::path& folder) {
  fs::path canon = Fs().Canonical(folder);
  // weakly_canonical keeps a trailing separator as an empty last element.
  if (!canon.empty() && !canon.has_filename()) canon = canon.parent_path();
  return canon;
}

// Shows an expected failure's message; every step that can refuse the run
// says so through it and returns false.
class Refusals {
 public:
  explicit Refusals(IHost& host) : host_(host) {}
  bool Refuse(const std::string& text, Msg caption = Msg::MessageCaption) {
    last_ = text;
    host_.ShowMessage(text, std::string(MessageText(caption)));
    return false;
  }
  const std::string& Last() const { return last_; }

 private:
  IHost& host_;
  std::string last_;
};

// Ends the mail store: its thread is asked to stop and the engine is freed
// once the thread has ended (the destructor joins it).
void EndMailStore(RunContext& ctx) {
  if (!ctx.MailStore) return;
  ctx.MailStore->Terminate();
  ctx.MailStore.reset();
}

// What every ending of a run does. Until the run arms the full clean-up (once
// the inputs are checked and Config.ini is written) an ending only gives the
// start button back; from then on it also drops the query log and the mail
// store and empties the bar.
class RunScope {
 public:
  explicit RunScope(RunContext& ctx) : ctx_(ctx) { ctx_.Bar.Host().SetStartEnabled(false); }
  ~RunScope() {
    IHost& host = ctx_.Bar.Host();
    if (fullCleanUp_) {
      ctx_.HTTPQueryLog.reset();
      EndMailStore(ctx_);
      ctx_.Bar.SetRange(0, 0);
      ctx_.Bar.SetPosition(0);
      host.ProcessEvents();
    }
    ctx_.Bar.SetInterruptible(true);
    host.SetStartEnabled(true);
  }
  RunScope(const RunScope&) = delete;
  RunScope& operator=(const RunScope&) = delete;

  void ArmFullCleanUp() { fullCleanUp_ = true; }

 private:
  RunContext& ctx_;
  bool fullCleanUp_ = false;
};

// --- Copying the window into the run ---------------------------------------

void CopyOptions(RunContext& ctx, const WindowState& w) {
  ctx.Replace = w.AutoSaveDBMasterServer;
  ctx.Backup = w.BackDB;  // read even while its box is hidden
  ctx.SortItemMakeIndex = true;
  ctx.CleanData = w.Clear1;
  ctx.MinLevel = SpinEditValue(w.ClearMinLevel);
  ctx.MinDay = SpinEditValue(w.ClearMinDay);
}

void CopyPaths(RunContext& ctx, const WindowState& w) {
  ReadPaths(ctx.Master, w.Master);
  BuildUneditedPaths(ctx.Master);
  ReadPaths(ctx.Slave, w.Slave);
  ctx.Gmm = w.Gmm;
  BuildUneditedPaths(ctx.Slave);
  // Each extra root as the slave group's root edit would take it.
  ctx.ExtraSlaves.clear();
  for (const std::string& root : w.ExtraSlaveRoots) {
    ServerPaths side;
    SideEdits edits;
    RootEditChanged(side, edits, root);
    ReadPaths(side, edits);
    BuildUneditedPaths(side);
    ctx.ExtraSlaves.push_back(std::move(side));
  }
}

// --- Input checks -----------------------------------------------------------

// A replacement that was stopped halfway leaves the master mixed; it must be
// put right by hand before any run reads it.
bool CheckNoInterruptedReplacement(const RunContext& ctx, Refusals& say) {
  const std::vector<std::string> left = InterruptedReplacementLeftovers(ctx);
  if (left.empty()) return true;
  std::string list;
  for (const std::string& path : left) list += (list.empty() ? "" : "\r\n") + path;
  return say.Refuse(Say(Msg::ReplacementInterrupted, list));
}

// A restore that was stopped left the master part old, part merged; the
// record it works from would be replaced by this run's.
bool CheckNoUnfinishedRestore(const RunContext& ctx, Refusals& say) {
  if (ctx.Master.ID.empty()) return true;
  std::optional<UndoRecord> record;
  try {
    record = ReadUndoRecord(UndoRecordPath(ctx.Master));
  } catch (const std::runtime_error&) {
    return true;  // damaged: restore says so; the replacement writes a new one
  }
  if (!record || !record->restoring) return true;  // a staging record comes with copies, refused before
  return say.Refuse(Say(Msg::RestoreUnfinished, record->time));
}

// The rows' checks, the master's rows before the slave's, each side in row order.
bool CheckInputFiles(const ServerPaths& master, const ServerPaths& slave, Refusals& say) {
  struct SideTexts {
    const ServerPaths* side;
    Msg missing;  // {1} the row's name
    Msg unset;
  };
  for (const SideTexts& s : {SideTexts{&master, Msg::MasterInputMissing, Msg::MasterInputNotSet},
                             SideTexts{&slave, Msg::SlaveInputMissing, Msg::SlaveInputNotSet}}) {
    for (const SideRow& row : kSideRows) {
      const std::string& path = s.side->*row.path;
      switch (row.check) {
        case InputCheck::None:
          break;
        case InputCheck::FileExists:
          if (!FileExists(path)) return say.Refuse(Say(s.missing, row.checkName));
          break;
        case InputCheck::NotEmpty:
          if (path.empty()) return say.Refuse(Say(s.unset, row.checkName));
          break;
      }
    }
  }
  return true;
}

// A game server that holds an input open for writing may change it while
// the run reads it; it must be closed first.
bool CheckInputsNotInUse(const InputSnapshot& inputs, Refusals& say) {
  std::vector<std::string> files;
  for (const InputState& input : inputs.Inputs()) {
    if (input.kind == FileKind::File) files.push_back(input.path);
  }
  const std::string inUse = FirstInputInUse(files);
  return inUse.empty() || say.Refuse(InputInUseMessage(inUse));
}

// The consignment-sale service's area keys (the master's with the web
// credentials), into Master.AreaKey and Slave.AreaKey.
bool ReadAreaKeys(RunContext& ctx, const RunStages& stages, Refusals& say) {
  auto read = [&](const ServerPaths& side, bool withCredentials) {
    return stages.ReadAreaKey ? stages.ReadAreaKey(ctx, side.Setup, withCredentials) : std::string();
  };
  ctx.Master.AreaKey = read(ctx.Master, true);
  if (ctx.Master.AreaKey.empty()) return say.Refuse(Say(Msg::MasterAreaKeyMissing), Msg::ConsignmentMergeFailedCaption);
  ctx.Slave.AreaKey = read(ctx.Slave, false);
  if (ctx.Slave.AreaKey.empty()) return say.Refuse(Say(Msg::SlaveAreaKeyMissing), Msg::ConsignmentMergeFailedCaption);
  return true;
}

// Output into a folder of the inputs would overwrite them; text-file pairs
// whose outputs would overwrite each other (or another file of the run) are
// refused here, before anything is written, rather than by the text list
// stage after the record files are already in the save folder.
bool CheckSaveFolder(const RunContext& ctx, Refusals& say) {
  const std::string refusal = PairListRefusal(ctx);
  return refusal.empty() || say.Refuse(refusal);
}

bool CheckDataVersions(const ServerPaths& master, const ServerPaths& slave, Refusals& say) {
  for (const std::string* file : {&master.Qel, &slave.Qel, &master.HeroQel, &slave.HeroQel}) {
    const int32_t version = ReadDbVersion(PathFromText(*file));
    if (version != kRequiredDbVersion) {
      return say.Refuse(Say(Msg::DataVersionTooOld, *file, version, kRequiredDbVersion));
    }
  }
  return true;
}

// The master's merge history and the line this run adds to it.
struct HistoryUpdate {
  std::vector<std::string> masterLines;
  std::string line;
};

// A slave merged a second time would appear twice in the master, under new
// names, with every item duplicated; so would a master merged with itself.
bool CheckNotMergedBefore(const RunContext& ctx, HistoryUpdate& history, Refusals& say) {
  if (SharesRecordFile(ctx.Master, ctx.Slave)) {
    return say.Refuse(Say(Msg::SlaveIsMaster));
  }
  const SideFingerprint slave = FingerprintSide(ctx.Slave);
  history.masterLines = ReadMasterHistory(ctx.Master);
  const std::optional<std::string> when = slave.noRecords ? std::nullopt : EarlierMerge(history.masterLines, slave);
  if (when) {
    return say.Refuse(Say(Msg::SlaveMergedBefore, *when, MasterHistoryPath(ctx.Master)));
  }
  history.line = HistoryLine(NowDateTime(), ctx.Slave, slave);
  return true;
}

bool CheckFreeSpace(const RunContext& ctx, Refusals& say) {
  const std::string refusal = SpaceRefusal(EstimateSpace(ctx));
  return refusal.empty() || say.Refuse(refusal);
}

// A replacement reads the new data set back right after writing it (the
// checks, then the staged copies): when it fits well in memory its pages stay
// cached for that, instead of being read from the disk twice more. Larger
// data sets are dropped behind the writer as always. Until the staged copies
// start (see WriteOutput), or else for the run's life.
class KeptWrittenPages {
 public:
  KeptWrittenPages(const RunContext& ctx, bool dryRun) {
    if (!ctx.Replace || dryRun) return;
    uint64_t written = 0;
    for (const SpaceNeed& need : EstimateSpace(ctx)) written += need.needed;
    keep_ = written < PhysicalMemory() / 4;
    if (keep_) KeepWrittenPagesCached(true);
  }
  ~KeptWrittenPages() {
    if (keep_) KeepWrittenPagesCached(false);
  }
  KeptWrittenPages(const KeptWrittenPages&) = delete;
  KeptWrittenPages& operator=(const KeptWrittenPages&) = delete;

 private:
  bool keep_ = false;
};

// --- The mail store ---------------------------------------------------------

// Clears the save folder's old Email.db and opens the new mail store in
// ctx.MailStore; the character stage registers every character in it.
bool OpenMailStore(RunContext& ctx, Refusals& say) {
  const std::string emailFile = ctx.SavePath + "Email.db";
  try {
    Fs().MakeFolders(PathFromText(ctx.SavePath));
  } catch (const FileError& e) {
    return say.Refuse(Say(Msg::SaveFolderNotMade, ctx.SavePath, e.Reason()));
  }
  try {
    Fs().Remove(PathFromText(emailFile));
  } catch (const FileError&) {
    // Reported below: the old mail store must not survive into the new set.
  }
  if (Fs().KindOf(PathFromText(emailFile), false) != FileKind::None) return say.Refuse(Say(Msg::OldMailStoreNotRemoved));

  try {
    ctx.MailStore = std::make_shared<TXoCustomDatabase>(PathFromText(emailFile));
  } catch (const std::exception& e) {
    return say.Refuse(Say(Msg::MailStoreNotCreatedBecause, e.what()));
  }
  if (ctx.MailStore->Initialize(kMailDataSize) < 0) return say.Refuse(Say(Msg::MailStoreNotCreated));
  return true;
}

// Waits until the mail store has written everything queued, then closes it.
void CloseMailStore(RunContext& ctx) {
  while (!ctx.MailStore->IsIdle()) {
    ctx.MailStore->RaiseFirstError();
    ctx.ShowStatusText(0, MessageText(Msg::StatusWaitingForMailStore));
    ctx.Bar.Host().ProcessEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ctx.MailStore->Uninitialize();
  ctx.MailStore->RaiseFirstError();
  EndMailStore(ctx);
}

// --- The report ---------------------------------------------------------------

// Runs step and adds its wall time to the report under name (a step that
// throws ends the run, whose report then needs no time for it).
template <class Step>
void Timed(RunReport& report, const char* name, Step&& step) {
  const auto start = std::chrono::steady_clock::now();
  step();
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  report.seconds.push_back({name, took.count()});
}

std::optional<int64_t> SetupCounter(const std::string& setup, const char* key) {
  if (setup.empty()) return std::nullopt;
  const std::optional<int32_t> v = ParseDecimal(IniReadString(PathFromText(setup), "Setup", key, ""), DecimalSign::kPlusThenAny);
  return v ? std::optional<int64_t>(*v) : std::nullopt;
}

// What the stages leave behind, read before it is released.
void ReportResult(const RunContext& ctx, RunReport& report) {
  auto count = [](const auto& p) { return p ? static_cast<int64_t>(p->Count()) : int64_t{-1}; };
  report.result.accounts = count(ctx.MasterAccounts);
  report.result.characters = count(ctx.MasterCharData);
  report.result.heroes = count(ctx.MasterHeroData);
  report.result.guilds = count(ctx.NewGuildBase);
  report.result.shops = count(ctx.MasterShops);
  report.result.shopItems = count(ctx.MasterShopItems);
  report.result.mails = ctx.KeptMails;
  for (auto [sides, field] : {std::pair{&ctx.GuildCounts, &ReportCounts::guilds}, std::pair{&ctx.ShopCounts, &ReportCounts::shops},
                              std::pair{&ctx.ShopItemCounts, &ReportCounts::shopItems}, std::pair{&ctx.MailCounts, &ReportCounts::mails}}) {
    report.master.*field = sides->master;
    report.slave.*field = sides->slave;
  }
  if (ctx.AccountRenames) {
    for (const auto& node : ctx.AccountRenames->list) {
      report.accountRenames.push_back({node.Item.Name(), node.Item.NewName(), false});
    }
  }
  if (ctx.CharRenames) {
    for (const auto& node : ctx.CharRenames->list) {
      const bool hero = node.Item.character != nullptr && node.Item.character->heroFlag != 0;
      report.characterRenames.push_back({node.Item.Name(), node.Item.NewName(), hero});
    }
  }
  if (ctx.ShopRenames) {
    for (const auto& [from, to] : *ctx.ShopRenames) report.shopRenames.push_back({from, to, false});
  }
  if (ctx.Tally) {
    // Live records of each side's files, and what the loads and the clean-up left out.
    for (auto [side, counts] : {std::pair{&ctx.Tally->master, &report.master}, std::pair{&ctx.Tally->slave, &report.slave}}) {
      counts->accounts = side->accounts;
      counts->characters = side->characters;
      counts->heroes = side->heroes;
    }
    for (const RecordTally::LeftOut& e : ctx.Tally->leftOut) {
      const char* kind = e.kind == RecordTally::Kind::Account     ? "accounts"
                         : e.kind == RecordTally::Kind::Character ? "characters"
                                                                  : "heroes";
      report.removed.push_back({kind, e.reason, e.name});
    }
  }
  if (ctx.GuildRenameLines) {
    // The guild stage's lines are text (UTF-8, GBK's invalid bytes carried as
    // escapes); the report takes the names' bytes.
    for (const std::string& line : *ctx.GuildRenameLines) {
      const size_t at = line.find(" => ");
      if (at == std::string::npos) continue;
      report.guildRenames.push_back({Utf8ToGbk(line.substr(0, at)), Utf8ToGbk(line.substr(at + 4)), false});
    }
  }
  // Serials are handed out from 1 and from kItemNumberExMin on; a counter
  // that wrapped gave out more than it shows.
  report.serials.ordinaryLast = ctx.ItemNumber;
  report.serials.ordinaryGiven = ctx.ItemNumber;
  report.serials.extendedLast = ctx.ItemNumberEx >= kItemNumberExMin ? ctx.ItemNumberEx : -1;
  report.serials.extendedGiven = static_cast<int64_t>(ctx.ItemNumberEx) - kItemNumberExStart;
}

// --- The stages -------------------------------------------------------------

// The merge stages in their fixed order. Each leaves its products in its own
// group of RunContext (AccountStageProducts, CharacterStageProducts,
// GuildStageProducts, ShopStageProducts; the mail stage fills MailStore) and
// reads only RunSettings and the groups of the stages before it.
void RunMergeStages(RunContext& ctx, const RunStages& stages, RunReport& report) {
  const std::pair<const std::function<void(RunContext&)>*, const char*> order[] = {
      {&stages.LoadAccounts, "LoadAccounts"},     {&stages.MergeCharacters, "MergeCharacters"},
      {&stages.MergeGuilds, "MergeGuilds"},       {&stages.MergeUserShops, "MergeUserShops"},
      {&stages.MergeTextLists, "MergeTextLists"}, {&stages.MergeMail, "MergeMail"},
  };
  for (const auto& step : order) {
    const std::function<void(RunContext&)>& stage = *step.first;
    if (stage) Timed(report, step.second, [&] { stage(ctx); });
    // The record files stay open to the end, their read windows need not: a
    // stage that reads one again takes a new window, and none after the
    // character stage does.
    for (DbSourceFile* file : {ctx.MasterIdFile.get(), ctx.SlaveIdFile.get(), ctx.MasterHumFile.get(),
                               ctx.SlaveHumFile.get(), ctx.MasterQelFile.get(), ctx.SlaveQelFile.get(),
                               ctx.MasterHeroQelFile.get(), ctx.SlaveHeroQelFile.get()}) {
      if (file) file->ReleaseWindow();
    }
  }
}

// The consignment-sale request, built from the area keys, the credentials and
// CharRenames. A failure is shown, then the request's log is left as
// QueryLog.txt in the save folder.
bool MergeConsignmentSales(RunContext& ctx, const RunStages& stages, Refusals& say) {
  ctx.ShowStatusText(1, MessageText(Msg::StatusMergingConsignmentSales));
  try {
    if (!stages.WebMerge) throw std::runtime_error(Say(Msg::ConsignmentMergeUnavailable));
    stages.WebMerge(ctx);
  } catch (const RunInterrupted&) {
    throw;
  } catch (const std::exception& e) {
    say.Refuse(Say(Msg::ConsignmentMergeFailed, e.what()));
    WriteTextFile(PathFromText(ctx.SavePath + "QueryLog.txt"), *ctx.HTTPQueryLog, TextEncoding::Ansi);
    return false;
  }
  ctx.ShowStatusText(0, MessageText(Msg::StatusConsignmentSalesMerged));
  return true;
}

// --- The output and the replacement -----------------------------------------

// Marks the save folder's output as unfinished. Never throws: it runs while
// another error ends the run, and that error is the one to report.
void WriteIncompleteMarker(const std::string& saveFolder, const std::string& error) {
  try {
    WriteTextFile(PathFromText(saveFolder + kIncompleteMarkerName), SplitLines(error), TextEncoding::Ansi);
  } catch (const std::exception&) {
    // The run's own error is reported; a save folder that takes no marker
    // most likely took no output either.
  }
}

void RemoveIncompleteMarker(const std::string& saveFolder) {
  try {
    Fs().Remove(PathFromText(saveFolder + kIncompleteMarkerName));
  } catch (const FileError&) {
    // A marker left over a complete output is wrong but harmless; the run
    // has succeeded and says so.
  }
}

// Logs, counters, replacement and the release of the run's data. The new data
// set is complete: nothing from here on may stop halfway because the program
// is asked to end.
// With Replace, the new data set must pass the data set checks before it
// replaces anything; a problem is the program's own failure (it wrote an
// invalid data set) and ends the run with the master, its counters and its
// index files as they were, and the save folder kept for inspection.
void VerifyNewDataSet(RunContext& ctx) {
  DataSetCheckOptions options;
  options.bounds = SerialBounds{ctx.ItemNumber, ctx.ItemNumberEx};
  constexpr uint64_t kMiB = 1 << 20;
  options.progress = [&ctx](uint64_t done, uint64_t total) {
    ctx.Bar.SetMax(static_cast<int32_t>(std::max<uint64_t>(1, (total + kMiB - 1) / kMiB)));
    ctx.Bar.SetPosition(static_cast<int32_t>(done / kMiB));
    ctx.ShowStatusText(0, MessageText(Msg::StatusCheckingNewData));
    ctx.Bar.ProcessEvents();
  };
  const DataSetCheckResult result = CheckDataSet(SaveFolderFiles(ctx.SavePath), options);
  if (result.problems.empty()) return;
  constexpr size_t kListed = 50;
  std::string list;
  for (size_t i = 0; i < result.problems.size() && i < kListed; ++i) list += "\r\n" + result.problems[i].text;
  if (result.problems.size() > kListed) list += Say(Msg::NewDataProblemsNotListed, result.problems.size());
  std::string text = Say(Msg::NewDataFailedChecks, list);
  throw std::runtime_error(text);
}

// Frees the stage collections in the release order without advancing the
// bar: the release's numbered steps still come at the end, where they
// always do, with nothing left to free.
void FreeRunDataEarly(RunContext& ctx);

// The new data set is made of what the run read; an input that changed
// since the run started (a game server left running) may have changed after
// its stage read it, and the data set would lose that change. Ends the run
// naming the file, before anything of the master is written.
void CheckInputsUnchanged(const RunContext& ctx, const InputSnapshot& atStart) {
  const std::string changed = InputSnapshot::Take(ctx).FirstChangedSince(atStart);
  if (!changed.empty()) ThrowSourceChanged(PathFromText(changed));
}

// checkInputs ends the run when an input changed since the run started.
void WriteOutput(RunContext& ctx, const RunStages& stages, const HistoryUpdate& history,
                 const std::function<void()>& checkInputs, RunReport& report, bool dryRun) {
  ctx.Bar.SetInterruptible(false);
  if (stages.WriteChangeLogs) Timed(report, "WriteChangeLogs", [&] { stages.WriteChangeLogs(ctx); });
  WriteHistory(ctx.SavePath, history.masterLines, history.line);
  // A dry run has no data set on disk to check.
  if (ctx.Replace && !dryRun) {
    FreeRunDataEarly(ctx);  // the checks need memory of their own
    Timed(report, "Verify", [&] { VerifyNewDataSet(ctx); });
  }
  // Every input has been read for the last time; the counters (without
  // Replace) or the staged replacement (with it) are the first writes into
  // the master.
  checkInputs();
  if (stages.WriteItemNumbers) Timed(report, "WriteItemNumbers", [&] { stages.WriteItemNumbers(ctx); });
  // The release that follows the replacement counts to 42 on this range; the
  // replacement counts its copies' MiB on a range of its own.
  ctx.Bar.SetRange(0, 42);
  ctx.Bar.SetPosition(0);
  // Nothing reads the staged copies back: their pages leave the cache behind
  // the copy, so that each window of the copy takes the pages the one before
  // it handed back. Otherwise every page copied is a fresh one, which costs
  // the kernel several times as much on some virtual machines.
  KeepWrittenPagesCached(false);
  if (stages.ReplaceMasterFiles) Timed(report, "ReplaceMasterFiles", [&] { stages.ReplaceMasterFiles(ctx); });
  if (ctx.Replace) {
    ctx.Bar.SetRange(0, 42);
    ctx.Bar.SetPosition(0);
  }
  RemoveIncompleteMarker(ctx.SavePath);
  ReleaseRunData(ctx);
  ctx.ShowStatusText(0, MessageText(Msg::StatusRunComplete));
}

// --- The release order --------------------------------------------------------

// One step of ReleaseRunData: what it frees and how many of the 44 numbered
// steps it stands for. Every numbered step advances the bar once, whether it
// frees anything or not.
struct ReleaseStep {
  void (*free)(RunContext&);  // null: frees nothing
  int ticks;
};

template <auto... Fields>
void Reset(RunContext& ctx) {
  ((ctx.*Fields).reset(), ...);
}

// clang-format off
constexpr ReleaseStep kReleaseOrder[] = {
    {nullptr, 2},  // 1, 2: the account entries, owned by the account maps of steps 5 and 6
    {Reset<&RunContext::AccountRenames>, 1},
    {Reset<&RunContext::CharRenames>, 1},
    {Reset<&RunContext::MasterAccounts>, 1},
    {Reset<&RunContext::SlaveAccounts>, 1},
    {Reset<&RunContext::MasterCharIndex>, 1},
    {Reset<&RunContext::SlaveCharIndex>, 1},
    {Reset<&RunContext::MasterCharData>, 1},
    {Reset<&RunContext::SlaveCharData>, 1},
    {Reset<&RunContext::MasterHeroData>, 1},
    {Reset<&RunContext::SlaveHeroData>, 1},
    {nullptr, 13},  // 13 to 25: the character stage's lookup maps; it keeps none (its name tests use the collections)
    {Reset<&RunContext::MasterItemSerials>, 1},
    {Reset<&RunContext::SlaveItemSerials>, 1},
    {Reset<&RunContext::MasterIdFile>, 1},
    {Reset<&RunContext::MasterHumFile>, 1},
    {Reset<&RunContext::MasterQelFile>, 1},
    {Reset<&RunContext::MasterHeroQelFile>, 1},
    {Reset<&RunContext::SlaveIdFile>, 1},
    {Reset<&RunContext::SlaveHumFile>, 1},
    {Reset<&RunContext::SlaveQelFile>, 1},
    {Reset<&RunContext::SlaveHeroQelFile>, 1},
    {Reset<&RunContext::GuildRenameLines>, 1},
    {Reset<&RunContext::NewGuildBase>, 1},
    {Reset<&RunContext::SlaveGuildBase>, 1},
    {Reset<&RunContext::MasterShops>, 1},
    {Reset<&RunContext::SlaveShops>, 1},
    {Reset<&RunContext::MasterShopItems>, 1},
    {Reset<&RunContext::SlaveShopItems>, 1},
    {Reset<&RunContext::AllSlaveChars>, 1},
    {nullptr, 1},  // 44: the slave's account names, which the slave's account map (step 6) held
};
// clang-format on

constexpr int ReleaseTicks() {
  int ticks = 0;
  for (const ReleaseStep& step : kReleaseOrder) ticks += step.ticks;
  return ticks;
}
static_assert(ReleaseTicks() == kReleaseProgressSteps);

}  // namespace

std::string ResolveSaveFolder(std::string_view edit, const std::string& programFolder) {
  std::string folder = Trim(edit);
  if (folder.empty()) folder = programFolder;
  return WithTrailingSeparator(folder);
}

std::string PairListRefusal(const RunContext& ctx) {
  if (!SaveFolderCollision(ctx).empty()) return Say(Msg::SaveFolderIsDataFolder);
  return TextPairOutputConflict(ctx);
}

std::string SaveFolderCollision(const RunContext& ctx) {
  fs::path save = CanonicalFolder(PathFromText(ctx.SavePath));
  std::vector<std::string> inputs;
  for (const ServerPaths* side : {&ctx.Master, &ctx.Slave}) {
    for (const SideRow& row : kSideRows) {
      if (!row.IsRoot() && !row.IsFolder()) inputs.push_back(side->*row.path);
    }
  }
  for (const auto& pair : ctx.TextFilePairs) {
    inputs.push_back(pair.Master);
    inputs.push_back(pair.Slave);
  }
  for (const std::string& file : inputs) {
    if (file.empty()) continue;
    if (CanonicalFolder(PathFromText(file).parent_path()) == save) return file;
  }
  // A folder row (the guild folder) collides when it is the save folder or
  // lies directly in it: the stage writes its new folder there.
  for (const ServerPaths* side : {&ctx.Master, &ctx.Slave}) {
    for (const SideRow& row : kSideRows) {
      const std::string& folder = side->*row.path;
      if (!row.IsFolder() || folder.empty()) continue;
      fs::path canon = CanonicalFolder(PathFromText(folder));
      if (canon.parent_path() == save || canon == save) return folder;
    }
  }
  return {};
}

namespace {
void FreeRunDataEarly(RunContext& ctx) {
  for (const ReleaseStep& step : kReleaseOrder) {
    if (step.free) step.free(ctx);
  }
  Reset<&RunContext::MasterAccountChars, &RunContext::SlaveAccountChars>(ctx);
}
}  // namespace

void ReleaseRunData(RunContext& ctx) {
  for (const ReleaseStep& step : kReleaseOrder) {
    if (step.free) step.free(ctx);
    for (int i = 0; i < step.ticks; ++i) {
      ctx.ShowStatusText(1, MessageText(Msg::StatusFreeingMemory));
      ctx.Bar.ProcessEvents();
    }
  }
  // 45, without progress.
  Reset<&RunContext::MasterAccountChars, &RunContext::SlaveAccountChars>(ctx);
}

namespace {

// --- Several slaves in one run ----------------------------------------------

// A run with several slaves is defined as their merges one after another,
// each into the master the merge before it left (with Replace, no Backup),
// with the same options and the same clock. It runs them so: every slave but
// the last is merged into an in-between data set in a folder of its own,
// which the next slave's merge reads as its master (ChainedMaster); the last
// merge writes the save folder and alone touches the master. The checks of
// every slave come first, before anything is written.

// Folds a merge's report into the whole run's: the first merge's master, each
// merge's slave, each rename and removal tagged with its slave (from 1), the
// last merge's result and serials.
void FoldSlaveReport(RunReport& whole, const RunReport& one, size_t k, bool last) {
  const int slave = static_cast<int>(k + 1);
  if (k == 0) {
    whole.master = one.master;
    whole.slave = one.slave;
  }
  whole.slaves.push_back(one.slave);
  for (auto list : {&RunReport::accountRenames, &RunReport::characterRenames, &RunReport::guildRenames,
                    &RunReport::shopRenames}) {
    for (ReportRename r : one.*list) {
      r.slave = slave;
      (whole.*list).push_back(std::move(r));
    }
  }
  for (ReportRemoved r : one.removed) {
    r.slave = slave;
    whole.removed.push_back(std::move(r));
  }
  if (last) {
    whole.result = one.result;
    whole.serials.ordinaryGiven = one.serials.ordinaryGiven;
    whole.serials.ordinaryLast = one.serials.ordinaryLast;
    whole.serials.extendedGiven = one.serials.extendedGiven;
    whole.serials.extendedLast = one.serials.extendedLast;
  }
}

// The in-between data sets' folders, removed with everything in them when
// the run ends however it ends. Each is removed as soon as the merge after it
// has read it.
class BetweenFolders {
 public:
  // Folders of the same names left by a run that was killed go first: their
  // files (a guild of that run, say) must not mix into this run's.
  BetweenFolders(std::string base, size_t count, FileSystem& fsys) : fs_(fsys) {
    for (size_t k = 0; k < count; ++k) {
      folders_.push_back(WithTrailingSeparator(base + "合区中间数据" + std::to_string(k + 1)));
      ScopedFileSystem scoped(fs_);
      DeleteFolderTree(folders_.back(), true);
    }
  }
  ~BetweenFolders() {
    for (size_t k = 0; k < folders_.size(); ++k) Remove(k);
  }
  BetweenFolders(const BetweenFolders&) = delete;
  BetweenFolders& operator=(const BetweenFolders&) = delete;

  const std::string& operator[](size_t k) const { return folders_[k]; }

  // Never throws: a folder that stays behind costs space, not data.
  void Remove(size_t k) noexcept {
    try {
      ScopedFileSystem scoped(fs_);
      DeleteFolderTree(folders_[k], true);
    } catch (const std::exception&) {
    }
  }

 private:
  FileSystem& fs_;
  std::vector<std::string> folders_;
};

// Where the in-between data sets go, as the start of their folders' paths.
struct BetweenPlace {
  std::string base;
  bool inMemory = false;  // in the file layer's memory folder, another file system than the save folder's
};

constexpr std::string_view kMemoryFolderPrefix = "razere-";

// The folders a run left in the memory folder when it was killed: their
// memory is not given back until the system restarts otherwise. Each is
// named after its run's process; those of processes still running stay.
// Never throws: a folder that stays behind costs memory, not data.
void RemoveDeadRunsFolders(FileSystem& fsys, const std::filesystem::path& memoryFolder) {
  ScopedFileSystem scoped(fsys);
  std::vector<FolderEntry> entries;
  try {
    entries = fsys.List(memoryFolder);
  } catch (const std::exception&) {
    return;
  }
  for (const FolderEntry& entry : entries) {
    const std::string_view name = entry.name;
    if (entry.kind != FileKind::Folder || !name.starts_with(kMemoryFolderPrefix)) continue;
    const std::string_view rest = name.substr(kMemoryFolderPrefix.size());
    uint64_t pid = 0;
    const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), pid);
    if (ec != std::errc() || end == rest.data() || end == rest.data() + rest.size() || *end != '-') continue;
    if (pid == ThisProcessId() || ProcessRunning(pid)) continue;
    try {
      DeleteFolderTree(WithTrailingSeparator(TextOfPath(memoryFolder)) + entry.name, true);  // names are text
    } catch (const std::exception&) {
    }
  }
}

// The in-between data sets go to the file layer's memory folder when it has
// one with room for two of them (the one the next merge reads and the one it
// writes). Elsewhere the system writes them to the disk after all once they
// outgrow its share of unwritten pages, and a flush of the last merge's
// output writes whatever of them is still there. Otherwise they go beside
// the save folder, where the next run into it removes a killed run's
// leftovers; a dry run's go to the system's temporary folder.
BetweenPlace PlaceBetweenSets(FileSystem& fsys, const std::string& savePath, bool dryRun, bool fitsInMemory,
                              uint64_t inputBytes) {
  const std::filesystem::path memory = fitsInMemory ? fsys.MemoryFolder() : std::filesystem::path();
  if (!memory.empty()) {
    RemoveDeadRunsFolders(fsys, memory);
    uint64_t room = 0;
    try {
      room = fsys.FreeSpace(memory);
    } catch (const FileError&) {
    }
    if (room / 2 > inputBytes) {
      return {WithTrailingSeparator(TextOfPath(memory)) + std::string(kMemoryFolderPrefix) +
                  std::to_string(ThisProcessId()) + "-",
              true};
    }
  }
  if (!dryRun) return {savePath, false};
  return {WithTrailingSeparator(TextOfPath(std::filesystem::temp_directory_path())) + "razere-" +
              std::to_string(static_cast<uint64_t>(NowTickCount())) + "-",
          false};
}

// A file of an in-between data set into the save folder: renamed, or, from
// a memory folder, copied (flushed) and removed.
void MoveOutOfBetweenSet(const std::string& from, const std::string& to, bool fromMemory) {
  if (!fromMemory) {
    Fs().Rename(PathFromText(from), PathFromText(to));
    return;
  }
  CopyFileDurably(PathFromText(from), PathFromText(to));
  Fs().Remove(PathFromText(from));
}

RunOutcome RunSeveralSlaves(RunContext& ctx, const WindowState& w, const RunStages& stages, RunReport& report,
                            Refusals& say, RunScope& run, FileSystem& base) {
  // Every merge of the run sees the clock where it stood at the start.
  const FrozenClock clock;
  const ServerPaths master = ctx.Master;
  std::vector<ServerPaths> slaves{ctx.Slave};
  slaves.insert(slaves.end(), ctx.ExtraSlaves.begin(), ctx.ExtraSlaves.end());
  const size_t n = slaves.size();
  const std::vector<TTextFileName> allPairs = ctx.TextFilePairs;
  const bool replace = ctx.Replace;
  const std::string savePath = ResolveSaveFolder(w.SavePath, ctx.ProgramFolder);
  auto refuse = [&](const std::string& text) {
    say.Refuse(text);
    return RunOutcome::Refused;
  };
  auto settingsKnown = [&] {
    report.settings = static_cast<const RunSettings&>(ctx);
    report.haveSettings = true;
  };

  // One consignment-sale request per slave could leave the web service
  // merged for a run that then fails.
  if (ctx.Gmm) {
    return refuse(Say(Msg::SeveralSlavesWithConsignmentSales));
  }
  if (!CheckNoInterruptedReplacement(ctx, say)) return RunOutcome::Refused;
  if (!CheckNoUnfinishedRestore(ctx, say)) return RunOutcome::Refused;
  for (const ServerPaths& slave : slaves) {
    if (!CheckInputFiles(master, slave, say)) return RunOutcome::Refused;
  }
  std::string strayPair;
  const std::vector<std::vector<TTextFileName>> pairs = PairsBySlave(allPairs, slaves, strayPair);
  if (!strayPair.empty()) {
    return refuse(Say(Msg::PairOutsideEverySlave, strayPair));
  }
  auto useSlave = [&](size_t k, const std::vector<TTextFileName>& slavePairs) {
    ctx.Slave = slaves[k];
    ctx.TextFilePairs = slavePairs;
  };
  std::vector<InputSnapshot> inputsAtStart;
  for (size_t k = 0; k < n; ++k) {
    useSlave(k, pairs[k]);
    inputsAtStart.push_back(InputSnapshot::Take(ctx));
    if (!CheckInputsNotInUse(inputsAtStart.back(), say)) return RunOutcome::Refused;
  }
  ctx.SavePath = savePath;
  // Each slave's merge takes its own pairs; together they write each master
  // file once, so pairs of different slaves may name the same master file
  // (it gets their lines in slave order), but not two files of one name.
  std::vector<TTextFileName> eachMasterFileOnce;
  for (const TTextFileName& pair : allPairs) {
    const bool seen = std::any_of(eachMasterFileOnce.begin(), eachMasterFileOnce.end(),
                                  [&](const TTextFileName& p) { return p.Master == pair.Master; });
    if (!seen) eachMasterFileOnce.push_back(pair);
  }
  for (size_t k = 0; k < n; ++k) {
    useSlave(k, pairs[k]);
    if (!CheckSaveFolder(ctx, say)) return RunOutcome::Refused;
    useSlave(k, eachMasterFileOnce);
    if (!CheckSaveFolder(ctx, say)) return RunOutcome::Refused;
  }
  useSlave(0, allPairs);
  settingsKnown();
  SaveConfig(ctx);  // the first slave only: the others are never stored
  for (const ServerPaths& slave : slaves) {
    if (!CheckDataVersions(master, slave, say)) return RunOutcome::Refused;
  }

  // The history of each merge: the master's lines and one line for each
  // slave before it. A slave merged before, the same files twice, or the
  // same data twice are refused as the merges one after another would be.
  std::vector<HistoryUpdate> history(n);
  const std::vector<std::string> masterLines = ReadMasterHistory(master);
  std::vector<std::string> runLines;
  for (size_t k = 0; k < n; ++k) {
    if (SharesRecordFile(master, slaves[k])) {
      return refuse(Say(Msg::NthSlaveIsMaster, k + 1));
    }
    for (size_t j = 0; j < k; ++j) {
      if (SharesRecordFile(slaves[j], slaves[k])) {
        return refuse(Say(Msg::SlavesShareFiles, j + 1, k + 1));
      }
    }
    const SideFingerprint fingerprint = FingerprintSide(slaves[k]);
    if (!fingerprint.noRecords) {
      if (const std::optional<std::string> when = EarlierMerge(masterLines, fingerprint)) {
        return refuse(Say(Msg::NthSlaveMergedBefore, k + 1, *when, MasterHistoryPath(master)));
      }
      for (size_t j = 0; j < k; ++j) {
        if (EarlierMerge({runLines[j]}, fingerprint)) {
          return refuse(Say(Msg::SlavesHoldSameData, k + 1, j + 1));
        }
      }
    }
    history[k].masterLines = masterLines;
    history[k].masterLines.insert(history[k].masterLines.end(), runLines.begin(), runLines.end());
    history[k].line = HistoryLine(NowDateTime(), slaves[k], fingerprint);
    runLines.push_back(history[k].line);
  }
  // Each in-between data set is read once, right after it is written, and
  // then deleted: when it fits well in memory its pages need never reach the
  // disk. It is bounded by the whole run's inputs.
  uint64_t inputBytes = 0;
  {
    std::set<std::string> counted;  // the master's files are in every slave's snapshot
    for (const InputSnapshot& snapshot : inputsAtStart) {
      for (const InputState& input : snapshot.Inputs()) {
        if (input.kind == FileKind::File && counted.insert(input.path).second) inputBytes += static_cast<uint64_t>(input.size);
      }
    }
  }
  const bool scratchInMemory = inputBytes < PhysicalMemory() / 4;
  // A dry run writes nothing where the operator looks: its in-between data
  // sets go past the layer that drops the run's writes, and are removed at
  // the end as always.
  FileSystem& betweenFs = w.DryRun ? base : Fs();
  const BetweenPlace place = PlaceBetweenSets(betweenFs, savePath, w.DryRun, scratchInMemory, inputBytes);
  if (w.CheckFreeSpace) {
    std::vector<std::vector<SpaceNeed>> needs;
    for (size_t k = 0; k < n; ++k) {
      useSlave(k, pairs[k]);
      needs.push_back(EstimateSpace(ctx));
    }
    const std::string refusal = SpaceRefusal(CombinedSpace(needs, !place.inMemory));
    if (!refusal.empty()) return refuse(refusal);
  }
  useSlave(0, allPairs);
  const KeptWrittenPages keep(ctx, w.DryRun);
  report.serials.itemNumberBefore = SetupCounter(master.Setup, "ItemNumber");
  report.serials.itemNumberExBefore = SetupCounter(master.Setup, "ItemNumberEx");

  ctx.HTTPQueryLog = std::make_shared<std::vector<std::string>>();
  run.ArmFullCleanUp();

  BetweenFolders between(place.base, n - 1, betweenFs);
  // The newest output of each text-file pair's master file so far: the next
  // pair naming that master file reads it, and the last merge's save folder
  // receives it.
  struct PairOutput {
    std::string masterFile, name, folder;
    std::string Path() const { return folder + name; }
  };
  std::vector<PairOutput> pairOutputs;
  auto latestOutput = [&](const std::string& masterFile) -> PairOutput* {
    for (PairOutput& output : pairOutputs) {
      if (output.masterFile == masterFile) return &output;
    }
    return nullptr;
  };

  // Process-wide: whatever way the run ends, later writes are real ones again.
  struct ScratchWritesEnd {
    ~ScratchWritesEnd() { WriteScratchFiles(false); }
  } scratchWritesEnd;

  ctx.EarlierChangeLogs.clear();
  try {
    for (size_t k = 0; k < n; ++k) {
      const bool last = k + 1 == n;
      std::optional<ScopedFileSystem> betweenScope;
      if (!last) betweenScope.emplace(betweenFs);
      WriteScratchFiles(!last && scratchInMemory);
      std::vector<TTextFileName> slavePairs = pairs[k];
      for (TTextFileName& pair : slavePairs) {
        if (const PairOutput* output = latestOutput(pair.Master)) pair.Master = output->Path();
      }
      ctx.Master = k == 0 ? master : ChainedMaster(master, between[k - 1]);
      useSlave(k, slavePairs);
      ctx.SavePath = last ? savePath : between[k];
      ctx.Replace = last && replace;
      // Painted as it is: a root may hold the progress marks' "%".
      ctx.Bar.ShowText(Say(Msg::StatusMergingNthSlave, k + 1, n, ctx.Slave.QelServer));
      if (!OpenMailStore(ctx, say)) return RunOutcome::Refused;
      ReleaseRunData(ctx);
      RunMergeStages(ctx, stages, report);
      Timed(report, "CloseMailStore", [&] { CloseMailStore(ctx); });
      RunReport one;
      if (report.detailed) ReportResult(ctx, one);
      FoldSlaveReport(report, one, k, last);
      for (const TTextFileName& pair : pairs[k]) {
        if (PairOutput* earlier = latestOutput(pair.Master)) {
          earlier->folder = ctx.SavePath;
        } else {
          pairOutputs.push_back({pair.Master, PairOutputName(pair), ctx.SavePath});
        }
      }
      if (last) break;

      // What the replacement would have left in the master for the next merge.
      const std::vector<std::vector<std::string>> logs = ChangeLogLines(ctx);
      ctx.EarlierChangeLogs.resize(logs.size());
      for (size_t i = 0; i < logs.size(); ++i) {
        ctx.EarlierChangeLogs[i].insert(ctx.EarlierChangeLogs[i].end(), logs[i].begin(), logs[i].end());
      }
      WriteHistory(ctx.SavePath, history[k].masterLines, history[k].line);
      if (!ctx.Master.Setup.empty()) {
        const std::string setup = ctx.SavePath + std::string(SideRowOf(&ServerPaths::Setup).OutputName());
        CopyFileDurably(PathFromText(ctx.Master.Setup), PathFromText(setup));
        WriteItemNumbers(PathFromText(setup), ctx.ItemNumber, ctx.ItemNumberEx);
      }
      ReleaseRunData(ctx);
      if (k > 0) {
        // Pair outputs the next merges may still need move on with the data set.
        for (PairOutput& output : pairOutputs) {
          if (output.folder != between[k - 1]) continue;
          Fs().Rename(PathFromText(output.Path()), PathFromText(between[k] + output.name));
          output.folder = between[k];
        }
        between.Remove(k - 1);
      }
    }

    WriteScratchFiles(false);
    // The save folder holds the whole new data set: the pair outputs of the
    // earlier merges that the last one did not write again move in.
    for (const PairOutput& output : pairOutputs) {
      if (output.folder != savePath && !w.DryRun) {
        MoveOutOfBetweenSet(output.Path(), savePath + output.name, place.inMemory);
      }
    }
    // The last in-between data set has been read for good. In the memory
    // folder it holds memory that the checks and the replacement can use
    // (freed once the run lets go of its files, before the checks).
    if (n > 1) between.Remove(n - 2);
    // From here on the output step works on the master itself and on every
    // pair of the run.
    ctx.Master = master;
    ctx.TextFilePairs = allPairs;
    auto checkInputs = [&] {
      for (size_t k = 0; k < n; ++k) {
        useSlave(k, pairs[k]);
        CheckInputsUnchanged(ctx, inputsAtStart[k]);
      }
      useSlave(n - 1, allPairs);
    };
    WriteOutput(ctx, stages, history[n - 1], checkInputs, report, w.DryRun);
  } catch (const std::exception& e) {
    WriteScratchFiles(false);
    ctx.SavePath = savePath;
    WriteIncompleteMarker(savePath, e.what());
    ctx.Master = master;
    ctx.Slave = slaves[0];
    ctx.TextFilePairs = allPairs;
    throw;
  }
  ctx.Slave = slaves[0];
  return RunOutcome::Completed;
}

// One run; report gets what the run learns as it goes.
RunOutcome Run(RunContext& ctx, const WindowState& w, const RunStages& stages, RunReport& report, Refusals& say,
               FileSystem& base) {
  RunScope run(ctx);

  CopyOptions(ctx, w);
  CopyPaths(ctx, w);
  auto settingsKnown = [&] {
    report.settings = static_cast<const RunSettings&>(ctx);
    report.haveSettings = true;
  };
  settingsKnown();
  if (!ctx.ExtraSlaves.empty()) return RunSeveralSlaves(ctx, w, stages, report, say, run, base);

  if (!CheckNoInterruptedReplacement(ctx, say)) return RunOutcome::Refused;
  if (!CheckNoUnfinishedRestore(ctx, say)) return RunOutcome::Refused;
  if (!CheckInputFiles(ctx.Master, ctx.Slave, say)) return RunOutcome::Refused;
  // Before anything of the inputs is read.
  const InputSnapshot inputsAtStart = InputSnapshot::Take(ctx);
  if (!CheckInputsNotInUse(inputsAtStart, say)) return RunOutcome::Refused;
  if (ctx.Gmm && !ReadAreaKeys(ctx, stages, say)) return RunOutcome::Refused;
  ctx.SavePath = ResolveSaveFolder(w.SavePath, ctx.ProgramFolder);
  settingsKnown();
  if (!CheckSaveFolder(ctx, say)) return RunOutcome::Refused;
  SaveConfig(ctx);
  if (!CheckDataVersions(ctx.Master, ctx.Slave, say)) return RunOutcome::Refused;
  HistoryUpdate history;
  if (!CheckNotMergedBefore(ctx, history, say)) return RunOutcome::Refused;
  if (w.CheckFreeSpace && !CheckFreeSpace(ctx, say)) return RunOutcome::Refused;
  const KeptWrittenPages keep(ctx, w.DryRun);
  report.serials.itemNumberBefore = SetupCounter(ctx.Master.Setup, "ItemNumber");
  report.serials.itemNumberExBefore = SetupCounter(ctx.Master.Setup, "ItemNumberEx");

  ctx.HTTPQueryLog = std::make_shared<std::vector<std::string>>();
  run.ArmFullCleanUp();
  if (!OpenMailStore(ctx, say)) return RunOutcome::Refused;

  // From here on the save folder holds part of the new data set until the
  // run completes.
  try {
    ReleaseRunData(ctx);  // whatever an earlier run left behind
    RunMergeStages(ctx, stages, report);
    if (ctx.Gmm && !MergeConsignmentSales(ctx, stages, say)) {
      WriteIncompleteMarker(ctx.SavePath, say.Last());
      return RunOutcome::Refused;
    }
    Timed(report, "CloseMailStore", [&] { CloseMailStore(ctx); });
    if (report.detailed) ReportResult(ctx, report);
    WriteOutput(ctx, stages, history, [&] { CheckInputsUnchanged(ctx, inputsAtStart); }, report, w.DryRun);
  } catch (const std::exception& e) {
    WriteIncompleteMarker(ctx.SavePath, e.what());
    throw;
  }
  return RunOutcome::Completed;
}

}  // namespace

RunOutcome ButtonOKClick(RunContext& ctx, const WindowState& w, const RunStages& stages) {
  return ButtonOKClick(ctx, w, stages, nullptr);
}

RunOutcome ButtonOKClick(RunContext& ctx, const WindowState& w, const RunStages& stages, RunReport* report) {
  RunReport unused;
  RunReport& r = report != nullptr ? *report : unused;
  r = RunReport{};
  r.detailed = report != nullptr;
  r.dryRun = w.DryRun;
  // A dry run drops every change; a real run notes where it writes. Either
  // layer is in place before the run starts its threads and after they end.
  FileSystem& base = Fs();
  std::optional<DiscardingFileSystem> discarding;
  std::optional<RecordingFileSystem> recording;
  FileSystem* layer = nullptr;
  if (w.DryRun) {
    layer = &discarding.emplace(base);
  } else if (r.detailed) {
    layer = &recording.emplace(base);
  } else {
    layer = &base;
  }
  auto listFiles = [&] {
    if (!recording) return;
    for (const fs::path& p : recording->FilesWritten()) {
      r.files.push_back({TextOfPath(p), static_cast<uint64_t>(base.FileSize(p))});
    }
  };
  Refusals say(ctx.Bar.Host());
  try {
    ScopedFileSystem scoped(*layer);
    const RunOutcome outcome = Run(ctx, w, stages, r, say, base);
    r.completed = outcome == RunOutcome::Completed;
    if (!r.completed) r.error = say.Last();
  } catch (const std::exception& e) {
    r.error = e.what();
    listFiles();
    throw;
  }
  listFiles();
  return r.completed ? RunOutcome::Completed : RunOutcome::Refused;
}

}  // namespace razere
