// The logic behind the settings dialogs: the baud list, the list selections and what OK
// writes, and the reading and checking of the ZMODEM option fields.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/serial_port.h"
#include "settings/baud_table.h"
#include "settings/partner_rules.h"
#include "settings/port_choice_rules.h"
#include "settings/serial_setting_rules.h"
#include "settings/zmodem_option_rules.h"

namespace kestrel {
namespace {

TEST(BaudList, FollowsThePortsMaximumFlag) {
  struct Case {
    uint32_t flag;
    size_t count;
    uint32_t last;
  };
  const Case cases[] = {
      {baudflag::B115200, 13, 115200}, {baudflag::B128K, 14, 128000}, {baudflag::USER, 11, 56000},
      {0x12345678, 11, 56000},  // not a flag at all: as BAUD_USER
      {baudflag::B075, 1, 110},        {baudflag::B134_5, 1, 110},    {baudflag::B1800, 4, 1200},
      {baudflag::B7200, 6, 4800},      {baudflag::B9600, 7, 9600},    {baudflag::B56K, 11, 56000},
      {baudflag::B57600, 12, 57600},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flag);
    const std::vector<uint32_t> list = BaudListForMaxFlag(c.flag);
    ASSERT_EQ(list.size(), c.count);
    EXPECT_EQ(list.front(), 110u);
    EXPECT_EQ(list.back(), c.last);
    // Always a prefix of the table, in table order.
    EXPECT_TRUE(std::equal(list.begin(), list.end(), kBaudTable.begin()));
  }
  // 256000 is in the table but no flag reaches it.
  EXPECT_EQ(BaudListForMaxFlag(baudflag::B128K).back(), 128000u);
}

TEST(BaudList, StoredRateSelectsItsEntryElseTheFirst) {
  const std::vector<uint32_t> list = BaudListForMaxFlag(baudflag::B128K);
  struct Case {
    uint32_t rate;
    int index;
  };
  const Case cases[] = {{110, 0},  {9600, 6}, {115200, 12}, {128000, 13},
                        {7200, 0}, {0, 0},    {256000, 0},  {57601, 0}};
  for (const Case& c : cases) EXPECT_EQ(BaudIndexForRate(list, c.rate), c.index) << c.rate;
}

TEST(BaudList, EntryTexts) {
  EXPECT_EQ(FormatBaudEntry(110), "       110");
  EXPECT_EQ(FormatBaudEntry(128000), "    128000");
  EXPECT_EQ(FormatDataBitsEntry(8), "     8");
}

LineSettings storedLine(uint32_t speed, Parity parity, StopBits stopBits) {
  LineSettings line;
  line.speed = speed;
  line.parity = parity;
  line.stopBits = stopBits;
  return line;
}

TEST(SerialSettingsForm, SelectsTheStoredValues) {
  const CommProperties props{baudflag::B128K, 0, 0, {}};
  const SerialSettingsForm form = SerialSettingsFormFor(
      storedLine(38400, Parity::Even, StopBits::Two), HandshakeXonXoff, PartnerGeneral, &props);
  EXPECT_TRUE(form.filled);
  EXPECT_EQ(form.baudRates.size(), 14u);
  EXPECT_EQ(form.baudIndex, 9);
  EXPECT_EQ(form.parityIndex, 2);
  EXPECT_EQ(form.stopBitsIndex, 2);
  EXPECT_EQ(form.handshakeIndex, 2);
  EXPECT_TRUE(form.handshakeEnabled);
}

TEST(SerialSettingsForm, ValuesOutsideTheTablesSelectTheFirstEntry) {
  const CommProperties props{baudflag::B115200, 0, 0, {}};
  // Mark parity, a stop-bit code and a handshake type that no list holds.
  const SerialSettingsForm form = SerialSettingsFormFor(
      storedLine(9600, Parity::Mark, static_cast<StopBits>(9)), 7, PartnerGeneral, &props);
  EXPECT_EQ(form.baudIndex, 6);
  EXPECT_EQ(form.parityIndex, 0);
  EXPECT_EQ(form.stopBitsIndex, 0);
  EXPECT_EQ(form.handshakeIndex, 0);
}

TEST(SerialSettingsForm, StoredRateOutsideTheTableIsKeptOnOk) {
  const CommProperties props{baudflag::B128K, 0, 0, {}};
  // Rates from the settings file or an earlier --baud that the list does not hold: each
  // joins the list in order, is selected, and OK keeps it.
  for (uint32_t rate : {7200u, 50u, 250000u}) {
    SCOPED_TRACE(rate);
    LineSettings line = storedLine(rate, Parity::None, StopBits::One);
    int32_t handshake = HandshakeNone;
    const SerialSettingsForm form = SerialSettingsFormFor(line, handshake, PartnerGeneral, &props);
    ASSERT_EQ(form.baudRates.size(), 15u);
    EXPECT_TRUE(std::is_sorted(form.baudRates.begin(), form.baudRates.end()));
    EXPECT_EQ(form.baudRates[form.baudIndex], rate);
    SerialSettingsChoice choice{form.baudIndex, form.parityIndex, form.stopBitsIndex,
                                form.handshakeIndex};
    ASSERT_TRUE(ApplySerialSettingsChoice(form, choice, line, handshake));
    EXPECT_EQ(line.speed, rate);
  }
}

TEST(SerialSettingsForm, WrenbridgeOffersNoHandshakeChoice) {
  const CommProperties props{baudflag::B128K, 0, 0, {}};
  const LineSettings dcb = storedLine(9600, Parity::None, StopBits::One);
  EXPECT_FALSE(
      SerialSettingsFormFor(dcb, HandshakeNone, PartnerWrenbridge, &props).handshakeEnabled);
  EXPECT_FALSE(
      SerialSettingsFormFor(dcb, HandshakeNone, PartnerWrenbridge, nullptr).handshakeEnabled);
  EXPECT_TRUE(SerialSettingsFormFor(dcb, HandshakeNone, PartnerGeneral, &props).handshakeEnabled);
}

TEST(SerialSettingsForm, OkWritesTheChosenTableValues) {
  const CommProperties props{baudflag::B128K, 0, 0, {}};
  LineSettings line = storedLine(9600, Parity::None, StopBits::One);
  line.dtr = false;
  line.xonChar = 0x21;
  const LineSettings before = line;
  int32_t handshake = HandshakeNone;
  const SerialSettingsForm form = SerialSettingsFormFor(line, handshake, PartnerGeneral, &props);
  ASSERT_TRUE(ApplySerialSettingsChoice(form, {13, 1, 1, 1}, line, handshake));
  EXPECT_EQ(line.speed, 128000u);
  EXPECT_EQ(line.parity, Parity::Odd);
  EXPECT_EQ(line.stopBits, StopBits::OneAndHalf);
  EXPECT_EQ(handshake, HandshakeRtsCts);
  // Everything else is left for applyHandshake or kept as it was.
  EXPECT_EQ(line.handshake, before.handshake);
  EXPECT_EQ(line.dtr, before.dtr);
  EXPECT_EQ(line.xonChar, before.xonChar);
}

TEST(SerialSettingsForm, HigherRatesTheDeviceAcceptsFollowTheTable) {
  // A device that takes 230400 and 921600 (and reports a rate below the table's end,
  // which must not be offered twice or out of order).
  CommProperties props{baudflag::B128K, 0, 0, {115200, 230400, 921600}};
  LineSettings dcb = storedLine(921600, Parity::None, StopBits::One);
  int32_t handshake = HandshakeNone;
  const SerialSettingsForm form = SerialSettingsFormFor(dcb, handshake, PartnerGeneral, &props);
  const std::vector<uint32_t> expected = {110,    300,    600,    1200,  2400,  4800,
                                          9600,   14400,  19200,  38400, 56000, 57600,
                                          115200, 128000, 230400, 921600};
  EXPECT_EQ(form.baudRates, expected);
  EXPECT_EQ(form.baudIndex, 15);  // the stored 921600 is selected, not 110
  ASSERT_TRUE(ApplySerialSettingsChoice(form, {14, 0, 0, 0}, dcb, handshake));
  EXPECT_EQ(dcb.speed, 230400u);

  // A port with a smaller maximum still lists only rates above its last table entry.
  props = {baudflag::B115200, 0, 0, {230400}};
  EXPECT_EQ(SerialSettingsFormFor(dcb, handshake, PartnerGeneral, &props).baudRates.back(),
            230400u);
  EXPECT_EQ(SerialSettingsFormFor(dcb, handshake, PartnerGeneral, &props).baudRates.size(), 14u);
}

TEST(SerialSettingsForm, OkWithoutListsOrWithBadIndexChangesNothing) {
  const CommProperties props{baudflag::USER, 0, 0, {}};
  const LineSettings original = storedLine(19200, Parity::Even, StopBits::One);
  const SerialSettingsForm empty =
      SerialSettingsFormFor(original, HandshakeRtsCts, PartnerGeneral, nullptr);
  const SerialSettingsForm filled =
      SerialSettingsFormFor(original, HandshakeRtsCts, PartnerGeneral, &props);
  EXPECT_FALSE(empty.filled);
  EXPECT_TRUE(empty.baudRates.empty());

  struct Case {
    const SerialSettingsForm* form;
    SerialSettingsChoice choice;
  };
  const Case cases[] = {
      {&empty, {0, 0, 0, 0}},    // properties unreadable: keep the current settings
      {&filled, {11, 0, 0, 0}},  // past the end of an 11-entry baud list
      {&filled, {-1, 0, 0, 0}},  // no selection
      {&filled, {0, 3, 0, 0}},  {&filled, {0, 0, -1, 0}}, {&filled, {0, 0, 0, 3}},
  };
  for (const Case& c : cases) {
    LineSettings dcb = original;
    int32_t handshake = HandshakeRtsCts;
    EXPECT_FALSE(ApplySerialSettingsChoice(*c.form, c.choice, dcb, handshake));
    EXPECT_EQ(dcb, original);
    EXPECT_EQ(handshake, HandshakeRtsCts);
  }
}

TEST(ZmodemFields, ScanLongReadsLikePercentLd) {
  struct Case {
    const char* text;
    std::optional<int64_t> value;
  };
  const Case cases[] = {
      {"1024", 1024},
      {"  1024", 1024},
      {"\t\n 7", 7},
      {"1024abc", 1024},
      {"1024 2048", 1024},
      {"+12", 12},
      {"-1", -1},
      {"007", 7},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"abc", std::nullopt},
      {"-", std::nullopt},
      {"+ 5", std::nullopt},
      {"x12", std::nullopt},
      {"9223372036854775807", INT64_MAX},
      {"99999999999999999999", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"-99999999999999999999", INT64_MIN},
  };
  for (const Case& c : cases) EXPECT_EQ(ScanLong(c.text), c.value) << '"' << c.text << '"';
}

TEST(ZmodemFields, RangesOfBothFields) {
  struct Case {
    const char* ack;
    const char* window;
    bool ackOk;
    bool windowOk;
  };
  const Case cases[] = {
      {"51200", "0", true, true},
      {"1", "20000", true, true},
      {"51201", "0", false, true},
      {"0", "0", true, true},
      {"-5", "0", false, true},
      {"1024kB", "100 bytes", true, true},
      {"", "0", false, true},
      {"512", "-1", true, false},
      {"512", "", true, false},
      {"512", "2147483647", true, true},
      // Longer than the 32-bit window length can hold: refused, never wrapped.
      {"512", "2147483648", true, false},
      {"512", "99999999999999999999", true, false},
      {"99999999999999999999", "5", false, true},
      {"abc", "-3", false, false},  // both refused at once
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.ack) + " / " + c.window);
    const ZmodemFieldCheck check = CheckZmodemFields(c.ack, c.window);
    EXPECT_EQ(check.ackAccepted, c.ackOk);
    EXPECT_EQ(check.windowAccepted, c.windowOk);
    EXPECT_EQ(check.accepted(), c.ackOk && c.windowOk);
  }
  EXPECT_EQ(CheckZmodemFields(" 1024x", "2147483647").ack, 1024);
  EXPECT_EQ(CheckZmodemFields(" 1024x", "2147483647").window, 2147483647);
}

TEST(ZmodemFields, StoreTakesBothNumbersAndTheCheckBoxes) {
  const ZmodemFieldCheck check = CheckZmodemFields("4096", "8192");
  const ZmodemOptions withWindowOff = StoreZmodemFields(check, true, false);
  EXPECT_EQ(withWindowOff.recvAckInterval, 4096);
  EXPECT_EQ(withWindowOff.sendWindowLength, 8192);  // kept even while "not use" is checked
  EXPECT_EQ(withWindowOff.sendWindowOff, 1);
  EXPECT_EQ(withWindowOff.escapeAllControl, 0);
  const ZmodemOptions withEscape = StoreZmodemFields(check, false, true);
  EXPECT_EQ(withEscape.sendWindowOff, 0);
  EXPECT_EQ(withEscape.escapeAllControl, 1);
}

// Wrenbridge runs the line without flow control while the handshake chosen stays in
// handshakeType; the general software brings its flow control back.
TEST(PartnerChoice, WrenbridgeRunsWithoutHandshakeAndGeneralRestoresIt) {
  struct Case {
    int32_t partnerBefore;
    Handshake lineBefore;  // the flow control the line has
    int32_t handshakeChosen;
    int32_t selection;
    bool portMustChange;
    int32_t partnerAfter;
    Handshake lineAfter;
  };
  const Case cases[] = {
      {PartnerGeneral, Handshake::RtsCts, HandshakeRtsCts, PartnerWrenbridge, true,
       PartnerWrenbridge, Handshake::None},
      {PartnerGeneral, Handshake::XonXoff, HandshakeXonXoff, PartnerWrenbridge, true,
       PartnerWrenbridge, Handshake::None},
      {PartnerGeneral, Handshake::None, HandshakeNone, PartnerWrenbridge, true, PartnerWrenbridge,
       Handshake::None},
      // Back from Wrenbridge: the choice made before, and the port must take it.
      {PartnerWrenbridge, Handshake::None, HandshakeRtsCts, PartnerGeneral, true, PartnerGeneral,
       Handshake::RtsCts},
      {PartnerWrenbridge, Handshake::None, HandshakeXonXoff, PartnerGeneral, true, PartnerGeneral,
       Handshake::XonXoff},
      // Nothing changes for the line: the port is left alone.
      {PartnerWrenbridge, Handshake::None, HandshakeNone, PartnerGeneral, false, PartnerGeneral,
       Handshake::None},
      {PartnerGeneral, Handshake::RtsCts, HandshakeRtsCts, PartnerGeneral, false, PartnerGeneral,
       Handshake::RtsCts},
      // Not a partner: ignored.
      {PartnerWrenbridge, Handshake::None, HandshakeXonXoff, 2, false, PartnerWrenbridge,
       Handshake::None},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.partnerBefore) + " -> " + std::to_string(c.selection) +
                 ", chosen " + std::to_string(c.handshakeChosen));
    TransferOptions options;
    options.partnerSoftType = c.partnerBefore;
    options.handshakeType = c.handshakeChosen;
    options.line.handshake = c.lineBefore;
    options.line.rts = false;
    const LineSettings before = options.line;
    EXPECT_EQ(ApplyPartnerChoice(options, c.selection), c.portMustChange);
    EXPECT_EQ(options.partnerSoftType, c.partnerAfter);
    EXPECT_EQ(options.handshakeType, c.handshakeChosen);  // the choice is never lost
    EXPECT_EQ(options.line.handshake, c.lineAfter);
    EXPECT_EQ(EffectiveHandshake(options),
              c.partnerAfter == PartnerWrenbridge ? int32_t(HandshakeNone) : c.handshakeChosen);
    if (c.portMustChange) EXPECT_TRUE(options.line.rts);  // RTS held on
    else EXPECT_EQ(options.line, before);
  }
  EXPECT_FALSE(HandshakeSelectable(PartnerWrenbridge));
  EXPECT_TRUE(HandshakeSelectable(PartnerGeneral));
}

TEST(PortDeviceChoice, AcceptsCharacterDevicesAndPtyOnly) {
  using E = PortDeviceError;
  struct Case {
    const char* text;
    E error;
    const char* device;
  };
  const Case cases[] = {
      {"/dev/null", E::None, "/dev/null"},  // a character device, as a serial port is
      {"  /dev/tty\t", E::None, "/dev/tty"},
      {"pty", E::None, "pty"},
      {"", E::Empty, ""},
      {"   ", E::Empty, ""},
      {"-", E::NotFullPath, "-"},  // standard input/output: not for the window application
      {"dev/ttyUSB0", E::NotFullPath, "dev/ttyUSB0"},
      {"/no/such/device", E::Missing, "/no/such/device"},
      {"/", E::NotCharacterDevice, "/"},  // a folder
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const PortDeviceCheck check = CheckPortDevice(c.text);
    EXPECT_EQ(check.error, c.error);
    EXPECT_EQ(check.ok(), c.error == E::None);
    EXPECT_EQ(check.device, c.device);
  }
}

}  // namespace
}  // namespace kestrel
