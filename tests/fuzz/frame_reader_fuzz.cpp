// The frame layer's readers on arbitrary line input: header hunts and data subpackets
// in the order a receiver would ask for them. The first byte chooses the side and the
// escaping; the rest is the line.
#include <cstddef>
#include <cstdint>

#include "fuzz_engine.h"

using namespace kestrel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  fuzz::FuzzEngine rig;
  Engine& e = rig.engine;
  uint8_t mode = data[0];
  e.session().setRole((mode & 1) ? TransferRole::Receiving : TransferRole::Sending);
  e.session().setVerbosity(2);
  e.frame().SetEscapeAllControl((mode & 2) != 0);
  e.frame().SetReceiveTimeout(LineChannel::Tenths(1));
  auto echo = static_cast<FrameLayer::NoiseEcho>((mode >> 2) % 3);
  std::string echoed;
  e.frame().echoSink = [&](uint8_t b) { echoed.push_back(char(b)); };
  rig.feed(data + 1, size - 1);

  uint8_t buffer[1025 + 1];
  for (int turn = 0; turn < 2000; ++turn) {
    const HeaderRead r = e.frame().ReceiveHeader(echo);
    if (r.status == ReadStatus::Timeout) break;
    if (r.is(zm::ZDATA) || r.is(zm::ZFILE) || r.is(zm::ZSINIT) || r.is(zm::ZCOMMAND)) {
      // Read subpackets until the frame ends, as a receiver does.
      for (int sub = 0; sub < 100; ++sub) {
        int length = r.is(zm::ZSINIT) ? 32 : 1024;
        const SubpacketRead s = e.frame().ReceiveDataSubpacket(buffer, length);
        if (s.count < 0 || s.count > length + 1) __builtin_trap();
        if (!s.is(FrameEnd::CrcG) && !s.is(FrameEnd::CrcQ)) break;
      }
    }
    if (!e.line().HasData()) break;
  }
  return 0;
}
