/*
 * Plays the partner's half of a virtual-time test cable: feed() moves bytes from a MemoryPort into
 * an engine's ring, deliver() and pull() apply it in each direction, and turn() reads what the
 * side wrote and hands it to the active script. The ZMODEM scripts go through readHeader,
 * readSubpacket and readFinish, whose state lives in frameOpen_, frameType_ and oCount_. The block
 * scripts read raw bytes in ymodemStep and blockSenderStep. Calls must come in this order: the
 * constructor wires the cable and hooks, attach() makes the side's waits pump, and a behaveAs call
 * picks the script before the side starts. error_ and cancelled silence the scripts once set.
 */
#include "support/scripted_partner.h"

#include <algorithm>
#include <cstdio>
#include <sstream>

#include "engine/crc.h"
#include "support/frame_results.h"

namespace kestrel::test {

using namespace zm;

namespace {

// The XMODEM/YMODEM control bytes: block starts for 128 and 1024 bytes, end of file, acknowledge
// and negative acknowledge.
constexpr uint8_t kSoh = 0x01, kStx = 0x02, kEot = 0x04, kAck = 0x06, kNak = 0x15;
// ymodemStep counts non-block bytes in a row here and resets the count at each block start; the
// 65th such byte stops the script.
constexpr int kMaxSkipped = 64;  // bytes that may come where a YMODEM block starts

// Moves what has arrived at `end` into the ring of `line`, as far as the ring has room.
void feed(LineChannel& line, MemoryPort& end) {
  // Runs until the port's input is empty. When a turn leaves readerRequest at 0, a second turn is
  // tried, and only two zeros in a row are taken as a full ring; the rest then stays on the cable
  // for a later call.
  while (end.input()->size() > 0) {
    line.ReaderTurn();
    if (line.readerRequest() == 0) {
      // A turn with a full ring only looks again at the room left.
      line.ReaderTurn();
      if (line.readerRequest() == 0) break;
    }
  }
}

// The XON that ends a hex header (data carries it escaped).
bool isHexHeaderEnd(uint8_t b) { return (b & 0x7F) == XON; }

// The frame types whose header readHeader follows by opening the frame, so that turn() reads
// subpackets instead of headers next.
bool carriesData(FrameType type) {
  return type == ZFILE || type == ZDATA || type == ZSINIT || type == ZCOMMAND;
}

// Formats any streamable value as text, for the SubpacketRead in failure messages.
template <class Read>
std::string describe(const Read& r) {
  std::ostringstream text;
  text << r;
  return text.str();
}

}  // namespace

// The index counts from ZCRCE, so the four frame ends map to E, G, Q and W in that order; for
// example, a 1024-byte subpacket ended by ZCRCW prints "1024W", and any other end prints "?".
std::ostream& operator<<(std::ostream& os, const Subpacket& s) {
  static const char* names[] = {"E", "G", "Q", "W"};
  int i = static_cast<int>(s.end) - ZCRCE;
  return os << s.length << (i >= 0 && i < 4 ? names[i] : "?");
}

// The name is everything before the first NUL, and the information is what follows it up to the
// second NUL or the end. For example, "a.txt\0" "12 0\0\0\0" gives {"a.txt", "12 0"}, so YMODEM
// padding is dropped; a block with no NUL is all name with empty information.
std::pair<std::string, std::string> splitInfo(const std::string& block) {
  size_t nul = block.find('\0');
  if (nul == std::string::npos) return {block, ""};
  size_t end = block.find('\0', nul + 1);
  return {block.substr(0, nul),
          block.substr(nul + 1, end == std::string::npos ? std::string::npos : end - nul - 1)};
}

// sideEnd_ and damaging wrap the cable ends through *sideCable and *partnerCable, which works
// because the header declares the cables before them, so they are initialized first.
ScriptedPartner::ScriptedPartner(
    const std::string& hostRoot,
    std::pair<std::unique_ptr<MemoryPort>, std::unique_ptr<MemoryPort>> ports)
    : sideCable(std::move(ports.first)),
      partnerCable(std::move(ports.second)),
      fs_(hostRoot),
      sideEnd_(*sideCable),
      damaging(*partnerCable),
      engine(fs_, partnerClock) {
  damaging.name = "partner";
  sideEnd_.name = "side";
  // Every byte the side writes lands in transcript; with pumpOnWrite the partner answers at once,
  // between the side's writes, without waiting for the side to block.
  sideEnd_.onWrite = [this](const uint8_t* bytes, int count) {
    transcript.append(reinterpret_cast<const char*>(bytes), size_t(count));
    if (pumpOnWrite) pump();
  };
  engine.line().attachPort(&damaging);
  engine.session().setRole(TransferRole::Sending);
  engine.frame().SetReceiveTimeout(LineChannel::Tenths(1));
  engine.frame().SetSendCrc32(true);
  // Bytes the partner's header hunt passes over outside headers are kept in noise.
  engine.frame().echoSink = [this](uint8_t b) { noise.push_back(char(b)); };
  // The partner waits only for bytes the side has already written.
  partnerClock.onWait = [this](uint64_t) { pull(); };
}

void ScriptedPartner::attach(Engine& side) {
  side_ = &side;
  // pumping_ keeps a nested wait or write hook from starting a second turn while one runs.
  // whileWaiting comes after turn(), so it sees everything read, and before deliver(), so what it
  // writes reaches the side in the same wait.
  sideClock.onWait = [this](uint64_t) {
    if (pumping_) return;
    pumping_ = true;
    turn();
    if (whileWaiting) whileWaiting();
    deliver();
    pumping_ = false;
  };
}

void ScriptedPartner::pump() {
  if (pumping_) return;
  pumping_ = true;
  turn();
  deliver();
  pumping_ = false;
}

// Does nothing before attach(), since side_ is still null.
void ScriptedPartner::deliver() {
  if (side_) feed(side_->line(), *sideCable);
}

// pulling_ stops a wait of the partner's clock, reached inside feed, from feeding again from the
// inside.
void ScriptedPartner::pull() {
  if (pulling_) return;
  pulling_ = true;
  feed(engine.line(), *partnerCable);
  pulling_ = false;
}

// Pulls from the cable only when the ring is empty, then reports whether a byte is there.
bool ScriptedPartner::hasInput() {
  if (!engine.line().HasData()) pull();
  return engine.line().HasData();
}

// Per byte available, the block scripts take precedence, then the "OO" after ZFIN (oCount_ >= 0),
// then an open frame's subpackets, then headers. Each branch returns when it cannot finish a unit
// with what has arrived, leaving the rest for the next wait.
void ScriptedPartner::turn() {
  while (hasInput()) {
    if (script_ == Script::Ymodem) {
      if (!ymodemStep()) return;
    } else if (script_ == Script::BlockSender) {
      if (!blockSenderStep()) return;
    } else if (oCount_ >= 0) {
      readFinish();
    } else if (frameOpen_) {
      // The XON at the end of a hex header may come in the write before the
      // subpacket; the subpacket is read once it is there.
      const uint8_t* bytes = nullptr;
      // A stray hex-header XON at the start of the frame data is dropped one byte at a time.
      if (engine.line().ContiguousUnread(bytes) > 0 && isHexHeaderEnd(bytes[0])) {
        engine.line().Consume(1);
        continue;
      }
      // Reading only a complete subpacket keeps the frame layer from timing out on one the side
      // has only half written.
      if (!subpacketWaiting()) return;
      readSubpacket();
    } else if (!readHeader()) {
      return;
    }
  }
}

// Only the first failure is kept, since later ones usually follow from it.
void ScriptedPartner::fail(const std::string& what) {
  if (error_.empty()) error_ = what;
}

// Damaged headers are recorded as empty optionals and never match a type.
int ScriptedPartner::count(FrameType type) const {
  return int(std::count(seen.begin(), seen.end(), std::optional<FrameType>(type)));
}

// --- Frames ------------------------------------------------------------------------

void ScriptedPartner::hex(FrameType type, uint32_t position, uint8_t zf0) {
  // A zero flag leaves the header byte as Position set it; only a nonzero zf0 replaces it.
  HeaderData data = HeaderData::Position(position);
  if (zf0) data[ZF0] = zf0;
  engine.frame().SendHexHeader(type, data);
}

void ScriptedPartner::bin(FrameType type, uint32_t position, uint8_t zf0, uint8_t zf1) {
  HeaderData data = HeaderData::Position(position);
  if (zf0) data[ZF0] = zf0;
  if (zf1) data[ZF1] = zf1;
  engine.frame().SendBinaryHeader(type, data);
}

void ScriptedPartner::subpacket(const std::string& bytes, FrameEnd end) {
  engine.frame().SendDataSubpacket(reinterpret_cast<const uint8_t*>(bytes.data()),
                                   int(bytes.size()), end);
}

// The buffer length goes little-endian into ZP0 and ZP1; for example, 2048 gives ZP0 0x00 and ZP1
// 0x08, with the capability flags in ZF0 and ZF1 cleared.
void ScriptedPartner::zrinit(uint16_t bufferLength, uint8_t flags) {
  HeaderData h;
  h[ZP0] = bufferLength & 0xFF;
  h[ZP1] = bufferLength >> 8;
  h[ZF1] = 0;
  h[ZF0] = flags;
  engine.frame().SendHexHeader(ZRINIT, h);
}

// Raw bytes bypass the frame layer but still pass through damaging, so a test can corrupt them
// too.
void ScriptedPartner::write(const std::string& bytes) {
  damaging.write(reinterpret_cast<const uint8_t*>(bytes.data()), int(bytes.size()));
}

// --- Reading ZMODEM -------------------------------------------------------------------

bool ScriptedPartner::readHeader() {
  // A timeout returns false so that turn() stops until more bytes come. A cancel is recorded as
  // ZCAN, and any other failed read as an empty type with its position still kept, so seen and
  // seenPositions stay the same length.
  const HeaderRead h = engine.frame().ReceiveHeader(FrameLayer::NoiseEcho::All);
  if (h.status == ReadStatus::Timeout) return false;
  std::optional<FrameType> type;
  if (h.cancelled()) type = ZCAN;
  else if (h.status == ReadStatus::Ok) type = h.type;
  seen.push_back(type);
  seenPositions.push_back(h.position());
  if (type && carriesData(*type)) {
    frameOpen_ = true;
    frameType_ = *type;
  }
  // The test's hook sees each header before the receiver script answers it.
  if (onHeader) onHeader(type, h.data);
  if (script_ == Script::Receiver) receiverHeader(h, type);
  return true;
}

void ScriptedPartner::readSubpacket() {
  uint8_t buffer[1025];
  const SubpacketRead r = engine.frame().ReceiveDataSubpacket(buffer, 1024);
  std::string chunk;
  if (r.ok()) chunk.assign(reinterpret_cast<const char*>(buffer), size_t(r.count));
  // Only ZCRCE, ZCRCW or a failed read closes the frame; after ZCRCG or ZCRCQ the next subpacket
  // of the same frame is expected.
  if (!r.ok() || r.is(FrameEnd::CrcE) || r.is(FrameEnd::CrcW)) frameOpen_ = false;
  if (script_ == Script::Receiver) receiverSubpacket(r, chunk);
}

// Peeks without consuming. Five CANs in a row count as a cancel, ZDLE marks the next byte as
// escaped, and unescaped XON/XOFF are skipped. An escaped frame end (ZCRCE to ZCRCW) starts the
// CRC count, 4 bytes after a Bin32 header and 2 otherwise, each escaped pair counting once. After
// ZDLE ZCRCG under Bin32, true comes with the fourth CRC byte.
bool ScriptedPartner::subpacketWaiting() {
  LineChannel& line = engine.line();
  const int crcLength = engine.frame().lastHeaderEncoding() == HeaderEncoding::Bin32 ? 4 : 2;
  int crcLeft = -1;  // CRC bytes still to come once the frame end is seen
  int cans = 0;
  bool escaped = false;
  pull();
  line.MarkPeekPosition();
  // Past the longest subpacket there can be without its end, the read tells what is wrong.
  for (int looked = 0; looked < 2 * 1024 + 16; ++looked) {
    const LineByte b = line.PeekByte(std::chrono::milliseconds(0));
    if (!b) return false;
    cans = *b == CAN ? cans + 1 : 0;
    if (cans >= 5) return true;  // the side's cancel: the read sees it
    if (!escaped && *b == ZDLE) {
      escaped = true;
      continue;
    }
    // Flow-control bytes between the data are no part of it.
    if (!escaped && ((*b & 0x7F) == XON || (*b & 0x7F) == XOFF)) continue;
    if (escaped && crcLeft < 0 && *b >= ZCRCE && *b <= ZCRCW) {
      escaped = false;
      crcLeft = crcLength;
      continue;
    }
    escaped = false;
    if (crcLeft > 0 && --crcLeft == 0) return true;
  }
  return true;
}

// After ZFIN: the side's "OO".
void ScriptedPartner::readFinish() {
  // Reads without waiting; a byte other than 'O' fails and leaves the OO state so that turn()
  // returns to headers.
  const LineByte c = engine.line().ReadByte(std::chrono::milliseconds(0));
  if (c != 'O') {
    fail("expected OO after ZFIN, got " + (c ? std::to_string(*c) : std::string("nothing")));
    oCount_ = -1;
    return;
  }
  if (++oCount_ == 2) {
    finished = true;
    oCount_ = -1;
  }
}

// --- As a sender ----------------------------------------------------------------------

std::string ScriptedPartner::fileBlock(const OfferedFile& f) {
  // The information is the length in decimal, mtime and mode in octal, "0 1", and the length
  // again. For example, a 5-byte file with the default mode gives "5 <mtime in octal> 100644 0 1
  // 5". An empty info leaves only the name and its NUL.
  std::string block = f.name;
  block.push_back('\0');
  if (f.info == "auto") {
    char text[80];
    std::snprintf(text, sizeof text, "%zu %o %o 0 1 %zu", f.data.size(), f.mtime, f.mode,
                  f.data.size());
    block += text;
    block.push_back('\0');
  } else if (!f.info.empty()) {
    block += f.info;
    block.push_back('\0');
  }
  return block;
}

void ScriptedPartner::offer(const OfferedFile& f) {
  // The conversion and management options go into ZF0 and ZF1; the block ends with ZCRCW, which
  // the receiver script requires of a ZFILE block.
  bin(ZFILE, 0, f.conversion, f.management);
  subpacket(fileBlock(f), FrameEnd::CrcW);
}

// The do-while writes at least one subpacket, an empty ZCRCE when from equals the size. For
// example, 2500 bytes from 0 with chunk 1024 give 1024 G, 1024 G, 452 E, then ZEOF at 2500.
void ScriptedPartner::stream(const std::string& data, uint32_t from, bool withEof) {
  bin(ZDATA, from);
  size_t pos = from;
  do {
    size_t n = std::min<size_t>(size_t(chunk), data.size() - pos);
    bool last = pos + n >= data.size();
    subpacket(data.substr(pos, n), last ? FrameEnd::CrcE : FrameEnd::CrcG);
    pos += n;
  } while (pos < data.size());
  if (withEof) bin(ZEOF, uint32_t(data.size()));
}

void ScriptedPartner::behaveAsSender(std::vector<OfferedFile> files) {
  script_ = Script::Sender;
  offered_ = std::move(files);
  next_ = 0;
  finishing_ = false;
  engine.session().setRole(TransferRole::Sending);
  onHeader = [this](std::optional<FrameType> type, const HeaderData& data) {
    senderStep(type, data.position());
  };
  // ZRQINIT is delivered at once so the side finds it on its first read.
  hex(ZRQINIT);
  deliver();
}

// ZRINIT or ZSKIP offers the next file, and once all are offered sends ZFIN; a ZRINIT after that
// is ignored. ZRPOS streams the file offered last from the asked position and is ignored before
// any offer. The side's ZFIN gets the "OO".
void ScriptedPartner::senderStep(std::optional<FrameType> type, uint32_t position) {
  if (type == ZRINIT || type == ZSKIP) {
    if (type == ZRINIT && finishing_) return;
    if (next_ < offered_.size()) {
      offer(offered_[next_++]);
    } else {
      finishing_ = true;
      hex(ZFIN);
    }
  } else if (type == ZRPOS && next_ > 0) {
    if (beforeData) beforeData(position);
    stream(offered_[next_ - 1].data, position);
  } else if (type == ZFIN) {
    write("OO");
  }
}

// --- As a ZMODEM receiver -----------------------------------------------------------

void ScriptedPartner::behaveAsReceiver(uint16_t bufferLength, uint8_t flags) {
  // Nothing is written first: the script waits for the side's ZRQINIT. pumpOnWrite lets a
  // streaming sender see ZACK and ZRPOS between its subpackets.
  script_ = Script::Receiver;
  bufferLength_ = bufferLength;
  flags_ = flags;
  engine.session().setRole(TransferRole::Receiving);
  engine.line().SetLineMode(LineMode::Transfer);  // the line's rate sets the header hunt's budget
  pumpOnWrite = true;
}

void ScriptedPartner::skip() {
  if (TakenFile* f = current()) f->skipped = true;
  hex(ZSKIP);
}

void ScriptedPartner::receiverHeader(const HeaderRead& h, std::optional<FrameType> type) {
  // cancelled stays set, and with it or an error every later header goes unanswered.
  if (type == ZCAN) cancelled = true;
  if (cancelled || !error_.empty() || !type) return;  // a damaged header is sent again
  const uint32_t position = h.position();
  switch (*type) {
    case ZRQINIT: zrinit(bufferLength_, flags_); break;
    case ZSINIT: zsinitFlags = h.data[ZF0]; break;
    case ZFILE: {
      TakenFile f;
      f.zf0 = h.data[ZF0];
      f.zf1 = h.data[ZF1];
      files.push_back(f);
      break;
    }
    // ZDATA cuts the taken data back to its position, so resent data replaces what came before;
    // for example, 3000 bytes taken and ZDATA at 2048 leave 2048. A position beyond the data is a
    // failure.
    case ZDATA: {
      TakenFile* f = current();
      if (!f) fail("ZDATA before any ZFILE");
      else if (position > f->data.size())
        fail("ZDATA at " + std::to_string(position) + " beyond " + std::to_string(f->data.size()));
      else f->data.resize(position);
      break;
    }
    case ZEOF: {
      // A ZEOF sent before our last ZRPOS reached the side: not the end yet.
      TakenFile* f = current();
      // The file is complete only when ZEOF's position equals the bytes taken.
      if (f && position == f->data.size()) {
        f->complete = true;
        zrinit(bufferLength_, flags_);
      }
      break;
    }
    case ZCRC:
      if (onZcrc) onZcrc(position);
      else fail("unasked ZCRC");
      break;
    case ZFIN:
      hex(ZFIN);
      // oCount_ 0 makes turn() read the side's "OO" next, before any header.
      oCount_ = 0;
      break;
    case ZNAK: break;
    default: fail(std::string("unexpected ") + FrameLayer::FrameTypeName(*type));
  }
}

// Only a damaged ZDATA subpacket with askAgainOnDamage is answered, with ZRPOS at the length
// taken; any other failure ends the script.
void ScriptedPartner::receiverSubpacket(const SubpacketRead& r, const std::string& chunk) {
  if (r.status == ReadStatus::Cancelled) cancelled = true;
  if (cancelled || !error_.empty()) return;
  if (!r.ok()) {
    if (askAgainOnDamage && r.status == ReadStatus::Error && frameType_ == ZDATA && current())
      return hex(ZRPOS, uint32_t(current()->data.size()));
    return fail("subpacket failed with " + describe(r));
  }
  switch (frameType_) {
    case ZSINIT:
      zsinitEnd = r.end;
      hex(ZACK);
      break;
    case ZFILE: {
      // current() is non-null here, since every ZFILE header pushed a file; a ZDATA header without
      // one has already set error_ and returned above.
      TakenFile& f = *current();
      f.info = chunk;
      if (!r.is(FrameEnd::CrcW)) return fail("ZFILE block ended with " + describe(r));
      if (onZfile) onZfile(f);
      else hex(ZRPOS, 0);
      break;
    }
    case ZDATA: {
      TakenFile& f = *current();
      f.data += chunk;
      f.subpackets.push_back({r.count, r.end});
      Reply reply = afterSubpacket ? afterSubpacket(f, r.end) : Reply::Usual;
      if (reply == Reply::Answered) {
        // Closing the frame makes turn() hunt for a header through the frame's remaining
        // subpackets, the way a receiver that sent ZRPOS passes them over.
        frameOpen_ = false;  // the rest of the frame is passed over
      } else if (reply == Reply::Usual &&
                 (r.is(FrameEnd::CrcW) || (r.is(FrameEnd::CrcQ) && ackQ))) {
        hex(ZACK, uint32_t(f.data.size()));
      }
      break;
    }
    default:
      fail(std::string("unexpected subpacket after ") + FrameLayer::FrameTypeName(frameType_));
  }
}

// --- As a YMODEM receiver -----------------------------------------------------------

void ScriptedPartner::behaveAsYmodemReceiver(char request, const std::string& prefix) {
  script_ = Script::Ymodem;
  request_ = request;
  // Only a NAK request asks for the additive checksum; "G" also streams, so blocks get no ACK.
  crc_ = request != char(kNak);
  streaming_ = request == 'G';
  ymodem_ = Ymodem::Block0;
  engine.session().setRole(TransferRole::Receiving);
  write(prefix + request);
  deliver();
}

void ScriptedPartner::behaveAsXmodemReceiver(char request, const std::string& prefix) {
  // Reuses the YMODEM set-up, then skips block 0: one empty file is taken and block 1 is expected
  // at once.
  behaveAsYmodemReceiver(request, prefix);
  xmodem_ = true;
  files.push_back(TakenFile{});
  expected_ = 1;
  ymodem_ = Ymodem::Data;
}

void ScriptedPartner::behaveAsXmodemSender(const std::string& data, int blockLength) {
  OfferedFile f;
  f.data = data;
  // A one-file YMODEM sender that starts by waiting for the data request, sends no block 0, and
  // with ymodemSender_ false ends after the EOT is acknowledged.
  behaveAsYmodemSender({f}, blockLength);
  ymodemSender_ = false;
  blockPhase_ = BlockPhase::AwaitDataRequest;
}

void ScriptedPartner::behaveAsYmodemSender(std::vector<OfferedFile> files, int blockLength) {
  script_ = Script::BlockSender;
  offered_ = std::move(files);
  next_ = 0;
  ymodemSender_ = true;
  senderBlockLength_ = blockLength;
  blockPhase_ = BlockPhase::AwaitHeaderRequest;
  engine.session().setRole(TransferRole::Sending);
}

void ScriptedPartner::writeBlock(int number, std::string data) {
  std::string out;
  // STX only for exactly 1024 bytes. The number and its complement are taken mod 256, so block 1
  // gives 0x01 0xFE and block 256 gives 0x00 0xFF.
  out += char(data.size() == 1024 ? kStx : kSoh);
  out += char(number & 0xFF);
  out += char(~number & 0xFF);
  out += data;
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(data.data());
  if (crc_) {
    const uint16_t crc = crc::Crc16(bytes, data.size());
    // The CRC-16 goes high byte first; the checksum is the byte sum mod 256.
    out += char(crc >> 8);
    out += char(crc & 0xFF);
  } else {
    uint8_t sum = 0;
    for (uint8_t b : data) sum = static_cast<uint8_t>(sum + b);
    out += char(sum);
  }
  ++blocksSent;
  write(out);
  // The repeat is written once and counted in blocksSent, then sendTwice is cleared.
  if (number == sendTwice) {
    sendTwice = -1;
    ++blocksSent;
    write(out);
  }
}

void ScriptedPartner::writeHeaderBlock() {
  // Past the last file an empty block 0, all NULs, ends the batch. The block is padded with NULs
  // to 128, or to 1024 once longer than 128, so a 200-byte block goes out as STX.
  std::string block = next_ < offered_.size() ? fileBlock(offered_[next_]) : std::string();
  block.resize(block.size() > 128 ? 1024 : 128, '\0');
  writeBlock(0, block);
}

void ScriptedPartner::writeDataBlock() {
  const std::string& data = offered_[next_].data;
  // Block n covers bytes from (n-1)*L, and a start at or past the end sends EOT instead. For 300
  // bytes with L 128, blocks 1 and 2 are full, block 3 holds 44 bytes and 84 Ctrl-Z, and block 4
  // becomes EOT; empty data goes straight to EOT.
  const size_t from = size_t(dataBlock_ - 1) * size_t(senderBlockLength_);
  if (from >= data.size()) {
    write(std::string(1, char(kEot)));
    return;
  }
  std::string block = data.substr(from, size_t(senderBlockLength_));
  block.resize(size_t(senderBlockLength_), '\x1A');
  writeBlock(dataBlock_, block);
}

bool ScriptedPartner::blockSenderStep() {
  const int c = readByte();
  // A quiet line, the Done phase or a cancel ends the turn; one CAN byte is enough to mark the
  // cancel.
  if (c < 0 || blockPhase_ == BlockPhase::Done || cancelled) return false;
  if (c == CAN) {
    cancelled = true;
    return true;
  }
  const bool request = c == 'C' || c == kNak;
  switch (blockPhase_) {
    case BlockPhase::AwaitHeaderRequest:
      if (!request) break;
      // YMODEM takes CRC or sum from the request for block 0, and XMODEM from its request for
      // data.
      crc_ = c == 'C';
      writeHeaderBlock();
      blockPhase_ = BlockPhase::HeaderSent;
      break;
    case BlockPhase::HeaderSent:
      // NAK resends block 0. ACK of the empty last block 0 finishes the batch, and any other ACK
      // moves on to the data request.
      if (c == kNak) writeHeaderBlock();
      if (c != kAck) break;
      if (next_ >= offered_.size()) {
        sentAll = true;
        blockPhase_ = BlockPhase::Done;
      } else {
        blockPhase_ = BlockPhase::AwaitDataRequest;
      }
      break;
    case BlockPhase::AwaitDataRequest:
      if (!request) break;
      if (!ymodemSender_) crc_ = c == 'C';
      dataBlock_ = 1;
      writeDataBlock();
      blockPhase_ = BlockPhase::Data;
      break;
    case BlockPhase::Data: {
      // eotSent is derived from the block counter: the counter has passed the data exactly when
      // the last write was EOT.
      const bool eotSent =
          size_t(dataBlock_ - 1) * size_t(senderBlockLength_) >= offered_[next_].data.size();
      if (c == kNak) {
        // NAK repeats the last write, block or EOT, but only block NAKs count in naksTaken.
        if (!eotSent) ++naksTaken;
        writeDataBlock();
      } else if (c == kAck && eotSent) {
        ++next_;
        if (ymodemSender_) {
          blockPhase_ = BlockPhase::AwaitHeaderRequest;
        } else {
          sentAll = true;
          blockPhase_ = BlockPhase::Done;
        }
      } else if (c == kAck) {
        ++dataBlock_;
        writeDataBlock();
      }
      break;
    }
    case BlockPhase::Done: break;
  }
  return true;
}

int ScriptedPartner::readByte() {
  return engine.line().ReadByteWholeSeconds(LineChannel::Tenths(30)).value_or(-1);
}

// One unit: a block, an EOT, or a byte passed over where a block should start.
bool ScriptedPartner::ymodemStep() {
  // Once done, leftover input is purged so it cannot keep turn() looping.
  if (ymodem_ == Ymodem::Done) {
    engine.line().Purge();
    return false;
  }
  const int c = readByte();
  if (c < 0) return false;
  const auto stop = [this](const std::string& what) {
    fail(what);
    ymodem_ = Ymodem::Done;
    return true;
  };
  // onEndOfFile sees every EOT in the data phase before silentAtEot or the usual answer.
  if (ymodem_ == Ymodem::Data && c == kEot && onEndOfFile) onEndOfFile();
  if (ymodem_ == Ymodem::Data && c == kEot && silentAtEot) {
    files.back().complete = true;
    ymodem_ = Ymodem::Done;
    return true;
  }
  if (ymodem_ == Ymodem::Data && c == kEot) {
    // The first EOT gets a NAK and the second an ACK; a streaming receiver acknowledges the first.
    if (!streaming_ && !nakedEot_) {
      // Like rb: the first EOT is answered with NAK, the repeated one with ACK.
      nakedEot_ = true;
      write(std::string(1, char(kNak)));
      return true;
    }
    write(std::string(1, char(kAck)));
    TakenFile& f = files.back();
    if (xmodem_) {
      f.complete = true;
      ymodem_ = Ymodem::Done;
      return true;
    }
    // stoul reads the leading decimal length from the information; the data, padding included,
    // must reach it and is cut to it. For example, 300 announced over three 128-byte blocks keeps
    // 300 bytes.
    const unsigned long length = std::stoul(f.fields());
    if (f.data.size() < length) return stop("file shorter than announced");
    f.data.resize(length);
    f.complete = true;
    if (afterOneFile) {
      write(*afterOneFile);
      ymodem_ = Ymodem::Done;
      return true;
    }
    // Back to block 0, and the request asks for the next file's header.
    ymodem_ = Ymodem::Block0;
    write(std::string(1, request_));
    return true;
  }
  if (c != kSoh && c != kStx) {
    // Whatever else the side says (its ZRQINIT) is not a block.
    if (++skipped_ > kMaxSkipped) return stop("block start expected, got " + std::to_string(c));
    return true;
  }
  skipped_ = 0;
  int number = -1;
  std::string block;
  // readYmodemBlock has already recorded the failure in error_, so stop() keeps that first
  // message.
  if (!readYmodemBlock(c, number, block)) return stop(error_);
  if (ymodem_ == Ymodem::Block0) {
    if (number != 0) return stop("block 0 expected, got " + std::to_string(number));
    if (onBlock0 && !onBlock0(block)) {
      ymodem_ = Ymodem::Done;
      return true;
    }
    if (!streaming_) write(std::string(1, char(kAck)));
    // An empty name, NUL at the start of block 0, ends the batch after its ACK.
    if (block[0] == 0) {  // the batch is over
      finished = true;
      ymodem_ = Ymodem::Done;
      return true;
    }
    TakenFile f;
    f.info = block;
    f.block0Length = int(block.size());
    files.push_back(f);
    expected_ = 1;
    nakedEot_ = false;
    ymodem_ = Ymodem::Data;
    write(std::string(1, request_));
    return true;
  }
  // Numbers compare mod 256, so the 257th block must carry 1; a repeated block also fails as out
  // of order.
  if (number != (expected_ & 0xFF))
    return stop("block " + std::to_string(number) + " out of order");
  const BlockFate fate = onDataBlock ? onDataBlock(expected_) : BlockFate::Take;
  // A lost block is neither taken nor answered, and expected_ stays put, so the sender's resend is
  // accepted.
  if (fate == BlockFate::Lose) return true;
  ++expected_;
  files.back().data += block;
  files.back().blockLengths.push_back(int(block.size()));
  // Stop keeps the block but sends no ACK; the hook has given the answer.
  if (fate == BlockFate::Stop) {
    ymodem_ = Ymodem::Done;
    return true;
  }
  if (!streaming_) write(std::string(1, char(kAck)));
  return true;
}

// The rest of a block whose first byte (SOH or STX) has been read: the number and its
// complement, the data and the check.
bool ScriptedPartner::readYmodemBlock(int first, int& number, std::string& data) {
  // The length follows the first byte: 1024 for STX, 128 for SOH. A number whose complement
  // doesn't match fails before any data is read.
  const int length = first == kStx ? 1024 : 128;
  number = readByte();
  const int complement = readByte();
  if (number < 0 || complement != (~number & 0xFF)) {
    fail("bad block number");
    return false;
  }
  data.clear();
  for (int i = 0; i < length; ++i) {
    int c = readByte();
    if (c < 0) {
      fail("block cut short");
      return false;
    }
    data += static_cast<char>(c);
  }
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(data.data());
  if (crc_) {
    int hi = readByte(), lo = readByte();
    // The CRC is read high byte first; a quiet line reads -1, which never matches.
    if (((hi << 8) | lo) != crc::Crc16(bytes, data.size())) {
      fail("bad block CRC");
      return false;
    }
  } else {
    uint8_t sum = 0;
    for (uint8_t b : data) sum = static_cast<uint8_t>(sum + b);
    if (readByte() != sum) {
      fail("bad block checksum");
      return false;
    }
  }
  return true;
}

}  // namespace kestrel::test
