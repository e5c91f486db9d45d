// The settings file: the user's settings as plain text a person can read and edit.
//
// $XDG_CONFIG_HOME/Marrowfield/Kestrelink/kestrelink.toml (default ~/.config/...), in
// TOML: every key is written with a comment giving its meaning, its unit and its
// default. TOML, read with toml++ (Debian's libtomlplusplus-dev), because its values are
// typed (a speed is an integer, not a string that may hold one) and toml++ tells the
// line of every value and of every syntax error, so a warning can say exactly where to
// look; INI parsers such as inih give neither. Comments a person adds are not kept when
// the window saves the settings again.
//
// Loading never fails and never leaves a setting unset: the options start from their
// defaults (115200 8N1 included), each good value replaces its default, and each bad one
// (wrong type, out of range, unknown word) or unknown key is a warning naming key and
// line, typed (SettingsProblem) so that each front end words it. A file that is not TOML at all, or
// cannot be read, is one warning and the defaults in full.
//
// When there is no settings file but an option store of an earlier version ("Options",
// beside it) exists, its values are carried over: whatever it holds that makes sense is
// taken, each value it lacks or holds in a wrong form is a warning, and the old file is
// left as it was. The window writes the new file at exit; from then on the old one is
// not read again.
//
// Writing is atomic (atomic_file.h). Pure functions of their arguments and the files;
// any thread, one writer at a time.
#pragma once

#include <cstdint>
#include <string>
#include <system_error>
#include <vector>

#include "settings/transfer_options.h"

namespace kestrel {

// What is wrong with a value of the settings file, or with the file as a whole.
enum class SettingsProblem : uint8_t {
  Unreadable,       // the file cannot be read (errorNumber): every setting its default
  NotSettingsFile,  // not TOML (detail: the parser's own words): every setting its default
  UnknownKey,       // a key or section this version does not know: ignored
  NotWholeNumber,   // the rest: the value is not used, the key takes its default
  OutOfRange,       // a whole number outside min..max
  NotTrueOrFalse,
  NotQuotedWord,
  NotOneOf,          // value is none of choices
  HoldsNul,          // a word holding a NUL character
  NotAbsolutePath,   // value
  NotDeviceList,     // not a list of quoted device paths
  OldValueUnusable,  // the old option store's value is missing or wrong (value: what it holds)
};

// A warning is typed, not worded: each front end says it in the user's language.
struct SettingsWarning {
  std::string key;  // "line.speed"; empty for the file as a whole
  int line = 0;     // 1-based; 0 when no line applies
  SettingsProblem problem = SettingsProblem::UnknownKey;
  std::string value;                 // NotOneOf, NotAbsolutePath, OldValueUnusable
  std::vector<std::string> choices;  // NotOneOf: the words the key takes
  int64_t min = 0, max = 0;          // OutOfRange
  int errorNumber = 0;               // Unreadable
  std::string detail;                // NotSettingsFile
};

enum class SettingsSource { Defaults, SettingsFile, OldOptionStore };

struct SettingsLoadResult {
  SettingsSource source = SettingsSource::Defaults;
  std::string path;  // the file the settings came from (empty: defaults only)
  std::vector<SettingsWarning> warnings;

  bool clean() const { return warnings.empty(); }
};

class SettingsFile {
 public:
  static constexpr const char* kFileName = "kestrelink.toml";
  static constexpr const char* kOldStoreName = "Options";

  // The settings file below the user's configuration folder.
  static std::string defaultPath();

  // Reads path (or, when it does not exist, the old option store beside it) into
  // options. The ZMODEM options are never stored and are left alone.
  static SettingsLoadResult load(const std::string& path, TransferOptions& options);
  // Parses settings text (what load does with a file's contents).
  static SettingsLoadResult parse(const std::string& text, const std::string& path,
                                  TransferOptions& options);
  // Carries over an old option store's file.
  static SettingsLoadResult loadOldStore(const std::string& oldPath, TransferOptions& options);

  // The text saved for options: every key, each with its comment.
  static std::string render(const TransferOptions& options);
  // Writes render(options) to path atomically (the folder made when missing).
  static std::error_code save(const std::string& path, const TransferOptions& options,
                              long failAfterBytes = -1);
};

}  // namespace kestrel
