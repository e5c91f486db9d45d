// The user's options: the serial line settings, the partner, the kanji codes (all kept
// in the option store), and the ZMODEM block (reset at every start, never stored).
//
// One TransferOptions per Engine. Written by the user-interface thread (start-up and
// the settings dialogs) while no transfer runs; read by the transfer worker and, for
// line, by the line reader thread when reapplySettings is set.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kanji/file_names.h"
#include "kanji/text_contents.h"
#include "platform/line_settings.h"

namespace kestrel {

constexpr int32_t maxRecvAckInterval = 51200;

// The protocol of a transfer. Auto: ZMODEM, and when sending the YMODEM batch a
// receiver asks for with its request byte. The others are forced: XMODEM carries one
// file without a name or size.
enum class TransferProtocol : int32_t { Auto = 0, Zmodem = 1, Ymodem = 2, Xmodem = 3 };

enum HandshakeType : int32_t { HandshakeNone = 0, HandshakeRtsCts = 1, HandshakeXonXoff = 2 };
enum PartnerSoftType : int32_t { PartnerGeneral = 0, PartnerWrenbridge = 1 };

// The window's rule for a received file whose name is already taken in the folder.
enum class ExistingFileChoice : int32_t { Ask = 0, Replace = 1, KeepBoth = 2, Skip = 3 };

// The receive buffer length ZRINIT announces. 0 (the default) says the sender may stream
// a whole file without waiting for acknowledgements, as rz announces; senders such as
// zmodem.js take nothing else. 1..maxRecvAckInterval only when the user asked for
// acknowledgements that often: the sender then waits for a ZACK after that many bytes.
struct ZmodemOptions {
  int32_t recvAckInterval = 0;       // 0: full streaming; 1..51200, announced in ZRINIT
  int32_t sendWindowLength = 20000;  // bytes, 0 or more
  int32_t sendWindowOff = 1;         // 1: no sliding window ("not use")
  int32_t escapeAllControl = 0;
};

struct TransferOptions {
  LineSettings line;
  // The handshake the user chose; line.handshake follows it (applyHandshake), except
  // while the partner software allows none.
  int32_t handshakeType = HandshakeNone;
  int32_t partnerSoftType = PartnerGeneral;
  // File names on this machine are UTF-8; on the line they are in the partner's code.
  NameCode partnerNames = NameCode::Utf8;
  // Files of type Text are converted between localText and partnerText when this is
  // set and the two codes differ.
  int32_t convertContents = 0;
  TextCode partnerText = TextCode::EucJp;
  TextCode localText = TextCode::Utf8;  // Utf8 or ShiftJis
  // Receiving: an interrupted binary file is kept as a partial and taken up where it
  // ended when its sender offers it again ("ResumeFiles" in the store; 0: off).
  int32_t resumeInterrupted = 0;
  // The protocol both sides use ("protocol" in the settings file).
  TransferProtocol protocol = TransferProtocol::Auto;
  ZmodemOptions zmodem;
  // The host device for "COM1:" kept in the store ("Port"); empty: not stored.
  std::string port;
  // The window application starts a receive by itself when a ZMODEM sender starts on
  // the idle line ("AutoReceive", 1 or 0; a store without it means on).
  int32_t autoReceive = 1;
  // The window's own settings. A received file whose name is taken: asked about by
  // default ("window.existing_files").
  ExistingFileChoice existingFiles = ExistingFileChoice::Ask;
  // The folder a receive the partner started goes to ("window.receive_folder"); empty:
  // the desktop's download folder.
  std::string receiveFolder;
  // Ports on which the user allowed such receives once and for all: no question there
  // ("window.receive_without_asking", device paths).
  std::vector<std::string> receiveWithoutAsking;
};

}  // namespace kestrel
