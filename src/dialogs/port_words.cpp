/*
 * Turns the port layer's result records into sentences in the user's language: open failures,
 * refused line settings, settings-file warnings, a device's usability and a device-path check.
 * Each function switches on the record's enum and fills the placeholders of a tr() text. System
 * error numbers become strerror text, and text from outside (user, holder, key, value, device) has
 * its control characters escaped first. A case that needs no message yields an empty string.
 */
#include "dialogs/port_words.h"

#include <QStringList>

#include <cerrno>
#include <cstring>

#include "platform/printable_text.h"

namespace kestrel::ui {
namespace {

// strerror's text is in the locale's 8-bit encoding, hence fromLocal8Bit.
QString systemReason(int errorNumber) { return QString::fromLocal8Bit(std::strerror(errorNumber)); }

QString shown(const std::string& text) { return QString::fromStdString(EscapeControls(text)); }

QString hexChar(uint32_t c) {
  // Only the low byte is shown, as two upper-case hex digits after a lower-case "0x": 17 gives
  // 0x11 and 10 gives 0x0A.
  return QStringLiteral("0x") +
         QStringLiteral("%1").arg(c & 255, 2, 16, QLatin1Char('0')).toUpper();
}

}  // namespace

QString PortWords::openFailure(const OpenFailure& f) {
  using R = OpenFailureReason;
  switch (f.reason) {
    case R::None: return {};
    case R::System:
      switch (f.errorNumber) {
        // These three errors mean the node or its hardware is absent, so the box gives a plain
        // hint instead of the system's words.
        case ENOENT:
        case ENODEV:
        case ENXIO:
          return tr(
              "The serial device is not there: the adapter may be unplugged, or the name "
              "is wrong.");
        default:
          return tr("The serial device could not be opened: %1.").arg(systemReason(f.errorNumber));
      }
    case R::NoPermission:
      return tr("You may not use the serial device: %1.").arg(systemReason(f.errorNumber));
    case R::NoPermissionDialout:
      return tr("You may not use the serial device: %1. It belongs to the group \"dialout\": add "
                "yourself to it (sudo adduser %2 dialout), then log out and in again.")
          .arg(systemReason(f.errorNumber), shown(f.user));
    case R::InUse:
      // Without a known holder, the sentence names no program.
      if (f.holder.empty()) return tr("The serial device is in use by another program.");
      return tr("The serial device is in use by %1.").arg(shown(f.holder));
    case R::Folder:
    case R::RegularFile:
    case R::NotTerminal: return tr("The chosen file is not a serial device.");
  }
  // Reached only for a reason value outside the enumerators.
  return {};
}

QString PortWords::refusal(const LineRefusal& r) {
  auto parity = [](uint32_t p) {
    switch (Parity(p)) {
      case Parity::None: return tr("None");
      case Parity::Odd: return tr("Odd");
      case Parity::Even: return tr("Even");
      case Parity::Mark: return tr("Mark");
      case Parity::Space: return tr("Space");
    }
    // A number outside the enumerators is shown as digits, not dropped; the handshake lambda does
    // the same.
    return QString::number(p);
  };
  auto handshake = [](uint32_t h) {
    switch (Handshake(h)) {
      case Handshake::None: return tr("None");
      case Handshake::RtsCts: return QStringLiteral("RTS/CTS");
      case Handshake::XonXoff: return QStringLiteral("XON/XOFF");
    }
    return QString::number(h);
  };
  auto stopBits = [](uint32_t s) {
    const std::string_view name = StopBitsName(StopBits(s));
    return QString::fromLatin1(name.data(), qsizetype(name.size()));
  };
  // A refusal of a named field is worded from its asked and kept values. Device falls through to
  // the fault switch below.
  switch (r.field) {
    case LineField::Speed:
      return tr("The serial device refused the speed %1 bps; it stays at %2 bps.")
          .arg(r.asked)
          .arg(r.kept);
    case LineField::Parity:
      return tr("The serial device refused parity %1; it stays at %2.")
          .arg(parity(r.asked), parity(r.kept));
    case LineField::StopBits:
      return tr("The serial device refused %1 stop bits; it stays at %2.")
          .arg(stopBits(r.asked), stopBits(r.kept));
    case LineField::Handshake:
      return tr("The serial device refused the handshake %1; it stays at %2.")
          .arg(handshake(r.asked), handshake(r.kept));
    case LineField::XonXoffChars:
      // asked packs both characters, the first in bits 8 to 15 and the second in the low byte:
      // 0x1113 shows as 0x11/0x13.
      return tr("The serial device refused the XON/XOFF characters %1/%2.")
          .arg(hexChar(r.asked >> 8), hexChar(r.asked));
    case LineField::Device: break;
  }
  switch (r.fault) {
    case LineDeviceFault::CannotReadSettings:
      return tr("The settings of the serial device cannot be read: %1.")
          .arg(systemReason(r.errorNumber));
    case LineDeviceFault::CannotApplySettings:
      return tr("The settings cannot be applied to the serial device: %1.")
          .arg(systemReason(r.errorNumber));
    case LineDeviceFault::CannotConfigure:
      return tr("The device cannot be configured as a serial port.");
    case LineDeviceFault::NoPortOpen:
    case LineDeviceFault::None: break;
  }
  // NoPortOpen, None and any Device refusal without a listed fault all end here.
  return tr("No serial port is open.");
}

QString PortWords::refusals(const LineApplyResult& result) {
  QStringList lines;
  // One sentence per refusal, joined by newlines; an empty list gives an empty string.
  for (const LineRefusal& r : result.refused) lines << refusal(r);
  return lines.join(QLatin1Char('\n'));
}

QString PortWords::settingsWarning(const QString& file, const SettingsWarning& w) {
  using P = SettingsProblem;
  QString what;
  switch (w.problem) {
    case P::Unreadable:
      // Unreadable and damaged files return at once: the whole file fell back to the defaults, so
      // no key is named.
      return tr("The settings file %1 cannot be read: %2. All settings are the defaults.")
          .arg(file, systemReason(w.errorNumber));
    case P::NotSettingsFile:
      return tr("The settings file %1 is damaged at line %2 (%3). All settings are the defaults.")
          .arg(file)
          .arg(w.line)
          .arg(shown(w.detail));
    case P::UnknownKey: what = tr("unknown setting, ignored"); break;
    case P::NotWholeNumber: what = tr("not a whole number; the default is used"); break;
    case P::OutOfRange:
      what = tr("outside %1 to %2; the default is used").arg(w.min).arg(w.max);
      break;
    case P::NotTrueOrFalse: what = tr("not true or false; the default is used"); break;
    case P::NotQuotedWord: what = tr("not a quoted word; the default is used"); break;
    case P::NotOneOf: {
      QStringList choices;
      for (const std::string& c : w.choices) choices << QString::fromStdString(c);
      // Choices are joined as "a, b or c". A single choice stands alone, and no choices leaves the
      // list empty; {"none","odd","even"} gives "none, odd or even".
      const QString last = choices.isEmpty() ? QString() : choices.takeLast();
      const QString list =
          choices.isEmpty() ? last : tr("%1 or %2").arg(choices.join(QStringLiteral(", ")), last);
      what = tr("\"%1\" is not %2; the default is used").arg(shown(w.value), list);
      break;
    }
    case P::HoldsNul: what = tr("holds a NUL character; the default is used"); break;
    case P::NotAbsolutePath:
      what = tr("\"%1\" is not an absolute path; the default is used").arg(shown(w.value));
      break;
    case P::NotDeviceList:
      what = tr("not a list of quoted device paths; the default is used");
      break;
    case P::OldValueUnusable:
      // An empty value means the old setting was missing or unreadable; otherwise its content is
      // quoted.
      what = w.value.empty() ? tr("missing or not readable; the default is used")
                             : tr("holds %1; the default is used").arg(shown(w.value));
      break;
  }
  const QString key = shown(w.key);
  // A line of 0 or less drops the line part of the sentence.
  if (w.line > 0) return tr("In %1, line %2, %3: %4.").arg(file).arg(w.line).arg(key, what);
  return tr("In %1, %2: %3.").arg(file, key, what);
}

QString PortWords::deviceState(const DeviceState& state) {
  switch (state.use) {
    // A usable device gets no note; the others get a short phrase.
    case DeviceUse::Usable: return {};
    case DeviceUse::NoPermission: return tr("no permission");
    case DeviceUse::NoPermissionDialout: return tr("no permission (dialout group)");
    case DeviceUse::InUse: return tr("in use by %1").arg(shown(state.holder));
  }
  return {};
}

QString PortWords::deviceCheck(const PortDeviceCheck& check) {
  const QString device = shown(check.device);
  switch (check.error) {
    // No error gives an empty string, and each error gives one sentence naming the escaped device
    // where it helps.
    case PortDeviceError::None: return {};
    case PortDeviceError::Empty: return tr("Choose a serial device.");
    case PortDeviceError::NotFullPath:
      return tr("Give the full path of the device, for example /dev/ttyUSB0.");
    case PortDeviceError::Missing: return tr("No such device: %1").arg(device);
    case PortDeviceError::NotCharacterDevice: return tr("%1 is not a serial device.").arg(device);
  }
  return {};
}

}  // namespace kestrel::ui
