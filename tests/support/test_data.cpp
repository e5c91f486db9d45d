/*
 * Each byte is the low eight bits of one mt19937 output, so the same seed always gives the same
 * bytes.
 */
#include "support/test_data.h"

#include <random>

namespace kestrel::test {

std::string randomBytes(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(gen() & 0xFF);
  return s;
}

}  // namespace kestrel::test
