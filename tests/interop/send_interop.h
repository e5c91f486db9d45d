// What the sender's interoperability tests share: Kestrelink's sending side in the test
// process on a given line, and staging and checking files.
#pragma once

#include <functional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/engine.h"
#include "support/temp_dir.h"
#include "support/test_data.h"

namespace kestrel::test::send_interop {

constexpr int kExitWaitMs = 30000;

inline std::string randomBytes(size_t n, unsigned seed) {
  std::string s = test::randomBytes(n, seed);
  // The bytes the escaping cares about, near the start.
  if (n > 16) s.replace(0, 12, std::string("\x18\x11\x13\x91\x93\r@\r\x8d\x7f\xff*", 12));
  return s;
}

struct QuietFrontEnd : FrontEnd {
  FileType fileType = FileType::Default;
  std::vector<std::string> boxes;
  FileType SelectedFileType() override { return fileType; }
  void MessageBox(const std::string& text, const std::string&, MessageIcon) override { boxes.push_back(text); }
};

// Calls back with the bytes sent of the current file.
struct ProgressWatch : ProgressDisplay {
  std::function<void(int32_t)> onProgress;
  void SetFileName(const std::string&) override {}
  void SetTypeText(const std::string&) override {}
  void SetSizeText(uint32_t) override {}
  void SetProgress(int32_t done) override {
    if (onProgress) onProgress(done);
  }
  void ShowMessage(const std::string&) override {}
  void ShowOk() override {}
  void ShowBlank() override {}
  void ResetStatusFlags() override {}
};

// Kestrelink's sending side in this process, on the given line; files below `root`.
class LocalSender {
 public:
  LocalSender(const std::string& root, SerialPort& port) : fs_(root), engine(fs_) {
    engine.line.attachPort(&port);
    engine.session.frontEnd = &frontEnd;
    engine.session.currentSendDialog = &watch;
    engine.session.PersonalFolder = "\\";
    engine.line.Start();
  }
  ~LocalSender() { engine.line.Stop(); }

  void add(const std::string& name) {
    FileEntry entry;
    entry.name = name;
    entry.path = "\\" + name;
    engine.session.SendList.push_back(entry);
  }
  TransferOutcome run() {
    engine.session.sendCancel = false;
    engine.sender.RunSendSession();
    return engine.sender.outcome();
  }

 private:
  FileSystem fs_;

 public:
  Engine engine;
  QuietFrontEnd frontEnd;
  ProgressWatch watch;
};

struct SentFile {
  std::string name;
  std::string contents;
};

// Writes the files into src and queues them on the sender.
inline void stage(const TempDir& src, LocalSender& sender, const std::vector<SentFile>& files) {
  for (const auto& f : files) {
    test::writeFile(src.file(f.name), f.contents);
    sender.add(f.name);
  }
}

inline void expectArrived(const TempDir& dst, const std::vector<SentFile>& files) {
  for (const auto& f : files) {
    SCOPED_TRACE(f.name);
    std::string got = test::readFile(dst.file(f.name));
    EXPECT_EQ(got.size(), f.contents.size());
    EXPECT_TRUE(got == f.contents);
  }
}

}  // namespace kestrel::test::send_interop
