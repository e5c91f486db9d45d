/*
 * Tests for SettingsFile, which turns TOML text into a TransferOptions and a SettingsLoadResult
 * holding warnings, path and source, writes options back out, and when the new file is absent
 * falls back to an older "Options" store in the same folder. parse fills the options it is given
 * from text. load reads a path and decides between the new file, the old store and the defaults.
 * save writes through an atomic write that either replaces the file whole or leaves it as it was.
 * fullOptions and expectSame are shared by the parse, round-trip and failed-write tests.
 */
#include "settings/settings_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "settings/atomic_file.h"
#include "settings/device_control_block.h"
#include "settings/option_store.h"
#include "support/temp_dir.h"

namespace kestrel {
namespace {

using test::TempDir;

// A file a person wrote: every key with a value other than its default.
const char kFullFile[] =
    "[line]\n"
    "speed = 250000\n"
    "parity = \"mark\"\n"
    "stop_bits = \"1.5\"\n"
    "handshake = \"xon-xoff\"\n"
    "xon_char = 1\n"
    "xoff_char = 2\n"
    "dtr = false\n"
    "rts = false\n"
    "parity_check = false\n"
    "[port]\n"
    "device = \"/dev/ttyUSB7\"\n"
    "[partner]\n"
    "software = \"wrenbridge\"\n"
    "[kanji]\n"
    "partner_names = \"shift-jis\"\n"
    "convert_contents = true\n"
    "partner_text = \"utf-8\"\n"
    "local_text = \"shift-jis\"\n"
    "[transfer]\n"
    "resume = true\n"
    "protocol = \"xmodem\"\n"
    "auto_receive = false\n"
    "[window]\n"
    "existing_files = \"keep-both\"\n"
    "receive_folder = \"/home/u/Inbox\"\n"
    "receive_without_asking = [\"/dev/ttyUSB7\", \"/dev/ttyS1\"]\n";

// The options kFullFile must load to, and the input for save in the round-trip and failed-write
// tests, so the written file and the hand-written file are checked against one value.
TransferOptions fullOptions() {
  TransferOptions o;
  o.line.speed = 250000;
  o.line.parity = Parity::Mark;
  o.line.stopBits = StopBits::OneAndHalf;
  // Wrenbridge runs the line without flow control; the handshake chosen is kept for
  // when another partner is chosen.
  o.line.handshake = Handshake::None;
  // expectSame compares handshakeType and line.handshake separately, so both must be set here for
  // kFullFile's "xon-xoff" to match.
  o.handshakeType = HandshakeXonXoff;
  o.line.xonChar = 1;
  o.line.xoffChar = 2;
  o.line.dtr = false;
  o.line.rts = false;
  o.line.parityCheck = false;
  o.port = "/dev/ttyUSB7";
  o.partnerSoftType = PartnerWrenbridge;
  o.partnerNames = NameCode::ShiftJis;
  o.convertContents = 1;
  o.partnerText = TextCode::Utf8;
  o.localText = TextCode::ShiftJis;
  o.resumeInterrupted = 1;
  o.protocol = TransferProtocol::Xmodem;
  o.autoReceive = 0;
  o.existingFiles = ExistingFileChoice::KeepBoth;
  o.receiveFolder = "/home/u/Inbox";
  o.receiveWithoutAsking = {"/dev/ttyUSB7", "/dev/ttyS1"};
  return o;
}

// Compares only the fields the settings file stores; zmodem is left out because parse must leave
// it untouched, which the parse test checks on its own.
void expectSame(const TransferOptions& a, const TransferOptions& b) {
  EXPECT_EQ(a.line, b.line);
  EXPECT_EQ(a.handshakeType, b.handshakeType);
  EXPECT_EQ(a.port, b.port);
  EXPECT_EQ(a.partnerSoftType, b.partnerSoftType);
  EXPECT_EQ(a.partnerNames, b.partnerNames);
  EXPECT_EQ(a.convertContents, b.convertContents);
  EXPECT_EQ(a.partnerText, b.partnerText);
  EXPECT_EQ(a.localText, b.localText);
  EXPECT_EQ(a.resumeInterrupted, b.resumeInterrupted);
  EXPECT_EQ(a.protocol, b.protocol);
  EXPECT_EQ(a.autoReceive, b.autoReceive);
  EXPECT_EQ(a.existingFiles, b.existingFiles);
  EXPECT_EQ(a.receiveFolder, b.receiveFolder);
  EXPECT_EQ(a.receiveWithoutAsking, b.receiveWithoutAsking);
}

// Each case starts from options that are not the defaults (speed 4800), so a load that fails to
// reset a field shows up. A bad value warns and keeps that key's default while other keys still
// load, but text that is not TOML yields the defaults in full and one NotSettingsFile warning with
// an empty key.
TEST(SettingsFile, EachKindOfFileLoadsWhatItCanAndNamesTheRest) {
  using P = SettingsProblem;
  struct Warned {
    std::string key;
    int line;
    SettingsProblem problem;
  };
  struct Case {
    const char* what;
    std::string text;
    std::function<void(TransferOptions&)> expected;  // applied to the defaults
    std::vector<Warned> warned;
  };
  // The non-TOML case builds its string with an explicit length, because the embedded NUL bytes
  // would otherwise end the literal early.
  const std::vector<Case> cases = {
      {"empty file: the defaults", "", [](TransferOptions&) {}, {}},
      {"every key set", kFullFile, [](TransferOptions& o) { o = fullOptions(); }, {}},
      {"speed of the wrong type",
       "[line]\nparity = \"even\"\nspeed = \"fast\"\n",
       [](TransferOptions& o) { o.line.parity = Parity::Even; },
       {{"line.speed", 3, P::NotWholeNumber}}},
      {"speed 0 and a negative speed",
       "[line]\nspeed = 0\n[transfer]\nresume = true\n",
       [](TransferOptions& o) { o.resumeInterrupted = 1; },
       {{"line.speed", 2, P::OutOfRange}}},
      {"a word no key takes",
       "[line]\nspeed = 9600\nparity = \"purple\"\nhandshake = \"dtr\"\n",
       [](TransferOptions& o) { o.line.speed = 9600; },
       {{"line.parity", 3, P::NotOneOf}, {"line.handshake", 4, P::NotOneOf}}},
      {"out of range character, bool as number",
       "[line]\nxon_char = 300\ndtr = 1\n",
       [](TransferOptions&) {},
       {{"line.xon_char", 2, P::OutOfRange}, {"line.dtr", 3, P::NotTrueOrFalse}}},
      {"unknown keys and sections",
       "[line]\nsped = 9600\n[colour]\nhue = 3\n",
       [](TransferOptions&) {},
       {{"line.sped", 2, P::UnknownKey}, {"colour.hue", 4, P::UnknownKey}}},
      {"a protocol no transfer speaks",
       "[transfer]\nprotocol = \"kermit\"\nresume = true\n",
       [](TransferOptions& o) { o.resumeInterrupted = 1; },
       {{"transfer.protocol", 2, P::NotOneOf}}},
      {"a local text code only a partner uses",
       "[kanji]\nlocal_text = \"euc-jp\"\n",
       [](TransferOptions&) {},
       {{"kanji.local_text", 2, P::NotOneOf}}},
      {"window settings a person got wrong: each its own warning",
       "[window]\nexisting_files = \"overwrite\"\nreceive_folder = \"Downloads\"\n"
       "receive_without_asking = \"/dev/ttyS0\"\n",
       [](TransferOptions&) {},
       {{"window.existing_files", 2, P::NotOneOf},
        {"window.receive_folder", 3, P::NotAbsolutePath},
        {"window.receive_without_asking", 4, P::NotDeviceList}}},
      {"a list of ports with a number in it is refused whole",
       "[window]\nreceive_without_asking = [\"/dev/ttyS0\", 3]\nexisting_files = \"skip\"\n",
       [](TransferOptions& o) { o.existingFiles = ExistingFileChoice::Skip; },
       {{"window.receive_without_asking", 2, P::NotDeviceList}}},
      {"stop bits written as a number",
       "[line]\nstop_bits = 2\n",
       [](TransferOptions& o) { o.line.stopBits = StopBits::Two; },
       {}},
      {"not TOML at all: the defaults in full",
       std::string("\0\1\2garbage\n[line\nspeed = 4800\n", 28),
       [](TransferOptions&) {},
       {{"", 1, P::NotSettingsFile}}},
      {"a syntax error after good values: the defaults in full",
       "[line]\nspeed = 4800\nparity = \n",
       [](TransferOptions&) {},
       {{"", 3, P::NotSettingsFile}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TransferOptions got;
    got.line.speed = 4800;            // what was there before must not survive a load
    got.zmodem.recvAckInterval = 77;  // never stored: left alone
    const SettingsLoadResult r = SettingsFile::parse(c.text, "kestrelink.toml", got);
    TransferOptions expected;
    c.expected(expected);
    expectSame(got, expected);
    EXPECT_EQ(got.zmodem.recvAckInterval, 77);
    // ASSERT rather than EXPECT, so a wrong count stops the test before the loop below indexes
    // past the shorter list.
    ASSERT_EQ(r.warnings.size(), c.warned.size());
    for (size_t i = 0; i < c.warned.size(); ++i) {
      EXPECT_EQ(r.warnings[i].key, c.warned[i].key);
      EXPECT_EQ(r.warnings[i].line, c.warned[i].line);
      EXPECT_EQ(r.warnings[i].problem, c.warned[i].problem) << r.warnings[i].key;
    }
    // Whatever happened, the line has a speed.
    EXPECT_GT(got.line.speed, 0u);
  }
}

// An OutOfRange warning carries the allowed range, here 1 to 20000000 for -5, and a NotOneOf
// warning carries the rejected word and every accepted word in order, so a front end can phrase
// the message without knowing the keys.
TEST(SettingsFile, WarningCarriesWhatAFrontEndNeedsToSayIt) {
  TransferOptions o;
  SettingsLoadResult r = SettingsFile::parse("[line]\nspeed = -5\n", "/x/kestrelink.toml", o);
  ASSERT_EQ(r.warnings.size(), 1u);
  EXPECT_EQ(r.path, "/x/kestrelink.toml");
  EXPECT_EQ(r.warnings[0].min, 1);
  EXPECT_EQ(r.warnings[0].max, 20000000);
  r = SettingsFile::parse("[line]\nparity = \"purple\"\n", "/x/kestrelink.toml", o);
  ASSERT_EQ(r.warnings.size(), 1u);
  EXPECT_EQ(r.warnings[0].value, "purple");
  EXPECT_EQ(r.warnings[0].choices,
            (std::vector<std::string>{"none", "odd", "even", "mark", "space"}));
}

// save returns an error code that is false on success, creates the missing "cfg" folder, and must
// leave a file only its owner can read or write.
TEST(SettingsFile, SavedFileIsReadBackTheSameAndDocumentsEveryKey) {
  TempDir dir;
  const std::string path = dir.file("cfg/kestrelink.toml");
  const TransferOptions o = fullOptions();
  ASSERT_FALSE(SettingsFile::save(path, o));
  TransferOptions back;
  const SettingsLoadResult r = SettingsFile::load(path, back);
  EXPECT_TRUE(r.clean());
  EXPECT_EQ(r.source, SettingsSource::SettingsFile);
  expectSame(back, o);
  // Every key line follows a comment line that says what it means.
  const std::string text = test::readFile(path);
  // Walks the text line by line; at is the start of the current line and nl its ending newline.
  size_t keys = 0, at = 0;
  for (size_t nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1) {
    const std::string line = text.substr(at, nl - at);
    // Blank lines, comments and section headers are not keys.
    if (line.empty() || line[0] == '#' || line[0] == '[') continue;
    ++keys;
    // at - 1 is the newline ending the previous line, so searching back from at - 2 finds the
    // newline before that one; prev + 1 is the first character of the previous line, and when that
    // line is the first, npos + 1 wraps to 0.
    const size_t prev = text.rfind('\n', at - 2);
    EXPECT_EQ(text[prev + 1], '#') << line;
  }
  // One per key in kFullFile: 9 in [line], 1 each in [port] and [partner], 4 in [kanji], 3 in
  // [transfer] and 3 in [window].
  EXPECT_EQ(keys, 21u);
  EXPECT_NE(text.find("Default 115200"), std::string::npos);
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// A device name holding a quote, a backslash, a newline and a section header must be quoted on
// save; had it leaked out as TOML, speed would load as 1 instead of the default.
TEST(SettingsFile, HostileDeviceNameRoundTripsAsText) {
  TempDir dir;
  TransferOptions o;
  o.port = "/dev/tty\"USB\\0\n[line]\nspeed = 1";
  ASSERT_FALSE(SettingsFile::save(dir.file("kestrelink.toml"), o));
  TransferOptions back;
  const SettingsLoadResult r = SettingsFile::load(dir.file("kestrelink.toml"), back);
  EXPECT_TRUE(r.clean());
  EXPECT_EQ(back.port, o.port);
  EXPECT_EQ(back.line.speed, kDefaultLineSpeed);
}

// A missing file is not a problem: no warnings, source Defaults, every field reset, and no folder
// made on the way.
TEST(SettingsFile, MissingOrUnreadableFile) {
  TempDir dir;
  TransferOptions o;
  o.line.speed = 4800;
  SettingsLoadResult r = SettingsFile::load(dir.file("none/kestrelink.toml"), o);
  EXPECT_TRUE(r.clean());
  EXPECT_EQ(r.source, SettingsSource::Defaults);
  EXPECT_EQ(o.line.speed, kDefaultLineSpeed);
  EXPECT_NE(access(dir.file("none").c_str(), F_OK), 0);  // loading creates nothing

  // A folder where the file should be cannot be read: said, and the defaults in full.
  ASSERT_EQ(mkdir(dir.file("kestrelink.toml").c_str(), 0700), 0);
  // Set again so that a load that skipped resetting would leave 4800 visible.
  o.line.speed = 4800;
  r = SettingsFile::load(dir.file("kestrelink.toml"), o);
  ASSERT_EQ(r.warnings.size(), 1u);
  EXPECT_EQ(r.warnings[0].problem, SettingsProblem::Unreadable);
  // errorNumber carries the system error from the failed read, here the path naming a directory.
  EXPECT_EQ(r.warnings[0].errorNumber, EISDIR);
  EXPECT_EQ(o.line.speed, kDefaultLineSpeed);
}

// Only "Options" exists in each folder, so load, given the new file's path, must turn to the old
// store, convert it, and report OldOptionStore even when nothing in it could be used. A bad DCB
// entry alone costs one warning and the later entries still load; store text that breaks off
// partway through an entry, or has a different first line, costs four.
TEST(SettingsFile, OldOptionStoreInAnyStateIsCarriedOverWithoutCrashing) {
  struct Case {
    const char* what;
    std::string text;  // the old file
    uint32_t speed;
    size_t warnings;
  };
  Dcb d;
  d.BaudRate = 38400;
  d.Parity = 2;
  // Parity 2 and an RTS control field of zero are what the whole case expects to read back as Even
  // and rts false.
  d.flags = dcbflag::Binary | (1u << dcbflag::DtrControlShift);
  std::string hex;
  // Each byte of the 28-byte encoded block becomes two hex digits, high nibble first, giving the
  // 56 digits the entry line carries.
  for (uint8_t b : d.encode()) {
    static const char kHex[] = "0123456789abcdef";
    hex += kHex[b >> 4];
    hex += kHex[b & 15];
  }
  const std::string head = "Kestrelink option store 1\n";
  const std::string rest =
      "HandshakeType 4 4 02000000\nPartnerSoftType 4 4 00000000\nKanjiConv 3 8 0000000000000000\n";
  const Case cases[] = {
      {"whole", head + "DCB 3 28 " + hex + "\n" + rest, 38400, 0},
      {"truncated DCB", head + "DCB 3 20 " + hex.substr(0, 40) + "\n" + rest, kDefaultLineSpeed, 1},
      {"DCB of the wrong type", head + "DCB 4 28 " + hex + "\n" + rest, kDefaultLineSpeed, 1},
      {"garbage hex: it and all after it lost",
       head + "DCB 3 28 " + std::string(56, 'z') + "\n" + rest, kDefaultLineSpeed, 4},
      {"cut off in the middle of a line", (head + "DCB 3 28 " + hex + "\n" + rest).substr(0, 60),
       kDefaultLineSpeed, 4},
      {"another first line", "Some other program 2\nDCB 3 28 " + hex + "\n", kDefaultLineSpeed, 4},
      {"binary noise", std::string("\xff\xfe\0\x01garbage", 11), kDefaultLineSpeed, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    test::writeFile(dir.file("Options"), c.text);
    TransferOptions o;
    const SettingsLoadResult r = SettingsFile::load(dir.file("kestrelink.toml"), o);
    EXPECT_EQ(r.source, SettingsSource::OldOptionStore);
    EXPECT_EQ(o.line.speed, c.speed);
    EXPECT_EQ(r.warnings.size(), c.warnings);
    if (c.speed == 38400) {
      EXPECT_EQ(o.line.parity, Parity::Even);
      EXPECT_FALSE(o.line.rts);  // RTS control "disable" in the block
      EXPECT_EQ(o.handshakeType, HandshakeXonXoff);
      EXPECT_EQ(o.line.handshake, Handshake::XonXoff);
    }
    // The old file is left exactly as it was, and nothing new is written by loading.
    EXPECT_EQ(test::readFile(dir.file("Options")), c.text);
    EXPECT_NE(access(dir.file("kestrelink.toml").c_str(), F_OK), 0);
  }
}

// When both files exist only the new one is read: the old store's handshake is not merged in, so
// handshakeType stays at its default.
TEST(SettingsFile, SettingsFileWinsOverTheOldStore) {
  TempDir dir;
  test::writeFile(dir.file("Options"), "Kestrelink option store 1\nHandshakeType 4 4 02000000\n");
  test::writeFile(dir.file("kestrelink.toml"), "[line]\nspeed = 9600\n");
  TransferOptions o;
  const SettingsLoadResult r = SettingsFile::load(dir.file("kestrelink.toml"), o);
  EXPECT_EQ(r.source, SettingsSource::SettingsFile);
  EXPECT_EQ(o.line.speed, 9600u);
  EXPECT_EQ(o.handshakeType, HandshakeNone);
}

// The third argument to save makes the write fail with a full disk after 100 bytes; the earlier
// file must survive byte for byte and no temporary file may remain.
TEST(AtomicFile, FailedWriteLeavesTheOldFileAndNoLitter) {
  TempDir dir;
  const std::string path = dir.file("kestrelink.toml");
  ASSERT_FALSE(SettingsFile::save(path, TransferOptions{}));
  const std::string before = test::readFile(path);
  // A full disk part way through the new file.
  const std::error_code e = SettingsFile::save(path, fullOptions(), 100);
  EXPECT_EQ(e, std::errc::no_space_on_device);
  EXPECT_EQ(test::readFile(path), before);
  int entries = 0;
  for (const char* name : {"kestrelink.toml"}) entries += access(dir.file(name).c_str(), F_OK) == 0;
  EXPECT_EQ(entries, 1);
  // The loop above checks only the one expected name; ls -A also counts hidden entries, so a
  // leftover temporary file of any name makes the count differ from 1.
  EXPECT_EQ(::system(("test $(ls -A '" + dir.path() + "' | wc -l) -eq 1").c_str()), 0);
  // A folder that cannot be made: the error says so, nothing is written.
  test::writeFile(dir.file("plain"), "x");
  // "plain" is an ordinary file, so the folder below it cannot be made and WriteFileAtomically
  // returns a non-empty error code.
  EXPECT_TRUE(WriteFileAtomically(dir.file("plain/sub/kestrelink.toml"), "x"));
}

}  // namespace
}  // namespace kestrel
