// A Kestrelink engine in the test process, on a given line, with files below a host
// folder: either side of a transfer, what it reports recorded (display), and what it
// asks for (the fields below, made into a request by each call).
//
//   LocalEngine sender(srcDir, *port);
//   sender.queue("a.bin");
//   EXPECT_EQ(sender.send(), TransferOutcome::Success);
//   sender.result.files ...
//
// By default the engine runs on the real clock and the line's reader thread runs from
// construction to destruction; a test that drives the line itself passes its own clock
// and no reader thread. The port must outlive the LocalEngine. send() and receive() run
// on the calling thread, startReceive() on a thread of its own.
#pragma once

#include <filesystem>
#include <string>
#include <thread>

#include "engine/engine.h"
#include "platform/clock.h"
#include "platform/file_system.h"
#include "platform/serial_port.h"
#include "support/recording_display.h"
#include "support/recording_front_end.h"

namespace kestrel::test {

struct LocalEngineOptions {
  Clock* clock = nullptr;    // none: the real clock
  bool readerThread = true;  // off: the test calls line.ReaderTurn() itself
};

class LocalEngine {
 public:
  LocalEngine(const std::string& hostRoot, SerialPort& port, LocalEngineOptions options = {});
  ~LocalEngine();
  LocalEngine(const LocalEngine&) = delete;
  LocalEngine& operator=(const LocalEngine&) = delete;

  // Adds <root>/<name> to the send list.
  void queue(const std::string& name);
  // The requests made of the fields below (settings: the engine's options as they are).
  ReceiveRequest receiveRequest() const;
  SendRequest sendRequest() const;
  // Sends the send list; the whole result is kept in `result`.
  TransferOutcome send();
  // Receives into `folder`; the receive log goes to logPath (when given, else to the
  // field's). The whole result is kept in `result`.
  TransferOutcome receive(const std::string& logPath = "");
  // A receive on a thread of its own; join() waits for the end and gives the outcome.
  // A thread still running at destruction is cancelled and joined.
  void startReceive(const std::string& logPath = "");
  TransferOutcome join();
  // Cancels a transfer still running on its thread, waits for it, and stops the line's
  // reader thread (the destructor does this too).
  void stop();

  FileSystem fs;
  Engine engine;
  RecordingFrontEnd frontEnd;
  RecordingDisplay display;  // the observer of every transfer

  // What the next transfer asks for.
  // Host paths below fs's root; empty stands for the root.
  std::filesystem::path folder;         // receive: the folder the files go to
  std::filesystem::path scratchFolder;  // send: where converted text is staged
  std::vector<FileEntry> sendList;
  FileType fileType = FileType::Default;
  ExistingFileRule existingFiles = ExistingFileRule::Replace;
  int senderWaitSeconds = -1;
  std::string logPath;     // host path of the receive log; empty: the default
  std::string outputName;  // receive, XMODEM: the file's name in `folder`
  // How the last transfer ended.
  TransferResult result;

 private:
  bool readerThread_;
  std::thread worker_;
};

}  // namespace kestrel::test
