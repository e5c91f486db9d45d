// The ZMODEM frame layer: ZDLE escaping, CRC-16 and CRC-32, hex and binary headers,
// data subpackets, and the header hunt with its garbage and cancel budgets.
//
// ZmodemState is the protocol state shared by the frame layer, the receiver and the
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

struct ZmodemState {
  uint8_t transmitHeader[4] = {0, 0, 0, 0};
  uint8_t receiveHeader[4] = {0, 0, 0, 0};
  int receivedType = 0;
  int receivedFrameKind = 0;  // 0, ZBIN, ZHEX or ZBIN32
  bool crc32Received = false;
  uint32_t receivedPosition = 0;
  int receivedCount = 0;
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
  FrameLayer(ZmodemState& state, LineChannel& line, SessionContext& session);

  // Where the header hunt echoes line noise (the receiver's log; the sender discards).
  // Called only for garbage bytes, never on the data path.
  std::function<void(uint8_t)> echoSink;

  // --- Sending. Receiving side: every byte is written to the port at once. Sending
  // side: bytes go through the line channel's output buffer, flushed after each header
  // (except ZDATA, whose subpackets follow) and after each subpacket.

  // ZPAD ZPAD ZDLE 'B', type, header and CRC-16 as lower-case hex digits, CR LF, and XON
  // except after ZACK and ZFIN. Clears crc32InUse.
  void SendHexHeader(int type, const uint8_t header[4]);
  // ZPAD ZDLE 'A' (CRC-16) or 'C' (CRC-32, when sendCrc32), then type, header and CRC
  // escaped. crc32InUse = sendCrc32.
  void SendBinaryHeader(int type, const uint8_t header[4]);
  // length data bytes escaped, ZDLE and frameEnd (ZCRCE..ZCRCW), the CRC chosen by
  // crc32InUse, XON after ZCRCW. The sending side checks for cancel first (and may throw
  // TransferCancelled).
  void SendDataSubpacket(const uint8_t* data, int length, uint8_t frameEnd);
  void SendEscapedByte(uint8_t b);
  void SendHexByte(uint8_t b);  // two lower-case digits, not escaped
  // Ten CAN and ten backspaces, written at once whatever the role.
  void SendCancelSequence();

  // --- Receiving. Every read waits up to receiveTimeout (tenths) for each byte.

  // Hunts for a header among line noise and reads it into header (and receiveHeader).
  // Frame type (0..255 as received; 0..18 are known), or ResultError, ResultTimeout,
  // ResultCarrierLost, ZCAN. Gives up with ResultError after garbageWindow + baud rate
  // bytes of noise. echoLevel 0: noise is not echoed; 1: printable noise; 2: all noise,
  // to echoSink, stripped to 7 bits. Checks for cancel at every turn.
  int ReceiveHeader(uint8_t header[4], int echoLevel);
  // buffer holds length + 1 bytes. ResultGotCrcE..W (receivedCount tells the data bytes
  // stored), ResultError, ResultTimeout, ZCAN, or another negative code. The CRC is the
  // one of the last header read (CRC-32 after ZBIN32, CRC-16 otherwise).
  int ReceiveDataSubpacket(uint8_t* buffer, int length);
  // A byte 0..255, ResultGotCrcE..W, ResultGotCancel, ResultError, or ResultTimeout.
  int ReadUnescapedByte();
  // A byte stripped to 7 bits (CR, LF and CAN included), or a negative code.
  int ReadByteNoParity();
  // Two lower-case hex digits: 0..255, ResultError for any other character (upper-case
  // digits included), or a negative code.
  int ReadHexByte();

  // transmitHeader = position, little-endian (ZP0 least significant).
  void StoreHeaderPosition(uint32_t position);
  static uint32_t HeaderPosition(const uint8_t header[4]);

  // "ZRQINIT" ... for -3..20 ("Carrier Lost", "TIMEOUT", "ERROR", ..., "Zerrfd", "xxxxx");
  // "xxxxx" for any other code.
  static const char* FrameTypeName(int code);

  ZmodemState& state() { return st_; }
  LineChannel& line() { return line_; }

 private:
  int ReadBinaryHeader(uint8_t header[4], bool crc32);
  int ReadHexHeader(uint8_t header[4]);
  // Stores a header that has been read completely; the result of the header read.
  int FinishHeader(uint8_t header[4], const uint8_t bytes[5], bool crcGood);

  ZmodemState& st_;
  LineChannel& line_;
  SessionContext& session_;
};

}  // namespace kestrel
