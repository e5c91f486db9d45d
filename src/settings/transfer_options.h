// The user's options: the serial line settings, the partner, the kanji flags (all kept
// in the option store), and the ZMODEM block (reset at every start, never stored).
//
// One TransferOptions per Engine. Written by the user-interface thread (start-up and
// the settings dialogs) while no transfer runs; read by the transfer worker and, for
// dcb, by the line reader thread when reapplySettings is set.
#pragma once

#include <cstdint>
#include <string>

#include "platform/dcb.h"

namespace kestrel {

constexpr int32_t maxRecvAckInterval = 51200;

enum HandshakeType : int32_t { HandshakeNone = 0, HandshakeRtsCts = 1, HandshakeXonXoff = 2 };
enum PartnerSoftType : int32_t { PartnerGeneral = 0, PartnerWrenbridge = 1 };

struct ZmodemOptions {
  int32_t recvAckInterval = 51200;   // 1..51200, announced in ZRINIT
  int32_t sendWindowLength = 20000;  // bytes, 0 or more
  int32_t sendWindowOff = 1;         // 1: no sliding window ("not use")
  int32_t escapeAllControl = 0;
};

struct TransferOptions {
  Dcb dcb;
  int32_t handshakeType = HandshakeNone;
  int32_t partnerSoftType = PartnerGeneral;
  int32_t fileNamesEuc = 0;     // partner's file names are EUC-JP
  int32_t convertContents = 0;  // text contents converted Shift-JIS <-> EUC-JP
  // Receiving: an interrupted binary file is kept as a partial and taken up where it
  // ended when its sender offers it again ("ResumeFiles" in the store; 0: off).
  int32_t resumeInterrupted = 0;
  ZmodemOptions zmodem;
  // The host device for "COM1:" kept in the store ("Port"); empty: not stored.
  std::string port;
};

}  // namespace kestrel
