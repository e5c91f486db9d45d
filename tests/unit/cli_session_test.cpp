#include "cli/cli_session.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "platform/memory_port.h"
#include "port_setup/port_setup.h"
#include "support/fake_ports.h"
#include "support/temp_dir.h"

namespace kestrel::cli {
namespace {

TEST(CliSession, ExitStatusForEachOutcome) {
  EXPECT_EQ(ExitStatusFor(TransferOutcome::Success), 0);
  EXPECT_EQ(ExitStatusFor(TransferOutcome::Failed), 1);
  EXPECT_EQ(ExitStatusFor(TransferOutcome::Cancelled), 130);
}

// A failure said in the program's own words for its kind (the English source texts;
// the Japanese catalogue is checked apart), with where the line gave out, and the
// engine's own words only where they name what the failure is about.
TEST(CliSession, FailureTextPerKind) {
  using Kind = TransferFailure::Kind;
  struct Case {
    TransferFailure failure;
    TransferRole side;
    bool partnerAnswered;
    std::string expected;
  };
  const auto failure = [](Kind kind, int64_t position, const char* file, const char* detail) {
    TransferFailure f;
    f.kind = kind;
    f.position = position;
    f.file = file;
    f.detail = detail;
    return f;
  };
  const std::string engineWords = "no receiver answered; it had confirmed 0 bytes of 'a'";
  const Case cases[] = {
      {failure(Kind::PartnerSilent, 0, "/in/a", engineWords.c_str()), TransferRole::Sending, false,
       "no receiver answered (start rz or another receiving program on the other side "
       "first)"},
      {failure(Kind::PartnerSilent, 4096, "/in/big.bin", "x"), TransferRole::Sending, true,
       "the receiver stopped answering; the last byte confirmed was 4096 of 'big.bin'"},
      {failure(Kind::PartnerClosed, -1, "", "x"), TransferRole::Receiving, true,
       "the sender closed its end of the line"},
      {failure(Kind::DiskFull, 10, "/in/a\x1b.txt", "Disk full: a"), TransferRole::Receiving, true,
       "the disk is full: 'a\\x1b.txt' could not be saved"},
      {failure(Kind::Protocol, -1, "", "block 5 where 3 was due"), TransferRole::Receiving, true,
       "the sender did not keep to the protocol: block 5 where 3 was due"},
      {failure(Kind::Cancelled, -1, "", "x"), TransferRole::Sending, true, ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(FailureText(c.failure, c.side, c.partnerAnswered), c.expected) << c.expected;
}

TEST(CliSession, FileArgumentsMapBelowTheRootOnly) {
  test::TempDir dir;
  CommonOptions o;
  o.root = dir.path();
  CliSession cli(o);
  ASSERT_EQ(cli.prepare(), kExitOk);
  const std::filesystem::path root = cli.fileSystem().root();
  std::filesystem::path path;
  std::string error;
  struct Case {
    std::string argument;
    std::string below;  // relative to the root; "-": refused
  } cases[] = {
      {dir.file("in/a.txt"), "in/a.txt"},
      {dir.file("in/a\\b.txt"), "in/a\\b.txt"},  // a backslash is part of a name
      {dir.file("in/../x.txt"), "x.txt"},        // ".." as the user means it
      {dir.file("in/"), "in"},
      {dir.path(), ""},
      {dir.file("../elsewhere.txt"), "-"},
      {"/", "-"},
  };
  for (const Case& c : cases) {
    error.clear();
    const bool ok = cli.pathBelowRoot(c.argument, path, error);
    if (c.below == "-") {
      EXPECT_FALSE(ok) << c.argument;
      EXPECT_NE(error.find("not below the root folder"), std::string::npos) << error;
    } else {
      ASSERT_TRUE(ok) << c.argument << ": " << error;
      EXPECT_EQ(path, c.below.empty() ? root : root / c.below) << c.argument;
    }
  }
  // Relative paths are taken from the working folder.
  char cwd[4096];
  ASSERT_TRUE(getcwd(cwd, sizeof cwd));
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  bool ok = cli.pathBelowRoot("sub/-b.txt", path, error);
  ASSERT_EQ(chdir(cwd), 0);
  ASSERT_TRUE(ok) << error;
  EXPECT_EQ(path, root / "sub/-b.txt");
}

TEST(CliSession, RootThatIsNotAFolderIsAUsageError) {
  test::TempDir dir;
  test::writeFile(dir.file("file"), "x");
  for (std::string root : {dir.file("file"), dir.file("missing")}) {
    CommonOptions o;
    o.root = root;
    CliSession cli(o);
    EXPECT_EQ(cli.prepare(), kExitUsage) << root;
  }
}

TEST(CliSession, OverridesApplyToThisRunAndAreNotSaved) {
  test::TempDir dir;
  CommonOptions o;
  o.root = dir.path();
  o.baud = 57600u;
  o.handshake = 2;
  o.fileType = FileType::Text;
  CliSession cli(o);
  cli.setOptionStorePath(dir.file("cfg/kestrelink.toml"));
  ASSERT_EQ(cli.prepare(), kExitOk);
  cli.adoptPort(MemoryPort::makePair().first);
  ASSERT_EQ(cli.openPort(), kExitOk);
  EXPECT_EQ(cli.engine().options().line.speed, 57600u);
  EXPECT_EQ(cli.engine().options().handshakeType, 2);
  EXPECT_FALSE(cli.engine().line().noHandshake);
  // The run's requests carry the type and the options as overridden.
  EXPECT_EQ(cli.receiveRequest(dir.path()).fileType, FileType::Text);
  EXPECT_EQ(cli.sendRequest({}).fileType, FileType::Text);
  EXPECT_NE(access(dir.file("cfg").c_str(), F_OK), 0);  // nothing written, no folder made
}

TEST(CliSession, LineSettingTheDeviceRefusesIsAPortError) {
  // --baud 921600 on a UART that keeps its speed, --parity even on a line without
  // parity: the run stops with the port's exit status, naming what was refused.
  struct Case {
    LineField refused;
    const char* mentions;
  };
  for (const Case& c : {Case{LineField::Speed, "speed"}, Case{LineField::Parity, "parity"}}) {
    test::TempDir dir;
    CommonOptions o;
    o.root = dir.path();
    o.baud = 921600u;
    o.parity = Parity::Even;
    CliSession cli(o);
    cli.setOptionStorePath(dir.file("kestrelink.toml"));
    ASSERT_EQ(cli.prepare(), kExitOk);
    auto port = std::make_unique<test::FakePort>();
    port->state.speed = 9600;
    port->refuses = {c.refused};
    cli.adoptPort(std::move(port));
    EXPECT_EQ(cli.openPort(), kExitPort);
    ASSERT_EQ(cli.portSetup().startupRefusal().refused.size(), 1u);
    EXPECT_EQ(cli.portSetup().startupRefusal().refused[0].field, c.refused);
    EXPECT_FALSE(cli.portSetup().started());
  }
}

// Readies cli, rooted at dir with its options stored there, on a memory line.
void openOnMemoryLine(CliSession& cli, const test::TempDir& dir) {
  cli.setOptionStorePath(dir.file("kestrelink.toml"));
  ASSERT_EQ(cli.prepare(), kExitOk);
  cli.adoptPort(MemoryPort::makePair().first);
  ASSERT_EQ(cli.openPort(), kExitOk);
}

TEST(CliSession, RunMapsTheOutcomeAndLeavesTheLineFree) {
  test::TempDir dir;
  CommonOptions o;
  o.root = dir.path();
  CliSession cli(o);
  ASSERT_NO_FATAL_FAILURE(openOnMemoryLine(cli, dir));
  Engine& engine = cli.engine();
  engine.requestCancel(TransferRole::Receiving);  // left over: cleared before the transfer starts
  auto resultOf = [](TransferOutcome outcome) {
    TransferResult r;
    r.outcome = outcome;
    return r;
  };
  int status = cli.run(TransferRole::Receiving, [&](TransferObserver& observer) {
    EXPECT_FALSE(engine.session().cancelRequested(TransferRole::Receiving));
    EXPECT_EQ(&observer, &cli.display());
    return resultOf(TransferOutcome::Success);
  });
  EXPECT_EQ(status, kExitOk);
  // Ctrl-C during a send: the handler sets the send side's cancel request.
  status = cli.run(TransferRole::Sending, [&](TransferObserver&) {
    raise(SIGINT);
    return resultOf(engine.session().cancelRequested(TransferRole::Sending)
                        ? TransferOutcome::Cancelled
                        : TransferOutcome::Success);
  });
  EXPECT_EQ(status, kExitCancelled);
  EXPECT_FALSE(engine.session().cancelRequested(TransferRole::Receiving));
  // A failure exits 1; a lost port is a failure whatever else happened.
  status = cli.run(TransferRole::Sending, [&](TransferObserver&) {
    TransferResult r = resultOf(TransferOutcome::Failed);
    r.failure.kind = TransferFailure::Kind::PortLost;
    return r;
  });
  EXPECT_EQ(status, kExitFailed);
}

// A receive exits 0 when every file was stored or left out by the rule for existing
// files; a file that arrived short, was refused for another reason or failed makes it 1.
TEST(CliSession, ReceivedFilesAndTheExitStatus) {
  auto file = [](const char* name, FileOutcome outcome, ExistingFileAction existing) {
    FileReport f;
    f.name = name;
    f.outcome = outcome;
    f.existing = existing;
    f.reason = "why";
    return f;
  };
  using Act = ExistingFileAction;
  const FileReport stored = file("a", FileOutcome::Stored, Act::Replaced);
  const FileReport ruled = file("b", FileOutcome::Skipped, Act::Skipped);
  struct Case {
    std::vector<FileReport> files;
    int status;
    size_t notDone, skipped;
  } cases[] = {
      {{stored, ruled}, kExitOk, 0, 1},
      {{stored, file("c", FileOutcome::Incomplete, Act::None)}, kExitFailed, 1, 0},
      {{ruled, file("d", FileOutcome::Skipped, Act::None)}, kExitFailed, 1, 1},
      {{file("e", FileOutcome::Failed, Act::None)}, kExitFailed, 1, 0},
  };
  for (const Case& c : cases) {
    test::TempDir dir;
    CommonOptions o;
    o.root = dir.path();
    CliSession cli(o);
    ASSERT_NO_FATAL_FAILURE(openOnMemoryLine(cli, dir));
    TransferResult result;
    result.outcome = TransferOutcome::Success;
    result.files = c.files;
    const int status = cli.run(TransferRole::Receiving, [&](TransferObserver&) {
      cli.addReceivedFiles(result);
      return result;
    });
    EXPECT_EQ(status, c.status) << c.files.back().name;
    EXPECT_EQ(cli.notDone().size(), c.notDone) << c.files.back().name;
    EXPECT_EQ(cli.skipped().size(), c.skipped) << c.files.back().name;
  }
}

// A file the transfer reported as failed is listed once in the summary, however the
// command names it (the argument "sub/x.bin" against the name "x.bin" that went).
TEST(CliSession, AFailedFileIsListedOnce) {
  test::TempDir dir;
  CommonOptions o;
  o.root = dir.path();
  CliSession cli(o);
  ASSERT_NO_FATAL_FAILURE(openOnMemoryLine(cli, dir));
  const int status = cli.run(TransferRole::Sending, [&](TransferObserver& observer) {
    FileStart start;
    start.name = "x.bin";
    start.size = 5000;
    observer.fileStarted(start);
    observer.progress(1000);
    FileReport failed;
    failed.name = "x.bin";
    failed.reason = "ended at byte 1000 of the 5000 announced: it changed while it was being sent";
    observer.fileFinished(failed);
    cli.addNotDone("sub/x.bin", failed.reason);
    TransferResult r;
    r.outcome = TransferOutcome::Failed;
    r.files.push_back(failed);
    return r;
  });
  EXPECT_EQ(status, kExitFailed);
  ASSERT_EQ(cli.notDone().size(), 1u);
  EXPECT_EQ(cli.notDone()[0].name, "sub/x.bin");
}

}  // namespace
}  // namespace kestrel::cli
