// zmodem.js, the ZMODEM library web terminals embed, as kestrelink-cli's partner in both
// directions, unmodified and with its own 8 KiB subpackets. The partner is a small Node
// driver (zmodemjs/partner.js) that talks to kestrelink-cli --port - through its
// standard input and output, as a browser terminal talks to a remote program.
// zmodem.js takes no receive buffer but 0 from a receiver, so this is also the check that
// the receiver announces full streaming by default.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/temp_dir.h"
#include "support/test_data.h"

namespace kestrel {
namespace {

using test::Child;
using test::readFile;
using test::TempDir;

const std::string kPartnerDir = KESTREL_ZMODEMJS_DIR;

bool onPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path ? path : "");
  for (std::string dir; std::getline(dirs, dir, ':');)
    if (!dir.empty() && ::access((dir + "/" + program).c_str(), X_OK) == 0) return true;
  return false;
}

class ZmodemJs : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!onPath("node")) GTEST_SKIP() << "node (Node.js) is not installed";
    if (::access((kPartnerDir + "/node_modules/zmodem.js/package.json").c_str(), R_OK) != 0)
      GTEST_SKIP() << "zmodem.js is not installed: tools/setup-debian.sh runs npm ci in "
                      "tests/interop/zmodemjs";
    dir.makeFolder("in");
    // Sizes around zmodem.js's 8 KiB subpackets, an empty file and a larger one.
    const size_t sizes[] = {0, 1, 8191, 8192, 8193, 300000};
    for (size_t i = 0; i < std::size(sizes); ++i) {
      const std::string name = "f" + std::to_string(sizes[i]) + ".bin";
      dir.writeFile("out/" + name, test::randomBytes(sizes[i], unsigned(40 + i)),
                    1262347200 + long(i) * 3600);
      files.push_back(name);
    }
  }
  // Runs partner.js mode operands -- kestrelink-cli cliArgs in the test's folder.
  int run(const std::string& mode, const std::vector<std::string>& operands,
          const std::vector<std::string>& cliArgs) {
    std::vector<std::string> argv{"node", kPartnerDir + "/partner.js", mode};
    argv.insert(argv.end(), operands.begin(), operands.end());
    argv.push_back("--");
    argv.push_back(KESTREL_CLI_PATH);
    argv.insert(argv.end(), cliArgs.begin(), cliArgs.end());
    Child partner(argv, dir.path(), dir.file("partner.err"),
                  {"XDG_CONFIG_HOME=" + dir.file("config"), "XDG_STATE_HOME=" + dir.file("state"),
                   "KESTRELINK_PORT=", "KESTRELINK_ROOT="});
    return partner.wait(60000);
  }
  std::string errors() { return readFile(dir.file("partner.err")); }
  long mtime(const std::string& relative) {
    struct stat info {};
    return ::stat(dir.file(relative).c_str(), &info) == 0 ? long(info.st_mtime) : -1;
  }

  TempDir dir;
  std::vector<std::string> files;
};

TEST_F(ZmodemJs, SendsABatchToKestrelink) {
  std::vector<std::string> paths;
  for (const std::string& f : files) paths.push_back("out/" + f);
  ASSERT_EQ(run("send", paths, {"receive", "--port", "-", "--dir", "in"}), 0) << errors();
  for (const std::string& f : files) {
    SCOPED_TRACE(f);
    EXPECT_TRUE(readFile(dir.file("in/" + f)) == readFile(dir.file("out/" + f)));
    EXPECT_EQ(mtime("in/" + f), mtime("out/" + f));
  }
}

TEST_F(ZmodemJs, ReceivesABatchFromKestrelink) {
  std::vector<std::string> args{"send", "--port", "-"};
  for (const std::string& f : files) args.push_back("out/" + f);
  ASSERT_EQ(run("receive", {"in"}, args), 0) << errors();
  for (const std::string& f : files) {
    SCOPED_TRACE(f);
    EXPECT_TRUE(readFile(dir.file("in/" + f)) == readFile(dir.file("out/" + f)));
  }
}

}  // namespace
}  // namespace kestrel
