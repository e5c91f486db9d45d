// What a receive that does not finish its file leaves behind: nothing, or with resume on
// the file's partial and its record (said in a status line and in the result), and the
// bytes reported are the bytes on disk. Our cancel, the partner's, a partner that falls
// silent, a protocol error and a full disk (a file size limit, and a real small file
// system where one can be mounted).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <optional>
#include <string>

#include "engine/receiver_resume.h"
#include "receiver_harness.h"

namespace kestrel::test {
namespace {

using namespace zm;

int64_t sizeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? int64_t(st.st_size) : -1;
}

// How the file is cut short, once the sender has sent its first 30000 bytes.
enum class Ending { OurCancel, PartnerCancel, PartnerSilent, TooLong, DiskFull };

struct CleanupCase {
  const char* what;
  Ending ending;
  TransferOutcome outcome;
};

// Offers f.bin and streams its first part; then ends as the case says.
void script(ReceiverRig& rig, const OfferedFile& file, Ending ending, bool& cancelNow) {
  int stage = 0;
  rig.partner.onHeader = [&rig, file, ending, stage, &cancelNow](std::optional<FrameType> type,
                                                                 const HeaderData&) mutable {
    ScriptedPartner& p = rig.partner;
    if (type == ZRINIT && stage == 0) {
      p.offer(file);
      stage = 1;
    } else if (type == ZRPOS && stage == 1) {
      stage = 2;
      if (ending == Ending::TooLong || ending == Ending::DiskFull) return p.stream(file.data, 0);
      p.stream(file.data.substr(0, 30000), 0, false);
      if (ending == Ending::PartnerCancel) p.engine.frame().SendCancelSequence();
      if (ending == Ending::OurCancel) cancelNow = true;
    }
  };
  // The user's cancel comes at the receiver's next wait after the one that brought the
  // data, when some of it has been taken.
  int waits = 0;
  rig.partner.whileWaiting = [&rig, &cancelNow, waits]() mutable {
    if (cancelNow && ++waits == 2) rig.receiver.requestCancel(TransferRole::Receiving);
  };
  rig.partner.hex(ZRQINIT);
  rig.partner.deliver();
}

TEST(ReceiverCleanup, UnfinishedFileLeavesNothingOrItsPartialWithResume) {
  const CleanupCase cases[] = {
      {"our cancel", Ending::OurCancel, TransferOutcome::Cancelled},
      {"the partner's cancel", Ending::PartnerCancel, TransferOutcome::Failed},
      {"the partner falls silent", Ending::PartnerSilent, TransferOutcome::Failed},
      {"more than twice the announced size", Ending::TooLong, TransferOutcome::Failed},
      {"a full disk", Ending::DiskFull, TransferOutcome::Failed},
  };
  const std::string data = binary(200000, 14);
  // Each case with the data in an unnamed file (where the file system allows it), in a
  // named temporary file, and in the partial of resume.
  enum class Keeping { Unnamed, Named, Resume };
  for (const CleanupCase& c : cases) {
    for (Keeping keeping : {Keeping::Unnamed, Keeping::Named, Keeping::Resume}) {
      const bool resume = keeping == Keeping::Resume;
      SCOPED_TRACE(std::string(c.what) + (resume                        ? ", resume on"
                                          : keeping == Keeping::Unnamed ? ", resume off"
                                                                        : ", named temporary"));
      ReceiverRig rig;
      rig.receiver.options().resumeInterrupted = resume;
      if (keeping == Keeping::Named) rig.receiver.receiver().RefuseUnnamedFilesForTest();
      OfferedFile file{"f.bin", data, "auto"};
      if (c.ending == Ending::TooLong) file.info = "10";  // announces 10 bytes
      bool cancelNow = false;
      script(rig, file, c.ending, cancelNow);
      {
        std::optional<FileSizeLimit> limit;
        if (c.ending == Ending::DiskFull) limit.emplace(100000);
        rig.run();
      }
      EXPECT_EQ(rig.outcome(), c.outcome);
      EXPECT_FALSE(rig.present("f.bin"));
      EXPECT_TRUE(rig.temporaryFiles().empty());
      const TransferFailure& failure = rig.result().failure;
      const std::string part = rig.dir.file("in/f.bin.part");
      // A report of the file, where there is one, counts what is on disk.
      const FileReport* report = nullptr;
      for (const FileReport& r : rig.result().files)
        if (r.name == "f.bin") report = &r;
      if (!resume) {
        EXPECT_FALSE(rig.present("f.bin.part"));
        EXPECT_TRUE(failure.keptAt.empty());
        if (report) {
          EXPECT_EQ(report->bytes, 0);
        }
        continue;
      }
      ASSERT_EQ(failure.keptAt, part);
      EXPECT_GT(failure.keptBytes, 0);
      EXPECT_EQ(failure.keptBytes, sizeOf(part));
      EXPECT_TRUE(DecodePartialRecord(rig.received("f.bin.part.info")).has_value());
      EXPECT_TRUE(rig.display.showed("Kept " + std::to_string(failure.keptBytes) +
                                     " bytes of f.bin in f.bin.part, to be taken up when it "
                                     "comes again"));
      EXPECT_TRUE(rig.received("f.bin.part") == data.substr(0, size_t(failure.keptBytes)));
      if (report) {
        EXPECT_EQ(report->bytes, failure.keptBytes);
        EXPECT_EQ(report->path, part);
      }
    }
  }
}

// A real full disk: a small file system mounted over the receive folder, in a child of
// its own (a mount namespace, and a user namespace when not root). The temporary file
// goes and gives its space back; with resume on the partial stays. Skipped, with the
// reason, where no such file system can be mounted.
TEST(ReceiverCleanup, RealFullFileSystemGetsItsSpaceBack) {
  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(pipeFds[0]);
    std::string problems;
    auto say = [&](const std::string& text) { problems += text + "\n"; };
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    if (::unshare(CLONE_NEWNS) != 0) {
      auto put = [](const char* file, const std::string& text) {
        int fd = ::open(file, O_WRONLY | O_CLOEXEC);
        bool ok = fd >= 0 && ::write(fd, text.data(), text.size()) == ssize_t(text.size());
        if (fd >= 0) ::close(fd);
        return ok;
      };
      if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0 || !put("/proc/self/setgroups", "deny") ||
          !put("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
          !put("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
        const std::string why = "no mount namespace of our own here";
        (void)!::write(pipeFds[1], why.data(), why.size());
        ::_exit(77);
      }
    }
    ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr);
    const std::string data = binary(300000, 15);
    std::string cannot;
    for (bool resume : {false, true}) {
      ReceiverRig rig;
      const std::string in = rig.dir.file("in");
      if (::mount("tmpfs", in.c_str(), "tmpfs", 0, "size=128k") != 0) {
        cannot = "a small file system cannot be mounted here";
        break;
      }
      struct statvfs before {};
      ::statvfs(in.c_str(), &before);
      rig.receiver.options().resumeInterrupted = resume;
      rig.partner.behaveAsSender({OfferedFile{"big.bin", data, "auto"}});
      rig.run();
      const std::string tag = resume ? "resume on: " : "resume off: ";
      if (rig.outcome() != TransferOutcome::Failed ||
          rig.result().failure.kind != TransferFailure::Kind::DiskFull)
        say(tag + "not failed for a full disk: " + rig.result().failure.detail);
      if (!rig.temporaryFiles().empty()) say(tag + "a temporary file is left");
      if (rig.present("big.bin")) say(tag + "the file got its name");
      struct statvfs after {};
      ::statvfs(in.c_str(), &after);
      const int64_t kept = sizeOf(in + "/big.bin.part");
      if (!resume && after.f_bfree != before.f_bfree)
        say(tag + "the space is not back: " + std::to_string(after.f_bfree) + " of " +
            std::to_string(before.f_bfree) + " blocks free");
      if (resume && (kept <= 0 || rig.result().failure.keptBytes != kept))
        say(tag + "the partial is not kept as reported: " + std::to_string(kept));
      ::umount(in.c_str());
    }
    if (!cannot.empty()) {
      (void)!::write(pipeFds[1], cannot.data(), cannot.size());
      ::_exit(77);
    }
    (void)!::write(pipeFds[1], problems.data(), problems.size());
    ::_exit(problems.empty() ? 0 : 1);
  }
  ::close(pipeFds[1]);
  std::string text;
  char buffer[512];
  ssize_t n;
  while ((n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0) text.append(buffer, size_t(n));
  ::close(pipeFds[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << text;
  EXPECT_EQ(WEXITSTATUS(status), 0) << text;
}

}  // namespace
}  // namespace kestrel::test
