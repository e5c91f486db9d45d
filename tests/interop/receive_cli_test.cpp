// kestrelink-cli receive as a user runs it: a virtual line with sz on its far end, the
// exit statuses, and Ctrl-C.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.h"
#include "support/pty_partner.h"
#include "support/temp_dir.h"
#include "support/test_data.h"

namespace kestrel {
namespace {

using test::Child;
using test::readFile;
using test::TempDir;
using test::writeFile;

class ReceiveCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    ::mkdir(dir.file("in").c_str(), 0755);
    ::mkdir(dir.file("out").c_str(), 0755);
    env = {"XDG_CONFIG_HOME=" + dir.file("config"), "XDG_STATE_HOME=" + dir.file("state"),
           "KESTRELINK_PORT=", "KESTRELINK_ROOT="};
  }
  int cli(const std::vector<std::string>& args, int timeoutMs = 20000) {
    std::vector<std::string> argv{KESTREL_CLI_PATH, "receive"};
    argv.insert(argv.end(), args.begin(), args.end());
    Child c(argv, dir.path(), dir.file("cli.err"), env);
    return c.wait(timeoutMs);
  }
  std::string errors() { return readFile(dir.file("cli.err")); }
  static std::string lastLine(const std::string& text) {
    const size_t end = text.size() && text.back() == '\n' ? text.size() - 1 : text.size();
    const size_t start = text.rfind('\n', end ? end - 1 : 0);
    return text.substr(start == std::string::npos ? 0 : start + 1,
                       end - (start == std::string::npos ? 0 : start + 1));
  }
  // Waits for the "partner device: /dev/pts/N" line of a --port pty run (its standard
  // error in errPath, else cli.err).
  std::string partnerDevice(const std::string& errPath = "") {
    std::regex line("partner device: (/dev/pts/[0-9]+)");
    for (int i = 0; i < 250; ++i) {
      std::smatch m;
      std::string text = errPath.empty() ? errors() : readFile(errPath);
      if (std::regex_search(text, m, line)) return m[1];
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return "";
  }

  TempDir dir;
  std::vector<std::string> env;
};

TEST_F(ReceiveCommand, BatchFromSzOverAVirtualLine) {
  std::mt19937 gen(9);
  std::string binary(300000, '\0');
  for (auto& c : binary) c = char(gen());
  writeFile(dir.file("out/data.bin"), binary);
  writeFile(dir.file("out/notes.txt"), "some notes\n");

  Child receiver({KESTREL_CLI_PATH, "receive", "--port", "pty", "--dir", "in"}, dir.path(),
                 dir.file("cli.err"), env);
  std::string device = partnerDevice();
  ASSERT_FALSE(device.empty()) << errors();
  Child sz({"sz", "data.bin", "notes.txt"}, dir.file("out"), dir.file("sz.err"), {}, device);
  EXPECT_EQ(sz.wait(30000), 0) << readFile(dir.file("sz.err"));
  ASSERT_EQ(receiver.wait(30000), 0) << errors();
  EXPECT_TRUE(readFile(dir.file("in/data.bin")) == binary);
  EXPECT_EQ(readFile(dir.file("in/notes.txt")), "some notes\n");
  EXPECT_NE(errors().find("data.bin"), std::string::npos);
  // The partner's command ready to copy, and the summary as the last line.
  EXPECT_NE(errors().find("run: sz FILE < " + device + " > " + device + "\n"), std::string::npos)
      << errors();
  EXPECT_EQ(lastLine(errors()).rfind("kestrelink-cli: 2 files, ", 0), 0u) << errors();
  // The log sits in the state folder, not among the files.
  struct stat st;
  EXPECT_EQ(::stat(dir.file("state/Marrowfield/Kestrelink/rzlog.txt").c_str(), &st), 0);
  EXPECT_NE(::stat(dir.file("in/rzlog.txt").c_str(), &st), 0);
}

TEST_F(ReceiveCommand, FileKeptBecauseItsTargetIsReadOnlyMakesTheExitStatusOne) {
  writeFile(dir.file("out/kept.txt"), "new contents\n");
  writeFile(dir.file("out/fresh.txt"), "fresh\n");
  writeFile(dir.file("in/kept.txt"), "old contents\n");
  ::chmod(dir.file("in/kept.txt").c_str(), 0444);

  Child receiver({KESTREL_CLI_PATH, "receive", "--port", "pty", "--dir", "in"}, dir.path(),
                 dir.file("cli.err"), env);
  std::string device = partnerDevice();
  ASSERT_FALSE(device.empty()) << errors();
  Child sz({"sz", "kept.txt", "fresh.txt"}, dir.file("out"), dir.file("sz.err"), {}, device);
  EXPECT_EQ(sz.wait(30000), 0) << readFile(dir.file("sz.err"));
  EXPECT_EQ(receiver.wait(30000), 1) << errors();
  EXPECT_EQ(readFile(dir.file("in/kept.txt")), "old contents\n");
  EXPECT_EQ(readFile(dir.file("in/fresh.txt")), "fresh\n");  // the batch went on
  // Said once, in the summary: what was kept and where the data stayed.
  EXPECT_NE(errors().find("1 not stored: kept.txt (a read-only file of that name is kept; the "
                          "data is in "),
            std::string::npos)
      << errors();
}

// A file of the name is in the folder: sz's own request (-p protect, -n only if newer,
// -y replace, -Y replace and skip what is not there) weighed against --existing, the
// careful one winning. What ends in the folder, the exit status (a skip is no failure)
// and the words said.
TEST_F(ReceiveCommand, ExistingFileAgainstTheSendersRequest) {
  const long kHere = 1700000000;
  struct Case {
    std::vector<std::string> sz;  // sz's options
    const char* existing;         // --existing, or none
    long incomingAge;             // of the sent file against the one here, seconds
    std::string atName, beside;   // f.txt and "f (1).txt" afterwards ("" absent)
    const char* said;
  } cases[] = {
      {{"-p"}, nullptr, 100, "old\n", "", "1 skipped: f.txt (the sender asked not to replace"},
      {{"-p"}, "replace", 100, "old\n", "", "1 skipped: f.txt"},
      {{"-n"}, nullptr, -100, "old\n", "", "1 skipped: f.txt (the file here is not older"},
      {{"-n"}, nullptr, 100, "new\n", "", "Replaced f.txt: the sender's file is newer"},
      {{"-y"}, nullptr, -100, "new\n", "", "Replaced f.txt: the sender asked to replace it"},
      {{"-y"}, "skip", 0, "old\n", "", "1 skipped: f.txt (a file of that name is here"},
      {{"-y"}, "keep-both", 0, "old\n", "new\n", "Kept both: f.txt stored as f (1).txt"},
      {{}, nullptr, 0, "new\n", "", "Replaced f.txt: the rule for existing files: replace"},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string folder = "in/case" + std::to_string(++n);
    SCOPED_TRACE(folder);
    dir.writeFile(folder + "/f.txt", "old\n", kHere);
    dir.writeFile("out/f.txt", "new\n", kHere + c.incomingAge);
    const std::string err = dir.file("case" + std::to_string(n) + ".err");
    std::vector<std::string> args{KESTREL_CLI_PATH, "receive", "--port", "pty", "--dir", folder};
    if (c.existing) args.insert(args.end(), {"--existing", c.existing});
    Child receiver(args, dir.path(), err, env);
    const std::string device = partnerDevice(err);
    ASSERT_FALSE(device.empty()) << readFile(err);
    std::vector<std::string> sz{"sz"};
    sz.insert(sz.end(), c.sz.begin(), c.sz.end());
    sz.push_back("f.txt");
    Child sender(sz, dir.file("out"), dir.file("sz.err"), {}, device);
    EXPECT_EQ(sender.wait(30000), 0) << readFile(dir.file("sz.err"));
    EXPECT_EQ(receiver.wait(30000), 0) << readFile(err);
    EXPECT_EQ(readFile(dir.file(folder + "/f.txt")), c.atName);
    EXPECT_EQ(readFile(dir.file(folder + "/f (1).txt")), c.beside);
    EXPECT_NE(readFile(err).find(c.said), std::string::npos) << readFile(err);
  }
  // -Y: only where a file of the name is here.
  dir.makeFolder("in/empty");
  const std::string err = dir.file("empty.err");
  Child receiver({KESTREL_CLI_PATH, "receive", "--port", "pty", "--dir", "in/empty"}, dir.path(),
                 err, env);
  const std::string device = partnerDevice(err);
  ASSERT_FALSE(device.empty()) << readFile(err);
  Child sender({"sz", "-Y", "f.txt"}, dir.file("out"), dir.file("sz.err"), {}, device);
  EXPECT_EQ(sender.wait(30000), 0) << readFile(dir.file("sz.err"));
  EXPECT_EQ(receiver.wait(30000), 0) << readFile(err);
  EXPECT_EQ(readFile(dir.file("in/empty/f.txt")), "");
  EXPECT_NE(readFile(err).find("1 skipped: f.txt"), std::string::npos) << readFile(err);
}

// --json: one object per line and event, for a batch in which one file arrives and one
// is refused (its name is held by a read-only file), against the documented schema.
TEST_F(ReceiveCommand, JsonEventsDescribeARealTransfer) {
  std::mt19937 gen(5);
  std::string binary(300000, '\0');
  for (auto& c : binary) c = char(gen());
  writeFile(dir.file("out/data.bin"), binary);
  writeFile(dir.file("out/kept.txt"), "new contents\n");
  writeFile(dir.file("in/kept.txt"), "old contents\n");
  ::chmod(dir.file("in/kept.txt").c_str(), 0444);

  Child receiver({KESTREL_CLI_PATH, "receive", "--json", "--port", "pty", "--dir", "in"},
                 dir.path(), dir.file("cli.err"), env);
  std::string device = partnerDevice();
  ASSERT_FALSE(device.empty()) << errors();
  Child sz({"sz", "data.bin", "kept.txt"}, dir.file("out"), dir.file("sz.err"), {}, device);
  EXPECT_EQ(sz.wait(30000), 0) << readFile(dir.file("sz.err"));
  ASSERT_EQ(receiver.wait(30000), 1) << errors();

  std::vector<nlohmann::json> events;
  std::istringstream lines(errors());
  for (std::string line; std::getline(lines, line);) {
    nlohmann::json event = nlohmann::json::parse(line, nullptr, false);
    ASSERT_FALSE(event.is_discarded()) << "not JSON: " << line;
    ASSERT_TRUE(event.is_object()) << line;
    ASSERT_TRUE(event["event"].is_string()) << line;
    ASSERT_TRUE(event["time"].is_number_unsigned()) << line;
    events.push_back(event);
  }
  ASSERT_GE(events.size(), 5u) << errors();
  const auto kinds = [&](const std::string& kind) {
    std::vector<nlohmann::json> found;
    for (const auto& e : events)
      if (e["event"] == kind) found.push_back(e);
    return found;
  };
  // The partner's command comes as a message before anything of the transfer.
  const auto messages = kinds("message");
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages.front()["level"], "info");
  EXPECT_EQ(messages.front()["text"], "partner device: " + device);

  const auto sessions = kinds("session");
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(sessions[0]["role"], "receive");
  EXPECT_TRUE(sessions[0]["speed"].is_number_unsigned());
  EXPECT_EQ(sessions[0]["protocol"], "auto");

  const auto started = kinds("file");
  ASSERT_EQ(started.size(), 2u) << errors();
  EXPECT_EQ(started[0]["name"], "data.bin");
  EXPECT_EQ(started[0]["size"], 300000);
  EXPECT_EQ(started[0]["number"], 1);

  const auto done = kinds("file_done");
  ASSERT_EQ(done.size(), 2u) << errors();
  EXPECT_EQ(done[0]["name"], "data.bin");
  EXPECT_EQ(done[0]["outcome"], "stored");
  EXPECT_EQ(done[0]["size"], 300000);
  EXPECT_EQ(done[0]["reason"], "");
  EXPECT_EQ(done[0]["path"], dir.file("in/data.bin"));
  EXPECT_EQ(done[1]["name"], "kept.txt");
  EXPECT_NE(done[1]["outcome"], "stored");
  EXPECT_FALSE(done[1]["reason"].get<std::string>().empty());

  // Progress of the large file ends at its size, and comes at most four times a second
  // by the events' own clock (and once more when the file is complete).
  int64_t last = -1, firstMs = -1, lastMs = 0;
  int count = 0;
  for (const auto& e : kinds("progress")) {
    if (e["name"] != "data.bin") continue;
    EXPECT_GE(e["bytes"].get<int64_t>(), last);
    last = e["bytes"];
    if (firstMs < 0) firstMs = e["time"];
    lastMs = e["time"];
    ++count;
  }
  EXPECT_EQ(last, 300000);
  EXPECT_LE(count, 2 + (lastMs - firstMs) / 250) << errors();

  // The summary is the last word, with what a script needs to know.
  const nlohmann::json& summary = events.back();
  EXPECT_EQ(summary["event"], "summary");
  EXPECT_GE(summary["files"].get<int>(), 1);
  EXPECT_GE(summary["bytes"].get<int64_t>(), 300000);
  EXPECT_EQ(summary["exit_status"], 1);
  EXPECT_TRUE(summary["seconds"].is_number());
  ASSERT_EQ(summary["not_done"].size(), 1u);
  EXPECT_EQ(summary["not_done"][0]["name"], "kept.txt");
  EXPECT_EQ(kinds("summary").size(), 1u);
}

// sz -a asks for text: stored with LF line ends, up to a Ctrl-Z, and each file's line
// gives the bytes stored (and says when the end-of-text mark ended the text).
TEST_F(ReceiveCommand, TextFromSzIsStoredWithLfAndEndsAtCtrlZ) {
  writeFile(dir.file("out/unix.txt"), "one\ntwo\n");
  writeFile(dir.file("out/dos.txt"), "one\r\ntwo\r\n");
  writeFile(dir.file("out/mark.txt"),
            "kept\r\n\x1A"
            "dropped\r\n");

  Child receiver({KESTREL_CLI_PATH, "receive", "--port", "pty", "--dir", "in"}, dir.path(),
                 dir.file("cli.err"), env);
  std::string device = partnerDevice();
  ASSERT_FALSE(device.empty()) << errors();
  Child sz({"sz", "-a", "unix.txt", "dos.txt", "mark.txt"}, dir.file("out"), dir.file("sz.err"), {},
           device);
  EXPECT_EQ(sz.wait(30000), 0) << readFile(dir.file("sz.err"));
  ASSERT_EQ(receiver.wait(30000), 0) << errors();
  EXPECT_EQ(readFile(dir.file("in/unix.txt")), "one\ntwo\n");
  EXPECT_EQ(readFile(dir.file("in/dos.txt")), "one\ntwo\n");
  EXPECT_EQ(readFile(dir.file("in/mark.txt")), "kept\n");
  const std::string text = errors();
  EXPECT_NE(text.find("unix.txt: done (8 bytes)"), std::string::npos) << text;
  EXPECT_NE(text.find("dos.txt: done (8 bytes)"), std::string::npos) << text;
  EXPECT_NE(text.find("mark.txt: done (5 bytes), text ended at Ctrl-Z\n"), std::string::npos)
      << text;
}

TEST_F(ReceiveCommand, BatchFromOurOwnSender) {
  std::mt19937 gen(11);
  std::string binary(200000, '\0');
  for (auto& c : binary) c = char(gen());
  writeFile(dir.file("out/one.bin"), binary);
  writeFile(dir.file("out/two.txt"), "two\n");

  Child receiver({KESTREL_CLI_PATH, "receive", "--port", "pty", "--dir", "in"}, dir.path(),
                 dir.file("cli.err"), env);
  std::string device = partnerDevice();
  ASSERT_FALSE(device.empty()) << errors();
  Child sender({KESTREL_CLI_PATH, "send", "--port", device, "out/one.bin", "out/two.txt"},
               dir.path(), dir.file("send.err"), env);
  EXPECT_EQ(sender.wait(30000), 0) << readFile(dir.file("send.err"));
  ASSERT_EQ(receiver.wait(30000), 0) << errors();
  EXPECT_TRUE(readFile(dir.file("in/one.bin")) == binary);
  EXPECT_EQ(readFile(dir.file("in/two.txt")), "two\n");
}

TEST_F(ReceiveCommand, UsageErrorsExitWithTwo) {
  const std::vector<std::vector<std::string>> cases = {
      {"--bogus"},
      {"--ack-interval", "-1"},
      {"--ack-interval", "51201"},
      {"--ack-interval"},
      {"--dir", "missing-folder"},
      {"stray-file-name"},
      {"--type", "sideways"},
      {"--wait", "-1"},
      {"--wait", "soon"},
      {"--existing", "ask"},  // the window's alone
      {"--existing"},
      {"--protocol", "xmodem"},                    // no name on the line: --output is needed
      {"--protocol", "xmodem", "--output", "in"},  // a folder
      {"--protocol", "xmodem", "--output", "missing-folder/fw.bin"},
      {"--output", "fw.bin"},  // the stored protocol is auto
  };
  for (const auto& args : cases) EXPECT_EQ(cli(args), 2) << args[0] << "\n" << errors();
  // XMODEM kept as the stored protocol asks for --output as --protocol xmodem does.
  std::filesystem::create_directories(dir.file("config/Marrowfield/Kestrelink"));
  writeFile(dir.file("config/Marrowfield/Kestrelink/kestrelink.toml"),
            "[transfer]\nprotocol = \"xmodem\"\n");
  EXPECT_EQ(cli({"--port", "pty"}), 2);
  EXPECT_NE(errors().find("--output FILE"), std::string::npos) << errors();
  EXPECT_EQ(errors().find("partner device"), std::string::npos) << errors();
  // A missing folder is named as missing, not as "not a folder".
  EXPECT_EQ(cli({"--dir", "missing-folder"}), 2);
  EXPECT_NE(errors().find("'missing-folder' does not exist"), std::string::npos) << errors();
}

// XMODEM carries no name: the file goes where --output says (below --dir), whole, and
// the partner's command is sx's.
TEST_F(ReceiveCommand, XmodemFromSxIntoTheFileNamed) {
  if (!test::programInPath("sx")) GTEST_SKIP() << "lrzsz's sx is not installed";
  std::mt19937 gen(13);
  std::string binary(20000, '\0');
  for (auto& c : binary) c = char(gen());
  binary += "end";
  writeFile(dir.file("out/fw.bin"), binary);
  Child receiver({KESTREL_CLI_PATH, "receive", "--port", "pty", "--dir", "in", "--protocol",
                  "xmodem", "--output", "image.bin"},
                 dir.path(), dir.file("cli.err"), env);
  std::string device = partnerDevice();
  ASSERT_FALSE(device.empty()) << errors();
  Child sx({"sx", "-k", "fw.bin"}, dir.file("out"), dir.file("sx.err"), {}, device);
  EXPECT_EQ(sx.wait(30000), 0) << readFile(dir.file("sx.err"));
  ASSERT_EQ(receiver.wait(30000), 0) << errors();
  EXPECT_TRUE(readFile(dir.file("in/image.bin")) == binary);
  // Looked for once the receiver has ended: the line after the partner device's may not
  // be written yet when that one is seen.
  EXPECT_NE(errors().find("run: sx FILE < " + device), std::string::npos) << errors();
}

// A sender of another protocol than the one received is told to stop, and the receive
// ends saying which protocol it speaks and how to receive it. sx takes the ZDLE of our
// first ZRINIT for a cancel and gives up, sending its own cancel (which its flush on
// leaving may take off a pseudo-terminal before it is read); sz's ZRQINIT and sb's
// block 0 reach an XMODEM receive.
TEST_F(ReceiveCommand, ASenderOfAnotherProtocolIsToldHowToBeReceived) {
  struct Case {
    std::vector<std::string> sender;
    std::vector<std::string> receive;
    const char* advice;
  } cases[] = {
      {{"sx", "fw.bin"}, {}, "with --protocol xmodem --output FILE"},
      {{"sz", "fw.bin"},
       {"--protocol", "xmodem", "--output", "image.bin"},
       "the partner sends ZMODEM: receive with --protocol zmodem"},
      {{"sb", "fw.bin"},
       {"--protocol", "xmodem", "--output", "image.bin"},
       "the partner sends YMODEM: receive with --protocol ymodem"},
  };
  writeFile(dir.file("out/fw.bin"), std::string(5000, 'x'));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sender[0]);
    if (!test::programInPath(c.sender[0]))
      GTEST_SKIP() << "lrzsz's " << c.sender[0] << " is not installed";
    std::vector<std::string> argv{KESTREL_CLI_PATH, "receive", "--port", "pty",
                                  "--dir",          "in",      "--wait", "4"};
    argv.insert(argv.end(), c.receive.begin(), c.receive.end());
    // Each case says its own words: a second file cannot show the first one's device.
    const std::string errPath = dir.file(c.sender[0] + "-cli.err");
    Child receiver(argv, dir.path(), errPath, env);
    std::string device = partnerDevice(errPath);
    ASSERT_FALSE(device.empty()) << readFile(errPath);
    Child sender(c.sender, dir.file("out"), dir.file("sender.err"), {}, device);
    EXPECT_NE(sender.wait(30000), 0) << readFile(dir.file("sender.err"));
    ASSERT_EQ(receiver.wait(30000), 1) << readFile(errPath);
    EXPECT_NE(readFile(errPath).find(c.advice), std::string::npos) << readFile(errPath);
    EXPECT_TRUE(std::filesystem::is_empty(dir.file("in"))) << readFile(errPath);
  }
}

// sx interrupted in the middle of a file (Ctrl-C: it cancels and leaves): nothing is
// left under the name given or beside it, and the failure says how far the data came.
TEST_F(ReceiveCommand, AnXmodemSenderThatGivesUpMidFileLeavesNothingAndIsSaid) {
  if (!test::programInPath("sx")) GTEST_SKIP() << "lrzsz's sx is not installed";
  writeFile(dir.file("out/fw.bin"), test::randomBytes(8 * 1024 * 1024, 14));
  Child receiver({KESTREL_CLI_PATH, "receive", "--port", "pty", "--dir", "in", "--protocol",
                  "xmodem", "--output", "image.bin"},
                 dir.path(), dir.file("cli.err"), env);
  std::string device = partnerDevice();
  ASSERT_FALSE(device.empty()) << errors();
  Child sx({"sx", "-k", "fw.bin"}, dir.file("out"), dir.file("sx.err"), {}, device);
  // Interrupted once some blocks have gone: sx has read that much of the file (its
  // standard error, where it counts blocks, reaches the file in large pieces, and late).
  const std::string io = "/proc/" + std::to_string(sx.pid()) + "/io";
  const std::regex readSoFar("rchar: ([0-9]+)");
  for (int i = 0; i < 3000; ++i) {
    const std::string text = readFile(io);
    std::smatch m;
    if (std::regex_search(text, m, readSoFar) && std::stol(m[1]) >= 256 * 1024) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  sx.signal(SIGINT);
  EXPECT_NE(sx.wait(30000), 0) << readFile(dir.file("sx.err"));
  ASSERT_EQ(receiver.wait(30000), 1) << errors();
  EXPECT_TRUE(std::filesystem::is_empty(dir.file("in"))) << errors();
  const std::regex where("(after|confirmed was) ([0-9]+)");
  std::smatch m;
  const std::string text = errors();
  ASSERT_TRUE(std::regex_search(text, m, where)) << text;
  EXPECT_GT(std::stol(m[2]), 0) << text;
}

TEST_F(ReceiveCommand, PortThatCannotBeOpenedExitsWithThree) {
  EXPECT_EQ(cli({"--port", dir.file("no-such-tty"), "--dir", "in"}), 3) << errors();
}

TEST_F(ReceiveCommand, LogThatCannotBeCreatedIsExplained) {
  writeFile(dir.file("blocker"), "a file where the state folder should be");
  env[1] = "XDG_STATE_HOME=" + dir.file("blocker");
  EXPECT_EQ(cli({"--port", "pty", "--dir", "in"}), 1);
  EXPECT_NE(errors().find("receive log"), std::string::npos) << errors();
}

// Nobody on the line: the run says it waits for a sender (no "TIMEOUT" lines), then
// fails with exit status 1 when the wait is over.
TEST_F(ReceiveCommand, NoSenderExitsWithOneAfterTheWait) {
  EXPECT_EQ(cli({"--port", "pty", "--dir", "in", "--wait", "2"}, 30000), 1) << errors();
  const std::string text = errors();
  EXPECT_NE(text.find("no sender started within 2 s"), std::string::npos) << text;
  EXPECT_NE(text.find("Waiting for the sender"), std::string::npos) << text;
  EXPECT_EQ(text.find("TIMEOUT"), std::string::npos) << text;
  EXPECT_EQ(text.find("No sender started"), std::string::npos) << text;  // said once, below
  EXPECT_EQ(lastLine(text), "kestrelink-cli: no sender started within 2 s")
      << text;  // nothing after it
}

TEST_F(ReceiveCommand, CtrlCWhileWaitingForASenderExitsWith130) {
  Child receiver({KESTREL_CLI_PATH, "receive", "--port", "pty", "--dir", "in"}, dir.path(),
                 dir.file("cli.err"), env);
  ASSERT_FALSE(partnerDevice().empty()) << errors();
  receiver.signal(SIGINT);
  EXPECT_EQ(receiver.wait(15000), 130) << errors();
  const std::string last = lastLine(errors());
  EXPECT_EQ(last.rfind("kestrelink-cli: 0 files, ", 0), 0u) << errors();
  EXPECT_NE(last.find("; cancelled"), std::string::npos) << errors();
}

}  // namespace
}  // namespace kestrel
