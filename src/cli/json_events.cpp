/*
 * Turns a run's session, file, progress, message and summary reports into one JSON object per line
 * on the given stream. Each public method fills an Event with its kind and fields, and write adds
 * the time since construction, serialises the object and flushes it. fileStarted records the
 * current file's name and size and resets the progress state that progress uses to thin out its
 * events, so fileStarted must come before a file's progress calls.
 */
#include "cli/json_events.h"

#include <nlohmann/json.hpp>

#include "cli/terminal_display.h"

namespace kestrel::cli {

// An ordered_json keeps fields in insertion order, so each line's key order follows the
// initializer lists below.
class JsonEvents::Event {
 public:
  nlohmann::ordered_json fields;
};

namespace {

const char* roleName(TransferRole role) {
  return role == TransferRole::Sending ? "send" : "receive";
}

const char* protocolName(TransferProtocol protocol) {
  switch (protocol) {
    case TransferProtocol::Zmodem: return "zmodem";
    case TransferProtocol::Ymodem: return "ymodem";
    case TransferProtocol::Xmodem: return "xmodem";
    default: return "auto";
  }
}

const char* typeName(FileType type) {
  switch (type) {
    case FileType::Text: return "text";
    case FileType::Binary: return "binary";
    default: return "default";
  }
}

const char* outcomeName(FileOutcome outcome) {
  switch (outcome) {
    case FileOutcome::Stored: return "stored";
    case FileOutcome::Sent: return "sent";
    case FileOutcome::Skipped: return "skipped";
    case FileOutcome::Failed: return "failed";
    case FileOutcome::Incomplete: return "incomplete";
  }
  // A value outside the listed ones is reported as failed.
  return "failed";
}

const char* outcomeName(TransferOutcome outcome) {
  switch (outcome) {
    case TransferOutcome::Success: return "success";
    case TransferOutcome::Failed: return "failed";
    case TransferOutcome::Cancelled: return "cancelled";
  }
  return "failed";
}

}  // namespace

JsonEvents::JsonEvents(std::FILE* out, Clock& clock)
    : out_(out), clock_(clock), startMs_(clock.nowMs()) {}

void JsonEvents::write(const Event& event) {
  nlohmann::ordered_json line;
  // "event" and then "time" lead every line; at() throws if a caller left "event" out, which none
  // of the methods here does.
  line["event"] = event.fields.at("event");
  line["time"] = clock_.nowMs() - startMs_;
  for (const auto& [key, value] : event.fields.items())
    if (key != "event") line[key] = value;
  // A name from the partner need not be UTF-8: such bytes become U+FFFD rather than an
  // exception or a line that is not JSON.
  const std::string text = line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  std::fprintf(out_, "%s\n", text.c_str());
  // Flushing each line lets a script reading the stream see events as they happen.
  std::fflush(out_);
}

void JsonEvents::session(TransferRole role, const std::string& port, uint32_t speed,
                         TransferProtocol protocol) {
  Event e;
  e.fields = {{"event", "session"},
              {"role", roleName(role)},
              {"port", port},
              {"speed", speed},
              {"protocol", protocolName(protocol)}};
  write(e);
}

void JsonEvents::fileStarted(const FileStart& file) {
  name_ = file.name;
  size_ = file.size;
  progressShown_ = false;
  completeShown_ = false;
  Event e;
  e.fields = {{"event", "file"},
              {"name", file.name},
              {"size", file.size},
              {"type", typeName(file.type)},
              {"number", file.batch.fileNumber},
              {"count", file.batch.fileCount}};
  write(e);
}

void JsonEvents::progress(int64_t bytesDone) {
  const uint64_t now = clock_.nowMs();
  // A size of 0 or below never counts as complete, so such a file's progress is limited by time
  // alone.
  const bool complete = size_ > 0 && bytesDone >= size_;
  // Example with size 1200: 1024 bytes at 1000 ms is written; 1100 bytes at 1100 ms is dropped
  // because only 100 ms have passed; 1200 bytes at 1150 ms is written as complete despite the
  // interval; a second 1200 is dropped.
  if (complete ? completeShown_ : progressShown_ && now - lastProgressMs_ < kProgressIntervalMs)
    return;
  progressShown_ = true;
  completeShown_ = complete;
  lastProgressMs_ = now;
  Event e;
  e.fields = {{"event", "progress"}, {"name", name_}, {"bytes", bytesDone}, {"size", size_}};
  write(e);
}

void JsonEvents::fileFinished(const FileReport& report) {
  Event e;
  e.fields = {{"event", "file_done"},
              {"name", report.name},
              {"path", report.path.string()},
              {"size", report.size},
              {"outcome", outcomeName(report.outcome)},
              {"reason", report.reason}};
  write(e);
}

void JsonEvents::message(const char* level, const std::string& text) {
  Event e;
  e.fields = {{"event", "message"}, {"level", level}, {"text", text}};
  write(e);
}

void JsonEvents::summary(int files, uint64_t bytes, uint64_t elapsedMs,
                         const std::vector<FileNotDone>& notDone,
                         const std::vector<FileNotDone>& skipped, TransferOutcome outcome,
                         int exitStatus) {
  auto list = [](const std::vector<FileNotDone>& files) {
    nlohmann::ordered_json array = nlohmann::ordered_json::array();
    // An empty list still gives [] rather than null.
    for (const FileNotDone& f : files) array.push_back({{"name", f.name}, {"reason", f.why}});
    return array;
  };
  Event e;
  e.fields = {{"event", "summary"},
              {"files", files},
              {"bytes", bytes},
              {"seconds", double(elapsedMs) / 1000},
              {"outcome", outcomeName(outcome)},
              {"exit_status", exitStatus},
              {"not_done", list(notDone)},
              {"skipped", list(skipped)}};
  write(e);
}

}  // namespace kestrel::cli
