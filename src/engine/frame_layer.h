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
  int receiveTimeout = 100;  // tenths of a second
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

  void SendHexHeader(int type, const uint8_t header[4]);
  void SendBinaryHeader(int type, const uint8_t header[4]);
  void SendDataSubpacket(const uint8_t* data, int length, uint8_t frameEnd);
  // Frame type 0..18, or ResultError, ResultTimeout, ResultCarrierLost, ZCAN.
  int ReceiveHeader(uint8_t header[4], int echoLevel);
  // buffer holds length + 1 bytes. ResultGotCrcE..W, ResultError, ResultTimeout, ZCAN, or
  // another code. receivedCount tells the data bytes stored.
  int ReceiveDataSubpacket(uint8_t* buffer, int length);
  void StoreHeaderPosition(uint32_t position);
  static uint32_t HeaderPosition(const uint8_t header[4]);
  void SendEscapedByte(uint8_t b);
  int ReadUnescapedByte();
  int ReadByteNoParity();
  void SendHexByte(uint8_t b);
  int ReadHexByte();
  void SendCancelSequence();

  // "ZRQINIT" ... for -3..20 ("Carrier Lost", "TIMEOUT", "ERROR", ..., "Zerrfd", "xxxxx").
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
