#include "cli/command_line.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <functional>
#include <iterator>
#include <memory>
#include <regex>
#include <sstream>
#include <utility>

#include "cli/translate.h"
#include "kanji/file_names.h"
#include "kanji/text_contents.h"
#include "platform/line_settings.h"
#include "settings/transfer_options.h"

namespace kestrel::cli {
namespace {

// Above every rate a serial driver of today makes; the device decides within it.
constexpr long kMaxLineSpeed = 20000000;
constexpr long kMaxWaitSeconds = 24L * 3600 * 365;
constexpr long kMaxWindow = 0x7FFFFFFF;

// Takes an option's value: stores it and returns "", or says what the option takes.
using Taker = std::function<std::string(const std::string& value)>;

std::string invalid(const std::string& value, const std::string& takes) {
  return Format(Tr("invalid value '{}' ({})"), {value, takes});
}

// A usage error in our words, thrown as CLI11 throws its own.
CLI::ValidationError usageError(const std::string& message) {
  return CLI::ValidationError(message, CLI::ExitCodes::ValidationError);
}

// The long name of "-w,--window" ("--window"), for messages.
std::string longName(const std::string& names) {
  const size_t at = names.find("--");
  return at == std::string::npos ? names : names.substr(at, names.find(',', at) - at);
}

// An option with a value. It is taken while the command line is read, so that of two
// options that set the same thing (--type and -a, --names-euc and --partner-names) the
// later word wins, as users expect.
CLI::Option* addValue(CLI::App& app, const std::string& names, const std::string& valueName,
                      const std::string& help, Taker take) {
  const std::string shown = longName(names);
  CLI::Option* option = app.add_option_function<std::string>(
      names,
      [shown, take](const std::string& value) {
        if (value.empty()) throw usageError(Format(Tr("{} needs a value"), {shown}));
        if (std::string why = take(value); !why.empty()) throw usageError(shown + ": " + why);
      },
      help);
  option->type_name(valueName)->trigger_on_parse();
  return option;
}

CLI::Option* addFlag(CLI::App& app, const std::string& names, const std::string& help,
                     std::function<void()> set) {
  return app.add_flag_callback(names, std::move(set), help)
      ->disable_flag_override()
      ->trigger_on_parse();
}

// One of a few words; `store` gets the index of the word given. The words, joined by
// '|', are the value's name in --help (the completion test reads them from there).
CLI::Option* addChoice(CLI::App& app, const std::string& names,
                       const std::vector<std::string>& words, const std::string& help,
                       std::function<void(size_t)> store) {
  std::string valueName, takes;
  for (size_t i = 0; i < words.size(); ++i) {
    valueName += (i ? "|" : "") + words[i];
    takes += (i == 0 ? "" : i + 1 == words.size() ? Tr(" or ") : ", ") + words[i];
  }
  return addValue(app, names, valueName, help, [words, takes, store](const std::string& value) {
    for (size_t i = 0; i < words.size(); ++i)
      if (value == words[i]) {
        store(i);
        return std::string();
      }
    return invalid(value, takes);
  });
}

// A whole number within [min, max] into `target`.
Taker number(long min, long max, std::optional<long>& target, const std::string& takes) {
  return [min, max, &target, takes](const std::string& value) {
    long n = 0;
    if (!ParseNumber(value, min, max, n)) return invalid(value, takes);
    target = n;
    return std::string();
  };
}

// A word kept as it is (a device, a folder, a code name checked later).
Taker text(std::string& target) {
  return [&target](const std::string& value) {
    target = value;
    return std::string();
  };
}

// A code by its name into `target`; `allowed` narrows the codes taken.
template <typename Code>
Taker code(bool (*parse)(std::string_view, Code&), std::optional<Code>& target,
           const std::string& takes, bool (*allowed)(Code) = nullptr) {
  return [parse, &target, takes, allowed](const std::string& value) {
    Code found;
    if (!parse(value, found) || (allowed && !allowed(found))) return invalid(value, takes);
    target = found;
    return std::string();
  };
}

const char kLine[] = "Line";
const char kFiles[] = "Files and codes";
const char kOutput[] = "Output";
const char kProtocol[] = "Protocol";

void addLineOptions(CLI::App& app, CommonOptions& o) {
  addValue(app, "--port", "DEV",
           "serial device; '-' is standard input and output, 'pty' makes a virtual null-modem "
           "and prints the partner's command",
           text(o.port))
      ->group(kLine);
  addValue(app, "--baud", "N",
           "line speed in bits per second (default 115200, or the stored setting); a speed "
           "the device refuses is an error",
           [&o](const std::string& v) {
             long rate = 0;
             if (!ParseNumber(v, 1, kMaxLineSpeed, rate))
               return invalid(v, Tr("a line speed such as 115200"));
             o.baud = uint32_t(rate);
             return std::string();
           })
      ->group(kLine);
  addValue(app, "--parity", "none|odd|even|mark|space", "parity of each character",
           [&o](const std::string& v) {
             o.parity = ParseParity(v);
             return o.parity ? std::string() : invalid(v, Tr("none, odd, even, mark or space"));
           })
      ->group(kLine);
  addValue(app, "--stop-bits", "1|1.5|2", "stop bits", [&o](const std::string& v) {
    o.stopBits = ParseStopBits(v);
    return o.stopBits ? std::string() : invalid(v, Tr("1, 1.5 or 2"));
  })->group(kLine);
  addChoice(app, "--handshake", {"none", "rts-cts", "xon-xoff"}, "flow control", [&o](size_t i) {
    o.handshake = int32_t(i);
  })->group(kLine);
  addFlag(app, "-e,--escape-all", "escape all control characters on the line", [&o] {
    o.escapeAll = true;
  })->group(kLine);
}

void addFileOptions(CLI::App& app, CommonOptions& o) {
  addChoice(app, "--type", {"default", "text", "binary"},
            "how files are transferred: as the sender asks, as text, or unchanged",
            [&o](size_t i) { o.fileType = static_cast<FileType>(i); })
      ->group(kFiles);
  addFlag(app, "-a", "the same as --type text", [&o] {
    o.fileType = FileType::Text;
  })->group(kFiles);
  addFlag(app, "-b", "the same as --type binary", [&o] {
    o.fileType = FileType::Binary;
  })->group(kFiles);
  addValue(app, "--partner-names", "utf-8|shift-jis|euc-jp",
           "the code of the partner's file names (utf-8: unconverted)",
           code(parseNameCode, o.partnerNames, Tr("utf-8, shift-jis or euc-jp")))
      ->group(kFiles);
  addValue(app, "--partner-text", "utf-8|shift-jis|euc-jp",
           "convert the contents of text files from and to this code",
           code(parseTextCode, o.partnerText, Tr("utf-8, shift-jis or euc-jp")))
      ->group(kFiles);
  addValue(app, "--local-text", "utf-8|shift-jis", "the code of text files here (default utf-8)",
           code(parseTextCode, o.localText, Tr("utf-8 or shift-jis"), isLocalTextCode))
      ->group(kFiles);
  addFlag(app, "--names-euc", "the same as --partner-names euc-jp", [&o] {
    o.partnerNames = NameCode::EucJp;
  })->group(kFiles);
  addFlag(app, "--convert-contents", "the same as --partner-text euc-jp", [&o] {
    o.partnerText = TextCode::EucJp;
  })->group(kFiles);
  addValue(app, "--root", "DIR", "no file is read or written outside this folder (default /)",
           text(o.root))
      ->group(kFiles);
}

void addOutputOptions(CLI::App& app, CommonOptions& o) {
  addFlag(app, "-q,--quiet", "errors and the summary only", [&o] {
    o.verbosity = Verbosity::Quiet;
  })->group(kOutput);
  addFlag(app, "-v,--verbose", "the protocol's status lines as well", [&o] {
    o.verbosity = Verbosity::Verbose;
  })->group(kOutput);
  addFlag(app, "--json", "one JSON object per line and event on standard error, for scripts", [&o] {
    o.json = true;
  })->group(kOutput);
}

void addProtocolOption(CLI::App& app, CommonOptions& o) {
  addChoice(app, "--protocol", {"auto", "zmodem", "ymodem", "xmodem"},
            "auto (the default): ZMODEM, and a YMODEM batch when the receiver asks for one; the "
            "others force that protocol. XMODEM carries one file and no name or size: receive "
            "needs --output FILE",
            [&o](size_t i) { o.protocol = static_cast<TransferProtocol>(i); })
      ->group(kProtocol);
}

void addCommonOptions(CLI::App& app, CommonOptions& o) {
  addLineOptions(app, o);
  addProtocolOption(app, o);
  addFileOptions(app, o);
  addOutputOptions(app, o);
}

void addReceive(CLI::App& app, Invocation& inv) {
  CLI::App* sub = app.add_subcommand("receive", "receive the files a sender sends, into a folder");
  sub->callback([&inv] { inv.command = Command::Receive; });
  ReceiveArguments& r = inv.receive;
  addValue(*sub, "--dir", "DIR", "the folder received files go to (default: the current folder)",
           text(r.dir));
  addValue(*sub, "-w,--ack-interval", "N",
           "bytes between acknowledgements announced to the sender, 0..51200 (default 0: the "
           "sender streams)",
           number(0, maxRecvAckInterval, r.ackInterval,
                  Tr("0, no interval: the sender streams; or up to 51200")));
  addValue(
      *sub, "--wait", "SECONDS",
      "how long to wait for a sender (default about 15 s; on a virtual line and with 0: "
      "until Ctrl-C)",
      number(0, kMaxWaitSeconds, r.waitSeconds, Tr("a number of seconds; 0 waits until Ctrl-C")));
  addFlag(*sub, "-r,--resume", "keep interrupted files and take them up again",
          [&r] { r.resume = true; });
  addFlag(*sub, "--no-resume", "do not (when the stored setting says so)",
          [&r] { r.resume = false; });
  addChoice(*sub, "--existing", {"replace", "keep-both", "skip"},
            "a received file whose name is taken: replaces the old one (default), is stored "
            "beside it as 'name (1).ext', or is skipped; where the sender asks for more care "
            "(sz -p, -n), the more careful of the two is done",
            [&r](size_t i) {
              static const ExistingFileRule kRules[] = {
                  ExistingFileRule::Replace, ExistingFileRule::KeepBoth, ExistingFileRule::Skip};
              r.existing = kRules[i];
            });
  addFlag(*sub, "-y", "the same as --existing replace",
          [&r] { r.existing = ExistingFileRule::Replace; });
  addFlag(*sub, "-p", "the same as --existing skip", [&r] { r.existing = ExistingFileRule::Skip; });
  addCommonOptions(*sub, inv.common);
  addValue(*sub, "--output", "FILE",
           "with --protocol xmodem, which carries no name or size: the file that stores what "
           "the sender sends (below --dir when relative); the Ctrl-Z bytes that end its last "
           "block are the sender's padding and are removed",
           text(r.output))
      ->group(kProtocol);
}

void addSend(CLI::App& app, Invocation& inv) {
  CLI::App* sub = app.add_subcommand("send", "send files as one batch, in the order given");
  sub->callback([&inv] { inv.command = Command::Send; });
  SendArguments& s = inv.send;
  sub->add_option("FILE", s.files, "the files to send ('--' before names that begin with '-')")
      ->type_name("");
  addValue(*sub, "-w,--window", "N",
           "send at most N bytes ahead of the receiver's acknowledgements",
           number(0, kMaxWindow, s.window, Tr("a number of bytes")));
  addFlag(*sub, "--no-window", "stream without waiting for acknowledgements",
          [&s] { s.noWindow = true; });
  addCommonOptions(*sub, inv.common);
}

void addConvert(CLI::App& app, Invocation& inv) {
  CLI::App* sub = app.add_subcommand(
      "convert",
      "convert a text between Shift-JIS, EUC-JP and UTF-8 ('-': standard input, output)");
  sub->callback([&inv] { inv.command = Command::Convert; });
  ConvertArguments& c = inv.convert;
  const std::string codes =
      "shift-jis (sjis, cp932, ms932, windows-31j), euc-jp (eucjp), utf-8 (utf8)";
  addValue(*sub, "--from", "CODE",
           "the code of IN: " + codes + "; without it, the other of euc-jp and shift-jis",
           text(c.from));
  addValue(*sub, "--to", "CODE", "the code of OUT (required)", text(c.to));
  sub->add_option("IN", c.paths, "the text, and where its conversion goes")->type_name("OUT");
  sub->footer("On failure a file OUT is left as it was.");
}

const char kFooter[] =
    "The device comes from --port, else $KESTRELINK_PORT, else the stored setting,\n"
    "else /dev/ttyS0; the line runs at 115200 baud 8N1 unless the stored settings or\n"
    "the options say otherwise. Settings given here apply to this run only. File\n"
    "names here are UTF-8; a character the partner's code lacks is sent as '_'.\n"
    "\n"
    "Exit status: 0 every file done (or skipped as --existing or the sender asked),\n"
    "1 the transfer failed or a file was not stored whole, 2 usage error,\n"
    "3 the port could not be opened or refused a line setting, 130 cancelled.";

// The help's width: a terminal of 80 columns shows every line whole.
constexpr size_t kHelpWidth = 79;
// Where the descriptions start.
constexpr size_t kHelpColumn = 30;

// Words of text in lines of at most `width` columns (a word longer than that stands
// alone). No line but the first starts with '-': the completion and manual page checks
// take an indented line that starts with one for an option's.
std::string wrap(const std::string& text, size_t width) {
  std::vector<std::vector<std::string>> lines(1);
  size_t used = 0;
  size_t start = 0;
  while (start < text.size()) {
    const size_t space = text.find(' ', start);
    const std::string word =
        text.substr(start, space == std::string::npos ? std::string::npos : space - start);
    start = space == std::string::npos ? text.size() : space + 1;
    if (word.empty()) continue;
    if (!lines.back().empty() && used + 1 + word.size() > width) {
      lines.emplace_back();
      used = 0;
      // A line would start with '-': the word before it comes along.
      std::vector<std::string>& previous = lines[lines.size() - 2];
      if (word[0] == '-' && previous.size() > 1) {
        lines.back().push_back(previous.back());
        previous.pop_back();
        used = lines.back().back().size();
      }
    }
    used += (lines.back().empty() ? 0 : 1) + word.size();
    lines.back().push_back(word);
  }
  std::string out;
  for (const auto& line : lines) {
    if (!out.empty()) out += '\n';
    for (size_t i = 0; i < line.size(); ++i) out += (i ? " " : "") + line[i];
  }
  return out;
}

// CLI11's formatter with the descriptions wrapped to the help's width (its own writes
// each on one line, however long). The whole help indents each command's part by two
// more columns, so the widths leave room for that.
class HelpFormatter : public CLI::Formatter {
 public:
  static constexpr size_t kIndent = 2;
  static constexpr size_t kDescriptionWidth = kHelpWidth - kHelpColumn - kIndent;

  HelpFormatter() { column_width(kHelpColumn); }
  std::string make_option_desc(const CLI::Option* option) const override {
    return wrap(CLI::Formatter::make_option_desc(option), kDescriptionWidth);
  }
  std::string make_subcommand(const CLI::App* sub) const override {
    std::stringstream out;
    CLI::detail::format_help(out, sub->get_display_name(),
                             wrap(sub->get_description(), kDescriptionWidth), column_width_);
    return out.str();
  }
  std::string make_description(const CLI::App* app) const override {
    const std::string text = app->get_description();
    return text.empty() ? std::string() : wrap(text, kHelpWidth - kIndent) + "\n";
  }
};

// CLI11's words for a missing value or a value given to a flag, in ours.
std::string usageMessage(const CLI::ParseError& error) {
  const std::string text = error.what();
  static const std::regex missing(R"(^(\S+): \d+ required \S* ?missing$)");
  static const std::regex flagValue(R"(^(\S+) was given a disallowed flag override$)");
  std::smatch m;
  if (std::regex_match(text, m, missing)) return Format(Tr("{} needs a value"), {m[1].str()});
  if (std::regex_match(text, m, flagValue)) {
    const std::string name = m[1].str();
    return Format(Tr("{} takes no value"),
                  {name.rfind('-', 0) == 0 ? name : (name.size() == 1 ? "-" : "--") + name});
  }
  return text;
}

// Words nobody took: an unknown option, or an argument the command has no place for.
std::string strayWord(const std::string& word, Command command) {
  static const char* const kNames[] = {"", "receive", "send", "convert"};
  const std::string name = kNames[int(command)];
  if (word.size() > 1 && word[0] == '-')
    return name.empty() ? Format(Tr("unknown option '{}'"), {word})
                        : Format(Tr("unknown option '{}' for {}"), {word, name});
  switch (command) {
    case Command::None:
      return Format(Tr("unknown command '{}' (receive, send or convert)"), {word});
    case Command::Receive:
      return Tr("receive takes no file names (the sender names the files); use --dir");
    case Command::Convert: return Tr("give one input (IN) and one output (OUT)");
    case Command::Send: break;
  }
  return Format(Tr("unexpected argument '{}'"), {word});
}

// firstWord: the command line's first word. A command named there is the only one that
// can run, and only its options are set up: setting up the others' took most of the
// start-up of a transfer, whose partner may be waiting already. Anything else (no
// command, the whole help, the version, a stray word) gets every command.
void build(CLI::App& app, Invocation& inv, bool& versionAsked, const std::string& firstWord) {
  // Words nobody takes are kept (the commands inherit this) and named in our own words.
  app.allow_extras();
  app.require_subcommand(0, 1);
  app.footer(kFooter);
  app.set_help_flag("-h,--help", "this help, and nothing else");
  app.formatter(std::make_shared<HelpFormatter>());
  app.add_flag("-V,--version", versionAsked, "the version, and nothing else")
      ->disable_flag_override();
  const bool every = firstWord != "receive" && firstWord != "send" && firstWord != "convert";
  if (every || firstWord == "receive") addReceive(app, inv);
  if (every || firstWord == "send") addSend(app, inv);
  if (every || firstWord == "convert") addConvert(app, inv);
}

}  // namespace

std::string XmodemNeedsOutputText() {
  return Tr("XMODEM carries no file name: give the file to store with --output FILE");
}

std::string OutputOnlyForXmodemText() {
  return Tr("--output is for --protocol xmodem (the other protocols name their files)");
}

std::string XmodemOneFileText() { return Tr("XMODEM carries one file: name one FILE"); }

ParseOutcome ParseCommandLine(const std::vector<std::string>& args, Invocation& inv) {
  using Kind = ParseOutcome::Kind;
  CLI::App app("Send and receive files over a serial line with ZMODEM, YMODEM or XMODEM.",
               kProgram);
  bool versionAsked = false;
  build(app, inv, versionAsked, args.empty() ? std::string() : args.front());
  // The whole help, every command's options, for "kestrelink-cli --help" (and "help").
  auto helpText = [&app] {
    return app.help(
        "", app.get_subcommands().empty() ? CLI::AppFormatMode::All : CLI::AppFormatMode::Normal);
  };
  if (!args.empty() && args[0] == "help") return {Kind::Help, helpText()};

  // Everything after "--" is a file name, whatever it looks like.
  const auto mark = std::find(args.begin(), args.end(), "--");
  const std::vector<std::string> names(mark == args.end() ? mark : mark + 1, args.end());
  std::vector<std::string> words(std::make_reverse_iterator(mark), args.rend());  // last first
  try {
    app.parse(words);
  } catch (const CLI::CallForHelp&) {
    return {Kind::Help, helpText()};
  } catch (const CLI::ParseError& e) {
    return {Kind::UsageError, usageMessage(e)};
  }
  if (versionAsked) return {Kind::Version, ""};
  if (const std::vector<std::string> rest = app.remaining(true); !rest.empty())
    return {Kind::UsageError, strayWord(rest.front(), inv.command)};
  if (inv.command == Command::Send) {
    inv.send.files.insert(inv.send.files.end(), names.begin(), names.end());
  } else if (inv.command == Command::Convert) {
    inv.convert.paths.insert(inv.convert.paths.end(), names.begin(), names.end());
  } else if (!names.empty()) {
    return {Kind::UsageError, strayWord(names.front(), inv.command)};
  }
  switch (inv.command) {
    case Command::None:
      return {Kind::UsageError, Tr("no command given (receive, send or convert)")};
    case Command::Send:
      if (inv.send.files.empty()) return {Kind::UsageError, Tr("send needs at least one FILE")};
      if (inv.send.window && inv.send.noWindow)
        return {Kind::UsageError, Tr("--window and --no-window exclude each other")};
      if (inv.common.protocol == TransferProtocol::Xmodem && inv.send.files.size() > 1)
        return {Kind::UsageError, XmodemOneFileText()};
      break;
    case Command::Convert:
      if (inv.convert.paths.size() != 2)
        return {Kind::UsageError, Tr("give one input (IN) and one output (OUT)")};
      break;
    case Command::Receive:
      // With no --protocol the stored setting decides; the command checks that.
      if (inv.common.protocol == TransferProtocol::Xmodem && inv.receive.output.empty())
        return {Kind::UsageError, XmodemNeedsOutputText()};
      if (inv.common.protocol && inv.common.protocol != TransferProtocol::Xmodem &&
          !inv.receive.output.empty())
        return {Kind::UsageError, OutputOnlyForXmodemText()};
      break;
  }
  return {Kind::Run, ""};
}

}  // namespace kestrel::cli
