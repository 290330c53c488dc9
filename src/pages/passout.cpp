// The pages of a turning-bands pass: the check of the line directions, the
// histogram of the white noise and the location range of the projection.
#include "bandsim/pages/pages.hpp"
#include "bandsim/report/report.hpp"

namespace bandsim {

void CHECKVEC(const LineDirections& u, Report& r) {
  r.line_at('1', 30, "CHECK ON 15 VECTORS");
  LineText line;
  r.empty();
  r.empty();
  for (int32_t c = 1; c <= 3; ++c) {
    line.clear();
    for (int32_t l = 1; l <= NLINES; ++l) put(line, 2 + 5 * (l - 1), fmt_f(u.uline(c, l), 5, 2));
    r.line(' ', line);
  }
}

void RNDHIST(Report& r, const LineDraws& draws) {
  r.line_at('1', 30, "HISTOGRAM OF RANDOM NUMBERS");
  r.empty();
  r.empty();
  HISTAB(r, draws.HCOUNT, draws.RMIN, draws.RMAX);
}

void PASSOUT(const Deck& d, Report& r, const TbpassResult& pass, double SEED0, double SEED, int32_t K) {
  r.empty();
  LineText line;
  put(line, 4, "LOCATION INDEX RANGE = ");
  put(line, 27, fmt_i(pass.proj.LOCMIN, 10));
  put(line, 37, " TO ");
  put(line, 41, fmt_i(pass.proj.LOCMAX, 10));
  r.line(' ', line);
  r.empty();
  r.empty();
  const LineConstants& lc = pass.draws.lc;
  RUNHDR(d, r, d.NGMAX, lc.NR, lc.KD, lc.C, SEED0, SEED, pass.draws.RMEAN, K);
}

}  // namespace bandsim
