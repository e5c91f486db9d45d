// Test data made from a seed, so that a failing run can be repeated byte for byte.
#pragma once

#include <cstddef>
#include <string>

namespace kestrel::test {

// n bytes of every value, from a Mersenne twister seeded with `seed`.
std::string randomBytes(size_t n, unsigned seed);

}  // namespace kestrel::test
