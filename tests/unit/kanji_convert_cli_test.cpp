// kestrelink-cli convert: exit status, messages, and that a failure leaves no partial
// output and no stray file behind; as a filter, against glibc's iconv.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <iconv.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace kestrel {
namespace {

using test::readFile;
using test::TempDir;
using test::writeFile;

// The tool's exit code, or -1 when it ended without exiting normally or when the pipes could not
// be made; err and out hold everything it wrote to standard error and standard output.
struct CliRun {
  int status;
  std::string err;
  std::string out;
};

// Reads until end of file or a read error, then closes fd. End of file comes only once no process
// still holds the pipe's write end open, which is why runCli closes its own write ends before
// calling this.
std::string readAll(int fd) {
  std::string text;
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, size_t(n));
  ::close(fd);
  return text;
}

// Runs the command line tool with `args` in `cwd` and `stdinPath` (default: /dev/null) as
// standard input, collecting standard output and error (small: the pipes hold them).
CliRun runCli(const std::vector<std::string>& args, const std::string& cwd,
              const std::string& stdinPath = "/dev/null") {
  int errPipe[2], outPipe[2];
  // A failed pipe gives status -1 with "pipe" as the error text, so the test's status assertion
  // fails and prints the reason.
  if (::pipe(errPipe) != 0 || ::pipe(outPipe) != 0) return {-1, "pipe", ""};
  const pid_t pid = ::fork();
  // In the child, standard input is opened before the chdir, so a relative stdinPath would be
  // resolved from the test process's folder, while the tool's arguments are resolved in cwd.
  if (pid == 0) {
    const int in = ::open(stdinPath.c_str(), O_RDONLY);
    // Setup failures exit with 125, 126 or 127, none of which is one of the tool's expected 0, 1
    // or 2, so a broken child shows up as a wrong status.
    if (in < 0) ::_exit(125);
    ::dup2(in, 0);
    ::dup2(outPipe[1], 1);
    ::dup2(errPipe[1], 2);
    // After dup2 the originals are no longer needed. Closing the child's copies of the pipe ends
    // leaves descriptors 1 and 2 as its only write ends, so the parent sees end of file as soon as
    // the tool exits.
    for (int fd : {errPipe[0], errPipe[1], outPipe[0], outPipe[1], in}) ::close(fd);
    if (::chdir(cwd.c_str()) != 0) ::_exit(126);
    // execv takes a null-terminated array of char*. The program path comes first as argv[0], then
    // the convert subcommand, then the test's arguments; their c_str pointers stay valid because
    // args outlives the exec.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(KESTREL_CLI_PATH));
    argv.push_back(const_cast<char*>("convert"));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(KESTREL_CLI_PATH, argv.data());
    ::_exit(127);
  }
  ::close(errPipe[1]);
  ::close(outPipe[1]);
  const std::string out = readAll(outPipe[0]);
  const std::string err = readAll(errPipe[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // WIFEXITED is false when a signal ended the tool; that case reports -1, so it can never match
  // an expected 0, 1 or 2.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, err, out};
}

// Collects the names in folder other than . and ..; a folder that cannot be opened gives an empty
// set. Tests compare the whole set to show that no partial or temporary file was left behind.
std::set<std::string> entries(const std::string& folder) {
  std::set<std::string> names;
  if (DIR* d = ::opendir(folder.c_str())) {
    while (dirent* e = ::readdir(d))
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.insert(e->d_name);
    ::closedir(d);
  }
  return names;
}

// The same text, with a space and a CRLF line end, in Shift-JIS, EUC-JP and UTF-8. Every
// successful conversion between two of the codes must turn one of these into another byte for
// byte.
const std::string kSjis = "\x93\xFA\x96\x7B\x8C\xEA \xB1\r\n";
const std::string kEuc = "\xC6\xFC\xCB\xDC\xB8\xEC \x8E\xB1\r\n";
const std::string kUtf8 = "日本語 \uFF71\r\n";

TEST(ConvertCommand, ConvertsBothWays) {
  TempDir dir;
  writeFile(dir.file("sjis.txt"), kSjis);
  // The input is named relative to the child's working folder and the output by its full path, so
  // both kinds of name are exercised.
  CliRun r = runCli({"--to", "euc-jp", "sjis.txt", dir.file("euc.txt")}, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(readFile(dir.file("euc.txt")), kEuc);
  // Options may come after the input name and may use the --to=value form. The final set check
  // shows that the three files, and nothing else, remain.
  r = runCli({"euc.txt", "--to=shift-jis", "back.txt"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(readFile(dir.file("back.txt")), kSjis);
  EXPECT_EQ(entries(dir.path()), (std::set<std::string>{"sjis.txt", "euc.txt", "back.txt"}));
}

TEST(ConvertCommand, ConvertsBetweenTheThreeCodesWithFrom) {
  const struct {
    std::vector<std::string> options;
    // References to the three constants, which live for the whole program, so the case table holds
    // no copies of the texts.
    const std::string& input;
    const std::string& expected;
  } cases[] = {
      {{"--from", "shift-jis", "--to", "utf-8"}, kSjis, kUtf8},
      {{"--from=euc-jp", "--to=utf-8"}, kEuc, kUtf8},
      {{"--to", "shift-jis", "--from", "utf-8"}, kUtf8, kSjis},
      {{"--from", "UTF-8", "--to", "euc-jp"}, kUtf8, kEuc},
      {{"--from", "euc-jp", "--to", "shift-jis"}, kEuc, kSjis},
      {{"--from", "utf-8", "--to", "utf-8"}, kUtf8, kUtf8},
  };
  for (const auto& c : cases) {
    // A fresh folder for each case, so an output left by an earlier case cannot satisfy a later
    // one.
    TempDir dir;
    writeFile(dir.file("in.txt"), c.input);
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"in.txt", "out.txt"});
    const CliRun r = runCli(args, dir.path());
    // options[1] only labels the failure: it is the code name after the first option, or the whole
    // second option in the --from=... form.
    ASSERT_EQ(r.status, 0) << c.options[1] << " " << r.err;
    EXPECT_EQ(readFile(dir.file("out.txt")), c.expected) << c.options[1];
  }
}

TEST(ConvertCommand, ConvertsInPlace) {
  TempDir dir;
  writeFile(dir.file("a.txt"), kSjis);
  // The same path serves as input and output. The full EUC-JP text could not appear here if the
  // output had been emptied before the input was read.
  const CliRun r = runCli({"--to", "euc-jp", "a.txt", "a.txt"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(readFile(dir.file("a.txt")), kEuc);
}

// Each case must exit 1, report its message on standard error, and leave in.txt as the only entry.
// In the first case 'a', a backslash and 'c' fill offsets 0 to 2, so the refused two-byte code is
// reported at 3. In the second case the first two-byte code converts, so the failure is at 2.
TEST(ConvertCommand, FailuresSayWhyAndLeaveNoOutput) {
  const struct {
    const char* what;
    std::vector<std::string> args;
    std::string input;
    std::string message;
  } cases[] = {
      {"unconvertible character",
       {"--to", "euc-jp", "in.txt", "out.txt"},
       "a\\c\xFA\x40",
       "a character cannot be converted at byte offset 3"},
      {"vendor character",
       {"--to", "euc-jp", "in.txt", "out.txt"},
       "\x82\xA0\x87\x40",
       "a character cannot be converted at byte offset 2"},
      {"cut character",
       {"--to", "shift-jis", "in.txt", "out.txt"},
       "ab\xA4",
       "the input ends inside a character"},
      {"missing input",
       {"--to", "euc-jp", "missing.txt", "out.txt"},
       "",
       "cannot open 'missing.txt': No such file or directory"},
      {"input is a folder",
       {"--to", "euc-jp", ".", "out.txt"},
       "",
       "cannot open '.': Is a directory"},
      {"output folder missing",
       {"--to", "euc-jp", "in.txt", "nowhere/out.txt"},
       "x",
       "cannot create 'nowhere/out.txt': No such file or directory"},
      {"empty output name",
       {"--to", "euc-jp", "in.txt", ""},
       "x",
       "cannot create '': not a file name"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    // in.txt is written even for the cases that name another input, so it is the one expected
    // entry in every case.
    writeFile(dir.file("in.txt"), c.input);
    const CliRun r = runCli(c.args, dir.path());
    EXPECT_EQ(r.status, 1) << c.what;
    // find rather than equality, so text before or after the expected message is allowed.
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.what << ": " << r.err;
    EXPECT_EQ(entries(dir.path()), std::set<std::string>{"in.txt"}) << c.what;
  }
}

TEST(ConvertCommand, FailureLeavesAnExistingOutputAsItWas) {
  TempDir dir;
  // The input fails after one convertible code while out.txt already exists. The old content must
  // survive, and no second file may appear beside it.
  writeFile(dir.file("in.txt"), "\x82\xA0~\xFA\x40");
  writeFile(dir.file("out.txt"), "keep me");
  const CliRun r = runCli({"--to", "euc-jp", "in.txt", "out.txt"}, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(readFile(dir.file("out.txt")), "keep me");
  EXPECT_EQ(entries(dir.path()), (std::set<std::string>{"in.txt", "out.txt"}));
}

TEST(ConvertCommand, OutputThroughALinkReplacesItsTarget) {
  TempDir dir;
  writeFile(dir.file("in.txt"), kSjis);
  writeFile(dir.file("target.txt"), "old");
  // symlink stores its first argument as given, so the link points at target.txt relative to the
  // link's own folder.
  ASSERT_EQ(::symlink("target.txt", dir.file("link.txt").c_str()), 0);
  const CliRun r = runCli({"--to", "euc-jp", "in.txt", "link.txt"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  struct stat st {};
  // lstat examines the link itself rather than its target: it must still be a link after the run,
  // and its target must hold the converted text.
  ASSERT_EQ(::lstat(dir.file("link.txt").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(readFile(dir.file("target.txt")), kEuc);
}

TEST(ConvertCommand, OutputThatIsAFolderOrADevice) {
  TempDir dir;
  writeFile(dir.file("in.txt"), kSjis);
  // A folder named as the output is refused with exit 1 and the system's wording for a folder.
  ASSERT_EQ(::mkdir(dir.file("sub").c_str(), 0755), 0);
  CliRun r = runCli({"--to", "euc-jp", "in.txt", "sub"}, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("cannot create 'sub': Is a directory"), std::string::npos) << r.err;

  // A device is written in place, never replaced by a file.
  struct stat st {};
  // The skip comes after the folder checks, so those checks still count on hosts without
  // /dev/full.
  if (::stat("/dev/full", &st) != 0 || !S_ISCHR(st.st_mode)) GTEST_SKIP() << "no /dev/full device";
  r = runCli({"--to", "euc-jp", "in.txt", "/dev/full"}, dir.path());
  EXPECT_EQ(r.status, 1);
  // The expected text is built with strerror(ENOSPC), so it matches this host's wording for a full
  // device.
  EXPECT_NE(r.err.find("cannot write '/dev/full': " + std::string(std::strerror(ENOSPC))),
            std::string::npos)
      << r.err;
  // Checked after the failed run as well: the node must still be a character device.
  ASSERT_EQ(::stat("/dev/full", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
  // /dev/null accepts every write, so the same conversion succeeds there, and the node is again
  // left as it was.
  r = runCli({"--to", "euc-jp", "in.txt", "/dev/null"}, dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(::stat("/dev/null", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
}

TEST(ConvertCommand, UsageErrors) {
  TempDir dir;
  writeFile(dir.file("in.txt"), "x");
  // Each argument list is refused with exit 2; the entries check after the loop shows that none of
  // them created a file.
  const std::vector<std::vector<std::string>> cases = {
      {"in.txt", "out.txt"},
      {"--to", "utf-8", "in.txt", "out.txt"},
      {"--to", "euc-jp", "in.txt"},
      {"--to", "euc-jp", "in.txt", "out.txt", "more.txt"},
      {"--to"},
      {"--from", "x", "in.txt", "out.txt"},
      {"--from", "latin-1", "--to", "utf-8", "in.txt", "out.txt"},
      {"--from", "utf-8", "--to", "utf-16", "in.txt", "out.txt"},
      {"--from", "utf-8", "--to"},
      {"--from", "sjis", "--to", "euc", "in.txt", "out.txt"},
      {"--to", "euc-jp", "-"},
  };
  for (const auto& args : cases) {
    const CliRun r = runCli(args, dir.path());
    // args.size() is only a rough label for the failing case.
    EXPECT_EQ(r.status, 2) << args.size();
    // One line saying what is wrong, and where to read more.
    EXPECT_EQ(r.err.rfind("kestrelink-cli: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find("\nTry 'kestrelink-cli --help' for more information.\n"),
              std::string::npos)
        << r.err;
    // Exactly two line ends: one for the error line and one for the help hint.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 2) << r.err;
  }
  EXPECT_EQ(entries(dir.path()), std::set<std::string>{"in.txt"});
}

TEST(ConvertCommand, TakesTheUsualCodeNamesInAnyCase) {
  const struct {
    const char* from;
    const char* to;
    const std::string& input;
    const std::string& expected;
  } cases[] = {
      {"sjis", "eucjp", kSjis, kEuc},        {"SJIS", "EUC_JP", kSjis, kEuc},
      {"Shift_JIS", "utf8", kSjis, kUtf8},   {"shift-jis", "UTF8", kSjis, kUtf8},
      {"cp932", "euc-jp", kSjis, kEuc},      {"MS932", "utf-8", kSjis, kUtf8},
      {"Windows-31J", "eucjp", kSjis, kEuc}, {"eucJP", "sjis", kEuc, kSjis},
      {"utf8", "cp932", kUtf8, kSjis},
  };
  for (const auto& c : cases) {
    TempDir dir;
    writeFile(dir.file("in.txt"), c.input);
    // The spellings differ in case, dashes, underscores and aliases; each must select the same
    // code its canonical name would.
    const CliRun r = runCli({"--from", c.from, "--to", c.to, "in.txt", "out.txt"}, dir.path());
    ASSERT_EQ(r.status, 0) << c.from << " " << c.to << ": " << r.err;
    EXPECT_EQ(readFile(dir.file("out.txt")), c.expected) << c.from << " " << c.to;
  }
}

TEST(ConvertCommand, DashIsStandardInputAndOutput) {
  TempDir dir;
  writeFile(dir.file("in.txt"), kSjis);
  // A dash as input reads standard input, which runCli points at in.txt; a dash as output sends
  // the result to standard output, checked through r.out.
  CliRun r = runCli({"--to", "euc-jp", "-", "-"}, dir.path(), dir.file("in.txt"));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, kEuc);
  r = runCli({"--from", "sjis", "--to", "utf-8", "in.txt", "-"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, kUtf8);
  r = runCli({"--from", "shift-jis", "--to", "utf-8", "-", "out.txt"}, dir.path(),
             dir.file("in.txt"));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(readFile(dir.file("out.txt")), kUtf8);
  // No file is made for a dash: only in.txt and the out.txt from the third run remain.
  EXPECT_EQ(entries(dir.path()), (std::set<std::string>{"in.txt", "out.txt"}));

  // A failure names standard input and its byte offset; what converted before it has gone
  // to standard output.
  writeFile(dir.file("bad.txt"), "ab\xFA\x40");
  r = runCli({"--to", "euc-jp", "-", "-"}, dir.path(), dir.file("bad.txt"));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("standard input: a character cannot be converted at byte offset 2"),
            std::string::npos)
      << r.err;
  // "ab" converts before the refused code at offset 2 and is already on standard output, whereas
  // the file cases above leave no output file at all.
  EXPECT_EQ(r.out, "ab");
}

// glibc's iconv, which reads the Shift-JIS bytes 0x5C and 0x7E as ASCII in CP932.
std::string iconvOf(const char* to, const char* from, const std::string& in) {
  // iconv_t(-1) is iconv_open's failure value. Failures return a message in place of text, so the
  // comparison that follows fails and shows that message.
  const iconv_t cd = iconv_open(to, from);
  if (cd == iconv_t(-1)) return "iconv cannot convert " + std::string(from) + " to " + to;
  // Four output bytes per input byte plus some slack is room enough for these short texts; if it
  // were not, iconv would return an error.
  std::vector<char> buffer(in.size() * 4 + 16);
  char* ip = const_cast<char*>(in.data());
  size_t il = in.size();
  char* op = buffer.data();
  size_t ol = buffer.size();
  // Success needs no error return and all input consumed (il == 0); op then marks the end of what
  // was written.
  const bool ok = iconv(cd, &ip, &il, &op, &ol) != size_t(-1) && il == 0;
  iconv_close(cd);
  return ok ? std::string(buffer.data(), size_t(op - buffer.data())) : "iconv refused the input";
}

// Paths and home folders keep their backslashes and tildes between Shift-JIS and EUC-JP,
// as iconv gives them; a 0x5C trail byte (表, ソ) stays part of its character.
TEST(ConvertCommand, BackslashAndTildeAsIconvGivesThem) {
  const std::string texts[] = {
      "C:\\Users\\\x93\xFA\x96\x7B\\memo.txt\r\n",
      "~/\x95\x5C\\~\x83\x5C\x83\x74\x83\x67\\\xB1~\n",
      "s/\\\\/~/g\n",
  };
  // For each text, Shift-JIS to EUC-JP must match iconv, EUC-JP back to Shift-JIS must also match
  // iconv, and that result must equal the original bytes.
  for (const std::string& sjis : texts) {
    TempDir dir;
    writeFile(dir.file("sjis.txt"), sjis);
    CliRun r =
        runCli({"--from", "sjis", "--to", "euc-jp", "-", "-"}, dir.path(), dir.file("sjis.txt"));
    ASSERT_EQ(r.status, 0) << r.err;
    // The expected bytes are computed by iconv when the test runs, not written into the test.
    const std::string euc = iconvOf("EUC-JP", "CP932", sjis);
    EXPECT_EQ(r.out, euc) << sjis;
    writeFile(dir.file("euc.txt"), euc);
    r = runCli({"--from", "euc-jp", "--to", "sjis", "-", "-"}, dir.path(), dir.file("euc.txt"));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, iconvOf("CP932", "EUC-JP", euc)) << sjis;
    EXPECT_EQ(r.out, sjis);
  }
}

}  // namespace
}  // namespace kestrel
