/*
 * Builds the one-line user texts for port and settings problems from the typed reports. Each
 * function switches on the report's kind, picks a translated pattern with Tr, and fills it through
 * Format with device names, paths and values passed through EscapeControls, the system's strerror
 * text, and settings spelt as the options spell them. RefusalsText joins the texts from
 * RefusalText, and problemText supplies the tail of SettingsWarningText.
 */
#include "cli/port_words.h"

#include <cstring>

#include "cli/translate.h"
#include "platform/printable_text.h"

namespace kestrel::cli {
namespace {

std::string systemReason(int errorNumber) { return std::strerror(errorNumber); }

// An unknown holder (empty name) is called "another program".
std::string holderText(const std::string& holder) {
  return holder.empty() ? std::string(Tr("another program")) : holder;
}

// Gives two uppercase hex digits of the low byte only: 0x13 gives "0x13", and so does 0x113.
std::string hexChar(uint32_t c) {
  static const char kHex[] = "0123456789ABCDEF";
  return std::string("0x") + kHex[(c >> 4) & 15] + kHex[c & 15];
}

// The higher byte comes first: 0x1113 gives "0x11/0x13".
std::string xonXoffText(uint32_t both) { return hexChar(both >> 8) + "/" + hexChar(both & 255); }

// A setting's value as the command line's options write it.
std::string valueText(LineField field, uint32_t value) {
  // The number is cast to the field's enum to get its option word; Device, and any field not
  // listed, falls back to the decimal number.
  switch (field) {
    case LineField::Speed: return std::to_string(value);
    case LineField::Parity: return std::string(ParityName(Parity(value)));
    case LineField::StopBits: return std::string(StopBitsName(StopBits(value)));
    case LineField::Handshake: return std::string(HandshakeName(Handshake(value)));
    case LineField::XonXoffChars: return xonXoffText(value);
    case LineField::Device: break;
  }
  return std::to_string(value);
}

std::string quotedValue(const std::string& value) { return "'" + EscapeControls(value) + "'"; }

// What is wrong with one value, without where it is.
std::string problemText(const SettingsWarning& w) {
  using P = SettingsProblem;
  // Unreadable and NotSettingsFile concern the whole file, so their texts say every setting is the
  // default; the others concern one value.
  switch (w.problem) {
    case P::Unreadable:
      return Format(Tr("cannot be read ({}); all settings are the defaults"),
                    {systemReason(w.errorNumber)});
    case P::NotSettingsFile:
      return Format(Tr("not a settings file ({}); all settings are the defaults"),
                    {EscapeControls(w.detail)});
    case P::UnknownKey: return Tr("unknown key, ignored");
    case P::NotWholeNumber: return Tr("not a whole number; the default is used");
    // The range comes from the warning's own bounds: min 1 and max 20000000 give "outside
    // 1..20000000".
    case P::OutOfRange:
      return Format(Tr("outside {}..{}; the default is used"),
                    {std::to_string(w.min), std::to_string(w.max)});
    case P::NotTrueOrFalse: return Tr("not true or false; the default is used");
    case P::NotQuotedWord: return Tr("not a quoted word; the default is used");
    case P::NotOneOf:
      return Format(Tr("{} is not {}; the default is used"),
                    {quotedValue(w.value), ChoiceList(w.choices)});
    case P::HoldsNul: return Tr("holds a NUL character; the default is used");
    case P::NotAbsolutePath:
      return Format(Tr("{} is not an absolute path; the default is used"), {quotedValue(w.value)});
    case P::NotDeviceList: return Tr("not a list of quoted device paths; the default is used");
    case P::OldValueUnusable:
      // An empty value means the old value could not be found or read at all.
      return w.value.empty()
                 ? std::string(Tr("missing or not readable; the default is used"))
                 : Format(Tr("holds {}; the default is used"), {EscapeControls(w.value)});
  }
  // Reached only for a problem value outside the enum.
  return "";
}

}  // namespace

std::string ChoiceList(const std::vector<std::string>& words) {
  std::string text;
  for (size_t i = 0; i < words.size(); ++i) {
    // Every gap but the last gets ", " and the last a translated " or ": {"a","b","c"} gives "a, b
    // or c", {"a"} gives "a", and no words give an empty text.
    if (i > 0) text += i + 1 == words.size() ? Tr(" or ") : ", ";
    text += words[i];
  }
  return text;
}

std::string OpenFailureText(const OpenFailure& f) {
  using R = OpenFailureReason;
  const std::string device = EscapeControls(f.device);
  // None gives an empty text; System and NoPermission share one message, while NoPermissionDialout
  // adds the group hint with f.user as the name to add.
  switch (f.reason) {
    case R::None: return "";
    case R::System:
    case R::NoPermission:
      return Format(Tr("cannot open {}: {}"), {device, systemReason(f.errorNumber)});
    case R::NoPermissionDialout:
      return Format(Tr("cannot open {0}: {1}; serial devices belong to the group \"dialout\": "
                       "add yourself with \"sudo adduser {2} dialout\", then log in again"),
                    {device, systemReason(f.errorNumber), f.user});
    case R::InUse:
      switch (f.heldBy) {
        case HeldBy::LockFile:
          return Format(Tr("cannot open {}: it is in use by {} (lock file {})"),
                        {device, holderText(f.holder), EscapeControls(f.lockFile)});
        case HeldBy::Flock:
          return Format(Tr("cannot open {}: it is in use by {}, which holds it with flock"),
                        {device, holderText(f.holder)});
        // A holder known only to have the device open gets the plain in-use text below.
        case HeldBy::Open: break;
      }
      return Format(Tr("cannot open {}: it is in use by {}"), {device, holderText(f.holder)});
    case R::Folder:
      return Format(Tr("cannot open {}: it is a folder, not a serial device"), {device});
    case R::RegularFile:
      return Format(Tr("cannot open {}: it is a regular file, not a serial device"), {device});
    case R::NotTerminal:
      return Format(Tr("cannot open {}: it is not a terminal, so not a serial device"), {device});
  }
  return "";
}

std::string LockWarningText(const LockWarning& w) {
  if (w.empty()) return "";
  // A system error names the place and its reason; error number zero means the place kept
  // changing.
  const std::string why = w.errorNumber
                              ? EscapeControls(w.place) + ": " + systemReason(w.errorNumber)
                              : Format(Tr("{} keeps changing"), {EscapeControls(w.place)});
  return Format(Tr("cannot lock {} ({}); going on without a lock, so another program could "
                   "open the device as well"),
                {EscapeControls(w.device), why});
}

std::string RefusalText(const LineRefusal& r) {
  // Both values are spelt as the options spell them; for XonXoffChars the kept value is not shown.
  const std::string asked = valueText(r.field, r.asked), kept = valueText(r.field, r.kept);
  switch (r.field) {
    case LineField::Speed:
      return Format(Tr("the device refused the line speed {} (it stays at {})"), {asked, kept});
    case LineField::Parity:
      return Format(Tr("the device refused parity {} (it stays at {})"), {asked, kept});
    case LineField::StopBits:
      return Format(Tr("the device refused {} stop bits (it stays at {})"), {asked, kept});
    case LineField::Handshake:
      return Format(Tr("the device refused handshake {} (it stays at {})"), {asked, kept});
    case LineField::XonXoffChars:
      return Format(Tr("the device refused the XON/XOFF characters {}"), {asked});
    // A Device refusal carries its meaning in r.fault, which the switch below handles.
    case LineField::Device: break;
  }
  const std::string device = EscapeControls(r.device);
  switch (r.fault) {
    case LineDeviceFault::CannotReadSettings:
      return Format(Tr("cannot read the settings of {}: {}"),
                    {device, systemReason(r.errorNumber)});
    case LineDeviceFault::CannotApplySettings:
      return Format(Tr("cannot apply the settings to {}: {}"),
                    {device, systemReason(r.errorNumber)});
    case LineDeviceFault::CannotConfigure:
      return Format(Tr("{} cannot be configured as a serial port"), {device});
    case LineDeviceFault::NoPortOpen:
    // NoPortOpen, None and any unlisted fault all end in "no port is open".
    case LineDeviceFault::None: break;
  }
  return Tr("no port is open");
}

std::string RefusalsText(const LineApplyResult& result) {
  std::string text;
  for (const LineRefusal& r : result.refused) {
    // A result with no refusals gives an empty text.
    if (!text.empty()) text += "; ";
    text += RefusalText(r);
  }
  return text;
}

std::string SettingsWarningText(const std::string& file, const SettingsWarning& w) {
  std::string where = EscapeControls(file);
  // A line of 0 and an empty key are left out, so then only the file name leads the problem text.
  if (w.line > 0) where += ":" + std::to_string(w.line);
  if (!w.key.empty()) where += ": " + EscapeControls(w.key);
  return where + ": " + problemText(w);
}

}  // namespace kestrel::cli
