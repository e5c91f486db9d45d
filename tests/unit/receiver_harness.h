// A scripted ZMODEM sender for the receiver's unit tests, driven without threads and
// without real waiting.
//
// The receiver's Engine and the partner's Engine each run on a ManualClock and are
// joined by a MemoryPort pair. Neither line channel has a reader thread: whenever the
// receiver would wait for a byte, its clock's onWait hook runs pump(), which moves the
// receiver's output into the partner's ring, lets the partner read the headers there
// and answer through its own FrameLayer, and moves the answer into the receiver's ring.
// When the partner has nothing to say, the receiver's wait runs out in virtual time.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "platform/memory_port.h"
#include "support/fake_ports.h"
#include "support/frame_results.h"
#include "support/local_engine.h"
#include "support/recording_display.h"
#include "support/recording_front_end.h"
#include "support/temp_dir.h"

namespace kestrel::test {

// One file the scripted sender offers.
struct OfferedFile {
  std::string name;      // as put into the ZFILE block
  std::string data;
  std::string info;      // the text after the name ("" for none); "auto": length, time, mode
  uint32_t mtime = 1700000000;
  uint32_t mode = 0100644;
  uint8_t conversion = zm::ZCBIN;  // ZF0 of the ZFILE header
  uint8_t management = 0;          // ZF1 of the ZFILE header (ZMAPND: append)
};

class ReceiverRig {
 public:
  static constexpr int kChunk = 1024;
  int chunk = kChunk;  // the subpacket length stream() uses

  ReceiverRig() : ReceiverRig(MemoryPort::makePair()) {}

  // The partner's turn: read what the receiver wrote, answer, deliver the answer.
  void pump() {
    if (pumping_) return;
    pumping_ = true;
    while (rport->output()->size() > 0) partner.line().ReaderTurn();
    while (partner.line().HasData()) {
      const HeaderRead h = partner.frame().ReceiveHeader(FrameLayer::NoiseEcho::All);
      if (h.status == ReadStatus::Timeout) break;
      // A cancel counts as ZCAN; a damaged header as no type.
      std::optional<FrameType> type;
      if (h.cancelled()) type = zm::ZCAN;
      else if (h.status == ReadStatus::Ok) type = h.type;
      seen.push_back(type);
      seenPositions.push_back(h.position());
      if (onHeader) onHeader(type, h.data);
    }
    deliver();
    pumping_ = false;
  }
  // Moves bytes the partner wrote into the receiver's ring, as far as it has room.
  void deliver() {
    while (pport->output()->size() > 0) {
      // A turn with a full ring only looks again at the room left.
      receiver.line().ReaderTurn();
      if (receiver.line().readerRequest() == 0) {
        receiver.line().ReaderTurn();
        if (receiver.line().readerRequest() == 0) break;
      }
    }
  }

  // Partner frames.
  void hex(FrameType type, uint32_t position = 0, uint8_t zf0 = 0) {
    HeaderData data = HeaderData::Position(position);
    if (zf0) data[zm::ZF0] = zf0;
    partner.frame().SendHexHeader(type, data);
  }
  void bin(FrameType type, uint32_t position = 0, uint8_t zf0 = 0, uint8_t zf1 = 0) {
    HeaderData data = HeaderData::Position(position);
    if (zf0) data[zm::ZF0] = zf0;
    if (zf1) data[zm::ZF1] = zf1;
    partner.frame().SendBinaryHeader(type, data);
  }
  void subpacket(const std::string& bytes, FrameEnd end) {
    partner.frame().SendDataSubpacket(reinterpret_cast<const uint8_t*>(bytes.data()), int(bytes.size()), end);
  }
  static std::string fileBlock(const OfferedFile& f) {
    std::string block = f.name;
    block.push_back('\0');
    if (f.info == "auto") {
      char text[80];
      std::snprintf(text, sizeof text, "%zu %o %o 0 1 %zu", f.data.size(), f.mtime, f.mode, f.data.size());
      block += text;
      block.push_back('\0');
    } else if (!f.info.empty()) {
      block += f.info;
      block.push_back('\0');
    }
    return block;
  }
  void offer(const OfferedFile& f) {
    bin(zm::ZFILE, 0, f.conversion, f.management);
    subpacket(fileBlock(f), FrameEnd::CrcW);
  }
  // ZDATA from position, subpackets of `chunk` bytes (ZCRCG, the last ZCRCE), then ZEOF.
  void stream(const std::string& data, uint32_t from, bool withEof = true) {
    bin(zm::ZDATA, from);
    size_t pos = from;
    do {
      size_t n = std::min<size_t>(size_t(chunk), data.size() - pos);
      bool last = pos + n >= data.size();
      subpacket(data.substr(pos, n), last ? FrameEnd::CrcE : FrameEnd::CrcG);
      pos += n;
    } while (pos < data.size());
    if (withEof) bin(zm::ZEOF, uint32_t(data.size()));
  }

  // A well-behaved sender of `files`: ZRQINIT, then each file on ZRINIT/ZRPOS, ZFIN at
  // the end and "OO" after the receiver's ZFIN. A refused file (ZSKIP) is passed over.
  void behaveAsSender(std::vector<OfferedFile> files) {
    files_ = std::move(files);
    next_ = 0;
    onHeader = [this](std::optional<FrameType> type, const HeaderData& data) { senderStep(type, data.position()); };
    hex(zm::ZRQINIT);
    deliver();
  }
  void senderStep(std::optional<FrameType> type, uint32_t position) {
    if (type == zm::ZRINIT || type == zm::ZSKIP) {
      if (type == zm::ZRINIT && finished_) return;
      if (next_ < files_.size()) {
        offer(files_[next_++]);
      } else {
        finished_ = true;
        hex(zm::ZFIN);
      }
    } else if (type == zm::ZRPOS && next_ > 0) {
      if (beforeData) beforeData(position);
      stream(files_[next_ - 1].data, position);
    } else if (type == zm::ZFIN) {
      uint8_t oo[2] = {'O', 'O'};
      pport->write(oo, 2);
    }
  }

  std::string received(const std::string& name) const { return readFile(dir.file("in/" + name)); }
  bool present(const std::string& name) const {
    struct stat st;
    return ::stat(dir.file("in/" + name).c_str(), &st) == 0;
  }
  int count(FrameType type) const { return int(std::count(seen.begin(), seen.end(), std::optional<FrameType>(type))); }
  // Runs a receive; the partner then reads what the receiver said last.
  void run() {
    receiver.receiver().RunReceiver();
    pump();
  }
  TransferOutcome outcome() const { return receiver.receiver().outcome(); }

  TempDir dir;
  ManualClock rclock, pclock;
  std::unique_ptr<MemoryPort> rport, pport;
  std::unique_ptr<FakePort> damaging;  // the partner's end of the line, which can damage a write
  LocalEngine receiverSide;            // no reader thread: pump() moves the bytes
  Engine& receiver;
  FileSystem& fs;
  Engine partner;
  RecordingDisplay& display;
  RecordingFrontEnd& frontEnd;
  // Each header the receiver sent: its type (ZCAN for a cancel, none when damaged).
  std::function<void(std::optional<FrameType>, const HeaderData&)> onHeader;
  std::function<void(uint32_t)> beforeData;  // the well-behaved sender, at each ZRPOS
  std::vector<std::optional<FrameType>> seen;  // header types the receiver sent
  std::vector<uint32_t> seenPositions;
  std::string noise;  // bytes outside headers, 7 bits (an attention string, ...)

 private:
  using PortPair = std::pair<std::unique_ptr<MemoryPort>, std::unique_ptr<MemoryPort>>;
  explicit ReceiverRig(PortPair ports)
      : rport(std::move(ports.first)),
        pport(std::move(ports.second)),
        damaging(std::make_unique<FakePort>(*pport)),
        receiverSide(dir.path(), *rport, {&rclock, false}),
        receiver(receiverSide.engine),
        fs(receiverSide.fs),
        partner(fs, pclock),
        display(receiverSide.display),
        frontEnd(receiverSide.frontEnd) {
    // A line speed gives the header hunt a garbage budget wide enough to pass over the
    // rest of a stream the scripted sender wrote before it saw our ZRPOS.
    Dcb dcb;
    dcb.BaudRate = 115200;
    rport->setState(dcb);
    damaging->name = "partner";
    receiver.receiver().logPath = dir.file("state/rzlog.txt");
    partner.line().attachPort(damaging.get());
    partner.session().role = TransferRole::Sending;
    partner.frame().SetReceiveTimeout(LineChannel::Tenths(1));
    partner.frame().SetSendCrc32(true);
    partner.frame().echoSink = [this](uint8_t b) { noise.push_back(char(b)); };
    rclock.onWait = [this](uint64_t) { pump(); };
    ::mkdir(dir.file("in").c_str(), 0755);
    receiver.session().CurrentFolder = "\\in";
  }

  std::vector<OfferedFile> files_;
  size_t next_ = 0;
  bool finished_ = false;
  bool pumping_ = false;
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
