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
    "       kestrelink-cli convert --to euc-jp|shift-jis IN OUT\n"
    "\n"
    "Options:\n"
    "  --port DEV          serial device; '-' is standard input/output, 'pty' makes a\n"
    "                      virtual null-modem and prints the path the partner opens\n"
    "  --baud N            line speed\n"
    "  --parity none|odd|even      --stop-bits 1|1.5|2\n"
    "  --handshake none|rts-cts|xon-xoff\n"
    "  --type default|text|binary  how files are transferred\n"
    "  --names-euc         the partner's file names are EUC-JP\n"
    "  --convert-contents  convert text contents between Shift-JIS and EUC-JP\n"
    "  --escape-all        escape all control characters on the line\n"
    "  --root DIR          the folder that stands for the device root (default /)\n"
    "  receive: --dir DIR (default the current folder), --ack-interval N (1..51200),\n"
    "           --resume | --no-resume  keep interrupted files and take them up again\n"
    "  send:    --window N | --no-window\n"
    "  --help, --version\n"
    "\n"
    "The device comes from --port, else $KESTRELINK_PORT, else the stored setting, else\n"
    "/dev/ttyS0. Settings given here apply to this run only.\n"
    "\n"
    "Exit status: 0 every file done, 1 the transfer failed, 2 usage error,\n"
    "3 the port could not be opened, 130 cancelled.\n";

namespace {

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

OptionParse ParseCommonOption(int argc, char** argv, int& i, CommonOptions& o, std::string& error) {
  std::string arg = argv[i];
  std::string name = arg.substr(0, arg.find('='));
  bool hasInlineValue = name.size() != arg.size();
  if (arg == "--help" || arg == "-h") return OptionParse::Help;

  struct Flag {
    const char* name;
    bool CommonOptions::*field;
  };
  static const Flag kFlags[] = {{"--names-euc", &CommonOptions::namesEuc},
                                {"--convert-contents", &CommonOptions::convertContents},
                                {"--escape-all", &CommonOptions::escapeAll}};
  for (const auto& f : kFlags) {
    if (!isFlag(name, f.name)) continue;
    if (hasInlineValue) {
      error = std::string(f.name) + " takes no value";
      return OptionParse::Error;
    }
    o.*f.field = true;
    return OptionParse::Consumed;
  }

  static const char* const kValued[] = {"--port", "--baud", "--parity", "--stop-bits", "--handshake", "--type", "--root"};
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
    if (!ParseNumber(value, 1, 4000000, rate)) {
      error = "invalid value for --baud: '" + value + "' (a line speed such as 115200)";
      return OptionParse::Error;
    }
    o.baud = uint32_t(rate);
  } else if (name == "--parity") {
    if (!choose({"none", "odd", "even"}, chosen)) return OptionParse::Error;
    o.parity = uint8_t(chosen);
  } else if (name == "--stop-bits") {
    if (!choose({"1", "1.5", "2"}, chosen)) return OptionParse::Error;
    o.stopBits = uint8_t(chosen);
  } else if (name == "--handshake") {
    if (!choose({"none", "rts-cts", "xon-xoff"}, chosen)) return OptionParse::Error;
    o.handshake = chosen;
  } else if (name == "--type") {
    if (!choose({"default", "text", "binary"}, chosen)) return OptionParse::Error;
    o.fileType = static_cast<FileType>(chosen);
  }
  return OptionParse::Consumed;
}

int UsageError(const std::string& message) {
  std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", kProgram, message.c_str(), kProgram);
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
  if (c.baud) o.dcb.BaudRate = *c.baud;
  if (c.parity) o.dcb.Parity = *c.parity;
  if (c.stopBits) o.dcb.StopBits = *c.stopBits;
  if (c.handshake) {
    o.handshakeType = *c.handshake;
    applyHandshake(*c.handshake, o.dcb);
  }
  if (c.namesEuc) o.fileNamesEuc = 1;
  if (c.convertContents) o.convertContents = 1;
  if (c.escapeAll) o.zmodem.escapeAllControl = 1;
}

}  // namespace kestrel::cli
