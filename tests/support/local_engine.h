// A Kestrelink engine in the test process, on a given line, with files below a host
// folder: either side of a transfer, with the message boxes it shows recorded.
//
//   LocalEngine sender(srcDir, *port);
//   sender.queue("a.bin");
//   EXPECT_EQ(sender.send(), TransferOutcome::Success);
//
// The line's reader thread runs from construction to destruction; the port must outlive
// the LocalEngine. send() and receive() run on the calling thread.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "platform/file_system.h"
#include "platform/serial_port.h"

namespace kestrel::test {

class MessageBoxRecorder : public FrontEnd {
 public:
  FileType fileType = FileType::Default;
  FileType SelectedFileType() override { return fileType; }
  void MessageBox(const std::string& text, const std::string& caption, MessageIcon) override;
  std::vector<std::string> boxes() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> boxes_;
};

class LocalEngine {
 public:
  LocalEngine(const std::string& hostRoot, SerialPort& port);
  ~LocalEngine();
  LocalEngine(const LocalEngine&) = delete;
  LocalEngine& operator=(const LocalEngine&) = delete;

  // Adds hostRoot/<name> to the send list.
  void queue(const std::string& name);
  TransferOutcome send();
  // Receives into the device root; the receive log goes to logPath.
  TransferOutcome receive(const std::string& logPath);

  FileSystem fs;
  Engine engine;
  MessageBoxRecorder frontEnd;
};

}  // namespace kestrel::test
