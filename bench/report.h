// One machine-readable line per headline figure, for bench/run_all.sh's summary table:
//   REPORT <TAB> measure <TAB> kestrelink value <TAB> peer <TAB> peer value <TAB> unit <TAB> better
// peer is "-" (and its value 0) where there is nothing to compare with; better is
// "higher" or "lower".
#pragma once

#include <cstdio>

namespace kestrel::bench {

inline void reportRow(const char* measure, double ours, const char* peer, double peerValue,
                      const char* unit, bool higherIsBetter) {
  std::printf("REPORT\t%s\t%.4g\t%s\t%.4g\t%s\t%s\n", measure, ours, peer && *peer ? peer : "-",
              peerValue, unit, higherIsBetter ? "higher" : "lower");
  std::fflush(stdout);
}

}  // namespace kestrel::bench
