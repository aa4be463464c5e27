/*
 * Holds the window logic that both front ends share, written against the MainView and PairView
 * interfaces. MainWindowModel owns the run context, the list of extra slave roots and the pair
 * dialog's model, which reads those roots through a pointer. Buttons arrive through ButtonClick,
 * and typed text arrives through EditChanged. SetStartEnabled sets runActive_, and most handlers
 * return at once while it is on. After CloseRequested allows closing, shuttingDown_ keeps message
 * boxes from showing. FormCreate must run first: it fills the controls from the stored state and
 * only then sets boShowOK_, which lets edit changes refresh the history.
 */
#include "window/window_model.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "app/build_tag.h"
#include "app/data_set_check.h"
#include "app/restore.h"
#include "app/text_file_pairs.h"
#include "app/undo_record.h"
#include "support/errors.h"
#include "support/file_system.h"
#include "support/text_util.h"

namespace razere::window {

namespace {

// Returns the index of the first row that is a root, or 0 when no row is. EditId::Root therefore
// always gets an index, as long as kSideRows has rows.
size_t RootRow() {
  for (size_t i = 0; i < kSideRows.size(); ++i) {
    if (kSideRows[i].IsRoot()) return i;
  }
  return 0;
}

// The error's first line, for the status label.
std::string FirstLine(const std::string& text) { return text.substr(0, text.find_first_of("\r\n")); }

#if defined(_WIN32)
// On Windows, a '/' becomes '\\' and ASCII letters are lowered, so "C:/Game/" matches
// "c:\\game\\".
char FoldForPath(char c) { return c == '/' ? '\\' : AsciiLower(c); }
#else
// Elsewhere, bytes compare exactly, with case.
char FoldForPath(char c) { return c; }
#endif

}  // namespace

EditId EditId::Root(Side s) { return Row(s, RootRow()); }

std::vector<EditId> AllEdits() {
  // Order: the save path and the two clear limits, then each side's editable rows (master before
  // slave), then the two pair file names. SetStartEnabled locks and unlocks the edits in this
  // order.
  std::vector<EditId> edits = {EditId{EditId::SavePath}, EditId{EditId::ClearMinDay}, EditId{EditId::ClearMinLevel}};
  for (Side side : {Side::Master, Side::Slave}) {
    for (size_t i = 0; i < kSideRows.size(); ++i) {
      if (kSideRows[i].edit != nullptr) edits.push_back(EditId::Row(side, i));
    }
  }
  edits.push_back(EditId{EditId::FileNameMaster});
  edits.push_back(EditId{EditId::FileNameSlave});
  return edits;
}

bool FileExists(const std::string& path) {
  // An empty path is refused before the file system is asked. Only a regular file counts, not a
  // folder of that name.
  return !path.empty() && Fs().KindOf(PathFromText(path)) == FileKind::File;
}

bool FolderExists(const std::string& path) {
  return !path.empty() && Fs().KindOf(PathFromText(path)) == FileKind::Folder;
}

std::string SteppedSpinText(const std::string& text, int steps) {
  // The sum is formed in int64 so that INT32_MAX plus a step cannot overflow, then clamped back.
  // For example, "2147483647" stepped by 1 stays "2147483647".
  const int64_t next = int64_t{SpinEditValue(text)} + steps;
  return std::to_string(std::clamp<int64_t>(next, INT32_MIN, INT32_MAX));
}

// Byte-wise on the text: on Windows a separator is either "/" or "\", and
// ASCII letters compare without case, as the file systems there do (a
// letter beyond ASCII in a root typed in another case is not recognised,
// which only sends the drop to the fallback below).
std::optional<std::string> BelowRoot(const std::string& fileName, const std::string& root) {
  // The root is trimmed and given a trailing separator. So "D:\\a" and "D:\\a\\" both give "x.txt"
  // for "D:\\a\\x.txt", while "D:\\ab\\x.txt" does not match "D:\\a".
  std::string r = Trim(root);
  if (r.empty()) return std::nullopt;
  if (!IsPathSep(r.back())) r += kPathSep;
  // A name no longer than the root, such as the root itself, has nothing below it.
  if (fileName.size() <= r.size()) return std::nullopt;
  for (size_t i = 0; i < r.size(); ++i) {
    if (FoldForPath(fileName[i]) != FoldForPath(r[i])) return std::nullopt;
  }
  return fileName.substr(r.size());
}

// ---------------------------------------------------------------------------
// The pair dialog
// ---------------------------------------------------------------------------

PairDialogModel::PairDialogModel(RunContext& ctx, PairView& view, const std::vector<std::string>* extraRoots)
    : ctx_(ctx), view_(view), extraRoots_(extraRoots) {}

std::optional<std::string> PairDialogModel::RelativePart(const std::string& fileName, const std::string& masterRoot,
                                                         const std::string& slaveRoot) {
  // A file below either root keeps the part below that root; the master's root is tried first.
  if (auto rest = BelowRoot(fileName, masterRoot)) return rest;
  if (auto rest = BelowRoot(fileName, slaveRoot)) return rest;
#if defined(_WIN32)
  // "D:\\other\\Qel200\\Envir\\x.txt" -> "Qel200\\Envir\\x.txt" below each root.
  int seen = 0;
  // On Windows, a file outside both roots keeps what follows its second separator. A name with
  // fewer separators is returned whole.
  for (size_t i = 0; i < fileName.size(); ++i) {
    if (IsPathSep(fileName[i]) && ++seen == 2) return fileName.substr(i + 1);
  }
  return fileName;
#else
  // Paths here have no drive letter: the part after the second separator is
  // not the part below a root, and would name a wrong file under both.
  return std::nullopt;
#endif
}

bool PairDialogModel::Add(const std::string& fileName) {
  const std::string master = Trim(view_.RootText(Side::Master));
  const std::string firstSlave = Trim(view_.RootText(Side::Slave));
  std::string slave = firstSlave;
  // A file below an extra slave's root pairs that slave's file with the
  // master's, unless a deeper root (the master's or the first slave's)
  // holds it: the deepest root decides, as a run assigns pairs to slaves.
  std::optional<std::string> relative;
  if (extraRoots_ != nullptr) {
    for (const std::string& root : *extraRoots_) {
      std::optional<std::string> rest = BelowRoot(fileName, root);
      // The shortest rest means the deepest extra root. A later root replaces an earlier match
      // only when it is strictly deeper.
      if (rest && (!relative || rest->size() < relative->size())) {
        relative = std::move(rest);
        slave = Trim(root);
      }
    }
  }
  // The master's or first slave's root cancels an extra slave's match only when it is deeper.
  // relative is then cleared, and RelativePart below recomputes the part against the master and
  // the first slave.
  for (const std::string& root : {master, firstSlave}) {
    const std::optional<std::string> rest = BelowRoot(fileName, root);
    if (relative && rest && rest->size() < relative->size()) {
      relative.reset();
      slave = firstSlave;
    }
  }
  // Reached with slave still equal to firstSlave, because no extra root kept the file.
  if (!relative) relative = RelativePart(fileName, master, slave);
  if (!relative) return false;
  // Both lines use the same relative part, one under the master's root and one under the chosen
  // slave's, so the two lists grow in step.
  master_.push_back(WithTrailingSeparator(master) + *relative);
  slave_.push_back(WithTrailingSeparator(slave) + *relative);
  view_.SetLines(master_, slave_);
  return true;
}

void PairDialogModel::Refuse(Side focus, const std::string& text) {
  view_.ShowNearOwner();
  view_.FocusRoot(focus);
  // The dialog is brought forward and the wrong root focused before the box shows. During a run
  // the box is a notice instead of a question.
  view_.Message(runActive_ ? MessageKind::Notice : MessageKind::Question, text, Say(Msg::MessageCaption));
}

void PairDialogModel::ShellDragDrop(const std::string& path) {
  // A dropped folder is ignored silently. Each refusal stops only this path, so ShellDrop goes on
  // with the remaining ones.
  if (FolderExists(path)) return;
  if (!FolderExists(Trim(view_.RootText(Side::Master)))) {
    Refuse(Side::Master, Say(Msg::MasterRootNotFolder));
    return;
  }
  if (!FolderExists(Trim(view_.RootText(Side::Slave)))) {
    Refuse(Side::Slave, Say(Msg::SlaveRootNotFolder));
    return;
  }
  if (!Add(path)) {
    Refuse(Side::Master, Say(Msg::DroppedFileOutsideRoots, path));
    return;
  }
  view_.ShowNearOwner();
}

void PairDialogModel::ShellDrop(const std::vector<std::string>& paths) {
  for (const std::string& path : paths) ShellDragDrop(path);
}

void PairDialogModel::ButtonAddFilleNameClick() {
  // The run reads the pair list until its end (the replacement included):
  // the collected lines stay for a click after the run.
  if (runActive_) {
    view_.Message(MessageKind::Notice, Say(Msg::AddPairsDuringRun), Say(Msg::MessageCaption));
    return;
  }
  // Only lines present in both lists are read. A line whose file is gone, or whose pair is already
  // in the context, is skipped without a message.
  const size_t lines = std::min(master_.size(), slave_.size());
  for (size_t i = 0; i < lines; ++i) {
    if (!FileExists(master_[i]) || !FileExists(slave_[i])) continue;
    if (TextFilePairExists(ctx_, master_[i], slave_[i])) continue;
    ctx_.TextFilePairs.push_back(TTextFileName{master_[i], slave_[i]});
  }
  // The collected lines are cleared even when some were skipped. The main window then refills its
  // list through OnPairsAdded.
  ButtonClearClick();
  if (OnPairsAdded) OnPairsAdded();
  view_.Hide();
}

void PairDialogModel::ButtonClearClick() {
  master_.clear();
  slave_.clear();
  view_.SetLines(master_, slave_);
}

void PairDialogModel::PickRoot(Side side) {
  std::string start = view_.RootText(side);
  // A start that is not an existing folder is dropped, so the picker opens where it opens by
  // default.
  if (!FolderExists(start)) start.clear();
  if (const auto chosen = view_.PickFolder(Say(Msg::RootPickerTitle), start)) {
    // The chosen root is stored ending in a separator.
    view_.SetRootText(side, WithTrailingSeparator(*chosen));
  }
}

// ---------------------------------------------------------------------------
// The preview
// ---------------------------------------------------------------------------

std::string SavePreviewReport(const RunReport& report, const std::string& path) {
  // Returns an empty string on success and the exception's text on failure, so the caller shows
  // the error without catching it.
  try {
    WriteRunReport(path, report);
    return {};
  } catch (const std::exception& e) {
    return e.what();
  }
}

// ---------------------------------------------------------------------------
// The main window
// ---------------------------------------------------------------------------

MainWindowModel::MainWindowModel(MainView& view, PairView& pairView, std::string programFolder, RunStages stages)
    : view_(view), pairView_(pairView), pairs_(ctx_, pairView, &extraSlaves_), programFolder_(std::move(programFolder)), stages_(std::move(stages)) {
  // The context's Bar gets this model as its host. The model's PaintProgress, PaintStatus,
  // ProcessEvents and ShowMessage pass calls on to the view.
  ctx_.Bar.SetHost(*this);
  // Pairs added from the dialog show page 1 and enable saving, since the list has changed.
  pairs_.OnPairsAdded = [this] {
    RefillFileNameList();
    view_.ShowPage(1);
    view_.SetButtonEnabled(ButtonId::SaveFilleName, true);
  };
}

// The build in brackets, as --version names it.
std::string MainWindowModel::Caption() { return Say(Msg::MainWindowCaption, BuildTag()); }

SideEdits MainWindowModel::ReadSide(Side side) const {
  SideEdits e;
  for (size_t i = 0; i < kSideRows.size(); ++i) {
    // Only rows with an edit member are read. The member pointer picks the SideEdits field that
    // receives the text.
    if (kSideRows[i].edit != nullptr) e.*kSideRows[i].edit = view_.EditText(EditId::Row(side, i));
  }
  return e;
}

// The path edits of a side (not the root).
void MainWindowModel::WriteSide(Side side, const SideEdits& edits) {
  for (size_t i = 0; i < kSideRows.size(); ++i) {
    // Only derived edits are written here, so the root edit is left as it is.
    if (kSideRows[i].IsDerivedEdit()) view_.SetEditText(EditId::Row(side, i), edits.*kSideRows[i].edit);
  }
}

void MainWindowModel::FillSide(Side side, const SideEdits& edits) {
  view_.SetEditText(EditId::Root(side), edits.QelServer);  // derives the side's paths
  WriteSide(side, edits);                                   // the stored paths win
}

void MainWindowModel::SetCheck(CheckId id, bool on) {
  view_.SetChecked(id, on);
  // BackDB is visible only while AutoSaveDBMasterServer is on. Setting checks through here keeps
  // that rule while stored values load.
  if (id == CheckId::AutoSaveDBMasterServer) view_.SetCheckVisible(CheckId::BackDB, on);
}

void MainWindowModel::FormCreate() {
  // While boShowOK_ is false, EditChanged skips the history refresh for each loaded edit, and a
  // Clear1 click shows no warning. RefreshHistory runs once at the end.
  boShowOK_ = false;
  view_.SetCheckVisible(CheckId::BackDB, false);
  view_.SetCheckEnabled(CheckId::SortItemMakeIndex, false);
  view_.SetButtonEnabled(ButtonId::SaveFilleName, false);
  view_.SetButtonEnabled(ButtonId::DelFilleName, false);
  // StartUp gets the context and the program folder before any control is filled. The pair list is
  // refilled from that context just after.
  const WindowState w = StartUp(ctx_, programFolder_);
  RefillFileNameList();
  view_.SetEditText(EditId{EditId::SavePath}, w.SavePath);
  // SortItemMakeIndex is set on regardless of the stored state; its box was disabled above.
  SetCheck(CheckId::SortItemMakeIndex, true);
  SetCheck(CheckId::AutoSaveDBMasterServer, w.AutoSaveDBMasterServer);
  // BackDB is set after AutoSaveDBMasterServer, whose value decides whether BackDB is visible.
  SetCheck(CheckId::BackDB, w.BackDB);
  SetCheck(CheckId::Clear1, w.Clear1);
  view_.SetEditText(EditId{EditId::ClearMinLevel}, w.ClearMinLevel);
  view_.SetEditText(EditId{EditId::ClearMinDay}, w.ClearMinDay);
  SetCheck(CheckId::Gmm, w.Gmm);
  FillSide(Side::Master, w.Master);
  FillSide(Side::Slave, w.Slave);
  pairView_.SetRootText(Side::Slave, ctx_.Slave.QelServer);
  pairView_.SetRootText(Side::Master, ctx_.Master.QelServer);
  view_.ShowPage(kPageMerge);
  boShowOK_ = true;
  RefillSlaveList();
  view_.SetButtonEnabled(ButtonId::DelSlave, false);
  RefreshHistory();
}

WindowState MainWindowModel::ReadWindowState() const {
  WindowState w;
  w.Master = ReadSide(Side::Master);
  w.Slave = ReadSide(Side::Slave);
  w.SavePath = view_.EditText(EditId{EditId::SavePath});
  w.SortItemMakeIndex = view_.Checked(CheckId::SortItemMakeIndex);
  w.AutoSaveDBMasterServer = view_.Checked(CheckId::AutoSaveDBMasterServer);
  w.BackDB = view_.Checked(CheckId::BackDB);
  w.Clear1 = view_.Checked(CheckId::Clear1);
  w.Gmm = view_.Checked(CheckId::Gmm);
  w.ClearMinLevel = view_.EditText(EditId{EditId::ClearMinLevel});
  w.ClearMinDay = view_.EditText(EditId{EditId::ClearMinDay});
  w.ExtraSlaveRoots = extraSlaves_;
  return w;
}

void MainWindowModel::EditChanged(EditId id, const std::string& text) {
  // Only side rows matter here; the save path, the clear limits and the pair file names need no
  // reaction.
  if (id.kind != EditId::SideRow) return;
  // 合区记录 follows the master's edits (its history lies beside its ID.DB);
  // a root's change refreshes it once its derived paths are in.
  if (!kSideRows[id.row].IsRoot()) {
    // derivingPaths_ suppresses the refresh while the derived edits are written below. boShowOK_
    // suppresses it while FormCreate fills the window.
    if (id.side == Side::Master && boShowOK_ && !derivingPaths_) RefreshHistory();
    return;
  }
  // Typing a root derives the side's paths, and the pair dialog collects
  // below the same root.
  SideEdits edits = ReadSide(id.side);
  // RootEditChanged gets the side's stored paths, the edits as read and the typed root. It changes
  // edits, which are then written back.
  RootEditChanged(PathsOf(id.side), edits, text);
  // The derived edits' own changes would each reread the history: once, below.
  derivingPaths_ = true;
  WriteSide(id.side, edits);
  derivingPaths_ = false;
  // The pair dialog's root for the same side follows the typed text.
  pairView_.SetRootText(id.side, text);
  if (id.side == Side::Master && boShowOK_) RefreshHistory();
}

void MainWindowModel::CheckClicked(CheckId id, bool on) {
  if (id == CheckId::AutoSaveDBMasterServer) view_.SetCheckVisible(CheckId::BackDB, on);
  // The warning shows only when Clear1 is turned on and only after FormCreate has finished.
  if (id == CheckId::Clear1 && on && boShowOK_) view_.Message(MessageKind::Plain, Say(Msg::ClearDateWarning), Caption());
}

void MainWindowModel::EditButtonClicked(EditId id) {
  if (runActive_) return;  // a locked edit's button does nothing
  switch (id.kind) {
    case EditId::SavePath: {
      std::string start = view_.EditText(id);
      if (!FolderExists(start)) start.clear();
      if (const auto chosen = view_.PickFolder(Say(Msg::SavePickerTitle), start)) view_.SetEditText(id, *chosen);
      return;
    }
    case EditId::FileNameMaster:
    case EditId::FileNameSlave:
      // The file picker starts from the edit's current text.
      if (const auto chosen = view_.PickFile(kTextFileFilter, view_.EditText(id))) view_.SetEditText(id, *chosen);
      return;
    case EditId::ClearMinDay:
    case EditId::ClearMinLevel:
      return;
    case EditId::SideRow:
      break;
  }
  // For a side row, the row's picker kind decides what the button does.
  const SideRow& row = kSideRows[id.row];
  switch (row.picker) {
    case PickerKind::None:
      return;
    case PickerKind::File:
      if (const auto chosen = view_.PickFile(row.filter, view_.EditText(id))) view_.SetEditText(id, *chosen);
      return;
    case PickerKind::RootFolder: {
      std::string start = view_.EditText(id);
      if (!FolderExists(start)) start.clear();
      const auto chosen = view_.PickFolder(Say(Msg::RootPickerTitle), start);
      if (!chosen) return;
      // Derives the side's paths and sets the pair dialog's root edit too.
      view_.SetEditText(id, WithTrailingSeparator(*chosen));
      return;
    }
    case PickerKind::GuildFolder: {
      // Starts at the folder as last loaded or used by a run.
      std::string& stored = PathsOf(id.side).*row.path;
      const std::string start = FolderExists(stored) ? stored : std::string();
      const auto chosen = view_.PickFolder(Say(Msg::GuildPickerTitle), start);
      if (!chosen) return;
      stored = WithTrailingSeparator(*chosen);
      view_.SetEditText(id, stored);
      return;
    }
  }
}

// The status shows only the error's first line. The full text goes to a question box unless the
// window is closing.
void MainWindowModel::RunFailed(Msg status, const std::exception& e) {
  // The window's general error handler: the run has cleaned up already.
  const std::string text = e.what();
  PaintStatus(Say(status, FirstLine(text)));
  if (!shuttingDown_) view_.Message(MessageKind::Question, text, Caption());
}

void MainWindowModel::ButtonOKClick() {
  if (runActive_) return;
  // An older status would read as this run's, also beside a refusal's
  // message while it waits for its click; a refused run leaves none.
  PaintStatus("");
  try {
    const RunOutcome outcome = razere::ButtonOKClick(ctx_, ReadWindowState(), stages_);
    if (outcome == RunOutcome::Refused) PaintStatus("");
    // The extra slaves are merged now: a second click must not merge them again.
    if (outcome == RunOutcome::Completed) {
      extraSlaves_.clear();
      RefillSlaveList();
    }
  } catch (const std::exception& e) {
    RunFailed(Msg::StatusRunFailed, e);
  }
  // The history is refreshed after every outcome, a failure included.
  RefreshHistory();
}

void MainWindowModel::ButtonPreviewClick() {
  if (runActive_) return;
  WindowState w = ReadWindowState();
  // A preview is the same run with DryRun set and a report to fill. The report shows only when the
  // run neither refused nor threw.
  w.DryRun = true;
  RunReport report;
  PaintStatus("");
  try {
    if (razere::ButtonOKClick(ctx_, w, stages_, &report) == RunOutcome::Refused) {
      PaintStatus("");
      return;
    }
  } catch (const std::exception& e) {
    RunFailed(Msg::StatusPreviewFailed, e);
    return;
  }
  PaintStatus(Say(Msg::StatusPreviewDone));
  view_.ShowPreview(report);
}

// ---------------------------------------------------------------------------
// 多个从库
// ---------------------------------------------------------------------------

void MainWindowModel::RefillSlaveList() {
  std::vector<std::string> lines;
  // Extra slaves are numbered from 2, because the merge page's slave is the first, so the first
  // extra root reads as slave 2.
  for (size_t i = 0; i < extraSlaves_.size(); ++i) lines.push_back(Say(Msg::ExtraSlaveLine, i + 2, extraSlaves_[i]));
  view_.SetListLines(ListId::ExtraSlaves, lines);
  // The delete button stays off until ListSelectionChanged sees a selection.
  view_.SetButtonEnabled(ButtonId::DelSlave, false);
}

void MainWindowModel::ButtonAddSlaveClick() {
  if (runActive_) return;
  // Other servers usually lie beside the slave: the picker starts there.
  std::string start = Trim(view_.EditText(EditId::Root(Side::Slave)));
  // When extra slaves are listed, the picker starts beside the last one added instead of the first
  // slave.
  start = extraSlaves_.empty() ? start : extraSlaves_.back();
  start = FolderPart(WithoutTrailingSeparators(start));
  if (!FolderExists(start)) start.clear();
  const auto chosen = view_.PickFolder(Say(Msg::RootPickerTitle), start);
  if (!chosen) return;
  const std::string root = WithTrailingSeparator(*chosen);
  // The same server twice in one run is refused by the run anyway; here the
  // operator sees it at once.
  std::vector<std::string> taken = extraSlaves_;
  taken.push_back(Trim(view_.EditText(EditId::Root(Side::Master))));
  taken.push_back(Trim(view_.EditText(EditId::Root(Side::Slave))));
  for (const std::string& other : taken) {
    // The same folder, compared as BelowRoot compares roots.
    if (BelowRoot(root + "x", other) == std::optional<std::string>("x")) {
      view_.Message(MessageKind::Question, Say(Msg::ExtraSlaveAlreadyListed, root), Say(Msg::MessageCaption));
      return;
    }
  }
  extraSlaves_.push_back(root);
  RefillSlaveList();
}

void MainWindowModel::ButtonDelSlaveClick() {
  if (runActive_) return;
  std::vector<size_t> rows = view_.SelectedListRows(ListId::ExtraSlaves);
  // Rows are sorted highest first and duplicates dropped, so each erase leaves the indexes still
  // to come valid. Rows past the list's end are ignored.
  std::sort(rows.rbegin(), rows.rend());
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  for (size_t row : rows) {
    if (row < extraSlaves_.size()) extraSlaves_.erase(extraSlaves_.begin() + static_cast<std::ptrdiff_t>(row));
  }
  RefillSlaveList();
}

void MainWindowModel::ListSelectionChanged(ListId id) {
  if (id == ListId::ExtraSlaves) {
    view_.SetButtonEnabled(ButtonId::DelSlave, !runActive_ && !view_.SelectedListRows(id).empty());
  }
}

// ---------------------------------------------------------------------------
// 合区记录
// ---------------------------------------------------------------------------

ServerPaths MainWindowModel::MasterFromEdits() const {
  // Starts from the context's master paths and lays the typed edits over them, so history, restore
  // and check use what is typed now. BuildUneditedPaths then fills the paths that have no edit.
  ServerPaths master = ctx_.Master;
  ReadPaths(master, ReadSide(Side::Master));
  BuildUneditedPaths(master);
  return master;
}

void MainWindowModel::RefreshHistory() {
  std::vector<std::string> lines;
  try {
    // A listing failure becomes the list's only line, the error's first line, instead of a box.
    lines = HistoryListing(ListMerges(MasterFromEdits()), false);
  } catch (const std::exception& e) {
    lines = {FirstLine(e.what())};
  }
  view_.SetListLines(ListId::History, lines);
}

// Start is disabled while the work runs and enabled again whether the work returns or throws. The
// exception still reaches the caller.
template <typename Work>
void MainWindowModel::Locked(Work&& work) {
  SetStartEnabled(false);
  try {
    work();
  } catch (...) {
    SetStartEnabled(true);
    throw;
  }
  SetStartEnabled(true);
}

bool MainWindowModel::RunRestore(const ServerPaths& master, bool force) {
  PaintStatus(Say(Msg::StatusRestoring));
  // Progress begins at 0 of 1, so the bar shows empty before the restore reports its total.
  PaintProgress(0, 0, 1);
  RestoreResult result;
  try {
    Locked([&] {
      result = RestoreLastReplacement(master, force, [this](size_t done, size_t total) {
        // Each step repaints the bar and processes events. Meanwhile, runActive_, set through
        // Locked, keeps the handlers from starting other work.
        PaintProgress(static_cast<int32_t>(done), 0, static_cast<int32_t>(total));
        ProcessEvents();
      });
    });
  } catch (const RestoreMasterChanged& e) {
    PaintStatus("");
    std::string files;
    for (const std::string& c : e.changed) files += "\r\n  " + c;
    if (!shuttingDown_ && view_.Ask(Say(Msg::AskForcedRestore, e.time, files, kUndoneSuffix), Caption())) {
      return RunRestore(master, true);
    }
    return false;
  } catch (const RestoreRefused& e) {
    PaintStatus("");
    if (!shuttingDown_) view_.Message(MessageKind::Plain, e.what(), Caption());
    return false;
  } catch (const std::exception& e) {
    PaintStatus(Say(Msg::StatusRestoreFailed, FirstLine(e.what())));
    if (!shuttingDown_) view_.Message(MessageKind::Question, Say(Msg::RestoreFailedInWindow, e.what()), Caption());
    return false;
  }
  // The command line's report of a restore, as one message.
  std::string text;
  // copiesOnly picks the message about removed copies; both messages name the merge's time.
  const std::string done = result.copiesOnly ? Say(Msg::RestoreRemovedCopies, result.time) : Say(Msg::RestoreDone, result.time);
  if (!result.changed.empty()) {
    text += Say(Msg::RestoreForcedFiles);
    for (const std::string& c : result.changed) text += "\r\n  " + c;
    text += "\r\n";
  }
  if (!result.kept.empty()) {
    text += Say(Msg::RestoreKeptFiles);
    for (const std::string& k : result.kept) text += "\r\n  " + k;
    text += "\r\n";
  }
  text += done;
  PaintStatus(done);
  if (!shuttingDown_) view_.Message(MessageKind::Plain, text, Caption());
  return true;
}

void MainWindowModel::ButtonRestoreClick() {
  if (runActive_) return;
  const ServerPaths master = MasterFromEdits();
  MergeList list;
  try {
    list = ListMerges(master);
  } catch (const std::exception& e) {
    view_.Message(MessageKind::Plain, e.what(), Caption());
    RefreshHistory();
    return;
  }
  std::string time, slaves;
  // time ends as the time of the last restorable merge in list order, and slaves names each
  // restorable merge's slave on its own line.
  for (const MergeEntry& m : list.merges) {
    if (!m.restorable) continue;
    time = m.time;
    slaves += "\r\n  " + m.slave;
  }
  std::string question;
  // There are three cases: a restorable merge asks to restore, a pending one asks to finish, and
  // otherwise the reason is shown and nothing runs.
  if (!time.empty()) {
    question = Say(Msg::AskRestore, time, slaves);
  } else if (list.pending) {
    question = Say(Msg::AskFinishRestore, list.notRestorable);
  } else {
    view_.Message(MessageKind::Plain, list.notRestorable, Caption());
    RefreshHistory();
    return;
  }
  // The restore runs unforced first; RunRestore asks again if the master has changed.
  if (view_.Ask(question, Caption())) RunRestore(master, false);
  RefreshHistory();
}

void MainWindowModel::ButtonVerifyClick() {
  if (runActive_) return;
  // The save folder's data set when there is one (the run's output), else the master's.
  const std::string save = ResolveSaveFolder(view_.EditText(EditId{EditId::SavePath}), ctx_.ProgramFolder);
  DataSetFiles files = SaveFolderFiles(save);
  std::string checked = save;
  // When the save folder has no ID file, the master as edited is checked instead. It is named by
  // its root, or by the ID file's folder when it has no root.
  if (!FileExists(files.ID)) {
    const ServerPaths master = MasterFromEdits();
    files = ServerDataSetFiles(master);
    checked = master.QelServer.empty() ? FolderPart(master.ID) : master.QelServer;
  }
  PaintStatus(Say(Msg::StatusVerifying, checked));
  PaintProgress(0, 0, 100);
  DataSetCheckResult result;
  try {
    Locked([&] {
      DataSetCheckOptions options;
      // last starts at -1, so the first report always paints. After that, a repaint happens only
      // when the whole percent changes: 501 of 1000 and 509 of 1000 both give 50. A total of 0
      // counts as 100 and so is never divided by.
      options.progress = [this, last = -1](uint64_t done, uint64_t total) mutable {
        const int percent = total == 0 ? 100 : static_cast<int>(done * 100 / total);
        if (percent == last) return;
        last = percent;
        PaintProgress(percent, 0, 100);
        ProcessEvents();
      };
      result = CheckDataSet(files, options);
    });
  } catch (const std::exception& e) {
    PaintStatus(Say(Msg::StatusVerifyFailed, FirstLine(e.what())));
    if (!shuttingDown_) view_.Message(MessageKind::Question, e.what(), Caption());
    return;
  }
  // The command line's text; a box shows only so many lines.
  constexpr size_t kShownProblems = 30;
  const size_t count = result.problems.size();
  std::string text = Say(Msg::VerifyHeading, checked) + "\r\n\r\n";
  for (size_t i = 0; i < std::min(count, kShownProblems); ++i) text += result.problems[i].text + "\r\n";
  // With 35 problems, 30 are listed and the line after them reports the other 5.
  if (count > kShownProblems) text += Say(Msg::VerifyMoreProblems, count - kShownProblems) + "\r\n";
  const std::string summary = count == 0 ? Say(Msg::VerifyNoProblems) : Say(Msg::VerifyProblemsFound, count);
  text += summary;
  PaintStatus(summary);
  PaintProgress(100, 0, 100);
  if (!shuttingDown_) view_.Message(MessageKind::Plain, text, Caption());
}

// An id without a case here does nothing.
void MainWindowModel::ButtonClick(ButtonId id) {
  switch (id) {
    case ButtonId::OK: return ButtonOKClick();
    case ButtonId::Preview: return ButtonPreviewClick();
    case ButtonId::AddFilleName: return ButtonAddFilleNameClick();
    case ButtonId::DelFilleName: return ButtonDelFilleNameClick();
    case ButtonId::SaveFilleName: return ButtonSaveFilleNameClick();
    case ButtonId::AddSlave: return ButtonAddSlaveClick();
    case ButtonId::DelSlave: return ButtonDelSlaveClick();
    case ButtonId::Restore: return ButtonRestoreClick();
    case ButtonId::Verify: return ButtonVerifyClick();
  }
}

void MainWindowModel::RefillFileNameList() {
  std::vector<std::string> lines;
  lines.reserve(ctx_.TextFilePairs.size());
  // One line per pair, in list order, so a selected row i is TextFilePairs[i] when deleting.
  for (const TTextFileName& pair : ctx_.TextFilePairs) lines.push_back(TextFilePairDisplay(pair));
  view_.SetPairLines(lines);
  view_.SetButtonEnabled(ButtonId::DelFilleName, false);
}

void MainWindowModel::SpinStepped(EditId id, int steps) {
  if (runActive_ || !id.IsSpin()) return;  // a locked spin edit steps neither by arrows nor by keys
  view_.SetEditText(id, SteppedSpinText(view_.EditText(id), steps));
}

void MainWindowModel::PairSelectionChanged() {
  view_.SetButtonEnabled(ButtonId::DelFilleName, !runActive_ && !view_.SelectedPairRows().empty());
}

void MainWindowModel::ButtonAddFilleNameClick() {
  if (runActive_) return;
  const std::string master = Trim(view_.EditText(EditId{EditId::FileNameMaster}));
  const std::string slave = Trim(view_.EditText(EditId{EditId::FileNameSlave}));
  // The master is checked first, then the slave. The first empty or missing name is reported, and
  // nothing is added.
  for (auto [file, unset] : {std::pair{&master, Msg::PairMasterFileNotSet}, std::pair{&slave, Msg::PairSlaveFileNotSet}}) {
    if (file->empty()) {
      view_.Message(MessageKind::Question, Say(unset), Say(Msg::MessageCaption));
      return;
    }
    if (!FileExists(*file)) {
      view_.Message(MessageKind::Question, Say(Msg::PairFileMissing, *file), Say(Msg::MessageCaption));
      return;
    }
  }
  if (TextFilePairExists(ctx_, master, slave)) {
    view_.Message(MessageKind::Question, Say(Msg::PairAlreadyAdded), Say(Msg::MessageCaption));
    return;
  }
  // The refusal check runs on a copy with the new pair appended, so the context's list changes
  // only when the whole list would be accepted.
  std::vector<TTextFileName> pairs = ctx_.TextFilePairs;
  pairs.push_back(TTextFileName{master, slave});
  if (const std::string refusal = PairListRefusalOf(std::move(pairs)); !refusal.empty()) {
    view_.Message(MessageKind::Question, refusal, Say(Msg::MessageCaption));
    return;
  }
  ctx_.TextFilePairs.push_back(TTextFileName{master, slave});
  RefillFileNameList();
  // The list now differs from the one saved, so saving is enabled.
  view_.SetButtonEnabled(ButtonId::SaveFilleName, true);
}

void MainWindowModel::ButtonDelFilleNameClick() {
  if (runActive_) return;
  std::vector<size_t> rows = view_.SelectedPairRows();
  std::sort(rows.rbegin(), rows.rend());
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  for (size_t row : rows) {
    if (row < ctx_.TextFilePairs.size()) DeleteTextFilePair(ctx_, row);
  }
  RefillFileNameList();
  view_.SetButtonEnabled(ButtonId::SaveFilleName, true);
  view_.SetButtonEnabled(ButtonId::DelFilleName, false);
}

std::string MainWindowModel::PairListRefusalOf(std::vector<TTextFileName> pairs) const {
  // The probe takes only the settings part of the context, the candidate pairs and both sides'
  // paths as typed. The check therefore sees the window as it is, without changing ctx_.
  RunContext probe;
  static_cast<RunSettings&>(probe) = static_cast<const RunSettings&>(ctx_);
  probe.TextFilePairs = std::move(pairs);
  for (auto [paths, side] : {std::pair{&probe.Master, Side::Master}, std::pair{&probe.Slave, Side::Slave}}) {
    ReadPaths(*paths, ReadSide(side));
    BuildUneditedPaths(*paths);
  }
  // The save folder is resolved against the program folder, as ButtonVerifyClick does.
  probe.SavePath = ResolveSaveFolder(view_.EditText(EditId{EditId::SavePath}), ctx_.ProgramFolder);
  return PairListRefusal(probe);
}

void MainWindowModel::ButtonSaveFilleNameClick() {
  // The list as it is saved must be one that 开始合并 takes.
  if (const std::string refusal = PairListRefusalOf(ctx_.TextFilePairs); !refusal.empty()) {
    view_.Message(MessageKind::Question, refusal, Say(Msg::MessageCaption));
    return;
  }
  // The button goes off before the save, whatever the save's result.
  view_.SetButtonEnabled(ButtonId::SaveFilleName, false);
  SaveTextFilePairs(ctx_);  // a failed save is ignored
}

bool MainWindowModel::CloseRequested() {
  bool CanClose = true;
  // FormCloseQuery is told whether the window is idle. CanClose starts true and is read only after
  // the call.
  FormCloseQuery(!runActive_, CanClose);
  if (!CanClose) {
    // A box waiting for its click would hold the run still.
    view_.Message(MessageKind::Notice, Say(Msg::CloseDuringRun), Say(Msg::MessageCaption));
    return false;
  }
  // From here on, a restore or check still finishing shows no boxes.
  shuttingDown_ = true;
  pairView_.Hide();
  return true;
}

void MainWindowModel::PaintProgress(int32_t position, int32_t minimum, int32_t maximum) {
  view_.SetProgress(position, minimum, maximum);
}

void MainWindowModel::PaintStatus(const std::string& text) { view_.SetStatus(text); }

void MainWindowModel::ProcessEvents() { view_.ProcessEvents(); }

void MainWindowModel::ShowMessage(const std::string& text, const std::string& caption) {
  view_.Message(MessageKind::Question, text, caption);
}

void MainWindowModel::SetStartEnabled(bool on) {
  runActive_ = !on;
  // The start button has the focus when it is clicked; disabled, it would
  // hand it to the next edit, all of its text selected.
  if (!on) view_.FocusWindow();
  // While the start button is off every edit is locked: they lock before it
  // goes off and unlock after it is on again.
  if (!on) {
    for (const EditId& e : AllEdits()) view_.SetEditLocked(e, true);
  }
  view_.SetButtonEnabled(ButtonId::OK, on);
  view_.SetButtonEnabled(ButtonId::Preview, on);
  if (on) {
    for (const EditId& e : AllEdits()) view_.SetEditLocked(e, false);
  }
  view_.SetButtonEnabled(ButtonId::AddFilleName, on);
  // Each delete button comes back on only with a selection in its list.
  view_.SetButtonEnabled(ButtonId::DelFilleName, on && !view_.SelectedPairRows().empty());
  view_.SetButtonEnabled(ButtonId::AddSlave, on);
  view_.SetButtonEnabled(ButtonId::DelSlave, on && !view_.SelectedListRows(ListId::ExtraSlaves).empty());
  view_.SetButtonEnabled(ButtonId::Restore, on);
  view_.SetButtonEnabled(ButtonId::Verify, on);
  // The pair dialog gets the same run state; its add button then refuses to act during the run.
  pairs_.SetRunActive(!on);
  if (on) view_.FocusStart();
}

}  // namespace razere::window
