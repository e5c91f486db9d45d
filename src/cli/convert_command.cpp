// kestrelink-cli convert [--from CODE] --to CODE IN OUT
//
// Runs the kanji converter on one text between Shift-JIS, EUC-JP and UTF-8, as a filter
// too: IN or OUT "-" is standard input or output. Without --from, --to euc-jp converts
// from Shift-JIS and --to shift-jis from EUC-JP; --to utf-8 needs --from.
//
// A regular OUT (or none yet) is written as a new file beside it and renamed over it only
// when the whole input converted: a failed conversion leaves no partial output and leaves
// an existing OUT (or IN itself, when OUT names it) as it was. A device, a pipe or
// standard output is written directly; what converted before a failure has gone out.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "cli/commands.h"
#include "cli/translate.h"
#include "kanji/kanji_converter.h"

namespace kestrel::cli {

namespace {

const char kStandardStream[] = "-";

// Says what is wrong with the command line; parseArguments returns what this gives.
std::nullopt_t usageError(const std::string& message) {
  UsageError(message);
  return std::nullopt;
}

// A failure that is not the user's syntax: one line, exit status 1.
int failure(const std::string& message) {
  std::fprintf(stderr, "%s: %s\n", kProgram, message.c_str());
  return kExitFailed;
}

std::string quoted(const std::string& path) { return "'" + path + "'"; }

struct ConvertRequest {
  KanjiCode from = ShiftJis;
  KanjiCode to = EucJp;
  std::string in, out;
};

// The codes and paths into a request: the codes by any of their names, the source code
// implied by the target where that is unambiguous. nullopt after a usage error.
std::optional<ConvertRequest> parseArguments(const ConvertArguments& arguments) {
  const char* target = arguments.to.empty() ? nullptr : arguments.to.c_str();
  const char* source = arguments.from.empty() ? nullptr : arguments.from.c_str();
  const std::vector<std::string>& paths = arguments.paths;
  ConvertRequest request;
  if (!target) return usageError(Tr("--to is required"));
  if (!parseKanjiCodeAlias(target, request.to))
    return usageError(Format(Tr("unknown code '{}' for --to"), {target}));
  if (source) {
    if (!parseKanjiCodeAlias(source, request.from))
      return usageError(Format(Tr("unknown code '{}' for --from"), {source}));
  } else if (request.to == Utf8) {
    return usageError(Tr("--to utf-8 needs --from (euc-jp or shift-jis)"));
  } else {
    request.from = request.to == EucJp ? ShiftJis : EucJp;
  }
  if (paths.size() != 2) return usageError(Tr("give one input (IN) and one output (OUT)"));
  request.in = paths[0];
  request.out = paths[1];
  return request;
}

// Closes a descriptor this command opened (never standard input or output).
struct OwnedFd {
  int fd = -1;
  bool owned = false;
  OwnedFd() = default;
  OwnedFd(int f, bool o) : fd(f), owned(o) {}
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;
  OwnedFd(OwnedFd&& other) noexcept : fd(other.fd), owned(other.owned) { other.owned = false; }
  OwnedFd& operator=(OwnedFd&& other) noexcept {
    if (this != &other) {
      if (owned) ::close(fd);
      fd = other.fd;
      owned = other.owned;
      other.owned = false;
    }
    return *this;
  }
  ~OwnedFd() {
    if (owned) ::close(fd);
  }
};

// IN opened for reading, or the system's reason in `error`.
bool openInput(const std::string& in, OwnedFd& input, std::string& error) {
  if (in == kStandardStream) {
    input = OwnedFd(STDIN_FILENO, false);
    return true;
  }
  const int fd = ::open(in.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = Format(Tr("cannot open {}: {}"), {quoted(in), std::strerror(errno)});
    return false;
  }
  input = OwnedFd(fd, true);
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    error = Format(Tr("cannot open {}: {}"), {quoted(in), std::strerror(EISDIR)});
    return false;
  }
  return true;
}

// Where the converted text goes: written directly (standard output, a device, a pipe), or
// into a temporary file beside the target that replaces it on success.
struct OutputPlan {
  OwnedFd fd;
  std::string target;     // the file replaced (a link's target); empty when direct
  std::string temporary;  // the file written; empty when direct
};

// The mode a new OUT gets: an existing file's own, else what the umask allows.
mode_t outputMode(const std::string& target) {
  struct stat st {};
  if (::stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return st.st_mode & 07777;
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

bool openOutput(const std::string& out, OutputPlan& plan, std::string& error) {
  if (out == kStandardStream) {
    plan.fd = OwnedFd(STDOUT_FILENO, false);
    return true;
  }
  std::string target = out;
  struct stat st {};
  if (::stat(out.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) {
      error = Format(Tr("cannot create {}: {}"), {quoted(out), std::strerror(EISDIR)});
      return false;
    }
    if (!S_ISREG(st.st_mode)) {
      // A device or a pipe cannot be replaced, and nothing partial stays in it.
      const int fd = ::open(out.c_str(), O_WRONLY | O_CLOEXEC);
      if (fd < 0) {
        error = Format(Tr("cannot open {}: {}"), {quoted(out), std::strerror(errno)});
        return false;
      }
      plan.fd = OwnedFd(fd, true);
      return true;
    }
    // A link to a regular file has its target replaced, not the link.
    std::vector<char> resolved(PATH_MAX + 1);
    if (::realpath(out.c_str(), resolved.data())) target = resolved.data();
  }
  if (target.empty() || target.back() == '/') {
    error = Format(Tr("cannot create {}: {}"), {quoted(out), Tr("not a file name")});
    return false;
  }
  const size_t slash = target.rfind('/');
  std::string pattern =
      target.substr(0, slash == std::string::npos ? 0 : slash + 1) + ".kestrelink-convert-XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) {
    error = Format(Tr("cannot create {}: {}"), {quoted(out), std::strerror(errno)});
    return false;
  }
  plan.fd = OwnedFd(fd, true);
  plan.target = target;
  plan.temporary = name.data();
  return true;
}

// The temporary file takes the target's place (and its mode); false with the reason.
bool replaceTarget(OutputPlan& plan, const std::string& out, std::string& error) {
  if (::fchmod(plan.fd.fd, outputMode(plan.target)) == 0 && ::fsync(plan.fd.fd) == 0 &&
      ::rename(plan.temporary.c_str(), plan.target.c_str()) == 0)
    return true;
  error = Format(Tr("cannot create {}: {}"), {quoted(out), std::strerror(errno)});
  return false;
}

void discardTemporary(const OutputPlan& plan) {
  if (!plan.temporary.empty()) ::unlink(plan.temporary.c_str());
}

// Why the conversion failed, in the user's terms.
std::string failureMessage(const KanjiConverter& kanji, const ConvertRequest& request) {
  const std::string in = request.in == kStandardStream ? Tr("standard input") : request.in;
  const std::string out =
      request.out == kStandardStream ? Tr("standard output") : quoted(request.out);
  const int64_t offset = kanji.lastFailureOffset();
  const int err = kanji.lastSystemError();
  const std::string reason = err != 0 ? std::strerror(err) : Tr("input/output error");
  switch (kanji.lastFailure()) {
    case KanjiFailure::CutCharacter:
      return offset >= 0 ? Format(Tr("{}: the input ends inside a character at byte offset {}"),
                                  {in, std::to_string(offset)})
                         : Format(Tr("{}: the input ends inside a character"), {in});
    case KanjiFailure::Character:
      return offset >= 0 ? Format(Tr("{}: a character cannot be converted at byte offset {}"),
                                  {in, std::to_string(offset)})
                         : Format(Tr("{}: a character cannot be converted"), {in});
    case KanjiFailure::Read:
      return Format(Tr("cannot read {}: {}"),
                    {request.in == kStandardStream ? in : quoted(in), reason});
    default: return Format(Tr("cannot write {}: {}"), {out, reason});
  }
}

}  // namespace

int ConvertCommand(const ConvertArguments& arguments) {
  const std::optional<ConvertRequest> request = parseArguments(arguments);
  if (!request) return kExitUsage;

  std::string error;
  OwnedFd input;
  if (!openInput(request->in, input, error)) return failure(error);
  OutputPlan output;
  if (!openOutput(request->out, output, error)) return failure(error);

  KanjiConverter kanji;
  if (kanji.convertStream(request->from, request->to, input.fd, output.fd.fd) != kKanjiOk) {
    discardTemporary(output);
    return failure(failureMessage(kanji, *request));
  }
  if (!output.temporary.empty() && !replaceTarget(output, request->out, error)) {
    discardTemporary(output);
    return failure(error);
  }
  return kExitOk;
}

}  // namespace kestrel::cli
