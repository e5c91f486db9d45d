#include "cli/translate.h"

#include "engine/file_words.h"

#include <libintl.h>
#include <sys/stat.h>

#include <clocale>
#include <filesystem>
#include <string>
#include <vector>

namespace kestrel::cli {

namespace {

bool isFolder(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

void InitTranslations() {
  // Messages only: numbers, and the bytes of file names, keep their C meaning.
  std::setlocale(LC_MESSAGES, "");
  // The program's own folder: "locale" beside it in a build tree, else the installed
  // share/locale beside bin/, whatever the prefix.
  std::string folder = "/usr/share/locale";
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (!error) {
    const std::filesystem::path dir = self.parent_path();
    if (isFolder(dir / "locale")) folder = dir / "locale";
    else if (isFolder(dir.parent_path() / "share/locale"))
      folder = dir.parent_path() / "share/locale";
  }
  bindtextdomain(kTextDomain, folder.c_str());
  // Whatever the locale's character set, the terminal gets UTF-8 like every other text
  // of the program.
  bind_textdomain_codeset(kTextDomain, "UTF-8");
  // The system's reasons (strerror) too, although the character type stays C.
  bind_textdomain_codeset("libc", "UTF-8");
}

const char* Tr(const char* text) { return dgettext(kTextDomain, text); }

std::string Format(const char* text, std::initializer_list<std::string> arguments) {
  return FillPlaces(text, std::span<const std::string>(arguments.begin(), arguments.size()));
}

}  // namespace kestrel::cli
