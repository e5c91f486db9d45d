// The front end of a test: message boxes are recorded instead of shown (from any
// thread), line-watch starts are counted, and what the port set-up reports (as its
// StartupReport) is kept as it came, typed.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "engine/session_context.h"
#include "port_setup/port_setup.h"

namespace kestrel::test {

class RecordingFrontEnd : public FrontEnd, public StartupReport {
 public:
  int lineWatchStarts = 0;
  // The port set-up's reports, in order (start-up runs on one thread).
  std::vector<OpenFailure> openFailures;
  std::vector<SettingsWarning> settingsWarnings;
  std::vector<LineApplyResult> refusals;
  // The number of reports of every kind.
  size_t reports() const { return openFailures.size() + settingsWarnings.size() + refusals.size(); }

  void openFailed(const OpenFailure& failure) override { openFailures.push_back(failure); }
  void settingsWarning(const std::string&, const SettingsWarning& warning) override {
    settingsWarnings.push_back(warning);
  }
  void settingsRefused(const LineApplyResult& refusal) override { refusals.push_back(refusal); }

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
