// How the last transfer of a side ended, for the front ends (exit status, messages).
#pragma once

namespace kestrel {

enum class TransferOutcome {
  None,       // no transfer has run
  Success,    // every file done (a receive that saw no sender also ends here)
  Failed,     // the failure path ran (the "Error" message box)
  Cancelled,  // the abort path ran (the user's cancel request)
};

}  // namespace kestrel
