// A scripted ZMODEM/YMODEM partner for an engine under test, in virtual time and without
// threads.
//
// The side under test (an Engine on sideClock, on sidePort()) and the partner (an Engine
// of its own on partnerClock) are joined by a MemoryPort pair; neither line channel has
// a reader thread. Whenever the side waits for a byte, its clock's onWait hook runs
// pump(): the side's output moves into the partner's ring, the partner reads the
// headers, subpackets or YMODEM blocks there and answers from its script, and the
// answer moves into the side's ring. With pumpOnWrite the partner also takes its turn
// after each write of the side: a ZMODEM sender looks for answers between subpackets
// without waiting. A write need not end a whole unit (a sender gathers subpackets and
// writes its buffer whenever it fills): the partner reads a subpacket once all of it is
// there. When the partner has nothing to say, the side's wait runs out in virtual time.
//
//   ScriptedPartner partner(root);
//   LocalEngine side(root, partner.sidePort(), {&partner.sideClock, false});
//   partner.attach(side.engine);
//   partner.behaveAsReceiver();       // or behaveAsSender(files), behaveAsYmodemReceiver('C')
//   side.send();
//
// Scripts: none (onHeader sees every header and answers by hand), a ZMODEM sender of
// OfferedFiles, a ZMODEM receiver, a YMODEM batch receiver. The hooks let a test change
// one answer (skip a file, ask for a CRC, inject a ZRPOS after a chosen subpacket, hold
// back acknowledgements while the side waits).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "engine/engine.h"
#include "platform/clock.h"
#include "platform/file_system.h"
#include "platform/memory_port.h"
#include "support/fake_ports.h"

namespace kestrel::test {

// The cancel sequence as it appears on the line.
inline const std::string kCancelSequence = std::string(10, '\x18') + std::string(10, '\x08');

// One subpacket as the partner received it.
struct Subpacket {
  int length;
  FrameEnd end;
  bool operator==(const Subpacket&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Subpacket& s);

// The name part and the information text of a file-information block.
std::pair<std::string, std::string> splitInfo(const std::string& block);

// One file the partner offers as a sender.
struct OfferedFile {
  std::string name;  // as put into the ZFILE block
  std::string data;
  std::string info;  // the text after the name ("" for none); "auto": length, time, mode
  uint32_t mtime = 1700000000;
  uint32_t mode = 0100644;
  uint8_t conversion = zm::ZCBIN;  // ZF0 of the ZFILE header
  uint8_t management = 0;          // ZF1 of the ZFILE header (ZMAPND: append)
};

// One file the partner took as a receiver.
struct TakenFile {
  std::string info;          // the ZFILE block or YMODEM block 0: name, NUL, information
  uint8_t zf0 = 0, zf1 = 0;  // of the ZFILE header
  std::string data;          // YMODEM: cut to the announced length
  std::vector<Subpacket> subpackets;
  std::vector<int> blockLengths;  // YMODEM
  int block0Length = 0;           // YMODEM
  bool skipped = false;           // answered with ZSKIP
  bool complete = false;          // its ZEOF was answered with ZRINIT / its EOT acknowledged
  std::string name() const { return splitInfo(info).first; }
  std::string fields() const { return splitInfo(info).second; }
};

class ScriptedPartner {
 public:
  // The partner's engine is given the side's root folder; it opens no file.
  explicit ScriptedPartner(const std::string& hostRoot)
      : ScriptedPartner(hostRoot, MemoryPort::makePair()) {}
  ScriptedPartner(const ScriptedPartner&) = delete;
  ScriptedPartner& operator=(const ScriptedPartner&) = delete;

  // The side under test runs on sideClock and sidePort(); attach() makes its waits pump.
  ManualClock sideClock, partnerClock;
  // The two ends of the cable.
  std::unique_ptr<MemoryPort> sideCable, partnerCable;

 private:
  FileSystem fs_;
  FakePort sideEnd_;  // tells of each write of the side

 public:
  SerialPort& sidePort() { return sideEnd_; }
  void attach(Engine& side);

  // The partner's turn: read what the side wrote, answer, deliver the answer.
  void pump();
  // Moves bytes the partner wrote into the side's ring, as far as it has room.
  void deliver();
  bool pumpOnWrite = false;

  // The partner's end as the partner writes to it: a write can be damaged on the way.
  FakePort damaging;
  Engine engine;           // the partner
  std::string transcript;  // every byte the side wrote

  // --- Frames and bytes of the partner.
  void hex(FrameType type, uint32_t position = 0, uint8_t zf0 = 0);
  void bin(FrameType type, uint32_t position = 0, uint8_t zf0 = 0, uint8_t zf1 = 0);
  void subpacket(const std::string& bytes, FrameEnd end);
  // ZRINIT with the given capabilities and buffer length.
  void zrinit(uint16_t bufferLength, uint8_t flags);
  void write(const std::string& bytes);  // at once, as they are

  // --- What the side sent.
  // Each header: its type (ZCAN for a cancel, none when damaged) and position.
  std::vector<std::optional<FrameType>> seen;
  std::vector<uint32_t> seenPositions;
  int count(FrameType type) const;
  std::string noise;  // bytes outside headers, 7 bits (an attention string, ...)
  // Every header read, before the receiving scripts answer it; the sending script is
  // this hook (a test may wrap it).
  std::function<void(std::optional<FrameType>, const HeaderData&)> onHeader;
  // At each wait of the side, after the partner has read everything there was.
  std::function<void()> whileWaiting;
  // What went wrong in the script ("" when nothing did); it stops answering then.
  const std::string& error() const { return error_; }

  // --- As a ZMODEM sender of `files`: ZRQINIT, then each file on ZRINIT/ZRPOS, ZFIN at
  // the end and "OO" after the side's ZFIN. A refused file (ZSKIP) is passed over.
  // Installs onHeader.
  void behaveAsSender(std::vector<OfferedFile> files);
  static constexpr int kChunk = 1024;
  int chunk = kChunk;                        // the subpacket length stream() uses
  std::function<void(uint32_t)> beforeData;  // at each ZRPOS, before the data
  static std::string fileBlock(const OfferedFile& f);
  void offer(const OfferedFile& f);
  // ZDATA from position, subpackets of `chunk` bytes (ZCRCG, the last ZCRCE), then ZEOF.
  void stream(const std::string& data, uint32_t from, bool withEof = true);

  // --- As a ZMODEM receiver: ZRQINIT answered with ZRINIT of the given buffer length
  // and flags, ZSINIT with ZACK, each ZFILE with ZRPOS 0 (or onZfile), ZCRCW (and ZCRCQ
  // with ackQ) with ZACK, a ZEOF at the end of the data with ZRINIT, ZFIN with ZFIN and
  // then the "OO". A ZEOF short of the data (sent before a ZRPOS reached the side) and
  // damaged headers are passed over.
  void behaveAsReceiver(uint16_t bufferLength = 0,
                        uint8_t flags = zm::CANFDX | zm::CANOVIO | zm::CANFC32);
  bool ackQ = true;
  // What the hook did after a subpacket: nothing (the script acknowledges as usual),
  // held back the acknowledgement, or answered itself (a ZRPOS), so that the rest of the
  // frame is passed over.
  enum class Reply { Usual, Silent, Answered };
  std::function<Reply(TakenFile&, FrameEnd)> afterSubpacket;
  // A damaged subpacket is answered with ZRPOS where the data taken ends, as a real
  // receiver answers it, instead of stopping the script with an error.
  bool askAgainOnDamage = false;
  std::function<void(TakenFile&)> onZfile;  // answers a ZFILE instead of ZRPOS 0
  std::function<void(uint32_t)> onZcrc;     // the side's ZCRC answer (its CRC)
  void skip();                              // ZSKIP for the current file
  std::vector<TakenFile> files;
  TakenFile* current() { return files.empty() ? nullptr : &files.back(); }
  std::optional<uint8_t> zsinitFlags;  // ZF0 of the ZSINIT taken
  std::optional<FrameEnd> zsinitEnd;   // how its subpacket ended
  bool finished = false;   // ZFIN exchanged and "OO" read; YMODEM: the empty block 0 taken
  bool cancelled = false;  // the side's cancel came

  // --- As a YMODEM batch receiver asking with `request` ("C", NAK or "G"), after
  // writing `prefix` (noise before the first request). The first EOT of a file is
  // answered with NAK, the repeated one with ACK (not when streaming).
  void behaveAsYmodemReceiver(char request, const std::string& prefix = "");
  // Sees each block 0; false: the hook has answered it and the script stops.
  std::function<bool(const std::string& block0)> onBlock0;
  // Sees each good data block (its number, counted from 1 in the file) before it is
  // taken: Take (as usual), Lose (dropped unanswered, as a receiver that discarded its
  // input too late to see it), or Stop (the hook has answered, a receiver giving up says
  // CAN CAN, and the script stops).
  enum class BlockFate { Take, Lose, Stop };
  std::function<BlockFate(int number)> onDataBlock;
  // A receiver that takes one file only (XMODEM-only, a bootloader's command): after
  // the EOT of the file it writes this instead of asking for the next block 0, and the
  // script stops.
  std::optional<std::string> afterOneFile;

  // --- As an XMODEM receiver asking with `request` ("C" or NAK): the blocks from block
  // 1 on, the first EOT answered with NAK, the second with ACK; one file (files[0],
  // its data with the sender's padding), after writing `prefix` (a console's words
  // before its first request).
  void behaveAsXmodemReceiver(char request, const std::string& prefix = "");
  // The EOT is taken without an answer (a receiver whose ACK is lost as it leaves).
  bool silentAtEot = false;
  // Sees each EOT of a file before it is answered.
  std::function<void()> onEndOfFile;

  // --- As an XMODEM sender of `data` in blocks of blockLength (128 or 1024; the last
  // padded with Ctrl-Z): block 1 on the side's request ("C": CRC-16, NAK: the sum), the
  // next on each ACK, the same again on NAK, then EOT until it is acknowledged.
  void behaveAsXmodemSender(const std::string& data, int blockLength);
  // --- As a YMODEM batch sender of `files`: on each "C" a block 0 (fileBlock, in 128
  // bytes or 1024 when longer), on the next "C" the data as above, EOT until it is
  // acknowledged; at the end an empty block 0.
  void behaveAsYmodemSender(std::vector<OfferedFile> files, int blockLength);
  int sendTwice = -1;    // this block number goes twice in a row (a lost ACK)
  int blocksSent = 0;    // blocks written, repeats included
  int naksTaken = 0;     // NAKs the side sent for blocks
  bool sentAll = false;  // the last EOT (YMODEM: the empty block 0) was acknowledged

 private:
  ScriptedPartner(const std::string& hostRoot,
                  std::pair<std::unique_ptr<MemoryPort>, std::unique_ptr<MemoryPort>> ports);
  enum class Script { None, Sender, Receiver, Ymodem, BlockSender };
  enum class Ymodem { Block0, Data, Done };

  void turn();
  bool hasInput();
  void pull();
  bool readHeader();
  void readSubpacket();
  // Whether the side has written the whole next subpacket (up to its CRC), or a cancel.
  bool subpacketWaiting();
  void readFinish();
  void fail(const std::string& what);

  void senderStep(std::optional<FrameType> type, uint32_t position);
  void receiverHeader(const HeaderRead& h, std::optional<FrameType> type);
  void receiverSubpacket(const SubpacketRead& r, const std::string& chunk);
  bool ymodemStep();
  bool blockSenderStep();
  void writeDataBlock();
  void writeHeaderBlock();
  void writeBlock(int number, std::string data);
  bool readYmodemBlock(int first, int& number, std::string& data);
  int readByte();  // the next byte, or -1 when the line stayed quiet

  Engine* side_ = nullptr;
  Script script_ = Script::None;
  bool pumping_ = false, pulling_ = false;
  bool frameOpen_ = false;  // subpackets follow the header read last
  FrameType frameType_ = zm::ZDATA;
  std::string error_;

  std::vector<OfferedFile> offered_;
  size_t next_ = 0;
  bool finishing_ = false;

  uint16_t bufferLength_ = 0;
  uint8_t flags_ = 0;
  int oCount_ = -1;  // after ZFIN: the O's read so far

  Ymodem ymodem_ = Ymodem::Done;
  char request_ = 'C';
  bool crc_ = true, streaming_ = false, nakedEot_ = false, xmodem_ = false;
  // The block sender: where it stands, the block length, the data block sent last
  // (past the data: the EOT).
  enum class BlockPhase { AwaitHeaderRequest, HeaderSent, AwaitDataRequest, Data, Done };
  BlockPhase blockPhase_ = BlockPhase::Done;
  bool ymodemSender_ = false;
  int senderBlockLength_ = 128;
  int dataBlock_ = 0;
  int expected_ = 1, skipped_ = 0;
};

}  // namespace kestrel::test
