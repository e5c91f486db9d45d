// kestrelink-cli convert: exit status, messages, and that a failure leaves no partial
// output and no stray file behind.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace kestrel {
namespace {

using test::readFile;
using test::TempDir;
using test::writeFile;

struct CliRun {
  int status;
  std::string err;
};

// Runs the command line tool with `args` in `cwd`, collecting standard error.
CliRun runCli(const std::vector<std::string>& args, const std::string& cwd) {
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) return {-1, "pipe"};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(pipeFds[1], 2);
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    if (::chdir(cwd.c_str()) != 0) ::_exit(126);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(KESTREL_CLI_PATH));
    argv.push_back(const_cast<char*>("convert"));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(KESTREL_CLI_PATH, argv.data());
    ::_exit(127);
  }
  ::close(pipeFds[1]);
  std::string err;
  char buffer[512];
  ssize_t n;
  while ((n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0) err.append(buffer, size_t(n));
  ::close(pipeFds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, err};
}

std::set<std::string> entries(const std::string& folder) {
  std::set<std::string> names;
  if (DIR* d = ::opendir(folder.c_str())) {
    while (dirent* e = ::readdir(d))
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.insert(e->d_name);
    ::closedir(d);
  }
  return names;
}

const std::string kSjis = "\x93\xFA\x96\x7B\x8C\xEA \xB1\r\n";
const std::string kEuc = "\xC6\xFC\xCB\xDC\xB8\xEC \x8E\xB1\r\n";
const std::string kUtf8 = "日本語 \uFF71\r\n";

TEST(ConvertCommand, ConvertsBothWays) {
  TempDir dir;
  writeFile(dir.file("sjis.txt"), kSjis);
  CliRun r = runCli({"--to", "euc-jp", "sjis.txt", dir.file("euc.txt")}, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(readFile(dir.file("euc.txt")), kEuc);
  r = runCli({"euc.txt", "--to=shift-jis", "back.txt"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(readFile(dir.file("back.txt")), kSjis);
  EXPECT_EQ(entries(dir.path()), (std::set<std::string>{"sjis.txt", "euc.txt", "back.txt"}));
}

TEST(ConvertCommand, ConvertsBetweenTheThreeCodesWithFrom) {
  const struct {
    std::vector<std::string> options;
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
    TempDir dir;
    writeFile(dir.file("in.txt"), c.input);
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"in.txt", "out.txt"});
    const CliRun r = runCli(args, dir.path());
    ASSERT_EQ(r.status, 0) << c.options[1] << " " << r.err;
    EXPECT_EQ(readFile(dir.file("out.txt")), c.expected) << c.options[1];
  }
}

TEST(ConvertCommand, ConvertsInPlace) {
  TempDir dir;
  writeFile(dir.file("a.txt"), kSjis);
  const CliRun r = runCli({"--to", "euc-jp", "a.txt", "a.txt"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(readFile(dir.file("a.txt")), kEuc);
}

TEST(ConvertCommand, FailuresSayWhyAndLeaveNoOutput) {
  const struct {
    const char* what;
    std::vector<std::string> args;
    std::string input;
    std::string message;
  } cases[] = {
      {"unconvertible character", {"--to", "euc-jp", "in.txt", "out.txt"}, "a\\c\xFA\x40", "a character cannot be converted at byte offset 3"},
      {"vendor character", {"--to", "euc-jp", "in.txt", "out.txt"}, "\x82\xA0\x87\x40", "a character cannot be converted at byte offset 2"},
      {"cut character", {"--to", "shift-jis", "in.txt", "out.txt"}, "ab\xA4", "the input ends inside a character"},
      {"missing input", {"--to", "euc-jp", "missing.txt", "out.txt"}, "", "cannot open the input file missing.txt"},
      {"output folder missing", {"--to", "euc-jp", "in.txt", "nowhere/out.txt"}, "x", "cannot create the output file nowhere/out.txt"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    writeFile(dir.file("in.txt"), c.input);
    const CliRun r = runCli(c.args, dir.path());
    EXPECT_EQ(r.status, 1) << c.what;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.what << ": " << r.err;
    EXPECT_EQ(entries(dir.path()), std::set<std::string>{"in.txt"}) << c.what;
  }
}

TEST(ConvertCommand, FailureLeavesAnExistingOutputAsItWas) {
  TempDir dir;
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
  ASSERT_EQ(::symlink("target.txt", dir.file("link.txt").c_str()), 0);
  const CliRun r = runCli({"--to", "euc-jp", "in.txt", "link.txt"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  struct stat st{};
  ASSERT_EQ(::lstat(dir.file("link.txt").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(readFile(dir.file("target.txt")), kEuc);
}

TEST(ConvertCommand, OutputThatIsAFolderOrADevice) {
  TempDir dir;
  writeFile(dir.file("in.txt"), kSjis);
  ASSERT_EQ(::mkdir(dir.file("sub").c_str(), 0755), 0);
  CliRun r = runCli({"--to", "euc-jp", "in.txt", "sub"}, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("cannot create the output file sub"), std::string::npos) << r.err;

  // A device is written in place, never replaced by a file.
  struct stat st{};
  if (::stat("/dev/full", &st) != 0 || !S_ISCHR(st.st_mode)) GTEST_SKIP() << "no /dev/full device";
  r = runCli({"--to", "euc-jp", "in.txt", "/dev/full"}, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("the disk is full"), std::string::npos) << r.err;
  ASSERT_EQ(::stat("/dev/full", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
  r = runCli({"--to", "euc-jp", "in.txt", "/dev/null"}, dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(::stat("/dev/null", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
}

TEST(ConvertCommand, UsageErrors) {
  TempDir dir;
  writeFile(dir.file("in.txt"), "x");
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
  };
  for (const auto& args : cases) {
    const CliRun r = runCli(args, dir.path());
    EXPECT_EQ(r.status, 2) << args.size();
    EXPECT_NE(r.err.find("Usage"), std::string::npos);
  }
  EXPECT_EQ(entries(dir.path()), std::set<std::string>{"in.txt"});
}

}  // namespace
}  // namespace kestrel
