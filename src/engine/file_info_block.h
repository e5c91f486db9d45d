// The file-information block that announces a file: in the ZFILE data subpacket and in
// YMODEM block 0.
//
//   name bytes, NUL, "<length> <mtime> <mode>", NUL, zeros to the end of the buffer
//
// length in decimal, the modification time in octal seconds since 1970-01-01 UTC, the
// mode in octal (the sender passes the file's own permission bits, with the regular
// file's type bits as a Unix sender gives them, 100644, or without them for a text
// file, 644: see Sender::prepareFile). Pure functions; any thread.
#pragma once

#include <cstdint>
#include <string>

#include "platform/file_system.h"

namespace kestrel {

constexpr int kFileInfoBufferSize = 1024;

// Files written before this instant (1970-01-02 00:00:00.998 UTC) are announced with it:
// some receivers take a time of 0 or near it for "no time".
constexpr FileTimePoint kEarliestAnnouncedTime{std::chrono::duration_cast<FileTimePoint::duration>(
    std::chrono::nanoseconds(86'400'997'951'500))};

// The time announced for a file last written at `lastWrite`: raised to the floor above,
// then taken through the local calendar and back (so that the receiver, which applies
// its own local-time rules, sees the file's wall-clock time), whole seconds.
int64_t AnnouncedUnixTime(FileTimePoint lastWrite);

// The mode announced for a regular file with the given permission bits (07777 of them
// are kept).
constexpr uint32_t kRegularFileType = 0100000;
constexpr uint32_t AnnouncedMode(uint32_t permissions) {
  return kRegularFileType | (permissions & 07777);
}

// Fills buffer[0..1023] with the block for a file announced as partnerName, which goes
// whole: the caller has checked it is a name and no path (see toPartnerName). Returns the
// ZFILE block length (the name, its NUL, the information and its NUL), or 0, with the
// buffer zeroed, when the name would not leave room for the information and both NULs.
int BuildFileInfoBlock(uint8_t* buffer, const std::string& partnerName, uint32_t length,
                       int64_t unixTime, uint32_t mode);

}  // namespace kestrel
