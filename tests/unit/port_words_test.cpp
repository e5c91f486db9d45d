// The port set-up's typed reports in the command line's words (English without a
// catalogue): one line each, the reason first, the system's reason as the system says it.
#include "cli/port_words.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace kestrel::cli {
namespace {

// Builds a failure on /dev/ttyUSB0 with only the reason and the system error number set, so each
// case adds just the fields its own text needs, such as user, holder or lock file.
OpenFailure failure(OpenFailureReason reason, int err) {
  OpenFailure f;
  f.reason = reason;
  f.device = "/dev/ttyUSB0";
  f.errorNumber = err;
  return f;
}

TEST(PortWords, OpenFailuresSayTheReasonFirst) {
  using R = OpenFailureReason;
  // The expected texts use strerror's own wording, so the checks hold whatever language or C
  // library the system messages come from.
  const std::string noEntry = std::strerror(ENOENT), denied = std::strerror(EACCES);
  OpenFailure dialout = failure(R::NoPermissionDialout, EACCES);
  dialout.user = "ann";
  OpenFailure byLock = failure(R::InUse, EBUSY);
  byLock.heldBy = HeldBy::LockFile;
  byLock.holder = "minicom (pid 42)";
  byLock.lockFile = "/run/lock/LCK..ttyUSB0";
  // byFlock copies byLock, holder and lock file included, and changes only heldBy; its expected
  // text has no lock file in it, so the flock wording must leave that field out even when it is
  // set.
  OpenFailure byFlock = byLock;
  byFlock.heldBy = HeldBy::Flock;
  // InUse with no holder set must fall back to "another program" rather than print an empty name.
  OpenFailure unknownHolder = failure(R::InUse, EBUSY);
  OpenFailure hostile = failure(R::System, ENOENT);
  // The newline and ESC in this name are expected as the four-character escapes \x0a and \x1b, the
  // same form EscapeControls produces, while the rest of the name passes as it is.
  hostile.device = "/dev/tty\n\x1b[2J";
  const struct {
    OpenFailure failure;
    std::string text;
  } cases[] = {
      {failure(R::System, ENOENT), "cannot open /dev/ttyUSB0: " + noEntry},
      {failure(R::NoPermission, EACCES), "cannot open /dev/ttyUSB0: " + denied},
      {dialout, "cannot open /dev/ttyUSB0: " + denied +
                    "; serial devices belong to the group \"dialout\": add yourself with "
                    "\"sudo adduser ann dialout\", then log in again"},
      {byLock,
       "cannot open /dev/ttyUSB0: it is in use by minicom (pid 42) (lock file "
       "/run/lock/LCK..ttyUSB0)"},
      {byFlock,
       "cannot open /dev/ttyUSB0: it is in use by minicom (pid 42), which holds it "
       "with flock"},
      {unknownHolder, "cannot open /dev/ttyUSB0: it is in use by another program"},
      {failure(R::Folder, EISDIR), "cannot open /dev/ttyUSB0: it is a folder, not a serial device"},
      {failure(R::RegularFile, ENOTTY),
       "cannot open /dev/ttyUSB0: it is a regular file, not a serial device"},
      {failure(R::NotTerminal, ENOTTY),
       "cannot open /dev/ttyUSB0: it is not a terminal, so not a serial device"},
      // A device name cannot break the line or move the cursor.
      {hostile, "cannot open /dev/tty\\x0a\\x1b[2J: " + noEntry},
  };
  for (const auto& c : cases) {
    // The cases have no names, so the expected text labels any failure instead.
    SCOPED_TRACE(c.text);
    EXPECT_EQ(OpenFailureText(c.failure), c.text);
  }
  // A default-built OpenFailure must give an empty string, not a line with empty fields.
  EXPECT_EQ(OpenFailureText(OpenFailure{}), "");
}

TEST(PortWords, RefusalsNameWhatWasAskedAndWhatStays) {
  // asked and kept are plain numbers: for Speed the rate itself, for the other fields the enum
  // value cast to uint32_t, which RefusalText turns back into a word such as "even" or "1.5".
  auto refused = [](LineField field, uint32_t asked, uint32_t kept) {
    LineRefusal r;
    r.field = field;
    r.asked = asked;
    r.kept = kept;
    return r;
  };
  // Device faults are read back as the first refusal of a deviceFault result on /dev/ttyS0, so
  // they are worded by the same RefusalText as refused fields.
  auto device = [](LineDeviceFault fault, int err) {
    return LineApplyResult::deviceFault(fault, err, "/dev/ttyS0").refused[0];
  };
  // For XonXoffChars, asked packs both characters in one value, 0x1113 shown as 0x11/0x13, and the
  // kept value is not named; device faults with error number 0 carry no system reason.
  const struct {
    LineRefusal refusal;
    std::string text;
  } cases[] = {
      {refused(LineField::Speed, 921600, 9600),
       "the device refused the line speed 921600 (it stays at 9600)"},
      {refused(LineField::Parity, uint32_t(Parity::Even), uint32_t(Parity::None)),
       "the device refused parity even (it stays at none)"},
      {refused(LineField::StopBits, uint32_t(StopBits::OneAndHalf), uint32_t(StopBits::One)),
       "the device refused 1.5 stop bits (it stays at 1)"},
      {refused(LineField::Handshake, uint32_t(Handshake::RtsCts), uint32_t(Handshake::None)),
       "the device refused handshake rts-cts (it stays at none)"},
      {refused(LineField::XonXoffChars, 0x1113, 0x0013),
       "the device refused the XON/XOFF characters 0x11/0x13"},
      {device(LineDeviceFault::CannotReadSettings, EIO),
       std::string("cannot read the settings of /dev/ttyS0: ") + std::strerror(EIO)},
      {device(LineDeviceFault::CannotApplySettings, EINVAL),
       std::string("cannot apply the settings to /dev/ttyS0: ") + std::strerror(EINVAL)},
      {device(LineDeviceFault::CannotConfigure, 0),
       "/dev/ttyS0 cannot be configured as a serial port"},
      {device(LineDeviceFault::NoPortOpen, 0), "no port is open"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(RefusalText(c.refusal), c.text);
  }
  // RefusalsText joins each refusal's text in order with "; ", so two refusals make one line.
  LineApplyResult two;
  two.refused = {cases[0].refusal, cases[1].refusal};
  EXPECT_EQ(RefusalsText(two), cases[0].text + "; " + cases[1].text);
}

TEST(PortWords, SettingsWarningsNameFileLineAndKey) {
  using P = SettingsProblem;
  // Only key, line and problem are common; min, max, value, choices, errorNumber and detail are
  // set afterwards for the problems whose text uses them.
  auto warning = [](std::string key, int line, P problem) {
    SettingsWarning w;
    w.key = std::move(key);
    w.line = line;
    w.problem = problem;
    return w;
  };
  // min and max are printed as a range, here "outside 1..20000000".
  SettingsWarning range = warning("line.speed", 2, P::OutOfRange);
  range.min = 1;
  range.max = 20000000;
  SettingsWarning word = warning("line.parity", 3, P::NotOneOf);
  word.value = "purple";
  word.choices = {"none", "odd", "even"};
  SettingsWarning unreadable = warning("", 0, P::Unreadable);
  unreadable.errorNumber = EISDIR;
  SettingsWarning damaged = warning("", 4, P::NotSettingsFile);
  damaged.detail = "expected a value";
  SettingsWarning path = warning("window.receive_folder", 5, P::NotAbsolutePath);
  path.value = "Downloads";
  // OldValueUnusable prints "holds" and the value when one is set; the HandshakeType case below,
  // with no value, says "missing or not readable" instead.
  SettingsWarning old = warning("DCB", 0, P::OldValueUnusable);
  old.value = "Parity=9";
  const struct {
    SettingsWarning warning;
    std::string text;
  } cases[] = {
      {range, "/x/kestrelink.toml:2: line.speed: outside 1..20000000; the default is used"},
      {word,
       "/x/kestrelink.toml:3: line.parity: 'purple' is not none, odd or even; the default "
       "is used"},
      {unreadable, std::string("/x/kestrelink.toml: cannot be read (") + std::strerror(EISDIR) +
                       "); all settings are the defaults"},
      {damaged,
       "/x/kestrelink.toml:4: not a settings file (expected a value); all settings are "
       "the defaults"},
      {warning("colour.hue", 7, P::UnknownKey),
       "/x/kestrelink.toml:7: colour.hue: unknown key, "
       "ignored"},
      {warning("line.dtr", 8, P::NotTrueOrFalse),
       "/x/kestrelink.toml:8: line.dtr: not true or false; the default is used"},
      {path,
       "/x/kestrelink.toml:5: window.receive_folder: 'Downloads' is not an absolute path; "
       "the default is used"},
      {old, "/x/kestrelink.toml: DCB: holds Parity=9; the default is used"},
      {warning("HandshakeType", 0, P::OldValueUnusable),
       "/x/kestrelink.toml: HandshakeType: missing or not readable; the default is used"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The file path is passed apart from the warning and begins every line.
    EXPECT_EQ(SettingsWarningText("/x/kestrelink.toml", c.warning), c.text);
  }
}

TEST(PortWords, LockWarningSaysTheRunGoesOn) {
  // A default LockWarning gives an empty string, so the caller can print nothing when there is no
  // warning.
  EXPECT_EQ(LockWarningText(LockWarning{}), "");
  EXPECT_EQ(LockWarningText({"/dev/ttyS0", "/run/lock", EACCES}),
            std::string("cannot lock /dev/ttyS0 (/run/lock: ") + std::strerror(EACCES) +
                "); going on without a lock, so another program could open the device as well");
  // Error number 0 means the lock file kept changing, worded without a system reason; a nonzero
  // one, as with EACCES above, adds the path and strerror.
  EXPECT_EQ(LockWarningText({"/dev/ttyS0", "/run/lock/LCK..ttyS0", 0}),
            "cannot lock /dev/ttyS0 (/run/lock/LCK..ttyS0 keeps changing); going on without a "
            "lock, so another program could open the device as well");
}

}  // namespace
}  // namespace kestrel::cli
