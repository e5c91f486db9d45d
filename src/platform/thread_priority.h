// Thread priorities. Each call asks for what it may have; a refusal is not an error.
#pragma once

namespace kestrel {

enum class ThreadPriority {
  TimeCritical,  // the line reader thread
  Raised,        // the user-interface thread while a transfer runs
  Normal,
};

// Applies to the calling thread. Returns true when the request was granted.
bool SetCurrentThreadPriority(ThreadPriority priority);

}  // namespace kestrel
