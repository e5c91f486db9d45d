// The receive log ("rzlog.txt"): a transcript of the line noise met while the receiver
// hunts for headers, and a line of our own for each received file that replaced a file
// or was left out for one. It is an application log in the user's state folder, never
// among the received files, and is created anew for each receive.
//
// Owned by the Receiver; used on the receive worker thread only.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace kestrel {

class ReceiveLog {
 public:
  static constexpr const char* kFileName = "rzlog.txt";

  ~ReceiveLog() { close(); }

  // Creates (or empties) the log at hostPath, making its folder when needed. A link at
  // that place is not followed. false with error() telling why.
  bool open(const std::string& hostPath);
  void put(uint8_t b) {
    if (!file_) return;
    std::fputc(b, file_);
    last_ = b;
  }
  // A line of ours (text and a line end), never run together with the noise before it.
  void note(const std::string& text);
  void close();
  bool isOpen() const { return file_ != nullptr; }
  const std::string& error() const { return error_; }

  // "<state folder>/rzlog.txt"; empty when there is no home or state folder to use.
  static std::string DefaultPath();

 private:
  std::FILE* file_ = nullptr;
  std::string error_;
  uint8_t last_ = '\n';  // the last byte written
};

}  // namespace kestrel
