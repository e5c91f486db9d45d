// The receiver as a whole, fed an arbitrary byte stream as the sender's side of the line.
// Files go to a folder of their own, emptied after every run; nothing may appear
// anywhere else below the scratch folder but the receive log.
#include <cstddef>
#include <cstdint>
#include <filesystem>

#include "fuzz_engine.h"

using namespace kestrel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace stdfs = std::filesystem;
  static const stdfs::path folder = stdfs::path(fuzz::scratchFolder()) / "rx";
  std::error_code ec;
  stdfs::create_directories(folder, ec);

  fuzz::FuzzEngine rig;
  Engine& e = rig.engine;
  e.session().CurrentFolder = "\\rx";
  rig.feed(data, size);
  e.receiver().RunReceiver();
  if (e.receiver().outcome() == TransferOutcome::None) __builtin_trap();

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
