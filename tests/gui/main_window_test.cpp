// The windows driven through their real widgets on the offscreen platform.
// Message boxes go to a recording sink, so none is ever left waiting.
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <gtest/gtest.h>

#include "app/install_fixture.h"
#include "app/text_file_pairs.h"
#include "gui/file_name_dialog.h"
#include "gui/main_window.h"
#include "gui/preview_dialog.h"
#include "gui/widgets.h"

namespace razere::gui {
namespace {

using testing::MakeInstallation;
using testing::ScratchDir;
using testing::WriteBytes;
namespace fs = std::filesystem;

// Fixture shared by every test: each test gets a fresh scratch folder with a program folder in it,
// and all message boxes are captured into messages as (text, caption) pairs rather than shown.
class GuiTest : public ::testing::Test {
 protected:
  // The program path ends in a slash so that file names such as Config.ini can be appended
  // directly; the window is later built on this folder.
  void SetUp() override {
    program = dir.str() + "program/";
    fs::create_directories(program);
    // The sink captures this, so it must not outlive the fixture; TearDown clears it, and tests
    // that install their own sink put this one back before their captures go out of scope.
    SetMessageSink([this](const std::string& text, const std::string& caption) {
      messages.emplace_back(text, caption);
    });
  }
  // Later tests and the real box path see no sink pointing into a destroyed fixture.
  void TearDown() override { SetMessageSink(nullptr); }

  // Builds a main window on the fixture's program folder with the given run stages (none by
  // default) and shows it, so that focus, activation and close() behave as they would for a user.
  std::unique_ptr<TFrmMain> Open(RunStages stages = {}) {
    auto w = std::make_unique<TFrmMain>(MainWindowOptions{program, std::move(stages)});
    w->show();
    return w;
  }
  // Overwrites Config.ini with a [Setup] header followed by the caller's CRLF-terminated key
  // lines; a window opened afterwards starts from these values.
  void WriteConfig(const std::string& setup) { WriteBytes(program + "Config.ini", "[Setup]\r\n" + setup); }

  ScratchDir dir;
  std::string program;
  std::vector<std::pair<std::string, std::string>> messages;
};

// Checks the window's fixed layout: size, title, each named control's position, caption and
// initial state, and that a plain start-up shows no message.
TEST_F(GuiTest, ControlsHaveTheirCaptionsPositionsAndInitialStates) {
  auto w = Open();
  EXPECT_EQ(w->size(), QSize(753, 468));
  EXPECT_TRUE(w->windowTitle().endsWith(QString::fromUtf8("razere (64位)")));
  // One expected state per widget looked up by object name; caption and checked are compared only
  // when the widget is a button.
  struct Case {
    const char* name;
    QPoint pos;
    const char* caption;  // nullptr: not a button
    bool enabled;
    bool visible;
    bool checked;
  };
  const Case cases[] = {
      {"ButtonOK", {344, 414}, "开始合并", true, true, false},
      {"CheckBoxAutoSaveDBMasterServer", {264, 16}, "合区完成后，新数据自动替换到主区", true, true, false},
      {"CheckBoxBackDB", {264, 32}, "替换前备份数据", true, false, false},
      {"CheckBoxSortItemMakeIndex", {480, 16}, "重新排列物品ID", false, true, true},
      {"CheckBoxGmm", {612, 16}, "合并寄买卖数据", true, true, false},
      {"CheckBoxClear1", {8, 50}, "清理", true, true, false},
      {"CheckBoxClearNotDataHum", {304, 50}, "清理人物(无数据角色)", false, true, true},
      {"CheckBoxClearID2", {448, 50}, "清理账号(无角色账号)", false, true, true},
      {"CheckBox1", {594, 49}, "清理已读无物品邮件", false, true, true},
      {"ButtonSaveFilleName", {480, 256}, "保存(&S)", false, true, false},
      {"ButtonAddFilleName", {560, 256}, "添加(&A)", true, true, false},
      {"ButtonDelFilleName", {648, 256}, "删除(&D)", false, true, false},
      {"EditMasterQelServer", {88, 20}, nullptr, true, true, false},
      {"EditSlaveEmail", {88, 237}, nullptr, true, true, false},
      {"EditSavePath", {64, 20}, nullptr, true, true, false},
      {"EditClearMinDay", {56, 48}, nullptr, true, true, false},
  };
  // SCOPED_TRACE tags every failure in the loop with the widget's name, so a wrong row is
  // identifiable.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto* widget = w->findChild<QWidget*>(c.name);
    ASSERT_NE(widget, nullptr);
    EXPECT_EQ(widget->pos(), c.pos);
    EXPECT_EQ(widget->isEnabled(), c.enabled);
    // isHidden tests the widget's own hidden flag; isVisible would also be false for controls that
    // sit on a tab page that is not current, such as the slave e-mail edit.
    EXPECT_EQ(!widget->isHidden(), c.visible);
    // qobject_cast yields null for edits, which skips the caption and checked comparisons for
    // them.
    if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
      EXPECT_EQ(button->text(), QString::fromUtf8(c.caption));
      EXPECT_EQ(button->isChecked(), c.checked);
    }
  }
  // The page control, label and progress bar are compared by full geometry, and the window opens
  // on page 0.
  EXPECT_EQ(w->PageControl->geometry(), QRect(8, 96, 737, 313));
  EXPECT_EQ(w->PageControl->currentIndex(), 0);
  EXPECT_EQ(w->PageControl->tabText(1), QString::fromUtf8("文本设置"));
  EXPECT_EQ(w->LabelMsg->text(), "LabelMsg");
  EXPECT_EQ(w->ProgressBar->geometry(), QRect(0, 451, 753, 17));
  EXPECT_EQ(w->EditClearMinDay->Text(), "90");
  EXPECT_EQ(w->EditClearMinLevel->Text(), "10");
  // The master ID edit starts as the master root joined with the ID layout path, derived from the
  // context rather than typed.
  EXPECT_EQ(w->Master.Edit(&ServerPaths::ID)->text(),
            QString::fromStdString(JoinLayoutPath(w->Context().Master.QelServer, layout::ID)));
  EXPECT_TRUE(messages.empty());
}

// Run once with Replace stored as 0 and once as 1: the backup box is visible exactly when Replace
// is stored, and clicking the replace box flips that.
TEST_F(GuiTest, StartUpFromConfigShowsBackupBoxExactlyWhenReplaceIsStored) {
  for (bool replace : {false, true}) {
    // Backup=1 makes the backup box checked even while it is hidden; MinDay=7 must reach the spin
    // edit as text.
    WriteConfig(std::string("Replace=") + (replace ? "1" : "0") + "\r\nBackup=1\r\nMinDay=7\r\n");
    auto w = Open();
    EXPECT_EQ(!w->CheckBoxBackDB->isHidden(), replace);
    EXPECT_TRUE(w->CheckBoxBackDB->isChecked());
    EXPECT_EQ(w->EditClearMinDay->Text(), "7");
    // Toggling the replace box shows or hides the backup box, e.g. stored 0: hidden, click,
    // visible.
    w->CheckBoxAutoSaveDBMasterServer->click();
    EXPECT_EQ(!w->CheckBoxBackDB->isHidden(), !replace);
  }
}

// With CleanData=1 the clean box starts checked without a warning; afterwards only checking it
// warns.
TEST_F(GuiTest, DateWarningOncePerTickAfterStartUpOnly) {
  WriteConfig("CleanData=1\r\n");
  auto w = Open();
  EXPECT_TRUE(w->CheckBoxClear1->isChecked());
  EXPECT_TRUE(messages.empty());
  // The four clicks go off, on, off, on, so the two turns to on give exactly two messages.
  w->CheckBoxClear1->click();  // unchecking says nothing
  EXPECT_TRUE(messages.empty());
  w->CheckBoxClear1->click();
  w->CheckBoxClear1->click();
  w->CheckBoxClear1->click();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].first, "要保证你电脑的日期正确，否则会导致计算的天数错误，误删人物数据！");
}

// Typing a slave root fills all nine derived slave edits, and the root is trimmed and given one
// trailing slash.
TEST_F(GuiTest, TypingARootDerivesTheNinePaths) {
  auto w = Open();
  struct Case {
    QLineEdit* edit;
    std::string_view relative;
  };
  // Three typed roots: a plain path, one padded with spaces and already slashed, and an empty one,
  // which becomes "/".
  for (auto [typed, root] : {std::pair{"E:/S", "E:/S/"}, std::pair{"  E:/S/ ", "E:/S/"}, std::pair{"", "/"}}) {
    SCOPED_TRACE(typed);
    // The ID edit is first set by hand to show that typing the root overwrites a derived edit.
    w->Slave.Edit(&ServerPaths::ID)->setText("typed by hand");
    w->Slave.QelServer()->clear();
    // keyClicks sends real key presses, so the derivation runs through the edit's editing signals
    // rather than a setText call.
    QTest::keyClicks(w->Slave.QelServer(), typed);
    EXPECT_EQ(w->Context().Slave.QelServer, root);
    const Case cases[] = {{w->Slave.Edit(&ServerPaths::ID), layout::ID},
                          {w->Slave.Edit(&ServerPaths::Hum), layout::Hum},
                          {w->Slave.Edit(&ServerPaths::Qel), layout::Qel},
                          {w->Slave.Edit(&ServerPaths::HeroQel), layout::HeroQel},
                          {w->Slave.Edit(&ServerPaths::Shop), layout::Shop},
                          {w->Slave.Edit(&ServerPaths::ShopItem), layout::ShopItem},
                          {w->Slave.Edit(&ServerPaths::Guild), layout::Guild},
                          {w->Slave.Edit(&ServerPaths::Setup), layout::Setup},
                          {w->Slave.Edit(&ServerPaths::Email), layout::Email}};
    // Every derived edit equals the normalised root joined with its layout-relative path.
    for (const Case& c : cases) EXPECT_EQ(c.edit->text().toStdString(), JoinLayoutPath(root, c.relative));
  }
  // The master side is untouched by the slave's root.
  EXPECT_EQ(w->Master.Edit(&ServerPaths::ID)->text(),
            QString::fromStdString(JoinLayoutPath(w->Context().Master.QelServer, layout::ID)));
}

// A merge started by the button runs to completion inside the click, and meanwhile the button is
// off, closing is refused and the dialog's add is refused.
TEST_F(GuiTest, StartButtonRunsTheMergeWithTheButtonDisabledAndClosingRefused) {
  const std::string master = dir.str() + "master/", slave = dir.str() + "slave/", save = dir.str() + "save/";
  MakeInstallation(master);
  MakeInstallation(slave);
  auto w = Open(BuiltStages());
  w->Master.QelServer()->setText(QString::fromStdString(master));
  w->Slave.QelServer()->setText(QString::fromStdString(slave));
  w->EditSavePath->setText(QString::fromStdString(save));
  // Letters in the min-day spin edit are read as 0 when the run starts.
  w->EditClearMinDay->SetText("abc");
  // A complete pair collected in the dialog: its add button must not change
  // the pair list while the run reads it.
  TFrmFileName* dialog = w->FileNameDialog();
  dialog->EditMasterQelServer->setText(QString::fromStdString(master));
  dialog->EditSlaveQelServer->setText(QString::fromStdString(slave));
  // Collects one line in the pair dialog, so that its add button would have something to add
  // during the run.
  dialog->Add(master + "Qel200/!Setup.txt");

  bool sawRun = false, buttonEnabledDuringRun = true, closedDuringRun = true;
  // A zero-delay timer queued before the click can fire only while the run lets events through, so
  // sawRun shows that the run does so.
  QTimer::singleShot(0, w.get(), [&] {
    sawRun = true;
    buttonEnabledDuringRun = w->ButtonOK->isEnabled();
    closedDuringRun = w->close();
    dialog->ButtonAddFilleName->click();
  });
  // The click returns only after the run has finished, so every check below sees the completed
  // state.
  QTest::mouseClick(w->ButtonOK, Qt::LeftButton);

  // The close button and the dialog's add button during the run say why
  // they do nothing.
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0], (std::pair<std::string, std::string>{"正在合区，请等待合区完成后再关闭！！！", "提示信息"}));
  EXPECT_EQ(messages[1], (std::pair<std::string, std::string>{"正在合区，请等待合区完成后再添加！！！", "提示信息"}));
  EXPECT_TRUE(sawRun);
  EXPECT_FALSE(buttonEnabledDuringRun);
  EXPECT_FALSE(closedDuringRun);
  EXPECT_TRUE(w->isVisible());
  EXPECT_TRUE(w->ButtonOK->isEnabled());
  // The label reports completion with a count of 42 out of 42.
  EXPECT_EQ(w->LabelMsg->text(), QString::fromUtf8("合区完成(42/42)"));
  EXPECT_EQ(w->Context().MinDay, 0);  // letters in the spin edit
  EXPECT_TRUE(fs::exists(save + "Qel.DB"));
  // The refused add left the pair list empty, but the dialog kept its collected line for later.
  EXPECT_TRUE(w->Context().TextFilePairs.empty());
  EXPECT_EQ(dialog->ListBoxMaster->count(), 1);  // kept for after the run
  // After the run the same add succeeds and gives exactly one pair.
  dialog->ButtonAddFilleName->click();
  EXPECT_EQ(w->Context().TextFilePairs.size(), 1u);
  EXPECT_TRUE(w->close());  // after the run the window closes again
}

// A failed run's label names the failure by its error's first line (cut in
// the middle when too wide, whole in the tooltip); a refused run after it
// leaves no status at all, not even beside its message.
TEST_F(GuiTest, FailedRunLabelShowsTheErrorAndARefusedRunClearsIt) {
  // Both installations exist, so the run gets past its checks and reaches the stage that throws.
  const std::string master = dir.str() + "master/", slave = dir.str() + "slave/";
  MakeInstallation(master);
  MakeInstallation(slave);
  // The 200 filler characters make the first line wider than the label, which forces the elided
  // case.
  const std::string longLine = "无法写入文件：" + std::string(200, 'x') + "/Qel.DB";
  // Thrown error text, the label expected from it, and whether the label must be elided.
  struct Case {
    std::string error, label;
    bool cut;
  };
  const Case cases[] = {
      {"disk on fire", "合区失败：disk on fire", false},
      {"first line\r\nsecond line", "合区失败：first line", false},
      {longLine + "\nmore", "合区失败：" + longLine, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    RunStages stages;
    // The account-loading stage throws the case's error, which the window reports as a failed run.
    stages.LoadAccounts = [&c](RunContext&) { throw std::runtime_error(c.error); };
    auto w = Open(stages);
    w->Master.QelServer()->setText(QString::fromStdString(master));
    w->Slave.QelServer()->setText(QString::fromStdString(slave));
    w->EditSavePath->setText(QString::fromStdString(dir.str() + "save"));
    // Messages from earlier iterations are cleared, so exactly one is expected from this run.
    messages.clear();
    w->ButtonOK->click();
    ASSERT_EQ(messages.size(), 1u);
    // The message box gets the whole error, including later lines, whereas the label shows only
    // the first line, with either CRLF or LF as separator.
    EXPECT_EQ(messages[0].first, c.error);  // the general handler: the whole error
    EXPECT_TRUE(w->ButtonOK->isEnabled());
    // When elided the label contains U+2026, fits the label width in the current font, and the
    // tooltip holds the full text; otherwise the tooltip stays empty.
    if (c.cut) {
      EXPECT_TRUE(w->LabelMsg->text().contains(QChar(0x2026)));
      EXPECT_LE(w->LabelMsg->fontMetrics().horizontalAdvance(w->LabelMsg->text()), w->LabelMsg->width());
      EXPECT_EQ(w->LabelMsg->toolTip().toStdString(), c.label);
    } else {
      EXPECT_EQ(w->LabelMsg->text().toStdString(), c.label);
      EXPECT_TRUE(w->LabelMsg->toolTip().isEmpty());
    }
    // Even the failed run wrote its unfinished-run marker into the save folder.
    EXPECT_TRUE(fs::exists(dir.str() + "save/合区未完成.txt"));

    // This sink records the label at the moment the refusal is shown, to prove that the old
    // failure text was already cleared.
    QString labelBesideRefusal = "unset";
    SetMessageSink([&](const std::string& text, const std::string& caption) {
      messages.emplace_back(text, caption);
      labelBesideRefusal = w->LabelMsg->text();
    });
    // A slave root with no installation makes the start button refuse before the run, naming the
    // missing slave ID.DB.
    w->Slave.QelServer()->setText(QString::fromStdString(dir.str() + "nowhere/"));
    w->ButtonOK->click();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[1].first, "没有发现从库: ID.DB ！！！");
    EXPECT_EQ(labelBesideRefusal, QString());
    EXPECT_EQ(w->LabelMsg->text(), QString());
    EXPECT_EQ(w->LabelMsg->toolTip(), QString());
    // The fixture's sink is restored, because the one above captures w, which is destroyed at the
    // end of this iteration.
    SetMessageSink([this](const std::string& text, const std::string& caption) {
      messages.emplace_back(text, caption);
    });
  }
}

// During a run no keystroke can reach an edit: every edit is read-only, the
// focus is on none of them, and after the run it is back on the start button.
TEST_F(GuiTest, EditsAreLockedDuringARunAndFocusReturnsToTheStartButton) {
  // Both installations exist so the run reaches LoadAccounts, which inspects the window mid-run.
  const std::string master = dir.str() + "master/", slave = dir.str() + "slave/";
  MakeInstallation(master);
  MakeInstallation(slave);
  bool locked = false, pickerOff = false, spinLocked = false, addOff = false, previewOff = false;
  QWidget* focusDuringRun = nullptr;
  RunStages stages;
  // The stage lambda is built before the window exists; the pointer is assigned once Open returns.
  TFrmMain* window = nullptr;
  stages.LoadAccounts = [&](RunContext&) {
    // Pending events are handled first, so the locking and focus changes made at run start are in
    // effect when checked.
    QApplication::processEvents();
    locked = window->EditSavePath->isReadOnly() && window->Master.QelServer()->isReadOnly() &&
             window->EditFileNameMaster->isReadOnly();
    // The save path edit's first action is expected to exist and to be disabled during the run.
    const QList<QAction*> actions = window->EditSavePath->actions();
    pickerOff = !actions.isEmpty() && !actions.front()->isEnabled();
    spinLocked = window->EditClearMinDay->isReadOnly();
    addOff = !window->ButtonAddFilleName->isEnabled();
    previewOff = !window->ButtonPreview->isEnabled();
    focusDuringRun = QApplication::focusWidget();
    // Typed into whatever has the focus: nothing changes.
    if (focusDuringRun != nullptr) QTest::keyClicks(focusDuringRun, "zz");
  };
  auto w = Open(stages);
  window = w.get();
  // On the offscreen platform the window must be made active for focus and setFocus to take
  // effect.
  QApplication::setActiveWindow(w.get());
  w->Master.QelServer()->setText(QString::fromStdString(master));
  w->Slave.QelServer()->setText(QString::fromStdString(slave));
  const QString save = QString::fromStdString(dir.str() + "save/");
  w->EditSavePath->setText(save);
  w->ButtonOK->setFocus();
  // Space on the focused button starts the run as a keyboard user would, so the focus begins on
  // the start button.
  QTest::keyClick(w->ButtonOK, Qt::Key_Space);
  EXPECT_TRUE(locked);
  EXPECT_TRUE(pickerOff);
  EXPECT_TRUE(spinLocked);
  EXPECT_TRUE(addOff);
  EXPECT_TRUE(previewOff);
  // During the run the focus must not rest on any line edit.
  EXPECT_EQ(qobject_cast<QLineEdit*>(focusDuringRun), nullptr);
  EXPECT_EQ(w->EditSavePath->text(), save);
  // After the run the edits are writable again, the add button is back on, and the focus is on the
  // start button.
  EXPECT_FALSE(w->EditSavePath->isReadOnly());
  EXPECT_TRUE(w->ButtonAddFilleName->isEnabled());
  EXPECT_EQ(QApplication::focusWidget(), w->ButtonOK);
}

// A long run lets window events through only when it calls the host's
// ProcessEvents. Then the close button, the text page and the pair dialog
// answer, and nothing they do changes what the run reads.
TEST_F(GuiTest, ALongRunAnswersTheWindowAndLetsNothingChangeItsInput) {
  // A run that pumps events for a while: the timer callback drives the window mid-run and records
  // what happened for checks after the click returns.
  const std::string master = dir.str() + "master/", slave = dir.str() + "slave/";
  MakeInstallation(master);
  MakeInstallation(slave);
  // Two existing text files form one pair, added before the run, so the run has a pair list that
  // must not change.
  const std::string a = dir.str() + "pairs/a.txt", b = dir.str() + "pairs/b.txt";
  for (const auto& f : {a, b}) WriteBytes(f, "x\r\n");

  TFrmMain* window = nullptr;
  bool done = false, closed = true, focusInEdit = true, noticeShown = false, noticeBlocked = false,
       dropNoticeShown = false;
  size_t messagesDuringRun = 0;
  QString dayAfterKeys, rootAfterKeys;
  int pairsDuringRun = -1, collectedDuringRun = -1;
  RunStages stages;
  // The stage queues the probing callback, then calls ProcessEvents up to 500 times with a 1 ms
  // sleep until the callback has set done; without those calls the callback would never run.
  stages.LoadAccounts = [&](RunContext& ctx) {
    QTimer::singleShot(0, window, [&] {
      TFrmMain& w = *window;
      focusInEdit = qobject_cast<QLineEdit*>(QApplication::focusWidget()) != nullptr;
      // Keys go to the focused widget, or to the window if nothing has focus; neither the root
      // edit nor the day spin edit may change.
      QTest::keyClicks(QApplication::focusWidget() ? QApplication::focusWidget() : window, "zz");
      QTest::keyClicks(w.Master.QelServer(), "zz");
      rootAfterKeys = w.Master.QelServer()->text();
      QTest::keyClick(w.EditClearMinDay, Qt::Key_Up);
      dayAfterKeys = w.EditClearMinDay->Text();
      closed = w.close();
      // Without the sink: the real box, which must not hold the run still.
      SetMessageSink(nullptr);
      // Watchdog: if a modal box still holds the loop two seconds later, it is closed and
      // noticeBlocked records that; the test expects it never to fire.
      QTimer::singleShot(2000, window, [&] {
        noticeBlocked = true;
        if (QWidget* modal = QApplication::activeModalWidget()) modal->close();
      });
      w.close();
      // The refused close left a visible, non-blocking box as a child of the window, which is
      // found and closed here.
      auto* notice = w.findChild<QMessageBox*>();
      noticeShown = notice != nullptr && notice->isVisible() &&
                    notice->text() == QString::fromUtf8("正在合区，请等待合区完成后再关闭！！！");
      if (notice != nullptr) notice->close();
      // A drop below neither root shows its notice as a child of the pair dialog, again with the
      // real box.
      w.ShellDrop({dir.str() + "below-neither-root.txt"});
      auto* dropNotice = w.FileNameDialog()->findChild<QMessageBox*>();
      dropNoticeShown = dropNotice != nullptr && dropNotice->isVisible() &&
                        dropNotice->text().contains(QString::fromUtf8("不在主库或从库"));
      if (dropNotice != nullptr) dropNotice->close();
      // The fixture's sink is restored, so the remaining refusals are recorded in messages.
      SetMessageSink([this](const std::string& text, const std::string& caption) {
        messages.emplace_back(text, caption);
      });
      // The disabled add button ignores the click, so no message is recorded and the pair count
      // stays 1.
      QTest::mouseClick(w.ButtonAddFilleName, Qt::LeftButton);  // off: the pair list is the run's
      w.ButtonSaveFilleNameClick();                            // still saves
      w.ShellDrop({master + "Qel200/!Setup.txt"});              // still collects
      // The dialog's add is refused with a message while its collected line stays in place.
      w.FileNameDialog()->ButtonAddFilleName->click();          // keeps its lines, says why
      pairsDuringRun = static_cast<int>(w.Context().TextFilePairs.size());
      collectedDuringRun = w.FileNameDialog()->ListBoxMaster->count();
      messagesDuringRun = messages.size();
      done = true;
    });
    // Up to 500 rounds of about 1 ms each, ending early once the callback has set done.
    for (int i = 0; i < 500 && !done; ++i) {
      ctx.Bar.ProcessEvents();
      usleep(1000);
    }
  };
  auto w = Open(stages);
  window = w.get();
  QApplication::setActiveWindow(w.get());
  w->Master.QelServer()->setText(QString::fromStdString(master));
  w->Slave.QelServer()->setText(QString::fromStdString(slave));
  w->EditSavePath->setText(QString::fromStdString(dir.str() + "save/"));
  w->EditFileNameMaster->setText(QString::fromStdString(a));
  w->EditFileNameSlave->setText(QString::fromStdString(b));
  // Exactly one pair is in place before the run; pairsDuringRun must still be 1.
  w->ButtonAddFilleName->click();
  ASSERT_EQ(w->Context().TextFilePairs.size(), 1u);
  // Day set to 90, so the Up key during the run must leave "90".
  w->EditClearMinDay->SetText("90");
  w->ButtonOK->setFocus();
  QTest::keyClick(w->ButtonOK, Qt::Key_Space);

  // Without done, none of the recorded mid-run values would mean anything.
  ASSERT_TRUE(done);
  EXPECT_FALSE(focusInEdit);
  EXPECT_EQ(rootAfterKeys.toStdString(), master);
  EXPECT_EQ(dayAfterKeys, "90");
  EXPECT_FALSE(closed);
  EXPECT_TRUE(noticeShown);
  EXPECT_TRUE(dropNoticeShown);
  EXPECT_FALSE(noticeBlocked);
  // The drop below neither root collected nothing; the drop under the master root collected one
  // line.
  EXPECT_EQ(pairsDuringRun, 1);
  EXPECT_EQ(collectedDuringRun, 1);
  EXPECT_TRUE(fs::exists(program + "TextFileName.txt"));
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"正在合区，请等待合区完成后再关闭！！！", "提示信息"},
      {"正在合区，请等待合区完成后再添加！！！", "提示信息"},
  };
  // Only the first close and the dialog's add reached the sink: the second close and the drop
  // notice went to real boxes, and the disabled button said nothing.
  EXPECT_EQ(messagesDuringRun, expected.size());
  // Only the first messages.size() or two entries are compared, so that a shorter vector cannot be
  // read past its end.
  EXPECT_EQ(std::vector(messages.begin(), messages.begin() + std::min(messages.size(), expected.size())), expected);
  EXPECT_EQ(w->EditSavePath->text().toStdString(), dir.str() + "save/");

  // After the run: the window's focus on the start button (the pair dialog,
  // shown by the drop, is a window of its own), the collected line adds.
  EXPECT_EQ(w->focusWidget(), w->ButtonOK);
  // After the run the dialog's line is added beside the pair from before the run, giving 2.
  w->FileNameDialog()->ButtonAddFilleName->click();
  EXPECT_EQ(w->Context().TextFilePairs.size(), 2u);
  EXPECT_TRUE(w->close());
}

// 添加 says what keeps it from adding.
TEST_F(GuiTest, AddSaysWhichFileIsMissing) {
  const std::string a = dir.str() + "a.txt", missing = dir.str() + "missing.txt";
  WriteBytes(a, "x\r\n");
  struct Case {
    std::string master, slave, message;
  };
  const Case cases[] = {
      {"", a, "请设置主库文件 ！！！"},
      {a, "  ", "请设置从库文件 ！！！"},
      {missing, a, "没有发现文件：" + missing + " ！！！"},
      {a, missing, "没有发现文件：" + missing + " ！！！"},
  };
  auto w = Open();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    messages.clear();
    w->EditFileNameMaster->setText(QString::fromStdString(c.master));
    w->EditFileNameSlave->setText(QString::fromStdString(c.slave));
    w->ButtonAddFilleName->click();
    // Exactly one message per case, with the usual caption, and nothing added.
    EXPECT_EQ(messages, (std::vector<std::pair<std::string, std::string>>{{c.message, "提示信息"}}));
    EXPECT_EQ(w->ListBoxFileName->count(), 0);
    EXPECT_FALSE(w->ButtonSaveFilleName->isEnabled());
  }
}

// Walks the text page through add, a refused duplicate, save, delete, and a restart that reloads
// the saved list.
TEST_F(GuiTest, TextPageAddDeleteAndSave) {
  // A.TXT differs from a.txt only in letter case, which the add treats as the same file.
  const std::string a = dir.str() + "a.txt", upper = dir.str() + "A.TXT", b = dir.str() + "b.txt";
  for (const auto& f : {a, upper, b}) WriteBytes(f, "x\r\n");
  auto w = Open();
  auto add = [&](const std::string& m, const std::string& s) {
    w->EditFileNameMaster->setText(QString::fromStdString(m));
    w->EditFileNameSlave->setText(QString::fromStdString(s));
    w->ButtonAddFilleName->click();
  };
  // A missing slave file is refused, names its full path, and leaves save disabled.
  add(a, dir.str() + "missing.txt");
  EXPECT_EQ(w->ListBoxFileName->count(), 0);
  EXPECT_FALSE(w->ButtonSaveFilleName->isEnabled());
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0], (std::pair<std::string, std::string>{"没有发现文件：" + dir.str() + "missing.txt ！！！",
                                                              "提示信息"}));
  messages.clear();
  // Padding around the master path is trimmed; the list item shows the master, " <== ", then the
  // slave.
  add(" " + a + " ", b);
  ASSERT_EQ(w->ListBoxFileName->count(), 1);
  EXPECT_EQ(w->ListBoxFileName->item(0)->text().toStdString(), a + " <== " + b);
  EXPECT_TRUE(w->ButtonSaveFilleName->isEnabled());
  add(upper, b);  // differs only in letter case: a duplicate
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0], (std::pair<std::string, std::string>{"该文件已经添加 ！！！", "提示信息"}));
  EXPECT_EQ(w->ListBoxFileName->count(), 1);

  // A second pair b then a makes two; saving writes TextFileName.txt and disables save until the
  // list changes.
  add(b, a);
  w->ButtonSaveFilleNameClick();
  EXPECT_FALSE(w->ButtonSaveFilleName->isEnabled());
  EXPECT_TRUE(fs::exists(program + "TextFileName.txt"));

  // Selecting a line enables delete; deleting item 0 leaves the b pair, disables delete and
  // re-enables save.
  w->ListBoxFileName->item(0)->setSelected(true);
  EXPECT_TRUE(w->ButtonDelFilleName->isEnabled());
  w->ButtonDelFilleName->click();
  ASSERT_EQ(w->ListBoxFileName->count(), 1);
  EXPECT_EQ(w->Context().TextFilePairs[0].Master, b);
  EXPECT_FALSE(w->ButtonDelFilleName->isEnabled());
  EXPECT_TRUE(w->ButtonSaveFilleName->isEnabled());

  // A restart reads what was saved, not the later delete.
  auto again = Open();
  EXPECT_EQ(again->ListBoxFileName->count(), 2);
}

// Pairs that 开始合并 would refuse are refused when added or saved, with its
// message, against the save folder edit as it stands.
TEST_F(GuiTest, PairsThatTheStartButtonWouldRefuseAreRefusedWhenAddedOrSaved) {
  // one/a.txt and two/A.TXT differ only in case, so both would become a.txt in the save folder.
  const std::string one = dir.str() + "one/a.txt", two = dir.str() + "two/A.TXT", b = dir.str() + "b.txt";
  for (const auto& f : {one, two, b}) WriteBytes(f, "x\r\n");
  auto w = Open();
  w->EditSavePath->setText(QString::fromStdString(dir.str() + "save/"));
  auto add = [&](const std::string& m, const std::string& s) {
    w->EditFileNameMaster->setText(QString::fromStdString(m));
    w->EditFileNameSlave->setText(QString::fromStdString(s));
    w->ButtonAddFilleName->click();
  };
  add(one, b);
  ASSERT_EQ(w->ListBoxFileName->count(), 1);
  // The second add is refused with a message about the same file name, and the list stays at one.
  add(two, b);  // the same output name, a.txt, in the save folder
  EXPECT_EQ(w->ListBoxFileName->count(), 1);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_NE(messages[0].first.find("文件名相同"), std::string::npos) << messages[0].first;

  // The save folder edit moved onto a pair's folder: saving is refused.
  messages.clear();
  // With the save folder set to one/, which holds a pair's master file, saving is refused, save
  // stays enabled and no file is written.
  w->EditSavePath->setText(QString::fromStdString(dir.str() + "one/"));
  w->ButtonSaveFilleNameClick();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].first, "保存目录不能与主库或从库的数据目录相同！！！");
  EXPECT_TRUE(w->ButtonSaveFilleName->isEnabled());
  EXPECT_FALSE(fs::exists(program + "TextFileName.txt"));
}

// The names a run writes into the save folder are taken: a pair whose
// output has one is refused when added, the settings files' names only
// when the save folder (an empty edit) is the program's folder.
TEST_F(GuiTest, AddRefusesAPairNamedLikeAFileTheRunWrites) {
  // Files named like a settings file and like the run's unfinished-run marker, placed outside the
  // program folder.
  const std::string config = dir.str() + "m/Config.ini", marker = dir.str() + "m/合区未完成.txt",
                    b = dir.str() + "b.txt";
  for (const auto& f : {config, marker, b}) WriteBytes(f, "x\r\n");
  struct Case {
    std::string save, master;
    bool refused;
  };
  // An empty save edit means the program folder, where Config.ini is taken; in another save folder
  // it is free, while the marker name is taken in any save folder.
  const Case cases[] = {
      {"", config, true},
      {dir.str() + "save/", config, false},
      {dir.str() + "save/", marker, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.save + " " + c.master);
    // The saved pair list is removed so each new window starts with no pairs from an earlier case.
    fs::remove(program + "TextFileName.txt");
    messages.clear();
    auto w = Open();
    w->EditSavePath->setText(QString::fromStdString(c.save));
    w->EditFileNameMaster->setText(QString::fromStdString(c.master));
    w->EditFileNameSlave->setText(QString::fromStdString(b));
    w->ButtonAddFilleName->click();
    EXPECT_EQ(w->ListBoxFileName->count(), c.refused ? 0 : 1);
    if (c.refused) {
      ASSERT_EQ(messages.size(), 1u);
      EXPECT_NE(messages[0].first.find("与合区生成的文件"), std::string::npos) << messages[0].first;
      EXPECT_EQ(messages[0].second, "提示信息");
    } else {
      EXPECT_TRUE(messages.empty());
    }
  }
}

// The dialog collects below the roots as typed in the main window; a file
// below neither is reported, not turned into a path under both.
TEST_F(GuiTest, DialogRootsFollowTheRootEditsAndAFileBelowNeitherIsReported) {
  // Two installations as roots; the dialog's root edits must mirror the main window's.
  const std::string master = dir.str() + "m2/", slave = dir.str() + "s2/";
  MakeInstallation(master);
  MakeInstallation(slave);
  WriteBytes(dir.str() + "elsewhere/x.txt", "x");
  auto w = Open();
  w->Master.QelServer()->setText(QString::fromStdString(master));
  w->Slave.QelServer()->setText(QString::fromStdString(slave));
  TFrmFileName* dialog = w->FileNameDialog();
  EXPECT_EQ(dialog->EditMasterQelServer->text().toStdString(), master);
  EXPECT_EQ(dialog->EditSlaveQelServer->text().toStdString(), slave);

  // A file dropped under the master root is collected on both sides: the slave line is the same
  // relative path under the slave root.
  w->ShellDrop({master + "Qel200/!Setup.txt"});
  ASSERT_EQ(dialog->ListBoxSlave->count(), 1);
  EXPECT_EQ(dialog->ListBoxSlave->item(0)->text().toStdString(), slave + "Qel200/!Setup.txt");
  EXPECT_TRUE(messages.empty());

  // A file under neither root is reported and not collected, so the master list stays at one.
  w->ShellDrop({dir.str() + "elsewhere/x.txt"});
  EXPECT_EQ(dialog->ListBoxMaster->count(), 1);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_NE(messages[0].first.find("不在主库或从库的“QelServer”目录下"), std::string::npos) << messages[0].first;
}

// 预览 runs the whole merge writing nothing and shows what it found; the
// report can be saved.
TEST_F(GuiTest, PreviewShowsTheDryRunAndWritesNothing) {
  // Preview runs the merge with the real stages but must create neither the save folder nor
  // Config.ini.
  const std::string master = dir.str() + "pm/", slave = dir.str() + "ps/", save = dir.str() + "psave/";
  MakeInstallation(master);
  MakeInstallation(slave);
  auto w = Open(BuiltStages());
  EXPECT_EQ(w->ButtonPreview->pos(), QPoint(664, 414));
  EXPECT_EQ(w->LabelMsg->pos(), QPoint(432, 419));
  w->Master.QelServer()->setText(QString::fromStdString(master));
  w->Slave.QelServer()->setText(QString::fromStdString(slave));
  w->EditSavePath->setText(QString::fromStdString(save));
  w->ButtonPreview->click();
  // On failure the first message is printed to show why.
  EXPECT_TRUE(messages.empty()) << messages.front().first;
  EXPECT_FALSE(fs::exists(save));
  EXPECT_FALSE(fs::exists(program + "Config.ini"));
  // The preview dialog is a child of the window with seven count rows; row 0, column 3 is 0.
  auto* dialog = w->findChild<TPreviewDialog*>();
  ASSERT_NE(dialog, nullptr);
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_EQ(dialog->TableCounts->rowCount(), 7);
  EXPECT_EQ(dialog->TableCounts->item(0, 3)->text(), QString("0"));  // no accounts in the new data set
  const std::string report = dir.str() + "preview.json";
  // The saved report is JSON and marks the run as a dry run.
  EXPECT_TRUE(dialog->SaveReport(report));
  EXPECT_NE(testing::Slurp(report).find("\"dryRun\": true"), std::string::npos);
  EXPECT_TRUE(w->ButtonOK->isEnabled());
}

// What a drop of these files hands to the window's drop handler.
std::vector<std::string> Dropped(const std::vector<std::string>& paths) {
  QList<QUrl> urls;
  for (const auto& p : paths) urls << QUrl::fromLocalFile(QString::fromStdString(p));
  urls << QUrl("https://example.com/not-a-file.txt");
  QMimeData data;
  data.setUrls(urls);
  QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  std::vector<std::string> local = DroppedPaths(&drop);
  EXPECT_EQ(local, paths);
  return local;
}

// With no master root, each of three dropped files gives its own warning, the dialog still opens,
// and nothing is collected.
TEST_F(GuiTest, DropWithUnsetMasterRootWarnsOncePerFileAndFoldersAreIgnored) {
  auto w = Open();
  TFrmFileName* dialog = w->FileNameDialog();
  dialog->EditMasterQelServer->clear();
  w->ShellDrop(Dropped({dir.str() + "1.txt", dir.str() + "2.txt", dir.str() + "3.txt"}));
  ASSERT_EQ(messages.size(), 3u);
  for (const auto& m : messages) EXPECT_EQ(m.first, "请设置正确的主库“QelServer”目录！！！");
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_EQ(dialog->ListBoxMaster->count(), 0);

  messages.clear();
  // A dropped folder is ignored without a message and does not reopen the dialog.
  dialog->hide();
  w->ShellDrop(Dropped({dir.str()}));
  EXPECT_TRUE(messages.empty());
  EXPECT_FALSE(dialog->isVisible());
}

// Only A.txt exists under both roots; OnlyMaster.txt has no slave counterpart.
TEST_F(GuiTest, DialogCollectsDropsAndAddsOnlyCompleteNewPairs) {
  const std::string master = dir.str() + "m/", slave = dir.str() + "s/";
  WriteBytes(master + "Qel200/Envir/A.txt", "x");
  WriteBytes(slave + "Qel200/Envir/A.txt", "y");
  WriteBytes(master + "Qel200/Envir/OnlyMaster.txt", "x");
  auto w = Open();
  TFrmFileName* dialog = w->FileNameDialog();
  dialog->EditMasterQelServer->setText(QString::fromStdString(master));
  // The slave root is given without its trailing slash, and collected paths still come out as root
  // plus relative path.
  dialog->EditSlaveQelServer->setText(QString::fromStdString(slave.substr(0, slave.size() - 1)));
  // Dropped from the slave: the path below the slave root lands under both.
  dialog->ShellDrop(Dropped(
      {slave + "Qel200/Envir/A.txt", master + "Qel200/Envir/OnlyMaster.txt", master + "Qel200/Envir/A.txt"}));
  EXPECT_TRUE(messages.empty());
  ASSERT_EQ(dialog->ListBoxMaster->count(), 3);
  ASSERT_EQ(dialog->ListBoxSlave->count(), 3);
  EXPECT_EQ(dialog->ListBoxMaster->item(0)->text().toStdString(), master + "Qel200/Envir/A.txt");
  EXPECT_EQ(dialog->ListBoxSlave->item(0)->text().toStdString(), slave + "Qel200/Envir/A.txt");
  // Only the first line becomes a pair: the second lacks its slave file and the third repeats the
  // first.
  dialog->ButtonAddFilleName->click();  // the second line has no slave file, the third repeats the first
  ASSERT_EQ(w->Context().TextFilePairs.size(), 1u);
  EXPECT_EQ(w->ListBoxFileName->count(), 1);
  // Adding switches to the text page, enables save, hides the dialog and empties its lists.
  EXPECT_EQ(w->PageControl->currentIndex(), 1);
  EXPECT_TRUE(w->ButtonSaveFilleName->isEnabled());
  EXPECT_FALSE(dialog->isVisible());
  EXPECT_EQ(dialog->ListBoxMaster->count(), 0);
}

// The two pages built from the model's description: in place, driven by
// clicks, and the model's questions answered through the sink.
TEST_F(GuiTest, SlavesAndHistoryPagesMergeSeveralSlavesAndUndoTheMerge) {
  // Several slaves merged from the multi-slave page, then undone from the history page; Replace
  // and Backup are stored so the master itself changes.
  const std::string master = dir.str() + "master/", save = dir.str() + "save/";
  const std::string slaves[] = {dir.str() + "s1/", dir.str() + "s2/", dir.str() + "s3/"};
  MakeInstallation(master);
  for (const std::string& s : slaves) MakeInstallation(s);
  WriteConfig("Replace=1\r\nBackup=1\r\n");
  auto w = Open(BuiltStages());
  ASSERT_EQ(w->PageControl->count(), window::kPageCount);
  EXPECT_EQ(w->PageControl->tabText(2), QString::fromUtf8("多个从库"));
  EXPECT_EQ(w->PageControl->tabText(3), QString::fromUtf8("合区记录"));
  // Each control in the page description exists under its name, at its stated geometry, as a child
  // of its page's widget.
  for (const window::FormControl& c : window::PageControls()) {
    auto* widget = w->findChild<QWidget*>(c.name);
    ASSERT_NE(widget, nullptr) << c.name;
    EXPECT_EQ(widget->geometry(), QRect(c.x, c.y, c.w, c.h)) << c.name;
    EXPECT_EQ(widget->parentWidget(), w->PageControl->widget(c.page)) << c.name;
  }
  auto* list = w->findChild<QListWidget*>("ListBoxExtraSlaves");
  auto* history = w->findChild<QListWidget*>("ListBoxHistory");
  auto* del = w->findChild<QPushButton*>("ButtonDelSlave");
  w->Master.QelServer()->setText(QString::fromStdString(master));
  w->Slave.QelServer()->setText(QString::fromStdString(slaves[0]));
  w->EditSavePath->setText(QString::fromStdString(save));
  // Before any merge the history shows a single line.
  ASSERT_EQ(history->count(), 1);
  EXPECT_EQ(history->item(0)->text(), QString::fromUtf8("主库没有合并过"));

  // Folder picks handed out in order: two more slaves, then the scratch root, which is added and
  // later deleted.
  std::vector<std::string> picks = {slaves[1], slaves[2], dir.str()};
  // Each call of the pick sink returns the front pick and removes it.
  SetFolderPickSink([&picks](const std::string&, const std::string&) {
    std::optional<std::string> next = picks.front();
    picks.erase(picks.begin());
    return next;
  });
  for (int i = 0; i < 3; ++i) QTest::mouseClick(w->findChild<QPushButton*>("ButtonAddSlave"), Qt::LeftButton);
  SetFolderPickSink(nullptr);
  ASSERT_EQ(list->count(), 3);
  EXPECT_EQ(list->item(1)->text(), QString::fromStdString("第3个从库：" + slaves[2]));
  EXPECT_FALSE(del->isEnabled());
  // Delete is enabled only while a line is selected; deleting the third line leaves two extra
  // slaves.
  list->item(2)->setSelected(true);
  EXPECT_TRUE(del->isEnabled());
  QTest::mouseClick(del, Qt::LeftButton);
  EXPECT_EQ(list->count(), 2);

  // The master tree is snapshotted before the merge, so the restore can be compared against it.
  const auto before = testing::FileTree(master);
  bool lockedDuringRun = false;
  // The queued check runs during the run, when restore must be disabled.
  QTimer::singleShot(0, w.get(), [&] { lockedDuringRun = !w->findChild<QPushButton*>("ButtonRestore")->isEnabled(); });
  QTest::mouseClick(w->ButtonOK, Qt::LeftButton);
  EXPECT_TRUE(lockedDuringRun);
  EXPECT_TRUE(w->LabelMsg->text().startsWith(QString::fromUtf8("合区完成"))) << w->LabelMsg->text().toStdString();
  // After the run the extra slave list is cleared and the history has three lines, the last
  // offering a restore.
  EXPECT_EQ(list->count(), 0);
  ASSERT_EQ(history->count(), 3);
  EXPECT_TRUE(history->item(2)->text().endsWith(QString::fromUtf8("（可用 restore 还原）")));

  std::vector<std::string> questions;
  // The question sink answers yes to every question and records its text.
  SetQuestionSink([&questions](const std::string& text, const std::string&) {
    questions.push_back(text);
    return true;
  });
  messages.clear();
  // Exactly one question, naming the last merged slave; afterwards the master tree matches the
  // snapshot and history is back to its single line.
  QTest::mouseClick(w->findChild<QPushButton*>("ButtonRestore"), Qt::LeftButton);
  SetQuestionSink(nullptr);
  ASSERT_EQ(questions.size(), 1u);
  EXPECT_NE(questions[0].find(slaves[2]), std::string::npos);
  EXPECT_EQ(testing::TreeDifferences(before, testing::FileTree(master)), "");
  ASSERT_EQ(messages.size(), 1u);
  // rfind with position 0 checks that the message begins with the prefix.
  EXPECT_EQ(messages[0].first.rfind("已还原 ", 0), 0u);
  EXPECT_EQ(history->item(0)->text(), QString::fromUtf8("主库没有合并过"));
  EXPECT_TRUE(w->ButtonOK->isEnabled());
}

}  // namespace
}  // namespace razere::gui

// Runs the tests under a QApplication, which must exist before any widget is built.
int main(int argc, char** argv) {
  // The platform must be chosen before QApplication is constructed; offscreen is used unless the
  // environment already names one.
  qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
  // QApplication removes the Qt options it recognises from argc and argv before gtest parses the
  // rest.
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
