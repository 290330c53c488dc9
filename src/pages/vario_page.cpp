// The variogram page: the row variogram by lag class, then the mean and
// variance of the field.
#include "bandsim/pages/pages.hpp"
#include "bandsim/report/report.hpp"

namespace bandsim {

void VARIO(Report& r, const VarioResult& v) {
  r.line_at('1', 30, "VARIOGRAM RESULTS");
  LineText line;
  r.empty();
  line.clear();
  put(line, 24, "CLASS");
  put(line, 34, "GAMMA");
  r.line(' ', line);
  r.empty();
  for (int32_t L = 1; L <= NLAG; ++L) {
    line.clear();
    put(line, 19, fmt_i(L, 10));
    put(line, 30, fmt_f(v.gamma.GAM[static_cast<std::size_t>(L - 1)], 10, 3));
    r.line(' ', line);
  }
  r.empty();
  r.line_at(' ', 29, "MEAN AND VARIANCE OF THE SIMULATION");
  line.clear();
  put(line, 19, "MEAN = ");
  put(line, 26, fmt_e(v.FMEAN, 15, 3));
  put(line, 51, "VARIANCE = ");
  put(line, 62, fmt_e(v.FVAR, 15, 3));
  r.line(' ', line);
  r.empty();
}

}  // namespace bandsim
