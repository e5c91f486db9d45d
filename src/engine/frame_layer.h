// The ZMODEM frame layer: ZDLE escaping, CRC-16 and CRC-32, hex and binary headers,
// data subpackets, and the header hunt with its garbage and cancel budgets.
//
// FrameLayer works on one LineChannel and the SessionContext of its Engine, and owns the
// link settings it applies: the CRC of binary headers and subpackets, the escaping of
// control bytes, the byte sent last, the per-byte receive timeout, and whether a ZMODEM
// header has been read. The receiver and the sender of the Engine set and read these
// through the operations below. All operations run on the transfer worker thread of the
// running side; the output path (immediate writes when receiving, the output buffer when
// sending) and the cancel flag follow session.role.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

#include "engine/line_channel.h"
#include "engine/session_context.h"
#include "engine/zmodem.h"

namespace kestrel {

class FrameLayer {
 public:
  // How much of the line noise met in a header hunt goes to echoSink.
  enum class NoiseEcho { None, Printable, All };

  FrameLayer(LineChannel& line, SessionContext& session);

  // Where the header hunt echoes line noise (the receiver's log; the sender discards).
  // Called only for garbage bytes, never on the data path.
  std::function<void(uint8_t)> echoSink;
  // Told of each byte of noise a header hunt passes over; true ends the hunt as a
  // Timeout. The sender's no-progress watch counts chatter here, so that a line that
  // keeps talking ends a wait as surely as a quiet one; the receiver looks for the
  // start of an XMODEM block. Empty: only the noise budget and the read timeout end a
  // hunt.
  std::function<bool(uint8_t)> onNoise;
  // Told of each header sent (its type and data) and of each header hunt's end (what it
  // read, and the noise it passed over): the exchange as it happens, for a trace of
  // where a transfer's time goes (the noisy-link benchmark's). Empty: nothing is told.
  std::function<void(FrameType, const HeaderData&)> onHeaderSent;
  std::function<void(const HeaderRead&)> onHeaderRead;

  // --- Sending. Receiving side: every byte is written to the port at once. Sending
  // side: bytes go through the line channel's output buffer, flushed after each header
  // (except ZDATA, whose subpackets follow) and after each subpacket.

  // ZPAD ZPAD ZDLE 'B', type, header and CRC-16 as lower-case hex digits, CR LF, and XON
  // except after ZACK and ZFIN. The subpackets after it carry CRC-16.
  void SendHexHeader(FrameType type, HeaderData data);
  // ZPAD ZDLE 'A' (CRC-16) or 'C' (CRC-32, when sendCrc32()), then type, header and CRC
  // escaped. The subpackets after it carry the same CRC. subpacketFollows (always so for
  // ZDATA): the header goes out with the subpacket sent next, in one write.
  void SendBinaryHeader(FrameType type, HeaderData data, bool subpacketFollows = false);
  // The data of the header sent last (an answer that carries no data of its own repeats
  // it).
  HeaderData lastSentData() const { return lastSentData_; }
  // length data bytes escaped, ZDLE and the frame end, the CRC of crc32InUse(), XON
  // after ZCRCW. The sending side checks for cancel first (and may throw
  // TransferCancelled).
  void SendDataSubpacket(const uint8_t* data, int length, FrameEnd end);
  void SendEscapedByte(uint8_t b);
  void SendHexByte(uint8_t b);  // two lower-case digits, not escaped
  // Ten CAN and ten backspaces, written at once whatever the role.
  void SendCancelSequence();

  // --- Receiving. Every read waits up to receiveTimeout() for each byte (whole seconds,
  // see LineChannel::ReadByteWholeSeconds), except within a header once it has begun:
  // its rest is due with it (HeaderRestWait). Failures come back as the read's status,
  // a diagnostic on the status line; only a cancel request throws (TransferCancelled).

  // Hunts for a header among line noise and reads it: one of ZRQINIT..ZCOMMAND (a type
  // byte past them is a damaged header). Gives up with Error after kGarbageWindow +
  // baud rate bytes of noise. A header read sets zmodemSeen(). Noise is echoed to
  // echoSink stripped to 7 bits: none, the printable bytes, or all of it. Checks for
  // cancel at every turn. noiseLimit (when above 0 and below that budget) ends the hunt
  // the same way after that many bytes of noise: a receiver that drops a sender's data
  // while it waits for the sender to follow its ZRPOS asks again after so much.
  //
  // A header known to be damaged ends the hunt at once with Error and `damaged` set: a
  // bad CRC, a bad hex digit, a type out of range, a frame end inside it, and a header
  // whose rest does not follow within HeaderRestWait (a pause inside it, or after its
  // lead-in was broken off by noise). The partner that sent it waits for an answer, so
  // the caller answers at once rather than after the receive timeout, which is kept for
  // a line that has said nothing at all.
  HeaderRead ReceiveHeader(NoiseEcho echo = NoiseEcho::None, int noiseLimit = 0);
  // buffer holds length + 1 bytes. The CRC is the one of the last header read (CRC-32
  // after a Bin32 header, CRC-16 otherwise). A subpacket longer than that is an Error
  // marked overLength. Its first byte is waited for as every read is; once it has begun,
  // a pause longer than HeaderRestWait ends it as an Error ("Subpacket cut short"): its
  // frame end was lost and the sender waits for our answer.
  //
  // In the header hunt a cancel is five CANs in a row; a CAN followed by anything else
  // (a ZDLE escape in data being passed over, "ZDLE ZCRCW" included) is line noise.
  SubpacketRead ReceiveDataSubpacket(uint8_t* buffer, int length);
  // The encoding of the last header read (None while a hunt runs or found nothing).
  HeaderEncoding lastHeaderEncoding() const { return lastEncoding_; }
  // Subpackets read from now on use the CRC of this encoding, as if a header so encoded
  // had been read (tests, and a reader that joins a frame in its middle).
  void AssumeHeaderEncoding(HeaderEncoding encoding) { lastEncoding_ = encoding; }

  // The byte decoders under the reads above. A data byte, a frame end (ZDLE ZCRCE..W),
  // Cancelled (CANs after a ZDLE), Error (a damaged escape) or Timeout.
  ByteRead ReadUnescapedByte();
  // A byte stripped to 7 bits (CR, LF and CAN included), or Timeout.
  ByteRead ReadByteNoParity();
  // Two lower-case hex digits as one byte; Error for any other character (upper-case
  // digits included), or Timeout.
  ByteRead ReadHexByte();

  // "ZRQINIT" ... "ZCOMMAND" for the frame types, "Zerrfd" for type byte 19, "xxxxx" for
  // any other type byte a header may carry.
  static const char* FrameTypeName(FrameType type);
  // A failed read as the diagnostics name it: "TIMEOUT", "ERROR", "ZCAN" ("OK" for none).
  static const char* ReadStatusName(ReadStatus status);

  LineChannel& line() { return line_; }

  // --- Link settings. The receiver and the sender set them at the start of their session
  // and as the partner's flags arrive; the frame layer applies them to every header,
  // subpacket and read that follows.

  // Binary headers (and the subpackets after them) carry CRC-32. The sender sets it from
  // the receiver's ZRINIT (CANFC32); tests set it to send CRC-32 frames.
  void SetSendCrc32(bool on) { sendCrc32_ = on; }
  bool sendCrc32() const { return sendCrc32_; }
  // The CRC the subpackets sent now carry: CRC-32 after a binary header sent with
  // sendCrc32(), CRC-16 after any other header (tests check it).
  bool crc32InUse() const { return crc32InUse_; }
  // Subpackets sent from now on carry this CRC, as if a header so chosen had been sent
  // (tests that send subpackets without a header).
  void AssumeSentCrc32(bool crc32) { crc32InUse_ = crc32; }
  // Every control byte is escaped when sent and ignored when read unescaped. Both sides
  // set it from the options at the start of a session; the sender also when the
  // receiver's ZRINIT asks for it (ESCCTL), the receiver when the sender's ZSINIT does
  // (TESCCTL). The receiver announces it in its ZRINIT, the sender checks it before ZSINIT.
  void SetEscapeAllControl(bool on) { escapeAllControl_ = on; }
  bool escapeAllControl() const { return escapeAllControl_; }
  // The byte last put on the line by the escaping sends (a CR after '@' is escaped);
  // tests of the escaping check it.
  uint8_t lastSentByte() const { return lastSent_; }
  // How long every read waits for each byte. The receiver (3 s) and the sender (60 s)
  // set it at the start of their session; the receiver's first wait for a sender counts
  // in it.
  void SetReceiveTimeout(LineChannel::Tenths timeout) { receiveTimeout_ = timeout; }
  LineChannel::Tenths receiveTimeout() const { return receiveTimeout_; }
  // A ZMODEM header has been read since ClearZmodemSeen: the partner speaks ZMODEM.
  // The receiver and the sender clear it at the start of their session; the sender
  // falls back to YMODEM without it, the receiver waits longer with it.
  bool zmodemSeen() const { return zmodemSeen_; }
  void ClearZmodemSeen() { zmodemSeen_ = false; }

  // Bytes of line noise a header hunt passes over, on top of as many as the line's rate
  // in bits per second, before it gives up.
  static constexpr int kGarbageWindow = 1400;
  // How long the rest of a header may take once it has begun: twice what the longest
  // header takes at the line's rate (0: unknown), and at least kHeaderRestMin.
  static std::chrono::milliseconds HeaderRestWait(uint32_t baudRate);
  static constexpr std::chrono::milliseconds kHeaderRestMin{200};
  // The quiet after a hex header of ours (to a partner that has spoken ZMODEM) that
  // earns the partner a lone XON, in case line noise turned the header's into an XOFF.
  static constexpr std::chrono::milliseconds kXonAfterQuiet{200};

 private:
  // The first read of a hunt after a hex header of ours (see kXonAfterQuiet).
  LineByte WaitAfterHexHeader();
  // The header after its lead-in: Ok with its type byte in type, else how it failed
  // (a frame end among its bytes is an Error).
  // The next byte for the readers (see HeaderRestWait).
  LineByte ReadLineByte();
  ReadStatus ReadBinaryHeader(HeaderData& data, uint8_t& type, bool crc32);
  ReadStatus ReadHexHeader(HeaderData& data, uint8_t& type);
  // A hex header's seven bytes from its fourteen digits when they are all in the ring
  // as plain lower-case digits (taken then); false, with nothing taken, otherwise.
  bool TakeHexDigits(uint8_t values[7]);
  // A header that has been read completely: Ok with its type, or Error (a bad CRC).
  ReadStatus FinishHeader(HeaderData& data, uint8_t& type, const uint8_t bytes[5], bool crcGood);
  // ReceiveHeader without telling onHeaderRead.
  HeaderRead HuntHeader(NoiseEcho echo, int noiseLimit);
  // The steps of ReceiveHeader's hunt for a header among line noise; each works on the
  // hunt's state (frame_layer.cpp) and says which step comes next.
  enum class HuntStep { Hunt, CancelSeen, Garbage, Finish };
  struct HeaderHunt;
  HuntStep HuntForLeadIn(HeaderHunt& hunt);
  HuntStep ReadAfterLeadIn(HeaderHunt& hunt);
  HuntStep ReadAfterCancel(HeaderHunt& hunt);
  void EchoNoise(int c, NoiseEcho echo);
  HeaderRead FinishHunt(const HeaderHunt& hunt);
  // The encoders under the sends, on the receiving side's immediate output or the sending
  // side's buffer (frame_layer.cpp).
  template <class Out>
  void SendHexHeaderTo(Out& out, FrameType type, const HeaderData& header);
  template <class Out>
  void SendBinaryHeaderTo(Out& out, FrameType type, const HeaderData& header,
                          bool subpacketFollows);
  template <class Out>
  void SendDataSubpacketTo(Out& out, const uint8_t* data, int length, uint8_t frameEnd);

  LineChannel& line_;
  SessionContext& session_;
  HeaderData lastSentData_;
  HeaderEncoding lastEncoding_ = HeaderEncoding::None;
  // The link settings (see above).
  bool sendCrc32_ = false;
  bool crc32InUse_ = false;
  bool escapeAllControl_ = false;
  uint8_t lastSent_ = 0;
  bool zmodemSeen_ = false;
  bool xonOwed_ = false;  // a hex header with its XON went out; the hunt has read nothing since
  LineChannel::Tenths receiveTimeout_{100};
  bool inHeader_ = false;     // a header has begun: its bytes are read with headerRestWait_
  bool inSubpacket_ = false;  // so has a subpacket
  std::chrono::milliseconds headerRestWait_ = kHeaderRestMin;
};

}  // namespace kestrel
