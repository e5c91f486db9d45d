/*
 * Builds the small layout's command row: two image buttons on either side of a stretching
 * file-type selector, each button passing its click on to a window action. The constructor leaves
 * the selector empty, so initialUpdate must run before it offers any choice.
 */
#include "ui/command_row.h"

#include <QAction>
#include <QComboBox>
#include <QHBoxLayout>
#include <QToolButton>

#include "ui/ids.h"

namespace kestrel::ui {
namespace {

// A flat 26-pixel square button with a 20-pixel icon and a tooltip, owned by parent.
QToolButton* imageButton(QWidget* parent, const char* image, const QString& tip) {
  auto* b = new QToolButton(parent);
  b->setIcon(QIcon(image));
  b->setIconSize(QSize(20, 20));
  b->setAutoRaise(true);
  b->setToolTip(tip);
  b->setFixedSize(26, 26);
  return b;
}

}  // namespace

CommandRow::CommandRow(QAction* receive, QAction* send, QWidget* parent) : QWidget(parent) {
  receive_ = imageButton(this, ":/images/receive.png", tr("Receive files"));
  receive_->setObjectName("receiveButton");
  fileType_ = new QComboBox(this);
  fileType_->setObjectName("fileTypeList");
  send_ = imageButton(this, ":/images/send.png", tr("Send files"));
  send_->setObjectName("sendButton");

  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(12, 0, 4, 0);
  row->setSpacing(8);
  row->addWidget(receive_);
  row->addWidget(fileType_, 1);
  row->addWidget(send_);
  row->addStretch(0);
  setFixedHeight(27);

  // Posted, not sent: the command runs from the event loop, exactly as from the menu.
  auto postTrigger = [](QToolButton* button, QAction* action) {
    QObject::connect(button, &QToolButton::clicked, action, [action] {
      // The queued call runs trigger after the click has finished, from the event loop. The action
      // is the connection's context, so the forwarding stops if the action is destroyed.
      QMetaObject::invokeMethod(action, &QAction::trigger, Qt::QueuedConnection);
    });
  };
  postTrigger(receive_, receive);
  postTrigger(send_, send);
}

void CommandRow::initialUpdate() {
  fileType_->clear();
  // The clear above keeps a repeated call from adding the items twice; the items come from
  // kFileTypeTexts in order.
  for (const char* text : kFileTypeTexts) fileType_->addItem(FileTypeText(text));
  fileType_->setCurrentIndex(0);
}

}  // namespace kestrel::ui
