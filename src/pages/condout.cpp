// The conditioning results page and the simulated values at the test
// locations.
#include <cassert>
#include <initializer_list>
#include <string>
#include <utility>

#include "bandsim/core/failure.hpp"
#include "bandsim/core/grid.hpp"
#include "bandsim/pages/pages.hpp"

namespace bandsim {

namespace {

// Places each text at its column, in the order listed, to build a heading line.
LineText text_at(std::initializer_list<std::pair<int, const char*>> items) {
  LineText s;
  for (const auto& [col, txt] : items) put(s, col, txt);
  return s;
}

// A table row of five model values after the I10 index; the index field's
// first character is the line's control character.
void model_row(Report& r, int32_t index, const VarModel& m) {
  // Six fields of 10 make a row of 60 characters. It goes out through field_line because the
  // control character is already inside the text; line would take it as a separate argument.
  LineText s;
  s.append(fmt_i(index, 10));
  s.append(fmt_f(m.NUGGET, 10, 3));
  s.append(fmt_f(m.SILL, 10, 3));
  s.append(fmt_f(m.RANGE, 10, 3));
  s.append(fmt_f(m.ANIS, 10, 3));
  s.append(fmt_f(m.RATIO, 10, 3));
  r.field_line(s);
}

}  // namespace

void SINGOUT(Report& r) {
  r.empty();
  r.line(' ', "A-MATRIX IS SINGULAR");
  r.empty();
  r.empty();
}

void CONDOUT(const Deck& t, Report& r) {
  // The loops below index fixed tables with the deck's own counts and do no range checks of their
  // own.
  assert(t.fits_tables());
  const int32_t N = t.NDATA;
  const int32_t NV = t.NVAR;

  // Control character '1' starts a new page in Fortran carriage control.
  r.line('1', text_at({{30, "**** CONDITIONING RESULTS ****"}}));
  r.empty();
  r.line(' ', text_at({{29, "VARIOGRAM PARAMETERS"}}));
  r.empty();
  r.line(' ', text_at({{2, "VARIABLE"}, {15, "NUGGET"}, {28, "SILL"}, {38, "RANGE"}, {50, "ANIS"}, {60, "RATIO"}}));
  r.empty();
  r.empty();
  // K is the printed number and starts at 1; the table starts at 0, hence K - 1.
  for (int32_t K = 1; K <= NV; ++K) model_row(r, K, t.VMODEL[static_cast<std::size_t>(K - 1)]);

  // A single variable has no pairs, so the whole section is left out, heading included.
  if (NV != 1) {
    // Each unordered pair counts once: 3 variables give 3 rows and 5 give 10. The rows show the
    // pair's running number, not the two variables in it.
    const int32_t NPAIR = NV * (NV - 1) / 2;
    r.empty();
    r.empty();
    r.line(' ', text_at({{29, "CROSS-CORRELATION PARAMETERS"}}));
    r.empty();
    r.line(' ', text_at({{6, "PAIR"}, {15, "NUGGET"}, {28, "SILL"}, {38, "RANGE"}, {50, "ANIS"}, {60, "RATIO"}}));
    r.empty();
    r.empty();
    for (int32_t P = 1; P <= NPAIR; ++P) model_row(r, P, t.PMODEL[static_cast<std::size_t>(P - 1)]);
  }

  r.empty();
  r.empty();
  r.line(' ', text_at({{29, "CONDITIONING DATA"}}));
  r.empty();
  // All five variable headings are printed whatever NV is; the rows below fill only the first NV
  // of those columns.
  r.line(' ',
         text_at({{6, "EAST"}, {16, "NORTH"}, {28, "VAR1"}, {39, "VAR2"}, {50, "VAR3"}, {61, "VAR4"}, {72, "VAR5"}}));
  r.empty();
  for (int32_t I = 1; I <= N; ++I) {
    // The first character of the EAST field is the control character.
    LineText s;
    s.append(fmt_f(t.EAST[static_cast<std::size_t>(I - 1)], 10, 3));
    s.append(fmt_f(t.NORTH[static_cast<std::size_t>(I - 1)], 10, 3));
    for (int32_t K = 1; K <= NV; ++K) s.append(fmt_f(t.cval(I, K), 10, 3));
    r.field_line(s);
  }
}

// Prints the value of the grid node assigned to each test location, without interpolation. X and Y
// are the coordinates as given, so they can differ from those of the node. With no test locations
// only the headings appear.
void TESTOUT(const Deck& t, const ZGrid& z, Report& r) {
  assert(t.fits_tables());
  const int32_t N = t.NTEST;
  const int32_t NV = t.NVAR;

  r.line('1', text_at({{30, "SIMULATED VALUES AT TEST LOCATIONS"}}));
  r.empty();
  r.line(' ', text_at({{3, "ROW"},
                       {9, "COL"},
                       {21, "X"},
                       {32, "Y"},
                       {40, "VAR1"},
                       {51, "VAR2"},
                       {62, "VAR3"},
                       {73, "VAR4"},
                       {84, "VAR5"}}));
  r.empty();
  for (int32_t I = 1; I <= N; ++I) {
    const float x = t.XTEST[static_cast<std::size_t>(I - 1)];
    const float y = t.YTEST[static_cast<std::size_t>(I - 1)];
    // Same node assignment as the conditioning data, clamped to the grid.
    const Node nd = node_of(t, x, y);
    LineText s;
    // Only this field is placed by column. The rest are appended, so changing one width shifts
    // everything to its right.
    put(s, 2, fmt_i(nd.row, 4));
    s.append(fmt_i(nd.col, 4));
    s.append(fmt_f(x, 10, 3));
    s.append(fmt_f(y, 10, 3));
    for (int32_t K = 1; K <= NV; ++K) s.append(fmt_f(z.zgrid(nd.row, nd.col, K), 10, 3));
    // Unlike the rows of CONDOUT, this text holds no control character, so a blank one is passed.
    r.line(' ', s);
  }
}

}  // namespace bandsim
