// The receiver as a whole, fed an arbitrary byte stream as the sender's side of the line.
//
// The first input byte chooses the set-up, the rest is the line:
//   bit 0      resume on (a binary file is written to NAME.part with its record)
//   bit 1      a partial of "a.txt" planted in the receive folder, with the record of the
//              600-byte "a.txt" of the seed sessions, so that an offer of it goes
//              through the CRC question
//   bits 2-3   bytes a port read brings at most: 1, 16, 256 or 4096
// The line bytes arrive when the receiver waits for them, after its start-up purge, the
// way a sender's answers come. Files go to a folder of their own, emptied after
// every run; nothing may appear anywhere else below the scratch folder but the receive
// log.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "engine/receiver_resume.h"
#include "fuzz_engine.h"

using namespace kestrel;

namespace {

namespace stdfs = std::filesystem;

void writeWhole(const stdfs::path& path, const std::string& contents) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << contents;
}

// A partial that is the start of the seed sessions' "a.txt", and its record.
void plantPartial(const stdfs::path& folder) {
  std::string start;
  for (int i = 0; i < 10; ++i) start += "hello\nworld\n";
  const std::string partial = std::string("a.txt") + ReceiverResume::kPartialSuffix;
  writeWhole(folder / partial, start);
  writeWhole(folder / (partial + ReceiverResume::kRecordSuffix),
             EncodePartialRecord(PartialRecord{"a.txt", 600, 015307270224u}));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const stdfs::path folder = stdfs::path(fuzz::scratchFolder()) / "rx";
  std::error_code ec;
  stdfs::create_directories(folder, ec);
  if (size == 0) return 0;

  const uint8_t setup = data[0];
  static constexpr size_t kChunks[] = {1, 16, 256, 4096};
  if (setup & 0x02) plantPartial(folder);

  fuzz::FuzzEngine rig;
  Engine& e = rig.engine;
  ReceiveRequest request;
  request.folder = folder;
  request.settings.resumeInterrupted = (setup & 0x01) != 0;
  rig.giveWhenWaited(data + 1, size - 1, kChunks[(setup >> 2) & 0x03]);
  TransferObserver quiet;
  // Nobody cancels: the receive ends on its own, with its reason when it failed.
  const TransferResult result = e.receive(request, quiet);
  if (result.outcome == TransferOutcome::Cancelled) __builtin_trap();
  if (result.outcome == TransferOutcome::Failed &&
      result.failure.kind == TransferFailure::Kind::None)
    __builtin_trap();

  // Everything the receiver wrote stays inside its folder.
  for (const auto& entry : stdfs::directory_iterator(fuzz::scratchFolder(), ec)) {
    std::string name = entry.path().filename().string();
    if (name != "rx" && name != "Marrowfield" && name != "Options") __builtin_trap();
  }
  for (const auto& entry : stdfs::directory_iterator(folder, ec)) {
    stdfs::permissions(entry.path(), stdfs::perms::owner_all, stdfs::perm_options::add, ec);
    stdfs::remove_all(entry.path(), ec);
  }
  return 0;
}
