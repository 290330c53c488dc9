// The checks of an accepted deck that only warn: see deck_check.hpp. The
// texts are formed in fixed storage, so that a run that warns still makes
// no heap allocation.
#include "bandsim/conditioning/deck_check.hpp"

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "bandsim/core/grid.hpp"
#include "bandsim/core/limits.hpp"
#include "bandsim/core/precision.hpp"
#include "bandsim/models/coregionalisation.hpp"

namespace bandsim {

namespace {

// A value derived from the deck's (a difference, a bound), to 6 significant
// digits: what it says, without the noise of its last bits.
float six(double v) {
  // The text has at most 13 characters, as in -1.23457e-308, so it fits. Reading it back gives the
  // float nearest to the six-digit decimal: 0.30000001192 becomes "0.3" and then 0.3f.
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.6g", v);
  return std::strtof(buf, nullptr);
}

// A model record as the reader names it, with its number.
struct ModelRef {
  // Both members are references into the deck, so a ModelRef must not outlive the deck it was made
  // from.
  const VarModel& m;
  const ModelLines& lines;
  bool pair = false;
  int32_t var = 0;  // the variable of a direct model
};

// Appends to t and hands the same text back, so that a caller can go on with << after the name.
// For the pair model var is not read.
WarningText& name_of(WarningText& t, const ModelRef& r) {
  if (r.pair) return t << "the pair variogram model (variables 1 and 2)";
  return t << "the variogram model of variable " << r.var;
}

// Adds a warning for each value of the model that makes no sense; true when
// it adds none.
bool check_model(const ModelRef& r, std::string_view file, Warnings& w) {
  const VarModel& m = r.m;
  // The result is read off the growth of w: the size is kept here and compared at the end. The
  // tests are independent of each other, so one bad model can give several warnings.
  const std::size_t before = w.size();
  // With sill 2 and nugget -0.5 the covariance just off distance 0 is 2.5, above the 2 at distance
  // 0. The difference is taken in double and then cut to six digits.
  if (m.NUGGET < 0.0f) {
    WarningText t = warning_at(file, r.lines.NUGGET);
    t << "the nugget of ";
    name_of(t, r) << " is " << m.NUGGET << ", below 0: the covariance just off distance 0 (the sill minus the nugget, "
                  << six(static_cast<double>(m.SILL) - static_cast<double>(m.NUGGET))
                  << ") is above the covariance at distance 0 (the sill, " << m.SILL
                  << "), which no variogram model gives";
    w.add(t.view());
  }
  // With sill 1 and nugget 3 the text gives -2 as the covariance just off distance 0, from where
  // it rises to 0 at the range.
  if (m.SILL < m.NUGGET) {
    WarningText t = warning_at(file, r.lines.SILL);
    t << "the sill of ";
    name_of(t, r) << " is " << m.SILL << ", below its nugget " << m.NUGGET
                  << ": the covariance rises with distance instead of falling (from the sill minus the nugget, "
                  << six(static_cast<double>(m.SILL) - static_cast<double>(m.NUGGET))
                  << ", just off distance 0 to 0 at the range)";
    w.add(t.view());
  }
  // Written as a negated comparison so that a NaN sill is caught too; SILL <= 0 would be false for
  // it.
  if (!(m.SILL > 0.0f)) {
    WarningText t = warning_at(file, r.lines.SILL);
    t << "the sill of ";
    name_of(t, r) << " is " << m.SILL << ", not above 0: the covariance at distance 0, the variance of "
                  << (r.pair ? "the sum of the two variables" : "the variable") << ", is 0 or negative";
    w.add(t.view());
  }
  if (!(m.RANGE > 0.0f)) {
    WarningText t = warning_at(file, r.lines.RANGE);
    t << "the range of ";
    name_of(t, r) << " is " << m.RANGE << ", not above 0: the covariance of the model is 0 at every distance, even at "
                  << "distance 0, as if " << (r.pair ? "the sum of the two variables" : "the variable")
                  << " had no variance";
    w.add(t.view());
  }
  // Zero and negative ratios have different effects, so the text branches. Because the ratio is
  // squared, its sign drops out: -2 acts as 2.
  if (!(m.RATIO > 0.0f)) {
    WarningText t = warning_at(file, r.lines.RATIO);
    t << "the anisotropy ratio of ";
    name_of(t, r) << " is " << m.RATIO << ", not above 0: ";
    if (m.RATIO == 0.0f) {
      t << "distances across the anisotropy direction count for nothing (the range across it is infinite)";
    } else {
      t << "distances across the anisotropy direction are multiplied by it and squared, so the model acts as with "
           "the ratio "
        << -m.RATIO;
    }
    w.add(t.view());
  }
  return w.size() == before;
}

// A range shorter than a cell or far beyond the grid is most often a typo
// (2500 for 250): the run takes it, and says what it does.
void check_range(const ModelRef& r, const Deck& d, std::string_view file, Warnings& w) {
  const double range = static_cast<double>(r.m.RANGE);
  if (!(range > 0.0) || !std::isfinite(range)) return;  // a range not above 0 has its own warning
  const double dx = std::fabs(static_cast<double>(d.DX));
  const double dy = std::fabs(static_cast<double>(d.DY));
  // The shorter side of a cell. With DY = 0 it is 0, and since the range is above 0 here, the test
  // for a range below one cell cannot then succeed.
  const double cell = dx < dy ? dx : dy;
  // For 100 columns and 50 rows of 10 x 10 cells the diagonal is hypot(1000, 500), about 1118, so
  // the second warning starts above a range of about 11180.
  const double diagonal = std::hypot(static_cast<double>(d.NCOL) * dx, static_cast<double>(d.NROW) * dy);
  if (range < cell) {
    WarningText t = warning_at(file, r.lines.RANGE);
    t << "the range of ";
    name_of(t, r) << " is " << r.m.RANGE << ", less than one cell (" << six(cell)
                  << "): along the anisotropy direction it correlates no two nodes of the grid (a typo?)";
    w.add(t.view());
  } else if (range > 10.0 * diagonal) {
    // Ten diagonals make the longest separation a tenth of the range. A spherical variogram has by
    // then risen by 1.5 x 0.1 - 0.5 x 0.001 = 0.1495 of its way, which is where the 15 % in the
    // text comes from.
    WarningText t = warning_at(file, r.lines.RANGE);
    t << "the range of ";
    name_of(t, r) << " is " << r.m.RANGE << ", more than ten times the diagonal of the grid (" << six(diagonal)
                  << "): along the anisotropy direction the variogram rises across the whole grid less than 15 % of "
                     "the way from the nugget to the sill (a typo?)";
    w.add(t.view());
  }
}

void check_cells(const Deck& d, std::string_view file, Warnings& w) {
  // With XMIN 1000 and DX -10, column 1 lies at 1000 + 0.5 x (-10) = 995, just west of the edge.
  if (d.DX < 0.0f) {
    WarningText t = warning_at(file, d.lines.DX);
    t << "the cell size in X (DX) is " << d.DX
      << ", below 0: the columns run west from the west edge XMIN instead of east (node (r, c) lies at east XMIN + "
         "(c - 0.5) DX), column 1 lying just west of XMIN";
    w.add(t.view());
  }
  // With YMAX 500 and DY -10, row 1 lies at 500 - 0.5 x (-10) = 505, north of the edge.
  if (d.DY < 0.0f) {
    WarningText t = warning_at(file, d.lines.DY);
    t << "the cell size in Y (DY) is " << d.DY
      << ", below 0: the rows run north from the north edge YMAX instead of south (node (r, c) lies at north YMAX - "
         "(r - 0.5) DY), row 1 lying just north of YMAX";
    w.add(t.view());
  } else if (d.DY == 0.0f) {
    WarningText t = warning_at(file, d.lines.DY);
    t << "the cell size in Y (DY) is 0: every row lies at north YMAX, so the nodes of a column share one place "
         "(the cell size in Y only places the nodes; the simulation does not use it)";
    w.add(t.view());
  }
  // The lag step is a whole-number division, so NCOL equal to NLAG already gives a step of 1 and
  // no warning.
  if (d.NCOL < NLAG) {
    WarningText t = warning_at(file, d.lines.NCOL);
    t << "the grid has " << d.NCOL << " columns, fewer than " << NLAG
      << ": the lag step of the variogram pages (LAGINC, the columns divided by " << NLAG
      << ", rounded down) is 0 columns, so every variogram page of the report, and the experimental variogram on "
         "every picture, shows 0";
    w.add(t.view());
  }
}

// The area of the cells: east from XMIN over NCOL cells, north from YMAX
// over NROW cells, whatever the signs of the cell sizes.
struct Extent {
  LD west = 0.0L, east = 0.0L, south = 0.0L, north = 0.0L;
};
// Orders the two ends of each axis, because a negative cell size swaps them. With XMIN 1000 and 50
// columns of -10 the ends are 1000 and 500, so west is 500 and east is 1000. The comparisons in
// outside rely on west <= east and south <= north.
Extent extent_of(const Deck& d) {
  const LD x0 = static_cast<LD>(d.XMIN);
  const LD x1 = grid_east_end(d);
  const LD y0 = static_cast<LD>(d.YMAX);
  const LD y1 = grid_north_end(d);
  return Extent{x0 < x1 ? x0 : x1, x0 < x1 ? x1 : x0, y0 < y1 ? y0 : y1, y0 < y1 ? y1 : y0};
}

// Where (east, north) lies outside the cells, as "north and east of the
// grid"; false when it lies inside them or on their edge.
bool outside(const Extent& g, float east, float north, WarningText& t) {
  const LD e = static_cast<LD>(east);
  const LD n = static_cast<LD>(north);
  // The comparisons are strict, so a point exactly on an edge counts as inside. Each axis is
  // judged alone, and at most one word is chosen for it.
  const char* ns = n > g.north ? "north" : n < g.south ? "south" : nullptr;
  const char* ew = e > g.east ? "east" : e < g.west ? "west" : nullptr;
  // Leaves before anything is written, so t is unchanged for a point inside the cells.
  if (ns == nullptr && ew == nullptr) return false;
  if (ns != nullptr) t << ns;
  if (ns != nullptr && ew != nullptr) t << " and ";
  if (ew != nullptr) t << ew;
  t << " of the grid (whose cells span east " << six(static_cast<double>(g.west)) << " to "
    << six(static_cast<double>(g.east)) << ", north " << six(static_cast<double>(g.south)) << " to "
    << six(static_cast<double>(g.north)) << ")";
  return true;
}

// Under-sampling is on or off: a flag other than 0 and 1 is read as 1.
void check_undersampling(const Deck& d, std::string_view file, Warnings& w) {
  if (d.IUNDER == 0 || d.IUNDER == 1) return;
  WarningText t = warning_at(file, d.lines.IUNDER);
  t << "the under-sampling flag is " << d.IUNDER << ", neither 0 nor 1: it is read as 1, so a datum value of exactly "
    << "0.0 means \"not sampled\" and takes no part in the co-kriging";
  w.add(t.view());
}

void check_locations(const Deck& d, std::string_view file, Warnings& w) {
  const Extent g = extent_of(d);
  for (int32_t i = 1; i <= d.NDATA; ++i) {
    const auto k = static_cast<std::size_t>(i - 1);
    // The place is worked out in a text of its own, because the warning must open with its line
    // number and the datum's coordinates. A fresh one for each datum keeps the words of an earlier
    // one out.
    WarningText where;
    if (!outside(g, d.EAST[k], d.NORTH[k], where)) continue;
    const Node n = node_of(d, d.EAST[k], d.NORTH[k]);
    WarningText t = warning_at(file, d.lines.data[k]);
    t << "conditioning datum " << i << " (north " << d.NORTH[k] << ", east " << d.EAST[k] << ") lies " << where.view()
      << ": its simulated value is taken at the nearest edge node, row " << n.row << ", column " << n.col;
    w.add(t.view());
  }
  // The test locations are looked at only when the deck reads them; the data above are checked
  // regardless.
  if (!d.reads_tests()) return;
  for (int32_t j = 1; j <= d.NTEST; ++j) {
    const auto k = static_cast<std::size_t>(j - 1);
    WarningText where;
    // XTEST is the east coordinate and YTEST the north one, in the order that outside and node_of
    // take them.
    if (!outside(g, d.XTEST[k], d.YTEST[k], where)) continue;
    const Node n = node_of(d, d.XTEST[k], d.YTEST[k]);
    WarningText t = warning_at(file, d.lines.test[k]);
    t << "test location " << j << " (east " << d.XTEST[k] << ", north " << d.YTEST[k] << ") lies " << where.view()
      << ": its simulated values are listed at the nearest edge node, row " << n.row << ", column " << n.col;
    w.add(t.view());
  }
}

// Reads two direct models and the first pair model, so it may be called only for a deck of two
// variables. It adds at most one warning: the sill at distance 0 comes first, and the matrix as a
// whole is reported only when that sill is in bounds.
void check_pair(const Deck& d, std::string_view file, Warnings& w) {
  const models::PairValidity v = models::pair_validity(d);
  if (v.kind == models::PairValidity::Kind::Valid) return;
  const VarModel& p = d.PMODEL[0];
  const float S1 = d.VMODEL[0].SILL;
  const float S2 = d.VMODEL[1].SILL;
  if (v.kind == models::PairValidity::Kind::SillOutside) {
    WarningText t = warning_at(file, d.lines.PMODEL[0].SILL);
    // The variance of a sum is S1 + S2 + 2 C12, which gives C12 here. With S1 = 4 and S2 = 1 the
    // pair sill must lie in [1, 9]; a sill of 12 gives C12 = 3.5, more than sqrt(4 x 1) = 2.
    const double c0 = (static_cast<double>(p.SILL) - S1 - S2) * 0.5;
    t << "the sill of the pair variogram model (variables 1 and 2), the variance of the sum of the two variables, is "
      << p.SILL << ", outside [(sqrt(S1) - sqrt(S2))^2, (sqrt(S1) + sqrt(S2))^2] = [" << six(v.low) << ", "
      << six(v.high) << "] for the sills S1 = " << S1 << " and S2 = " << S2
      << " of the models of variables 1 and 2 (lines " << d.lines.VMODEL[0].SILL << " and " << d.lines.VMODEL[1].SILL
      << "): the cross-covariance at distance 0, (sill - S1 - S2) / 2 = " << six(c0)
      << ", is larger in size than sqrt(S1 S2) = " << six(std::sqrt(static_cast<double>(S1) * S2))
      << ", which no two variables can have, so the co-kriging weights have no meaning";
    w.add(t.view());
    return;
  }
  // Reached when the pair's sill is in bounds but the covariances over the data locations still do
  // not form a positive definite block. The text points to all three model records, since no
  // single value is to blame.
  WarningText t = warning_at(file, d.lines.PMODEL[0].record);
  t << "the variogram models of variables 1 and 2 (lines " << d.lines.VMODEL[0].record << " and "
    << d.lines.VMODEL[1].record
    << ") and the pair variogram model cannot form a valid co-regionalisation: the covariance block of the "
       "co-kriging matrix (the "
    << v.locations << (v.locations == 1 ? " data location" : " distinct data locations")
    << " x 2 variables, without the rows of the unbiasedness conditions) is not positive definite, so the co-kriging "
       "may find its matrix singular or give weights without meaning";
  w.add(t.view());
}

}  // namespace

// The cells are checked for every deck; the models, the under-sampling flag and the locations
// matter only to a conditioned one. The warnings are added in the order of these calls.
void check_deck(const Deck& d, std::string_view file, Warnings& w) {
  check_cells(d, file, w);
  if (!d.conditioned()) return;
  bool models_make_sense = true;
  // The second bound keeps the index inside the model arrays, whatever NVAR holds.
  for (int32_t k = 1; k <= d.NVAR && k <= MAXVAR; ++k) {
    const auto i = static_cast<std::size_t>(k - 1);
    const ModelRef r{d.VMODEL[i], d.lines.VMODEL[i], false, k};
    // check_model stands on the left of && so that it runs even after an earlier model has failed.
    // The other way round, the short circuit would drop the warnings of every later model.
    models_make_sense = check_model(r, file, w) && models_make_sense;
    check_range(r, d, file, w);
  }
  if (d.NVAR == 2) {
    const ModelRef r{d.PMODEL[0], d.lines.PMODEL[0], true, 0};
    models_make_sense = check_model(r, file, w) && models_make_sense;
    check_range(r, d, file, w);
    // A pair of models that each make no sense has been named already.
    if (models_make_sense) check_pair(d, file, w);
  }
  check_undersampling(d, file, w);
  check_locations(d, file, w);
}

// Explains a singular co-kriging matrix by searching the data for likely causes: data at one
// place, data on one node, and data without a value. All findings become clauses of a single
// warning. It is added even when none is found, and then says so.
void note_singular(const Deck& d, std::string_view file, Warnings& w) {
  // Capped at the size of the arrays below, which are indexed by datum.
  const int32_t N = d.NDATA < MAXDATA ? d.NDATA : MAXDATA;
  // Each datum's group: the first datum at its place, or else the first on
  // its node.
  std::array<int32_t, MAXDATA> same_place{};
  std::array<int32_t, MAXDATA> same_node{};
  std::array<Node, MAXDATA> node{};
  for (int32_t i = 0; i < N; ++i) {
    const auto k = static_cast<std::size_t>(i);
    node[k] = node_of(d, d.EAST[k], d.NORTH[k]);
    same_place[k] = i;
    same_node[k] = i;
    // Earlier data already hold the head of their group, so copying the entry of any match gives
    // the first member, and going on after a match changes nothing. If data 1, 3 and 4 share a
    // place, datum 4 first takes head 0 through datum 3 and then again from datum 1.
    for (int32_t j = i - 1; j >= 0; --j) {
      const auto q = static_cast<std::size_t>(j);
      if (d.EAST[q] == d.EAST[k] && d.NORTH[q] == d.NORTH[k]) same_place[k] = same_place[q];
      if (node[q].row == node[k].row && node[q].col == node[k].col) same_node[k] = same_node[q];
    }
  }
  WarningText list;
  // 0 stands for no finding yet. The first clause sets it, and the warning is then placed at that
  // deck line.
  int32_t first_line = 0;
  // One clause per group of two or more: at one place, else on one node.
  const auto group = [&](const std::array<int32_t, MAXDATA>& of, int32_t head, bool place) {
    int32_t members = 0;
    for (int32_t i = 0; i < N; ++i) members += of[static_cast<std::size_t>(i)] == head ? 1 : 0;
    if (members < 2) return;
    const auto h = static_cast<std::size_t>(head);
    if (first_line == 0) first_line = d.lines.data[h];
    list << (list.view().empty() ? "" : "; ") << "conditioning data ";
    int32_t shown = 0;
    for (int32_t i = 0; i < N; ++i) {
      if (of[static_cast<std::size_t>(i)] != head) continue;
      ++shown;
      list << (shown == 1         ? ""
               : shown == members ? " and "
                                  : ", ")
           << (i + 1) << " (line " << d.lines.data[static_cast<std::size_t>(i)] << ")";
    }
    if (place) {
      list << " lie at one place (north " << d.NORTH[h] << ", east " << d.EAST[h] << ")";
    } else {
      list << " fall on one node (row " << node[h].row << ", column " << node[h].col << ")";
    }
  };
  for (int32_t i = 0; i < N; ++i) {
    // An entry that points to itself is the head of its group, so each group is visited once.
    // Groups of one are turned away inside the lambda.
    if (same_place[static_cast<std::size_t>(i)] == i) group(same_place, i, true);
  }
  for (int32_t i = 0; i < N; ++i) {
    // A node group other than one place group.
    if (same_node[static_cast<std::size_t>(i)] != i) continue;
    // A node group whose members all lie at one place has been listed above and is skipped. If
    // data 1 and 2 share a place and datum 3 falls on the same node from elsewhere, the first pass
    // names 1 and 2, and this one names all three.
    bool one_place = true;
    for (int32_t j = 0; j < N; ++j) {
      const auto q = static_cast<std::size_t>(j);
      if (same_node[q] == i && same_place[q] != same_place[static_cast<std::size_t>(i)]) one_place = false;
    }
    if (!one_place) group(same_node, i, false);
  }
  // Under-sampling drops every entry of a datum without any value.
  if (d.undersampled()) {
    for (int32_t i = 0; i < N; ++i) {
      bool none = true;
      // One value is enough to keep a datum out of the list. missing counts data from 1, hence i +
      // 1.
      for (int32_t k = 1; k <= d.NVAR && k <= MAXVAR; ++k) none = none && d.missing(i + 1, k);
      if (!none) continue;
      if (first_line == 0) first_line = d.lines.data[static_cast<std::size_t>(i)];
      list << (list.view().empty() ? "" : "; ") << "conditioning datum " << (i + 1) << " (line "
           << d.lines.data[static_cast<std::size_t>(i)] << ") has no value (under-sampling reads every 0.0 as not "
           << "sampled)";
    }
  }
  // Without a finding there is no line to blame, so the warning falls back on the line of the
  // first datum.
  WarningText t = warning_at(file, first_line != 0 ? first_line : d.lines.data[0]);
  t << "the co-kriging matrix is singular (A-MATRIX IS SINGULAR): the report ends after the unconditional fields; ";
  if (list.view().empty()) {
    t << "no two conditioning data lie at one place or fall on one node"
      << (d.undersampled() ? ", and every datum has a value" : "");
  } else {
    t << list.view();
  }
  w.add(t.view());
}

}  // namespace bandsim
