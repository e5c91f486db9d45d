// Engine: everything one side of a serial line needs, owned in one object so that tests
// can run a sender and a receiver side by side in one process.
//
// Owns the session context, the options, the line channel, the frame layer (with the
// link settings), the kanji converter, and the receiving and sending sides. Does not
// own the serial port (attach it with line().attachPort) nor the file system.
//
// A transfer is one call: receive() or send(), with a request, an observer and a result
// (see transfer.h). Only one runs at a time (they share the line); the calling thread
// runs it. Any thread may ask it to stop with requestCancel().
//
// The parts are private and reached through the accessors below (all inline: they sit
// on the per-byte paths of the receiver and the sender). Which thread may use a part is
// stated in that part's header.
#pragma once

#include "engine/frame_layer.h"
#include "engine/line_channel.h"
#include "engine/receiver.h"
#include "engine/sender.h"
#include "engine/session_context.h"
#include "engine/transfer.h"
#include "kanji/kanji_converter.h"
#include "platform/clock.h"
#include "platform/file_system.h"
#include "settings/transfer_options.h"

namespace kestrel {

class Engine {
 public:
  explicit Engine(const FileSystem& fileSystem, Clock& clockSource = SystemClock::instance())
      : fs_(fileSystem),
        clock_(clockSource),
        line_(session_, options_, clockSource),
        frame_(line_, session_),
        receiver_(*this),
        sender_(*this) {}
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Receives a batch into request.folder; returns when the sender has ended the session,
  // none started within the wait, the transfer failed, or a cancel was requested.
  TransferResult receive(const ReceiveRequest& request, TransferObserver& observer);
  // Sends request.files as one batch (ZMODEM, or YMODEM when the partner asks for it).
  TransferResult send(const SendRequest& request, TransferObserver& observer);
  // Asks the running transfer of that side to stop (any thread); it ends through its
  // abort path and returns Cancelled. A request made before the call applies to it:
  // front ends clear the side's request (clearCancel) before they start one.
  void requestCancel(TransferRole side) { session_.requestCancel(side); }
  void clearCancel(TransferRole side) { session_.clearCancel(side); }

  // The file system (below its root) the transfers read and write (not owned).
  const FileSystem& fs() const { return fs_; }
  // The clock every wait of this engine uses (not owned).
  Clock& clock() const { return clock_; }
  SessionContext& session() { return session_; }
  const SessionContext& session() const { return session_; }
  TransferOptions& options() { return options_; }
  const TransferOptions& options() const { return options_; }
  LineChannel& line() { return line_; }
  const LineChannel& line() const { return line_; }
  FrameLayer& frame() { return frame_; }
  const FrameLayer& frame() const { return frame_; }
  KanjiConverter& kanji() { return kanji_; }
  const KanjiConverter& kanji() const { return kanji_; }
  Receiver& receiver() { return receiver_; }
  const Receiver& receiver() const { return receiver_; }
  Sender& sender() { return sender_; }
  const Sender& sender() const { return sender_; }

 private:
  // One transfer of side (the receiver or the sender) with its role set, the observer
  // heard and the line marked busy for its length (engine.cpp).
  template <class Side, class Request>
  TransferResult runSide(TransferRole role, Side& side, const Request& request,
                         TransferObserver& observer);
  // A port that went away or a partner that closed the line, said as the failure.
  void noteLostPort(TransferResult& result, TransferRole side);

  const FileSystem& fs_;
  Clock& clock_;
  SessionContext session_;
  TransferOptions options_;
  LineChannel line_;
  FrameLayer frame_;
  KanjiConverter kanji_;
  Receiver receiver_;
  Sender sender_;
};

}  // namespace kestrel
