// The sender under test and a scripted ZMODEM/YMODEM receiver, in virtual time (see
// support/scripted_partner.h). The sender runs on the test's thread; its waits and its
// writes let the partner read what it said and answer. Files live in a temporary device
// root.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "engine/engine.h"
#include "support/frame_results.h"
#include "support/local_engine.h"
#include "support/recording_display.h"
#include "support/recording_front_end.h"
#include "support/scripted_partner.h"
#include "support/temp_dir.h"

namespace kestrel::test {

class SenderRig {
 public:
  SenderRig()
      : partner(dir.path()),
        senderSide(dir.path(), partner.sidePort(), {&partner.sideClock, false}),
        sender(senderSide.engine),
        fs(senderSide.fs),
        display(senderSide.display),
        frontEnd(senderSide.frontEnd),
        clock(partner.sideClock) {
    partner.attach(sender);
    senderSide.scratchFolder = dir.file("personal");
    std::filesystem::create_directory(dir.file("personal"));
  }

  // Writes a file below the root folder and puts it on the send list.
  void addFile(const std::string& name, const std::string& contents) {
    writeFile(dir.file(name), contents);
    addEntry(name);
  }
  void addEntry(const std::string& name) { senderSide.queue(name); }
  void setBaud(uint32_t baud) {
    LineSettings line;
    partner.sideCable->getState(line);
    line.speed = baud;
    partner.sideCable->setState(line);
  }

  // Runs the session; the partner then reads what the sender said last.
  TransferOutcome run() {
    TransferOutcome outcome = senderSide.send();
    partner.pump();
    return outcome;
  }
  const TransferResult& result() const { return senderSide.result; }

  TempDir dir;
  ScriptedPartner partner;
  LocalEngine senderSide;  // no reader thread: the partner's pump moves the bytes
  Engine& sender;
  FileSystem& fs;
  RecordingDisplay& display;
  RecordingFrontEnd& frontEnd;
  ManualClock& clock;  // the sender's
};

}  // namespace kestrel::test
