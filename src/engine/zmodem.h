// ZMODEM: the protocol's byte values, and the typed values the engine works with (frame
// types, frame ends, header encodings and data, read results). Wire values appear only
// where the frame layer encodes and decodes bytes.
#pragma once

#include <array>
#include <cstdint>

namespace kestrel::zm {

constexpr uint8_t ZPAD = 0x2A, ZDLE = 0x18, ZBIN = 0x41, ZHEX = 0x42, ZBIN32 = 0x43;
constexpr uint8_t ZCRCE = 0x68, ZCRCG = 0x69, ZCRCQ = 0x6A, ZCRCW = 0x6B;
constexpr uint8_t ZRUB0 = 0x6C, ZRUB1 = 0x6D;
constexpr uint8_t XON = 0x11, XOFF = 0x13, CAN = 0x18;

// Frame types: the type byte of a header. A received header may carry any byte value;
// these are the known ones. The names are the protocol's own, usable unqualified.
enum class FrameType : uint8_t {
  ZRQINIT = 0,
  ZRINIT = 1,
  ZSINIT = 2,
  ZACK = 3,
  ZFILE = 4,
  ZSKIP = 5,
  ZNAK = 6,
  ZABORT = 7,
  ZFIN = 8,
  ZRPOS = 9,
  ZDATA = 10,
  ZEOF = 11,
  ZFERR = 12,
  ZCRC = 13,
  ZCHALLENGE = 14,
  ZCOMPL = 15,
  ZCAN = 16,
  ZFREECNT = 17,
  ZCOMMAND = 18,
};
using enum FrameType;

// How a data subpacket ends (the byte after its closing ZDLE): ZCRCE ends the frame,
// ZCRCG goes on, ZCRCQ goes on and asks for a ZACK, ZCRCW ends the frame and asks for one.
enum class FrameEnd : uint8_t { CrcE = ZCRCE, CrcG = ZCRCG, CrcQ = ZCRCQ, CrcW = ZCRCW };

// How a header came over the line: hex digits with CRC-16, or binary with CRC-16 or
// CRC-32 (None before the first header).
enum class HeaderEncoding : uint8_t { None, Hex, Bin16, Bin32 };

// How a read of the frame layer ended.
enum class ReadStatus : uint8_t {
  Ok,
  Error,      // a damaged header or subpacket, or too much line noise
  Timeout,    // the line stayed quiet
  Cancelled,  // the partner's cancel sequence (five CANs)
};

// Header byte positions: ZP0..ZP3 for a position, ZF3..ZF0 for flags.
constexpr int ZP0 = 0, ZP1 = 1, ZP2 = 2, ZP3 = 3;
constexpr int ZF3 = 0, ZF2 = 1, ZF1 = 2, ZF0 = 3;

// ZRINIT capability flags (ZF0), ZSINIT flag, ZFILE conversion and management values.
constexpr uint8_t CANFDX = 0x01, CANOVIO = 0x02, CANBRK = 0x04, CANFC32 = 0x20, ESCCTL = 0x40;
constexpr uint8_t TESCCTL = 0x40;
constexpr uint8_t ZCBIN = 1, ZCNL = 2, ZCRESUM = 3;
constexpr uint8_t ZMNEWL = 1, ZMCRC = 2, ZMAPND = 3, ZMCLOB = 4, ZMNEW = 5, ZMDIFF = 6, ZMPROT = 7,
                  ZMCHNG = 8;
// ZF1 of ZFILE: the management value is its low five bits; the top bit asks to skip a
// file that is not already at the receiving end.
constexpr uint8_t ZMMASK = 0x1F, ZMSKNOLOC = 0x80;
constexpr uint8_t ZCACK1 = 1;

// ZF0 of ZFILE: how the sender wants the file's contents taken.
enum class FileConversion : uint8_t { None = 0, Binary = ZCBIN, Text = ZCNL, Resume = ZCRESUM };
// ZF1 of ZFILE: what to do with a file of that name (ZF1 & ZMMASK; a sender may add
// flags above them).
enum class FileManagement : uint8_t {
  None = 0,
  NewerOrLonger = ZMNEWL,  // only if the incoming file is newer or longer
  Crc = ZMCRC,             // only if length or CRC differ
  Append = ZMAPND,         // onto the end of the existing file
  Replace = ZMCLOB,        // replace it
  Newer = ZMNEW,           // only if the incoming file is newer
  Different = ZMDIFF,      // only if it differs (length, or CRC)
  Protect = ZMPROT,        // never replace it
  Rename = ZMCHNG,         // under another name when the name is taken
};
// ZF2 of ZFILE: a transport coding of the data (none is taken here).
enum class FileTransport : uint8_t { None = 0, Lzw = 1, Encrypt = 2, RunLength = 3 };

// The four bytes of a header after its type: a file position (ZP0..ZP3, least
// significant first) or flags (ZF3..ZF0), indexed with those names.
struct HeaderData {
  std::array<uint8_t, 4> bytes{};

  static constexpr HeaderData Position(uint32_t position) {
    return HeaderData{{static_cast<uint8_t>(position), static_cast<uint8_t>(position >> 8),
                       static_cast<uint8_t>(position >> 16), static_cast<uint8_t>(position >> 24)}};
  }
  constexpr uint32_t position() const {
    return uint32_t(bytes[ZP0]) | uint32_t(bytes[ZP1]) << 8 | uint32_t(bytes[ZP2]) << 16 |
           uint32_t(bytes[ZP3]) << 24;
  }
  constexpr uint8_t& operator[](int i) { return bytes[size_t(i)]; }
  constexpr uint8_t operator[](int i) const { return bytes[size_t(i)]; }
  bool operator==(const HeaderData&) const = default;
};

// What a byte decoder of the frame layer read. Ok: a data byte, or (after a ZDLE) the
// frame end of a subpacket, value holding its wire value ZCRCE..ZCRCW. Otherwise Error
// (a damaged escape, a character that does not belong), Timeout, or Cancelled (the
// partner's CANs after a ZDLE).
struct ByteRead {
  ReadStatus status = ReadStatus::Error;
  uint8_t value = 0;
  bool frameEnd = false;

  static constexpr ByteRead Byte(uint8_t b) { return ByteRead{ReadStatus::Ok, b, false}; }
  static constexpr ByteRead End(uint8_t wire) { return ByteRead{ReadStatus::Ok, wire, true}; }
  static constexpr ByteRead Failed(ReadStatus s) { return ByteRead{s, 0, false}; }
  constexpr bool isByte() const { return status == ReadStatus::Ok && !frameEnd; }
  constexpr bool isFrameEnd() const { return status == ReadStatus::Ok && frameEnd; }
  bool operator==(const ByteRead&) const = default;
};

// A header read: its status and, when that is Ok, the type, encoding and data.
struct HeaderRead {
  ReadStatus status = ReadStatus::Error;
  FrameType type = ZRQINIT;
  HeaderEncoding encoding = HeaderEncoding::None;
  HeaderData data;
  // An Error that was a header known to be damaged (a bad CRC, digit or type byte, a
  // frame end inside it, or its rest not coming), rather than a long run of noise
  // without one: the partner has said something and waits for the answer to it.
  bool damaged = false;
  // Bytes of line noise the hunt passed over before it ended (the data of frames being
  // dropped, while a receiver waits for the sender to turn round to its ZRPOS).
  int noise = 0;

  uint32_t position() const { return data.position(); }
  bool is(FrameType t) const { return status == ReadStatus::Ok && type == t; }
  // The partner cancelled: its cancel sequence, or a ZCAN header.
  bool cancelled() const { return status == ReadStatus::Cancelled || is(ZCAN); }
};

// A data subpacket read: its status and, when that is Ok, how it ended and how many
// data bytes it stored. overLength: an Error because the subpacket ran past the
// reader's buffer (a sender's blocks longer than we take, or a lost frame end).
struct SubpacketRead {
  ReadStatus status = ReadStatus::Error;
  FrameEnd end = FrameEnd::CrcE;
  int count = 0;
  bool overLength = false;

  bool ok() const { return status == ReadStatus::Ok; }
  bool is(FrameEnd e) const { return ok() && end == e; }
};

}  // namespace kestrel::zm

namespace kestrel {

// The typed values are the engine's vocabulary: usable without the zm prefix.
using zm::ByteRead;
using zm::FileConversion;
using zm::FileManagement;
using zm::FileTransport;
using zm::FrameEnd;
using zm::FrameType;
using zm::HeaderData;
using zm::HeaderEncoding;
using zm::HeaderRead;
using zm::ReadStatus;
using zm::SubpacketRead;

}  // namespace kestrel
