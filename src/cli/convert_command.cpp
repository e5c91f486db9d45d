// kestrelink-cli convert [--from CODE] --to CODE IN OUT
//
// Runs the kanji converter on one file between Shift-JIS, EUC-JP and UTF-8. Without
// --from, --to euc-jp converts from Shift-JIS and --to shift-jis from EUC-JP; --to utf-8
// needs --from. The converter works on device paths, so the host paths are named below a
// file system rooted at "/". A file OUT is written as a new file beside it and renamed
// over it only when the whole input converted: a failed conversion leaves no partial
// output and leaves an existing OUT (or IN itself, when OUT names it) as it was.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "kanji/kanji_converter.h"
#include "platform/file_system.h"

namespace kestrel::cli {

namespace {

const char kConvertUsage[] =
    "Usage: kestrelink-cli convert [--from CODE] --to CODE IN OUT\n"
    "Converts the text file IN from the code --from into the code --to and writes OUT.\n"
    "CODE: euc-jp, shift-jis or utf-8. Without --from, --to euc-jp converts from\n"
    "Shift-JIS and --to shift-jis from EUC-JP; --to utf-8 needs --from.\n"
    "On failure OUT is left as it was.\n";

int usageError(const char* message) {
  std::fprintf(stderr, "kestrelink-cli convert: %s\n%s", message, kConvertUsage);
  return kExitUsage;
}

std::string absolutePath(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  std::vector<char> cwd(4096);
  while (!::getcwd(cwd.data(), cwd.size())) {
    if (errno != ERANGE) return std::string();
    cwd.resize(cwd.size() * 2);
  }
  return std::string(cwd.data()) + "/" + path;
}

const char* writeReason(int code) {
  switch (code) {
    case kErrorDiskFull: return "the disk is full";
    case kErrorAccessDenied: return "access denied";
    default: return "write error";
  }
}

// The mode a new OUT gets: an existing file's own, else what the umask allows.
mode_t outputMode(const std::string& out) {
  struct stat st{};
  if (::stat(out.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return st.st_mode & 07777;
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

}  // namespace

int ConvertCommand(int argc, char** argv) {
  const char* target = nullptr;
  const char* source = nullptr;
  std::vector<std::string> paths;
  bool onlyPaths = false;
  for (int i = 0; i < argc; ++i) {
    const std::string arg = argv[i];
    if (onlyPaths || arg.empty() || arg[0] != '-' || arg == "-") {
      paths.push_back(arg);
    } else if (arg == "--") {
      onlyPaths = true;
    } else if (arg == "--help" || arg == "-h") {
      std::fputs(kConvertUsage, stdout);
      return kExitOk;
    } else if (arg == "--to" || arg == "--from") {
      if (i + 1 >= argc) return usageError(arg == "--to" ? "--to needs a code" : "--from needs a code");
      (arg == "--to" ? target : source) = argv[++i];
    } else if (arg.rfind("--to=", 0) == 0) {
      target = argv[i] + 5;
    } else if (arg.rfind("--from=", 0) == 0) {
      source = argv[i] + 7;
    } else {
      std::string message = "unknown option '" + arg + "'";
      return usageError(message.c_str());
    }
  }
  if (!target) return usageError("--to is required");
  KanjiCode from, to;
  if (!parseKanjiCode(target, to)) return usageError("--to takes euc-jp, shift-jis or utf-8");
  if (source) {
    if (!parseKanjiCode(source, from)) return usageError("--from takes euc-jp, shift-jis or utf-8");
  } else if (to == Utf8) {
    return usageError("--to utf-8 needs --from (euc-jp or shift-jis)");
  } else {
    from = to == EucJp ? ShiftJis : EucJp;
  }
  if (paths.size() != 2) return usageError("give one input file and one output file");
  if (paths[0] == "-" || paths[1] == "-") return usageError("IN and OUT must be files");
  const std::string& inArg = paths[0];
  const std::string& outArg = paths[1];

  FileSystem fs("/");
  const std::string inHost = absolutePath(inArg);
  const std::string outHost = absolutePath(outArg);
  std::string inDevice;
  if (inHost.empty() || !fs.toDevicePath(inHost, inDevice)) {
    std::fprintf(stderr, "kestrelink-cli: cannot open the input file %s\n", inArg.c_str());
    return kExitFailed;
  }

  // A regular OUT (or none yet) is replaced through a new file beside it, renamed over it
  // only on success; a link to a regular file has its target replaced. A device or a
  // pipe is written directly: it cannot be replaced, and nothing partial stays in it.
  std::string targetHost = outHost;
  bool direct = false;
  struct stat st{};
  if (!outHost.empty() && ::stat(outHost.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) {
      std::fprintf(stderr, "kestrelink-cli: cannot create the output file %s: it is a folder\n", outArg.c_str());
      return kExitFailed;
    }
    std::vector<char> resolved(PATH_MAX + 1);
    if (::realpath(outHost.c_str(), resolved.data())) targetHost = resolved.data();
    direct = !S_ISREG(st.st_mode);
  }

  std::string writeHost = targetHost;
  if (!direct) {
    const size_t slash = targetHost.rfind('/');
    std::string tempHost = targetHost.substr(0, slash + 1) + ".kestrelink-convert-XXXXXX";
    std::vector<char> tempName(tempHost.begin(), tempHost.end());
    tempName.push_back('\0');
    const bool named = !targetHost.empty() && targetHost.back() != '/';
    const int tempFd = named ? ::mkstemp(tempName.data()) : -1;
    if (tempFd < 0) {
      std::fprintf(stderr, "kestrelink-cli: cannot create the output file %s: %s\n", outArg.c_str(),
                   named ? std::strerror(errno) : "not a file name");
      return kExitFailed;
    }
    ::close(tempFd);
    writeHost.assign(tempName.data());
  }
  std::string writeDevice;
  if (!fs.toDevicePath(writeHost, writeDevice)) {
    if (!direct) ::unlink(writeHost.c_str());
    std::fprintf(stderr, "kestrelink-cli: cannot create the output file %s\n", outArg.c_str());
    return kExitFailed;
  }

  KanjiConverter kanji;
  const int result = kanji.convertFile(fs, from, to, inDevice, writeDevice);
  const int error = lastError();
  if (result == kKanjiOk) {
    if (direct) return kExitOk;
    if (::chmod(writeHost.c_str(), outputMode(targetHost)) == 0 && ::rename(writeHost.c_str(), targetHost.c_str()) == 0)
      return kExitOk;
    const int err = errno;
    ::unlink(writeHost.c_str());
    std::fprintf(stderr, "kestrelink-cli: cannot create the output file %s: %s\n", outArg.c_str(), std::strerror(err));
    return kExitFailed;
  }
  if (!direct) ::unlink(writeHost.c_str());

  const char* in = inArg.c_str();
  const long long offset = kanji.lastFailureOffset();
  switch (kanji.lastFailure()) {
    case KanjiFailure::CutCharacter:
      std::fprintf(stderr, "kestrelink-cli: %s: the input ends inside a character", in);
      if (offset >= 0) std::fprintf(stderr, " at byte offset %lld", offset);
      std::fputc('\n', stderr);
      break;
    case KanjiFailure::Character:
      std::fprintf(stderr, "kestrelink-cli: %s: a character cannot be converted", in);
      if (offset >= 0) std::fprintf(stderr, " at byte offset %lld", offset);
      std::fputc('\n', stderr);
      break;
    case KanjiFailure::OpenInput:
      std::fprintf(stderr, "kestrelink-cli: cannot open the input file %s\n", in);
      break;
    case KanjiFailure::Read:
      std::fprintf(stderr, "kestrelink-cli: cannot read the input file %s\n", in);
      break;
    case KanjiFailure::Write:
      std::fprintf(stderr, "kestrelink-cli: cannot write the output file %s: %s\n", outArg.c_str(), writeReason(error));
      break;
    default:
      std::fprintf(stderr, "kestrelink-cli: cannot create the output file %s\n", outArg.c_str());
      break;
  }
  return kExitFailed;
}

}  // namespace kestrel::cli
