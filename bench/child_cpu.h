// What the benchmarks that run partner programs as children share: the CPU time of the
// children reaped so far, and the median of a few runs' figures.
//
// CPU time is taken the way the shell's `time` takes it: read ChildrenCpuSeconds()
// before a program starts and again once it has been reaped (waitpid); the difference is
// that program's user and system time, as long as no other child was reaped meanwhile.
#pragma once

#include <sys/resource.h>

#include <algorithm>
#include <vector>

namespace kestrel::bench {

inline double ChildrenCpuSeconds() {
  rusage u{};
  ::getrusage(RUSAGE_CHILDREN, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The middle value (the upper one of an even count); 0 for none.
inline double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// The value at fraction q (0..1) of the sorted values, by the nearest rank; 0 for none.
inline double Quantile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, size_t(q * double(v.size() - 1) + 0.5))];
}

}  // namespace kestrel::bench
