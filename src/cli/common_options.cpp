/*
 * Helpers shared by the transfer subcommands: strict number parsing, the usage-error message, the
 * choice of root folder, and laying the command-line overrides over the stored transfer options
 * for one run.
 */
#include "cli/common_options.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cli/translate.h"
#include "settings/serial_setting_rules.h"
#include "settings/transfer_options.h"

namespace kestrel::cli {

// Digits only, so a sign, a space or a fraction fails, while leading zeros pass ("007" within
// range gives 7). The 18-digit cap keeps the accumulated value below 10^18 before the range check.
bool ParseNumber(const std::string& text, long min, long max, long& value) {
  if (text.empty() || text.size() > 18) return false;
  long v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  if (v < min || v > max) return false;
  value = v;
  return true;
}

int UsageError(const std::string& message) {
  std::fprintf(stderr, "%s: %s\n%s\n", kProgram, message.c_str(),
               Format(Tr("Try '{} --help' for more information."), {kProgram}).c_str());
  return kExitUsage;
}

std::string ResolveRoot(const CommonOptions& options) {
  if (!options.root.empty()) return options.root;
  // An empty KESTRELINK_ROOT counts as unset.
  if (const char* env = std::getenv("KESTRELINK_ROOT"); env && *env) return env;
  return "/";
}

void ApplyOverrides(const CommonOptions& c, TransferOptions& o) {
  if (c.baud) o.line.speed = *c.baud;
  if (c.parity) o.line.parity = *c.parity;
  if (c.stopBits) o.line.stopBits = *c.stopBits;
  if (c.handshake) {
    o.handshakeType = *c.handshake;
    applyHandshake(*c.handshake, o.line);
  }
  if (c.partnerNames) o.partnerNames = *c.partnerNames;
  if (c.partnerText) {
    o.partnerText = *c.partnerText;
    o.convertContents = 1;
  }
  if (c.localText) o.localText = *c.localText;
  // This only turns escaping on; without --escape-all the stored setting stays as it was.
  if (c.escapeAll) o.zmodem.escapeAllControl = 1;
  if (c.protocol) o.protocol = *c.protocol;
}

}  // namespace kestrel::cli
