// The windows' decisions, through recording views: the same tests on both
// builds, without a toolkit.
#include "window/window_model.h"

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <tuple>

#include "app/build_tag.h"
#include "app/merge_history.h"
#include "app/text_file_pairs.h"
#include "fixtures/files.h"
#include "fixtures/installation.h"

namespace razere::window {
namespace {

using testing::MakeInstallation;
using testing::ScratchDir;
using testing::WriteBytes;
using Messages = std::vector<std::tuple<MessageKind, std::string, std::string>>;

// Turns an edit id into a map key: the kind, plus the side and row for a SideRow edit. For every
// other kind the last two parts stay 0, so such an edit is told apart by its kind alone.
std::tuple<int, int, int> Key(EditId id) {
  return {id.kind, id.kind == EditId::SideRow ? static_cast<int>(id.side) : 0, id.kind == EditId::SideRow ? id.row : 0};
}

// A main window that keeps what it is told, and reports every change of an
// edit's text to the model as a front end does.
class RecordingMainView : public MainView {
 public:
  // Set by Open only after the model is built and before FormCreate. Edits the model writes while
  // starting up therefore reach it again through SetEditText, as they would through a real window.
  MainWindowModel* model = nullptr;
  // Holds each edit's last text under its Key. EditText gives an empty string for an edit that was
  // never written.
  std::map<std::tuple<int, int, int>, std::string> texts;
  std::map<std::tuple<int, int, int>, bool> locked;
  // Both hidden and disabledChecks keep the negation of what the model passes, so a test's
  // operator[] on a check that was never set reads false, meaning shown and enabled.
  std::map<CheckId, bool> checked, hidden, disabledChecks;
  // A test reading a button that was never set through operator[] inserts false, so that button
  // counts as disabled.
  std::map<ButtonId, bool> enabled;
  std::vector<std::string> pairLines;
  std::vector<size_t> selected;
  // -1 until the model calls ShowPage; the start-up test expects the model to turn it to page 0.
  int page = -1;
  std::string status;
  Messages messages;
  // FocusWindow and FocusStart each append one note, so a test can check both the order and the
  // last focus.
  std::vector<std::string> focus;  // "window" / "start", in order
  // Returned by both PickFile and PickFolder. std::nullopt stands for a cancelled picker, and both
  // pickers read the same value.
  std::optional<std::string> nextPick;
  // PickFile records its filter and PickFolder its title, so one vector serves both. The ID row
  // test compares a file filter, and the root tests compare a folder title.
  std::vector<std::string> pickTitles;
  // Counts ShowPreview calls; the report itself is not kept.
  int previews = 0;
  std::map<ListId, std::vector<std::string>> lists;
  std::map<ListId, std::vector<size_t>> listSelected;
  std::vector<std::string> questions;  // Ask's texts, in order
  // Each Ask consumes the front element. With none left Ask answers false, the 否 that the restore
  // tests rely on for their first question.
  std::vector<bool> answers;           // Ask's answers, taken from the front (no answer: 否)
  std::vector<std::string> events;  // ProcessEvents' notes

  // An edit that was never written reads as an empty string, the same as an empty edit.
  std::string EditText(EditId id) const override {
    auto it = texts.find(Key(id));
    return it == texts.end() ? std::string() : it->second;
  }
  // Stores the text first and then reports it, so the model sees the new text if it reads the edit
  // back. A test's Type goes through here, like a user typing.
  void SetEditText(EditId id, const std::string& text) override {
    texts[Key(id)] = text;
    if (model) model->EditChanged(id, text);
  }
  void SetEditLocked(EditId id, bool on) override { locked[Key(id)] = on; }
  // Uses count before at, so a check that was never set reads false instead of throwing.
  bool Checked(CheckId id) const override { return checked.count(id) && checked.at(id); }
  void SetChecked(CheckId id, bool on) override { checked[id] = on; }
  // Stores the negation: hidden[id] is true once the model makes the check invisible.
  void SetCheckVisible(CheckId id, bool visible) override { hidden[id] = !visible; }
  void SetCheckEnabled(CheckId id, bool on) override { disabledChecks[id] = !on; }
  void SetButtonEnabled(ButtonId id, bool on) override { enabled[id] = on; }
  void SetPairLines(const std::vector<std::string>& lines) override { pairLines = lines; }
  std::vector<size_t> SelectedPairRows() const override { return selected; }
  void ShowPage(int p) override { page = p; }
  void SetListLines(ListId id, const std::vector<std::string>& lines) override { lists[id] = lines; }
  std::vector<size_t> SelectedListRows(ListId id) const override {
    auto it = listSelected.find(id);
    return it == listSelected.end() ? std::vector<size_t>() : it->second;
  }
  // Records the text before answering, so the count of questions includes the ones answered 否. The
  // caption argument is ignored.
  bool Ask(const std::string& text, const std::string&) override {
    questions.push_back(text);
    if (answers.empty()) return false;
    const bool yes = answers.front();
    answers.erase(answers.begin());
    return yes;
  }
  void SetStatus(const std::string& text) override { status = text; }
  void SetProgress(int32_t, int32_t, int32_t) override {}
  // Returns the same nextPick on every call, so one value answers several pickers until a test
  // changes it.
  std::optional<std::string> PickFile(const std::string& filter, const std::string&) override {
    pickTitles.push_back(filter);
    return nextPick;
  }
  std::optional<std::string> PickFolder(const std::string& title, const std::string&) override {
    pickTitles.push_back(title);
    return nextPick;
  }
  // Keeps kind, text and caption in order. Tests compare whole tuples or take one field with
  // std::get.
  void Message(MessageKind kind, const std::string& text, const std::string& caption) override {
    messages.emplace_back(kind, text, caption);
  }
  void FocusWindow() override { focus.push_back("window"); }
  void FocusStart() override { focus.push_back("start"); }
  // Called only while the model works (a run's, a restore's or a check's
  // progress): notes whether the window was locked then.
  void ProcessEvents() override {
    // The window counts as locked only when OK, AddSlave, Restore and Verify are disabled and the
    // master root edit is locked. Buttons that were never set read false through operator[], which
    // counts as disabled.
    const bool locked = !enabled[ButtonId::OK] && !enabled[ButtonId::AddSlave] && !enabled[ButtonId::Restore] &&
                        !enabled[ButtonId::Verify] && this->locked[Key(EditId::Root(Side::Master))];
    events.push_back(locked ? "locked" : "unlocked");
  }
  // Only the number of previews is checked, through previews.
  void ShowPreview(const RunReport&) override { ++previews; }
};

// Stands in for the pair dialog's window. It records the two roots, the two file lists, whether
// the dialog is shown, its messages, and one folder answer for its picker.
class RecordingPairView : public PairView {
 public:
  // Indexed by static_cast<int>(side). The start-up test expects roots[0] to hold the master's
  // root.
  std::string roots[2];
  std::vector<std::string> master, slave;
  bool visible = false;
  Messages messages;
  std::optional<std::string> nextPick;

  std::string RootText(Side side) const override { return roots[static_cast<int>(side)]; }
  void SetRootText(Side side, const std::string& text) override { roots[static_cast<int>(side)] = text; }
  // Replaces both lists at once. After a successful add the model hands back empty lists.
  void SetLines(const std::vector<std::string>& m, const std::vector<std::string>& s) override {
    master = m;
    slave = s;
  }
  void ShowNearOwner() override { visible = true; }
  void Hide() override { visible = false; }
  void FocusRoot(Side) override {}
  void Message(MessageKind kind, const std::string& text, const std::string& caption) override {
    messages.emplace_back(kind, text, caption);
  }
  // Gives nextPick whatever title or start folder it is asked with.
  std::optional<std::string> PickFolder(const std::string&, const std::string&) override { return nextPick; }
};

// Builds a main window model over the two recording views, in a fresh scratch folder. The program
// folder inside it holds Config.ini and TextFileName.txt.
class WindowModelTest : public ::testing::Test {
 protected:
  // The program folder is created before the model is made. view.model is set before FormCreate so
  // that edits filled at start-up reach the model. stages is moved in, so the caller's copy is
  // spent.
  void Open(RunStages stages = {}) {
    std::filesystem::create_directories(program);
    model = std::make_unique<MainWindowModel>(view, pairs, program, std::move(stages));
    view.model = model.get();
    model->FormCreate();
  }
  // Config.ini gets a [Setup] header and CRLF line ends. Each setup line passed in must end with
  // its own \r\n.
  void WriteConfig(const std::string& setup) {
    WriteBytes(program + "Config.ini", "[Setup]\r\n" + setup);
  }
  std::string Text(EditId id) const { return view.EditText(id); }
  // Goes through the view's SetEditText, so the model gets EditChanged exactly as a front end
  // would send it.
  void Type(EditId id, const std::string& text) { view.SetEditText(id, text); }
  // Finds the row whose ServerPaths member pointer matches path, for example &ServerPaths::ID, and
  // builds that side's row id from its index in kSideRows. A member with no row throws
  // std::logic_error and fails the test.
  static EditId Row(Side side, std::string ServerPaths::*path) {
    for (size_t i = 0; i < kSideRows.size(); ++i) {
      if (kSideRows[i].path == path) return EditId::Row(side, i);
    }
    throw std::logic_error("no row");
  }

  ScratchDir dir;
  // Built from dir, so dir has to stay declared above it: members are initialised in declaration
  // order.
  std::string program = dir.str() + "program/";
  RecordingMainView view;
  RecordingPairView pairs;
  std::unique_ptr<MainWindowModel> model;
};

TEST_F(WindowModelTest, StartUpFillsTheControlsFromTheSettings) {
  // The settings cover replacing, cleaning, a minimum day count of 1000 and a save folder. The
  // checks below test how the window shows each of them.
  WriteConfig("Replace=1\r\nCleanData=1\r\nMinDay=1000\r\nSavePath=" + dir.str() + "save/\r\n");
  Open();
  EXPECT_EQ(Text(EditId{EditId::ClearMinDay}), "1000");  // no thousands separator
  EXPECT_EQ(Text(EditId{EditId::SavePath}), dir.str() + "save/");
  EXPECT_TRUE(view.checked[CheckId::AutoSaveDBMasterServer]);
  EXPECT_FALSE(view.hidden[CheckId::BackDB]);
  EXPECT_TRUE(view.checked[CheckId::SortItemMakeIndex]);
  // The check is both checked and disabled, so the user can't turn it off.
  EXPECT_TRUE(view.disabledChecks[CheckId::SortItemMakeIndex]);
  EXPECT_FALSE(view.enabled[ButtonId::SaveFilleName]);
  EXPECT_FALSE(view.enabled[ButtonId::DelFilleName]);
  EXPECT_EQ(view.page, 0);
  // The pair dialog's master root starts from the context's master QelServer.
  EXPECT_EQ(pairs.roots[0], model->Context().Master.QelServer);
  EXPECT_TRUE(view.messages.empty()) << "no date warning while the window is made";
  EXPECT_EQ(MainWindowModel::Caption(), std::string("[") + BuildTag() + "]  razere (64位)");

  // Unchecking AutoSaveDBMasterServer hides BackDB.
  model->CheckClicked(CheckId::AutoSaveDBMasterServer, false);
  EXPECT_TRUE(view.hidden[CheckId::BackDB]);
  // Unchecking Clear1 says nothing. Checking it gives exactly one Plain message under the
  // program's caption.
  model->CheckClicked(CheckId::Clear1, false);
  EXPECT_TRUE(view.messages.empty());
  model->CheckClicked(CheckId::Clear1, true);
  ASSERT_EQ(view.messages.size(), 1u);
  EXPECT_EQ(std::get<0>(view.messages[0]), MessageKind::Plain);
  EXPECT_EQ(std::get<2>(view.messages[0]), MainWindowModel::Caption());
}

TEST_F(WindowModelTest, TypingARootDerivesThePathsAndTheDialogsRoot) {
  Open();
  // A row typed by hand before the root changes is overwritten by the derived path.
  Type(Row(Side::Slave, &ServerPaths::ID), "typed by hand");
  // The root is trimmed and gets the platform separator: "  E:/S " becomes "E:/S" + kPathSep in
  // the context. The pair dialog still gets the text exactly as typed.
  Type(EditId::Root(Side::Slave), "  E:/S ");
  const std::string root = std::string("E:/S") + kPathSep;
  EXPECT_EQ(model->Context().Slave.QelServer, root);
  EXPECT_EQ(Text(Row(Side::Slave, &ServerPaths::ID)), JoinLayoutPath(root, layout::ID));
  EXPECT_EQ(Text(Row(Side::Slave, &ServerPaths::Guild)), JoinLayoutPath(root, layout::Guild));
  EXPECT_EQ(pairs.roots[1], "  E:/S ");
  // Typing the slave root leaves the master's rows alone.
  EXPECT_NE(Text(Row(Side::Master, &ServerPaths::ID)), JoinLayoutPath(root, layout::ID));
}

TEST_F(WindowModelTest, ARunLocksEveryEditAndRefusesToClose) {
  Open();
  const EditId days{EditId::ClearMinDay};
  // Starting from the default shown before any setting, one step up gives 91.
  model->SpinStepped(days, 1);
  EXPECT_EQ(Text(days), "91");
  model->SetStartEnabled(false);
  // SetStartEnabled(false) is what a run does to the window: every edit in AllEdits is locked.
  for (const EditId& id : AllEdits()) EXPECT_TRUE(view.locked[Key(id)]);
  model->SpinStepped(days, 1);  // a locked spin edit does not step
  EXPECT_EQ(Text(days), "91");
  // AllEdits lists 25 edits, which is 3 + 2 * 10 + 2.
  EXPECT_EQ(AllEdits().size(), 3u + 2 * 10 + 2);
  EXPECT_FALSE(view.enabled[ButtonId::OK]);
  EXPECT_FALSE(view.enabled[ButtonId::Preview]);
  EXPECT_FALSE(view.enabled[ButtonId::AddFilleName]);
  EXPECT_EQ(view.focus, (std::vector<std::string>{"window"}));
  // A close during a run is refused with one Notice under kCaption, not under the program caption.
  EXPECT_FALSE(model->CloseRequested());
  ASSERT_EQ(view.messages.size(), 1u);
  EXPECT_EQ(view.messages[0], std::make_tuple(MessageKind::Notice, std::string("正在合区，请等待合区完成后再关闭！！！"),
                                              std::string(kCaption)));
  // Pickers and the text page's buttons do nothing meanwhile.
  view.nextPick = dir.str();
  // The picker is not even opened, so no title is recorded.
  model->EditButtonClicked(EditId{EditId::SavePath});
  EXPECT_TRUE(view.pickTitles.empty());
  model->SetStartEnabled(true);
  for (const EditId& id : AllEdits()) EXPECT_FALSE(view.locked[Key(id)]);
  // Unlocking gives focus back to the start button. Closing is then allowed and puts the model
  // into shutting down.
  EXPECT_EQ(view.focus.back(), "start");
  EXPECT_TRUE(model->CloseRequested());
  EXPECT_TRUE(model->IsShuttingDown());
}

TEST_F(WindowModelTest, AFailedRunNamesItsFirstLineAndARefusedRunClearsIt) {
  const std::string master = dir.str() + "m/", slave = dir.str() + "s/";
  MakeInstallation(master);
  MakeInstallation(slave);
  RunStages stages = BuiltStages();
  // The stage throws a two-line text, to show that the status keeps only the first line while the
  // message box shows the whole text.
  stages.MergeGuilds = [](RunContext&) { throw std::runtime_error("行会出错\r\nsecond line"); };
  Open(stages);
  Type(EditId::Root(Side::Master), master);
  Type(EditId::Root(Side::Slave), slave);
  Type(EditId{EditId::SavePath}, dir.str() + "save/");
  model->ButtonOKClick();
  EXPECT_EQ(view.status, "合区失败：行会出错");
  ASSERT_FALSE(view.messages.empty());
  EXPECT_EQ(std::get<1>(view.messages.back()), "行会出错\r\nsecond line");
  EXPECT_EQ(std::get<2>(view.messages.back()), MainWindowModel::Caption());
  EXPECT_TRUE(view.enabled[ButtonId::OK]);

  // A run refused before it starts, here for a missing master root, empties the status left by the
  // failed run.
  Type(EditId::Root(Side::Master), dir.str() + "missing/");
  model->ButtonOKClick();
  EXPECT_EQ(view.status, "");
}

TEST_F(WindowModelTest, PreviewRunsWritingNothingAndShowsItsReport) {
  const std::string master = dir.str() + "m/", slave = dir.str() + "s/";
  MakeInstallation(master);
  MakeInstallation(slave);
  Open(BuiltStages());
  Type(EditId::Root(Side::Master), master);
  Type(EditId::Root(Side::Slave), slave);
  Type(EditId{EditId::SavePath}, dir.str() + "save/");
  model->ButtonPreviewClick();
  EXPECT_EQ(view.previews, 1);
  EXPECT_EQ(view.status, "预览完成：没有写入任何文件");
  // The preview writes nothing: not even the save folder is created.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "save"));
}

TEST_F(WindowModelTest, TextPageAddRefusesWhatItMustAndDeleteAndSaveFollowTheSelection) {
  const std::string a = dir.str() + "a.txt", b = dir.str() + "b.txt";
  WriteBytes(a, "x");
  WriteBytes(b, "y");
  Open();
  // With no master file set, the first refusal names the master file.
  model->ButtonAddFilleNameClick();
  ASSERT_EQ(view.messages.size(), 1u);
  EXPECT_EQ(std::get<1>(view.messages[0]), "请设置主库文件 ！！！");
  Type(EditId{EditId::FileNameMaster}, a);
  // A slave file that doesn't exist is named in the refusal with its full path.
  Type(EditId{EditId::FileNameSlave}, dir.str() + "none.txt");
  model->ButtonAddFilleNameClick();
  EXPECT_EQ(std::get<1>(view.messages.back()), "没有发现文件：" + dir.str() + "none.txt ！！！");
  // Blanks around the slave path are trimmed before the file is checked and paired.
  Type(EditId{EditId::FileNameSlave}, "  " + b + " ");
  model->ButtonAddFilleNameClick();
  ASSERT_EQ(view.pairLines.size(), 1u);
  EXPECT_EQ(view.pairLines[0], TextFilePairDisplay(TTextFileName{a, b}));
  EXPECT_TRUE(view.enabled[ButtonId::SaveFilleName]);
  // Adding the same pair again is refused, and the list keeps one line.
  model->ButtonAddFilleNameClick();
  EXPECT_EQ(std::get<1>(view.messages.back()), "该文件已经添加 ！！！");

  // The tests fake a selection through selected. The model reads it only after
  // PairSelectionChanged.
  view.selected = {0};
  model->PairSelectionChanged();
  EXPECT_TRUE(view.enabled[ButtonId::DelFilleName]);
  model->ButtonDelFilleNameClick();
  EXPECT_TRUE(view.pairLines.empty());
  EXPECT_FALSE(view.enabled[ButtonId::DelFilleName]);
  // Saving writes TextFileName.txt into the program folder and disables the save button until the
  // list changes again.
  model->ButtonSaveFilleNameClick();
  EXPECT_FALSE(view.enabled[ButtonId::SaveFilleName]);
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "program" / "TextFileName.txt"));
}

TEST_F(WindowModelTest, PickersStartWhereTheyShouldAndSetTheirEdit) {
  Open();
  view.nextPick = dir.str() + "root";
  // The folder picker's answer gets the separator added, and both the context and the pair
  // dialog's master root take it.
  model->EditButtonClicked(EditId::Root(Side::Master));
  EXPECT_EQ(view.pickTitles.back(), kRootPickerTitle);
  EXPECT_EQ(model->Context().Master.QelServer, dir.str() + "root" + kPathSep);
  EXPECT_EQ(pairs.roots[0], dir.str() + "root" + kPathSep);
  view.nextPick = dir.str() + "guilds";
  model->EditButtonClicked(Row(Side::Slave, &ServerPaths::Guild));
  EXPECT_EQ(view.pickTitles.back(), kGuildPickerTitle);
  EXPECT_EQ(model->Context().Slave.Guild, dir.str() + "guilds" + kPathSep);
  // The ID row opens a file picker with the filter "ID (*.DB)". Cancelling it leaves the row at
  // the path derived from the root.
  view.nextPick = std::nullopt;  // cancelled: nothing changes
  model->EditButtonClicked(Row(Side::Slave, &ServerPaths::ID));
  EXPECT_EQ(view.pickTitles.back(), "ID (*.DB)");
  EXPECT_EQ(Text(Row(Side::Slave, &ServerPaths::ID)), JoinLayoutPath(model->Context().Slave.QelServer, layout::ID));
}

// A master, three slaves (the first in the 数据合并 page's 从库 group) and a
// save folder, in a window opened over them.
class SeveralSlavesWindowTest : public WindowModelTest {
 protected:
  // The replace flag is read before the settings are written, so a subclass must set it before
  // calling this. There are four installations, with the master, the first slave and the save
  // folder typed into the window.
  void SetUp() override {
    for (const std::string* root : {&master, &slaves[0], &slaves[1], &slaves[2]}) MakeInstallation(*root);
    // Each slave adds a character file of its own size, so that the history
    // tells them apart.
    WriteConfig("Replace=" + std::string(replace ? "1" : "0") + "\r\nBackup=1\r\n");
    Open(BuiltStages());
    Type(EditId::Root(Side::Master), master);
    Type(EditId::Root(Side::Slave), slaves[0]);
    Type(EditId{EditId::SavePath}, save);
  }
  // The picker's answer is set first because ButtonAddSlaveClick asks the folder picker for the
  // root.
  void AddExtraSlave(const std::string& root) {
    view.nextPick = root;
    model->ButtonAddSlaveClick();
  }
  std::vector<std::string> HistoryLines() { return view.lists[ListId::History]; }

  bool replace = false;
  // Initialised after the base class's members, so dir already exists when these paths are built.
  std::string master = dir.str() + "master/", save = dir.str() + "save/";
  std::string slaves[3] = {dir.str() + "s1/", dir.str() + "s2/", dir.str() + "s3/"};
};

TEST_F(SeveralSlavesWindowTest, TheListTakesRootsOnceAndDeletesTheSelectedRows) {
  EXPECT_TRUE(view.lists[ListId::ExtraSlaves].empty());
  // The picker gives a folder without its separator: the platform's is added.
  const std::string second = WithTrailingSeparator(slaves[1].substr(0, slaves[1].size() - 1));
  AddExtraSlave(slaves[1].substr(0, slaves[1].size() - 1));
  AddExtraSlave(slaves[2]);
  EXPECT_EQ(view.pickTitles.back(), kRootPickerTitle);
  EXPECT_EQ(view.lists[ListId::ExtraSlaves],
            (std::vector<std::string>{"第2个从库：" + second, "第3个从库：" + slaves[2]}));
  // ReadWindowState gives the extra roots in list order, without the "第n个从库：" prefix shown in the
  // list.
  EXPECT_EQ(model->ReadWindowState().ExtraSlaveRoots, (std::vector<std::string>{second, slaves[2]}));

  // The master, the first slave and a listed slave are refused, the list unchanged.
  for (const std::string& taken : {master, slaves[0], slaves[2]}) {
    view.messages.clear();
    AddExtraSlave(taken);
    ASSERT_EQ(view.messages.size(), 1u) << taken;
    EXPECT_EQ(std::get<1>(view.messages[0]), "这个服务端文件夹已经是主库或从库：" + taken + " ！！！");
  }
  view.nextPick.reset();  // a cancelled picker adds nothing
  model->ButtonAddSlaveClick();
  EXPECT_EQ(view.lists[ListId::ExtraSlaves].size(), 2u);

  // Selecting row 0 and reporting the change enables DelSlave. Deleting clears the selection, so
  // DelSlave is disabled again.
  view.listSelected[ListId::ExtraSlaves] = {0};
  model->ListSelectionChanged(ListId::ExtraSlaves);
  EXPECT_TRUE(view.enabled[ButtonId::DelSlave]);
  model->ButtonDelSlaveClick();
  EXPECT_EQ(view.lists[ListId::ExtraSlaves], (std::vector<std::string>{"第2个从库：" + slaves[2]}));
  EXPECT_FALSE(view.enabled[ButtonId::DelSlave]);

  // A run locks the page's buttons as it locks the edits.
  model->SetStartEnabled(false);
  for (ButtonId b : {ButtonId::AddSlave, ButtonId::DelSlave, ButtonId::Restore, ButtonId::Verify}) {
    EXPECT_FALSE(view.enabled[b]) << static_cast<int>(b);
  }
  // During the run, both adding and deleting are ignored and the list keeps its one line.
  view.nextPick = slaves[1];
  model->ButtonAddSlaveClick();
  model->ButtonDelSlaveClick();
  EXPECT_EQ(view.lists[ListId::ExtraSlaves].size(), 1u);
  model->SetStartEnabled(true);
  EXPECT_TRUE(view.enabled[ButtonId::AddSlave]);
  EXPECT_TRUE(view.enabled[ButtonId::Restore]);
}

TEST_F(SeveralSlavesWindowTest, AnEmptySlaveGroupAndGmmAreRefusedAndThePreviewAndRefusalsKeepTheList) {
  AddExtraSlave(slaves[1]);
  AddExtraSlave(slaves[2]);
  // Ticking Gmm with extra slaves listed is refused with the SeveralSlavesWithConsignmentSales
  // message, and the list is kept.
  view.checked[CheckId::Gmm] = true;
  model->ButtonOKClick();
  ASSERT_FALSE(view.messages.empty());
  EXPECT_EQ(std::get<1>(view.messages.back()), Say(Msg::SeveralSlavesWithConsignmentSales));
  EXPECT_EQ(view.lists[ListId::ExtraSlaves].size(), 2u);
  view.checked[CheckId::Gmm] = false;

  view.messages.clear();
  // An empty first slave root gives exactly one message and no output: ID.DB is not written into
  // the save folder.
  Type(EditId::Root(Side::Slave), "");
  model->ButtonOKClick();
  ASSERT_EQ(view.messages.size(), 1u);
  EXPECT_EQ(view.lists[ListId::ExtraSlaves].size(), 2u);
  EXPECT_FALSE(std::filesystem::exists(save + "ID.DB"));

  Type(EditId::Root(Side::Slave), slaves[0]);
  // The preview also keeps the list and leaves the save folder uncreated.
  model->ButtonPreviewClick();
  EXPECT_EQ(view.previews, 1);
  EXPECT_EQ(view.status, "预览完成：没有写入任何文件");
  EXPECT_EQ(view.lists[ListId::ExtraSlaves].size(), 2u);
  EXPECT_FALSE(std::filesystem::exists(save));
}

TEST_F(SeveralSlavesWindowTest, AMergeTakesEverySlaveInOrderThenEmptiesTheList) {
  AddExtraSlave(slaves[1]);
  AddExtraSlave(slaves[2]);
  model->ButtonOKClick();
  // rfind with position 0 tests that the status begins with "合区完成".
  EXPECT_EQ(view.status.rfind("合区完成", 0), 0u) << view.status;
  EXPECT_TRUE(view.lists[ListId::ExtraSlaves].empty());
  EXPECT_TRUE(model->ReadWindowState().ExtraSlaveRoots.empty());
  // The new data set's history names the three slaves in the run's order.
  const std::string history = testing::Slurp(save + kHistoryFileName);
  // Each search starts where the previous slave was found, so the three roots have to appear in
  // the order they were merged.
  size_t at = 0;
  for (const std::string& slave : slaves) {
    const size_t found = history.find("\t" + slave + "\t", at);
    ASSERT_NE(found, std::string::npos) << slave;
    at = found;
  }
  // The list was never written into the settings.
  EXPECT_EQ(testing::Slurp(program + "Config.ini").find(slaves[1]), std::string::npos);
}

class ReplacingWindowTest : public SeveralSlavesWindowTest {
 protected:
  void SetUp() override {
    // Set before the base SetUp, which writes Replace=1 into the settings and opens the window.
    replace = true;
    SeveralSlavesWindowTest::SetUp();
  }
};

TEST_F(ReplacingWindowTest, TheHistoryFollowsTheMasterAndRestoreAsksThenPutsItBack) {
  // Before any merge the master's history list holds just the one line 主库没有合并过.
  EXPECT_EQ(HistoryLines(), (std::vector<std::string>{"主库没有合并过"}));
  const auto before = testing::FileTree(master);
  AddExtraSlave(slaves[1]);
  model->ButtonOKClick();
  ASSERT_EQ(view.status.rfind("合区完成", 0), 0u) << view.status;
  std::vector<std::string> lines = HistoryLines();
  ASSERT_EQ(lines.size(), 2u);
  // The first 19 characters are the merge's time. Both slaves' lines share it, since they come
  // from one run.
  const std::string time = lines[0].substr(0, 19);
  EXPECT_EQ(lines[0], time + "  " + slaves[0] + "  （可用 restore 还原）");
  EXPECT_EQ(lines[1], time + "  " + slaves[1] + "  （可用 restore 还原）");

  // Another master in the edits: its own history.
  Type(EditId::Root(Side::Master), slaves[2]);
  EXPECT_EQ(HistoryLines(), (std::vector<std::string>{"主库没有合并过"}));
  Type(EditId::Root(Side::Master), master);
  EXPECT_EQ(HistoryLines(), lines);

  // 否 changes nothing.
  model->ButtonRestoreClick();
  ASSERT_EQ(view.questions.size(), 1u);
  EXPECT_EQ(view.questions[0], "还原 " + time + " 的合并吗？\r\n\r\n合并的从库：\r\n  " + slaves[0] + "\r\n  " + slaves[1] +
                                   "\r\n\r\n主库将恢复为合并之前的文件。还原之前，请先停止主库和从库的游戏服务器！");
  EXPECT_EQ(HistoryLines(), lines);

  view.answers = {true};
  view.events.clear();
  view.messages.clear();
  model->ButtonRestoreClick();
  // A confirmed restore leaves the master's files exactly as they were before the merge.
  EXPECT_EQ(testing::TreeDifferences(before, testing::FileTree(master)), "");
  const std::string done = "已还原 " + time + " 的合并：主库恢复为合并之前的文件";
  EXPECT_EQ(view.status, done);
  ASSERT_EQ(view.messages.size(), 1u);
  EXPECT_EQ(view.messages[0], std::make_tuple(MessageKind::Plain, done, MainWindowModel::Caption()));
  ASSERT_FALSE(view.events.empty());
  // Every ProcessEvents call during the restore found the window locked. OK is enabled again
  // afterwards.
  for (const std::string& e : view.events) EXPECT_EQ(e, "locked");
  EXPECT_TRUE(view.enabled[ButtonId::OK]);
  EXPECT_EQ(HistoryLines(), (std::vector<std::string>{"主库没有合并过"}));

  // Nothing left to undo: the reason, and no question.
  view.messages.clear();
  // With nothing left to undo, no question is asked, so the count stays at the two from earlier,
  // and the reason is shown instead.
  model->ButtonRestoreClick();
  EXPECT_EQ(view.questions.size(), 2u);
  ASSERT_EQ(view.messages.size(), 1u);
  EXPECT_EQ(view.messages[0], std::make_tuple(MessageKind::Plain, std::string("主库没有合并过"), MainWindowModel::Caption()));
}

TEST_F(ReplacingWindowTest, AMasterChangedSinceTheMergeIsRestoredOnlyAfterASecondQuestion) {
  model->ButtonOKClick();
  ASSERT_EQ(view.status.rfind("合区完成", 0), 0u) << view.status;
  const std::string id = model->Context().Master.ID;
  // Appending to the master's ID file after the merge stands for a server that kept writing. The
  // restore then asks a second question.
  testing::WriteBytes(id, testing::Slurp(id) + "server wrote this");
  const std::string changed = testing::Slurp(id);

  // The first answer is 是 and the second 否: the second question names the changed file with its
  // change time, and the file is left as the server wrote it.
  view.answers = {true, false};
  model->ButtonRestoreClick();
  ASSERT_EQ(view.questions.size(), 2u);
  EXPECT_EQ(view.questions[1].rfind("上次合并（", 0), 0u) << view.questions[1];
  EXPECT_NE(view.questions[1].find(id + "  修改时间 "), std::string::npos);
  EXPECT_NE(view.questions[1].find("仍然还原吗？合并后的文件（包括这些）将保留为 <文件名>.razere-undone。"), std::string::npos);
  EXPECT_EQ(testing::Slurp(id), changed) << "否 leaves the master as it is";

  // Answering 是 to both restores the master and keeps the changed file beside it as id +
  // ".razere-undone". The message names the files kept.
  view.answers = {true, true};
  view.messages.clear();
  model->ButtonRestoreClick();
  EXPECT_EQ(testing::Slurp(id + ".razere-undone"), changed);
  ASSERT_EQ(view.messages.size(), 1u);
  EXPECT_NE(std::get<1>(view.messages[0]).find("合并后的文件保留为："), std::string::npos);
  EXPECT_EQ(view.status.rfind("已还原 ", 0), 0u);
}

TEST_F(SeveralSlavesWindowTest, CheckTakesTheSaveFolderOrElseTheMaster) {
  // Before any merge the save folder doesn't exist, so the check reads the master and finds no
  // problem.
  model->ButtonVerifyClick();
  ASSERT_EQ(view.messages.size(), 1u);
  EXPECT_EQ(std::get<1>(view.messages[0]), "检查的数据：" + master + "\r\n\r\n没有发现问题");
  EXPECT_EQ(std::get<0>(view.messages[0]), MessageKind::Plain);

  model->ButtonOKClick();
  view.messages.clear();
  view.events.clear();
  // A damaged record file in the save folder: its problem line, then the count.
  testing::WriteBytes(save + "Hum.DB", testing::Slurp(save + "Hum.DB") + "x");
  model->ButtonVerifyClick();
  ASSERT_EQ(view.messages.size(), 1u);
  const std::string text = std::get<1>(view.messages[0]);
  EXPECT_EQ(text.rfind("检查的数据：" + save + "\r\n\r\n", 0), 0u) << text;
  EXPECT_TRUE(text.ends_with("\r\n发现 1 个问题")) << text;
  EXPECT_EQ(view.status, "发现 1 个问题");
  for (const std::string& e : view.events) EXPECT_EQ(e, "locked");
}

TEST_F(SeveralSlavesWindowTest, ThePairDialogPairsAFileBelowAnExtraSlaveWithTheMasters) {
  AddExtraSlave(slaves[1]);
  testing::WriteBytes(slaves[1] + "Qel200/Envir/A.txt", "x");
  // Goes through the main model's pair dialog, so the extra slave's root is known there. The file
  // below it is paired with the same part below the master.
  model->Pairs().ShellDrop({slaves[1] + "Qel200/Envir/A.txt"});
  EXPECT_TRUE(pairs.messages.empty());
  EXPECT_EQ(pairs.master, (std::vector<std::string>{master + "Qel200/Envir/A.txt"}));
  EXPECT_EQ(pairs.slave, (std::vector<std::string>{slaves[1] + "Qel200/Envir/A.txt"}));
}

TEST(WindowSpinEdit, StepsInPlainDigitsWithinTheInt32Range) {
  const struct {
    const char* text;
    int steps;
    const char* expected;
  } cases[] = {
      {"1000", 1, "1001"},         {"999", 1, "1000"},         {"1000", -1, "999"},
      {"2147483647", 1, "2147483647"}, {"-2147483648", -1, "-2147483648"}, {"abc", 1, "1"},
      {" 90 ", -1, "89"},          {"+7", 0, "7"},
  };
  // Values stay within int32: 2147483647 doesn't step up and -2147483648 doesn't step down. Text
  // that isn't a number steps from 0, so "abc" gives "1". Blanks are trimmed, and "+7" with no
  // step is written back without its sign.
  for (const auto& c : cases) EXPECT_EQ(SteppedSpinText(c.text, c.steps), c.expected) << c.text << c.steps;
}

// A dropped file's part below a root, and what happens to a file below
// neither: on Windows (paths with a drive letter) the part after the second
// separator; elsewhere it is refused.
TEST(WindowRelativePart, BelowARootOrPerPlatform) {
  struct Case {
    const char* file;
    std::optional<std::string> posix, windows;
  };
  // The roots passed below are "/m/" and "/x/y/s", the second without its separator. A file below
  // either of them gives the same part on both platforms. The other cases fall back to the rule
  // per platform.
  const Case cases[] = {
      {"/m/Qel200/Envir/A.txt", "Qel200/Envir/A.txt", "Qel200/Envir/A.txt"},
      {"/x/y/s/Qel200/B.txt", "Qel200/B.txt", "Qel200/B.txt"},
      {"/ServerA/Qel200/Envir/A.txt", std::nullopt, "Qel200/Envir/A.txt"},
      {"D:\\ServerA\\Qel200\\Envir\\A.txt", std::nullopt, "Qel200\\Envir\\A.txt"},
      {"/A.txt", std::nullopt, "/A.txt"},
      {"", std::nullopt, ""},
  };
  for (const Case& c : cases) {
#if defined(_WIN32)
    EXPECT_EQ(PairDialogModel::RelativePart(c.file, "/m/", "/x/y/s"), c.windows) << c.file;
#else
    EXPECT_EQ(PairDialogModel::RelativePart(c.file, "/m/", "/x/y/s"), c.posix) << c.file;
#endif
  }
  // A root typed with the other separator or in another letter case is the
  // same folder on Windows only.
  const std::optional<std::string> below = BelowRoot("D:\\Srv\\Qel200\\a.txt", "d:/srv");
#if defined(_WIN32)
  EXPECT_EQ(below, "Qel200\\a.txt");
#else
  EXPECT_EQ(below, std::nullopt);
#endif
  // A root with its separator works like one without. The root itself isn't a file below it, and
  // "/srvx" isn't below "/srv" because the match must end at a separator.
  EXPECT_EQ(BelowRoot("/srv/x", "/srv/"), "x");
  EXPECT_EQ(BelowRoot("/srv/", "/srv/"), std::nullopt);
  EXPECT_EQ(BelowRoot("/srvx/a", "/srv"), std::nullopt);
}

class PairDialogTest : public ::testing::Test {
 protected:
  // The slave root is given without its trailing separator, to check that joins add the platform's
  // separator. OnlyMaster.txt has no slave copy.
  PairDialogTest() {
    master = dir.str() + "m/";
    slave = dir.str() + "s/";
    WriteBytes(master + "Qel200/Envir/A.txt", "x");
    WriteBytes(slave + "Qel200/Envir/A.txt", "y");
    WriteBytes(master + "Qel200/Envir/OnlyMaster.txt", "x");
    view.roots[0] = master;
    view.roots[1] = slave.substr(0, slave.size() - 1);
  }
  ScratchDir dir;
  std::string master, slave;
  RunContext ctx;
  RecordingPairView view;
  // Declared after ctx and view, so both already exist when the model is built with them.
  PairDialogModel model{ctx, view};
};

TEST_F(PairDialogTest, CollectsDropsAndAddsOnlyCompleteNewPairs) {
  int added = 0;
  model.OnPairsAdded = [&added] { ++added; };
  // Three files and a folder are dropped. The three files give three rows and no message, and the
  // folder gives nothing.
  model.ShellDrop({slave + "Qel200/Envir/A.txt", master + "Qel200/Envir/OnlyMaster.txt", master + "Qel200/Envir/A.txt",
                   dir.str()});
  EXPECT_TRUE(view.messages.empty());
  ASSERT_EQ(view.master.size(), 3u);
  EXPECT_EQ(view.master[0], master + "Qel200/Envir/A.txt");
  // The slave root was typed without its separator: the platform's joins.
  EXPECT_EQ(view.slave[0], slave.substr(0, slave.size() - 1) + kPathSep + "Qel200/Envir/A.txt");
  EXPECT_TRUE(view.visible);
  // Only one new, complete pair is added, and OnPairsAdded runs once. The lists are then emptied
  // and the dialog hidden.
  model.ButtonAddFilleNameClick();
  ASSERT_EQ(ctx.TextFilePairs.size(), 1u);
  EXPECT_EQ(added, 1);
  EXPECT_TRUE(view.master.empty());
  EXPECT_FALSE(view.visible);
}

TEST_F(PairDialogTest, RefusesDropsWithoutRootsOrBelowNeitherAndHoldsAddDuringARun) {
  WriteBytes(dir.str() + "elsewhere/x.txt", "x");
  // Outside both roots: elsewhere the drop is refused with a Question, and nothing is listed. On
  // Windows the fallback part applies instead, so no outcome is asserted there.
  model.ShellDrop({dir.str() + "elsewhere/x.txt"});
#if !defined(_WIN32)
  ASSERT_EQ(view.messages.size(), 1u);
  EXPECT_EQ(std::get<0>(view.messages[0]), MessageKind::Question);
  EXPECT_NE(std::get<1>(view.messages[0]).find("不在主库或从库的“QelServer”目录下"), std::string::npos);
  EXPECT_TRUE(view.master.empty());
#endif
  view.messages.clear();
  // During a run a drop with a missing master root gives a Notice under kCaption. The add button
  // is refused with its own message.
  model.SetRunActive(true);
  view.roots[0] = dir.str() + "missing/";
  model.ShellDrop({master + "Qel200/Envir/A.txt"});
  ASSERT_EQ(view.messages.size(), 1u);
  EXPECT_EQ(view.messages[0], std::make_tuple(MessageKind::Notice, std::string("请设置正确的主库“QelServer”目录！！！"),
                                              std::string(kCaption)));
  model.ButtonAddFilleNameClick();
  EXPECT_EQ(std::get<1>(view.messages.back()), "正在合区，请等待合区完成后再添加！！！");
}

TEST(WindowPreview, TablesHoldTheCountsRemovalsAndRenames) {
  RunReport report;
  report.master.accounts = 3;
  report.slave.accounts = 0;
  // A count of -1 is shown as "-", as the first row of the counts table shows.
  report.result.accounts = -1;
  report.removed.push_back({"characters", "inactive", "Old"});
  report.characterRenames.push_back({"Pet", "Peta", true});
  report.guildRenames.push_back({"\xA3\xE2" "ETa", "\xA3\xE2" "ETaa", false});
  const std::vector<PreviewTable> tables = PreviewTables(report);
  // There are three tables: counts with seven rows, removals and renames. The last two captions
  // carry their line counts: one removal, and two renames from one character and one guild.
  ASSERT_EQ(tables.size(), 3u);
  EXPECT_EQ(tables[0].caption, "数量");
  ASSERT_EQ(tables[0].rows.size(), 7u);
  EXPECT_EQ(tables[0].rows[0], (std::vector<std::string>{"帐号", "3", "0", "-"}));
  EXPECT_EQ(tables[1].caption, "清理(1)");
  EXPECT_EQ(tables[2].caption, "改名(2)");
  EXPECT_EQ(tables[2].rows[0], (std::vector<std::string>{"英雄", "Pet", "Peta"}));
  EXPECT_EQ(tables[2].rows[1], (std::vector<std::string>{"行会", "ｂETa", "ｂETaa"}));

  // Several slaves: a count column for each, and whose merge made each line.
  report.slaves = {ReportCounts{}, ReportCounts{}};
  report.slaves[0].accounts = 4;
  report.slaves[1].accounts = 5;
  report.removed[0].slave = 2;
  report.characterRenames[0].slave = 1;
  const std::vector<PreviewTable> several = PreviewTables(report);
  EXPECT_EQ(several[0].headers, (std::vector<std::string>{"数据", "主库", "从库1", "从库2", "新数据"}));
  EXPECT_EQ(several[0].rows[0], (std::vector<std::string>{"帐号", "3", "4", "5", "-"}));
  EXPECT_EQ(several[1].rows[0], (std::vector<std::string>{"2", "characters", "inactive", "Old"}));
  EXPECT_EQ(several[2].headers.front(), "从库");
  EXPECT_EQ(several[2].rows[0].front(), "1");
  EXPECT_EQ(several[2].rows[1].front(), "-");

  ScratchDir dir;
  // An empty result means the report was saved. A folder that doesn't exist gives a non-empty
  // text.
  EXPECT_EQ(SavePreviewReport(report, dir.str() + "r.json"), "");
  EXPECT_NE(SavePreviewReport(report, dir.str() + "no/such/folder/r.json"), "");
}

}  // namespace
}  // namespace razere::window
