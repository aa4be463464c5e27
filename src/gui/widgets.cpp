/*
 * Implements the shared widget helpers and the one route that operator messages, questions and
 * folder picks take. The three sinks are function-local statics that tests set; while one is set,
 * the matching helper hands it the text and returns without any box, otherwise a QMessageBox is
 * shown. ButtonEdit and SpinEdit are placed by absolute geometry at a fixed height of 21, and a
 * list delegate colours each file line by whether that file exists when it is painted.
 */
#include "gui/widgets.h"

#include <QAction>
#include <QFontDatabase>
#include <QListWidget>
#include <QMessageBox>
#include <QPainter>
#include <QPointer>
#include <QStyle>
#include <QStyledItemDelegate>
#include <algorithm>
#include <cstdint>
#include <filesystem>

#include "app/settings.h"
#include "support/file_system.h"

namespace razere::gui {

namespace {
// Built on first use, so it exists before any caller reads it; empty, and so ignored, until
// SetMessageSink sets it.
MessageSink& Sink() {
  static MessageSink sink;
  return sink;
}

QuestionSink& Answerer() {
  static QuestionSink sink;
  return sink;
}

// ListBoxMasterDrawItem: the text at the item's top left, blue for an
// existing file and red for a missing one.
class FileColourDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  // Selection only fills the highlight; the pen stays blue or red, so a selected line still shows
  // whether its file exists. FileExists is asked on every paint, so the colour follows the disk
  // whenever the line is repainted.
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    painter->save();
    if (option.state & QStyle::State_Selected) painter->fillRect(option.rect, option.palette.highlight());
    const QString text = index.data(Qt::DisplayRole).toString();
    painter->setPen(FileExists(S(text)) ? QColor(Qt::blue) : QColor(Qt::red));
    painter->drawText(option.rect, Qt::AlignLeft | Qt::AlignTop, text);
    painter->restore();
  }
};
}  // namespace

ButtonEdit::ButtonEdit(QWidget* parent, const char* name, int left, int top, int width) : QLineEdit(parent) {
  setObjectName(name);
  setGeometry(left, top, width, 21);
  // The button is a trailing action inside the line edit with the folder icon; its triggered
  // signal is forwarded as buttonClicked.
  button_ = addAction(style()->standardIcon(QStyle::SP_DirOpenIcon), QLineEdit::TrailingPosition);
  button_->setObjectName(QString(name) + "Button");
  connect(button_, &QAction::triggered, this, &ButtonEdit::buttonClicked);
}

// Both steps are needed: read-only alone leaves the button enabled, so buttonClicked could still
// fire on a locked edit.
void ButtonEdit::SetLocked(bool locked) {
  setReadOnly(locked);
  button_->setEnabled(!locked);
}

SpinEdit::SpinEdit(QWidget* parent, const char* name, int left, int top, int width) : QAbstractSpinBox(parent) {
  setObjectName(name);
  setGeometry(left, top, width, 21);
}

QString SpinEdit::Text() const { return lineEdit()->text(); }
void SpinEdit::SetText(const QString& text) { lineEdit()->setText(text); }

// No value is changed here; without OnStep set, the arrows and arrow keys do nothing.
void SpinEdit::stepBy(int steps) {
  if (OnStep) OnStep(steps);
}

void SetMessageSink(MessageSink sink) { Sink() = std::move(sink); }
void SetQuestionSink(QuestionSink sink) { Answerer() = std::move(sink); }

FolderPickSink& FolderPicker() {
  static FolderPickSink sink;
  return sink;
}
void SetFolderPickSink(FolderPickSink sink) { FolderPicker() = std::move(sink); }

// With a question sink its answer is returned and no box is shown. Any result other than Yes, such
// as Enter on the default 否, gives false.
bool AskYesNo(QWidget* owner, const std::string& text, const std::string& caption) {
  if (Answerer()) return Answerer()(text, caption);
  QMessageBox box(QMessageBox::Question, Q(caption), Q(text), QMessageBox::Yes | QMessageBox::No, owner);
  box.setDefaultButton(QMessageBox::No);
  return box.exec() == QMessageBox::Yes;
}

void ShowMessageBox(QWidget* owner, const std::string& text, const std::string& caption, bool plain) {
  if (Sink()) {
    Sink()(text, caption);
    return;
  }
  // Non-plain messages carry the question icon; exec blocks until OK is clicked.
  QMessageBox box(plain ? QMessageBox::NoIcon : QMessageBox::Question, Q(caption), Q(text), QMessageBox::Ok, owner);
  box.exec();
}

void ShowNotice(QWidget* owner, const std::string& text, const std::string& caption) {
  if (Sink()) {
    Sink()(text, caption);
    return;
  }
  // Only the latest notice is remembered; the QPointer turns null once that box is deleted on
  // close, so the same text later opens a new box. A notice with other text opens a second box and
  // replaces what is remembered, leaving the earlier box open.
  static QPointer<QMessageBox> shown;
  if (shown && shown->text() == Q(text)) {
    shown->raise();
    shown->activateWindow();
    return;
  }
  auto* box = new QMessageBox(QMessageBox::Question, Q(caption), Q(text), QMessageBox::Ok, owner);
  box->setAttribute(Qt::WA_DeleteOnClose);
  shown = box;
  // open is window-modal and returns at once, so a run working inside the event loop keeps going
  // while the box waits.
  box->open();
}

QFont WindowFont() {
  // The first installed family in this list wins at 9 points; with none of them, the default font
  // at 9 points is used.
  const QStringList families = QFontDatabase::families();
  for (const char* name : {"宋体", "SimSun", "NSimSun", "Noto Sans CJK SC", "Noto Sans SC", "WenQuanYi Micro Hei",
                           "WenQuanYi Zen Hei", "Source Han Sans SC", "AR PL UMing CN"}) {
    if (families.contains(QString::fromUtf8(name))) return QFont(QString::fromUtf8(name), 9);
  }
  QFont font;
  font.setPointSize(9);
  return font;
}

// The delegate is parented to the list, so Qt deletes it together with the list.
void InstallFileColourDelegate(QListWidget* list) { list->setItemDelegate(new FileColourDelegate(list)); }

void ShowMessageOf(QWidget* owner, window::MessageKind kind, const std::string& text, const std::string& caption) {
  // Question and Plain block until OK; Notice returns at once.
  switch (kind) {
    case window::MessageKind::Question: return ShowMessageBox(owner, text, caption);
    case window::MessageKind::Plain: return ShowMessageBox(owner, text, caption, true);
    case window::MessageKind::Notice: return ShowNotice(owner, text, caption);
  }
}

}  // namespace razere::gui
