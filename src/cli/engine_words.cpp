#include "cli/engine_words.h"

#include <optional>
#include <string_view>
#include <vector>

#include "cli/translate.h"

// Marks a text for the catalogue without translating it where it stands.
#define N_(text) text

namespace kestrel::cli {

namespace {

// The engine's fixed phrases. A "{}" stands for a name or a number the engine put in.
const char* const kPhrases[] = {
    // Sending
    N_("cannot be read"),
    N_("is a folder"),
    N_("was skipped by the receiver"),
    N_("changed while it was being sent"),
    N_("is too large to send (4 GiB or more)"),
    N_("has a name too long to announce whole"),
    N_("not sent: XMODEM carries one file"),
    N_("was asked for from byte {}, past its end ({} bytes)"),
    N_("has no name to send it under"),
    N_("has a NUL byte in its name"),
    N_("has a name of dots only, which names a folder to the receiver"),
    N_("has a '/' in its name, which the receiver would take for a folder separator"),
    N_("would reach the receiver with a '\\' or '/' in its name (a folder separator there)"),
    N_("has '{}' in its name, which has no form in {}"),
    N_("has no name left in {}"),
    // Receiving: a name that cannot be stored
    N_("not a file name"),
    N_("name too long for the file system"),
    N_("a folder of that name is in the way"),
    N_("a link of that name is in the way"),
    N_("something other than a file has that name"),
    N_("the name cannot be used here"),
    N_("being received by another transfer"),
    N_("cannot create a temporary file"),
    N_("cannot open {}"),
    N_("the file to append to cannot be read"),
    N_("the sender went on to another file"),
    // Receiving: a file that had the name, and why it went as it did
    N_("a file of that name is here"),
    N_("replaced the file that was here"),
    N_("appended to the file that was here"),
    N_("stored as {} beside the file that is there"),
    N_("it came while the file arrived"),
    N_("the rule for existing files: replace"),
    N_("the rule for existing files: keep both"),
    N_("the rule for existing files: skip"),
    N_("as answered"),
    N_("the sender asked to replace it"),
    N_("the sender asked to append to it"),
    N_("the sender asked to keep the file that is here"),
    N_("the sender's file is newer"),
    N_("the sender's file is longer"),
    N_("the sender's file differs"),
    // Receiving: data kept aside when the file could not take its place
    N_("Cannot replace {}"),
    N_("Cannot rename to {}"),
    N_("Cannot store beside {}"),
    N_("No free name beside {}"),
    N_("the data is in {}"),
    // Receiving: a file that failed
    N_("Disk full: {}"),
    N_("Write error: {}"),
    N_("Cannot set the time of {}"),
    N_("Cannot set attributes of {}"),
    N_("the sender stopped answering at byte {} of {}"),
    N_("too many errors on the line at byte {} of {}"),
    N_("{}: the sender's blocks are too long (more than {} bytes)"),
    N_("{}: the sender sent more than twice its announced size ({} bytes)"),
    N_("{} was replaced during the transfer: {} not stored"),
};

// The parts `text` fills in `pattern`'s "{}"s, when it has the pattern's form.
std::optional<std::vector<std::string>> match(std::string_view pattern, std::string_view text) {
  std::vector<std::string_view> literals;
  for (size_t from = 0;;) {
    const size_t slot = pattern.find("{}", from);
    literals.push_back(pattern.substr(from, slot == std::string_view::npos ? slot : slot - from));
    if (slot == std::string_view::npos) break;
    from = slot + 2;
  }
  if (literals.size() == 1) {
    if (text != pattern) return std::nullopt;
    return std::vector<std::string>{};
  }
  const std::string_view first = literals.front(), last = literals.back();
  if (text.size() < first.size() + last.size() || !text.starts_with(first) || !text.ends_with(last))
    return std::nullopt;
  std::string_view rest = text.substr(first.size(), text.size() - first.size() - last.size());
  std::vector<std::string> parts;
  for (size_t i = 1; i + 1 < literals.size(); ++i) {
    const size_t at = rest.find(literals[i]);
    if (at == std::string_view::npos) return std::nullopt;
    parts.emplace_back(rest.substr(0, at));
    rest.remove_prefix(at + literals[i].size());
  }
  parts.emplace_back(rest);
  return parts;
}

// The translation of `text` when it is a known phrase.
std::optional<std::string> phrase(std::string_view text, const PhraseTranslator& translate) {
  for (const char* known : kPhrases) {
    const std::optional<std::vector<std::string>> parts = match(known, text);
    if (!parts) continue;
    const std::string translated = translate(known);
    // Format takes a list of the arguments' count, which only the pattern knows.
    switch (parts->size()) {
      case 0: return translated;
      case 1: return Format(translated.c_str(), {(*parts)[0]});
      case 2: return Format(translated.c_str(), {(*parts)[0], (*parts)[1]});
      default: return std::nullopt;
    }
  }
  return std::nullopt;
}

}  // namespace

std::string EngineWords(const std::string& words) {
  return EngineWords(words, [](const char* known) { return std::string(Tr(known)); });
}

std::string EngineWords(const std::string& words, const PhraseTranslator& translate) {
  // Phrases are joined by "; ", but a name inside one may hold "; " too: from each
  // phrase's start the shortest run of pieces that is a known phrase is taken, and a
  // piece that begins none is kept as it is.
  static constexpr std::string_view kJoin = "; ";
  const std::string_view all = words;
  std::string out;
  size_t start = 0;
  while (start <= all.size()) {
    size_t end = all.find(kJoin, start);
    std::optional<std::string> known;
    for (size_t to = end;; to = all.find(kJoin, to + kJoin.size())) {
      known = phrase(all.substr(start, to == std::string_view::npos ? to : to - start), translate);
      if (known) {
        end = to;
        break;
      }
      if (to == std::string_view::npos) break;
    }
    const size_t stop = end == std::string_view::npos ? all.size() : end;
    out += known ? *known : std::string(all.substr(start, stop - start));
    if (end == std::string_view::npos) break;
    out += kJoin;
    start = end + kJoin.size();
  }
  return out;
}

}  // namespace kestrel::cli
