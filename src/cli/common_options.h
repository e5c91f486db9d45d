// The options every transfer subcommand of kestrelink-cli takes, their parsing, the
// usage text and usage errors, and how the options change the stored settings for
// one run. Pure functions apart from UsageError and PrintUsage (stderr, stdout).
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
};

enum class OptionParse {
  NotCommon,  // argv[i] is not a common option: the subcommand handles it
  Consumed,   // a common option (and its value) was taken; i is at its last word
  Error,      // a common option with a bad or missing value; error says what
  Help,       // --help or -h
};

// Looks at argv[i]. Options take their value as the next word or after "=".
OptionParse ParseCommonOption(int argc, char** argv, int& i, CommonOptions& options,
                              std::string& error);
// Takes the value of option argv[i] (next word or after "="); false when missing.
bool TakeOptionValue(int argc, char** argv, int& i, std::string& value);
// A whole decimal number within [min, max]; false otherwise.
bool ParseNumber(const std::string& text, long min, long max, long& value);
// receive --existing: "replace", "keep-both" or "skip"; false otherwise (Ask is the
// window's alone).
bool ParseExistingFileRule(const std::string& text, ExistingFileRule& rule);

// "kestrelink-cli: <message>" and a pointer to --help on stderr; returns kExitUsage.
int UsageError(const std::string& message);
// The usage text on stdout; returns kExitOk.
int PrintUsage();
extern const char kUsageText[];

// The root folder of the command-line tool: --root, else $KESTRELINK_ROOT, else "/".
std::string ResolveRoot(const CommonOptions& options);

// Applies the line overrides (baud, parity, stop bits, handshake through applyHandshake),
// the kanji codes (a partner text code also turns contents conversion on) and the ZMODEM
// flag to options.
void ApplyOverrides(const CommonOptions& common, TransferOptions& options);

}  // namespace kestrel::cli
