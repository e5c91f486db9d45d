/*
 * Creates a uniquely named folder for one test with mkdtemp, hands out paths below it, and deletes
 * the whole tree in the destructor. Files are written through the free writeFile, with an optional
 * fixed modification time, and read back through file() and readFile. Before deleting, the
 * destructor gives the owner full rights on every entry that is not a link, so a tree a test made
 * read-only can still be removed; errors are swallowed so the destructor never throws.
 */
#include "support/temp_dir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace kestrel::test {

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset: TMPDIR="" gives "/tmp/kestrel-test-XXXXXX".
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/kestrel-test-XXXXXX";
  // mkdtemp replaces the six X's in place, so it needs a writable, NUL-terminated copy of the
  // pattern.
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (!::mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
  path_ = buf.data();
}

TempDir::~TempDir() {
  namespace fs = std::filesystem;
  std::error_code ec;
  // The error_code overloads end the walk on an unreadable or vanished entry instead of throwing
  // out of the destructor.
  for (auto it = fs::recursive_directory_iterator(path_, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // Links are skipped because chmod follows them and would change their target; 0700 gives the
    // owner read, write and search, so remove_all can enter and delete.
    if (!it->is_symlink()) ::chmod(it->path().c_str(), 0700);
  }
  fs::remove_all(path_, ec);
}

void TempDir::writeFile(const std::string& relative, const std::string& contents,
                        long mtime) const {
  namespace fs = std::filesystem;
  fs::path p = fs::path(path_) / relative;
  fs::create_directories(p.parent_path());
  // Qualified, because the member of the same name would otherwise be found first.
  test::writeFile(p.string(), contents);
  // mtime 0 keeps the time the write set; otherwise both access and modification times become
  // mtime seconds with 0 nanoseconds.
  if (mtime) {
    struct timespec times[2] = {{mtime, 0}, {mtime, 0}};
    ::utimensat(AT_FDCWD, p.c_str(), times, 0);
  }
}

void TempDir::makeFolder(const std::string& relative) const {
  std::filesystem::create_directories(std::filesystem::path(path_) / relative);
}

void TempDir::makeLink(const std::string& target, const std::string& relative) const {
  std::filesystem::create_symlink(target, std::filesystem::path(path_) / relative);
}

std::string TempDir::read(const std::string& relative) const { return readFile(file(relative)); }

std::string readFile(const std::string& hostPath) {
  std::ifstream in(hostPath, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void writeFile(const std::string& hostPath, const std::string& contents) {
  std::ofstream out(hostPath, std::ios::binary | std::ios::trunc);
  out << contents;
}

}  // namespace kestrel::test
