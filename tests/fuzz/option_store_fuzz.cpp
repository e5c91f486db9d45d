// The option store's loader on arbitrary files: the values it keeps are well formed, and
// loading the options from it never fails in any other way than "missing" nor gives a
// kanji code its option does not take.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "fuzz_engine.h"
#include "settings/option_store.h"
#include "port_setup/port_setup.h"

using namespace kestrel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = fuzz::scratchFolder() + "/Options";
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);

  OptionStore store(path);
  store.open();
  for (const char* name : {"DCB", "HandshakeType", "PartnerSoftType", "KanjiConv", "PartnerNameCode",
                           "PartnerTextCode", "LocalTextCode", "Port"}) {
    uint32_t type = 0;
    std::vector<uint8_t> bytes;
    if (store.query(name, type, bytes) && bytes.size() > OptionStore::kMaxValueSize) __builtin_trap();
  }

  fuzz::FuzzEngine rig;
  PortSetup setup(rig.engine, path);
  int r = setup.loadOptions();
  if (r != 0 && r != -1) __builtin_trap();
  // This machine's text is never EUC-JP, whatever the file says.
  if (!isLocalTextCode(rig.engine.options().localText)) __builtin_trap();
  return 0;
}
