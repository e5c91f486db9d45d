// The front end of a test: message boxes of the port set-up are recorded instead of
// shown (from any thread), line-watch starts are counted.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "engine/session_context.h"

namespace kestrel::test {

class RecordingFrontEnd : public FrontEnd {
 public:
  int lineWatchStarts = 0;

  void StartLineWatch() override { ++lineWatchStarts; }
  void MessageBox(const std::string& text, const std::string& caption, MessageIcon) override {
    std::lock_guard<std::mutex> lock(mutex_);
    boxes_.push_back(caption + "|" + text);
    texts_.push_back(text);
  }

  // Each box as "caption|text", in order.
  std::vector<std::string> boxes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return boxes_;
  }
  // Each box's text alone.
  std::vector<std::string> texts() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return texts_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> boxes_, texts_;
};

}  // namespace kestrel::test
