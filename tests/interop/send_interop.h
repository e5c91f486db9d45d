// What the sender's interoperability tests share: staging files on a LocalEngine that
// sends them, and checking what arrived.
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/local_engine.h"
#include "support/temp_dir.h"
#include "support/test_data.h"

namespace kestrel::test {

constexpr int kExitWaitMs = 30000;

// Random bytes that begin with the bytes the escaping cares about.
inline std::string escapeHeavyBytes(size_t n, unsigned seed) {
  std::string s = randomBytes(n, seed);
  if (n > 16) s.replace(0, 12, std::string("\x18\x11\x13\x91\x93\r@\r\x8d\x7f\xff*", 12));
  return s;
}

struct SentFile {
  std::string name;
  std::string contents;
};

// Writes the files into src and queues them on the sender.
inline void stage(const TempDir& src, LocalEngine& sender, const std::vector<SentFile>& files) {
  for (const auto& f : files) {
    writeFile(src.file(f.name), f.contents);
    sender.queue(f.name);
  }
}

// The environment that keeps a kestrelink-cli child away from the user's settings.
inline std::vector<std::string> privateEnvironment(const TempDir& home) {
  return {"HOME=" + home.path(), "XDG_CONFIG_HOME=" + home.file("config"),
          "XDG_STATE_HOME=" + home.file("state"), "XDG_DOCUMENTS_DIR=" + home.path()};
}

inline void expectArrived(const TempDir& dst, const std::vector<SentFile>& files) {
  for (const auto& f : files) {
    SCOPED_TRACE(f.name);
    std::string got = readFile(dst.file(f.name));
    EXPECT_EQ(got.size(), f.contents.size());
    EXPECT_TRUE(got == f.contents);
  }
}

}  // namespace kestrel::test
