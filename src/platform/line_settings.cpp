/*
 * Converts the line enums to and from the names used by the settings file and command line, builds
 * the short "115200 8N1" description, and looks up refusals in a LineApplyResult. The name tables
 * are indexed by each enum's number, so their order must match the enum declarations.
 */
#include "platform/line_settings.h"

#include <array>
#include <utility>

namespace kestrel {
namespace {

constexpr std::array<std::string_view, 5> kParityNames = {"none", "odd", "even", "mark", "space"};
constexpr std::array<std::string_view, 3> kStopBitsNames = {"1", "1.5", "2"};
constexpr std::array<std::string_view, 3> kHandshakeNames = {"none", "rts-cts", "xon-xoff"};

// Linear search that casts the matching index to the enum: "odd" is index 1 of kParityNames, so it
// gives Parity::Odd. The match is case-sensitive, so "Odd" gives nullopt.
template <typename E, size_t N>
std::optional<E> parseName(const std::array<std::string_view, N>& names, std::string_view text) {
  for (size_t i = 0; i < N; ++i)
    if (names[i] == text) return static_cast<E>(i);
  return std::nullopt;
}

// A value outside the table, such as a number cast in from elsewhere, gets the name "?" rather
// than a read past the end.
template <size_t N>
std::string_view nameOf(const std::array<std::string_view, N>& names, size_t index) {
  return index < N ? names[index] : std::string_view("?");
}

}  // namespace

bool LineApplyResult::refusedField(LineField field) const { return find(field) != nullptr; }

const LineRefusal* LineApplyResult::find(LineField field) const {
  for (const auto& r : refused)
    if (r.field == field) return &r;
  return nullptr;
}

LineApplyResult LineApplyResult::deviceFault(LineDeviceFault fault, int errorNumber,
                                             std::string device) {
  LineRefusal r;
  r.field = LineField::Device;
  r.fault = fault;
  r.errorNumber = errorNumber;
  r.device = std::move(device);
  return LineApplyResult{{std::move(r)}};
}

std::string_view ParityName(Parity p) { return nameOf(kParityNames, size_t(p)); }
std::string_view StopBitsName(StopBits s) { return nameOf(kStopBitsNames, size_t(s)); }
std::string_view HandshakeName(Handshake h) { return nameOf(kHandshakeNames, size_t(h)); }
std::optional<Parity> ParseParity(std::string_view text) {
  return parseName<Parity>(kParityNames, text);
}
std::optional<StopBits> ParseStopBits(std::string_view text) {
  return parseName<StopBits>(kStopBitsNames, text);
}
std::optional<Handshake> ParseHandshake(std::string_view text) {
  return parseName<Handshake>(kHandshakeNames, text);
}

std::string DescribeLineSettings(const LineSettings& s) {
  static constexpr char kParityLetters[] = "NOEMS";
  std::string text = std::to_string(s.speed) + " 8";
  // The letter is indexed by the parity number, as kParityNames is: speed 9600, Parity::Even and
  // StopBits::Two give "9600 8E2".
  text += size_t(s.parity) < 5 ? kParityLetters[size_t(s.parity)] : '?';
  text += StopBitsName(s.stopBits);
  return text;
}

}  // namespace kestrel
