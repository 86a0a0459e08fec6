#include "updater/gui/message_box.h"

#include <QGridLayout>
#include <QLabel>
#include <QSpacerItem>

#include <utility>

namespace vq3gui {
namespace {

// A box with details is at least this wide, so that their lines (paths,
// step texts) read without scrolling: a short fixed text alone ("Invalid
// file setting!") would make the box, and so its details, narrow.
constexpr int kWidthWithDetails = 380;

MessageBoxHook& Hook() {
  static MessageBoxHook hook;
  return hook;
}

QMessageBox::Icon IconOf(uint32_t style) {
  switch (style & 0xF0) {
    case 0x10:
      return QMessageBox::Critical;
    case 0x20:
      return QMessageBox::Question;
    case 0x30:
      return QMessageBox::Warning;
    case 0x40:
      return QMessageBox::Information;
    default:
      return QMessageBox::NoIcon;
  }
}

QMessageBox::StandardButtons ButtonsOf(uint32_t style) {
  switch (style & 0x0F) {
    case 0x01:
      return QMessageBox::Ok | QMessageBox::Cancel;
    case 0x02:
      return QMessageBox::Abort | QMessageBox::Retry | QMessageBox::Ignore;
    case 0x03:
      return QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
    case 0x04:
      return QMessageBox::Yes | QMessageBox::No;
    case 0x05:
      return QMessageBox::Retry | QMessageBox::Cancel;
    default:
      return QMessageBox::Ok;
  }
}

// The first button of each set, the default as the desktop's boxes have it.
QMessageBox::StandardButton DefaultOf(uint32_t style) {
  switch (style & 0x0F) {
    case 0x02:
      return QMessageBox::Abort;
    case 0x03:
    case 0x04:
      return QMessageBox::Yes;
    case 0x05:
      return QMessageBox::Retry;
    default:
      return QMessageBox::Ok;
  }
}

int IdOf(QMessageBox::StandardButton button) {
  switch (button) {
    case QMessageBox::Ok:
      return 1;
    case QMessageBox::Cancel:
      return 2;
    case QMessageBox::Abort:
      return 3;
    case QMessageBox::Retry:
      return 4;
    case QMessageBox::Ignore:
      return 5;
    case QMessageBox::Yes:
      return 6;
    case QMessageBox::No:
      return 7;
    default:
      return 2;  // closed some other way: as Cancel
  }
}

}  // namespace

void SetMessageBoxHook(MessageBoxHook hook) {
  Hook() = std::move(hook);
}

int ShowMessageBox(const std::string& text, const std::string& caption, uint32_t style,
                   const std::string& summary, const std::string& technical) {
  QMessageBox box(IconOf(style), QString::fromStdString(caption), QString::fromStdString(text),
                  ButtonsOf(style));
  box.setTextFormat(Qt::PlainText);
  // The fixed text first, then what this platform adds: one plain sentence
  // at once, the service desk's facts (steps, blocks, the loader, files, the
  // log) behind "Show Details...". The labels break long paths after their
  // slashes by themselves; nothing is inserted into the text, so a path
  // copied from the box is the path.
  if (!summary.empty()) box.setInformativeText(QString::fromStdString(summary));
  if (!technical.empty()) box.setDetailedText(QString::fromStdString(technical));
  // Every text may quote outside text (an organizer's model, another
  // program's name): each label shows it as the characters it is.
  // setTextFormat governs the main label only; the informative label keeps
  // Qt's AutoText, which would take "<b>" as markup and follow a link.
  for (QLabel* label : box.findChildren<QLabel*>()) {
    label->setTextFormat(Qt::PlainText);
    label->setOpenExternalLinks(false);
  }
  box.setDefaultButton(DefaultOf(style));
  // After the texts: each of them lays the box out anew.
  auto* grid = qobject_cast<QGridLayout*>(box.layout());
  if (!technical.empty() && grid != nullptr) {
    grid->addItem(new QSpacerItem(kWidthWithDetails, 0, QSizePolicy::Minimum, QSizePolicy::Fixed),
                  grid->rowCount(), 0, 1, grid->columnCount());
  }
  // Modal to the whole application: every other window is disabled.
  box.setWindowModality(Qt::ApplicationModal);

  MessageBoxHook hook = Hook();  // a copy: the hook may replace itself
  if (hook) {
    box.show();
    const QMessageBox::StandardButton answer = hook(box);
    box.hide();
    return IdOf(answer);
  }
  box.exec();
  return IdOf(box.standardButton(box.clickedButton()));
}

}  // namespace vq3gui
