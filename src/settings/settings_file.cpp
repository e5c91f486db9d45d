/*
 * Reads and writes the user's options as a TOML settings file through one table of keys, each
 * pairing a section and a name with a comment, a reader that turns a toml++ node into an option,
 * and a writer that gives the value's text. parse resets the stored options to their defaults and
 * runs every key it finds through that key's reader. It collects a typed warning for each unknown
 * key or rejected value, sorts the warnings by line, then settles the flow control. load reads the
 * file first, and falls back to the old option store beside it when the file is missing. render
 * walks the same key table in order, and save hands its text to the atomic writer.
 */
#include "settings/settings_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <toml++/toml.h>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>
#include <utility>

#include "platform/user_folders.h"
#include "settings/atomic_file.h"
#include "settings/device_control_block.h"
#include "settings/kanji_options.h"
#include "settings/option_store.h"
#include "settings/partner_rules.h"
#include "settings/serial_setting_rules.h"

namespace kestrel {
namespace {

// No settings file of ours comes near this; a larger one is not read.
constexpr size_t kMaxFileSize = 1 << 20;

// What is wrong with one value (key and line are filled in by the caller); nullopt: fine.
using Problem = std::optional<SettingsWarning>;

// Always returns an engaged Problem, so callers may dereference it at once to add min, max or
// choices.
Problem problem(SettingsProblem what, std::string value = "") {
  SettingsWarning w;
  w.problem = what;
  w.value = std::move(value);
  return w;
}

// For a top-level value that is not a table, key holds only that value's name, with no section
// part.
SettingsWarning unknownKey(const std::string& key, int line) {
  SettingsWarning w;
  w.key = key;
  w.line = line;
  w.problem = SettingsProblem::UnknownKey;
  return w;
}

Problem notOneOf(const std::string& value, std::vector<std::string> choices) {
  Problem p = problem(SettingsProblem::NotOneOf, value);
  p->choices = std::move(choices);
  return p;
}

// One key of the file: where it lives, what its comment says, how it is read from a
// value and written from the options.
struct Key {
  const char* section;
  const char* name;
  const char* comment;  // meaning, unit and default
  // Takes the value into options; what is wrong when the value is not acceptable.
  std::function<Problem(const toml::node&, TransferOptions&)> read;
  std::function<std::string(const TransferOptions&)> write;
};

std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    if (static_cast<unsigned char>(c) < 0x20) {
      static const char kHex[] = "0123456789ABCDEF";
      out += "\\u00";
      out += kHex[(c >> 4) & 15];
      out += kHex[c & 15];
      continue;
    }
    out += c;
  }
  return out + "\"";
}

// value_exact<int64_t> accepts only a TOML integer, so 9600.0 or "9600" gives NotWholeNumber. The
// range is inclusive: with 0..255, the value 300 gives OutOfRange carrying min 0 and max 255. out
// is written only on success.
Problem wantInteger(const toml::node& n, int64_t min, int64_t max, int64_t& out) {
  auto v = n.value_exact<int64_t>();
  if (!v) return problem(SettingsProblem::NotWholeNumber);
  if (*v < min || *v > max) {
    Problem p = problem(SettingsProblem::OutOfRange);
    p->min = min;
    p->max = max;
    return p;
  }
  out = *v;
  return std::nullopt;
}

// Only a TOML boolean is accepted; a quoted "true" or the number 1 gives NotTrueOrFalse and leaves
// out as it was.
Problem wantBool(const toml::node& n, bool& out) {
  auto v = n.value_exact<bool>();
  if (!v) return problem(SettingsProblem::NotTrueOrFalse);
  out = *v;
  return std::nullopt;
}

// Only a TOML string is accepted; a bare number or a list gives NotQuotedWord.
Problem wantWord(const toml::node& n, std::string& out) {
  auto v = n.value_exact<std::string>();
  if (!v) return problem(SettingsProblem::NotQuotedWord);
  out = *v;
  return std::nullopt;
}

// Both ParseExistingFileChoice and ExistingFileChoiceName scan this one table, so the words read
// and the words written cannot drift apart.
constexpr std::pair<ExistingFileChoice, const char*> kExistingFileWords[] = {
    {ExistingFileChoice::Ask, "ask"},
    {ExistingFileChoice::Replace, "replace"},
    {ExistingFileChoice::KeepBoth, "keep-both"},
    {ExistingFileChoice::Skip, "skip"},
};

// The comparison is exact, so "Ask" or "keep_both" give nullopt, which the reader turns into
// NotOneOf.
std::optional<ExistingFileChoice> ParseExistingFileChoice(const std::string& word) {
  for (const auto& [choice, name] : kExistingFileWords)
    if (word == name) return choice;
  return std::nullopt;
}

// A value missing from the table is written as "ask", so the file always holds a word the reader
// takes back.
const char* ExistingFileChoiceName(ExistingFileChoice choice) {
  for (const auto& [c, name] : kExistingFileWords)
    if (c == choice) return name;
  return "ask";
}

// The settings file's words for TransferProtocol.
constexpr std::pair<TransferProtocol, const char*> kProtocolWords[] = {
    {TransferProtocol::Auto, "auto"},
    {TransferProtocol::Zmodem, "zmodem"},
    {TransferProtocol::Ymodem, "ymodem"},
    {TransferProtocol::Xmodem, "xmodem"},
};

// Highest rate a setting may hold; the device decides within it.
constexpr int64_t kMaxSpeed = 20000000;

std::string boolText(bool b) { return b ? "true" : "false"; }

// A true-or-false key of the line settings.
Key lineFlag(const char* name, const char* comment, bool LineSettings::*member) {
  // The member pointer lets one builder serve dtr, rts and parity_check. On a rejected value the
  // member keeps the default it was reset to, since wantBool writes only on success.
  return {"line", name, comment,
          [member](const toml::node& n, TransferOptions& o) { return wantBool(n, o.line.*member); },
          [member](const TransferOptions& o) { return boolText(o.line.*member); }};
}

// A true-or-false key kept in the options as 0 or 1.
Key optionFlag(const char* section, const char* name, const char* comment,
               int32_t TransferOptions::*member) {
  // The value is read into a bool first, so the int32 member only ever receives 0 or 1. On
  // writing, any nonzero value counts as true.
  return {section, name, comment,
          [member](const toml::node& n, TransferOptions& o) -> Problem {
            bool b = false;
            if (auto e = wantBool(n, b)) return e;
            o.*member = b ? 1 : 0;
            return std::nullopt;
          },
          [member](const TransferOptions& o) { return boolText(o.*member != 0); }};
}

// A character code (0-255) of the line settings.
Key lineCharacter(const char* name, const char* comment, uint8_t LineSettings::*member) {
  // The range 0..255 is checked before the narrowing to uint8_t, so a value such as 256 is refused
  // instead of wrapping to 0.
  return {"line", name, comment,
          [member](const toml::node& n, TransferOptions& o) -> Problem {
            int64_t v;
            if (auto e = wantInteger(n, 0, 255, v)) return e;
            o.line.*member = uint8_t(v);
            return std::nullopt;
          },
          [member](const TransferOptions& o) { return std::to_string(o.line.*member); }};
}

// A key whose value is a quoted word: `take` reads the word into the options (an error
// text when it is not one of the words the key knows), `give` gives the word stored.
Key wordKey(const char* section, const char* name, const char* comment,
            std::function<Problem(const std::string&, TransferOptions&)> take,
            std::function<std::string(const TransferOptions&)> give) {
  // take sees the word only after the node has proved to be a string. Whatever give returns is
  // wrapped by quoted, so give returns the bare word.
  return {section, name, comment,
          [take](const toml::node& n, TransferOptions& o) -> Problem {
            std::string w;
            if (auto e = wantWord(n, w)) return e;
            return take(w, o);
          },
          [give](const TransferOptions& o) { return quoted(give(o)); }};
}

// The serial line: speed, character format, flow control and modem lines.
std::vector<Key> lineKeys() {
  // The order of this list is the order of the keys under [line] in the written file.
  return {
      {"line", "speed",
       "Line speed in bits per second: any rate the serial driver accepts. Default 115200.",
       [](const toml::node& n, TransferOptions& o) -> Problem {
         // The upper bound kMaxSpeed fits in uint32_t, so the narrowing below keeps the value
         // exactly.
         int64_t v;
         if (auto e = wantInteger(n, 1, kMaxSpeed, v)) return e;
         o.line.speed = uint32_t(v);
         return std::nullopt;
       },
       [](const TransferOptions& o) { return std::to_string(o.line.speed); }},
      wordKey(
          "line", "parity",
          "Parity of each character: \"none\", \"odd\", \"even\", \"mark\" or \"space\". "
          "Default \"none\".",
          [](const std::string& w, TransferOptions& o) -> Problem {
            auto p = ParseParity(w);
            if (!p) return notOneOf(w, {"none", "odd", "even", "mark", "space"});
            o.line.parity = *p;
            return std::nullopt;
          },
          [](const TransferOptions& o) { return std::string(ParityName(o.line.parity)); }),
      {"line", "stop_bits",
       "Stop bits after each character: \"1\", \"1.5\" or \"2\". Default \"1\".",
       [](const toml::node& n, TransferOptions& o) -> Problem {
         // A bare integer is turned into its text first, so stop_bits = 2 and stop_bits = "2" mean
         // the same. A bare 1.5 is a TOML float, fails both tests and gives NotQuotedWord. The
         // writer always quotes, so the file holds the word form.
         std::string w;
         if (auto ints = n.value_exact<int64_t>()) w = std::to_string(*ints);
         else if (auto e = wantWord(n, w)) return e;
         auto s = ParseStopBits(w);
         if (!s) return notOneOf(w, {"1", "1.5", "2"});
         o.line.stopBits = *s;
         return std::nullopt;
       },
       [](const TransferOptions& o) { return quoted(StopBitsName(o.line.stopBits)); }},
      wordKey(
          "line", "handshake",
          "Flow control: \"none\", \"rts-cts\" (the RTS and CTS lines) or \"xon-xoff\" (the "
          "characters\n"
          "# below). Default \"none\". The partner software \"wrenbridge\" always runs without.",
          [](const std::string& w, TransferOptions& o) -> Problem {
            // Both the chosen handshakeType and line.handshake are set here, but settle later
            // recomputes the line's flow control from the whole options. The partner key may
            // therefore come before or after this one.
            auto h = ParseHandshake(w);
            if (!h) return notOneOf(w, {"none", "rts-cts", "xon-xoff"});
            o.handshakeType = int32_t(*h);
            o.line.handshake = *h;
            return std::nullopt;
          },
          [](const TransferOptions& o) {
            // A handshakeType outside 0..2 is written as none, so the written word is always one
            // this reader accepts.
            return std::string(HandshakeName(o.handshakeType >= 0 && o.handshakeType <= 2
                                                 ? Handshake(o.handshakeType)
                                                 : Handshake::None));
          }),
      lineCharacter("xon_char",
                    "Character code (0-255) that resumes output with xon-xoff. Default 17 (DC1).",
                    &LineSettings::xonChar),
      lineCharacter("xoff_char",
                    "Character code (0-255) that pauses output with xon-xoff. Default 19 (DC3).",
                    &LineSettings::xoffChar),
      lineFlag("dtr", "Raise the DTR line while the port is open (true or false). Default true.",
               &LineSettings::dtr),
      lineFlag("rts",
               "Raise the RTS line while the port is open, unless rts-cts drives it. Default true.",
               &LineSettings::rts),
      lineFlag("parity_check",
               "Check received characters against the parity (true or false). Default true.",
               &LineSettings::parityCheck),
  };
}

// The device and the software at the other end.
std::vector<Key> portAndPartnerKeys() {
  return {
      wordKey(
          "port", "device",
          "The device that stands for COM1: a path such as \"/dev/ttyUSB0\", \"-\" (standard "
          "input and\n"
          "# output) or \"pty\" (a new pseudo-terminal). Empty: /dev/ttyS0. --port and "
          "$KESTRELINK_PORT\n"
          "# come first.",
          [](const std::string& w, TransferOptions& o) -> Problem {
            if (w.find('\0') != std::string::npos) return problem(SettingsProblem::HoldsNul);
            o.port = w;
            return std::nullopt;
          },
          [](const TransferOptions& o) { return o.port; }),
      wordKey(
          "partner", "software",
          "The software at the other end: \"general\" (any ZMODEM program) or \"wrenbridge\" "
          "(the\n"
          "# Macintosh companion program, which runs without flow control). Default \"general\".",
          [](const std::string& w, TransferOptions& o) -> Problem {
            // Any other word, including a different case, is NotOneOf and leaves partnerSoftType
            // at its reset value.
            if (w == "general") o.partnerSoftType = PartnerGeneral;
            else if (w == "wrenbridge") o.partnerSoftType = PartnerWrenbridge;
            else return notOneOf(w, {"general", "wrenbridge"});
            return std::nullopt;
          },
          [](const TransferOptions& o) {
            // Every value other than PartnerWrenbridge is written as "general".
            return std::string(o.partnerSoftType == PartnerWrenbridge ? "wrenbridge" : "general");
          }),
  };
}

// The partner's codes for names and text.
std::vector<Key> kanjiKeys() {
  return {
      wordKey(
          "kanji", "partner_names",
          "The code of the partner's file names: \"utf-8\" (names pass unconverted), "
          "\"shift-jis\" or\n"
          "# \"euc-jp\". Default \"utf-8\".",
          [](const std::string& w, TransferOptions& o) -> Problem {
            NameCode c;
            // The same three words are offered whichever way parseNameCode fails, so the warning
            // always lists the whole choice.
            if (!parseNameCode(w, c)) return notOneOf(w, {"utf-8", "shift-jis", "euc-jp"});
            o.partnerNames = c;
            return std::nullopt;
          },
          [](const TransferOptions& o) { return std::string(nameCodeName(o.partnerNames)); }),
      optionFlag("kanji", "convert_contents",
                 "Convert the contents of text files between local_text and partner_text (true or "
                 "false).\n"
                 "# Default false.",
                 &TransferOptions::convertContents),
      wordKey(
          "kanji", "partner_text",
          "The code of text files at the partner: \"utf-8\", \"shift-jis\" or \"euc-jp\". "
          "Default \"euc-jp\".",
          [](const std::string& w, TransferOptions& o) -> Problem {
            TextCode c;
            if (!parseTextCode(w, c)) return notOneOf(w, {"utf-8", "shift-jis", "euc-jp"});
            o.partnerText = c;
            return std::nullopt;
          },
          [](const TransferOptions& o) { return std::string(textCodeName(o.partnerText)); }),
      wordKey(
          "kanji", "local_text",
          "The code of text files on this machine: \"utf-8\" or \"shift-jis\". Default "
          "\"utf-8\".",
          [](const std::string& w, TransferOptions& o) -> Problem {
            TextCode c;
            // A code that parseTextCode knows but isLocalTextCode refuses gets the same warning as
            // an unknown word, offering only the two local codes.
            if (!parseTextCode(w, c) || !isLocalTextCode(c))
              return notOneOf(w, {"utf-8", "shift-jis"});
            o.localText = c;
            return std::nullopt;
          },
          [](const TransferOptions& o) { return std::string(textCodeName(o.localText)); }),
  };
}

// How transfers treat files and the idle line.
std::vector<Key> transferKeys() {
  return {
      optionFlag(
          "transfer", "resume",
          "Keep a binary file whose receiving was interrupted and take it up where it ended when\n"
          "# the sender offers it again (true or false). Default false.",
          &TransferOptions::resumeInterrupted),
      wordKey(
          "transfer", "protocol",
          "The protocol of transfers: \"auto\" (ZMODEM, and a YMODEM batch when the receiver "
          "asks for\n"
          "# one), or \"zmodem\", \"ymodem\" or \"xmodem\" (one file, no name or size) to force "
          "it.\n"
          "# Default \"auto\".",
          [](const std::string& w, TransferOptions& o) -> Problem {
            // A linear scan over kProtocolWords; the match is exact, and no match leaves protocol
            // at Auto from the reset.
            for (const auto& [protocol, name] : kProtocolWords) {
              if (w == name) {
                o.protocol = protocol;
                return std::nullopt;
              }
            }
            return notOneOf(w, {"auto", "zmodem", "ymodem", "xmodem"});
          },
          [](const TransferOptions& o) {
            // A protocol missing from the table is written as "auto".
            for (const auto& [protocol, name] : kProtocolWords)
              if (protocol == o.protocol) return std::string(name);
            return std::string("auto");
          }),
      optionFlag(
          "transfer", "auto_receive",
          "The window starts receiving by itself when a ZMODEM sender starts on the idle line\n"
          "# (true or false). Default true.",
          &TransferOptions::autoReceive),
  };
}

// The window's own: files already there, where a receive the partner starts goes, and
// the ports on which it starts without a question.
std::vector<Key> windowKeys() {
  return {
      wordKey(
          "window", "existing_files",
          "What the window does with a received file whose name is taken: \"ask\", "
          "\"replace\",\n"
          "# \"keep-both\" (the new one under a free name) or \"skip\". Default \"ask\".",
          [](const std::string& w, TransferOptions& o) -> Problem {
            // The word must match exactly; the choice stays Ask when it does not.
            auto c = ParseExistingFileChoice(w);
            if (!c) return notOneOf(w, {"ask", "replace", "keep-both", "skip"});
            o.existingFiles = *c;
            return std::nullopt;
          },
          [](const TransferOptions& o) {
            return std::string(ExistingFileChoiceName(o.existingFiles));
          }),
      wordKey(
          "window", "receive_folder",
          "The folder a receive the partner started goes to. Empty: the desktop's download "
          "folder.",
          [](const std::string& w, TransferOptions& o) -> Problem {
            // An empty word is accepted and means the download folder. Anything else must start
            // with '/'; a relative path such as "Downloads" gives NotAbsolutePath carrying that
            // value.
            if (w.find('\0') != std::string::npos) return problem(SettingsProblem::HoldsNul);
            if (!w.empty() && w[0] != '/') return problem(SettingsProblem::NotAbsolutePath, w);
            o.receiveFolder = w;
            return std::nullopt;
          },
          [](const TransferOptions& o) { return o.receiveFolder; }),
      {"window", "receive_without_asking",
       "Devices on which a receive the partner starts begins without asking first, such as\n"
       "# [\"/dev/ttyUSB0\"]. Default none.",
       [](const toml::node& n, TransferOptions& o) -> Problem {
         // The list is built in a local vector and moved in only after every item passes. A single
         // non-string, empty or NUL-holding entry rejects the whole list, which leaves the reset
         // default, an empty list.
         const toml::array* list = n.as_array();
         if (!list) return problem(SettingsProblem::NotDeviceList);
         std::vector<std::string> ports;
         for (const toml::node& item : *list) {
           auto v = item.value_exact<std::string>();
           if (!v || v->empty() || v->find('\0') != std::string::npos)
             return problem(SettingsProblem::NotDeviceList);
           ports.push_back(*v);
         }
         o.receiveWithoutAsking = std::move(ports);
         return std::nullopt;
       },
       [](const TransferOptions& o) {
         // Writes an inline TOML array, such as ["/dev/ttyUSB0", "/dev/ttyS1"], or [] when the
         // list is empty.
         std::string text = "[";
         for (size_t i = 0; i < o.receiveWithoutAsking.size(); ++i)
           text += (i ? ", " : "") + quoted(o.receiveWithoutAsking[i]);
         return text + "]";
       }},
  };
}

// Every key, in the order the file is written.
const std::vector<Key>& keys() {
  // The function-local static is built once on first use, and C++ makes that initialisation
  // thread-safe. The order of the parts below fixes both the order of render and the order findKey
  // searches.
  static const std::vector<Key> k = [] {
    std::vector<Key> all;
    for (auto part : {lineKeys, portAndPartnerKeys, kanjiKeys, transferKeys, windowKeys}) {
      const std::vector<Key> section = part();
      all.insert(all.end(), section.begin(), section.end());
    }
    return all;
  }();
  return k;
}

// A linear search over the whole table; nullptr means a key this version does not know.
const Key* findKey(std::string_view section, std::string_view name) {
  for (const Key& k : keys())
    if (section == k.section && name == k.name) return &k;
  return nullptr;
}

// toml++ keeps a source position for every node; its line is 1-based.
int lineOf(const toml::node& n) { return int(n.source().begin.line); }

// The options every load starts from: nothing stored means these.
void resetStoredOptions(TransferOptions& o) {
  // The ZMODEM block is never stored, so it is carried across the reset while everything else
  // returns to the TransferOptions defaults.
  const ZmodemOptions zmodem = o.zmodem;
  o = TransferOptions{};
  o.zmodem = zmodem;
}

// After the values: the line's flow control follows the handshake, and the characters
// and the RTS choice read are kept.
void settle(TransferOptions& o) {
  // applyHandshake sets the flow control and overwrites the XON/XOFF characters and RTS, so the
  // values read from the file are saved here and put back after. Otherwise xon_char, xoff_char and
  // rts from the file would be lost.
  const uint8_t xon = o.line.xonChar, xoff = o.line.xoffChar;
  const bool rts = o.line.rts;
  applyHandshake(EffectiveHandshake(o), o.line);
  o.line.xonChar = xon;
  o.line.xoffChar = xoff;
  o.line.rts = rts;
}

// Reads in 8 KiB pieces, retries a read interrupted by a signal, and leaves errno in error on
// failure. Once the text exceeds 1 << 20 = 1048576 bytes the read stops with EFBIG; a file of
// exactly that size is still read. O_CLOEXEC keeps the descriptor out of started programs.
bool readWholeFile(const std::string& path, std::string& text, int& error) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = errno;
    return false;
  }
  text.clear();
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = errno;
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    text.append(buf, size_t(n));
    if (text.size() > kMaxFileSize) {
      error = EFBIG;
      ::close(fd);
      return false;
    }
  }
  ::close(fd);
  return true;
}

}  // namespace

std::string SettingsFile::defaultPath() { return ConfigFolder() + "/" + kFileName; }

// A warning carries only the value's line; the key name is added by the caller after the reader
// returns.
SettingsLoadResult SettingsFile::parse(const std::string& text, const std::string& path,
                                       TransferOptions& o) {
  SettingsLoadResult result;
  result.source = SettingsSource::SettingsFile;
  result.path = path;
  // The reset comes before any parsing, so a key that is absent, or whose value is rejected, keeps
  // its default.
  resetStoredOptions(o);
  toml::table root;
  try {
    // toml++ reports syntax errors by throwing parse_error. One NotSettingsFile warning is then
    // returned with the parser's line and description, and the options stay at their defaults,
    // settled.
    root = toml::parse(text, path);
  } catch (const toml::parse_error& e) {
    SettingsWarning w;
    w.line = int(e.source().begin.line);
    w.problem = SettingsProblem::NotSettingsFile;
    w.detail = std::string(e.description());
    result.warnings.push_back(std::move(w));
    settle(o);
    return result;
  }
  for (const auto& [sectionName, sectionNode] : root) {
    const std::string section(sectionName.str());
    const toml::table* table = sectionNode.as_table();
    // A top-level value outside any section, such as speed = 9600 above [line], is reported as an
    // unknown key under its own name.
    if (!table) {
      result.warnings.push_back(unknownKey(section, lineOf(sectionNode)));
      continue;
    }
    for (const auto& [keyName, value] : *table) {
      const std::string name(keyName.str());
      const std::string full = section + "." + name;
      const Key* key = findKey(section, name);
      if (!key) {
        result.warnings.push_back(unknownKey(full, lineOf(value)));
        continue;
      }
      // A reader that refuses its value leaves the option at its reset default; the warning gets
      // the full "section.name" key and the value's line.
      if (Problem wrong = key->read(value, o)) {
        wrong->key = full;
        wrong->line = lineOf(value);
        result.warnings.push_back(std::move(*wrong));
      }
    }
  }
  // In the order a person reads the file (the table holds its keys sorted).
  std::stable_sort(
      result.warnings.begin(), result.warnings.end(),
      [](const SettingsWarning& a, const SettingsWarning& b) { return a.line < b.line; });
  // Settled only after all values are in, so flow control sees the final handshake and partner
  // whatever their order in the file.
  settle(o);
  return result;
}

// A missing file (ENOENT) goes to the old store when one exists beside it. Otherwise the defaults
// come with an empty result, whose source is Defaults and whose path is empty. Every other error,
// such as EACCES or EFBIG, is one Unreadable warning with the errno and the defaults.
SettingsLoadResult SettingsFile::load(const std::string& path, TransferOptions& o) {
  std::string text;
  int error = 0;
  if (!readWholeFile(path, text, error)) {
    if (error == ENOENT) {
      const std::string old = FolderOf(path) + "/" + kOldStoreName;
      if (access(old.c_str(), F_OK) == 0) return loadOldStore(old, o);
      resetStoredOptions(o);
      settle(o);
      return {};
    }
    SettingsLoadResult result;
    result.source = SettingsSource::SettingsFile;
    result.path = path;
    SettingsWarning w;
    w.problem = SettingsProblem::Unreadable;
    w.errorNumber = error;
    result.warnings.push_back(std::move(w));
    resetStoredOptions(o);
    settle(o);
    return result;
  }
  return parse(text, path, o);
}

// Every value the store lacks or holds in a wrong form becomes an OldValueUnusable warning, while
// each good value replaces its default. The store is only read.
SettingsLoadResult SettingsFile::loadOldStore(const std::string& oldPath, TransferOptions& o) {
  SettingsLoadResult result;
  result.source = SettingsSource::OldOptionStore;
  result.path = oldPath;
  resetStoredOptions(o);
  OptionStore store(oldPath);
  store.open();
  auto unusable = [&result](const char* name, std::string held) {
    SettingsWarning w;
    w.key = name;
    w.problem = SettingsProblem::OldValueUnusable;
    w.value = std::move(held);
    result.warnings.push_back(std::move(w));
  };
  uint8_t dcbBytes[kDcbSize];
  // The DCB is read as exactly kDcbSize bytes and decoded. LineSettingsFromDcb starts from the
  // default line and reports each field it could not use as a text, and each text becomes its own
  // warning.
  if (store.read("DCB", RegBinary, dcbBytes, kDcbSize)) {
    std::vector<std::string> problems;
    o.line = LineSettingsFromDcb(Dcb::decode(dcbBytes), o.line, problems);
    for (const auto& p : problems) unusable("DCB", p);
  } else {
    unusable("DCB", "");
  }
  int32_t value = 0;
  // Only 0..2 is taken as a handshake type, and only the two partner values below as a partner;
  // anything else keeps the default and warns.
  if (store.readDword("HandshakeType", value) && value >= 0 && value <= 2) o.handshakeType = value;
  else unusable("HandshakeType", "");
  if (store.readDword("PartnerSoftType", value) &&
      (value == PartnerGeneral || value == PartnerWrenbridge))
    o.partnerSoftType = value;
  else unusable("PartnerSoftType", "");
  if (!LoadKanjiOptions(store, o)) unusable("KanjiConv", "");
  // Added by later versions: a store without them is as good.
  std::string port;
  // Unlike the keys above, a missing Port, AutoReceive or ResumeFiles gives no warning. Any
  // nonzero flag becomes 1.
  if (store.readString("Port", port) && port.find('\0') == std::string::npos) o.port = port;
  if (store.readDword("AutoReceive", value)) o.autoReceive = value != 0 ? 1 : 0;
  if (store.readDword("ResumeFiles", value)) o.resumeInterrupted = value != 0 ? 1 : 0;
  settle(o);
  return result;
}

// Keys are grouped by section in keys(), so each section heading is written once. A comment text
// holding "\n# " continues on further comment lines.
std::string SettingsFile::render(const TransferOptions& o) {
  std::string text =
      "# Kestrelink settings. The window writes this file when it closes; kestrelink-cli only\n"
      "# reads it (its options apply to one run). Edit it while Kestrelink is not running.\n"
      "# A key left out, or a value Kestrelink cannot use, takes its default.\n";
  std::string section;
  for (const Key& k : keys()) {
    if (section != k.section) {
      section = k.section;
      text += "\n[" + section + "]\n";
    }
    // Each key becomes a comment line followed by "name = value", the value coming from the key's
    // own writer.
    text += "# " + std::string(k.comment) + "\n" + k.name + " = " + k.write(o) + "\n";
  }
  return text;
}

std::error_code SettingsFile::save(const std::string& path, const TransferOptions& o,
                                   long failAfterBytes) {
  // Mode 0600 lets only the owner read and write the file; failAfterBytes is passed through to the
  // writer unchanged, −1 by default.
  return WriteFileAtomically(path, render(o), 0600, failAfterBytes);
}

}  // namespace kestrel
