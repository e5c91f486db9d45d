// Kanji converter speed: a generated Shift-JIS text (kanji, kana, half-width katakana,
// ASCII, CR LF line ends) converted to EUC-JP and back with convertFile, beside iconv and
// nkf converting the same file in the same run; then the same kind of text in UTF-8
// converted to Shift-JIS and to EUC-JP and back, beside iconv.
//
//   bench_kanji [megabytes=24] [rounds=3] [utf8-megabytes=20]
//
// Each figure is the best of the rounds (wall-clock, files in $TMPDIR or /tmp).
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "kanji/kanji_converter.h"
#include "platform/file_system.h"
#include "report.h"

namespace {

using Clock = std::chrono::steady_clock;

// Shift-JIS text that both converters take: no 0x5C or 0x7E (YEN SIGN and OVERLINE in
// Shift-JIS) and no symbols that iconv and this converter map differently.
std::string makeText(size_t bytes) {
  // The fixed seed makes every run generate the same text, so timings of different runs convert
  // identical input.
  std::mt19937 random(932);
  std::string text;
  // Each line adds at most 79 characters of 2 bytes plus CR LF (160 bytes) past the last size
  // check, so the extra 256 covers the overshoot without a reallocation.
  text.reserve(bytes + 256);
  const std::string ascii =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 .,:;!?()-+=*/#%&'\"<>[]{}_@$";
  // Worked example: row 16, cell 1 gives lead (15/2)+0x81 = 0x88 and, for the even row, trail
  // 1+0x9E = 0x9F; row 17, cell 1 gives lead 0x89 and trail 1+0x3F = 0x40; rows from 63 up start
  // their leads at 0xE0.
  auto sjis = [](int row, int cell) {  // JIS row/cell -> Shift-JIS bytes
    const int lead = (row - 1) / 2 + (row <= 62 ? 0x81 : 0xC1);
    const int trail = row & 1 ? cell + (cell <= 63 ? 0x3F : 0x40) : cell + 0x9E;
    return std::string{char(lead), char(trail)};
  };
  // The text grows by whole lines, so it ends with CR LF and may run past `bytes` by up to one
  // line.
  while (text.size() < bytes) {
    // Each line holds 20 to 79 characters.
    const int length = 20 + int(random() % 60);
    for (int i = 0; i < length; ++i) {
      // Out of 100, the shares are 40 level 1 kanji, 5 level 2 kanji, 20 hiragana, 10 katakana, 5
      // half-width katakana and 20 ASCII.
      const unsigned pick = random() % 100;
      if (pick < 40) {
        text += sjis(16 + int(random() % 31), 1 + int(random() % 94));  // level 1 kanji
      } else if (pick < 45) {
        text += sjis(48 + int(random() % 35), 1 + int(random() % 94));  // level 2 kanji
      } else if (pick < 65) {
        text += sjis(4, 1 + int(random() % 83));  // hiragana
      } else if (pick < 75) {
        text += sjis(5, 1 + int(random() % 86));  // katakana
      } else if (pick < 80) {
        // Gives single bytes 0xA1 to 0xDF.
        text += char(0xA1 + random() % 63);  // half-width katakana
      } else {
        text += ascii[random() % ascii.size()];
      }
    }
    text += "\r\n";
  }
  return text;
}

// False when the file could not be opened or the write failed, as the stream's state shows.
bool writeAll(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary);
  out.write(data.data(), std::streamsize(data.size()));
  return bool(out);
}

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Best wall-clock seconds of `rounds` runs; negative when a run failed.
double best(int rounds, const std::function<bool()>& run) {
  // A run that succeeds replaces this start value; main keeps rounds at 1 or more, so it is never
  // returned from there.
  double fastest = 1e30;
  for (int i = 0; i < rounds; ++i) {
    const auto start = Clock::now();
    // A failed run ends the measurement at once and drops the timings already taken, so one
    // failure shows as "not run".
    if (!run()) return -1;
    fastest = std::min(fastest, std::chrono::duration<double>(Clock::now() - start).count());
  }
  return fastest;
}

// Only an exit status of 0 from the command counts as success.
bool shell(const std::string& command) { return std::system(command.c_str()) == 0; }

bool haveProgram(const char* name) {
  // The shell's `command -v` finds the program on PATH; its output is discarded and only the
  // status is used.
  return shell(std::string("command -v ") + name + " >/dev/null 2>&1");
}

struct Utf8Figures {
  // -1 is best()'s failure value, so a conversion that failed or was never run prints as "not run"
  // and is skipped by the ratios.
  double oursTo = -1, oursBack = -1, iconvTo = -1, iconvBack = -1;
  bool roundTrip = false, sameAsIconv = false;
};

// UTF-8 text (utf8Path) to `code` and back with convertFile, and with iconv (-t/-f
// iconvName), each the best of `rounds`.
Utf8Figures runUtf8(kestrel::KanjiConverter& kanji, const kestrel::FileSystem& fs,
                    kestrel::KanjiCode code, const char* iconvName, const std::string& dir,
                    const std::string& utf8Path, int rounds, bool withIconv) {
  using namespace kestrel;
  const std::string name = kanjiCodeName(code);
  const std::string toPath = dir + "/utf8-to-" + name, backPath = dir + "/utf8-back-" + name;
  const std::string iconvToPath = dir + "/iconv-utf8-to-" + name,
                    iconvBackPath = dir + "/iconv-utf8-back-" + name;
  Utf8Figures f;
  // The UTF-8 to `code` time and the conversion back are separate best-of-rounds figures; the back
  // conversion reads the file the last forward round wrote.
  f.oursTo = best(rounds, [&] { return kanji.convertFile(fs, Utf8, code, utf8Path, toPath) == 0; });
  f.oursBack =
      best(rounds, [&] { return kanji.convertFile(fs, code, Utf8, toPath, backPath) == 0; });
  f.roundTrip = readAll(backPath) == readAll(utf8Path);
  if (withIconv) {
    f.iconvTo = best(rounds, [&] {
      return shell(std::string("iconv -f UTF-8 -t ") + iconvName + " '" + utf8Path + "' > '" +
                   iconvToPath + "'");
    });
    f.iconvBack = best(rounds, [&] {
      // iconv converts this converter's output back, not its own, so both back conversions start
      // from the same bytes.
      return shell(std::string("iconv -f ") + iconvName + " -t UTF-8 '" + toPath + "' > '" +
                   iconvBackPath + "'");
    });
    // Both directions must match byte for byte for the result to count as the same as iconv.
    f.sameAsIconv =
        readAll(iconvToPath) == readAll(toPath) && readAll(iconvBackPath) == readAll(backPath);
  }
  // Without iconv the iconv files were never made; unlink then fails and the failure is ignored.
  for (const std::string& p : {toPath, backPath, iconvToPath, iconvBackPath}) ::unlink(p.c_str());
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace kestrel;
  const size_t megabytes = argc > 1 ? size_t(std::atoi(argv[1])) : 24;
  // At least one round, so best() always times a run.
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  const size_t utf8Megabytes = argc > 3 ? size_t(std::atoi(argv[3])) : 20;

  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/bench_kanji_XXXXXX";
  // mkdtemp overwrites the trailing XXXXXX in place, so it needs a writable, NUL-terminated copy
  // of the pattern.
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (!::mkdtemp(name.data())) {
    std::perror("bench_kanji: mkdtemp");
    return 1;
  }
  const std::string dir = name.data();
  const std::string sjisPath = dir + "/text.sjis", eucPath = dir + "/text.euc",
                    backPath = dir + "/text.back";
  const std::string iconvPath = dir + "/iconv.euc", nkfPath = dir + "/nkf.euc";
  const std::string iconvBackPath = dir + "/iconv.sjis", nkfBackPath = dir + "/nkf.sjis";
  const std::string nkfKeepPath = dir + "/nkf-x.euc";

  const std::string text = makeText(megabytes * 1000 * 1000);
  if (!writeAll(sjisPath, text)) {
    std::fprintf(stderr, "bench_kanji: cannot write %s\n", sjisPath.c_str());
    return 1;
  }
  std::printf("Shift-JIS text: %.1f MB, best of %d rounds\n", double(text.size()) / 1e6, rounds);

  FileSystem fs("/");
  KanjiConverter kanji;

  const double oursTo =
      best(rounds, [&] { return kanji.convertFile(fs, ShiftJis, EucJp, sjisPath, eucPath) == 0; });
  const double oursBack =
      best(rounds, [&] { return kanji.convertFile(fs, EucJp, ShiftJis, eucPath, backPath) == 0; });
  // The round trip is checked against the text in memory, not the file written.
  const bool roundTrip = readAll(backPath) == text;
  // Kept for the comparisons with iconv and nkf at the end.
  const std::string ourEuc = readAll(eucPath);

  double iconvTo = -1, iconvBack = -1, nkfTo = -1, nkfBack = -1;
  if (haveProgram("iconv")) {
    iconvTo = best(rounds, [&] {
      return shell("iconv -f CP932 -t EUC-JP '" + sjisPath + "' > '" + iconvPath + "'");
    });
    iconvBack = best(rounds, [&] {
      return shell("iconv -f EUC-JP -t CP932 '" + eucPath + "' > '" + iconvBackPath + "'");
    });
  }
  if (haveProgram("nkf")) {
    nkfTo = best(rounds, [&] { return shell("nkf -S -e '" + sjisPath + "' > '" + nkfPath + "'"); });
    nkfBack =
        best(rounds, [&] { return shell("nkf -E -s '" + eucPath + "' > '" + nkfBackPath + "'"); });
    // nkf makes half-width katakana full-width unless told -x: compare with that run.
    shell("nkf -x -S -e '" + sjisPath + "' > '" + nkfKeepPath + "'");
  }

  const double mb = double(text.size()) / 1e6;
  // A negative time prints "not run", so a missing program or failed run still gets its row.
  auto line = [&](const char* what, double seconds) {
    if (seconds < 0) std::printf("  %-34s  not run\n", what);
    else std::printf("  %-34s %8.3f s %8.1f MB/s\n", what, seconds, mb / seconds);
  };
  std::printf("Shift-JIS -> EUC-JP\n");
  line("kestrelink convertFile", oursTo);
  line("iconv -f CP932 -t EUC-JP", iconvTo);
  line("nkf -S -e", nkfTo);
  std::printf("EUC-JP -> Shift-JIS\n");
  line("kestrelink convertFile", oursBack);
  line("iconv -f EUC-JP -t CP932", iconvBack);
  line("nkf -E -s", nkfBack);

  // Printed only when both runs succeeded; above 1 means this converter was faster, e.g. iconv 2.0
  // s and ours 0.5 s print 4.00x.
  auto ratio = [](const char* what, double other, double ours) {
    if (other > 0 && ours > 0) std::printf("  %-34s %8.2fx\n", what, other / ours);
  };
  std::printf("Speed-up of kestrelink (other's time / ours)\n");
  ratio("vs iconv, to EUC-JP", iconvTo, oursTo);
  ratio("vs nkf, to EUC-JP", nkfTo, oursTo);
  ratio("vs iconv, to Shift-JIS", iconvBack, oursBack);
  ratio("vs nkf, to Shift-JIS", nkfBack, oursBack);

  using kestrel::bench::reportRow;
  reportRow("kanji: Shift-JIS -> EUC-JP file", oursTo, "iconv", iconvTo, "s", false);
  reportRow("kanji: Shift-JIS -> EUC-JP file", oursTo, "nkf", nkfTo, "s", false);
  reportRow("kanji: EUC-JP -> Shift-JIS file", oursBack, "iconv", iconvBack, "s", false);
  reportRow("kanji: EUC-JP -> Shift-JIS file", oursBack, "nkf", nkfBack, "s", false);

  // UTF-8 text of the same kind: generated Shift-JIS text, converted, cut to the size at a
  // line end.
  const std::string utf8Path = dir + "/text.utf8";
  std::string utf8;
  // Only 70 % of the target is generated in Shift-JIS, because most characters grow from 2 bytes
  // to 3 in UTF-8.
  kanji.convertString(ShiftJis, Utf8, makeText(utf8Megabytes * 1000 * 1000 * 7 / 10), utf8);
  // Each pass appends a prefix no longer than the shortfall: with a 20 MB target and 18 MB
  // converted, the first 2 MB is appended once and the size is exactly 20 MB.
  while (utf8.size() < utf8Megabytes * 1000 * 1000)
    utf8 += utf8.substr(0, utf8Megabytes * 1000 * 1000 - utf8.size());
  // Cuts after the last LF at or before the target size, which also drops any character the last
  // appended prefix split.
  utf8.resize(utf8.rfind('\n', utf8Megabytes * 1000 * 1000 - 1) + 1);
  if (!writeAll(utf8Path, utf8)) {
    std::fprintf(stderr, "bench_kanji: cannot write %s\n", utf8Path.c_str());
    return 1;
  }
  const double utf8Mb = double(utf8.size()) / 1e6;
  // The text is on disk now; each side reads it from there.
  utf8.clear();
  const bool withIconv = haveProgram("iconv");
  // Each call writes files named after its target code, so the two runs do not overwrite each
  // other.
  const Utf8Figures sjis8 = runUtf8(kanji, fs, ShiftJis, "CP932", dir, utf8Path, rounds, withIconv);
  const Utf8Figures euc8 = runUtf8(kanji, fs, EucJp, "EUC-JP-MS", dir, utf8Path, rounds, withIconv);
  ::unlink(utf8Path.c_str());
  std::printf("UTF-8 text: %.1f MB, best of %d rounds\n", utf8Mb, rounds);
  auto utf8Line = [&](const char* what, double seconds) {
    if (seconds < 0) std::printf("  %-34s  not run\n", what);
    else std::printf("  %-34s %8.3f s %8.1f MB/s of UTF-8\n", what, seconds, utf8Mb / seconds);
  };
  utf8Line("UTF-8 -> Shift-JIS kestrelink", sjis8.oursTo);
  utf8Line("UTF-8 -> Shift-JIS iconv CP932", sjis8.iconvTo);
  utf8Line("Shift-JIS -> UTF-8 kestrelink", sjis8.oursBack);
  utf8Line("Shift-JIS -> UTF-8 iconv CP932", sjis8.iconvBack);
  utf8Line("UTF-8 -> EUC-JP kestrelink", euc8.oursTo);
  utf8Line("UTF-8 -> EUC-JP iconv EUC-JP-MS", euc8.iconvTo);
  utf8Line("EUC-JP -> UTF-8 kestrelink", euc8.oursBack);
  utf8Line("EUC-JP -> UTF-8 iconv EUC-JP-MS", euc8.iconvBack);
  std::printf("Speed-up of kestrelink (iconv's time / ours)\n");
  ratio("UTF-8 -> Shift-JIS", sjis8.iconvTo, sjis8.oursTo);
  ratio("Shift-JIS -> UTF-8", sjis8.iconvBack, sjis8.oursBack);
  ratio("UTF-8 -> EUC-JP", euc8.iconvTo, euc8.oursTo);
  ratio("EUC-JP -> UTF-8", euc8.iconvBack, euc8.oursBack);
  reportRow("kanji: UTF-8 -> Shift-JIS file", sjis8.oursTo, "iconv", sjis8.iconvTo, "s", false);
  reportRow("kanji: Shift-JIS -> UTF-8 file", sjis8.oursBack, "iconv", sjis8.iconvBack, "s", false);
  reportRow("kanji: UTF-8 -> EUC-JP file", euc8.oursTo, "iconv", euc8.iconvTo, "s", false);
  reportRow("kanji: EUC-JP -> UTF-8 file", euc8.oursBack, "iconv", euc8.iconvBack, "s", false);

  std::printf("Checks\n");
  std::printf("  round trip gives the input back:   %s\n", roundTrip ? "yes" : "NO");
  std::printf("  UTF-8 round trips give it back:    %s\n",
              sjis8.roundTrip && euc8.roundTrip ? "yes" : "NO");
  if (withIconv)
    std::printf("  same as iconv both ways from UTF-8: %s\n",
                sjis8.sameAsIconv && euc8.sameAsIconv ? "yes" : "no");
  // iconvTo is -1 when iconv is absent or failed, so its output file is compared only after a
  // successful run.
  if (iconvTo >= 0)
    std::printf("  same EUC-JP as iconv:              %s\n",
                readAll(iconvPath) == ourEuc ? "yes" : "no");
  if (nkfTo >= 0) {
    std::printf("  same EUC-JP as nkf -x:             %s\n",
                readAll(nkfKeepPath) == ourEuc ? "yes" : "no");
    std::printf("  same EUC-JP as nkf (full-width kana): %s\n",
                readAll(nkfPath) == ourEuc ? "yes" : "no");
  }

  // Files of programs that were missing were never created; rmdir then only succeeds once the
  // directory is empty.
  for (const std::string& p :
       {sjisPath, eucPath, backPath, iconvPath, nkfPath, iconvBackPath, nkfBackPath, nkfKeepPath})
    ::unlink(p.c_str());
  ::rmdir(dir.c_str());
  // Only the round trips decide the exit status; differences from iconv or nkf are reported but do
  // not fail the run.
  return roundTrip && sjis8.roundTrip && euc8.roundTrip ? 0 : 1;
}
