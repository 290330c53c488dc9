// Ten-class frequency table: counts, relative and cumulative frequencies,
// class lower bounds and a bar of asterisks scaled to 50 for the fullest class.
#include <array>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "bandsim/core/failure.hpp"
#include "bandsim/core/precision.hpp"
#include "bandsim/pages/pages.hpp"
#include "bandsim/report/report.hpp"

namespace bandsim {

namespace {

// The total of the counts, refusing what cannot be a tally.
int32_t total_of(const std::array<int32_t, NCLASS>& HCOUNT) {
  int32_t NTOT = 0;
  for (std::size_t I = 0; I < NCLASS; ++I) {
    const int32_t n = HCOUNT[I];
    // The counts are tallies of at most a few thousand values; anything that
    // would overflow the total or the bar scaling below is not a count.
    if (n < 0 || n > std::numeric_limits<int32_t>::max() / 50 || NTOT > std::numeric_limits<int32_t>::max() / 50 - n) {
      throw Failure("histogram class count " + std::to_string(n) + " is out of range");
    }
    NTOT += n;
  }
  return NTOT;
}

}  // namespace

std::array<int32_t, NCLASS> histogram_bars(const std::array<int32_t, NCLASS>& counts) {
  total_of(counts);
  std::array<int32_t, NCLASS> HCOUNT = counts;
  int32_t MAXC = -73057;
  for (int32_t I = 0; I < 10; ++I) {
    if (HCOUNT[I] > MAXC) MAXC = HCOUNT[I];
  }
  // MAXC is 0 only when every class is empty; HCOUNT then stays all zero.
  if (MAXC != 0) {
    for (int32_t I = 0; I < 10; ++I) HCOUNT[I] = (HCOUNT[I] * 50) / MAXC;
  }
  return HCOUNT;
}

void HISTAB(Report& r, const std::array<int32_t, NCLASS>& HCOUNT, float VLOW, float VHIGH) {
  std::array<int32_t, 10> OBS{};
  std::array<float, 10> REL{};
  std::array<float, 10> CUML{};

  const int32_t NTOT = total_of(HCOUNT);

  // With every class empty (a slab of equal values) the frequencies stay 0.0.
  float sum = 0.0f;
  for (int32_t I = 0; I < 10; ++I) {
    OBS[I] = HCOUNT[I];
    if (NTOT != 0) REL[I] = static_cast<float>(HCOUNT[I]) / static_cast<float>(NTOT);
    sum = sum + REL[I];
    CUML[I] = sum;
  }

  constexpr std::string_view BAR = "**************************************************";
  static_assert(BAR.size() == 50);

  const std::array<int32_t, NCLASS> BARS = histogram_bars(HCOUNT);

  // The difference VHIGH - VLOW is carried unrounded into the division.
  const float CLASSW = static_cast<float>((static_cast<LD>(VHIGH) - static_cast<LD>(VLOW)) / static_cast<LD>(10.0f));
  const float BASE = VLOW - CLASSW;

  r.empty();
  r.empty();
  LineText line;
  put(line, 4, "OBS");
  put(line, 10, "REL");
  put(line, 15, "CUML");
  put(line, 22, "LOW");
  r.line(' ', line);
  r.empty();

  for (int32_t I = 1; I <= 10; ++I) {
    const float LOW = static_cast<float>(static_cast<LD>(I) * static_cast<LD>(CLASSW) + static_cast<LD>(BASE));
    line.clear();
    put(line, 1, fmt_i(OBS[I - 1], 6));
    put(line, 7, fmt_f(REL[I - 1], 6, 3));
    put(line, 13, fmt_f(CUML[I - 1], 6, 3));
    put(line, 19, fmt_f(LOW, 6, 1));
    put(line, 27, "+");
    const int32_t n = BARS[static_cast<std::size_t>(I - 1)];
    if (n > 0) put(line, 29, BAR.substr(0, static_cast<std::size_t>(n)));
    r.line(' ', line);
  }

  r.empty();
  line.clear();
  put(line, 1, fmt_i(NTOT, 6));
  r.line(' ', line);
}

}  // namespace bandsim
