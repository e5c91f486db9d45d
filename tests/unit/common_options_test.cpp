// The command line of kestrelink-cli as its parser takes it: long and short forms, bad
// values and usage errors, help and version, and how the options change the stored
// settings for one run.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "cli/common_options.h"
#include "settings/transfer_options.h"

namespace kestrel::cli {
namespace {

// Pairs what ParseCommandLine fills in with what it returns, so a test can check the outcome kind
// before it trusts any field of the invocation.
struct Parsed {
  Invocation invocation;
  ParseOutcome outcome;
};

// Starts each parse from a default Invocation, so nothing set by one case carries into the next.
// The outcome comes back as the return value, and the settings arrive through the reference.
Parsed parse(const std::vector<std::string>& words) {
  Parsed p;
  p.outcome = ParseCommandLine(words, p.invocation);
  return p;
}

// Only builds failure messages. The words are joined by single spaces with none in front, so
// {"receive", "-y"} becomes "receive -y" and an empty list becomes an empty string.
std::string shown(const std::vector<std::string>& words) {
  std::string text;
  for (const std::string& w : words) text += (text.empty() ? "" : " ") + w;
  return text;
}

// Feeds every long option once, using both the "--name value" and "--name=value" forms, then
// checks the field each one lands in.
TEST(CliOptions, EveryOptionInItsLongForm) {
  Parsed p = parse({"receive",
                    "--port",
                    "pty",
                    "--baud=57600",
                    "--parity",
                    "even",
                    "--stop-bits",
                    "1.5",
                    "--handshake",
                    "rts-cts",
                    "--type",
                    "text",
                    "--names-euc",
                    "--convert-contents",
                    "--escape-all",
                    "--root",
                    "/srv",
                    "--dir",
                    "x",
                    "--ack-interval",
                    "1024",
                    "--wait=7",
                    "--resume",
                    "--existing",
                    "keep-both",
                    "--protocol",
                    "xmodem",
                    "--output",
                    "fw.bin",
                    "--quiet"});
  // ASSERT rather than EXPECT: if the result is not Run, the checks below would read an invocation
  // that was only partly filled, so the test stops and prints the parser's message instead.
  ASSERT_EQ(p.outcome.kind, ParseOutcome::Kind::Run) << p.outcome.text;
  const Invocation& i = p.invocation;
  EXPECT_EQ(i.command, Command::Receive);
  EXPECT_EQ(i.common.port, "pty");
  EXPECT_EQ(i.common.baud, 57600u);
  EXPECT_EQ(i.common.parity, Parity::Even);
  EXPECT_EQ(i.common.stopBits, StopBits::OneAndHalf);
  // The handshake is stored as a number, and "rts-cts" comes out as 1.
  // OverridesChangeOnlyWhatWasGiven shows that 1 later becomes Handshake::RtsCts.
  EXPECT_EQ(i.common.handshake, 1);
  EXPECT_EQ(i.common.fileType, FileType::Text);
  // --names-euc sets the partner's file-name code, and --convert-contents sets the partner's text
  // code to EUC-JP. The local text stays unset because no --local-text was given.
  EXPECT_EQ(i.common.partnerNames, NameCode::EucJp);
  EXPECT_EQ(i.common.partnerText, TextCode::EucJp);
  EXPECT_FALSE(i.common.localText);
  EXPECT_TRUE(i.common.escapeAll);
  EXPECT_EQ(i.common.root, "/srv");
  EXPECT_EQ(i.common.verbosity, Verbosity::Quiet);
  EXPECT_EQ(i.receive.dir, "x");
  EXPECT_EQ(i.receive.ackInterval, 1024);
  EXPECT_EQ(i.receive.waitSeconds, 7);
  EXPECT_EQ(i.receive.resume, true);
  EXPECT_EQ(i.receive.existing, ExistingFileRule::KeepBoth);
  // The protocol is kept with the common settings, but the XMODEM output file belongs to the
  // receive settings.
  EXPECT_EQ(i.common.protocol, TransferProtocol::Xmodem);
  EXPECT_EQ(i.receive.output, "fw.bin");

  // The same Parsed is reused for the send command. The "--" ends option parsing, so "-b.txt"
  // becomes a file name. Files from both sides of "--" are kept in the order they were given.
  // YMODEM with these files is accepted, since only XMODEM is refused more than one file.
  p = parse({"send", "--window", "4096", "--json", "--verbose", "--protocol=ymodem", "a.txt", "--",
             "-b.txt"});
  ASSERT_EQ(p.outcome.kind, ParseOutcome::Kind::Run) << p.outcome.text;
  EXPECT_EQ(p.invocation.command, Command::Send);
  EXPECT_EQ(p.invocation.common.protocol, TransferProtocol::Ymodem);
  EXPECT_EQ(p.invocation.send.window, 4096);
  EXPECT_TRUE(p.invocation.common.json);
  EXPECT_EQ(p.invocation.common.verbosity, Verbosity::Verbose);
  EXPECT_EQ(p.invocation.send.files, (std::vector<std::string>{"a.txt", "-b.txt"}));
}

// The short options lrzsz users type, each against what its long form sets.
TEST(CliOptions, ShortOptionsMeanWhatLrzszUsersExpect) {
  using Check = std::function<bool(const Invocation&)>;
  // Each case pairs a command line with a predicate over the parsed invocation. This lets one loop
  // check fields of different types.
  const struct {
    std::vector<std::string> words;
    Check holds;
  } cases[] = {
      {{"receive", "-a"}, [](const Invocation& i) { return i.common.fileType == FileType::Text; }},
      {{"send", "-b", "f"},
       [](const Invocation& i) { return i.common.fileType == FileType::Binary; }},
      {{"send", "-e", "f"}, [](const Invocation& i) { return i.common.escapeAll; }},
      {{"receive", "-w", "2048"},
       [](const Invocation& i) { return i.receive.ackInterval == 2048; }},
      {{"send", "-w", "8192", "f"}, [](const Invocation& i) { return i.send.window == 8192; }},
      {{"receive", "-y"},
       [](const Invocation& i) { return i.receive.existing == ExistingFileRule::Replace; }},
      {{"receive", "-p"},
       [](const Invocation& i) { return i.receive.existing == ExistingFileRule::Skip; }},
      {{"receive", "-r"}, [](const Invocation& i) { return i.receive.resume == true; }},
      {{"receive", "--no-resume"}, [](const Invocation& i) { return i.receive.resume == false; }},
      {{"receive", "-q"},
       [](const Invocation& i) { return i.common.verbosity == Verbosity::Quiet; }},
      {{"send", "-v", "f"},
       [](const Invocation& i) { return i.common.verbosity == Verbosity::Verbose; }},
      // Short flags together, as in "rz -ye".
      {{"receive", "-ye"},
       [](const Invocation& i) {
         // "-ye" is split into -y and -e, so both effects must hold at once.
         return i.common.escapeAll && i.receive.existing == ExistingFileRule::Replace;
       }},
      // The later word wins, whichever form it has.
      {{"receive", "--type", "binary", "-a"},
       [](const Invocation& i) { return i.common.fileType == FileType::Text; }},
      {{"receive", "-a", "--type=binary"},
       [](const Invocation& i) { return i.common.fileType == FileType::Binary; }},
      {{"receive", "-y", "--existing", "skip"},
       [](const Invocation& i) { return i.receive.existing == ExistingFileRule::Skip; }},
      {{"receive", "-q", "-v"},
       [](const Invocation& i) { return i.common.verbosity == Verbosity::Verbose; }},
      {{"receive", "--baud", "9600", "--baud", "19200"},
       [](const Invocation& i) { return i.common.baud == 19200u; }},
      // '-' alone is a file name (standard input and output for convert).
      {{"convert", "--to", "euc-jp", "-", "-"},
       [](const Invocation& i) {
         // A lone "-" is taken as a path, not as an option, and both positional slots keep it.
         return i.convert.paths == std::vector<std::string>{"-", "-"} && i.convert.to == "euc-jp";
       }},
  };
  // Every case must parse to Run before its predicate is checked. A failed parse stops the loop
  // and names the command line that caused it.
  for (const auto& c : cases) {
    Parsed p = parse(c.words);
    ASSERT_EQ(p.outcome.kind, ParseOutcome::Kind::Run) << shown(c.words) << ": " << p.outcome.text;
    EXPECT_TRUE(c.holds(p.invocation)) << shown(c.words);
  }
}

// Each case expects a usage error whose text contains a given phrase and spans a single line.
TEST(CliOptions, UsageErrorsAreOneLineNamingTheProblem) {
  // mentions is a substring, not the whole message, so the parser may add context around the
  // phrase being checked.
  const struct {
    std::vector<std::string> words;
    const char* mentions;
  } cases[] = {
      {{}, "no command"},
      {{"fetch"}, "unknown command 'fetch'"},
      {{"--bogus"}, "--bogus"},
      {{"receive", "--baud"}, "--baud needs a value"},
      {{"receive", "--baud", "fast"}, "--baud"},
      {{"receive", "--baud", "0"}, "--baud"},
      {{"receive", "--baud", "-9600"}, "--baud"},
      {{"receive", "--baud", "99999999999999999999"}, "--baud"},
      {{"receive", "--baud", "20000001"}, "--baud"},
      {{"receive", "--parity", "marks"}, "--parity: invalid value 'marks'"},
      {{"receive", "--stop-bits", "3"}, "--stop-bits"},
      {{"send", "--handshake", "dtr", "f"}, "--handshake"},
      {{"receive", "--type", "TEXT"}, "--type"},
      {{"receive", "--port="}, "--port"},
      {{"receive", "--escape-all=yes"}, "--escape-all takes no value"},
      {{"receive", "--names-euc=1"}, "--names-euc"},
      {{"receive", "--partner-names", "sjis"}, "--partner-names"},
      {{"receive", "--partner-names"}, "--partner-names"},
      {{"receive", "--partner-text", "latin-1"}, "--partner-text"},
      {{"receive", "--local-text", "euc-jp"}, "--local-text"},
      {{"receive", "--local-text="}, "--local-text"},
      {{"receive", "--ack-interval", "51201"}, "--ack-interval"},
      {{"receive", "-w", "-1"}, "--ack-interval"},
      {{"receive", "--wait", "soon"}, "--wait"},
      {{"receive", "--existing", "overwrite"}, "--existing"},
      {{"receive", "--protocol", "kermit"}, "--protocol: invalid value 'kermit'"},
      {{"receive", "--protocol", "xmodem"}, "--output FILE"},
      {{"receive", "--protocol", "zmodem", "--output", "x.bin"},
       "--output is for --protocol xmodem"},
      {{"receive", "--output", "x.bin", "--protocol=auto"}, "--output is for --protocol xmodem"},
      {{"send", "--protocol", "xmodem", "a.bin", "b.bin"}, "XMODEM carries one file"},
      {{"receive", "--protocol", "xmodem", "--output="}, "--output needs a value"},
      {{"receive", "--bogus"}, "unknown option '--bogus' for receive"},
      {{"receive", "-8"}, "unknown option '-8' for receive"},
      {{"receive", "stray.txt"}, "receive takes no file names"},
      {{"send"}, "send needs at least one FILE"},
      {{"send", "--window", "4096", "--no-window", "f"}, "exclude each other"},
      {{"send", "--window", "lots", "f"}, "--window"},
      {{"convert", "--to", "euc-jp", "in.txt"}, "one input (IN) and one output (OUT)"},
      {{"convert", "--to", "euc-jp", "a", "b", "c"}, "one input (IN) and one output (OUT)"},
      {{"convert", "--to"}, "--to needs a value"},
  };
  for (const auto& c : cases) {
    Parsed p = parse(c.words);
    // EXPECT rather than ASSERT, so one bad case still lets the rest run and report. Range edges
    // are among the cases: a --baud of 20000001 and an --ack-interval of 51201 are both refused,
    // and "-w -1" under receive is reported by its long name, --ack-interval.
    EXPECT_EQ(p.outcome.kind, ParseOutcome::Kind::UsageError) << shown(c.words);
    EXPECT_NE(p.outcome.text.find(c.mentions), std::string::npos)
        << shown(c.words) << ": " << p.outcome.text;
    // Rejects a newline anywhere in the text, which keeps each error to one terminal line.
    EXPECT_EQ(p.outcome.text.find('\n'), std::string::npos) << p.outcome.text;
  }
}

// "--help", "-h" and the word "help" must all give the same full help, which names every command
// and option listed below.
TEST(CliOptions, HelpAndVersion) {
  // The whole help lists every command's options, short forms with their long ones.
  for (const std::vector<std::string>& words :
       {std::vector<std::string>{"--help"}, {"-h"}, {"help"}}) {
    Parsed p = parse(words);
    ASSERT_EQ(p.outcome.kind, ParseOutcome::Kind::Help) << shown(words);
    // Short "-q" is listed next to long names, so the help is shown to carry short forms as well
    // as long ones.
    for (const char* expected :
         {"receive", "send", "convert", "--ack-interval", "--window", "--escape-all", "--from",
          "--existing", "-q", "--json", "--protocol", "--output"})
      EXPECT_NE(p.outcome.text.find(expected), std::string::npos) << expected;
  }
  // A command's help is its own.
  Parsed p = parse({"receive", "--help"});
  ASSERT_EQ(p.outcome.kind, ParseOutcome::Kind::Help);
  EXPECT_NE(p.outcome.text.find("--dir"), std::string::npos) << p.outcome.text;
  // --no-window is a send option, so its absence shows that the receive help leaves out other
  // commands' options.
  EXPECT_EQ(p.outcome.text.find("--no-window"), std::string::npos) << p.outcome.text;
  // Both version spellings must give Version, and no other field is checked for them.
  for (const char* version : {"--version", "-V"})
    EXPECT_EQ(parse({version}).outcome.kind, ParseOutcome::Kind::Version) << version;
}

// Covers the full help and each command's help in turn.
TEST(CliOptions, EveryHelpFitsATerminalOf80Columns) {
  for (const std::vector<std::string>& words : {std::vector<std::string>{"--help"},
                                                {"receive", "--help"},
                                                {"send", "--help"},
                                                {"convert", "--help"}}) {
    const Parsed p = parse(words);
    ASSERT_EQ(p.outcome.kind, ParseOutcome::Kind::Help) << shown(words);
    std::istringstream lines(p.outcome.text);
    int count = 0;
    // getline splits on '\n', and size() counts bytes, so a line with multibyte characters would
    // reach the limit sooner than its visible width.
    for (std::string line; std::getline(lines, line); ++count)
      EXPECT_LE(line.size(), 80u) << shown(words) << ":\n" << line;
    // More than 10 lines are required, so an empty or truncated help cannot pass the width check
    // by having nothing in it.
    EXPECT_GT(count, 10) << p.outcome.text;
  }
}

// Stored settings are set up first, and only some common options are given, to show which fields
// ApplyOverrides replaces.
TEST(CliOptions, OverridesChangeOnlyWhatWasGiven) {
  TransferOptions o;
  o.line.speed = 9600;
  o.line.parity = Parity::Odd;
  o.line.handshake = Handshake::XonXoff;
  // The stored type is 2 with an XON/XOFF line. After an override of 1, both the type and the
  // line's flow control must move to RTS/CTS.
  o.handshakeType = 2;
  CommonOptions c;
  c.baud = 115200u;
  c.handshake = 1;
  c.escapeAll = true;
  ApplyOverrides(c, o);
  EXPECT_EQ(o.line.speed, 115200u);
  EXPECT_EQ(o.line.parity, Parity::Odd);  // not given: kept
  EXPECT_EQ(o.handshakeType, 1);
  EXPECT_EQ(o.line.handshake, Handshake::RtsCts);
  // escapeAll being true is written as the integer 1 in the ZMODEM settings.
  EXPECT_EQ(o.zmodem.escapeAllControl, 1);
  // The name code comes out as UTF-8, although this CommonOptions sets none and the stored options
  // were never given one. The test pins that value.
  EXPECT_EQ(o.partnerNames, NameCode::Utf8);
  EXPECT_EQ(o.convertContents, 0);
  EXPECT_EQ(o.protocol, TransferProtocol::Auto);  // not given: kept
  // A second ApplyOverrides on the same options shows that a given protocol replaces one already
  // stored, here YMODEM with XMODEM.
  o.protocol = TransferProtocol::Ymodem;
  c.protocol = TransferProtocol::Xmodem;
  ApplyOverrides(c, o);
  EXPECT_EQ(o.protocol, TransferProtocol::Xmodem);
}

// Shows how the name and text code options, and their shorthands, change a fixed set of stored
// code settings.
TEST(CliOptions, KanjiCodesAndTheirShorthands) {
  struct Case {
    std::vector<std::string> words;
    NameCode names;
    // 0 or 1: whether the contents of text files are converted between codes.
    int32_t convert;
    TextCode partnerText, localText;
  };
  // The stored settings these start from: names Shift-JIS, no contents conversion,
  // partner text UTF-8, this machine's text Shift-JIS.
  const Case cases[] = {
      {{}, NameCode::ShiftJis, 0, TextCode::Utf8, TextCode::ShiftJis},
      {{"--names-euc"}, NameCode::EucJp, 0, TextCode::Utf8, TextCode::ShiftJis},
      {{"--partner-names", "utf-8"}, NameCode::Utf8, 0, TextCode::Utf8, TextCode::ShiftJis},
      {{"--partner-names=EUC-JP"}, NameCode::EucJp, 0, TextCode::Utf8, TextCode::ShiftJis},
      {{"--convert-contents"}, NameCode::ShiftJis, 1, TextCode::EucJp, TextCode::ShiftJis},
      {{"--partner-text", "shift-jis"},
       NameCode::ShiftJis,
       1,
       TextCode::ShiftJis,
       TextCode::ShiftJis},
      {{"--local-text", "utf-8"}, NameCode::ShiftJis, 0, TextCode::Utf8, TextCode::Utf8},
      // The last word wins, shorthand or not.
      {{"--names-euc", "--partner-names", "shift-jis"},
       NameCode::ShiftJis,
       0,
       TextCode::Utf8,
       TextCode::ShiftJis},
      {{"--partner-text", "utf-8", "--convert-contents"},
       NameCode::ShiftJis,
       1,
       TextCode::EucJp,
       TextCode::ShiftJis},
  };
  // Every case runs under "receive", so a case with no words checks the stored values unchanged.
  for (const auto& c : cases) {
    std::vector<std::string> words{"receive"};
    words.insert(words.end(), c.words.begin(), c.words.end());
    Parsed p = parse(words);
    ASSERT_EQ(p.outcome.kind, ParseOutcome::Kind::Run) << p.outcome.text;
    // Fresh options for each case, seeded with the starting values named above the table.
    TransferOptions o;
    o.partnerNames = NameCode::ShiftJis;
    o.partnerText = TextCode::Utf8;
    o.localText = TextCode::ShiftJis;
    // As the table shows, --convert-contents turns conversion on and sets the partner text to
    // EUC-JP. --partner-text also turns conversion on, while --local-text alone leaves it off. In
    // the last case, the shorthand given last replaces the earlier UTF-8 partner text.
    ApplyOverrides(p.invocation.common, o);
    const std::string what = shown(words);
    EXPECT_EQ(o.partnerNames, c.names) << what;
    EXPECT_EQ(o.convertContents, c.convert) << what;
    EXPECT_EQ(o.partnerText, c.partnerText) << what;
    EXPECT_EQ(o.localText, c.localText) << what;
  }
}

}  // namespace
}  // namespace kestrel::cli
