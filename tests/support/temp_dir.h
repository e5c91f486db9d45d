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

 private:
  std::string path_;
};

// Whole-file helpers for tests.
std::string readFile(const std::string& hostPath);
void writeFile(const std::string& hostPath, const std::string& contents);

}  // namespace kestrel::test
