// The settings dialogs driven as a user would, under the offscreen platform: OK applies
// to a real pseudo-terminal, any other way out changes nothing.
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <cerrno>

#include <QMessageBox>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "dialogs/kanji_conversion_dialog.h"
#include "dialogs/option_dialogs.h"
#include "dialogs/partner_software_dialog.h"
#include "dialogs/port_failure_dialog.h"
#include "dialogs/port_words.h"
#include "dialogs/serial_settings_dialog.h"
#include "dialogs/zmodem_options_dialog.h"
#include "engine/engine.h"
#include "platform/device_lock.h"
#include "platform/file_system.h"
#include "platform/termios_port.h"
#include "port_setup/port_setup.h"
#include "support/child_process.h"
#include "support/pty_pair.h"
#include "support/recording_front_end.h"
#include "support/temp_dir.h"
#include "ui/ids.h"
#include "window_fixture.h"

// After the project headers: <termios.h> defines B110, B300, ... as macros, which would
// replace the names of the port's maximum-baud flags.
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace kestrel::ui {
namespace {

// One engine with its PortSetup (the option store in a temporary folder), the master end
// of a pseudo-terminal as the open port, and the partner end opened the way a terminal
// program would.
class DialogTest : public ::testing::Test {
 protected:
  // The environment variable is cleared so the port choice does not come from it. openPty fills
  // partnerPath with the partner end's path, and its result is adopted as the port before openPort
  // must succeed. The partner end is opened with O_NOCTTY so it does not become the test process's
  // controlling terminal. The line is then set to 9600, and the two line flags are forced to known
  // values that later tests watch flip.
  void SetUp() override {
    unsetenv("KESTRELINK_PORT");
    auto pty = TermiosPort::openPty(partnerPath);
    ASSERT_TRUE(pty) << "no pseudo-terminal";
    setup.adoptPort(std::move(pty));
    ASSERT_TRUE(setup.openPort("/dev/ttyS0"));
    partnerFd = ::open(partnerPath.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(partnerFd, 0);
    // Freshly probed settings at 9600: 8N1, parity checking, no flow control.
    LineSettings& line = engine.options().line;
    line.speed = 9600;
    ASSERT_TRUE(setup.applyLineSettings(line).ok());
    engine.line().reapplySettings = false;
    engine.line().noHandshake = true;
  }
  void TearDown() override {
    // partnerFd stays -1 when an assertion in SetUp stops before the open.
    if (partnerFd >= 0) ::close(partnerFd);
  }

  // Reads the termios of the partner end, which is how the tests see what the port settings left
  // on the pseudo-terminal.
  termios partnerAttrs() const {
    termios t{};
    EXPECT_EQ(tcgetattr(partnerFd, &t), 0);
    return t;
  }

  std::unique_ptr<SerialSettingsDialog> serialDialog() {
    // The dialog is offered the partner path as its only listed device.
    return std::make_unique<SerialSettingsDialog>(setup, std::vector<std::string>{partnerPath});
  }

  // Members are constructed in declaration order: dir and engine must exist before setup, which
  // takes the engine and a file in dir.
  test::TempDir dir;
  FileSystem fs{"/"};
  Engine engine{fs};
  PortSetup setup{engine, dir.file("kestrelink.toml")};
  std::string partnerPath;
  int partnerFd = -1;
};

std::vector<std::string> texts(const QComboBox* list) {
  std::vector<std::string> out;
  for (int i = 0; i < list->count(); ++i) out.push_back(list->itemText(i).toStdString());
  return out;
}

// Counts how often a dialog was accepted (OK closed it).
int watchAccepts(QDialog& dialog, int& accepted) {
  // The lambda captures the counter by reference, so the counter must live as long as the dialog
  // can still emit accepted.
  accepted = 0;
  QObject::connect(&dialog, &QDialog::accepted, [&accepted] { ++accepted; });
  return 0;
}

TEST_F(DialogTest, SerialSettingsListsAndSelectionsFollowTheOptions) {
  // Non-default speed, stop bits and handshake are set so the dialog's initial selections can be
  // told apart from the defaults.
  engine.options().line.speed = 38400;
  engine.options().line.stopBits = StopBits::Two;
  engine.options().handshakeType = HandshakeXonXoff;
  auto dialog = serialDialog();
  EXPECT_EQ(dialog->windowTitle(), "Serial setting");
  // A terminal device reports BAUD_128K: 14 rates, 110 to 128000; then the 13 higher
  // rates, all of which a pseudo-terminal takes.
  const std::vector<std::string> rates = texts(dialog->baudList());
  // 27 = the 14 rates up to 128000 plus the 13 higher ones.
  ASSERT_EQ(rates.size(), 27u);
  // Rates are right-aligned in ten characters: "       110" is seven spaces and three digits.
  EXPECT_EQ(rates.front(), "       110");
  EXPECT_EQ(rates[13], "    128000");
  EXPECT_EQ(rates[14], "    230400");
  EXPECT_EQ(rates[18], "    921600");
  EXPECT_EQ(rates.back(), "   4000000");
  EXPECT_EQ(dialog->baudList()->currentText(), "     38400");
  // Only eight data bits is offered, so the list is disabled.
  EXPECT_EQ(texts(dialog->dataBitsList()), std::vector<std::string>{"     8"});
  EXPECT_FALSE(dialog->dataBitsList()->isEnabled());
  EXPECT_EQ(texts(dialog->parityList()), (std::vector<std::string>{"None", "Odd", "Even"}));
  EXPECT_EQ(texts(dialog->stopBitsList()),
            (std::vector<std::string>{"     1", "   1.5", "     2"}));
  // Index 2 on both lists matches the preset StopBits::Two and XON/XOFF.
  EXPECT_EQ(dialog->stopBitsList()->currentIndex(), 2);
  EXPECT_EQ(texts(dialog->handshakeList()),
            (std::vector<std::string>{"None", "RTS/CTS", "XON/XOFF"}));
  EXPECT_EQ(dialog->handshakeList()->currentIndex(), 2);
  EXPECT_TRUE(dialog->handshakeList()->isEnabled());
}

TEST_F(DialogTest, SerialSettingsOkAppliesToThePort) {
  auto dialog = serialDialog();
  // The indices follow the rate table: 0 is 110, 8 is 19200, 12 is 115200 and 13 is 128000.
  dialog->baudList()->setCurrentIndex(12);  // 115200
  dialog->stopBitsList()->setCurrentIndex(2);
  dialog->handshakeList()->setCurrentIndex(1);  // RTS/CTS
  dialog->okButton()->click();
  EXPECT_EQ(dialog->result(), QDialog::Accepted);

  // Reading back from the partner end: the output speed, CSTOPB and CRTSCTS must all be set, and
  // software flow control must be off.
  const termios t = partnerAttrs();
  EXPECT_EQ(cfgetospeed(&t), speed_t(B115200));
  EXPECT_EQ(t.c_cflag & (CSTOPB | CRTSCTS), tcflag_t(CSTOPB | CRTSCTS));
  EXPECT_EQ(t.c_iflag & (IXON | IXOFF), 0u);

  const TransferOptions& o = engine.options();
  EXPECT_EQ(o.line.speed, 115200u);
  EXPECT_EQ(o.line.stopBits, StopBits::Two);
  EXPECT_EQ(o.handshakeType, HandshakeRtsCts);
  EXPECT_EQ(o.line.handshake, Handshake::RtsCts);
  // An ok refusal means the driver took every setting. Choosing RTS/CTS clears noHandshake and
  // requests a reapply. changedDevice stays empty because the device text was not edited.
  EXPECT_TRUE(dialog->refusal().ok());
  EXPECT_FALSE(engine.line().noHandshake);
  EXPECT_TRUE(engine.line().reapplySettings);
  EXPECT_FALSE(dialog->changedDevice());
}

TEST_F(DialogTest, SerialSettingsXonXoffThenNone) {
  auto dialog = serialDialog();
  dialog->handshakeList()->setCurrentIndex(2);
  dialog->okButton()->click();
  // line refers into the options, so it also shows the second dialog's OK without being read
  // again.
  const LineSettings& line = engine.options().line;
  EXPECT_EQ(line.handshake, Handshake::XonXoff);
  EXPECT_EQ(line.xonChar, 0x11);
  EXPECT_EQ(line.xoffChar, 0x13);
  termios t = partnerAttrs();
  EXPECT_EQ(t.c_iflag & (IXON | IXOFF), tcflag_t(IXON | IXOFF));
  EXPECT_EQ(t.c_cc[VSTART], 0x11);
  EXPECT_EQ(t.c_cc[VSTOP], 0x13);
  EXPECT_FALSE(engine.line().noHandshake);

  dialog = serialDialog();
  // A fresh dialog shows the XON/XOFF that the first OK stored.
  EXPECT_EQ(dialog->handshakeList()->currentIndex(), 2);
  dialog->handshakeList()->setCurrentIndex(0);
  dialog->okButton()->click();
  EXPECT_EQ(line.handshake, Handshake::None);
  // After None, RTS must be left asserted, and neither kind of flow control remains on the port.
  EXPECT_TRUE(line.rts);
  t = partnerAttrs();
  EXPECT_EQ(t.c_iflag & (IXON | IXOFF), 0u);
  EXPECT_EQ(t.c_cflag & CRTSCTS, 0u);
  EXPECT_TRUE(engine.line().noHandshake);
}

TEST_F(DialogTest, SerialSettingsKeepWhatTheDriverAccepted) {
  // A pseudo-terminal holds no parity; the options must say so after OK, not what was
  // asked for.
  auto dialog = serialDialog();
  dialog->parityList()->setCurrentIndex(2);  // Even
  dialog->okButton()->click();
  const termios t = partnerAttrs();
  // The parity is derived from PARENB and PARODD as the driver holds it, so the test passes
  // whether or not the pseudo-terminal keeps parity.
  const Parity heldParity =
      (t.c_cflag & PARENB) ? ((t.c_cflag & PARODD) ? Parity::Odd : Parity::Even) : Parity::None;
  EXPECT_EQ(engine.options().line.parity, heldParity);
  LineSettings portState;
  // The options must equal what the port handle reads back, not what was asked for.
  ASSERT_TRUE(setup.portHandle->getState(portState));
  EXPECT_EQ(engine.options().line, portState);
  // The refusal is said, naming the setting.
  EXPECT_EQ(dialog->refusal().refusedField(LineField::Parity), heldParity != Parity::Even);
  if (heldParity != Parity::Even) {
    const LineRefusal* parity = dialog->refusal().find(LineField::Parity);
    ASSERT_NE(parity, nullptr);
    // The asked value is stored as the Parity value widened to uint32_t.
    EXPECT_EQ(parity->asked, uint32_t(Parity::Even));
    // Said with the dialog's own word for it.
    EXPECT_EQ(PortWords::refusal(*parity).toStdString(),
              "The serial device refused parity Even; it stays at None.");
  }
  // The box shown without waiting is closed, so that no modal box outlives the test (a
  // window under one starts no receive by itself).
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->objectName() == "refusedSettingsBox" && w->isVisible()) w->close();
  // Processing events lets the close take effect before the fixture is torn down.
  QApplication::processEvents();
}

TEST_F(DialogTest, StoredRateOutsideTheTableIsShownAndKept) {
  // 7200 is not in the rate table. It is still shown, right-aligned, and OK keeps it without any
  // refusal.
  engine.options().line.speed = 7200;
  auto dialog = serialDialog();
  EXPECT_EQ(dialog->baudList()->currentText(), "      7200");
  dialog->okButton()->click();
  EXPECT_EQ(engine.options().line.speed, 7200u);
  EXPECT_TRUE(dialog->refusal().ok());
}

TEST_F(DialogTest, SerialSettingsClosedChangesNothing) {
  const TransferOptions before = engine.options();
  const termios attrsBefore = partnerAttrs();
  auto dialog = serialDialog();
  // Rate, handshake and device text are all changed before the dialog is closed.
  dialog->baudList()->setCurrentIndex(0);
  dialog->handshakeList()->setCurrentIndex(2);
  dialog->devicePicker()->combo()->setEditText(QString::fromStdString(partnerPath));
  dialog->reject();  // the caption's close box, or Escape
  EXPECT_EQ(engine.options().line, before.line);
  EXPECT_EQ(engine.options().handshakeType, before.handshakeType);
  EXPECT_FALSE(dialog->changedDevice());
  EXPECT_FALSE(engine.line().reapplySettings);
  EXPECT_TRUE(engine.line().noHandshake);
  const termios attrsAfter = partnerAttrs();
  // Speed and input flags are compared, since those are what the changed rate and the XON/XOFF
  // choice would alter.
  EXPECT_EQ(cfgetospeed(&attrsAfter), cfgetospeed(&attrsBefore));
  EXPECT_EQ(attrsAfter.c_iflag, attrsBefore.c_iflag);
}

TEST_F(DialogTest, SerialSettingsWithoutPortPropertiesKeepTheLineSettings) {
  engine.options().handshakeType = HandshakeRtsCts;
  const TransferOptions before = engine.options();
  // This PortSetup shares the option store but never opens a port, so the dialog has no port
  // properties to list.
  PortSetup noPort(engine, dir.file("kestrelink.toml"));  // never opened
  SerialSettingsDialog dialog(noPort, {});
  EXPECT_EQ(dialog.baudList()->count(), 0);
  EXPECT_EQ(dialog.parityList()->count(), 0);
  EXPECT_EQ(dialog.handshakeList()->count(), 0);
  dialog.okButton()->click();
  // OK is accepted even with empty lists, and it leaves the line settings, handshakeType and the
  // reapply flag untouched.
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_EQ(engine.options().line, before.line);
  EXPECT_EQ(engine.options().handshakeType, HandshakeRtsCts);
  EXPECT_FALSE(engine.line().reapplySettings);
}

TEST_F(DialogTest, DeviceChoiceIsCheckedAndReportedOnlyWhenChanged) {
  struct Case {
    std::string typed;
    bool accepted;
    bool changed;
  };
  // Typing the device in use changes nothing. " /dev/null " is trimmed and accepted. "pty" is
  // accepted as written. The empty text, a bare name, a path that does not exist and a directory
  // are all refused.
  const Case cases[] = {
      {setup.portName, true, false},  // as shown: no change
      {"  /dev/null ", true, true},   // any character device may be a serial port
      {"pty", true, true},           {"", false, false},
      {"ttyUSB0", false, false},     {"/no/such/device", false, false},
      {"/tmp", false, false},  // not a character device
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    const TransferOptions before = engine.options();
    auto dialog = serialDialog();
    dialog->devicePicker()->combo()->setEditText(QString::fromStdString(c.typed));
    // A rate change is made as well, so a refused row can show that the line settings stayed as
    // they were.
    dialog->baudList()->setCurrentIndex(3);
    dialog->okButton()->click();
    EXPECT_EQ(dialog->result() == QDialog::Accepted, c.accepted);
    // The picker's error label is hidden exactly when OK is accepted.
    EXPECT_EQ(dialog->devicePicker()->errorLabel()->isHidden(), c.accepted);
    EXPECT_EQ(dialog->changedDevice().has_value(), c.changed);
    if (c.changed) {
      // Kept as the stored "Port" at once, and for the save at exit.
      const std::string expected = c.typed == "pty" ? "pty" : "/dev/null";
      EXPECT_EQ(*dialog->changedDevice(), expected);
      EXPECT_EQ(engine.options().port, expected);
      // With the running option cleared, resolveDevice on a PortSetup over the same store file
      // must still return the device.
      PortSetup later(engine, dir.file("kestrelink.toml"));
      engine.options().port.clear();
      EXPECT_EQ(later.resolveDevice(), expected);
    }
    if (!c.accepted) {
      EXPECT_EQ(engine.options().line, before.line);  // refused: nothing stored
    }
  }
}

TEST_F(DialogTest, DevicePickerOffersTheDevicesPresent) {
  auto dialog = serialDialog();
  // Nothing stored: the device in use.
  EXPECT_EQ(dialog->devicePicker()->combo()->currentText().toStdString(), setup.portName);
  // A stored device that is not present is still shown as editable text, while the list holds only
  // the devices passed in.
  engine.options().port = "/dev/ttyUSB7";
  dialog = serialDialog();
  QComboBox* combo = dialog->devicePicker()->combo();
  EXPECT_TRUE(combo->isEditable());
  EXPECT_EQ(texts(combo), std::vector<std::string>{partnerPath});
  EXPECT_EQ(combo->currentText(), "/dev/ttyUSB7");
}

// One row: the texts typed, whether OK is accepted, the field texts afterwards and the block's
// stored values afterwards.
struct ZmodemCase {
  const char* ack;
  const char* window;
  bool accepted;
  const char* ackShownAfter;  // the fields after OK
  const char* windowShownAfter;
  int32_t ackStored;  // the block after OK
  int32_t windowStored;
};

TEST(ZmodemOptionsDialog, OkValidatesBothFields) {
  // All rows start from the block {4096, 8000}. The receive length runs 0 to 51200. Trailing text
  // and leading spaces are accepted and left as typed. A refused field is reset to its stored
  // value while the other keeps its text, and the block changes only on an accepted OK. The window
  // accepts up to 2147483647 and refuses one more.
  const ZmodemCase cases[] = {
      {"51200", "0", true, "51200", "0", 51200, 0},
      {"1024 bytes", "  300", true, "1024 bytes", "  300", 1024, 300},
      {"51201", "100", false, "4096", "100", 4096, 8000},
      {"0", "100", true, "0", "100", 0, 100},  // no interval: the sender streams
      {"-1", "100", false, "4096", "100", 4096, 8000},
      {"", "100", false, "4096", "100", 4096, 8000},
      {"2048", "-1", false, "2048", "8000", 4096, 8000},
      {"x", "y", false, "4096", "8000", 4096, 8000},  // both fields reset at once
      // The longest window the dialog says it takes is taken, one more is not.
      {"0", "2147483647", true, "0", "2147483647", 0, 2147483647},
      {"0", "2147483648", false, "0", "8000", 4096, 8000},
  };
  for (const ZmodemCase& c : cases) {
    SCOPED_TRACE(std::string(c.ack) + " / " + c.window);
    // Fields in order: recvAckInterval, sendWindowLength, sendWindowOff, escapeAllControl.
    ZmodemOptions block{4096, 8000, 0, 0};
    ZmodemOptionsDialog dialog(block);
    int accepted = 0;
    watchAccepts(dialog, accepted);
    dialog.ackIntervalEdit()->setText(c.ack);
    dialog.windowLengthEdit()->setText(c.window);
    dialog.okButton()->click();
    EXPECT_EQ(accepted, c.accepted ? 1 : 0);
    EXPECT_EQ(dialog.ackIntervalEdit()->text().toStdString(), c.ackShownAfter);
    EXPECT_EQ(dialog.windowLengthEdit()->text().toStdString(), c.windowShownAfter);
    EXPECT_EQ(block.recvAckInterval, c.ackStored);
    EXPECT_EQ(block.sendWindowLength, c.windowStored);
    // A refused value is explained in the dialog, quoting what was typed.
    const std::string problem = dialog.problemLabel()->text().toStdString();
    EXPECT_EQ(dialog.problemLabel()->isVisibleTo(&dialog), !c.accepted) << problem;
    if (std::string(c.ackShownAfter) != c.ack) {
      EXPECT_NE(problem.find("receive length"), std::string::npos) << problem;
      EXPECT_NE(problem.find("\"" + std::string(c.ack) + "\""), std::string::npos) << problem;
    }
    if (std::string(c.windowShownAfter) != c.window) {
      EXPECT_NE(problem.find("\"" + std::string(c.window) + "\" was refused"), std::string::npos)
          << problem;
      EXPECT_NE(problem.find("from 0 to 2147483647"), std::string::npos) << problem;
    }
  }
}

// Every settings dialog has Cancel beside OK; Cancel (like Escape) keeps the old values
// and nothing reaches the port. Titles fit the dialog's width.
TEST_F(DialogTest, CancelKeepsTheOldValues) {
  const TransferOptions before = engine.options();
  // Finds Cancel by object name and requires that it is not the default button. A click must give
  // Rejected with no accepted signal, and the dialog's minimum width must exceed its title's width
  // in its own font.
  const auto cancel = [](QDialog& d) {
    QPushButton* button = d.findChild<QPushButton*>("cancelButton");
    // An assertion failing here returns from the lambda only, and the test goes on to the next
    // dialog.
    ASSERT_NE(button, nullptr) << d.windowTitle().toStdString();
    EXPECT_FALSE(button->isDefault());
    int accepted = 0;
    watchAccepts(d, accepted);
    button->click();
    EXPECT_EQ(accepted, 0);
    EXPECT_EQ(d.result(), QDialog::Rejected);
    const int titleWidth = d.fontMetrics().horizontalAdvance(d.windowTitle());
    EXPECT_GT(d.minimumWidth(), titleWidth) << d.windowTitle().toStdString();
  };
  {
    // Each dialog is changed in ways OK would store and then cancelled inside its own scope, so it
    // is destroyed before the checks below.
    auto serial = serialDialog();
    serial->baudList()->setCurrentIndex(0);
    serial->handshakeList()->setCurrentIndex(1);
    cancel(*serial);
  }
  {
    PartnerSoftwareDialog partner(setup);
    partner.wrenbridgeButton()->click();
    cancel(partner);
  }
  {
    KanjiConversionDialog kanji(engine.options());
    kanji.partnerNamesList()->setCurrentIndex(kanji.partnerNamesList()->count() - 1);
    kanji.convertContentsBox()->click();
    cancel(kanji);
  }
  {
    ZmodemOptionsDialog zmodem(engine.options().zmodem);
    zmodem.ackIntervalEdit()->setText("1024");
    zmodem.escapeAllBox()->click();
    cancel(zmodem);
  }
  EXPECT_EQ(engine.options().line, before.line);
  EXPECT_EQ(engine.options().handshakeType, before.handshakeType);
  EXPECT_EQ(engine.options().partnerSoftType, before.partnerSoftType);
  EXPECT_EQ(engine.options().partnerNames, before.partnerNames);
  EXPECT_EQ(engine.options().convertContents, before.convertContents);
  EXPECT_EQ(engine.options().zmodem.recvAckInterval, before.zmodem.recvAckInterval);
  EXPECT_EQ(engine.options().zmodem.escapeAllControl, before.zmodem.escapeAllControl);
  EXPECT_FALSE(engine.line().reapplySettings);
  // CRTSCTS stays off because the RTS/CTS choice in the cancelled serial dialog never reached the
  // port.
  EXPECT_EQ(partnerAttrs().c_cflag & CRTSCTS, 0u);
}

TEST(ZmodemOptionsDialog, RefusedFieldCanBeCorrectedInTheSameRun) {
  ZmodemOptions block;
  ZmodemOptionsDialog dialog(block);
  int accepted = 0;
  watchAccepts(dialog, accepted);
  // 60000 is over the 51200 limit, so the field resets to the block's "0". The corrected value is
  // then accepted in the same dialog run.
  dialog.ackIntervalEdit()->setText("60000");
  dialog.okButton()->click();
  EXPECT_EQ(accepted, 0);
  EXPECT_EQ(dialog.ackIntervalEdit()->text(), "0");
  dialog.ackIntervalEdit()->setText("2048");
  dialog.okButton()->click();
  EXPECT_EQ(accepted, 1);
  EXPECT_EQ(block.recvAckInterval, 2048);
}

TEST(ZmodemOptionsDialog, NotUseSwitchesTheWindowFieldButItsValueIsStillStored) {
  // In the block, "not use" is sendWindowOff 1, and the window edit is disabled while it is
  // checked.
  ZmodemOptions block;  // the defaults: 0 (streaming), 20000, not use, no escaping
  ZmodemOptionsDialog dialog(block);
  EXPECT_EQ(dialog.windowTitle(), "ZMODEM options");
  EXPECT_EQ(dialog.ackIntervalEdit()->text(), "0");
  EXPECT_EQ(dialog.windowLengthEdit()->text(), "20000");
  EXPECT_TRUE(dialog.windowNotUsedBox()->isChecked());
  EXPECT_FALSE(dialog.windowLengthEdit()->isEnabled());
  EXPECT_FALSE(dialog.escapeAllBox()->isChecked());

  // Unchecking enables the edit. The length typed there is stored on OK even after the box is
  // checked again, giving sendWindowOff 1.
  dialog.windowNotUsedBox()->click();
  EXPECT_TRUE(dialog.windowLengthEdit()->isEnabled());
  dialog.windowLengthEdit()->setText("4096");
  dialog.windowNotUsedBox()->click();
  EXPECT_FALSE(dialog.windowLengthEdit()->isEnabled());
  dialog.escapeAllBox()->click();
  dialog.okButton()->click();
  EXPECT_EQ(block.sendWindowLength, 4096);
  EXPECT_EQ(block.sendWindowOff, 1);
  EXPECT_EQ(block.escapeAllControl, 1);

  // A new dialog over the same block shows the stored escaping. Unchecking "not use" stores
  // sendWindowOff 0.
  ZmodemOptionsDialog again(block);
  EXPECT_TRUE(again.escapeAllBox()->isChecked());
  again.windowNotUsedBox()->click();
  again.okButton()->click();
  EXPECT_EQ(block.sendWindowOff, 0);
}

TEST(ZmodemOptionsDialog, ClosedChangesNothing) {
  // Values are not the defaults (window in use, escaping on), so each click below would change
  // something if it were applied.
  ZmodemOptions block{1000, 2000, 0, 1};
  ZmodemOptionsDialog dialog(block);
  dialog.ackIntervalEdit()->setText("3000");
  dialog.windowNotUsedBox()->click();
  dialog.escapeAllBox()->click();
  dialog.reject();
  EXPECT_EQ(block.recvAckInterval, 1000);
  EXPECT_EQ(block.sendWindowLength, 2000);
  EXPECT_EQ(block.sendWindowOff, 0);
  EXPECT_EQ(block.escapeAllControl, 1);
}

// Wrenbridge runs the line without flow control; switching back to the general software
// restores the handshake chosen before, on the port too (its termios read back).
TEST_F(DialogTest, WrenbridgeRunsWithoutHandshakeAndGeneralRestoresIt) {
  // RTS/CTS configured first, through the serial settings.
  auto serial = serialDialog();
  serial->handshakeList()->setCurrentIndex(1);
  // RTS/CTS is set on the port first. The reapply flag is then cleared so that the partner
  // dialog's own request to reapply can be seen.
  serial->okButton()->click();
  ASSERT_TRUE(partnerAttrs().c_cflag & CRTSCTS);
  engine.line().reapplySettings = false;

  PartnerSoftwareDialog partner(setup);
  EXPECT_EQ(partner.windowTitle(), "Selection of the other software");
  EXPECT_EQ(partner.promptField()->text(), "Choose the software on the other end of the line");
  EXPECT_TRUE(partner.promptField()->isReadOnly());
  EXPECT_TRUE(partner.generalButton()->isChecked());
  partner.wrenbridgeButton()->click();
  partner.okButton()->click();

  // Wrenbridge forces no handshake, RTS asserted, CRTSCTS off on the port, a reapply, and
  // noHandshake.
  EXPECT_EQ(engine.options().partnerSoftType, PartnerWrenbridge);
  EXPECT_EQ(engine.options().line.handshake, Handshake::None);
  EXPECT_TRUE(engine.options().line.rts);
  EXPECT_EQ(partnerAttrs().c_cflag & CRTSCTS, 0u);
  EXPECT_TRUE(engine.line().reapplySettings);
  EXPECT_TRUE(engine.line().noHandshake);

  // The serial settings show what the line runs with and offer no choice; their OK
  // keeps the choice made before.
  serial = serialDialog();
  // While Wrenbridge is chosen, the serial dialog shows None, disabled, and its OK must not bring
  // RTS/CTS back.
  EXPECT_FALSE(serial->handshakeList()->isEnabled());
  EXPECT_EQ(serial->handshakeList()->currentText(), "None");
  serial->okButton()->click();
  EXPECT_EQ(partnerAttrs().c_cflag & CRTSCTS, 0u);

  // Back to the general software: RTS/CTS again, on the port at once.
  PartnerSoftwareDialog general(setup);
  EXPECT_TRUE(general.wrenbridgeButton()->isChecked());
  general.generalButton()->click();
  // The reapply flag is cleared again so that only this OK can set it.
  engine.line().reapplySettings = false;
  general.okButton()->click();
  EXPECT_EQ(engine.options().partnerSoftType, PartnerGeneral);
  // The earlier RTS/CTS returns from handshakeType to the options, the port and the flags, and the
  // serial dialog offers the choice again.
  EXPECT_EQ(engine.options().handshakeType, HandshakeRtsCts);
  EXPECT_EQ(engine.options().line.handshake, Handshake::RtsCts);
  EXPECT_TRUE(partnerAttrs().c_cflag & CRTSCTS);
  EXPECT_TRUE(engine.line().reapplySettings);
  EXPECT_FALSE(engine.line().noHandshake);
  serial = serialDialog();
  EXPECT_TRUE(serial->handshakeList()->isEnabled());
  EXPECT_EQ(serial->handshakeList()->currentText(), "RTS/CTS");
}

TEST_F(DialogTest, PartnerDialogClosedChangesNothing) {
  // RTS/CTS is preset so a Wrenbridge choice that leaked through would show as a line change.
  engine.options().handshakeType = HandshakeRtsCts;
  const LineSettings before = engine.options().line;
  PartnerSoftwareDialog partner(setup);
  partner.wrenbridgeButton()->click();
  partner.protocolBox()->setCurrentIndex(partner.protocolBox()->count() - 1);
  partner.reject();
  EXPECT_EQ(engine.options().partnerSoftType, PartnerGeneral);
  EXPECT_EQ(engine.options().protocol, TransferProtocol::Auto);
  EXPECT_EQ(engine.options().handshakeType, HandshakeRtsCts);
  EXPECT_EQ(engine.options().line, before);
  EXPECT_FALSE(engine.line().reapplySettings);
}

// OK keeps the protocol chosen (in the options the settings file is written from), and
// the dialog shows it again.
TEST_F(DialogTest, PartnerDialogChoosesTheProtocolAndShowsItAgain) {
  {
    // The first dialog lives in its own scope, so the second is built only from the stored
    // options.
    PartnerSoftwareDialog partner(setup);
    EXPECT_EQ(partner.protocolBox()->currentData().toInt(), int(TransferProtocol::Auto));
    const int xmodem = partner.protocolBox()->findData(int(TransferProtocol::Xmodem));
    ASSERT_GE(xmodem, 0);
    partner.protocolBox()->setCurrentIndex(xmodem);
    partner.okButton()->click();
  }
  EXPECT_EQ(engine.options().protocol, TransferProtocol::Xmodem);
  PartnerSoftwareDialog again(setup);
  EXPECT_EQ(again.protocolBox()->currentData().toInt(), int(TransferProtocol::Xmodem));
  // The shown text names XMODEM as well as carrying its data value.
  EXPECT_NE(again.protocolBox()->currentText().indexOf(QStringLiteral("XMODEM")), -1);
}

TEST_F(DialogTest, PartnerChosenWithTheKeyboard) {
  PartnerSoftwareDialog partner(setup);
  // The dialog is shown and made active so the key press goes through normal focus handling. Down
  // on the focused General button moves the check to Wrenbridge.
  partner.show();
  QApplication::setActiveWindow(&partner);
  partner.generalButton()->setFocus();
  QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
  QApplication::sendEvent(partner.generalButton(), &down);
  ASSERT_TRUE(partner.wrenbridgeButton()->isChecked());
  partner.okButton()->click();
  EXPECT_EQ(engine.options().partnerSoftType, PartnerWrenbridge);
}

// Chooses the item of `list` whose code name is `code`.
void choose(QComboBox* list, const char* code) {
  // Looks the item up by its data (the code name), not by its shown text, and asserts that it
  // exists.
  const int index = list->findData(QString::fromLatin1(code));
  ASSERT_GE(index, 0) << code;
  list->setCurrentIndex(index);
}

// Returns the code name stored as the current item's data.
std::string chosen(const QComboBox* list) { return list->currentData().toString().toStdString(); }

TEST(KanjiConversionDialog, ChoicesAreIndependentAndWrittenOnlyByOk) {
  struct Case {
    // For each row: the options before, the choices to make (a null pointer means that list is
    // left alone), whether to click the contents box, and the options expected after OK.
    NameCode namesBefore;
    int32_t contentsBefore;
    TextCode partnerBefore, localBefore;
    const char* namesChoice;  // nullptr: left alone
    bool clickContents;
    const char* partnerChoice;
    const char* localChoice;
    NameCode namesAfter;
    int32_t contentsAfter;
    TextCode partnerAfter, localAfter;
  };
  const Case cases[] = {
      {NameCode::Utf8, 0, TextCode::EucJp, TextCode::Utf8, "euc-jp", false, nullptr, nullptr,
       NameCode::EucJp, 0, TextCode::EucJp, TextCode::Utf8},
      {NameCode::Utf8, 0, TextCode::EucJp, TextCode::Utf8, "shift-jis", true, "shift-jis", nullptr,
       NameCode::ShiftJis, 1, TextCode::ShiftJis, TextCode::Utf8},
      {NameCode::EucJp, 1, TextCode::Utf8, TextCode::ShiftJis, "utf-8", false, nullptr, "utf-8",
       NameCode::Utf8, 1, TextCode::Utf8, TextCode::Utf8},
      {NameCode::ShiftJis, 1, TextCode::EucJp, TextCode::ShiftJis, nullptr, true, nullptr, nullptr,
       NameCode::ShiftJis, 0, TextCode::EucJp, TextCode::ShiftJis},
      {NameCode::EucJp, 0, TextCode::ShiftJis, TextCode::Utf8, nullptr, false, nullptr, nullptr,
       NameCode::EucJp, 0, TextCode::ShiftJis, TextCode::Utf8},
  };
  FileSystem fs("/");
  Engine engine(fs);
  // One engine serves all rows. Each row first sets the four options itself, so rows do not depend
  // on one another.
  for (const Case& c : cases) {
    TransferOptions& o = engine.options();
    o.partnerNames = c.namesBefore;
    o.convertContents = c.contentsBefore;
    o.partnerText = c.partnerBefore;
    o.localText = c.localBefore;
    {
      // Closed: nothing changes.
      KanjiConversionDialog dialog(o);
      choose(dialog.partnerNamesList(), "shift-jis");
      dialog.convertContentsBox()->click();
      choose(dialog.partnerTextList(), "utf-8");
      choose(dialog.localTextList(), "shift-jis");
      dialog.reject();
      EXPECT_EQ(o.partnerNames, c.namesBefore);
      EXPECT_EQ(o.convertContents, c.contentsBefore);
      EXPECT_EQ(o.partnerText, c.partnerBefore);
      EXPECT_EQ(o.localText, c.localBefore);
    }
    KanjiConversionDialog dialog(o);
    // A fresh dialog must show the stored values before the row's choices are applied. In the
    // fourth row, for instance, clicking turns contents off (1 to 0) and leaves the codes alone.
    EXPECT_EQ(chosen(dialog.partnerNamesList()), nameCodeName(c.namesBefore));
    EXPECT_EQ(dialog.convertContentsBox()->isChecked(), c.contentsBefore != 0);
    EXPECT_EQ(chosen(dialog.partnerTextList()), textCodeName(c.partnerBefore));
    EXPECT_EQ(chosen(dialog.localTextList()), textCodeName(c.localBefore));
    if (c.namesChoice) choose(dialog.partnerNamesList(), c.namesChoice);
    if (c.clickContents) dialog.convertContentsBox()->click();
    // The text codes are for contents conversion: offered only while it is on.
    const bool on = dialog.convertContentsBox()->isChecked();
    EXPECT_EQ(dialog.partnerTextList()->isEnabled(), on);
    EXPECT_EQ(dialog.localTextList()->isEnabled(), on);
    if (c.partnerChoice) choose(dialog.partnerTextList(), c.partnerChoice);
    if (c.localChoice) choose(dialog.localTextList(), c.localChoice);
    dialog.okButton()->click();
    EXPECT_EQ(o.partnerNames, c.namesAfter);
    EXPECT_EQ(o.convertContents, c.contentsAfter);
    EXPECT_EQ(o.partnerText, c.partnerAfter);
    EXPECT_EQ(o.localText, c.localAfter);
  }
}

TEST(KanjiConversionDialog, EnglishTextsAndEachSideItsCodes) {
  TransferOptions options;
  // A default-constructed TransferOptions gives the dialog's default selections.
  KanjiConversionDialog dialog(options);
  EXPECT_EQ(dialog.windowTitle(), "Kanji char code conversion (JP)");
  EXPECT_EQ(dialog.convertContentsBox()->text(), "Convert the contents of text files");
  auto items = [](const QComboBox* list) {
    std::vector<std::pair<QString, QString>> all;
    for (int i = 0; i < list->count(); ++i)
      all.emplace_back(list->itemText(i), list->itemData(i).toString());
    return all;
  };
  using Items = std::vector<std::pair<QString, QString>>;
  EXPECT_EQ(items(dialog.partnerNamesList()), (Items{{"UTF-8 (no conversion)", "utf-8"},
                                                     {"Shift JIS", "shift-jis"},
                                                     {"EUC (jp)", "euc-jp"}}));
  EXPECT_EQ(items(dialog.partnerTextList()),
            (Items{{"EUC (jp)", "euc-jp"}, {"Shift JIS", "shift-jis"}, {"UTF-8", "utf-8"}}));
  // This machine's text is never EUC-JP.
  EXPECT_EQ(items(dialog.localTextList()), (Items{{"UTF-8", "utf-8"}, {"Shift JIS", "shift-jis"}}));
  // The defaults: names unconverted, EUC-JP text to UTF-8 once conversion is on.
  EXPECT_EQ(chosen(dialog.partnerNamesList()), "utf-8");
  EXPECT_EQ(chosen(dialog.partnerTextList()), "euc-jp");
  EXPECT_EQ(chosen(dialog.localTextList()), "utf-8");
  // Contents conversion is off by default, so the partner text list starts disabled.
  EXPECT_FALSE(dialog.partnerTextList()->isEnabled());
}

// In a Japanese locale the partner and kanji dialogs hold their Japanese texts.
TEST_F(DialogTest, PartnerAndKanjiDialogsInJapanese) {
  // Kept alive while the dialogs below are built, so they take their Japanese texts.
  testing::JapaneseTexts japanese;
  PartnerSoftwareDialog partner(setup);
  EXPECT_EQ(partner.promptField()->text(), "接続相手先のソフトを選んでください");
  EXPECT_EQ(partner.generalButton()->text(), "一般の通信ソフト");
  EXPECT_EQ(partner.wrenbridgeButton()->text(), "Wrenbridge (Macintosh)");

  TransferOptions options;
  KanjiConversionDialog kanji(options);
  EXPECT_EQ(kanji.windowTitle(), "漢字コード変換 (JP)");
  EXPECT_EQ(kanji.convertContentsBox()->text(), "ファイルの内容を変換する");
  std::vector<QString> labels;
  // The labels are gathered and searched, so the check does not depend on their order.
  for (const QLabel* label : kanji.findChildren<QLabel*>()) labels.push_back(label->text());
  for (const char* text : {"送受信での漢字コード変換の設定", "相手先のファイル名の漢字コード",
                           "相手先の漢字コード", "このマシンの漢字コード"})
    EXPECT_NE(std::find(labels.begin(), labels.end(), QString::fromUtf8(text)), labels.end())
        << text;
  EXPECT_EQ(kanji.partnerNamesList()->itemText(0), "UTF-8 (変換しない)");
  EXPECT_EQ(kanji.partnerNamesList()->itemText(1), "シフトJIS");
}

// Runs action on the modal dialog once the entry point has opened it (exec blocks).
template <typename Dialog, typename Action>
void whenOpen(Action action) {
  // singleShot(0) queues the action for the next event-loop pass, which runs inside the exec of
  // the dialog the entry point opens. activeModalWidget then finds that dialog.
  QTimer::singleShot(0, [action] {
    auto* dialog = qobject_cast<Dialog*>(QApplication::activeModalWidget());
    ASSERT_NE(dialog, nullptr) << "the dialog did not open";
    action(*dialog);
    // If the action left the dialog open, it is rejected so that exec returns and the entry point
    // does not block.
    if (dialog->isVisible()) dialog->reject();  // never leave the test hanging
  });
}

TEST_F(DialogTest, OptionsSurviveARestartAsDesigned) {
  // Each whenOpen is queued before its entry point, because the entry point blocks in exec until
  // the dialog closes.
  whenOpen<PartnerSoftwareDialog>([](PartnerSoftwareDialog& d) {
    d.wrenbridgeButton()->click();
    d.okButton()->click();
  });
  runPartnerSoftwareDialog(engine, setup, nullptr);
  whenOpen<KanjiConversionDialog>([](KanjiConversionDialog& d) {
    choose(d.partnerNamesList(), "shift-jis");
    d.okButton()->click();
  });
  runKanjiConversionDialog(engine, nullptr);
  whenOpen<ZmodemOptionsDialog>([](ZmodemOptionsDialog& d) {
    d.ackIntervalEdit()->setText("1024");
    d.windowNotUsedBox()->click();
    d.escapeAllBox()->click();
    d.okButton()->click();
  });
  runZmodemOptionsDialog(engine, nullptr);
  whenOpen<SerialSettingsDialog>([](SerialSettingsDialog& d) {
    // Index 8 is 19200 in the rate table.
    d.baudList()->setCurrentIndex(8);  // 19200
    d.okButton()->click();
  });
  runSerialSettingsDialog(engine, setup, nullptr);

  // The dialogs changed the running options.
  EXPECT_EQ(engine.options().partnerSoftType, PartnerWrenbridge);
  EXPECT_EQ(engine.options().partnerNames, NameCode::ShiftJis);
  EXPECT_EQ(engine.options().convertContents, 0);
  EXPECT_EQ(engine.options().zmodem.recvAckInterval, 1024);
  EXPECT_EQ(engine.options().zmodem.sendWindowOff, 0);
  EXPECT_EQ(engine.options().line.speed, 19200u);
  // Writes the options to the store as at exit. The test requires a false return.
  ASSERT_FALSE(setup.saveOptions());  // at exit

  // The next start: its own engine, the same option store, a new line.
  FileSystem fs2("/");
  // A second engine and PortSetup over the same store file, with a fresh pseudo-terminal, take the
  // place of the next start.
  Engine engine2(fs2);
  test::RecordingFrontEnd frontEnd;
  engine2.session().setFrontEnd(&frontEnd);
  PortSetup setup2(engine2, dir.file("kestrelink.toml"));
  std::string partner2;
  auto pty = TermiosPort::openPty(partner2);
  ASSERT_TRUE(pty);
  setup2.adoptPort(std::move(pty));
  // initSerialPort reads the store. On failure, the first text shown to the front end is printed.
  ASSERT_TRUE(setup2.initSerialPort()) << (frontEnd.texts().empty() ? "" : frontEnd.texts()[0]);
  const TransferOptions& o = engine2.options();
  EXPECT_EQ(o.partnerSoftType, PartnerWrenbridge);
  EXPECT_EQ(o.partnerNames, NameCode::ShiftJis);
  EXPECT_EQ(o.convertContents, 0);
  // The next start expects handshakeType None, with Wrenbridge, Shift JIS names and 19200
  // restored.
  EXPECT_EQ(o.handshakeType, HandshakeNone);
  EXPECT_EQ(o.line.speed, 19200u);
  // The ZMODEM block is never stored: back to its defaults.
  EXPECT_EQ(o.zmodem.recvAckInterval, 0);
  EXPECT_EQ(o.zmodem.sendWindowLength, 20000);
  EXPECT_EQ(o.zmodem.sendWindowOff, 1);
  EXPECT_EQ(o.zmodem.escapeAllControl, 0);
  // The second engine's line is stopped before the engine goes out of scope.
  engine2.line().Stop();
}

TEST_F(DialogTest, EntryPointClosedChangesNothing) {
  // Both entry points are opened, changed and rejected. The options and the port keep SetUp's
  // values, down to the 9600 speed.
  const TransferOptions before = engine.options();
  whenOpen<SerialSettingsDialog>([](SerialSettingsDialog& d) {
    d.baudList()->setCurrentIndex(0);
    d.reject();
  });
  runSerialSettingsDialog(engine, setup, nullptr);
  whenOpen<ZmodemOptionsDialog>([](ZmodemOptionsDialog& d) {
    d.ackIntervalEdit()->setText("77");
    d.reject();
  });
  runZmodemOptionsDialog(engine, nullptr);
  EXPECT_EQ(engine.options().line, before.line);
  EXPECT_EQ(engine.options().zmodem.recvAckInterval, before.zmodem.recvAckInterval);
  EXPECT_FALSE(engine.line().reapplySettings);
  EXPECT_EQ(cfgetospeed(&(const termios&)partnerAttrs()), speed_t(B9600));
}

TEST_F(DialogTest, FailedStartUpLetsTheUserPickAnotherDevice) {
  // "/dev/ttyS9" is the failed device. The failure dialog is then given first a missing path and
  // then the partner path.
  setup.portName = "/dev/ttyS9";
  whenOpen<PortFailureDialog>([this](PortFailureDialog& d) {
    d.devicePicker()->combo()->setEditText("/no/such/tty");
    d.retryButton()->click();  // refused: says why and stays open
    EXPECT_TRUE(d.isVisible());
    EXPECT_FALSE(d.devicePicker()->errorLabel()->isHidden());
    d.devicePicker()->combo()->setEditText(QString::fromStdString(partnerPath));
    d.retryButton()->click();
  });
  EXPECT_TRUE(choosePortAfterFailure(setup, nullptr));
  // The accepted device becomes the one resolved now, and a PortSetup built from the same store
  // later resolves it too.
  EXPECT_EQ(setup.resolveDevice(), partnerPath);
  // Kept in the store for later starts too.
  FileSystem fs2("/");
  Engine engine2(fs2);
  PortSetup later(engine2, dir.file("kestrelink.toml"));
  EXPECT_EQ(later.resolveDevice(), partnerPath);

  // Quit makes choosePortAfterFailure return false.
  whenOpen<PortFailureDialog>([](PortFailureDialog& d) { d.quitButton()->click(); });
  EXPECT_FALSE(choosePortAfterFailure(setup, nullptr));
}

TEST_F(DialogTest, DeviceHeldByAnotherProgramIsSaidAtStartUpAndMarkedInTheChooser) {
  test::Pty pty;
  ASSERT_FALSE(pty.slave().empty());
  const std::string slave = pty.slave();
  // Another program holds the device's lock (in the system's lock folder, where the
  // chooser looks).
  test::Child holder({"sleep", "60"}, dir.path(), dir.file("sleep.err"));
  ASSERT_TRUE(holder.waitForExec("sleep"));
  const std::string lock = DeviceLock::DefaultDirectory() + "/" + DeviceLock::LockName(slave);
  char pidText[16];
  // The pid is written right-aligned in ten characters and followed by a newline.
  std::snprintf(pidText, sizeof pidText, "%10d\n", int(holder.pid()));
  test::writeFile(lock, pidText);
  const std::string holderName = "in use by sleep (pid " + std::to_string(holder.pid()) + ")";

  FileSystem fs2("/");
  Engine engine2(fs2);
  PortSetup refused(engine2, dir.file("kestrelink.toml"));
  refused.setPortOverride(slave);
  // With the lock held by another live process, start-up is refused for that device.
  EXPECT_FALSE(refused.initSerialPort());
  whenOpen<PortFailureDialog>([&](PortFailureDialog& d) {
    EXPECT_TRUE(d.messageLabel()->text().startsWith(QString::fromStdString(
        "The serial device is in use by sleep (pid " + std::to_string(holder.pid()) + ").")))
        << d.messageLabel()->text().toStdString();
    // No device path nor system error text in the box.
    EXPECT_FALSE(d.messageLabel()->text().contains(QString::fromStdString(slave)));
    d.quitButton()->click();
  });
  EXPECT_FALSE(choosePortAfterFailure(refused, nullptr));

  DevicePicker picker({partnerPath, slave}, partnerPath);
  // The free device has no tooltip. The locked one is marked with the holder's name and pid. The
  // lock file is removed afterwards so it does not outlast the test.
  EXPECT_EQ(picker.combo()->itemData(0, Qt::ToolTipRole).toString(), QString());
  EXPECT_EQ(picker.combo()->itemData(1, Qt::ToolTipRole).toString().toStdString(), holderName);
  ::unlink(lock.c_str());
}

TEST(SettingsCommands, LineWatchIsStoppedWhileTheDialogIsOpen) {
  struct Case {
    // A pointer to a Commands member lets one loop trigger each settings command.
    QAction* MainWindow::Commands::*command;
    const char* title;
  };
  const Case cases[] = {
      {&MainWindow::Commands::zmodemOptions, "ZMODEM options"},
      {&MainWindow::Commands::kanjiConversion, "Kanji char code conversion (JP)"}};
  testing::WindowFixture fixture(false);
  fixture.start();
  // For each command the line watch is started first. The timer fires inside the modal dialog,
  // records the title and whether the watch is running, and rejects the dialog. Once trigger
  // returns, the watch must be running again.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    fixture.window->startLineWatch();
    bool opened = false, watchedMeanwhile = true;
    QTimer::singleShot(0, [&] {
      auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
      ASSERT_NE(dialog, nullptr);
      opened = dialog->windowTitle() == c.title;
      watchedMeanwhile = fixture.window->lineWatchRunning();
      dialog->reject();
    });
    (fixture.window->commands().*c.command)->trigger();
    EXPECT_TRUE(opened);
    EXPECT_FALSE(watchedMeanwhile);
    EXPECT_TRUE(fixture.window->lineWatchRunning());
  }
}

}  // namespace
}  // namespace kestrel::ui
