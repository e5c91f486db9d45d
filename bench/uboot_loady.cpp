// YMODEM to a real bootloader: Kestrelink and lrzsz's `sb -k` to U-Boot's loady in QEMU
// (-M virt), in the same run, and where Kestrelink's time goes.
//
//   bench_uboot_loady [--runs N] [--kb K]
//
// N runs (default 3) of each sender with a random file of K KiB (default 300), every
// one checked with U-Boot's crc32. Kestrelink's time is split into the start (from the
// call to the first block acknowledged), the blocks (per block, between acknowledgements)
// and the end (after the last block: EOT and the batch end). Skips (exit 0, saying why)
// where QEMU, U-Boot or sb is missing.
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "platform/file_system.h"
#include "report.h"
#include "support/child_process.h"
#include "support/temp_dir.h"
#include "support/test_data.h"
#include "support/uboot_console.h"

namespace {

using kestrel::test::Child;
using kestrel::test::TempDir;
using kestrel::test::UbootConsole;
using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// The times of each acknowledged block (progress comes once per block).
class BlockTimes : public kestrel::TransferObserver {
 public:
  void progress(int64_t) override { times.push_back(Clock::now()); }
  std::vector<Clock::time_point> times;
};

struct Split {
  double total = 0, start = 0, perBlockMs = 0, end = 0;
};

bool startLoad(UbootConsole& uboot) {
  uboot.type(std::string("loady ") + UbootConsole::kLoadAddress + "\r");
  return uboot.readUntil("## Ready for binary", 10000);
}

bool verify(UbootConsole& uboot, const std::string& contents) {
  return uboot.freshPrompt() && uboot.crc32(contents.size()) == kestrel::test::crc32Text(contents);
}

bool runKestrelink(UbootConsole& uboot, const TempDir& dir, const std::string& contents,
                   Split& split) {
  if (!startLoad(uboot)) return false;
  kestrel::FileSystem fs(dir.path());
  kestrel::Engine engine(fs);
  engine.line().attachPort(&uboot.port());
  engine.line().Start();
  kestrel::SendRequest request;
  kestrel::FileEntry entry;
  entry.name = "image.bin";
  entry.path = fs.root() / "image.bin";
  entry.size = contents.size();
  request.files.push_back(entry);
  request.settings = kestrel::TransferSettings::From(engine.options());
  BlockTimes blocks;
  const Clock::time_point begin = Clock::now();
  const kestrel::TransferResult result = engine.send(request, blocks);
  split.total = secondsSince(begin);
  engine.line().Stop();
  if (!result.succeeded() || blocks.times.size() < 2) return false;
  split.start = std::chrono::duration<double>(blocks.times.front() - begin).count();
  split.end = std::chrono::duration<double>(begin - blocks.times.back()).count() + split.total;
  split.perBlockMs =
      1000 * std::chrono::duration<double>(blocks.times.back() - blocks.times.front()).count() /
      double(blocks.times.size() - 1);
  return verify(uboot, contents);
}

bool runSb(UbootConsole& uboot, const TempDir& dir, const std::string& contents, double& seconds) {
  if (!startLoad(uboot)) return false;
  const Clock::time_point begin = Clock::now();
  Child sb({"sb", "-k", "image.bin"}, dir.path(), dir.file("sb.err"), {}, "",
           uboot.port().readFd());
  const int status = sb.wait(600000);
  seconds = secondsSince(begin);
  return status == 0 && verify(uboot, contents);
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 3;
  long kb = 300;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--runs")) runs = std::atoi(argv[i + 1]);
    else if (!std::strcmp(argv[i], "--kb")) kb = std::atol(argv[i + 1]);
  }
  if (!UbootConsole::available() || !kestrel::test::programInPath("sb")) {
    std::printf("bench_uboot_loady: skipped: %s, or lrzsz's sb is missing\n",
                UbootConsole::kMissing);
    return 0;
  }
  TempDir dir;
  const std::string contents = kestrel::test::randomBytes(size_t(kb) * 1024 + 77, 7);
  kestrel::test::writeFile(dir.file("image.bin"), contents);
  UbootConsole uboot(dir.path());
  if (!uboot.prompt()) {
    std::fprintf(stderr, "U-Boot did not come to its prompt:\n%s\n", uboot.seen().c_str());
    return 1;
  }
  std::vector<double> ours, theirs, starts, perBlock, ends;
  for (int r = 0; r < runs; ++r) {
    Split split;
    double sbSeconds = 0;
    if (!runKestrelink(uboot, dir, contents, split)) {
      std::fprintf(stderr, "Kestrelink's transfer failed:\n%s\n", uboot.seen().c_str());
      return 1;
    }
    if (!runSb(uboot, dir, contents, sbSeconds)) {
      std::fprintf(stderr, "sb's transfer failed:\n%s\n", uboot.seen().c_str());
      return 1;
    }
    std::printf(
        "run %d: Kestrelink %.2f s (start %.2f s, %.2f ms a block, end %.2f s), "
        "sb -k %.2f s\n",
        r + 1, split.total, split.start, split.perBlockMs, split.end, sbSeconds);
    ours.push_back(split.total);
    theirs.push_back(sbSeconds);
    starts.push_back(split.start);
    perBlock.push_back(split.perBlockMs);
    ends.push_back(split.end);
  }
  std::printf(
      "%ld KiB to U-Boot loady, median of %d: Kestrelink %.2f s, sb -k %.2f s (%.2fx); "
      "Kestrelink's start %.2f s, %.2f ms a block, end %.2f s\n",
      kb, runs, median(ours), median(theirs), median(ours) / median(theirs), median(starts),
      median(perBlock), median(ends));
  kestrel::bench::reportRow("YMODEM to U-Boot loady (s)", median(ours), "sb -k", median(theirs),
                            "s", false);
  return 0;
}
