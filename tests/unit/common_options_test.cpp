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
  Parsed p = parse({"--port", "pty", "--baud=57600", "a.txt", "--parity", "even", "--stop-bits", "1.5",
                    "--handshake", "rts-cts", "--type", "text", "--names-euc", "--convert-contents",
                    "--escape-all", "--root", "/srv", "--dir", "x", "b.txt"});
  ASSERT_EQ(p.last, OptionParse::NotCommon) << p.error;
  EXPECT_EQ(p.options.port, "pty");
  EXPECT_EQ(p.options.baud, 57600u);
  EXPECT_EQ(p.options.parity, 2);
  EXPECT_EQ(p.options.stopBits, 1);
  EXPECT_EQ(p.options.handshake, 1);
  EXPECT_EQ(p.options.fileType, FileType::Text);
  EXPECT_TRUE(p.options.namesEuc && p.options.convertContents && p.options.escapeAll);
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
      {{"--parity", "mark"}, "--parity"},
      {{"--stop-bits", "3"}, "--stop-bits"},
      {{"--handshake", "dtr"}, "--handshake"},
      {{"--type", "TEXT"}, "--type"},
      {{"--port="}, "--port"},
      {{"--escape-all=yes"}, "--escape-all"},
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
  o.dcb.BaudRate = 9600;
  o.dcb.Parity = 1;
  o.dcb.flags = dcbflag::OutX | dcbflag::InX;
  o.handshakeType = 2;
  CommonOptions c;
  c.baud = 115200u;
  c.handshake = 1;
  c.escapeAll = true;
  ApplyOverrides(c, o);
  EXPECT_EQ(o.dcb.BaudRate, 115200u);
  EXPECT_EQ(o.dcb.Parity, 1);  // not given: kept
  EXPECT_EQ(o.handshakeType, 1);
  EXPECT_EQ(o.dcb.flags & (dcbflag::OutX | dcbflag::InX), 0u);
  EXPECT_NE(o.dcb.flags & dcbflag::OutxCtsFlow, 0u);
  EXPECT_EQ(o.zmodem.escapeAllControl, 1);
  EXPECT_EQ(o.fileNamesEuc, 0);
}

}  // namespace
}  // namespace kestrel::cli
