#include "engine/frame_layer.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/crc.h"
#include "engine/crc32_block.h"

namespace kestrel {

using namespace zm;

namespace {

constexpr uint8_t kBackspace = 0x08;
constexpr uint8_t CR = 0x0D, LF = 0x0A;
constexpr int kCancelBudget = 5;
constexpr int kCancelsInEscape = 4;  // CANs after a ZDLE that make five in a row
constexpr char kHexDigits[] = "0123456789abcdef";

// How SendEscapedByte treats each byte value.
enum EscapeClass : uint8_t {
  kPlain = 0,
  kEscape = 1,         // ZDLE, then the byte xor 0x40
  kEscapeAfterAt = 2,  // CR: escaped when the byte before had 0x40 in its low 7 bits
};

constexpr bool IsFlowControl(int b) { return b == 0x11 || b == 0x13 || b == 0x91 || b == 0x93; }
constexpr bool IsControl(int b) { return (b & 0x60) == 0; }  // 0x00-0x1F and 0x80-0x9F

constexpr std::array<uint8_t, 256> MakeEscapeTable(bool escapeAllControl) {
  std::array<uint8_t, 256> table{};
  for (int b = 0; b < 256; ++b) {
    uint8_t cls = kPlain;
    if (b == ZDLE || b == 0x10 || b == 0x90 || IsFlowControl(b)) {
      cls = kEscape;
    } else if (b == 0x0D || b == 0x8D) {
      cls = escapeAllControl ? kEscape : kEscapeAfterAt;
    } else if (escapeAllControl && IsControl(b)) {
      cls = kEscape;
    }
    table[b] = cls;
  }
  return table;
}

constexpr std::array<uint8_t, 256> kEscapeSome = MakeEscapeTable(false);
constexpr std::array<uint8_t, 256> kEscapeAll = MakeEscapeTable(true);

// The two output paths. The receiving side writes what it sends at once, past the
// output buffer: each operation (a header, a subpacket, one escaped byte) is gathered
// and goes to the port in one write when it ends, not a write per byte. The sending side
// fills the line channel's output buffer and writes it out at the flush points. Chosen
// once per operation, so the per-byte path has no branch on the role and no indirect
// call.
class ImmediateOutput {
 public:
  explicit ImmediateOutput(LineChannel& line) : line_(line) {}
  ~ImmediateOutput() { flush(); }
  ImmediateOutput(const ImmediateOutput&) = delete;
  ImmediateOutput& operator=(const ImmediateOutput&) = delete;
  void put(uint8_t b) {
    if (count_ == kSize) flush();
    bytes_[count_++] = b;
  }
  // Room for count bytes (at most kSize), written there by the caller; commit(n) keeps n.
  uint8_t* room(int count) {
    if (kSize - count_ < count) flush();
    return bytes_ + count_;
  }
  void commit(int count) { count_ += count; }
  void flush() {
    if (count_ > 0) line_.WriteNow(bytes_, count_);
    count_ = 0;
  }

 private:
  static constexpr int kSize = 64;  // a header with every byte escaped and its XON fits
  LineChannel& line_;
  uint8_t bytes_[kSize];
  int count_ = 0;
};

struct BufferedOutput {
  LineChannel& line;
  void put(uint8_t b) { line.QueueByte(b); }
  uint8_t* room(int count) { return line.OutputRoom(count); }
  void commit(int count) { line.CommitOutput(count); }
  void flush() { line.FlushOutput(); }
};

template <class Out>
inline void PutEscaped(Out& out, const std::array<uint8_t, 256>& table, uint8_t& lastSent,
                       uint8_t b) {
  uint8_t cls = table[b];
  if (cls == kPlain || (cls == kEscapeAfterAt && (lastSent & 0x7F) != 0x40)) {
    out.put(b);
    lastSent = b;
  } else {
    out.put(ZDLE);
    lastSent = static_cast<uint8_t>(b ^ 0x40);
    out.put(lastSent);
  }
}

template <class Out>
void PutHex(Out& out, uint8_t b) {
  out.put(static_cast<uint8_t>(kHexDigits[b >> 4]));
  out.put(static_cast<uint8_t>(kHexDigits[b & 0x0F]));
}

// The data bytes escaped, as SendEscapedByte would, written straight into the output
// sixteen at a time. Most bytes of a file need no escape, so CandidateBits marks the
// bytes of a step that may need one; the step goes in one copy of sixteen bytes, and only
// from the first byte that really needs an escape on is it written byte by byte. No
// byte's decision waits for the one before: a CR needs escaping when the byte sent before
// it has 0x40 in its low 7 bits, and (outside escapeAllControl, where every CR is escaped
// anyway) only a plain 0x40 or 0xC0 is such a byte, because no escaped byte xor 0x40 has
// those low bits. So the input byte before tells.
//
// Outside escapeAllControl the bytes to mark are few: with bit 7 cleared, 0x10, 0x11,
// 0x13, 0x18 and CR (a superset: 0x98 is plain, and the table decides). Where SSE2 is
// there (every x86-64) they are found by comparing sixteen bytes with those five at
// once; elsewhere, and for escapeAllControl, the table marks them.
inline unsigned CandidateBits(const uint8_t* t, const uint8_t* data, bool fewSpecial) {
#if defined(__SSE2__)
  if (fewSpecial) {
    const __m128i v =
        _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data)), _mm_set1_epi8(0x7F));
    const __m128i hit =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(0x10)),
                                  _mm_cmpeq_epi8(v, _mm_set1_epi8(0x11))),
                     _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(0x13)),
                                               _mm_cmpeq_epi8(v, _mm_set1_epi8(0x18))),
                                  _mm_cmpeq_epi8(v, _mm_set1_epi8(0x0D))));
    return static_cast<unsigned>(_mm_movemask_epi8(hit));
  }
#else
  (void)fewSpecial;
#endif
  unsigned bits = 0;
  for (int k = 0; k < 16; ++k) bits |= static_cast<unsigned>(t[data[k]] != kPlain) << k;
  return bits;
}

// count bytes (at most 16) escaped into o, each decided by the table and the input byte
// before it; the number of bytes written.
inline int EscapeBytes(const uint8_t* t, const uint8_t* data, int count, uint8_t before,
                       uint8_t* o) {
  int n = 0;
  for (int k = 0; k < count; ++k) {
    const uint8_t b = data[k];
    const uint8_t cls = t[b];
    const bool escape = cls == kEscape || (cls == kEscapeAfterAt && (before & 0x7F) == 0x40);
    o[n] = ZDLE;  // kept only when the byte is escaped
    n += escape;
    o[n++] = escape ? static_cast<uint8_t>(b ^ 0x40) : b;
    before = b;
  }
  return n;
}

#if defined(__SSE2__)
// Outside escapeAllControl, the bytes of a sixteen-byte step that need an escape, exactly:
// ZDLE, 0x10, 0x11 and 0x13 with either parity, and a CR of either parity after an input
// byte with 0x40 in its low 7 bits (`before` is the input byte before the step).
inline unsigned EscapeBitsFewSpecial(const uint8_t* data, uint8_t before) {
  const __m128i raw = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data));
  const __m128i low7 = _mm_set1_epi8(0x7F);
  const __m128i v = _mm_and_si128(raw, low7);
  const __m128i prior =
      _mm_and_si128(_mm_or_si128(_mm_slli_si128(raw, 1), _mm_cvtsi32_si128(before)), low7);
  const __m128i crAfterAt = _mm_and_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(0x0D)),
                                          _mm_cmpeq_epi8(prior, _mm_set1_epi8(0x40)));
  const __m128i always = _mm_or_si128(
      _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(0x10)), _mm_cmpeq_epi8(v, _mm_set1_epi8(0x11))),
      _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(0x13)),
                   _mm_cmpeq_epi8(raw, _mm_set1_epi8(ZDLE))));
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(always, crAfterAt)));
}

// Writes the `width` bytes at step (16 or 32) to o, escaping those marked in bits, and
// returns how many bytes that made. Each run of plain bytes goes with one copy of `width`
// bytes, of which only the run is kept; each byte to escape costs two stores. So o must
// have room for 3 * width bytes, and step + 2 * width bytes must be readable.
inline int CopyEscaped(uint8_t* o, const uint8_t* step, uint32_t bits, int width) {
  int n = 0;
  int from = 0;
  for (; bits != 0; bits &= bits - 1) {
    const int k = __builtin_ctz(bits);
    std::memcpy(o + n, step + from, 16);
    if (width > 16) std::memcpy(o + n + 16, step + from + 16, 16);
    n += k - from;
    o[n] = ZDLE;
    o[n + 1] = static_cast<uint8_t>(step[k] ^ 0x40);
    n += 2;
    from = k + 1;
  }
  std::memcpy(o + n, step + from, 16);
  if (width > 16) std::memcpy(o + n + 16, step + from + 16, 16);
  return n + width - from;
}

// The steps of PutEscapedData outside escapeAllControl, as long as every copy of
// CopyEscaped stays within the input: 32 bytes at a time, then 16. Random data has an
// escape in about a third of its sixteen-byte steps; going byte by byte from the first
// one on was most of the sender's work. Returns where the steps stopped; `before` is
// updated.
template <class Out>
int PutEscapedSteps(Out& out, const uint8_t* data, int length, uint8_t& before) {
  int at = 0;
  for (; at + 64 <= length; at += 32) {
    const uint8_t* step = data + at;
    const uint32_t bits =
        EscapeBitsFewSpecial(step, before) | EscapeBitsFewSpecial(step + 16, step[15]) << 16;
    out.commit(CopyEscaped(out.room(96), step, bits, 32));
    before = step[31];
  }
  for (; at + 32 <= length; at += 16) {
    const uint8_t* step = data + at;
    out.commit(CopyEscaped(out.room(48), step, EscapeBitsFewSpecial(step, before), 16));
    before = step[15];
  }
  return at;
}
#endif

template <class Out>
void PutEscapedData(Out& out, const std::array<uint8_t, 256>& table, uint8_t& lastSent,
                    const uint8_t* data, int length) {
  if (length <= 0) return;
  const uint8_t* t = table.data();
  const bool fewSpecial = &table == &kEscapeSome;
  uint8_t before = lastSent;  // the input byte before the step (the byte sent, at first)
  int at = 0;
#if defined(__SSE2__)
  if (fewSpecial) at = PutEscapedSteps(out, data, length, before);
#endif
  for (; at + 16 <= length; at += 16) {
    const uint8_t* step = data + at;
    // The first byte of the step that really needs an escape (16: none); those before it
    // go as they are, in the one copy of the whole step.
    int first = 16;
    for (unsigned bits = CandidateBits(t, step, fewSpecial); bits != 0; bits &= bits - 1) {
      const int k = __builtin_ctz(bits);
      const uint8_t cls = t[step[k]];
      const uint8_t prior = k > 0 ? step[k - 1] : before;
      if (cls == kEscape || (cls == kEscapeAfterAt && (prior & 0x7F) == 0x40)) {
        first = k;
        break;
      }
    }
    uint8_t* o = out.room(32);
    std::memcpy(o, step, 16);
    int n = first;
    if (first < 16)
      n +=
          EscapeBytes(t, step + first, 16 - first, first > 0 ? step[first - 1] : before, o + first);
    out.commit(n);
    before = step[15];
  }
  if (at < length) out.commit(EscapeBytes(t, data + at, length - at, before, out.room(32)));
  // The byte sent last: the last data byte, or its escaped form.
  const uint8_t last = data[length - 1];
  const uint8_t lastBefore = length > 1 ? data[length - 2] : lastSent;
  const bool lastEscaped =
      t[last] == kEscape || (t[last] == kEscapeAfterAt && (lastBefore & 0x7F) == 0x40);
  lastSent = lastEscaped ? static_cast<uint8_t>(last ^ 0x40) : last;
}

// Bytes that a reader takes as data as they come (everything but ZDLE, flow control,
// and, when all control bytes are escaped, unescaped control bytes).
constexpr std::array<bool, 256> MakePlainDataTable(bool escapeAllControl) {
  std::array<bool, 256> table{};
  for (int b = 0; b < 256; ++b)
    table[b] = b != ZDLE && !IsFlowControl(b) && !(escapeAllControl && IsControl(b));
  return table;
}

constexpr std::array<bool, 256> kPlainData = MakePlainDataTable(false);
constexpr std::array<bool, 256> kPlainDataEscapeAll = MakePlainDataTable(true);

// How many of the first `limit` bytes at run are plain data (the table says which).
// Outside escapeAllControl the bytes that are not are few: with bit 7 cleared, XON,
// XOFF and ZDLE (a superset: 0x98 is plain, and the table decides). Where SSE2 is there
// they are looked for sixteen bytes at a time, as the sender's escaping does; the rest
// of a run, and escapeAllControl, go byte by byte through the table.
inline int PlainRunLength(const uint8_t* run, int limit, const std::array<bool, 256>& plain) {
  int n = 0;
#if defined(__SSE2__)
  if (&plain == &kPlainData) {
    while (n + 16 <= limit) {
      const __m128i v = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(run + n)),
                                      _mm_set1_epi8(0x7F));
      const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(0x11)),
                                                    _mm_cmpeq_epi8(v, _mm_set1_epi8(0x13))),
                                       _mm_cmpeq_epi8(v, _mm_set1_epi8(ZDLE)));
      const unsigned bits = static_cast<unsigned>(_mm_movemask_epi8(hit));
      if (bits == 0) {
        n += 16;
        continue;
      }
      n += __builtin_ctz(bits);
      if (!plain[run[n]]) return n;
      ++n;  // a 0x98: plain after all
    }
  }
#endif
  while (n < limit && plain[run[n]]) ++n;
  return n;
}

// The names of the type bytes 0..19 (19 is no frame of ours, but has a name).
constexpr const char* kFrameTypeNames[] = {
    "ZRQINIT", "ZRINIT",   "ZSINIT",   "ZACK",   "ZFILE", "ZSKIP", "ZNAK",       "ZABORT",  // 0..7
    "ZFIN",    "ZRPOS",    "ZDATA",    "ZEOF",   "ZFERR", "ZCRC",  "ZCHALLENGE", "ZCOMPL",  // 8..15
    "ZCAN",    "ZFREECNT", "ZCOMMAND", "Zerrfd",  // 16..19
};

// A failed read of the line channel, whose only failure is a quiet line.
constexpr ByteRead LineQuiet() { return ByteRead::Failed(ReadStatus::Timeout); }

// A byte read that is not a data byte, as the failure of a header read: a frame end
// among a header's bytes damages it.
constexpr ReadStatus HeaderFailure(const ByteRead& r) {
  return r.status == ReadStatus::Ok ? ReadStatus::Error : r.status;
}

}  // namespace

FrameLayer::FrameLayer(LineChannel& line, SessionContext& session)
    : line_(line), session_(session) {}

template <class Out>
void FrameLayer::SendHexHeaderTo(Out& out, FrameType type, const HeaderData& header) {
  out.put(ZPAD);
  out.put(ZPAD);
  out.put(ZDLE);
  out.put(ZHEX);
  uint8_t t = static_cast<uint8_t>(type);
  uint16_t crc = crc::Crc16Update(0, t);
  PutHex(out, t);
  for (int i = 0; i < 4; ++i) {
    crc = crc::Crc16Update(crc, header[i]);
    PutHex(out, header[i]);
  }
  PutHex(out, static_cast<uint8_t>(crc >> 8));
  PutHex(out, static_cast<uint8_t>(crc));
  out.put(CR);
  out.put(LF);
  // XON restarts a sender that a lost XOFF stopped; ZACK and ZFIN go to a peer that is
  // about to read other data ("OO", or the next subpacket) and get none.
  if (type != ZFIN && type != ZACK) out.put(XON);
  crc32InUse_ = false;
  out.flush();
}

template <class Out>
void FrameLayer::SendBinaryHeaderTo(Out& out, FrameType type, const HeaderData& header,
                                    bool subpacketFollows) {
  const auto& table = escapeAllControl_ ? kEscapeAll : kEscapeSome;
  uint8_t last = lastSent_;
  uint8_t bytes[5] = {static_cast<uint8_t>(type), header[0], header[1], header[2], header[3]};
  out.put(ZPAD);
  out.put(ZDLE);
  crc32InUse_ = sendCrc32_;
  if (crc32InUse_) {
    out.put(ZBIN32);
    uint32_t crc = crc::kCrc32Initial;
    for (uint8_t b : bytes) {
      crc = crc::Crc32Update(crc, b);
      PutEscaped(out, table, last, b);
    }
    crc = ~crc;
    for (int i = 0; i < 4; ++i) PutEscaped(out, table, last, static_cast<uint8_t>(crc >> (8 * i)));
  } else {
    out.put(ZBIN);
    uint16_t crc = 0;
    for (uint8_t b : bytes) {
      crc = crc::Crc16Update(crc, b);
      PutEscaped(out, table, last, b);
    }
    PutEscaped(out, table, last, static_cast<uint8_t>(crc >> 8));
    PutEscaped(out, table, last, static_cast<uint8_t>(crc));
  }
  lastSent_ = last;
  // The subpackets of a ZDATA frame follow at once: they share the flush.
  if (type != ZDATA && !subpacketFollows) out.flush();
}

template <class Out>
void FrameLayer::SendDataSubpacketTo(Out& out, const uint8_t* data, int length, uint8_t frameEnd) {
  const auto& table = escapeAllControl_ ? kEscapeAll : kEscapeSome;
  uint8_t last = lastSent_;
  PutEscapedData(out, table, last, data, length);
  out.put(ZDLE);
  out.put(frameEnd);
  if (crc32InUse_) {
    uint32_t crc = crc::Crc32Block(crc::kCrc32Initial, data, size_t(length));
    crc = ~crc::Crc32Update(crc, frameEnd);
    for (int i = 0; i < 4; ++i) PutEscaped(out, table, last, static_cast<uint8_t>(crc >> (8 * i)));
  } else {
    uint16_t crc = crc::Crc16(data, size_t(length));
    crc = crc::Crc16Update(crc, frameEnd);
    PutEscaped(out, table, last, static_cast<uint8_t>(crc >> 8));
    PutEscaped(out, table, last, static_cast<uint8_t>(crc));
  }
  lastSent_ = last;
  // After ZCRCW the sender waits for an answer: make sure a stopped receiver may send it.
  if (frameEnd == ZCRCW) out.put(XON);
  out.flush();
}

// --- Sending -------------------------------------------------------------------------

void FrameLayer::SendEscapedByte(uint8_t b) {
  const auto& table = escapeAllControl_ ? kEscapeAll : kEscapeSome;
  if (session_.role() == TransferRole::Receiving) {
    ImmediateOutput out(line_);
    PutEscaped(out, table, lastSent_, b);
  } else {
    BufferedOutput out{line_};
    PutEscaped(out, table, lastSent_, b);
  }
}

void FrameLayer::SendHexByte(uint8_t b) {
  if (session_.role() == TransferRole::Receiving) {
    ImmediateOutput out(line_);
    PutHex(out, b);
  } else {
    BufferedOutput out{line_};
    PutHex(out, b);
  }
}

void FrameLayer::SendHexHeader(FrameType type, HeaderData header) {
  lastSentData_ = header;
  if (onHeaderSent) onHeaderSent(type, header);
  if (session_.role() == TransferRole::Receiving) {
    ImmediateOutput out(line_);
    SendHexHeaderTo(out, type, header);
  } else {
    BufferedOutput out{line_};
    SendHexHeaderTo(out, type, header);
  }
  // Only to a partner that has spoken ZMODEM: before that the other end may be a shell,
  // which has no use for a stray XON.
  xonOwed_ = zmodemSeen_ && type != ZFIN && type != ZACK;
}

// One bit of line noise turns the XON that ends a hex header into an XOFF (0x11 into
// 0x13); a partner whose terminal obeys XON/XOFF then stops its output and waits, and
// we would wait a whole receive timeout before our next header restarts it. So when the
// line stays quiet a little after a hex header of ours, a lone XON follows it: a partner
// that was not stopped passes it over as it passes over every XON.
// The whole wait is the receive timeout's, as without the XON.
LineByte FrameLayer::WaitAfterHexHeader() {
  const LineByte early = line_.ReadByte(kXonAfterQuiet);
  if (early) {
    // The partner's own flow control (the XON after its last hex header) is no answer.
    xonOwed_ = (*early & 0x7F) == XON || (*early & 0x7F) == XOFF;
    return early;
  }
  xonOwed_ = false;
  if (session_.role() == TransferRole::Receiving) {
    ImmediateOutput out(line_);
    out.put(XON);
  } else {
    BufferedOutput out{line_};
    out.put(XON);
    out.flush();
  }
  return line_.ReadByte(LineChannel::WholeSecondsWait(receiveTimeout_) - kXonAfterQuiet);
}

void FrameLayer::SendBinaryHeader(FrameType type, HeaderData header, bool subpacketFollows) {
  lastSentData_ = header;
  if (onHeaderSent) onHeaderSent(type, header);
  if (session_.role() == TransferRole::Receiving) {
    ImmediateOutput out(line_);
    SendBinaryHeaderTo(out, type, header, subpacketFollows);
  } else {
    BufferedOutput out{line_};
    SendBinaryHeaderTo(out, type, header, subpacketFollows);
  }
}

void FrameLayer::SendDataSubpacket(const uint8_t* data, int length, FrameEnd end) {
  const uint8_t frameEnd = static_cast<uint8_t>(end);
  if (length < 0) length = 0;
  if (session_.role() == TransferRole::Receiving) {
    ImmediateOutput out(line_);
    SendDataSubpacketTo(out, data, length, frameEnd);
  } else {
    session_.CheckCancel();
    BufferedOutput out{line_};
    SendDataSubpacketTo(out, data, length, frameEnd);
  }
}

void FrameLayer::SendCancelSequence() {
  // Written past the output buffer so that the cancel goes out before anything pending.
  uint8_t cancel[20];
  std::memset(cancel, CAN, 10);
  std::memset(cancel + 10, kBackspace, 10);
  line_.WriteNow(cancel, 20);
  if (session_.role() == TransferRole::Sending) line_.FlushOutput();
}

const char* FrameLayer::FrameTypeName(FrameType type) {
  const size_t code = static_cast<uint8_t>(type);
  return code < std::size(kFrameTypeNames) ? kFrameTypeNames[code] : "xxxxx";
}

const char* FrameLayer::ReadStatusName(ReadStatus status) {
  switch (status) {
    case ReadStatus::Ok: return "OK";
    case ReadStatus::Error: return "ERROR";
    case ReadStatus::Timeout: return "TIMEOUT";
    case ReadStatus::Cancelled: return "ZCAN";
  }
  return "ERROR";
}

// --- Reading bytes -------------------------------------------------------------------

// Once a header or a subpacket has begun, its rest is due with it: each is written in one
// piece, so a pause inside one means it was damaged (a byte lost, a frame end turned
// into data) and the rest is not coming. Everywhere else the read waits the receive
// timeout, for a partner that may really be slow.
LineByte FrameLayer::ReadLineByte() {
  return inHeader_ || inSubpacket_ ? line_.ReadByte(headerRestWait_)
                                   : line_.ReadByteWholeSeconds(receiveTimeout_);
}

std::chrono::milliseconds FrameLayer::HeaderRestWait(uint32_t baudRate) {
  // Twice the time the longest header (every byte escaped) takes on the line, and never
  // less than a USB adapter and a busy machine may hold bytes back.
  constexpr uint64_t kLongestHeaderBits = 24 * 10;  // pads, ZDLE, kind, 9 bytes escaped
  uint64_t ms = kHeaderRestMin.count();
  if (baudRate > 0) ms = std::max<uint64_t>(ms, 2 * 1000 * kLongestHeaderBits / baudRate);
  return std::chrono::milliseconds(ms);
}

ByteRead FrameLayer::ReadUnescapedByte() {
  for (;;) {
    const LineByte read = ReadLineByte();
    if (!read) return LineQuiet();
    const int c = *read;
    if (c == ZDLE) break;
    if (IsFlowControl(c)) continue;
    if (escapeAllControl_ && IsControl(c)) continue;
    return ByteRead::Byte(static_cast<uint8_t>(c));
  }
  for (;;) {
    // After a ZDLE: a CAN may start the cancel sequence; five in a row (the ZDLE
    // counted) cancel.
    LineByte read = ReadLineByte();
    if (!read) return LineQuiet();
    for (int n = 1; *read == CAN && n < kCancelsInEscape; ++n) {
      read = ReadLineByte();
      if (!read) return LineQuiet();
    }
    const int c = *read;
    if (c == CAN) return ByteRead::Failed(ReadStatus::Cancelled);
    if (c >= ZCRCE && c <= ZCRCW) return ByteRead::End(static_cast<uint8_t>(c));
    if (c == ZRUB0) return ByteRead::Byte(0x7F);
    if (c == ZRUB1) return ByteRead::Byte(0xFF);
    // Flow control (and, when all control bytes are escaped, any unescaped control
    // byte) may be inserted between the ZDLE and its byte by the line: skip it.
    if (IsFlowControl(c)) continue;
    if (escapeAllControl_ && IsControl(c)) continue;
    if ((c & 0x60) == 0x40) return ByteRead::Byte(static_cast<uint8_t>(c ^ 0x40));
    return ByteRead::Failed(ReadStatus::Error);
  }
}

ByteRead FrameLayer::ReadByteNoParity() {
  for (;;) {
    const LineByte read = ReadLineByte();
    if (!read) return LineQuiet();
    const int c = *read;
    const int b = c & 0x7F;
    if (b == CR || b == LF || b == CAN) return ByteRead::Byte(static_cast<uint8_t>(b));
    if (b == XON || b == XOFF) continue;
    if (escapeAllControl_ && IsControl(c)) continue;
    return ByteRead::Byte(static_cast<uint8_t>(b));
  }
}

namespace {

// The value of a lower-case hex digit (as the protocol sends them), or -1.
constexpr int LowerHexValue(uint8_t c) {
  return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

}  // namespace

ByteRead FrameLayer::ReadHexByte() {
  int value = 0;
  for (int i = 0; i < 2; ++i) {
    const ByteRead r = ReadByteNoParity();
    if (!r.isByte()) return r;
    // Upper-case digits are an error too: the protocol sends lower case.
    const int digit = LowerHexValue(r.value);
    if (digit < 0) return ByteRead::Failed(ReadStatus::Error);
    value = value << 4 | digit;
  }
  return ByteRead::Byte(static_cast<uint8_t>(value));
}

// --- Headers -------------------------------------------------------------------------

ReadStatus FrameLayer::ReadBinaryHeader(HeaderData& header, uint8_t& type, bool crc32) {
  uint8_t bytes[5];
  for (int i = 0; i < 5; ++i) {
    const ByteRead r = ReadUnescapedByte();
    if (!r.isByte()) return HeaderFailure(r);
    bytes[i] = r.value;
  }
  bool good;
  if (crc32) {
    uint32_t crc = crc::kCrc32Initial;
    for (uint8_t b : bytes) crc = crc::Crc32Update(crc, b);
    for (int i = 0; i < 4; ++i) {
      const ByteRead r = ReadUnescapedByte();
      if (!r.isByte()) return HeaderFailure(r);
      crc = crc::Crc32Update(crc, r.value);
    }
    good = crc == crc::kCrc32Residue;
  } else {
    uint16_t crc = crc::Crc16(bytes, 5);
    for (int i = 0; i < 2; ++i) {
      const ByteRead r = ReadUnescapedByte();
      if (!r.isByte()) return HeaderFailure(r);
      crc = crc::Crc16Update(crc, r.value);
    }
    good = crc == 0;
  }
  return FinishHeader(header, type, bytes, good);
}

// The common case of a hex header: its fourteen digits are in the ring already, one
// after another and plain. They are taken in one piece; anything else (a digit with
// bit 7 set, flow control between digits, a digit still on its way) is left to the
// byte-by-byte path, which reads the same header the same way.
bool FrameLayer::TakeHexDigits(uint8_t values[7]) {
  const uint8_t* p = nullptr;
  if (line_.ContiguousUnread(p) < 14) return false;
  for (int i = 0; i < 7; ++i) {
    const int high = LowerHexValue(p[2 * i]);
    const int low = LowerHexValue(p[2 * i + 1]);
    if (high < 0 || low < 0) return false;
    values[i] = static_cast<uint8_t>(high << 4 | low);
  }
  line_.Consume(14);
  return true;
}

ReadStatus FrameLayer::ReadHexHeader(HeaderData& header, uint8_t& type) {
  uint8_t values[7];
  if (!TakeHexDigits(values)) {
    for (uint8_t& value : values) {
      const ByteRead r = ReadHexByte();
      if (!r.isByte()) return HeaderFailure(r);
      value = r.value;
    }
  }
  uint8_t bytes[5];
  std::memcpy(bytes, values, 5);
  uint16_t crc = 0;
  for (uint8_t value : values) crc = crc::Crc16Update(crc, value);
  // The line ending: CR (sometimes with bit 7) and LF, consumed with a short wait so a
  // sender that ends the header without them costs little.
  const LineByte c = line_.ReadByte(headerRestWait_);
  if (c && (*c & 0x7F) == CR) line_.ReadByte(headerRestWait_);
  return FinishHeader(header, type, bytes, crc == 0);
}

ReadStatus FrameLayer::FinishHeader(HeaderData& header, uint8_t& type, const uint8_t bytes[5],
                                    bool crcGood) {
  for (int i = 0; i < 4; ++i) header[i] = bytes[i + 1];
  if (!crcGood) {
    session_.ReportDiagnostic("Bad Header CRC");
    return ReadStatus::Error;
  }
  if (bytes[0] > static_cast<uint8_t>(ZCOMMAND)) {
    // No frame of the protocol: a header damaged past what its CRC catches.
    session_.ReportDiagnostic("Bad header type");
    return ReadStatus::Error;
  }
  zmodemSeen_ = true;
  type = bytes[0];
  return ReadStatus::Ok;
}

// What a header hunt carries from one step to the next.
struct FrameLayer::HeaderHunt {
  HeaderData header;
  ReadStatus status = ReadStatus::Error;
  uint8_t type = 0;  // the type byte of a header read (status Ok)
  int cancelsLeft = kCancelBudget;
  int c = 0;        // the byte last read, for the noise step
  int before = -1;  // the noise byte before it
  // A header began and was damaged (its lead-in broken off by noise, or the lead-in
  // of one whose pad was lost): from then on a pause of the line is its end, not a
  // partner that is slow to speak.
  bool damaged = false;
  bool cutShort = false;  // the hunt ended on a damaged header's quiet
};

HeaderRead FrameLayer::ReceiveHeader(NoiseEcho echo, int noiseLimit) {
  HeaderRead read = HuntHeader(echo, noiseLimit);
  if (onHeaderRead) onHeaderRead(read);
  return read;
}

HeaderRead FrameLayer::HuntHeader(NoiseEcho echo, int noiseLimit) {
  // Line noise allowed before a header: a fixed part plus about one second's worth.
  long long budget = static_cast<long long>(kGarbageWindow) + line_.baudRate();
  if (noiseLimit > 0 && noiseLimit < budget) budget = noiseLimit;
  const int garbageBudget = budget > INT_MAX ? INT_MAX : static_cast<int>(budget);
  int garbageLeft = garbageBudget;
  lastEncoding_ = HeaderEncoding::None;
  headerRestWait_ = HeaderRestWait(line_.baudRate());
  HeaderHunt hunt;
  HuntStep step = HuntStep::Hunt;

  for (;;) {
    switch (step) {
      case HuntStep::Hunt: step = HuntForLeadIn(hunt); break;
      case HuntStep::CancelSeen: step = ReadAfterCancel(hunt); break;
      case HuntStep::Garbage:
        if (--garbageLeft <= 0) {
          session_.ReportDiagnostic("Garbage count exceeded");
          HeaderRead exceeded{ReadStatus::Error, ZRQINIT, lastEncoding_, hunt.header};
          exceeded.noise = garbageBudget;
          return exceeded;
        }
        EchoNoise(hunt.c, echo);
        if (onNoise && onNoise(static_cast<uint8_t>(hunt.c))) {
          session_.ReportDiagnostic(ReadStatusName(ReadStatus::Timeout));
          HeaderRead ended{ReadStatus::Timeout, ZRQINIT, lastEncoding_, hunt.header};
          ended.noise = garbageBudget - garbageLeft;
          return ended;
        }
        // ZDLE and a frame kind without the pad before them: a header whose pad the
        // line damaged.
        if (hunt.before == ZDLE && (hunt.c == ZBIN || hunt.c == ZHEX || hunt.c == ZBIN32))
          hunt.damaged = true;
        hunt.before = hunt.c;
        hunt.cancelsLeft = kCancelBudget;
        step = HuntStep::Hunt;
        break;
      case HuntStep::Finish: {
        HeaderRead read = FinishHunt(hunt);
        read.noise = garbageBudget - garbageLeft;
        return read;
      }
    }
  }
}

// One byte of the hunt: a pad starts a header's lead-in, a CAN may start a cancel.
FrameLayer::HuntStep FrameLayer::HuntForLeadIn(HeaderHunt& hunt) {
  session_.CheckCancel();
  LineByte read;
  if (hunt.damaged) {
    read = line_.ReadByte(headerRestWait_);
  } else {
    read = xonOwed_ ? WaitAfterHexHeader() : line_.ReadByteWholeSeconds(receiveTimeout_);
  }
  if (!read) {
    // After a damaged header the quiet line is the partner waiting for our answer to it.
    hunt.status = hunt.damaged ? ReadStatus::Error : ReadStatus::Timeout;
    if (hunt.damaged) hunt.cutShort = true;
    return HuntStep::Finish;
  }
  const int c = hunt.c = *read;
  if (c == CAN) return HuntStep::CancelSeen;
  if (c != ZPAD && c != (ZPAD | 0x80)) return HuntStep::Garbage;
  hunt.cancelsLeft = kCancelBudget;
  return ReadAfterLeadIn(hunt);
}

// After a pad: more pads may follow, then ZDLE and the frame kind, then the header, all
// of it due at once (see ReadLineByte).
FrameLayer::HuntStep FrameLayer::ReadAfterLeadIn(HeaderHunt& hunt) {
  struct InHeader {
    bool& flag;
    explicit InHeader(bool& f) : flag(f) { flag = true; }
    ~InHeader() { flag = false; }  // a cancel may throw through it
  } inHeader(inHeader_);
  // The rest of the header did not come: it was damaged on the way.
  auto cutShort = [&](ReadStatus status) {
    hunt.status = status == ReadStatus::Timeout ? ReadStatus::Error : status;
    hunt.cutShort = status == ReadStatus::Timeout;
    return HuntStep::Finish;
  };
  ByteRead r;
  do {
    r = ReadByteNoParity();
  } while (r.isByte() && r.value == ZPAD);
  if (!r.isByte()) return cutShort(r.status);
  hunt.c = r.value;
  if (hunt.c != ZDLE) {
    hunt.damaged = true;
    return HuntStep::Garbage;
  }
  r = ReadByteNoParity();
  if (!r.isByte()) return cutShort(r.status);
  const int c = hunt.c = r.value;
  if (c == ZBIN || c == ZBIN32) {
    lastEncoding_ = c == ZBIN32 ? HeaderEncoding::Bin32 : HeaderEncoding::Bin16;
    return cutShort(ReadBinaryHeader(hunt.header, hunt.type, c == ZBIN32));
  }
  if (c == ZHEX) {
    lastEncoding_ = HeaderEncoding::Hex;
    return cutShort(ReadHexHeader(hunt.header, hunt.type));
  }
  if (c == CAN) return HuntStep::CancelSeen;
  hunt.damaged = true;
  return HuntStep::Garbage;
}

// After a CAN: enough of them in a row, with short gaps, cancel the session.
FrameLayer::HuntStep FrameLayer::ReadAfterCancel(HeaderHunt& hunt) {
  if (--hunt.cancelsLeft <= 0) {
    hunt.status = ReadStatus::Cancelled;
    return HuntStep::Finish;
  }
  const LineByte read = line_.ReadByteWholeSeconds(LineChannel::Tenths(1));
  if (!read) return HuntStep::Hunt;  // a pause after a lone CAN: hunt on
  hunt.c = *read;
  if (hunt.c == CAN) {
    if (--hunt.cancelsLeft > 0) return HuntStep::Hunt;  // the cancel budget carries on
    hunt.status = ReadStatus::Cancelled;
    return HuntStep::Finish;
  }
  hunt.before = CAN;  // (a ZDLE: the lead-in of a header whose pad was lost, maybe)
  return HuntStep::Garbage;
}

// Noise passed over goes to the echo sink when the caller asked for it.
void FrameLayer::EchoNoise(int c, NoiseEcho echo) {
  if (echoSink && (echo == NoiseEcho::All || (echo == NoiseEcho::Printable && (c & 0x60) != 0)))
    echoSink(static_cast<uint8_t>(c & 0x7F));
}

// The hunt's result, with the diagnostic a failed or cancelled read reports.
HeaderRead FrameLayer::FinishHunt(const HeaderHunt& hunt) {
  const ReadStatus status = hunt.status;
  HeaderRead read{status, ZRQINIT, lastEncoding_, hunt.header};
  if (status == ReadStatus::Ok) read.type = static_cast<FrameType>(hunt.type);
  // Every failure here is a header that was seen and did not arrive whole (a long run
  // of noise ends in ReceiveHeader itself).
  read.damaged = status == ReadStatus::Error;
  if (hunt.cutShort) session_.ReportDiagnostic("Header cut short");
  if (status == ReadStatus::Cancelled) {
    session_.ReportDiagnostic(FrameTypeName(ZCAN));
  } else if (status == ReadStatus::Timeout) {
    // Nothing came within the timeout: a quiet line, not a damaged one.
    session_.ReportDiagnostic(ReadStatusName(ReadStatus::Timeout),
                              TransferStatus::Kind::WaitingForData);
  } else if (status != ReadStatus::Ok) {
    session_.ReportDiagnostic(ReadStatusName(ReadStatus::Error));
  } else if (read.type == ZCAN || read.type == ZNAK) {
    session_.ReportDiagnostic(FrameTypeName(read.type));
  }
  return read;
}

// --- Data subpackets -----------------------------------------------------------------

SubpacketRead FrameLayer::ReceiveDataSubpacket(uint8_t* buffer, int length) {
  const bool crc32 = lastEncoding_ == HeaderEncoding::Bin32;
  const int capacity = length < 0 ? 0 : length + 1;
  const auto& plain = escapeAllControl_ ? kPlainDataEscapeAll : kPlainData;
  int stored = 0;
  ByteRead r;
  // The first byte may keep the sender's pace; the rest of the subpacket comes with it.
  struct Begun {
    bool& flag;
    ~Begun() { flag = false; }  // a cancel may throw through it
  } begun{inSubpacket_};

  for (;;) {
    // The common case: a run of plain data bytes already in the ring, taken in one go.
    const uint8_t* run;
    const int available = line_.ContiguousUnread(run);
    const int room = capacity - stored;
    const int limit = available < room ? available : room;
    const int n = PlainRunLength(run, limit, plain);
    // The escaped byte that ends most runs, when both its bytes are here: ZDLE and a
    // byte with 0x40 set and 0x20 clear, which ReadUnescapedByte would take as that
    // byte xor 0x40 (every other code after ZDLE goes that slower way).
    const bool escaped =
        n < limit && n + 1 < available && run[n] == ZDLE && (run[n + 1] & 0x60) == 0x40;
    if (n > 0 || escaped) {
      std::memcpy(buffer + stored, run, size_t(n));
      stored += n;
      if (escaped) buffer[stored++] = static_cast<uint8_t>(run[n + 1] ^ 0x40);
      line_.Consume(escaped ? n + 2 : n);
      inSubpacket_ = true;
      continue;
    }
    // Anything else (an escape, a byte to drop, a wait for more, the length limit) one
    // byte at a time.
    r = ReadUnescapedByte();
    if (r.isByte() || r.isFrameEnd()) inSubpacket_ = true;
    if (!r.isByte()) break;
    if (stored >= capacity) {
      session_.ReportDiagnostic("Subpacket length error");
      SubpacketRead tooLong{ReadStatus::Error};
      tooLong.overLength = true;
      return tooLong;
    }
    buffer[stored++] = r.value;
  }

  // The data's CRC in one go over what was stored, then the frame end and the CRC bytes.
  uint32_t crc = 0;
  if (r.isFrameEnd())
    crc = crc32 ? crc::Crc32Block(crc::kCrc32Initial, buffer, size_t(stored))
                : crc::Crc16(buffer, size_t(stored));
  while (r.isFrameEnd()) {
    const uint8_t frameEnd = r.value;
    crc = crc32 ? crc::Crc32Update(crc, frameEnd)
                : crc::Crc16Update(static_cast<uint16_t>(crc), frameEnd);
    int crcBytes = crc32 ? 4 : 2;
    for (; crcBytes > 0; --crcBytes) {
      r = ReadUnescapedByte();
      if (!r.isByte()) break;
      crc = crc32 ? crc::Crc32Update(crc, r.value)
                  : crc::Crc16Update(static_cast<uint16_t>(crc), r.value);
    }
    if (crcBytes > 0) continue;  // a code among the CRC bytes: handled afresh
    if (crc32 ? crc != crc::kCrc32Residue : crc != 0) {
      session_.ReportDiagnostic("CRC error");
      return SubpacketRead{ReadStatus::Error};
    }
    return SubpacketRead{ReadStatus::Ok, static_cast<FrameEnd>(frameEnd), stored};
  }

  if (r.status == ReadStatus::Cancelled) {
    session_.ReportDiagnostic("Cancel");
    return SubpacketRead{ReadStatus::Cancelled};
  }
  if (r.status == ReadStatus::Timeout && inSubpacket_) {
    // The sender has finished writing and waits: the subpacket's end was lost.
    session_.ReportDiagnostic("Subpacket cut short");
    return SubpacketRead{ReadStatus::Error};
  }
  if (r.status == ReadStatus::Timeout) {
    session_.ReportDiagnostic("TIMEOUT");
    return SubpacketRead{ReadStatus::Timeout};
  }
  session_.ReportDiagnostic("Subpacket error");
  return SubpacketRead{ReadStatus::Error};
}

}  // namespace kestrel
