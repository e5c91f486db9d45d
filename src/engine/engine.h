// Engine: everything one side of a serial line needs, owned in one object so that tests
// can run a sender and a receiver side by side in one process.
//
// Owns the session context, the options, the line channel, the ZMODEM state and frame
// layer, the kanji converter, and the receiving and sending sides. Does not own the
// serial port (attach it with line.attachPort) nor the file system.
#pragma once

#include "engine/frame_layer.h"
#include "engine/line_channel.h"
#include "engine/receiver.h"
#include "engine/sender.h"
#include "engine/session_context.h"
#include "kanji/kanji_converter.h"
#include "platform/clock.h"
#include "platform/file_system.h"
#include "settings/transfer_options.h"

namespace kestrel {

class Engine {
 public:
  explicit Engine(const FileSystem& fileSystem, Clock& clockSource = SystemClock::instance())
      : fs(fileSystem), clock(clockSource), line(session, options, clockSource),
        frame(zmodem, line, session), receiver(*this), sender(*this) {}
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  const FileSystem& fs;
  Clock& clock;
  SessionContext session;
  TransferOptions options;
  LineChannel line;
  ZmodemState zmodem;
  FrameLayer frame;
  KanjiConverter kanji;
  Receiver receiver;
  Sender sender;
};

}  // namespace kestrel
