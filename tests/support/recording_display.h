// The transfer dialog of a test: records what the engine shows, and can cancel the
// transfer once a file's progress reaches a given count.
//
//   RecordingDisplay display;
//   engine.session().currentReceiveDialog = &display;
//   display.cancelAt(256 * 1024, engine.session().receiveCancel);
//
// onProgress, when set, is called with every progress report (set it before the
// transfer starts). Written by the thread that runs the transfer; read the lists after it has ended
// (lastProgress may be read at any time).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/session_context.h"

namespace kestrel::test {

class RecordingDisplay : public ProgressDisplay {
 public:
  std::vector<std::string> fileNames;
  std::vector<std::string> typeTexts;
  std::vector<uint32_t> sizes;
  std::atomic<int32_t> lastProgress{-1};
  std::vector<std::string> messages;     // ShowMessage texts as given
  std::vector<std::string> statusLines;  // the status line in order: messages, "<OK>", "<blank>"
  std::function<void(int32_t)> onProgress;

  // Sets `flag` once a file's progress reaches `bytes`.
  void cancelAt(int32_t bytes, std::atomic<bool>& flag) {
    cancelAt_ = bytes;
    cancelFlag_ = &flag;
  }

  void SetFileName(const std::string& name) override { fileNames.push_back(name); }
  void SetTypeText(const std::string& text) override { typeTexts.push_back(text); }
  void SetSizeText(uint32_t bytes) override { sizes.push_back(bytes); }
  void SetProgress(int32_t bytesDone) override {
    lastProgress = bytesDone;
    if (onProgress) onProgress(bytesDone);
    if (cancelFlag_ && bytesDone >= cancelAt_) *cancelFlag_ = true;
  }
  void ShowMessage(const std::string& text) override {
    messages.push_back(text);
    statusLines.push_back(text);
  }
  void ShowOk() override { statusLines.push_back("<OK>"); }
  void ShowBlank() override { statusLines.push_back("<blank>"); }
  void ResetStatusFlags() override {}

  // The status lines without the alternation marker (" _" at the end).
  std::vector<std::string> plainStatus() const {
    std::vector<std::string> out;
    for (std::string s : statusLines) {
      if (s.size() >= 2 && s.compare(s.size() - 2, 2, " _") == 0) s.resize(s.size() - 2);
      out.push_back(s);
    }
    return out;
  }
  bool showed(const std::string& line) const {
    for (const auto& s : plainStatus())
      if (s == line) return true;
    return false;
  }

 private:
  int32_t cancelAt_ = 0;
  std::atomic<bool>* cancelFlag_ = nullptr;
};

}  // namespace kestrel::test
