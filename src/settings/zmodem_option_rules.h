// How the ZMODEM options dialog reads and checks its two number fields.
//
// The fields are read the way "%ld" scans a number: leading white space is skipped, an
// optional sign and the digits that follow are taken, and reading stops at the first
// other character ("1024 bytes" is 1024). A text with no digits there is no number.
// The acknowledgement interval must be 0 (no interval: the sender streams) to
// maxRecvAckInterval; the window length 0 or
// more (and no more than a 32-bit length can hold, since the sender keeps it as one).
//
// Pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "settings/transfer_options.h"

namespace kestrel {

// The number at the start of text as "%ld" reads it; nullopt when there is none.
// Values beyond the range of a 64-bit long are clamped to it, as strtol does.
std::optional<int64_t> ScanLong(std::string_view text);

// The outcome of OK on the two fields. A refused field is set back to the dialog's
// current value by the dialog; both fields are checked, so both can be refused at once.
struct ZmodemFieldCheck {
  bool ackAccepted = false;
  bool windowAccepted = false;
  int32_t ack = 0;     // valid when ackAccepted
  int32_t window = 0;  // valid when windowAccepted
  bool accepted() const { return ackAccepted && windowAccepted; }
};

ZmodemFieldCheck CheckZmodemFields(std::string_view ackText, std::string_view windowText);

// The block OK stores when check.accepted(): both numbers (the window length also while
// "not use" is checked), and the two check boxes as 0 or 1.
ZmodemOptions StoreZmodemFields(const ZmodemFieldCheck& check, bool windowNotUsed,
                                bool escapeAllControl);

}  // namespace kestrel
