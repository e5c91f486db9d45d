#include "cli/common_options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "settings/transfer_options.h"

namespace kestrel::cli {
namespace {

// Runs the common-option parser over a whole argument list, as a subcommand does;
// words it does not take are collected.
struct Parsed {
  CommonOptions options;
  std::vector<std::string> rest;
  std::string error;
  OptionParse last = OptionParse::NotCommon;
};

Parsed parse(std::vector<std::string> words) {
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  Parsed p;
  int argc = int(argv.size());
  for (int i = 0; i < argc; ++i) {
    p.last = ParseCommonOption(argc, argv.data(), i, p.options, p.error);
    if (p.last == OptionParse::Error || p.last == OptionParse::Help) return p;
    if (p.last == OptionParse::NotCommon) p.rest.push_back(argv[i]);
  }
  return p;
}

TEST(CliOptions, CommonOptionsAreTakenAndTheRestLeft) {
  Parsed p = parse({"--port",
                    "pty",
                    "--baud=57600",
                    "a.txt",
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
                    "b.txt"});
  ASSERT_EQ(p.last, OptionParse::NotCommon) << p.error;
  EXPECT_EQ(p.options.port, "pty");
  EXPECT_EQ(p.options.baud, 57600u);
  EXPECT_EQ(p.options.parity, Parity::Even);
  EXPECT_EQ(p.options.stopBits, StopBits::OneAndHalf);
  EXPECT_EQ(p.options.handshake, 1);
  EXPECT_EQ(p.options.fileType, FileType::Text);
  EXPECT_EQ(p.options.partnerNames, NameCode::EucJp);
  EXPECT_EQ(p.options.partnerText, TextCode::EucJp);
  EXPECT_FALSE(p.options.localText);
  EXPECT_TRUE(p.options.escapeAll);
  EXPECT_EQ(p.options.root, "/srv");
  EXPECT_EQ(p.rest, (std::vector<std::string>{"a.txt", "--dir", "x", "b.txt"}));
}

TEST(CliOptions, BadValuesAreUsageErrorsNamingTheOption) {
  struct Case {
    std::vector<std::string> words;
    const char* mentions;
  };
  const Case cases[] = {
      {{"--baud"}, "--baud"},
      {{"--baud", "fast"}, "--baud"},
      {{"--baud", "0"}, "--baud"},
      {{"--baud", "-9600"}, "--baud"},
      {{"--baud", "99999999999999999999"}, "--baud"},
      {{"--parity", "marks"}, "--parity"},
      {{"--baud", "20000001"}, "--baud"},
      {{"--stop-bits", "3"}, "--stop-bits"},
      {{"--handshake", "dtr"}, "--handshake"},
      {{"--type", "TEXT"}, "--type"},
      {{"--port="}, "--port"},
      {{"--escape-all=yes"}, "--escape-all"},
      {{"--names-euc=1"}, "--names-euc"},
      {{"--partner-names", "sjis"}, "--partner-names"},
      {{"--partner-names"}, "--partner-names"},
      {{"--partner-text", "latin-1"}, "--partner-text"},
      {{"--local-text", "euc-jp"}, "--local-text"},
      {{"--local-text="}, "--local-text"},
  };
  for (const auto& c : cases) {
    Parsed p = parse(c.words);
    EXPECT_EQ(p.last, OptionParse::Error) << c.words[0];
    EXPECT_NE(p.error.find(c.mentions), std::string::npos) << p.error;
  }
  EXPECT_EQ(parse({"--help"}).last, OptionParse::Help);
}

TEST(CliOptions, OverridesChangeOnlyWhatWasGiven) {
  TransferOptions o;
  o.line.speed = 9600;
  o.line.parity = Parity::Odd;
  o.line.handshake = Handshake::XonXoff;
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
  EXPECT_EQ(o.zmodem.escapeAllControl, 1);
  EXPECT_EQ(o.partnerNames, NameCode::Utf8);
  EXPECT_EQ(o.convertContents, 0);
}

TEST(CliOptions, KanjiCodesAndTheirShorthands) {
  struct Case {
    std::vector<std::string> words;
    NameCode names;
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
  for (const auto& c : cases) {
    Parsed p = parse(c.words);
    ASSERT_EQ(p.last, c.words.empty() ? OptionParse::NotCommon : OptionParse::Consumed) << p.error;
    TransferOptions o;
    o.partnerNames = NameCode::ShiftJis;
    o.partnerText = TextCode::Utf8;
    o.localText = TextCode::ShiftJis;
    ApplyOverrides(p.options, o);
    const std::string what = c.words.empty() ? "nothing" : c.words[0];
    EXPECT_EQ(o.partnerNames, c.names) << what;
    EXPECT_EQ(o.convertContents, c.convert) << what;
    EXPECT_EQ(o.partnerText, c.partnerText) << what;
    EXPECT_EQ(o.localText, c.localText) << what;
  }
}

}  // namespace
}  // namespace kestrel::cli
