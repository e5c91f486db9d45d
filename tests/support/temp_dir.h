// A temporary folder for one test, removed with everything in it at the end.
#pragma once

#include <string>

namespace kestrel::test {

class TempDir {
 public:
  TempDir();   // under $TMPDIR, else /tmp
  ~TempDir();  // removes the tree (write bits are restored first)
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // path() + "/" + relative
  std::string file(const std::string& relative) const { return path_ + "/" + relative; }

  // Below the folder, relative paths with "/": a file (its folders made as needed, its
  // modification time set when mtime is not 0), a folder, a symbolic link to target.
  void writeFile(const std::string& relative, const std::string& contents, long mtime = 0) const;
  void makeFolder(const std::string& relative) const;
  void makeLink(const std::string& target, const std::string& relative) const;
  std::string read(const std::string& relative) const;

 private:
  std::string path_;
};

// Whole-file helpers for tests.
std::string readFile(const std::string& hostPath);
void writeFile(const std::string& hostPath, const std::string& contents);

}  // namespace kestrel::test
