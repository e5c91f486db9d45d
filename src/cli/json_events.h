// kestrelink-cli --json: what a run does, as one JSON object per line on standard error
// in place of the lines for people. Every object has "event" (its kind) and "time" (ms
// since the run began: since this object was made); docs/json-events.md describes each
// kind and its fields.
//
//   {"event":"session","time":0,"role":"receive","port":"/dev/ttyUSB0","speed":115200,
//    "protocol":"auto"}
//   {"event":"file","time":812,"name":"a.txt","size":1200,"type":"binary","number":1,"count":2}
//   {"event":"progress","time":1064,"name":"a.txt","bytes":1024,"size":1200}
//   {"event":"file_done","time":1130,"name":"a.txt","path":"/home/me/in/a.txt","size":1200,
//    "outcome":"stored","reason":""}
//   {"event":"message","time":1131,"level":"error","text":"..."}
//   {"event":"summary","time":1500,"files":2,"bytes":2400,"seconds":1.5,
//    "outcome":"success","exit_status":0,"not_done":[{"name":"b.txt","reason":"..."}],
//    "skipped":[]}
//
// Progress comes at most four times a second per file (and once more when a file is
// complete). Texts are UTF-8; bytes of a partner's name that are not are replaced by
// U+FFFD. Main thread only; each object is flushed as it is written.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/transfer.h"
#include "platform/clock.h"

namespace kestrel::cli {

struct FileNotDone;

class JsonEvents {
 public:
  static constexpr uint64_t kProgressIntervalMs = 250;

  JsonEvents(std::FILE* out, Clock& clock);

  void session(TransferRole role, const std::string& port, uint32_t speed,
               TransferProtocol protocol);
  void fileStarted(const FileStart& file);
  // Bytes of the current file done; written when the last progress event of the file is
  // at least kProgressIntervalMs old, or the file is complete.
  void progress(int64_t bytesDone);
  void fileFinished(const FileReport& report);
  // level: "error", "warning", "info" or "status" (a transfer's status line).
  void message(const char* level, const std::string& text);
  // notDone: files that did not go or arrive whole; skipped: received files left out by
  // the rule for existing files (no failure).
  void summary(int files, uint64_t bytes, uint64_t elapsedMs,
               const std::vector<FileNotDone>& notDone, const std::vector<FileNotDone>& skipped,
               TransferOutcome outcome, int exitStatus);

 private:
  class Event;
  void write(const Event& event);
  std::FILE* out_;
  Clock& clock_;
  uint64_t startMs_;
  std::string name_;
  int64_t size_ = -1;
  uint64_t lastProgressMs_ = 0;
  bool progressShown_ = false;
  bool completeShown_ = false;
};

}  // namespace kestrel::cli
