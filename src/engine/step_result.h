// How one step of a transfer side (a protocol phase, a file, an exchange) ended.
#pragma once

namespace kestrel {

enum class StepResult {
  Next,     // done with this step; the side goes on to the next one
  Skipped,  // the partner refused the file; the batch goes on without it
  Done,     // the file is complete and the partner is ready for the next one
  Failed,   // the side gives up: the failure path runs
};

}  // namespace kestrel
