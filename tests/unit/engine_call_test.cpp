// The one call per side: what it sets up for its length, and what only the engine as a
// whole can tell of its end.
#include <gtest/gtest.h>

#include "engine/engine.h"
#include "platform/clock.h"
#include "receiver_harness.h"
#include "support/fake_ports.h"
#include "support/local_engine.h"
#include "support/temp_dir.h"

namespace kestrel::test {
namespace {

// While the call runs, the line is busy (the line watch keeps off it) and the observer
// hears the transfer; afterwards neither holds, and the result has each file.
TEST(EngineCall, SetsItsSideUpOnlyForItsLength) {
  ReceiverRig rig;
  SessionContext& session = rig.receiver.session();
  int checked = 0;
  rig.display.onProgress = [&](int64_t) {
    ++checked;
    EXPECT_TRUE(session.lineBusy());
    EXPECT_EQ(session.observer(), &rig.display);
    EXPECT_EQ(session.role(), TransferRole::Receiving);
  };
  rig.partner.behaveAsSender({OfferedFile{"a.bin", letters(3000), "auto"}});
  rig.run();
  ASSERT_EQ(rig.outcome(), TransferOutcome::Success);
  EXPECT_GT(checked, 0);
  EXPECT_FALSE(session.lineBusy());
  EXPECT_EQ(session.observer(), nullptr);
  const TransferResult& result = rig.result();
  EXPECT_EQ(result.failure.kind, TransferFailure::Kind::None);
  ASSERT_EQ(result.files.size(), 1u);
  EXPECT_EQ(result.files[0].outcome, FileOutcome::Stored);
  EXPECT_EQ(result.files[0].name, "a.bin");
  EXPECT_EQ(result.files[0].path, rig.dir.file("in/a.bin"));
  // The observer heard the same file start and end.
  ASSERT_EQ(rig.display.starts.size(), 1u);
  EXPECT_EQ(rig.display.starts[0].batch.fileNumber, 1);
  ASSERT_EQ(rig.display.reports.size(), 1u);
  EXPECT_EQ(rig.display.reports[0].outcome, FileOutcome::Stored);
}

// A device that went away ends either side through its abort path; the result says
// the port was lost, a failure rather than the user's cancel.
TEST(EngineCall, ALostPortIsAFailureOfItsOwn) {
  for (TransferRole side : {TransferRole::Receiving, TransferRole::Sending}) {
    SCOPED_TRACE(side == TransferRole::Receiving ? "receiving" : "sending");
    TempDir dir;
    writeFile(dir.file("f.bin"), "data");
    FakePort port;
    port.hungUp = true;
    ManualClock clock;
    LocalEngine local(dir.path(), port, {&clock, false});
    local.queue("f.bin");
    const TransferOutcome outcome =
        side == TransferRole::Receiving ? local.receive(dir.file("log.txt")) : local.send();
    EXPECT_EQ(outcome, TransferOutcome::Failed);
    EXPECT_EQ(local.result.failure.kind, TransferFailure::Kind::PortLost);
    EXPECT_FALSE(local.engine.session().lineBusy());
  }
}

}  // namespace
}  // namespace kestrel::test
