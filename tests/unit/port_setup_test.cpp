/*
 * Tests PortSetup, which chooses a serial device, opens it or takes an adopted port, and loads the
 * transfer options. Options come from the settings file, or else from an older option store in the
 * same folder. It then writes the line settings to the device, hands the port to the engine's line
 * channel and starts the line watch. Rig joins one Engine, a RecordingFrontEnd and a PortSetup in
 * a private temporary folder. Tests set up a store or a port, call initSerialPort(), and then
 * check the engine's options, the device's state and what the front end was told. Warnings,
 * refusals and open failures are collected by the front end and counted per call.
 */
#include "port_setup/port_setup.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "platform/memory_port.h"
#include "settings/device_control_block.h"
#include "settings/option_store.h"
#include "support/fake_ports.h"
#include "support/recording_front_end.h"
#include "support/temp_dir.h"

namespace kestrel {
namespace {

using test::RecordingFrontEnd;
using test::TempDir;

// A port whose device reports a state of its own, and which may refuse its properties.
struct DevicePort : MemoryPort {
  // The port runs over two in-memory byte pipes and reports the name "/dev/fake0", which start-up
  // must copy into portName.
  DevicePort()
      : MemoryPort(std::make_shared<BytePipe>(), std::make_shared<BytePipe>(), "/dev/fake0") {
    // What an earlier program left on the line: start-up must not keep any of it.
    LineSettings device;
    device.speed = 4800;
    device.parity = Parity::Even;
    device.stopBits = StopBits::Two;
    device.handshake = Handshake::RtsCts;
    device.xonChar = 0x01;
    device.dtr = false;
    // Clearing statesSet after this setState leaves the list holding only states written from here
    // on, so a test can check what start-up itself sent.
    setState(device);
    statesSet.clear();
  }
  bool propertiesFail = false;
  // With propertiesFail set, the query fails before MemoryPort is asked; otherwise MemoryPort's
  // answer is passed through.
  bool getProperties(CommProperties& p) override {
    return !propertiesFail && MemoryPort::getProperties(p);
  }
};

// One engine with a PortSetup on a private settings file; store() writes an option store
// of an earlier version beside it.
struct Rig {
  // Members are built in declaration order, so dir, engine and settingsPath all exist before setup
  // is built from them.
  TempDir dir;
  FileSystem fs{dir.path()};
  Engine engine{fs};
  RecordingFrontEnd front;
  std::string settingsPath = dir.file("config/kestrelink.toml");
  // The older option store sits in the same config folder as the settings file, which is where
  // start-up looks for it when there is no settings file.
  std::string storePath = dir.file("config/Options");
  PortSetup setup{engine, settingsPath};
  DevicePort* device = nullptr;
  Rig() {
    // The same front end takes both session events and PortSetup's reports, so one object records
    // warnings, refusals and line-watch starts.
    engine.session().setFrontEnd(&front);
    setup.setReport(&front);
  }
  void adoptDevice() {
    auto p = std::make_unique<DevicePort>();
    // setup owns the port after the move; device is only a view for checks and stays valid while
    // setup keeps the port.
    device = p.get();
    setup.adoptPort(std::move(p));
  }
  // An ASSERT failing inside this helper returns only from the helper, not from the calling test.
  void store(const std::function<void(OptionStore&)>& fill) {
    OptionStore s(storePath);
    ASSERT_TRUE(s.open());
    fill(s);
    ASSERT_TRUE(s.commit());
  }
};

// A block that loads as 9600 baud with 8 data bits, with the Parity, CTS flow and RTS-control
// flags set; the tests use its speed to tell whether the DCB was loaded.
Dcb storedBlock() {
  Dcb d;
  d.BaudRate = 9600;
  d.flags =
      dcbflag::Binary | dcbflag::Parity | dcbflag::OutxCtsFlow | (2u << dcbflag::RtsControlShift);
  d.ByteSize = 8;
  return d;
}

void putDcb(OptionStore& s, const Dcb& d) {
  auto b = d.encode();
  s.set("DCB", RegBinary, b.data(), b.size());
}

// Writes `size` zero bytes with bytes 0 and 4 set to 1 where they exist. The usual 8 bytes loads
// as kanji 1, and 12 bytes is rejected with a warning.
void putKanji(OptionStore& s, size_t size) {
  std::vector<uint8_t> k(size, 0);
  if (size > 0) k[0] = 1;
  if (size > 4) k[4] = 1;
  s.set("KanjiConv", RegBinary, k.data(), k.size());
}

TEST(PortSetup, FirstStartWithNothingStored) {
  Rig r;
  r.adoptDevice();
  ASSERT_TRUE(r.setup.initSerialPort());
  const TransferOptions& o = r.engine.options();
  // The defaults in full, whatever the device held before: 115200 8N1, no flow control,
  // DC1/DC3, DTR and RTS raised, parity checking on.
  EXPECT_EQ(o.line, LineSettings{});
  EXPECT_EQ(o.line.speed, 115200u);
  EXPECT_EQ(o.handshakeType, 0);
  EXPECT_EQ(o.partnerSoftType, 0);
  EXPECT_EQ(o.partnerNames, NameCode::Utf8);
  EXPECT_EQ(o.convertContents, 0);
  EXPECT_EQ(o.partnerText, TextCode::EucJp);
  EXPECT_EQ(o.localText, TextCode::Utf8);
  EXPECT_EQ(o.zmodem.recvAckInterval, 0);  // full streaming
  EXPECT_EQ(o.zmodem.sendWindowLength, 20000);
  EXPECT_EQ(o.zmodem.sendWindowOff, 1);
  EXPECT_EQ(o.zmodem.escapeAllControl, 0);
  // The block went to the device; the line runs; the line watch started last.
  ASSERT_FALSE(r.device->statesSet.empty());
  // The last state written to the device must be exactly the options' line.
  EXPECT_EQ(r.device->statesSet.back(), o.line);
  EXPECT_TRUE(r.engine.line().noHandshake);
  EXPECT_EQ(r.engine.line().port(), r.setup.portHandle.get());
  // The line watch starts once, and no report is made to the front end.
  EXPECT_EQ(r.front.lineWatchStarts, 1);
  EXPECT_EQ(r.front.reports(), 0u);
  EXPECT_TRUE(r.setup.started());
  EXPECT_EQ(r.setup.portName, "/dev/fake0");
}

TEST(PortSetup, OldOptionStoreLoadsWhatItCanAndSaysWhatItCouldNot) {
  struct Case {
    const char* what;
    std::function<void(OptionStore&)> fill;
    bool dcbLoaded;
    int32_t handshake, partner, kanji;
    std::vector<std::string> warned;  // the values named in warnings
    int32_t autoReceive = 1;          // a store from before it: on
  };
  // The four values an older store held; several cases start from it and change one thing.
  auto older = [](OptionStore& s) {
    putDcb(s, storedBlock());
    s.setDword("HandshakeType", 1);
    s.setDword("PartnerSoftType", 1);
    putKanji(s, 8);
  };
  const std::vector<Case> cases = {
      {"all four values", older, true, 1, 1, 1, {}},
      {"DCB without HandshakeType: the others still load",
       [](OptionStore& s) {
         putDcb(s, storedBlock());
         s.setDword("PartnerSoftType", 1);
         putKanji(s, 8);
       },
       true,
       0,
       1,
       1,
       {"HandshakeType"}},
      {"KanjiConv longer than 8 bytes",
       [](OptionStore& s) {
         putDcb(s, storedBlock());
         s.setDword("HandshakeType", 1);
         s.setDword("PartnerSoftType", 1);
         putKanji(s, 12);
       },
       true,
       1,
       1,
       0,
       {"KanjiConv"}},
      {"DCB of 27 bytes",
       [](OptionStore& s) {
         // Only the first 27 bytes of the encoded block are stored, so the DCB has the wrong size
         // and is skipped with one warning while the other values load.
         auto b = storedBlock().encode();
         s.set("DCB", RegBinary, b.data(), 27);
         s.setDword("HandshakeType", 1);
         s.setDword("PartnerSoftType", 1);
         putKanji(s, 8);
       },
       false,
       1,
       1,
       1,
       {"DCB"}},
      {"DCB stored as a number",
       [](OptionStore& s) {
         s.setDword("DCB", 9600);
         s.setDword("HandshakeType", 2);
         s.setDword("PartnerSoftType", 0);
         putKanji(s, 8);
       },
       false,
       2,
       0,
       1,
       {"DCB"}},
      {"DCB with speed 0 and parity 9",
       [](OptionStore& s) {
         // Speed 0 and parity 9 each give a DCB warning, so the key appears twice, and the line
         // keeps kDefaultLineSpeed.
         Dcb d = storedBlock();
         d.BaudRate = 0;
         d.Parity = 9;
         putDcb(s, d);
         s.setDword("HandshakeType", 1);
         s.setDword("PartnerSoftType", 1);
         putKanji(s, 8);
       },
       false,
       1,
       1,
       1,
       {"DCB", "DCB"}},
      {"HandshakeType stored as a string, PartnerSoftType 7",
       [](OptionStore& s) {
         // HandshakeType of string type loads as 0 and is warned; PartnerSoftType 7 is out of
         // range, falls back to 0, and is warned too.
         putDcb(s, storedBlock());
         s.setString("HandshakeType", "1");
         s.setDword("PartnerSoftType", 7);
         putKanji(s, 8);
       },
       true,
       0,
       0,
       1,
       {"HandshakeType", "PartnerSoftType"}},
      {"AutoReceive off beside the four",
       [&](OptionStore& s) {
         // AutoReceive 0 loads beside the four values without any warning.
         older(s);
         s.setDword("AutoReceive", 0);
       },
       true,
       1,
       1,
       1,
       {},
       0},
      {"AutoReceive off alone",
       [](OptionStore& s) { s.setDword("AutoReceive", 0); },
       false,
       0,
       0,
       0,
       {"DCB", "HandshakeType", "PartnerSoftType", "KanjiConv"},
       0},
      {"AutoReceive stored as a string",
       [&](OptionStore& s) {
         // An AutoReceive of string type is ignored without a warning and keeps the default of 1.
         older(s);
         s.setString("AutoReceive", "0");
       },
       true,
       1,
       1,
       1,
       {},
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Rig r;
    r.store(c.fill);
    r.adoptDevice();
    ASSERT_TRUE(r.setup.initSerialPort());
    const TransferOptions& o = r.engine.options();
    // A DCB that is rejected leaves the line at kDefaultLineSpeed, never at a partly loaded speed.
    EXPECT_EQ(o.line.speed, c.dcbLoaded ? 9600u : kDefaultLineSpeed);
    // Wrenbridge runs the line without flow control; the handshake chosen is kept.
    const bool flowControl = c.handshake != 0 && c.partner != PartnerWrenbridge;
    EXPECT_EQ(o.line.handshake == Handshake::RtsCts, flowControl && c.handshake == 1);
    EXPECT_EQ(o.handshakeType, c.handshake);
    EXPECT_EQ(o.partnerSoftType, c.partner);
    EXPECT_EQ(o.partnerNames, c.kanji ? NameCode::EucJp : NameCode::Utf8);
    EXPECT_EQ(o.convertContents, c.kanji);
    EXPECT_EQ(o.autoReceive, c.autoReceive);
    EXPECT_EQ(r.engine.line().noHandshake.load(), !flowControl);
    // What could not be used is said once, at start-up, value by value.
    const std::vector<SettingsWarning>& warnings = r.front.settingsWarnings;
    ASSERT_EQ(warnings.size(), c.warned.size());
    for (size_t i = 0; i < warnings.size(); ++i) {
      EXPECT_EQ(warnings[i].key, c.warned[i]);
      EXPECT_EQ(warnings[i].problem, SettingsProblem::OldValueUnusable);
    }
    EXPECT_TRUE(r.front.boxes().empty());
    // Nothing is written while loading: the old file stays, no new one appears.
    EXPECT_NE(access(r.settingsPath.c_str(), F_OK), 0);
  }
}

TEST(PortSetup, GarbageOptionFileGivesDefaults) {
  Rig r;
  // The config folder is made first so the garbage can be written at storePath.
  ASSERT_EQ(::system(("mkdir -p '" + r.dir.file("config") + "'").c_str()), 0);
  // The length is given explicitly so the leading NUL and the bytes after it stay in the string.
  test::writeFile(r.storePath, std::string("\0\1\2garbage\n\xff\xfe", 14));
  r.adoptDevice();
  ASSERT_TRUE(r.setup.initSerialPort());
  EXPECT_EQ(r.engine.options().line.speed, kDefaultLineSpeed);
  EXPECT_EQ(r.engine.options().handshakeType, 0);
}

TEST(PortSetup, SavedOptionsComeBackAtTheNextStartButZmodemOptionsDoNot) {
  TempDir shared;
  std::string store = shared.file("kestrelink.toml");
  LineSettings saved;
  {
    Rig r;
    // A second PortSetup on a settings path outside this Rig's folder, so the next Rig can read
    // what this one saves.
    PortSetup setup(r.engine, store);
    setup.adoptPort(std::make_unique<DevicePort>());
    ASSERT_TRUE(setup.initSerialPort());
    r.engine.options().handshakeType = 2;
    // Type 2 selects XON/XOFF with DC1/DC3, as ApplyHandshake.FlowControlPerType checks.
    PortSetup::applyHandshake(2, r.engine.options().line);
    r.engine.options().line.speed = 57600;
    r.engine.options().partnerSoftType = 1;
    r.engine.options().partnerNames = NameCode::ShiftJis;
    r.engine.options().convertContents = 1;
    r.engine.options().partnerText = TextCode::Utf8;
    r.engine.options().localText = TextCode::ShiftJis;
    r.engine.options().resumeInterrupted = 1;
    r.engine.options().zmodem.recvAckInterval = 1024;
    r.engine.options().autoReceive = 0;
    saved = r.engine.options().line;
    ASSERT_FALSE(setup.saveOptions());
  }
  // With Wrenbridge the line runs without flow control; the XON/XOFF chosen is kept for
  // another partner.
  saved.handshake = Handshake::None;
  Rig r;
  PortSetup setup(r.engine, store);
  setup.adoptPort(std::make_unique<DevicePort>());
  ASSERT_TRUE(setup.initSerialPort());
  EXPECT_EQ(r.engine.options().line, saved);
  EXPECT_EQ(r.engine.options().handshakeType, 2);
  EXPECT_EQ(r.engine.options().partnerSoftType, 1);
  EXPECT_EQ(r.engine.options().partnerNames, NameCode::ShiftJis);
  EXPECT_EQ(r.engine.options().convertContents, 1);
  EXPECT_EQ(r.engine.options().partnerText, TextCode::Utf8);
  EXPECT_EQ(r.engine.options().localText, TextCode::ShiftJis);
  EXPECT_EQ(r.engine.options().resumeInterrupted, 1);
  // recvAckInterval was 1024 before saving and comes back as the default 0.
  EXPECT_EQ(r.engine.options().zmodem.recvAckInterval, 0);  // never stored
  EXPECT_EQ(r.engine.options().autoReceive, 0);
  EXPECT_TRUE(r.engine.line().noHandshake);
}

// A settings file as a Kestrelink without the kanji codes wrote it: both EUC-JP flags
// on. Names stay EUC-JP, and contents still convert between EUC-JP and this machine's
// text (UTF-8); saving keeps the flags where that older program reads them.
TEST(PortSetup, SettingsFileFromBeforeTheKanjiCodesKeepsItsMeaning) {
  Rig r;
  ASSERT_EQ(::system(("mkdir -p '" + r.dir.file("config") + "'").c_str()), 0);
  // An option store in its text form holding all four older values, with KanjiConv set to two
  // 1-flags at offsets 0 and 4.
  const std::string oldFile =
      "Kestrelink option store 1\n"
      "DCB 3 28 1c00000000c201008310000000000000000008000011130000000000\n"
      "HandshakeType 4 4 00000000\n"
      "PartnerSoftType 4 4 01000000\n"
      "KanjiConv 3 8 0100000001000000\n";
  test::writeFile(r.storePath, oldFile);
  r.adoptDevice();
  ASSERT_TRUE(r.setup.initSerialPort());
  const TransferOptions& o = r.engine.options();
  EXPECT_EQ(o.line.speed, 115200u);
  EXPECT_EQ(o.partnerSoftType, 1);
  EXPECT_EQ(o.partnerNames, NameCode::EucJp);
  EXPECT_EQ(o.convertContents, 1);
  EXPECT_EQ(o.partnerText, TextCode::EucJp);
  EXPECT_EQ(o.localText, TextCode::Utf8);

  // Saving carries the values over into the settings file; the old file stays as it was.
  ASSERT_FALSE(r.setup.saveOptions());
  // Saving writes only the settings file; the option store must stay byte for byte as it was.
  EXPECT_EQ(test::readFile(r.storePath), oldFile);
  const std::string saved = test::readFile(r.settingsPath);
  // Each of these lines must appear somewhere in the saved settings text.
  for (const char* line :
       {"software = \"wrenbridge\"\n", "partner_names = \"euc-jp\"\n",
        "partner_text = \"euc-jp\"\n", "convert_contents = true\n", "speed = 115200\n"})
    EXPECT_NE(saved.find(line), std::string::npos) << saved;
  TransferOptions again;
  // Reading the saved file back must give no warnings, name the settings file as the source, and
  // give the same line and name code.
  const SettingsLoadResult loaded = SettingsFile::load(r.settingsPath, again);
  EXPECT_TRUE(loaded.clean());
  EXPECT_EQ(loaded.source, SettingsSource::SettingsFile);
  EXPECT_EQ(again.line, o.line);
  EXPECT_EQ(again.partnerNames, NameCode::EucJp);
}

// A store written before "ResumeFiles" existed loads every value it has, resume off; a
// "ResumeFiles" of the wrong type or size counts as missing and stops nothing after it.
TEST(PortSetup, ResumeSettingIsOptionalInTheStore) {
  struct Case {
    const char* what;
    std::function<void(OptionStore&)> extra;
    int32_t expected;
  };
  const Case cases[] = {
      {"old store", [](OptionStore&) {}, 0},
      {"on", [](OptionStore& s) { s.setDword("ResumeFiles", 1); }, 1},
      {"wrong type", [](OptionStore& s) { s.setString("ResumeFiles", "1"); }, 0},
  };
  for (const Case& c : cases) {
    Rig r;
    r.store([&](OptionStore& s) {
      putDcb(s, storedBlock());
      s.setDword("HandshakeType", 1);
      // The extra value is written between HandshakeType and PartnerSoftType, so a bad ResumeFiles
      // sits before values that must still load.
      c.extra(s);
      s.setDword("PartnerSoftType", 1);
      putKanji(s, 8);
    });
    r.adoptDevice();
    ASSERT_TRUE(r.setup.initSerialPort()) << c.what;
    EXPECT_EQ(r.engine.options().resumeInterrupted, c.expected) << c.what;
    EXPECT_EQ(r.engine.options().partnerSoftType, 1) << c.what;
    EXPECT_EQ(r.engine.options().partnerNames, NameCode::EucJp) << c.what;
    EXPECT_EQ(r.engine.options().convertContents, 1) << c.what;
  }
}

TEST(PortSetup, RefusedSettingIsSaidAndNotShownAsApplied) {
  // The window starts on a device that keeps its speed for the stored 921600: the user
  // is told, and the options show the speed the line really runs at.
  Rig r;
  r.store([](OptionStore& s) {
    Dcb d = storedBlock();
    d.BaudRate = 921600;
    putDcb(s, d);
    s.setDword("HandshakeType", 0);
    s.setDword("PartnerSoftType", 0);
    putKanji(s, 8);
  });
  // The fake port holds 9600 and refuses any change of speed, so the stored 921600 cannot take
  // effect.
  auto port = std::make_unique<test::FakePort>();
  port->state.speed = 9600;
  port->refuses = {LineField::Speed};
  r.setup.adoptPort(std::move(port));
  ASSERT_TRUE(r.setup.initSerialPort());
  // Start-up still succeeds, with exactly one report: a refusal that gives the asked 921600 and
  // the kept 9600.
  ASSERT_EQ(r.front.reports(), 1u);
  ASSERT_EQ(r.front.refusals.size(), 1u);
  const LineRefusal* speed = r.front.refusals[0].find(LineField::Speed);
  ASSERT_NE(speed, nullptr);
  EXPECT_EQ(speed->asked, 921600u);
  EXPECT_EQ(speed->kept, 9600u);
  EXPECT_TRUE(r.setup.startupRefusal().refusedField(LineField::Speed));
  // The options are corrected to the speed the device kept, not left at the stored value.
  EXPECT_EQ(r.engine.options().line.speed, 9600u);

  // The same from a settings dialog: the result names the refusal, the options keep
  // what the device holds.
  r.engine.options().line.speed = 460800;
  // A later apply is refused in the same way, and the options fall back from 460800 to the
  // device's 9600.
  const LineApplyResult again = r.setup.applyOptionsToPort();
  EXPECT_TRUE(again.refusedField(LineField::Speed));
  EXPECT_EQ(r.engine.options().line.speed, 9600u);
}

TEST(PortSetup, DeviceThatCannotBeOpenedIsNamedInTheMessage) {
  Rig r;
  // A path that does not exist must fail with a System reason and ENOENT, naming that path.
  r.setup.setPortOverride("/nonexistent/ttyKESTREL9");
  EXPECT_FALSE(r.setup.initSerialPort());
  ASSERT_EQ(r.front.reports(), 1u);
  ASSERT_EQ(r.front.openFailures.size(), 1u);
  const OpenFailure& failure = r.front.openFailures[0];
  EXPECT_EQ(failure.reason, OpenFailureReason::System);
  EXPECT_EQ(failure.device, "/nonexistent/ttyKESTREL9");
  EXPECT_EQ(failure.errorNumber, ENOENT);
  EXPECT_EQ(r.setup.openFailure().errorNumber, ENOENT);
  // A front end that shows the failure itself (with a device chooser) is not told.
  r.setup.reportOpenFailure = false;
  EXPECT_FALSE(r.setup.initSerialPort());
  EXPECT_EQ(r.front.openFailures.size(), 1u);
  EXPECT_FALSE(r.setup.started());
  EXPECT_EQ(r.setup.portHandle, nullptr);
  EXPECT_EQ(r.engine.line().port(), nullptr);
  EXPECT_EQ(r.front.lineWatchStarts, 0);
}

TEST(PortSetup, PortWithoutPropertiesFailsWithSerialSettingFailed) {
  Rig r;
  auto p = std::make_unique<DevicePort>();
  // Failing the properties query counts as a Device refusal with CannotConfigure; start-up stops
  // before the line channel gets the port.
  p->propertiesFail = true;
  r.setup.adoptPort(std::move(p));
  EXPECT_FALSE(r.setup.initSerialPort());
  ASSERT_EQ(r.front.refusals.size(), 1u);
  const LineRefusal* device = r.front.refusals[0].find(LineField::Device);
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(device->fault, LineDeviceFault::CannotConfigure);
  EXPECT_FALSE(r.setup.started());
  EXPECT_EQ(r.engine.line().port(), nullptr);
}

TEST(PortSetup, DeviceResolutionOrder) {
  struct Case {
    const char* what;
    const char* override;
    const char* env;
    const char* stored;
    const char* expected;
  };
  // The order tested: the override, then KESTRELINK_PORT, then the store's Port value, then
  // "/dev/ttyS0". An empty override counts as none.
  const Case cases[] = {
      {"nothing given", "", nullptr, nullptr, "/dev/ttyS0"},
      {"stored Port", "", nullptr, "/dev/ttyUSB1", "/dev/ttyUSB1"},
      {"environment over stored", "", "/dev/ttyACM0", "/dev/ttyUSB1", "/dev/ttyACM0"},
      {"option over everything", "pty", "/dev/ttyACM0", "/dev/ttyUSB1", "pty"},
  };
  // The variable is saved here and restored after the loop, so other tests in the process see its
  // old value.
  const char* saved = std::getenv("KESTRELINK_PORT");
  std::string savedValue = saved ? saved : "";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Rig r;
    if (c.stored) r.store([&](OptionStore& s) { s.setString("Port", c.stored); });
    if (c.env) setenv("KESTRELINK_PORT", c.env, 1);
    else unsetenv("KESTRELINK_PORT");
    r.setup.setPortOverride(c.override);
    EXPECT_EQ(r.setup.resolveDevice(), c.expected);
  }
  if (saved) setenv("KESTRELINK_PORT", savedValue.c_str(), 1);
  else unsetenv("KESTRELINK_PORT");
}

TEST(PortSetup, StoredPortSurvivesSavingOptions) {
  Rig r;
  // The port is stored before start-up; saveOptions must carry it into the settings file rather
  // than drop it.
  ASSERT_TRUE(r.setup.storePort("/dev/ttyUSB3"));
  r.adoptDevice();
  ASSERT_TRUE(r.setup.initSerialPort());
  ASSERT_FALSE(r.setup.saveOptions());
  TransferOptions stored;
  SettingsFile::load(r.settingsPath, stored);
  EXPECT_EQ(stored.port, "/dev/ttyUSB3");
}

TEST(ApplyHandshake, FlowControlPerType) {
  struct Case {
    int32_t type;
    Handshake handshake;
    uint8_t xon, xoff;  // XON/XOFF sets DC1/DC3; the others keep the characters
  };
  // RTS is raised for every type, and only type 2 changes the characters, to 0x11/0x13; type 7 is
  // unknown and gives no flow control.
  const Case cases[] = {
      {0, Handshake::None, 1, 2},
      {7, Handshake::None, 1, 2},  // not a type: none
      {1, Handshake::RtsCts, 1, 2},
      {2, Handshake::XonXoff, 0x11, 0x13},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    LineSettings line;
    // The line starts as XON/XOFF with RTS low and characters 1/2, so each change applyHandshake
    // makes can be seen.
    line.handshake = Handshake::XonXoff;
    line.rts = false;
    line.xonChar = 1;
    line.xoffChar = 2;
    applyHandshake(c.type, line);
    EXPECT_EQ(line.handshake, c.handshake);
    EXPECT_TRUE(line.rts);
    EXPECT_EQ(line.xonChar, c.xon);
    EXPECT_EQ(line.xoffChar, c.xoff);
  }
}

TEST(PortSetup, PseudoTerminalLineIsConfiguredAndCarriesBytes) {
  Rig r;
  r.setup.setPortOverride("pty");
  ASSERT_TRUE(r.setup.initSerialPort());
  // With "pty" the setup makes a pseudo-terminal; partnerPath is its other end and also becomes
  // portName.
  ASSERT_FALSE(r.setup.partnerPath().empty());
  EXPECT_EQ(r.setup.portName, r.setup.partnerPath());
  int fd = ::open(r.setup.partnerPath().c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(fd, 0);
  termios t{};
  ASSERT_EQ(tcgetattr(fd, &t), 0);
  // The line must be raw: no echo and no canonical input, with input parity checking (INPCK) on.
  EXPECT_EQ(t.c_lflag & (ECHO | ICANON), 0u);
  EXPECT_EQ(t.c_iflag & INPCK, tcflag_t(INPCK));  // parity checking on, as configured
  const char msg[] = "AT\r";
  ASSERT_EQ(::write(fd, msg, 3), 3);
  std::string got;
  for (int i = 0; i < 3; ++i) {
    // Each byte written at the partner end must reach the line channel within a Tenths(30) wait.
    const LineByte b = r.engine.line().ReadByteWholeSeconds(LineChannel::Tenths(30));
    ASSERT_TRUE(b.has_value());
    got += char(*b);
  }
  EXPECT_EQ(got, "AT\r");
  ::close(fd);
}

TEST(PortSetup, SettingsDialogApplyReadsBackAndAsksTheReaderToReapply) {
  Rig r;
  r.adoptDevice();
  ASSERT_TRUE(r.setup.initSerialPort());
  // Stopping the line channel keeps its reader thread from taking and clearing reapplySettings
  // before the check below.
  r.engine.line().Stop();  // keep the reader thread from taking the flag first
  r.engine.options().line.speed = 19200;
  r.engine.options().handshakeType = 1;
  applyHandshake(1, r.engine.options().line);
  ASSERT_TRUE(r.setup.applyOptionsToPort().ok());
  LineSettings onDevice;
  r.device->getState(onDevice);
  EXPECT_EQ(onDevice.speed, 19200u);
  EXPECT_EQ(r.engine.options().line, onDevice);
  // A successful apply must ask the line's reader to reapply, and with handshake type 1 flow
  // control is back on.
  EXPECT_TRUE(r.engine.line().reapplySettings);
  EXPECT_FALSE(r.engine.line().noHandshake);
  CommProperties props;
  ASSERT_TRUE(r.setup.portProperties(props));
  // The properties read through the setup are the memory port's, which report B128K as the highest
  // speed.
  EXPECT_EQ(props.maxBaud, baudflag::B128K);
}

TEST(PortSetup, SettingsChangedBetweenTransfersReachTheSecondOne) {
  Rig r;
  r.setup.setPortOverride("pty");
  ASSERT_TRUE(r.setup.initSerialPort());
  int fd = ::open(r.setup.partnerPath().c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(fd, 0);
  // Both lambdas read the settings back from the partner end of the pseudo-terminal, not from the
  // options.
  auto speedOnLine = [fd] {
    termios t{};
    tcgetattr(fd, &t);
    return cfgetospeed(&t);
  };
  auto stopBitsOnLine = [fd] {
    termios t{};
    tcgetattr(fd, &t);
    return t.c_cflag & CSTOPB;
  };
  LineChannel& line = r.engine.line();
  // The first transfer runs at the start-up settings.
  ASSERT_TRUE(line.SetLineMode(LineMode::Transfer));
  // Entering Transfer mode writes the start-up speed of 115200 to the line.
  EXPECT_EQ(speedOnLine(), speed_t(B115200));
  ASSERT_TRUE(line.SetLineMode(LineMode::Configured));

  // The user chooses 38400 and two stop bits in the settings dialog.
  r.engine.options().line.speed = 38400;
  r.engine.options().line.stopBits = StopBits::Two;
  // The apply happens while the line is Configured; the next Transfer must carry 38400 and two
  // stop bits, and going back to Configured must keep them.
  ASSERT_TRUE(r.setup.applyOptionsToPort().ok());
  // The second transfer, and its end, keep them (read back from the line itself).
  ASSERT_TRUE(line.SetLineMode(LineMode::Transfer));
  EXPECT_EQ(speedOnLine(), speed_t(B38400));
  EXPECT_EQ(stopBitsOnLine(), tcflag_t(CSTOPB));
  EXPECT_EQ(line.baudRate(), 38400u);
  ASSERT_TRUE(line.SetLineMode(LineMode::Configured));
  EXPECT_EQ(speedOnLine(), speed_t(B38400));
  EXPECT_EQ(stopBitsOnLine(), tcflag_t(CSTOPB));
  ::close(fd);
}

TEST(PortSetup, DeviceListHoldsOnlySerialDevices) {
  // Every listed device must start with one of four serial prefixes; an empty list also passes.
  for (const std::string& d : PortSetup::listSerialDevices()) {
    bool serial = d.rfind("/dev/ttyS", 0) == 0 || d.rfind("/dev/ttyUSB", 0) == 0 ||
                  d.rfind("/dev/ttyACM", 0) == 0 || d.rfind("/dev/serial/by-id/", 0) == 0;
    EXPECT_TRUE(serial) << d;
  }
}

}  // namespace
}  // namespace kestrel
