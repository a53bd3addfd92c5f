// Integer division of the Divide command, apart from the console so it can be checked alone.
#pragma once

#include <cstdint>
#include <limits>

struct IntegerQuotient {
  int64_t quotient = 0;
  int64_t remainder = 0;
};

// Signed 64-bit division that truncates toward zero; the remainder has the dividend's sign
// (7, -2 -> -3, 1; -7, 2 -> -3, -1). The divisor must not be 0: the caller raises the
// "Division by zero" error before it gets here.
//
// The most negative dividend over -1 has no 64-bit quotient; the processor would fault on
// it. The bot shows what two's complement wraps to instead: the quotient stays the most
// negative value and the remainder is 0, so that quotient * divisor + remainder still gives
// the dividend back in 64-bit arithmetic.
constexpr IntegerQuotient divide_truncating(int64_t dividend, int64_t divisor) {
  if (divisor == -1 && dividend == std::numeric_limits<int64_t>::min()) {
    return {dividend, 0};
  }
  return {dividend / divisor, dividend % divisor};
}
