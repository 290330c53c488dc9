// Histogram, digit map and legend pages of one field.
#include <array>
#include <cstddef>
#include <cstdint>

#include "bandsim/pages/pages.hpp"
#include "bandsim/report/report.hpp"
#include "bandsim/stats/classes.hpp"

namespace bandsim {

void map_rows(Report& r, const SlabView& f, const MapClasses& c) {
  // Map classes are closed above: LO(L) < value <= HI(L) gives digit L-1;
  // the minimum itself is 0 and a value beyond HI(10) is 9. The map shows
  // every column: NCOL never exceeds 50, so the every-other row and column
  // form for grids wider than 70 columns does not arise.
  LineText line;
  for (int32_t I = 1; I <= f.NROW; ++I) {
    line.clear();
    for (int32_t J = 1; J <= f.NCOL; ++J) put(line, J + 1, fmt_i(map_digit(c, f.z(I, J)), 1));
    r.line(' ', line);
  }
}

void legend_page(Report& r, const MapClasses& c, std::string_view title) {
  r.line_at('1', 30, title);
  r.empty();
  r.line_at(' ', 21, "MAP VALUE");
  LineText line;
  put(line, 36, "LOW RANGE");
  put(line, 51, "HIGH RANGE");
  r.line(' ', line);
  r.empty();
  for (int32_t M = 0; M <= 9; ++M) {
    line.clear();
    put(line, 19, fmt_i(M, 10));
    put(line, 34, fmt_e(c.LO[static_cast<std::size_t>(M)], 10, 2));
    put(line, 49, fmt_e(c.HI[static_cast<std::size_t>(M)], 10, 2));
    r.line(' ', line);
  }
}

void SIMMAP(Report& r, const SlabView& f, const MapClasses& c) {
  r.line_at('1', 30, "HISTOGRAM OF SIMULATION");
  r.empty();
  r.empty();
  HISTAB(r, c.HCOUNT, c.ZMIN, c.ZMAX);

  r.line_at('1', 30, "SIMULATION RESULTS");
  r.empty();
  r.line_at(' ', 19, "IF NCOL.GT.70, THE FOLLOWING");
  r.line_at(' ', 19, "IS EVERY OTHER COLUMN BY EVERY");
  r.line_at(' ', 19, "OTHER ROW.");
  r.empty();
  r.empty();

  map_rows(r, f, c);
  legend_page(r, c, "LEGEND");
}

}  // namespace bandsim
