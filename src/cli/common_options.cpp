#include "cli/common_options.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "settings/serial_setting_rules.h"
#include "settings/transfer_options.h"

namespace kestrel::cli {

const char kUsageText[] =
    "Usage: kestrelink-cli receive [--dir DIR] [options]\n"
    "       kestrelink-cli send [options] FILE...\n"
    "       kestrelink-cli convert [--from CODE] --to CODE IN OUT\n"
    "\n"
    "Options:\n"
    "  --port DEV          serial device; '-' is standard input/output, 'pty' makes a\n"
    "                      virtual null-modem and prints the path the partner opens\n"
    "  --baud N            line speed in bits per second (default 115200, or the stored\n"
    "                      setting); a speed the device refuses is an error\n"
    "  --parity none|odd|even|mark|space     --stop-bits 1|1.5|2\n"
    "  --handshake none|rts-cts|xon-xoff\n"
    "  --type default|text|binary  how files are transferred\n"
    "  --partner-names utf-8|shift-jis|euc-jp\n"
    "                      the code of the partner's file names (utf-8: unconverted)\n"
    "  --partner-text utf-8|shift-jis|euc-jp\n"
    "                      convert the contents of text files from and to this code\n"
    "  --local-text utf-8|shift-jis  the code of text files here (default utf-8)\n"
    "  --names-euc         the same as --partner-names euc-jp\n"
    "  --convert-contents  the same as --partner-text euc-jp\n"
    "  --escape-all        escape all control characters on the line\n"
    "  --root DIR          no file is read or written outside this folder (default /)\n"
    "  receive: --dir DIR (default the current folder), --ack-interval N (0..51200;\n"
    "           default 0: the sender streams without waiting for acknowledgements),\n"
    "           --wait SECONDS  how long to wait for a sender (0: until Ctrl-C)\n"
    "           --resume | --no-resume  keep interrupted files and take them up again\n"
    "           --existing replace|keep-both|skip  what to do with a file whose name is\n"
    "                   taken: replace it (default), keep both (the new one as\n"
    "                   'name (1).ext') or skip the new one; where the sender asks for\n"
    "                   more care (sz -p, -n), the more careful of the two is done\n"
    "  send:    --window N | --no-window\n"
    "  --help, --version\n"
    "\n"
    "The device comes from --port, else $KESTRELINK_PORT, else the stored setting, else\n"
    "/dev/ttyS0. Settings given here apply to this run only. File names here are\n"
    "UTF-8; a character the partner's code lacks is sent as '_'.\n"
    "\n"
    "Exit status: 0 every file done (or skipped as --existing or the sender asked),\n"
    "1 the transfer failed or a file was not stored whole, 2 usage error,\n"
    "3 the port could not be opened or refused a line setting, 130 cancelled.\n";

namespace {

// Above every rate a serial driver of today makes; the device decides within it.
constexpr long kMaxLineSpeed = 20000000;

bool isFlag(const std::string& arg, const char* name) { return arg == name; }

}  // namespace

bool TakeOptionValue(int argc, char** argv, int& i, std::string& value) {
  const char* arg = argv[i];
  if (const char* eq = std::strchr(arg, '=')) {
    value = eq + 1;
    return true;
  }
  if (i + 1 >= argc) return false;
  value = argv[++i];
  return true;
}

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

bool ParseExistingFileRule(const std::string& text, ExistingFileRule& rule) {
  if (text == "replace") rule = ExistingFileRule::Replace;
  else if (text == "keep-both") rule = ExistingFileRule::KeepBoth;
  else if (text == "skip") rule = ExistingFileRule::Skip;
  else return false;
  return true;
}

OptionParse ParseCommonOption(int argc, char** argv, int& i, CommonOptions& o, std::string& error) {
  std::string arg = argv[i];
  std::string name = arg.substr(0, arg.find('='));
  bool hasInlineValue = name.size() != arg.size();
  if (arg == "--help" || arg == "-h") return OptionParse::Help;

  for (const char* flag : {"--names-euc", "--convert-contents", "--escape-all"}) {
    if (!isFlag(name, flag)) continue;
    if (hasInlineValue) {
      error = std::string(flag) + " takes no value";
      return OptionParse::Error;
    }
    if (name == "--names-euc") o.partnerNames = NameCode::EucJp;
    else if (name == "--convert-contents") o.partnerText = TextCode::EucJp;
    else o.escapeAll = true;
    return OptionParse::Consumed;
  }

  static const char* const kValued[] = {
      "--port", "--baud", "--parity",        "--stop-bits",    "--handshake",
      "--type", "--root", "--partner-names", "--partner-text", "--local-text"};
  bool valued = false;
  for (const char* v : kValued) valued = valued || name == v;
  if (!valued) return OptionParse::NotCommon;

  std::string value;
  if (!TakeOptionValue(argc, argv, i, value) || value.empty()) {
    error = name + " needs a value";
    return OptionParse::Error;
  }
  auto choose = [&](std::initializer_list<const char*> words, int& out) {
    int index = 0;
    for (const char* w : words) {
      if (value == w) {
        out = index;
        return true;
      }
      ++index;
    }
    error = "invalid value for " + name + ": '" + value + "'";
    return false;
  };
  int chosen = 0;
  if (name == "--port") {
    o.port = value;
  } else if (name == "--root") {
    o.root = value;
  } else if (name == "--baud") {
    long rate;
    if (!ParseNumber(value, 1, kMaxLineSpeed, rate)) {
      error = "invalid value for --baud: '" + value + "' (a line speed such as 115200)";
      return OptionParse::Error;
    }
    o.baud = uint32_t(rate);
  } else if (name == "--parity") {
    o.parity = ParseParity(value);
    if (!o.parity) {
      error = "invalid value for --parity: '" + value + "' (none, odd, even, mark or space)";
      return OptionParse::Error;
    }
  } else if (name == "--stop-bits") {
    o.stopBits = ParseStopBits(value);
    if (!o.stopBits) {
      error = "invalid value for --stop-bits: '" + value + "' (1, 1.5 or 2)";
      return OptionParse::Error;
    }
  } else if (name == "--handshake") {
    if (!choose({"none", "rts-cts", "xon-xoff"}, chosen)) return OptionParse::Error;
    o.handshake = chosen;
  } else if (name == "--type") {
    if (!choose({"default", "text", "binary"}, chosen)) return OptionParse::Error;
    o.fileType = static_cast<FileType>(chosen);
  } else if (name == "--partner-names") {
    NameCode code;
    if (!parseNameCode(value, code)) {
      error = "invalid value for --partner-names: '" + value + "' (utf-8, shift-jis or euc-jp)";
      return OptionParse::Error;
    }
    o.partnerNames = code;
  } else {
    TextCode code;
    const bool local = name == "--local-text";
    if (!parseTextCode(value, code) || (local && !isLocalTextCode(code))) {
      error = "invalid value for " + name + ": '" + value + "' (" +
              (local ? "utf-8 or shift-jis" : "utf-8, shift-jis or euc-jp") + ")";
      return OptionParse::Error;
    }
    (local ? o.localText : o.partnerText) = code;
  }
  return OptionParse::Consumed;
}

int UsageError(const std::string& message) {
  std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", kProgram, message.c_str(),
               kProgram);
  return kExitUsage;
}

int PrintUsage() {
  std::fputs(kUsageText, stdout);
  return kExitOk;
}

std::string ResolveRoot(const CommonOptions& options) {
  if (!options.root.empty()) return options.root;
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
  if (c.escapeAll) o.zmodem.escapeAllControl = 1;
}

}  // namespace kestrel::cli
