// A Kestrelink engine in the test process, on a given line, with files below a host
// folder: either side of a transfer, its message boxes and its transfer dialog recorded.
//
//   LocalEngine sender(srcDir, *port);
//   sender.queue("a.bin");
//   EXPECT_EQ(sender.send(), TransferOutcome::Success);
//
// By default the engine runs on the real clock and the line's reader thread runs from
// construction to destruction; a test that drives the line itself passes its own clock
// and no reader thread. The port must outlive the LocalEngine. send() and receive() run
// on the calling thread, startReceive() on a thread of its own.
#pragma once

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

  // Adds <device root>\<name> to the send list.
  void queue(const std::string& name);
  TransferOutcome send();
  // Receives into the current folder (the device root unless changed); the receive log
  // goes to logPath (when given).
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
  RecordingDisplay display;  // both the send and the receive dialog

 private:
  bool readerThread_;
  std::thread worker_;
};

}  // namespace kestrel::test
