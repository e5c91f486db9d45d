// A sender under test and a scripted partner on the other end of an in-memory cable.
//
// The sender is a LocalEngine running RunSendSession on its own thread; the partner is
// a second Engine whose frame layer the test drives step by step (greet, take ZFILE,
// receive data, answer), or whose line it reads byte by byte for YMODEM. Both line
// channels run their reader threads. Files live in a temporary device root.
#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/crc.h"
#include "engine/engine.h"
#include "platform/memory_port.h"
#include "support/frame_results.h"
#include "support/local_engine.h"
#include "support/recording_display.h"
#include "support/recording_front_end.h"
#include "support/temp_dir.h"

namespace kestrel::test {

// The real clock, telling a test whether its owner is blocked in a wait for input: once
// the sender waits, everything it wrote before is on the line.
class WatchedClock : public Clock {
 public:
  uint64_t nowMs() override { return SystemClock::instance().nowMs(); }
  void sleepMs(uint32_t ms) override { SystemClock::instance().sleepMs(ms); }
  bool waitFor(const std::function<bool()>& ready, uint32_t ms) override {
    if (ready()) return true;
    setWaiting(true);
    bool r = SystemClock::instance().waitFor(ready, ms);
    setWaiting(false);
    return r;
  }
  void notify() override { SystemClock::instance().notify(); }

  // Waits up to timeoutMs for the owner to be in a blocking wait.
  bool waitUntilWaiting(int timeoutMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return waiting_; });
  }

 private:
  void setWaiting(bool on) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      waiting_ = on;
    }
    cv_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable cv_;
  bool waiting_ = false;
};

// One subpacket as the partner received it.
struct Subpacket {
  int length;
  FrameEnd end;
  bool operator==(const Subpacket&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Subpacket& s) {
  static const char* names[] = {"E", "G", "Q", "W"};
  int i = static_cast<int>(s.end) - zm::ZCRCE;
  return os << s.length << (i >= 0 && i < 4 ? names[i] : "?");
}

// The scripted receiving side: its frame layer and line, driven by the test.
class Partner {
 public:
  explicit Partner(Engine& engine) : e_(engine) {}
  Engine& engine() { return e_; }

  // The next header; position() and flag() tell about the last one read.
  HeaderRead header() { return last_ = e_.frame().ReceiveHeader(); }
  uint32_t position() const { return last_.position(); }
  uint8_t flag(int index) const { return last_.data[index]; }
  void sendHex(FrameType type, uint32_t position = 0, uint8_t zf0 = 0) {
    HeaderData data = HeaderData::Position(position);
    if (zf0) data[zm::ZF0] = zf0;
    e_.frame().SendHexHeader(type, data);
  }
  // ZRINIT with the given capabilities and buffer length.
  void sendZrinit(uint16_t bufferLength = 0,
                  uint8_t flags = zm::CANFDX | zm::CANOVIO | zm::CANFC32) {
    HeaderData h;
    h[zm::ZP0] = bufferLength & 0xFF;
    h[zm::ZP1] = bufferLength >> 8;
    h[zm::ZF1] = 0;
    h[zm::ZF0] = flags;
    e_.frame().SendHexHeader(zm::ZRINIT, h);
  }
  // One subpacket into data.
  SubpacketRead subpacket(std::string& data) {
    uint8_t buffer[1100];
    SubpacketRead r = e_.frame().ReceiveDataSubpacket(buffer, 1024);
    data.assign(reinterpret_cast<char*>(buffer), r.count);
    return r;
  }

  // The session start as a receiver sees it: ZRQINIT, answered with ZRINIT.
  bool greet(uint16_t bufferLength = 0, uint8_t flags = zm::CANFDX | zm::CANOVIO | zm::CANFC32) {
    if (!header().is(zm::ZRQINIT)) return false;
    sendZrinit(bufferLength, flags);
    return true;
  }

  // A ZFILE header and its information block.
  bool takeZfile(std::string& info) {
    HeaderRead t = header();
    if (!t.is(zm::ZFILE)) {
      return fail("expected ZFILE, got " + describe(t));
    }
    zfileFlags[0] = flag(zm::ZF0);
    zfileFlags[1] = flag(zm::ZF1);
    SubpacketRead r = subpacket(info);
    if (!r.is(FrameEnd::CrcW)) {
      return fail("ZFILE block ended with " + describe(r));
    }
    return true;
  }

  // Called after every subpacket with the data so far; returning true means the
  // callback has answered (for instance with a ZRPOS) and the rest of the frame is
  // to be ignored.
  std::function<bool(Partner&, std::string& data, FrameEnd end)> afterSubpacket;
  // Acknowledge ZCRCQ subpackets (a receiver may leave them unanswered).
  bool ackQ = true;

  // After ZRPOS(start): the file's data up to ZEOF, which is answered with ZRINIT.
  bool receiveData(std::string& data, std::vector<Subpacket>* log = nullptr) {
    for (;;) {
      HeaderRead t = header();
      if (t.is(zm::ZEOF)) {
        // A ZEOF sent before our last ZRPOS reached the sender: not the end yet.
        if (position() != data.size()) continue;
        sendZrinit();
        return true;
      }
      if (!t.is(zm::ZDATA)) {
        if (t.is(zm::ZNAK) || t.status == ReadStatus::Error) continue;
        lastHeader = t;
        return fail("expected ZDATA or ZEOF, got " + describe(t));
      }
      if (position() > data.size()) {
        return fail("ZDATA at " + std::to_string(position()) + " beyond " + std::to_string(data.size()));
      }
      data.resize(position());
      if (!readFrame(data, log)) return false;
    }
  }

  // The subpackets of a ZDATA frame whose header has been read, up to its end.
  bool readFrame(std::string& data, std::vector<Subpacket>* log = nullptr) {
    for (;;) {
      std::string chunk;
      SubpacketRead r = subpacket(chunk);
      if (!r.ok()) return fail("subpacket failed with " + describe(r));
      FrameEnd end = r.end;
      data += chunk;
      if (log) log->push_back({static_cast<int>(chunk.size()), end});
      if (afterSubpacket && afterSubpacket(*this, data, end)) return true;
      if (end == FrameEnd::CrcW) {
        sendHex(zm::ZACK, static_cast<uint32_t>(data.size()));
        return true;
      }
      if (end == FrameEnd::CrcQ && ackQ) sendHex(zm::ZACK, static_cast<uint32_t>(data.size()));
      if (end == FrameEnd::CrcE) return true;
    }
  }

  // A whole file: ZFILE, ZRPOS 0, data, ZEOF.
  bool receiveFile(std::string& info, std::string& data, std::vector<Subpacket>* log = nullptr) {
    if (!takeZfile(info)) return false;
    sendHex(zm::ZRPOS, 0);
    return receiveData(data, log);
  }

  // ZFIN answered with ZFIN, then the sender's "OO".
  bool finish() {
    HeaderRead t = header();
    if (!t.is(zm::ZFIN)) {
      return fail("expected ZFIN, got " + describe(t));
    }
    sendHex(zm::ZFIN);
    return e_.line().ReadByteWholeSeconds(LineChannel::Tenths(30)) == 'O' && e_.line().ReadByteWholeSeconds(LineChannel::Tenths(30)) == 'O';
  }

  int readByte() { return e_.line().ReadByteWholeSeconds(LineChannel::Tenths(30)); }
  void writeBytes(const std::string& bytes) {
    for (unsigned char c : bytes) e_.line().WriteByteNow(c);
  }

  // --- YMODEM, byte by byte ---

  struct YmodemFile {
    std::string name;
    std::string data;     // cut to the announced length
    std::string info;     // the fields after the name
    std::vector<int> blockLengths;
    int block0Length = 0;
  };

  // A YMODEM batch receiver asking with `request` ("C", NAK or "G"), after writing
  // `prefix` (noise before the first request). Collects every file up to the empty
  // block 0.
  bool receiveYmodem(char request, std::vector<YmodemFile>& files, const std::string& prefix = "") {
    const bool crc = request != 0x15;
    const bool stream = request == 'G';
    writeBytes(prefix);
    for (;;) {
      writeBytes(std::string(1, request));
      std::string block0;
      int number = -1;
      if (!readYmodemBlock(crc, number, block0)) return false;
      if (number != 0) return fail("block 0 expected, got " + std::to_string(number));
      if (!stream) writeBytes("\x06");
      if (block0[0] == 0) return true;  // the batch is over
      YmodemFile f;
      f.block0Length = static_cast<int>(block0.size());
      f.name = block0.c_str();
      f.info = block0.c_str() + f.name.size() + 1;
      unsigned long length = std::stoul(f.info);
      writeBytes(std::string(1, request));
      int expected = 1;
      bool nakedEot = false;
      for (;;) {
        int c = readByte();
        if (c == 0x04) {
          // Like rb: the first EOT is answered with NAK, the repeated one with ACK.
          if (!stream && !nakedEot) {
            nakedEot = true;
            writeBytes("\x15");
            continue;
          }
          writeBytes("\x06");
          break;
        }
        std::string data;
        if (!readYmodemBlock(crc, number, data, c)) return false;
        if (number != (expected & 0xFF)) return fail("block " + std::to_string(number) + " out of order");
        ++expected;
        f.data += data;
        f.blockLengths.push_back(static_cast<int>(data.size()));
        if (!stream) writeBytes("\x06");
      }
      if (f.data.size() < length) return fail("file shorter than announced");
      f.data.resize(length);
      files.push_back(f);
    }
  }

  // One block: its first byte (SOH or STX, read here unless given), the number and its
  // complement, the data and the check.
  bool readYmodemBlock(bool crc, int& number, std::string& data, int first = -1) {
    // Whatever else the sender says (its ZRQINIT) is not a block.
    for (int skipped = 0; first < 0 || (first != 0x01 && first != 0x02 && skipped < 64); ++skipped)
      if ((first = readByte()) < 0) break;
    if (first != 0x01 && first != 0x02) return fail("block start expected, got " + std::to_string(first));
    const int length = first == 0x02 ? 1024 : 128;
    number = readByte();
    int complement = readByte();
    if (number < 0 || complement != (~number & 0xFF)) return fail("bad block number");
    data.clear();
    for (int i = 0; i < length; ++i) {
      int c = readByte();
      if (c < 0) return fail("block cut short");
      data += static_cast<char>(c);
    }
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(data.data());
    if (crc) {
      int hi = readByte(), lo = readByte();
      if (((hi << 8) | lo) != crc::Crc16(bytes, data.size())) return fail("bad block CRC");
    } else {
      uint8_t sum = 0;
      for (uint8_t b : data) sum = static_cast<uint8_t>(sum + b);
      if (readByte() != sum) return fail("bad block checksum");
    }
    return true;
  }

  uint8_t zfileFlags[2] = {0, 0};  // ZF0, ZF1 of the last ZFILE
  HeaderRead lastHeader;           // the unexpected header that ended receiveData
  // What went wrong in the last helper that returned false.
  const std::string& error() const { return error_; }

 private:
  bool fail(const std::string& what) {
    error_ = what;
    return false;
  }
  template <class Read>
  static std::string describe(const Read& r) {
    std::ostringstream text;
    text << r;
    return text.str();
  }
  std::string error_;
  HeaderRead last_;
  Engine& e_;
};

// The name part and the information text of a file-information block.
inline std::pair<std::string, std::string> splitInfo(const std::string& block) {
  size_t nul = block.find('\0');
  if (nul == std::string::npos) return {block, ""};
  size_t end = block.find('\0', nul + 1);
  return {block.substr(0, nul), block.substr(nul + 1, end == std::string::npos ? std::string::npos : end - nul - 1)};
}

class SenderRig {
 public:
  SenderRig() : SenderRig(MemoryPort::makePair()) {}
  ~SenderRig() {
    senderSide.stop();
    partnerEngine.line().Stop();
  }

  // Writes a file below the device root and puts it on the send list.
  void addFile(const std::string& name, const std::string& contents) {
    writeFile(dir.file(name), contents);
    addEntry(name);
  }
  void addEntry(const std::string& name) { senderSide.queue(name); }
  void setBaud(uint32_t baud) {
    Dcb dcb;
    senderPort->getState(dcb);
    dcb.BaudRate = baud;
    senderPort->setState(dcb);
  }

  void start() { senderSide.startSend(); }
  // Waits for the session to end and returns its outcome.
  TransferOutcome join() { return senderSide.join(); }

  // Everything the sender has written that the partner has not read: drains the
  // partner's line.
  std::string drainPartner() {
    std::string out;
    int c;
    while ((c = partnerEngine.line().ReadByte(std::chrono::milliseconds(200))) >= 0) out += static_cast<char>(c);
    return out;
  }

  TempDir dir;
  std::unique_ptr<MemoryPort> senderPort, partnerPort;
  WatchedClock senderClock;
  LocalEngine senderSide;
  Engine& sender;
  FileSystem& fs;
  RecordingDisplay& display;
  RecordingFrontEnd& frontEnd;
  Engine partnerEngine;
  Partner partner;

 private:
  using PortPair = std::pair<std::unique_ptr<MemoryPort>, std::unique_ptr<MemoryPort>>;
  explicit SenderRig(PortPair ports)
      : senderPort(std::move(ports.first)),
        partnerPort(std::move(ports.second)),
        senderSide(dir.path(), *senderPort, {&senderClock, true}),
        sender(senderSide.engine),
        fs(senderSide.fs),
        display(senderSide.display),
        frontEnd(senderSide.frontEnd),
        partnerEngine(fs),
        partner(partnerEngine) {
    sender.session().PersonalFolder = "\\personal";
    std::filesystem::create_directory(dir.file("personal"));
    partnerEngine.line().attachPort(partnerPort.get());
    partnerEngine.session().role = TransferRole::Receiving;
    partnerEngine.line().SetLineMode(LineMode::Transfer);  // the line's rate sets the header hunt's budget
    partnerEngine.line().Start();
  }
};

// The cancel sequence as it appears on the line.
inline const std::string kCancelSequence = std::string(10, '\x18') + std::string(10, '\x08');

}  // namespace kestrel::test
