// The ZMODEM frame layer: ZDLE escaping, CRC-16 and CRC-32, hex and binary headers,
// data subpackets, and the header hunt with its garbage and cancel budgets.
//
// ZmodemState holds the link settings shared by the frame layer, the receiver and the
// sender. FrameLayer works on one ZmodemState, one LineChannel and the SessionContext
// of its Engine. All operations run on the transfer worker thread of the running side;
// the output path (immediate writes when receiving, the output buffer when sending) and
// the cancel flag follow session.role.
#pragma once

#include <cstdint>
#include <functional>

#include "engine/line_channel.h"
#include "engine/session_context.h"
#include "engine/zmodem.h"

namespace kestrel {

// The link settings and protocol state that the frame layer, the receiver and the
// sender share for one Engine (what a read or a send returns is not kept here).
struct ZmodemState {
  bool sendCrc32 = false;
  bool crc32InUse = false;
  bool escapeAllControl = false;
  uint8_t lastSent = 0;
  bool zmodemSeen = false;
  LineChannel::Tenths receiveTimeout{100};
  int garbageWindow = 1400;
  int8_t managementRequest = 0;
  int errorCount = 0;
};

class FrameLayer {
 public:
  // How much of the line noise met in a header hunt goes to echoSink.
  enum class NoiseEcho { None, Printable, All };

  FrameLayer(ZmodemState& state, LineChannel& line, SessionContext& session);

  // Where the header hunt echoes line noise (the receiver's log; the sender discards).
  // Called only for garbage bytes, never on the data path.
  std::function<void(uint8_t)> echoSink;

  // --- Sending. Receiving side: every byte is written to the port at once. Sending
  // side: bytes go through the line channel's output buffer, flushed after each header
  // (except ZDATA, whose subpackets follow) and after each subpacket.

  // ZPAD ZPAD ZDLE 'B', type, header and CRC-16 as lower-case hex digits, CR LF, and XON
  // except after ZACK and ZFIN. Clears crc32InUse.
  void SendHexHeader(FrameType type, HeaderData data);
  // ZPAD ZDLE 'A' (CRC-16) or 'C' (CRC-32, when sendCrc32), then type, header and CRC
  // escaped. crc32InUse = sendCrc32.
  void SendBinaryHeader(FrameType type, HeaderData data);
  // The data of the header sent last (an answer that carries no data of its own repeats
  // it).
  HeaderData lastSentData() const { return lastSentData_; }
  // length data bytes escaped, ZDLE and the frame end, the CRC chosen by crc32InUse,
  // XON after ZCRCW. The sending side checks for cancel first (and may throw
  // TransferCancelled).
  void SendDataSubpacket(const uint8_t* data, int length, FrameEnd end);
  void SendEscapedByte(uint8_t b);
  void SendHexByte(uint8_t b);  // two lower-case digits, not escaped
  // Ten CAN and ten backspaces, written at once whatever the role.
  void SendCancelSequence();

  // --- Receiving. Every read waits up to receiveTimeout for each byte (whole seconds,
  // see LineChannel::ReadByteWholeSeconds). Failures come back as the read's status, a
  // diagnostic on the status line; only a cancel request throws (TransferCancelled).

  // Hunts for a header among line noise and reads it. The type may be any byte value
  // (ZRQINIT..ZCOMMAND are the known ones). Gives up with Error after garbageWindow +
  // baud rate bytes of noise. Noise is echoed to echoSink stripped to 7 bits: none, the
  // printable bytes, or all of it. Checks for cancel at every turn.
  HeaderRead ReceiveHeader(NoiseEcho echo = NoiseEcho::None);
  // buffer holds length + 1 bytes. The CRC is the one of the last header read (CRC-32
  // after a Bin32 header, CRC-16 otherwise). A subpacket longer than that is an Error
  // marked overLength.
  //
  // In the header hunt a cancel is five CANs in a row; a CAN followed by anything else
  // (a ZDLE escape in data being passed over, "ZDLE ZCRCW" included) is line noise.
  SubpacketRead ReceiveDataSubpacket(uint8_t* buffer, int length);
  // The encoding of the last header read (None while a hunt runs or found nothing).
  HeaderEncoding lastHeaderEncoding() const { return lastEncoding_; }
  // Subpackets read from now on use the CRC of this encoding, as if a header so encoded
  // had been read (tests, and a reader that joins a frame in its middle).
  void AssumeHeaderEncoding(HeaderEncoding encoding) { lastEncoding_ = encoding; }

  // The byte decoders under the reads above, on the protocol's codes: a byte 0..255 or
  // a code of zmodem.h (ResultGotCrcE..W, ResultGotCancel, ResultError, ResultTimeout).
  int ReadUnescapedByte();
  // A byte stripped to 7 bits (CR, LF and CAN included), or ResultTimeout.
  int ReadByteNoParity();
  // Two lower-case hex digits: 0..255, ResultError for any other character (upper-case
  // digits included), or ResultTimeout.
  int ReadHexByte();

  // "ZRQINIT" ... for -3..20 ("Carrier Lost", "TIMEOUT", "ERROR", ..., "Zerrfd", "xxxxx");
  // "xxxxx" for any other code.
  static const char* FrameTypeName(int code);
  static const char* FrameTypeName(FrameType type) { return FrameTypeName(static_cast<int>(type)); }

  ZmodemState& state() { return st_; }
  LineChannel& line() { return line_; }

 private:
  int ReadBinaryHeader(HeaderData& data, bool crc32);
  int ReadHexHeader(HeaderData& data);
  // A header that has been read completely: its type, or ResultError.
  int FinishHeader(HeaderData& data, const uint8_t bytes[5], bool crcGood);

  ZmodemState& st_;
  LineChannel& line_;
  SessionContext& session_;
  HeaderData lastSentData_;
  HeaderEncoding lastEncoding_ = HeaderEncoding::None;
};

}  // namespace kestrel
