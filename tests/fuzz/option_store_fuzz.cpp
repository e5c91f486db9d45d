// The settings loaders on arbitrary files, read both as an old option store and as a
// settings file: the values kept are well formed, and loading never leaves the line
// without a speed nor gives an option a value it does not take.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "fuzz_engine.h"
#include "port_setup/port_setup.h"
#include "settings/option_store.h"
#include "settings/settings_file.h"

using namespace kestrel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = fuzz::scratchFolder() + "/Options";
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);

  OptionStore store(path);
  store.open();
  for (const char* name : {"DCB", "HandshakeType", "PartnerSoftType", "KanjiConv",
                           "PartnerNameCode", "PartnerTextCode", "LocalTextCode", "Port"}) {
    uint32_t type = 0;
    std::vector<uint8_t> bytes;
    if (store.query(name, type, bytes) && bytes.size() > OptionStore::kMaxValueSize)
      __builtin_trap();
  }

  auto check = [](const TransferOptions& o) {
    if (o.line.speed == 0) __builtin_trap();
    if (o.handshakeType < 0 || o.handshakeType > 2) __builtin_trap();
    // This machine's text is never EUC-JP, whatever the file says.
    if (!isLocalTextCode(o.localText)) __builtin_trap();
  };
  // No settings file beside it: the old store is carried over.
  fuzz::FuzzEngine rig;
  PortSetup setup(rig.engine, fuzz::scratchFolder() + "/kestrelink.toml");
  setup.loadOptions();
  check(rig.engine.options());
  // The same bytes as a settings file.
  TransferOptions parsed;
  SettingsFile::parse(std::string(reinterpret_cast<const char*>(data), size), "fuzz.toml", parsed);
  check(parsed);
  return 0;
}
