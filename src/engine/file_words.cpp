#include "engine/file_words.h"

#include <optional>

// Marks a phrase for the catalogues without translating it where it stands: lupdate and
// xgettext both read this file for it. No Qt here; the name is what lupdate knows.
#define QT_TRANSLATE_NOOP(scope, text) text

namespace kestrel {

namespace {

// The engine's fixed phrases. A "{}" stands for a name or a number the engine put in.
const char* const kPhrases[] = {
    // Sending
    QT_TRANSLATE_NOOP("kestrel::FileWords", "cannot be read"),
    QT_TRANSLATE_NOOP("kestrel::FileWords", "is a folder"),
    QT_TRANSLATE_NOOP("kestrel::FileWords", "was skipped by the receiver"),
    QT_TRANSLATE_NOOP("kestrel::FileWords", "changed while it was being sent"),
    QT_TRANSLATE_NOOP("kestrel::FileWords", "is too large to send (4 GiB or more)"),
    QT_TRANSLATE_NOOP("kestrel::FileWords", "has a name too long to announce whole"),
    QT_TRANSLATE_NOOP("kestrel::FileWords", "not sent: XMODEM carries one file"),
    QT_TRANSLATE_NOOP("kestrel::FileWords", "was asked for from byte {}, past its end ({} bytes)"),
    QT_TRANSLATE_NOOP("kestrel::FileWords", "has no name to send it under"),
    QT_TRANSLATE_NOOP("kestrel::FileWords", "has a NUL byte in its name"),
    QT_TRANSLATE_NOOP("kestrel::FileWords",
                      "has a name of dots only, which names a folder to the receiver"),
    QT_TRANSLATE_NOOP(
        "kestrel::FileWords",
        "has a '/' in its name, which the receiver would take for a folder separator"),
    QT_TRANSLATE_NOOP(
        "kestrel::FileWords",
        "would reach the receiver with a '\\' or '/' in its name (a folder separator there)"),
    QT_TRANSLATE_NOOP("kestrel::FileWords", "has '{}' in its name, which has no form in {}"),
    QT_TRANSLATE_NOOP("kestrel::FileWords", "has no name left in {}"),
    // Receiving: a name that cannot be stored
    QT_TRANSLATE_NOOP("kestrel::FileWords", "not a file name"),
    QT_TRANSLATE_NOOP("kestrel::FileWords", "name too long for the file system"),
    QT_TRANSLATE_NOOP("kestrel::FileWords", "a folder of that name is in the way"),
    QT_TRANSLATE_NOOP("kestrel::FileWords", "a link of that name is in the way"),
    QT_TRANSLATE_NOOP("kestrel::FileWords", "something other than a file has that name"),
    QT_TRANSLATE_NOOP("kestrel::FileWords", "the name cannot be used here"),
    QT_TRANSLATE_NOOP("kestrel::FileWords", "being received by another transfer"),
    QT_TRANSLATE_NOOP("kestrel::FileWords", "cannot create a temporary file"),
    QT_TRANSLATE_NOOP("kestrel::FileWords", "cannot open {}"),
    QT_TRANSLATE_NOOP("kestrel::FileWords", "the file to append to cannot be read"),
    QT_TRANSLATE_NOOP("kestrel::FileWords", "the sender went on to another file"),
    // Receiving: a file that had the name, and why it went as it did
    QT_TRANSLATE_NOOP("kestrel::FileWords", "a file of that name is here"),
    QT_TRANSLATE_NOOP("kestrel::FileWords", "replaced the file that was here"),
    QT_TRANSLATE_NOOP("kestrel::FileWords", "appended to the file that was here"),
    QT_TRANSLATE_NOOP("kestrel::FileWords", "stored as {} beside the file that is there"),
    QT_TRANSLATE_NOOP("kestrel::FileWords", "it came while the file arrived"),
    QT_TRANSLATE_NOOP("kestrel::FileWords", "the rule for existing files: replace"),
    QT_TRANSLATE_NOOP("kestrel::FileWords", "the rule for existing files: keep both"),
    QT_TRANSLATE_NOOP("kestrel::FileWords", "the rule for existing files: skip"),
    QT_TRANSLATE_NOOP("kestrel::FileWords", "as answered"),
    QT_TRANSLATE_NOOP("kestrel::FileWords", "the sender asked to replace it"),
    QT_TRANSLATE_NOOP("kestrel::FileWords", "the sender asked to append to it"),
    QT_TRANSLATE_NOOP("kestrel::FileWords", "the sender asked to keep the file that is here"),
    QT_TRANSLATE_NOOP("kestrel::FileWords", "the sender's file is newer"),
    QT_TRANSLATE_NOOP("kestrel::FileWords", "the sender's file is longer"),
    QT_TRANSLATE_NOOP("kestrel::FileWords", "the sender's file differs"),
    // Receiving: data kept aside when the file could not take its place
    QT_TRANSLATE_NOOP("kestrel::FileWords", "Cannot replace {}"),
    QT_TRANSLATE_NOOP("kestrel::FileWords", "Cannot rename to {}"),
    QT_TRANSLATE_NOOP("kestrel::FileWords", "Cannot store beside {}"),
    QT_TRANSLATE_NOOP("kestrel::FileWords", "No free name beside {}"),
    QT_TRANSLATE_NOOP("kestrel::FileWords", "the data is in {}"),
    // Receiving: a file that failed
    QT_TRANSLATE_NOOP("kestrel::FileWords", "Disk full: {}"),
    QT_TRANSLATE_NOOP("kestrel::FileWords", "Write error: {}"),
    QT_TRANSLATE_NOOP("kestrel::FileWords", "Cannot set the time of {}"),
    QT_TRANSLATE_NOOP("kestrel::FileWords", "Cannot set attributes of {}"),
    QT_TRANSLATE_NOOP("kestrel::FileWords", "the sender stopped answering at byte {} of {}"),
    QT_TRANSLATE_NOOP("kestrel::FileWords", "too many errors on the line at byte {} of {}"),
    QT_TRANSLATE_NOOP("kestrel::FileWords",
                      "{}: the sender's blocks are too long (more than {} bytes)"),
    QT_TRANSLATE_NOOP("kestrel::FileWords",
                      "{}: the sender sent more than twice its announced size ({} bytes)"),
    QT_TRANSLATE_NOOP("kestrel::FileWords", "{} was replaced during the transfer: {} not stored"),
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
    return FillPlaces(translate(known), *parts);
  }
  return std::nullopt;
}

}  // namespace

std::string TranslateFileWords(const std::string& words, const PhraseTranslator& translate) {
  // Phrases are joined by "; ", but a name inside one may hold "; " too: from each
  // phrase's start the shortest run of pieces that is a known phrase is taken, and a
  // piece that begins none is kept as it is.
  // Most files have no words at all (a file stored as it came): nothing to look up.
  if (words.empty()) return words;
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

std::string FillPlaces(std::string_view text, std::span<const std::string> parts) {
  // Said for every file of a batch: the text between the places goes in whole runs.
  size_t room = text.size();
  for (const std::string& part : parts) room += part.size();
  std::string out;
  out.reserve(room);
  size_t next = 0;
  size_t plain = 0;  // the start of the text not yet copied
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '{') continue;
    // "{}" is the next part; "{0}".."{9}" a given one, for a language that names them
    // in another order.
    const bool numbered =
        i + 2 < text.size() && text[i + 1] >= '0' && text[i + 1] <= '9' && text[i + 2] == '}';
    if (!numbered && !(i + 1 < text.size() && text[i + 1] == '}')) continue;
    out.append(text, plain, i - plain);
    const size_t index = numbered ? size_t(text[i + 1] - '0') : next++;
    if (index < parts.size()) out += parts[index];
    i += numbered ? 2 : 1;
    plain = i + 1;
  }
  out.append(text, plain, text.size() - plain);
  return out;
}

}  // namespace kestrel
