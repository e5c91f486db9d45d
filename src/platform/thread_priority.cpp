#include "platform/thread_priority.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace kestrel {

bool SetCurrentThreadPriority(ThreadPriority priority) {
  pid_t tid = static_cast<pid_t>(syscall(SYS_gettid));
  switch (priority) {
    case ThreadPriority::TimeCritical: {
      // A real-time class where the system allows it; the thread blocks in poll()
      // almost all the time, so it cannot starve the others.
      sched_param param{};
      param.sched_priority = sched_get_priority_min(SCHED_FIFO) + 10;
      if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0) return true;
      return setpriority(PRIO_PROCESS, static_cast<id_t>(tid), -20) == 0;
    }
    case ThreadPriority::Raised: return setpriority(PRIO_PROCESS, static_cast<id_t>(tid), -5) == 0;
    case ThreadPriority::Normal: return setpriority(PRIO_PROCESS, static_cast<id_t>(tid), 0) == 0;
  }
  return false;
}

}  // namespace kestrel
