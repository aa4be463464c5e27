/*
 * A fixed-size dialog where the operator sets a root folder for each side, master and slave, and
 * sees the files listed under each. Every button click and file drop goes to model_, the pairs
 * model the owner sets after construction. The lambdas read model_ only when they fire, so it must
 * be set before any click or drop arrives. AcceptFileDrag and DroppedPaths are also used by the
 * main window for its own drops.
 */
#include "gui/file_name_dialog.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QMimeData>
#include <QPushButton>
#include <QUrl>

#include "gui/widgets.h"

namespace razere::gui {

using window::Side;

// The return value tells the caller whether the drag carries URLs. The drag is accepted only in
// that case.
bool AcceptFileDrag(QDragEnterEvent* event) {
  if (!event->mimeData()->hasUrls()) return false;
  event->acceptProposedAction();
  return true;
}

// URLs that are not local files are skipped. The drop is still accepted, so the model can receive
// an empty list.
std::vector<std::string> DroppedPaths(QDropEvent* event) {
  std::vector<std::string> paths;
  for (const QUrl& url : event->mimeData()->urls())
    if (url.isLocalFile()) paths.push_back(S(url.toLocalFile()));
  event->acceptProposedAction();
  return paths;
}

TFrmFileName::TFrmFileName(QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::WindowStaysOnTopHint | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                         Qt::WindowCloseButtonHint) {
  setObjectName("FrmFileName");
  setWindowTitle(QString::fromStdString(Say(Msg::PairDialogCaption)));
  setFont(WindowFont());
  setFixedSize(602, 581);
  setAcceptDrops(true);

  // Builds one side's group box. `which` is captured by value, so each edit's button picks the
  // root of its own side. The groups start at 8 and 280 and are 257 pixels tall, which leaves a
  // 15-pixel gap between them (8 + 257 = 265).
  auto side = [this](const char* title, int top, const char* editName, const char* listName, Side which,
                     ButtonEdit*& edit, QListWidget*& list) {
    auto* group = new QGroupBox(QString::fromUtf8(title), this);
    group->setGeometry(16, top, 577, 257);
    auto* label = new QLabel("QelServer:", group);
    label->move(8, 24);
    edit = new ButtonEdit(group, editName, 88, 20, 257);
    list = new QListWidget(group);
    list->setObjectName(listName);
    list->setGeometry(8, 48, 561, 193);
    // Each list is given the delegate that colours its rows.
    InstallFileColourDelegate(list);
    connect(edit, &ButtonEdit::buttonClicked, this, [this, which] { model_->PickRoot(which); });
  };
  side("主库", 8, "EditMasterQelServer", "ListBoxMaster", Side::Master, EditMasterQelServer, ListBoxMaster);
  side("从库", 280, "EditSlaveQelServer", "ListBoxSlave", Side::Slave, EditSlaveQelServer, ListBoxSlave);

  ButtonAddFilleName = new QPushButton(QString::fromUtf8("添加(&A)"), this);
  ButtonAddFilleName->setObjectName("ButtonAddFilleName");
  ButtonAddFilleName->setGeometry(271, 544, 75, 25);
  connect(ButtonAddFilleName, &QPushButton::clicked, this, [this] { model_->ButtonAddFilleNameClick(); });
  ButtonClear = new QPushButton(QString::fromUtf8("清空"), this);
  ButtonClear->setObjectName("ButtonClear");
  ButtonClear->setGeometry(360, 544, 75, 25);
  connect(ButtonClear, &QPushButton::clicked, this, [this] { model_->ButtonClearClick(); });
}

std::string TFrmFileName::RootText(Side side) const { return S(Root(side)->text()); }

void TFrmFileName::SetRootText(Side side, const std::string& text) { Root(side)->setText(Q(text)); }

void TFrmFileName::SetLines(const std::vector<std::string>& master, const std::vector<std::string>& slave) {
  // Pairs each list with a pointer to its lines, so one loop refills both lists.
  for (auto [list, lines] : {std::pair{ListBoxMaster, &master}, std::pair{ListBoxSlave, &slave}}) {
    list->clear();
    for (const std::string& line : *lines) list->addItem(Q(line));
  }
}

void TFrmFileName::ShowNearOwner() {
  // The dialog is centred only when it is first shown, so a visible dialog stays where it is.
  // Example: an owner centred at (500, 400) places the 602×581 dialog at (199, 110).
  if (!isVisible() && parentWidget()) {
    const QRect owner = parentWidget()->frameGeometry();
    move(owner.center() - QPoint(width() / 2, height() / 2));
  }
  show();
  raise();
}

void TFrmFileName::FocusRoot(Side side) { Root(side)->setFocus(); }

void TFrmFileName::Message(window::MessageKind kind, const std::string& text, const std::string& caption) {
  ShowMessageOf(this, kind, text, caption);
}

// An empty result means the picker was cancelled.
std::optional<std::string> TFrmFileName::PickFolder(const std::string& title, const std::string& start) {
  const QString chosen = QFileDialog::getExistingDirectory(this, Q(title), Q(start));
  if (chosen.isEmpty()) return std::nullopt;
  return S(chosen);
}

void TFrmFileName::dragEnterEvent(QDragEnterEvent* event) { AcceptFileDrag(event); }

// The paths reach the model even when the list is empty.
void TFrmFileName::dropEvent(QDropEvent* event) { model_->ShellDrop(DroppedPaths(event)); }

}  // namespace razere::gui
