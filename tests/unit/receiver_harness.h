// The receiver under test and a scripted ZMODEM sender, in virtual time (see
// support/scripted_partner.h): the receiver's waits let the partner read what it said
// and answer.
#pragma once

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "platform/memory_port.h"
#include "support/fake_ports.h"
#include "support/frame_results.h"
#include "support/local_engine.h"
#include "support/recording_display.h"
#include "support/recording_front_end.h"
#include "support/scripted_partner.h"
#include "support/temp_dir.h"

namespace kestrel::test {

class ReceiverRig {
 public:
  ReceiverRig()
      : partner(dir.path()),
        receiverSide(dir.path(), partner.sidePort(), {&partner.sideClock, false}),
        receiver(receiverSide.engine),
        fs(receiverSide.fs),
        display(receiverSide.display),
        frontEnd(receiverSide.frontEnd),
        rclock(partner.sideClock),
        rport(partner.sideCable.get()),
        pport(partner.partnerCable.get()) {
    partner.attach(receiver);
    // A line speed gives the header hunt a garbage budget wide enough to pass over the
    // rest of a stream the scripted sender wrote before it saw our ZRPOS.
    LineSettings line;
    line.speed = 115200;
    rport->setState(line);
    receiverSide.logPath = dir.file("state/rzlog.txt");
    ::mkdir(dir.file("in").c_str(), 0755);
    receiverSide.folder = dir.file("in");
  }

  std::string received(const std::string& name) const { return readFile(dir.file("in/" + name)); }
  bool present(const std::string& name) const {
    struct stat st;
    return ::stat(dir.file("in/" + name).c_str(), &st) == 0;
  }
  // The temporary files in the receive folder (none once every file has ended).
  std::vector<std::string> temporaryFiles() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir.file("in")))
      if (Receiver::IsTemporaryName(e.path().filename().string()))
        names.push_back(e.path().filename().string());
    return names;
  }
  // The temporary file the next file gets: the receiver takes tags from the test first.
  std::string nextTemporaryFile(const std::string& name, const std::string& tag) {
    receiver.receiver().SetTemporaryTagsForTest({tag});
    return Receiver::TemporaryName(name, tag);
  }
  int count(FrameType type) const { return partner.count(type); }
  // Runs a receive; the partner then reads what the receiver said last.
  void run() {
    receiverSide.receive();
    partner.pump();
  }
  TransferOutcome outcome() const { return receiverSide.result.outcome; }
  const TransferResult& result() const { return receiverSide.result; }

  TempDir dir;
  ScriptedPartner partner;
  LocalEngine receiverSide;  // no reader thread: the partner's pump moves the bytes
  Engine& receiver;
  FileSystem& fs;
  RecordingDisplay& display;
  RecordingFrontEnd& frontEnd;
  ManualClock& rclock;  // the receiver's
  MemoryPort* rport;    // the receiver's end of the cable
  MemoryPort* pport;    // the partner's end
};

// A full disk: the file size limit makes writes fail with EFBIG, as a full disk would.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
    ::getrlimit(RLIMIT_FSIZE, &previous_);
    rlimit limit = previous_;
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &previous_);
    std::signal(SIGXFSZ, previousHandler_);
  }

 private:
  rlimit previous_;
  void (*previousHandler_)(int);
};

// n bytes of letters, varied, so that a damaged byte stays a plain letter.
inline std::string letters(size_t n, unsigned seed = 1) {
  std::string s(n, 'A');
  unsigned x = seed * 2654435761u + 1;
  for (auto& c : s) {
    x = x * 1103515245u + 12345u;
    c = char('A' + (x >> 16) % 26);
  }
  return s;
}

// n bytes of every value, ZMODEM's special bytes included.
inline std::string binary(size_t n, unsigned seed = 7) {
  std::string s(n, '\0');
  unsigned x = seed;
  for (auto& c : s) {
    x = x * 1103515245u + 12345u;
    c = char(x >> 16);
  }
  return s;
}

}  // namespace kestrel::test
