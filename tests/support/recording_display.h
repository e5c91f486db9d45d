// The transfer observer of a test: records what the engine reports, and can cancel the
// transfer once a file's progress reaches a given count.
//
//   RecordingDisplay display;
//   display.cancelAt(256 * 1024, engine);
//   engine.receive(request, display);
//
// onProgress, when set, is called with every progress report (set it before the
// transfer starts). Questions about taken names are recorded and answered by onAsk, or
// as a front end that shows none would (Skip). Written by the thread that runs the transfer; read
// the lists after it has ended (lastProgress may be read at any time).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/transfer.h"

namespace kestrel::test {

class RecordingDisplay : public TransferObserver {
 public:
  std::vector<FileStart> starts;
  std::vector<std::string> fileNames;  // of each file started
  std::vector<std::string> typeTexts;  // "Default", "Text" or "Binary", of each file started
  std::vector<int64_t> sizes;          // of each file started with a known size
  std::vector<FileReport> reports;     // each file's end
  std::atomic<int64_t> lastProgress{-1};
  std::vector<std::string> messages;     // the texts of statuses, as given
  std::vector<std::string> statusLines;  // the status line in order: messages, "<OK>"
  std::vector<TransferStatus::Kind> statusKinds;
  std::vector<TransferStatus> statuses;  // every status as given
  std::function<void(int64_t)> onProgress;
  std::vector<ExistingFileQuestion> questions;
  std::function<ExistingFileAnswer(const ExistingFileQuestion&)> onAsk;
  // Told of every status as it comes (a test takes the time of one, say).
  std::function<void(const TransferStatus&)> onStatus;
  // Told of each file's start and end as it comes (true: its start).
  std::function<void(bool started)> onFileEvent;

  // Requests the running side's cancel once a file's progress reaches `bytes`.
  void cancelAt(int64_t bytes, Engine& engine) {
    cancelAt_ = bytes;
    cancelEngine_ = &engine;
  }

  void fileStarted(const FileStart& file) override {
    starts.push_back(file);
    fileNames.push_back(file.name);
    typeTexts.push_back(file.type == FileType::Text     ? "Text"
                        : file.type == FileType::Binary ? "Binary"
                                                        : "Default");
    if (file.size >= 0) sizes.push_back(file.size);
    if (onFileEvent) onFileEvent(true);
  }
  void progress(int64_t bytesDone) override {
    lastProgress = bytesDone;
    if (onProgress) onProgress(bytesDone);
    if (cancelEngine_ && bytesDone >= cancelAt_)
      cancelEngine_->requestCancel(cancelEngine_->session().role());
  }
  void fileFinished(const FileReport& report) override {
    reports.push_back(report);
    if (onFileEvent) onFileEvent(false);
  }
  ExistingFileAnswer askExistingFile(const ExistingFileQuestion& question) override {
    questions.push_back(question);
    return onAsk ? onAsk(question) : TransferObserver::askExistingFile(question);
  }
  void status(const TransferStatus& status) override {
    if (onStatus) onStatus(status);
    statuses.push_back(status);
    statusKinds.push_back(status.kind);
    if (status.kind == TransferStatus::Kind::DataFlowing) {
      statusLines.push_back("<OK>");
      return;
    }
    messages.push_back(status.detail);
    statusLines.push_back(status.detail);
  }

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
  int64_t cancelAt_ = 0;
  Engine* cancelEngine_ = nullptr;
};

}  // namespace kestrel::test
