// --slice I/N: task I (0-based) of N runs a contiguous block of an
// ensemble's R realisations, fixed by I, N and R alone. The blocks are as
// equal as they can be: R / N realisations each, and one more for the
// first R mod N tasks.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

namespace bandsim {

struct Slice {
  int64_t index = 0;  // I
  int64_t count = 0;  // N; 0 = no slice
  bool given() const { return count > 0; }
};

// The block of task index of count: offset (0-based) of its first
// realisation among the R, and how many it runs.
struct SliceBlock {
  int64_t offset = 0;
  int64_t size = 0;
};
inline SliceBlock slice_block(int64_t index, int64_t count, int64_t R) {
  const int64_t q = R / count;
  const int64_t rem = R % count;
  return {index * q + std::min(index, rem), q + (index < rem ? 1 : 0)};
}

// Reads "I/N" (decimal digits only). Returns "" and sets s, or the reason
// the text is refused (for a message naming the option).
inline std::string parse_slice(std::string_view text, Slice& s) {
  const std::size_t slash = text.find('/');
  const auto digits = [](std::string_view t, int64_t& v) {
    if (t.empty() || t.size() > 9) return false;
    v = 0;
    for (const char c : t) {
      if (c < '0' || c > '9') return false;
      v = 10 * v + (c - '0');
    }
    return true;
  };
  int64_t i = 0;
  int64_t n = 0;
  if (slash == std::string_view::npos || !digits(text.substr(0, slash), i) || !digits(text.substr(slash + 1), n))
    return "takes I/N, task I (0-based) of N tasks, not '" + std::string(text) + "'";
  if (n < 1) return "needs N >= 1 tasks, not '" + std::string(text) + "'";
  if (i >= n) return "needs I from 0 to N - 1, not '" + std::string(text) + "'";
  s.index = i;
  s.count = n;
  return "";
}

// The refusal of a slice of more tasks than realisations, or "".
inline std::string slice_fits(const Slice& s, int64_t R) {
  if (s.count <= R) return "";
  return "'--slice " + std::to_string(s.index) + "/" + std::to_string(s.count) + "' splits " + std::to_string(R) +
         " realisations into more tasks than realisations";
}

}  // namespace bandsim
