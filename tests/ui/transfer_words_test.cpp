// The window's words for the engine's typed statuses, file outcomes and failures, in
// English and, with the Japanese translation installed, in Japanese. The engine's own
// words (frame names, repeat marks) never reach the user.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "support/temp_dir.h"
#include "ui/transfer_words.h"
#include "window_fixture.h"

namespace kestrel::ui {
namespace {

using Kind = TransferStatus::Kind;

struct StatusCase {
  TransferStatus status;
  bool receiving;
  const char* english;
  const char* japanese;
};

const StatusCase kStatusCases[] = {
    {{Kind::WaitingForData, "Wait data _"}, true, "Waiting for data", "データを待っています"},
    {{Kind::WaitingForPartner, "wait ZRINIT _"},
     false,
     "Waiting for the receiver",
     "受信側を待っています"},
    {{Kind::WaitingForPartner, "Waiting for the sender"},
     true,
     "Waiting for the sender",
     "送信側を待っています"},
    {{Kind::Repositioned, "ZRPOS _", 1048576},
     false,
     "Resending from byte 1,048,576",
     "1,048,576 バイト目から送り直しています"},
    {{Kind::Repositioned, "ZRPOS"}, false, "Resending data", "データを送り直しています"},
    {{Kind::Resuming, "Resuming at 4096 bytes", 4096},
     true,
     "Resuming the interrupted file from byte 4,096",
     "中断したファイルを 4,096 バイト目から再開します"},
    {{Kind::LineDiagnostic, "TIMEOUT _"},
     true,
     "Errors on the line, recovering",
     "回線のエラーから回復しています"},
    {{Kind::DataFlowing, ""}, false, "Sending data", "データを送信しています"},
    {{Kind::NoSender, "No sender started"},
     true,
     "No sender started",
     "送信側が開始しませんでした"},
    // The engine's free words, without the mark that tells a repeat.
    {{Kind::Message, "partial.bin is being received by another transfer _"},
     true,
     "partial.bin is being received by another transfer",
     "partial.bin is being received by another transfer"},
};

TEST(TransferWords, StatusesInEnglishAndJapanese) {
  for (const StatusCase& c : kStatusCases) {
    SCOPED_TRACE(c.status.detail);
    EXPECT_EQ(TransferWords::status(c.status, c.receiving).toStdString(), c.english);
  }
  testing::JapaneseTexts japanese;
  for (const StatusCase& c : kStatusCases) {
    SCOPED_TRACE(c.status.detail);
    EXPECT_EQ(TransferWords::status(c.status, c.receiving).toStdString(), c.japanese);
  }
}

TEST(TransferWords, NoFrameNamesOrRepeatMarksShown) {
  for (int k = 0; k <= int(Kind::Message) - 1; ++k)
    for (bool receiving : {true, false}) {
      const QString text = TransferWords::status({Kind(k), "ZRPOS _", 512}, receiving);
      EXPECT_FALSE(text.isEmpty()) << k;
      EXPECT_FALSE(text.contains("ZRPOS")) << text.toStdString();
      EXPECT_FALSE(text.contains(" _")) << text.toStdString();
    }
}

TransferResult failed(TransferFailure::Kind kind, const std::string& file = "",
                      int64_t position = -1) {
  TransferResult r;
  r.outcome = TransferOutcome::Failed;
  r.failure.kind = kind;
  r.failure.file = file;
  r.failure.position = position;
  r.failure.detail = "the engine's own words, Line=997";
  return r;
}

// Each failure says what happened and why, naming the file and where the line gave
// out; never the engine's detail, an error number or a source line.
TEST(TransferWords, FailureBoxesSayWhatAndWhy) {
  test::TempDir dir;
  using F = TransferFailure::Kind;
  struct Case {
    TransferResult result;
    bool receiving;
    bool fileStarted;
    const char* title;
    const char* text;
  };
  const Case cases[] = {
      {failed(F::PartnerSilent, "/x/big.bin"), false, false, "Send failed",
       "No receiver answered. Start the receiving program on the other side (for example rz) "
       "and try again."},
      {failed(F::PartnerSilent, "/x/big.bin", 1048576), false, true, "Send failed",
       "The receiver stopped answering. The last byte confirmed was 1,048,576 of "
       "\u201cbig.bin\u201d."},
      {failed(F::PartnerSilent, "/x/in.bin", 2048), true, true, "Receive failed",
       "The sender stopped sending. The last byte confirmed was 2,048 of \u201cin.bin\u201d."},
      {failed(F::PartnerCancelled), true, true, "Receive failed",
       "The sender cancelled the transfer."},
      {failed(F::DiskFull, "/x/in.bin"), true, true, "Receive failed",
       "The disk is full: \u201cin.bin\u201d could not be saved."},
      {failed(F::FileUnreadable, dir.file("gone.txt")), false, true, "Send failed",
       "\u201cgone.txt\u201d cannot be read: it is no longer there."},
      {failed(F::Protocol), false, true, "Send failed",
       "The receiver did not keep to the protocol; the transfer was stopped."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const TransferWords::Box box = TransferWords::failure(c.result, c.receiving, c.fileStarted);
    EXPECT_EQ(box.title.toStdString(), c.title);
    EXPECT_EQ(box.text.toStdString(), c.text);
  }

  testing::JapaneseTexts japanese;
  const TransferWords::Box box =
      TransferWords::failure(failed(F::FileUnreadable, dir.file("gone.txt")), false, true);
  EXPECT_EQ(box.title.toStdString(), "送信できませんでした");
  EXPECT_EQ(box.text.toStdString(), "「gone.txt」を読めません: ファイルがもうありません。");
}

TEST(TransferWords, UnreadableFileSaysPermissionDenied) {
  if (geteuid() == 0) GTEST_SKIP() << "root may read any file";
  test::TempDir dir;
  test::writeFile(dir.file("secret.txt"), "x");
  chmod(dir.file("secret.txt").c_str(), 0);
  const TransferWords::Box box = TransferWords::failure(
      failed(TransferFailure::Kind::FileUnreadable, dir.file("secret.txt")), false, true);
  EXPECT_EQ(box.text.toStdString(), "\u201csecret.txt\u201d cannot be read: permission denied.");
  chmod(dir.path().c_str(), 0555);
  EXPECT_EQ(TransferWords::folderWriteProblem(dir.path()).toStdString(), "permission denied");
  chmod(dir.path().c_str(), 0755);
  EXPECT_TRUE(TransferWords::folderWriteProblem(dir.path()).isEmpty());
}

// The engine's reasons for a file left out are said in the user's language where they
// are known, and as the engine gave them otherwise; the files not done get one box.
TEST(TransferWords, FileOutcomesAndTheBoxOfFilesNotDone) {
  TransferResult result;
  result.outcome = TransferOutcome::Success;
  FileReport stored{FileOutcome::Stored, "a.txt", "/in/a.txt", 3, ""};
  FileReport refused{FileOutcome::Skipped, "b.txt", "", 5, "cannot create a temporary file"};
  FileReport odd{FileOutcome::Skipped, "c.txt", "", 5, "a reason of its own"};
  // What became of a file that had the name is said from its typed action; a file left
  // out for its name by the user's rule is no failure to show.
  FileReport replacing{FileOutcome::Stored, "d.txt", "/in/d.txt", 3, "replaced the file ..."};
  replacing.existing = ExistingFileAction::Replaced;
  FileReport kept{FileOutcome::Skipped, "e.txt", "", 3, "the sender asked ..."};
  kept.existing = ExistingFileAction::Skipped;
  result.files = {stored, refused, odd, replacing, kept};
  EXPECT_EQ(TransferWords::fileOutcome(stored, true).toStdString(), "saved as /in/a.txt");
  EXPECT_EQ(TransferWords::fileOutcome(replacing, true).toStdString(),
            "saved as /in/d.txt, replacing the file that was there");
  EXPECT_EQ(TransferWords::fileOutcome(kept, true).toStdString(),
            "not saved: the file of that name is kept");
  EXPECT_EQ(TransferWords::fileOutcome(refused, true).toStdString(),
            "not saved: cannot create a temporary file");
  const TransferWords::Box box = TransferWords::filesNotDone(result, true);
  EXPECT_EQ(box.title.toStdString(), "Files not saved");
  EXPECT_EQ(box.text.toStdString(),
            "These files could not be saved:\n"
            "\u2022 b.txt: not saved: cannot create a temporary file\n"
            "\u2022 c.txt: not saved: a reason of its own");

  testing::JapaneseTexts japanese;
  EXPECT_EQ(TransferWords::fileOutcome(refused, true).toStdString(),
            "保存していません: 一時ファイルを作れません");
  EXPECT_EQ(TransferWords::fileOutcome(odd, true).toStdString(),
            "保存していません: a reason of its own");
  // A phrase with a name in it, and phrases joined, each in Japanese.
  FileReport full{FileOutcome::Failed, "f.bin", "", 9, "Disk full: f.bin"};
  EXPECT_EQ(TransferWords::fileOutcome(full, true).toStdString(),
            "失敗: ディスクがいっぱいです: f.bin");
  FileReport name{FileOutcome::Skipped, "gé.txt", "", 1,
                  "has 'é' in its name, which has no form in shift-jis; cannot be read"};
  EXPECT_EQ(TransferWords::fileOutcome(name, false).toStdString(),
            "送信していません: 名前の 'é' は shift-jis で表せません; 読めません");
}

}  // namespace
}  // namespace kestrel::ui
