/*
 * Builds a one-row strip holding a Receive button, a file-type selector and a Send button. Each
 * button's click emits commandPosted with its command id. InitialUpdate fills the selector later.
 */
#include "ui/palm_view.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QToolButton>

#include "ui/ids.h"

namespace kestrel::ui {
namespace {

// Makes a flat 26×26 tool button with a 20×20 icon from the given resource path. The parent owns
// the button.
QToolButton* imageButton(QWidget* parent, const char* image, const char* tip) {
  auto* b = new QToolButton(parent);
  b->setIcon(QIcon(image));
  b->setIconSize(QSize(20, 20));
  b->setAutoRaise(true);
  b->setToolTip(tip);
  b->setFixedSize(26, 26);
  return b;
}

}  // namespace

KmPalmView::KmPalmView(QWidget* parent) : QWidget(parent) {
  receive_ = imageButton(this, ":/images/receive.png", "Recieve files");
  receive_->setObjectName("receiveButton");
  fileType_ = new QComboBox(this);
  fileType_->setObjectName("fileTypeList");
  send_ = imageButton(this, ":/images/send.png", "Send files");
  send_->setObjectName("sendButton");

  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(12, 0, 4, 0);
  row->setSpacing(8);
  row->addWidget(receive_);
  // Stretch factor 1 gives the selector all the width the buttons leave over.
  row->addWidget(fileType_, 1);
  row->addWidget(send_);
  row->addStretch(0);
  // 27 pixels is one more than the 26-pixel buttons.
  setFixedHeight(27);

  // Posted, not sent: the command runs from the event loop, exactly as from the menu.
  connect(receive_, &QToolButton::clicked, this, [this] { emit commandPosted(kCmdReceiveFiles); });
  connect(send_, &QToolButton::clicked, this, [this] { emit commandPosted(kCmdSendFiles); });
}

void KmPalmView::InitialUpdate() {
  // Clearing first means a repeated call leaves each text in the list only once.
  fileType_->clear();
  for (const char* text : kFileTypeTexts) fileType_->addItem(text);
  fileType_->setCurrentIndex(0);
}

}  // namespace kestrel::ui
