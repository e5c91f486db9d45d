#include <QCheckBox>
#include <QCoreApplication>
#include <QPushButton>
#include <QThread>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <thread>

#include "support/local_engine.h"
#include "support/scripted_partner.h"
#include "support/temp_dir.h"
#include "ui/existing_file_dialog.h"
#include "ui/transfer_dialogs.h"
#include "window_fixture.h"

namespace kestrel::ui {
namespace {

using testing::pump;
using testing::WindowFixture;
using namespace zm;

// The observer's calls arrive from the worker thread as queued calls; here the test
// thread makes them and lets the queue run.
class ProgressDialogTest : public ::testing::Test {
 protected:
  ProgressDialogTest() : f(false), dialog(*f.engine, ReceiveRequest{}, f.window.get()) {}
  // A file started: its name, type, size (-1: not known) and place in the batch.
  void start(const std::string& name, int64_t size, FileType type = FileType::Binary,
             BatchPosition at = {}) {
    FileStart file;
    file.name = name;
    file.size = size;
    file.type = type;
    file.batch = at;
    dialog.fileStarted(file);
  }
  WindowFixture f;
  ReceiveFileDialog dialog;
};

TEST_F(ProgressDialogTest, FieldsShowWhatTheEngineSays) {
  start("議事録.txt", 1536, FileType::Text);
  pump();
  EXPECT_EQ(dialog.fileNameText(), QString::fromUtf8("議事録.txt"));
  EXPECT_EQ(dialog.typeText(), "Text");
  EXPECT_EQ(dialog.sizeText(), "1.5 KiB");  // the file list's units

  // A thousand steps: a byte short of a step's middle stays below it.
  start("steps.bin", 1000);
  struct Step {
    int64_t bytes;
    int bar;
  };
  for (Step s : {Step{0, 0}, Step{1, 1}, Step{19, 19}, Step{1000, 1000}, Step{500, 500}}) {
    dialog.progress(s.bytes);
    pump();
    EXPECT_EQ(dialog.progressValue(), s.bar) << s.bytes;
  }
  // A file of no known size leaves the bar at its start.
  start("unknown.bin", -1);
  dialog.progress(700);
  pump();
  EXPECT_EQ(dialog.progressValue(), 0);
  EXPECT_EQ(dialog.sizeText(), "not known");
}

// The figures at known moments of a slow transfer, on a clock the test moves: the
// second file of three (40,000 bytes, the batch 120,000) arriving at 1,000 bytes a
// second; then the line stops.
TEST_F(ProgressDialogTest, FiguresAtKnownMomentsOfASlowTransferThenAStall) {
  uint64_t now = 0;
  dialog.setClock([&now] { return now; });
  dialog.refreshFigures();
  EXPECT_EQ(dialog.fileFiguresText(), "");  // the status line alone says what is awaited

  start("b.bin", 40000, FileType::Binary, BatchPosition{2, 3, 120000, 50000});
  dialog.progress(0);
  pump();
  for (int second = 1; second <= 10; ++second) {
    now = uint64_t(second) * 1000;
    dialog.progress(second * 1000);
    pump();
  }
  EXPECT_EQ(dialog.progressValue(), 250);
  EXPECT_EQ(dialog.batchProgressValue(), 500);
  EXPECT_EQ(dialog.fileFiguresText().toStdString(), "9.8 KiB of 39.1 KiB (25.0%)");
  EXPECT_EQ(dialog.batchFiguresText().toStdString(), "File 2 of 3, 58.6 KiB of 117.2 KiB");
  EXPECT_EQ(dialog.elapsedText(), "0:10");
  EXPECT_EQ(dialog.rateText(), "1000 B/s");
  // The time left is the batch's: 60,000 bytes at 1,000 bytes a second.
  EXPECT_EQ(dialog.timeLeftText(), "1:00");

  // Within the first seconds of silence nothing is said yet.
  now = 12900;
  dialog.refreshFigures();
  EXPECT_FALSE(dialog.rateText().contains("stalled")) << dialog.rateText().toStdString();

  // Then the stall is said, counted in whole seconds, and the time left stays what it
  // was instead of growing with a rate that falls towards nothing.
  struct Quiet {
    uint64_t at;
    const char* rate;
  };
  for (Quiet q :
       {Quiet{13000, "stalled, no data for 3 s"}, Quiet{14999, "stalled, no data for 4 s"},
        Quiet{70000, "stalled, no data for 60 s"}}) {
    now = q.at;
    dialog.refreshFigures();
    EXPECT_EQ(dialog.rateText().toStdString(), q.rate) << q.at;
    EXPECT_EQ(dialog.timeLeftText(), "1:00") << q.at;
    EXPECT_EQ(dialog.fileFiguresText().toStdString(), "9.8 KiB of 39.1 KiB (25.0%)");
  }

  // Data again: the stall is over and the rate is measured afresh.
  now = 71000;
  dialog.progress(12000);
  pump();
  EXPECT_FALSE(dialog.rateText().contains("stalled")) << dialog.rateText().toStdString();
}

TEST_F(ProgressDialogTest, FiguresWithoutAnnouncedSizes) {
  uint64_t now = 0;
  dialog.setClock([&now] { return now; });
  start("unknown.bin", -1, FileType::Binary, BatchPosition{1, -1, -1, 0});
  pump();
  now = 500;
  dialog.progress(8192);
  pump();
  // No total: the count alone, no rate before a second has passed, no count of files,
  // and no batch bar to fill.
  EXPECT_EQ(dialog.fileFiguresText().toStdString(), "8.0 KiB");
  EXPECT_EQ(dialog.batchFiguresText().toStdString(), "File 1");
  EXPECT_EQ(dialog.rateText(), "");
  EXPECT_EQ(dialog.timeLeftText(), "");
  EXPECT_EQ(dialog.progressValue(), 0);
  EXPECT_EQ(dialog.batchProgressValue(), 0);

  // Only the number of files known: the batch bar moves by files.
  start("two.bin", 1000, FileType::Binary, BatchPosition{2, 4, -1, 0});
  dialog.progress(500);
  pump();
  EXPECT_EQ(dialog.batchProgressValue(), (1000 + 500) / 4);
}

TEST_F(ProgressDialogTest, StatusLineKeepsDataFlowingAndWaitingForData) {
  dialog.status(TransferStatus{TransferStatus::Kind::DataFlowing, ""});
  pump();
  EXPECT_EQ(dialog.statusText(), "Receiving data");
  dialog.statusTimerTick();
  EXPECT_EQ(dialog.statusText(), "Receiving data");

  dialog.status(TransferStatus{TransferStatus::Kind::WaitingForData, "Wait data"});
  pump();
  f.engine->line().waitingForData = true;
  dialog.statusTimerTick();
  EXPECT_EQ(dialog.statusText(), "Waiting for data");
  f.engine->line().waitingForData = false;
  dialog.statusTimerTick();
  EXPECT_EQ(dialog.statusText(), "");

  // Routed through the session: the engine's words and its repeat marks are not shown,
  // and a message replaces the data line.
  f.engine->session().setRole(TransferRole::Receiving);
  f.engine->session().setObserver(&dialog);
  f.engine->session().ReportStatus("OK");
  f.engine->session().ReportStatusAt(TransferStatus::Kind::Repositioned, 4096, "ZRPOS");
  f.engine->session().ReportStatusAt(TransferStatus::Kind::Repositioned, 8192, "ZRPOS");
  pump();
  EXPECT_EQ(dialog.statusText(), "Asked for data again from byte 8,192");
  f.engine->session().setObserver(nullptr);
}

// One waiting line: the session's start is not shown, and the engine's own words for the
// wait give the window's single line.
TEST_F(ProgressDialogTest, OneWaitingLine) {
  EXPECT_EQ(dialog.statusText(), QString::fromUtf8("Waiting for the sender…"));
  dialog.status(TransferStatus{TransferStatus::Kind::SessionStarted, "Receive files : start "});
  dialog.status(TransferStatus{TransferStatus::Kind::WaitingForPartner, "Waiting for the sender"});
  pump();
  EXPECT_EQ(dialog.statusText(), QString::fromUtf8("Waiting for the sender…"));
  EXPECT_EQ(dialog.fileFiguresText(), "");
  EXPECT_EQ(dialog.batchFiguresText(), "");
}

TEST_F(ProgressDialogTest, CancelOnlySetsItsSidesRequest) {
  f.engine->session().clearCancel(TransferRole::Receiving);
  f.engine->session().clearCancel(TransferRole::Sending);
  dialog.cancelButton()->click();
  EXPECT_TRUE(f.engine->session().cancelRequested(TransferRole::Receiving));
  EXPECT_FALSE(f.engine->session().cancelRequested(TransferRole::Sending));
}

// The stall as a person meets it: a scripted sender on a virtual clock sends 30,000
// bytes of a 100,000-byte file at 3,000 bytes a second and then falls silent. Within
// five seconds the window says so, and the rate and time left it showed stay.
TEST(ProgressDialogStall, SilentSenderIsSaidAsStalled) {
  test::TempDir dir;
  test::ScriptedPartner partner(dir.path());
  test::LocalEngine side(dir.path(), partner.sidePort(), {&partner.sideClock, false});
  partner.attach(side.engine);
  LineSettings line;
  line.speed = 115200;
  partner.sideCable->setState(line);
  ::mkdir(dir.file("in").c_str(), 0755);
  side.folder = dir.file("in");
  side.logPath = dir.file("rzlog.txt");

  const std::string data(100000, 'q');
  constexpr uint32_t kPiece = 3000;
  constexpr int kPieces = 10;
  int sent = 0;
  uint64_t lastPieceMs = 0;
  auto sendPiece = [&] {
    // Up to the end of this piece, from where the last one ended.
    partner.stream(data.substr(0, (sent + 1) * kPiece), sent * kPiece, /*withEof=*/false);
    ++sent;
    lastPieceMs = partner.sideClock.nowMs();
  };
  bool started = false;
  partner.onHeader = [&](std::optional<FrameType> type, const HeaderData&) {
    if (started) return;  // silent: nothing the receiver says is answered
    if (type == ZRINIT) partner.offer(test::OfferedFile{"quiet.bin", data, "auto"});
    if (type == ZRPOS) {
      started = true;
      sendPiece();
    }
  };

  ReceiveFileDialog dialog(side.engine, side.receiveRequest(), nullptr);
  dialog.setClock([&] { return partner.sideClock.nowMs(); });
  struct Sample {
    uint64_t ms;
    std::string file, rate, left;
  };
  std::vector<Sample> samples;
  partner.whileWaiting = [&] {
    const uint64_t now = partner.sideClock.nowMs();
    if (started && sent < kPieces && now - lastPieceMs >= 1000) sendPiece();
    QCoreApplication::processEvents();  // the observer's queued calls
    dialog.refreshFigures();
    samples.push_back({now, dialog.fileFiguresText().toStdString(), dialog.rateText().toStdString(),
                       dialog.timeLeftText().toStdString()});
  };
  const TransferResult result = side.engine.receive(side.receiveRequest(), dialog);
  partner.whileWaiting = nullptr;
  EXPECT_NE(result.outcome, TransferOutcome::Success);
  ASSERT_EQ(sent, kPieces);

  // The moment the last data showed.
  const std::string lastFigures = "29.3 KiB of 97.7 KiB (30.0%)";
  auto end = std::find_if(samples.begin(), samples.end(),
                          [&](const Sample& s) { return s.file == lastFigures; });
  ASSERT_NE(end, samples.end());
  const Sample atEnd = *end;
  EXPECT_NE(atEnd.rate.find("KiB/s"), std::string::npos) << atEnd.rate;
  EXPECT_FALSE(atEnd.left.empty());
  bool said = false;
  for (auto s = end; s != samples.end(); ++s) {
    const uint64_t quiet = s->ms - atEnd.ms;
    SCOPED_TRACE(quiet);
    if (quiet < TransferDialog::kStalledAfterMs) {
      EXPECT_EQ(s->rate.find("stalled"), std::string::npos) << s->rate;
      continue;
    }
    EXPECT_EQ(s->rate, "stalled, no data for " + std::to_string(quiet / 1000) + " s");
    EXPECT_EQ(s->left, atEnd.left);
    if (!said) {
      EXPECT_LE(quiet, 5000u);  // said within five seconds
    }
    said = true;
  }
  EXPECT_TRUE(said);
}

// The existing-file question, asked from a worker thread as the engine asks it.
class ExistingFileQuestionTest : public ::testing::Test {
 protected:
  ExistingFileQuestionTest() : f(false) {
    f.root.writeFile("report.txt", "old");
    question.name = "report.txt";
    question.path = f.fs.root() / "report.txt";
    question.incomingSize = 2048;
  }
  // Asks on a thread of its own; `act` runs on the question once it shows (null: the
  // test expects none). Returns the answer, or nothing when none came.
  std::optional<ExistingFileAnswer> ask(TransferDialog& dialog,
                                        const std::function<void(ExistingFileDialog&)>& act) {
    std::atomic<bool> done{false};
    ExistingFileAnswer answer = ExistingFileAnswer::Replace;
    std::thread worker([&] {
      answer = dialog.askExistingFile(question);
      done = true;
    });
    bool acted = false;
    for (int i = 0; i < 500 && !done; ++i) {
      pump(1);
      if (!acted && dialog.openQuestion()) {
        acted = true;
        if (act) act(*dialog.openQuestion());
        else ADD_FAILURE() << "asked although the batch had its answer";
      }
      QThread::msleep(5);
    }
    if (!done) {
      dialog.cancelButton()->click();  // frees the worker
      worker.join();
      return std::nullopt;
    }
    worker.join();
    pump();
    return answer;
  }
  WindowFixture f;
  ExistingFileQuestion question;
};

TEST_F(ExistingFileQuestionTest, EachAnswerAndTheRestOfTheBatch) {
  struct Case {
    const char* what;
    QPushButton* (ExistingFileDialog::*button)() const;
    bool restOfBatch;
    ExistingFileAnswer expected;
  };
  const Case cases[] = {
      {"replace", &ExistingFileDialog::replaceButton, false, ExistingFileAnswer::Replace},
      {"keep both", &ExistingFileDialog::keepBothButton, false, ExistingFileAnswer::KeepBoth},
      {"skip", &ExistingFileDialog::skipButton, false, ExistingFileAnswer::Skip},
      {"replace all", &ExistingFileDialog::replaceButton, true, ExistingFileAnswer::Replace},
      {"keep all", &ExistingFileDialog::keepBothButton, true, ExistingFileAnswer::KeepBoth},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    f.engine->session().clearCancel(TransferRole::Receiving);
    ReceiveFileDialog dialog(*f.engine, ReceiveRequest{}, f.window.get());
    QString text;
    auto answer = ask(dialog, [&](ExistingFileDialog& q) {
      text = q.questionText();
      q.restOfBatchBox()->setChecked(c.restOfBatch);
      (q.*c.button)()->click();
    });
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, c.expected);
    EXPECT_TRUE(text.contains(QString::fromUtf8("“report.txt”"))) << text.toStdString();
    EXPECT_TRUE(text.contains("3 B")) << text.toStdString();      // the file there
    EXPECT_TRUE(text.contains("2.0 KiB")) << text.toStdString();  // the file coming
    EXPECT_EQ(dialog.openQuestion(), nullptr);

    // The next file of the batch: asked again, unless the answer was for the rest.
    auto next = ask(
        dialog, c.restOfBatch ? std::function<void(ExistingFileDialog&)>()
                              : [](ExistingFileDialog& q) { q.skipButton()->click(); });
    ASSERT_TRUE(next);
    EXPECT_EQ(*next, c.restOfBatch ? c.expected : ExistingFileAnswer::Skip);
  }
}

// A question closed without a choice, or left open while the transfer is cancelled,
// replaces nothing.
TEST_F(ExistingFileQuestionTest, ClosedOrCancelledAnswersSkip) {
  for (bool cancel : {false, true}) {
    SCOPED_TRACE(cancel ? "transfer cancelled" : "question closed");
    f.engine->session().clearCancel(TransferRole::Receiving);
    ReceiveFileDialog dialog(*f.engine, ReceiveRequest{}, f.window.get());
    auto answer = ask(dialog, [&](ExistingFileDialog& q) {
      q.restOfBatchBox()->setChecked(true);
      if (cancel) dialog.cancelButton()->click();
      else q.close();
    });
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, ExistingFileAnswer::Skip);
    pump();
    EXPECT_EQ(dialog.openQuestion(), nullptr);
    EXPECT_EQ(f.engine->session().cancelRequested(TransferRole::Receiving), cancel);
  }
}

}  // namespace
}  // namespace kestrel::ui
