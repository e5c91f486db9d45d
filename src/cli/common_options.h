// The options every transfer subcommand of kestrelink-cli takes (parsed by
// command_line.cpp), usage errors, and how the options change the stored settings for
// one run. Pure functions apart from UsageError (stderr).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "cli/commands.h"
#include "engine/file_type.h"
#include "engine/transfer.h"
#include "kanji/file_names.h"
#include "kanji/text_contents.h"
#include "platform/line_settings.h"

namespace kestrel {
struct TransferOptions;
}  // namespace kestrel

namespace kestrel::cli {

// How much a transfer says on standard error.
enum class Verbosity {
  Quiet,    // errors and the summary only
  Normal,   // progress, the files and the transfer's messages
  Verbose,  // and the protocol's status lines (recovered line errors, headers)
};

// The options every transfer subcommand takes. Unset optionals keep the stored setting.
struct CommonOptions {
  std::string port;                       // --port DEV ("-", "pty" or a device); empty: not given
  std::optional<uint32_t> baud;           // --baud N
  std::optional<Parity> parity;           // --parity none|odd|even|mark|space
  std::optional<StopBits> stopBits;       // --stop-bits 1|1.5|2
  std::optional<int32_t> handshake;       // --handshake none|rts-cts|xon-xoff: 0, 1, 2
  FileType fileType = FileType::Default;  // --type default|text|binary
  std::optional<NameCode> partnerNames;   // --partner-names CODE (--names-euc: euc-jp)
  std::optional<TextCode> partnerText;    // --partner-text CODE (--convert-contents: euc-jp)
  std::optional<TextCode> localText;      // --local-text utf-8|shift-jis
  bool escapeAll = false;                 // --escape-all
  std::string root;                       // --root DIR; empty: not given
  std::optional<TransferProtocol> protocol;  // --protocol auto|zmodem|ymodem|xmodem
  Verbosity verbosity = Verbosity::Normal;   // -q, --quiet; -v, --verbose
  bool json = false;                         // --json: events for scripts instead of lines
};

// A whole decimal number within [min, max]; false otherwise.
bool ParseNumber(const std::string& text, long min, long max, long& value);

// "kestrelink-cli: <message>" and a pointer to --help on stderr; returns kExitUsage.
int UsageError(const std::string& message);

// The root folder of the command-line tool: --root, else $KESTRELINK_ROOT, else "/".
std::string ResolveRoot(const CommonOptions& options);

// Applies the line overrides (baud, parity, stop bits, handshake through applyHandshake),
// the kanji codes (a partner text code also turns contents conversion on), the ZMODEM
// flag and the protocol to options.
void ApplyOverrides(const CommonOptions& common, TransferOptions& options);

}  // namespace kestrel::cli
