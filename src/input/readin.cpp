// READIN: the input parameter file, record by record, into the tables.
//
// Every value that would stop the run later (a table overflow, a window too
// wide for the line tables, a seed the generator cannot use, a division by
// zero) is refused here, before anything is printed, with the file and the
// line of the value.
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <string>
#include <utility>

#include "bandsim/core/limits.hpp"
#include "bandsim/core/linerules.hpp"
#include "bandsim/input/input.hpp"
#include "freeformat.hpp"

namespace bandsim {

namespace {

// Degrees to radians, one unit in the last place below the single-precision
// value of pi/180.
constexpr float kDegToRad = 0.01745329f;

constexpr const char* kDataEnd =
    "the list of conditioning data ends with a record whose north and east coordinates are both 0";
constexpr const char* kTestEnd = "the list of test locations ends with a record of two zeros";

// Shortest text that reads back as the same value.
std::string show(float v) {
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}
std::string show(double v) {
  char buf[40];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

// An item name with numbers in it.
class Name {
 public:
  template <typename... A>
  explicit Name(const char* fmt, A... a) {
    std::snprintf(text_, sizeof text_, fmt, a...);
  }
  operator const char*() const { return text_; }

 private:
  char text_[128];
};

// The range of the spatial structure sets the half-width of the moving window
// of the line processes, NR = trunc(SRANGE / (DX x 2.0)) points, which must
// be at least 1 and keep the lines, NGMAX + 2 NR + 1 points, within a line
// table.
void check_window(const ListReader& rd, const DeckTables& t, int32_t k, int32_t line) {
  const float srange = t.SRANGE[static_cast<std::size_t>(k - 1)];
  const Window w = window_of(srange, t.DX, t.NGMAX);
  if (w.status == WindowStatus::Ok) return;
  // The texts behind a refusal, built only when there is one.
  const std::string range =
      "the range of the spatial structure of variable " + std::to_string(k) + " (" + show(srange) + ")";
  const std::string cell = "the cell size in X (" + show(t.DX) + ")";
  switch (w.status) {
    case WindowStatus::Ok:
      return;
    case WindowStatus::NotFinite:
      rd.fail(line, range + " divided by twice " + cell +
                        " is not a finite number, so it sets no half-width of the moving window");
    case WindowStatus::BeyondInt32:
      rd.fail(line, range + " divided by twice " + cell +
                        " is beyond the 32-bit integer range, so it sets no half-width of the moving window the line "
                        "tables can take");
    case WindowStatus::BelowOne:
      rd.fail(line, range + " must be at least twice " + cell +
                        ": it sets the half-width of the moving window, trunc(range / (2 x cell size in X)) = " +
                        std::to_string(w.NR) + ", which must be at least 1");
    case WindowStatus::TooLong:
      rd.fail(line, range + " is too long for the line tables: with " + cell +
                        " it sets a moving window of half-width trunc(range / (2 x cell size in X)) = " +
                        std::to_string(w.NR) + ", and lines of trunc(sqrt(rows^2 + columns^2) + 5) + 2 x " +
                        std::to_string(w.NR) + " + 1 = " + std::to_string(t.NGMAX) + " + " +
                        std::to_string(2 * static_cast<int64_t>(w.NR)) + " + 1 = " + std::to_string(w.points) +
                        " points are more than " + std::to_string(MAXLINE));
  }
}

// Lines after the last record that hold anything but blanks are not read:
// a warning names them and the record that ended the reading (ended says
// what it was). Text after the last value on the last record's own line is
// ignored by design and not counted.
template <typename Ended>
void warn_rest(ListReader& rd, Warnings& warnings, const Ended& ended) {
  const ListReader::Rest r = rd.rest_of_file();
  if (r.first == 0) return;
  // Appended piece by piece: GCC 12 warns wrongly (-Wrestrict) of a literal
  // joined to a temporary string here.
  std::string m(rd.file());
  m.append(":").append(std::to_string(r.first));
  const char* these = "these lines hold";
  const char* they = "they are";
  if (r.cut) {
    these = "this line and the lines after it hold";
  } else if (r.last == r.first) {
    these = "this line holds";
    they = "it is";
  } else {
    m.append("-").append(std::to_string(r.last));
  }
  m.append(": ").append(these).append(" values after the last record the run reads (");
  m.append(ended()).append("); ").append(they).append(" ignored");
  warnings.add(m);
}

// of names the model in the items' names; record and number name its record
// (see ListReader::begin_record).
void read_model(ListReader& rd, VarModel& m, ModelLines& at, const char* of, const char* record, int32_t number) {
  rd.begin_record(record, number);
  rd.item(m.NUGGET, Name("the nugget of %s", of));
  at.NUGGET = rd.item_line();
  rd.item(m.SILL, Name("the sill of %s", of));
  at.SILL = rd.item_line();
  rd.item(m.RANGE, Name("the range of %s", of));
  at.RANGE = rd.item_line();
  rd.item(m.ANIS, Name("the anisotropy angle of %s", of));
  at.ANIS = rd.item_line();
  rd.item(m.RATIO, Name("the anisotropy ratio of %s", of));
  at.RATIO = rd.item_line();
  at.record = rd.record_line();
  rd.end_record();
  m.ANIS = kDegToRad * m.ANIS;
}

}  // namespace

Deck::Deck(const DeckTables& t)
    : NVAR(t.NVAR),
      NROW(t.NROW),
      NCOL(t.NCOL),
      DX(t.DX),
      DY(t.DY),
      YMAX(t.YMAX),
      XMIN(t.XMIN),
      NGMAX(t.NGMAX),
      SEED0(t.SEED0),
      SRANGE(t.SRANGE),
      VNOISE(t.VNOISE),
      TMEAN(t.TMEAN),
      TVAR(t.TVAR),
      HCOEF(t.HCOEF),
      ICOND(t.ICOND),
      ITEST(t.ITEST),
      IUNDER(t.IUNDER),
      ITRANS(t.ITRANS),
      VMODEL(t.VMODEL),
      PMODEL(t.PMODEL),
      NDATA(t.NDATA),
      NTEST(t.NTEST),
      EAST(t.EAST),
      NORTH(t.NORTH),
      CVAL(t.CVAL),
      XTEST(t.XTEST),
      YTEST(t.YTEST),
      lines(t.lines) {}

Deck READIN(InputFile& in, Warnings& warnings) {
  ListReader rd(in.stream(), in.name(), &warnings);
  DeckTables t{};

  // 1: number of variables.
  rd.begin_record("the number of variables");
  rd.item(t.NVAR, "the number of variables");
  const int32_t nvar_line = rd.item_line();
  rd.end_record();
  static_assert(MAXVAR == 2, "the message says '1 or MAXVAR'");
  if (!nvar_fits(t.NVAR)) {
    rd.fail(nvar_line,
            "the number of variables must be 1 or " + std::to_string(MAXVAR) + ", found " + std::to_string(t.NVAR));
  }

  // 2: grid size and cell sizes.
  rd.begin_record("the grid");
  rd.item(t.NROW, "the number of rows");
  const int32_t nrow_line = rd.item_line();
  rd.item(t.NCOL, "the number of columns");
  const int32_t ncol_line = rd.item_line();
  rd.item(t.DX, "the cell size in X");
  const int32_t dx_line = rd.item_line();
  rd.item(t.DY, "the cell size in Y");
  const int32_t dy_line = rd.item_line();
  t.lines.NCOL = ncol_line;
  t.lines.DX = dx_line;
  t.lines.DY = dy_line;
  const int32_t grid_line = rd.record_line();
  rd.end_record();
  if (!rows_fit(t.NROW)) {
    rd.fail(nrow_line,
            "the number of rows must be 1 to " + std::to_string(MAXROW) + ", found " + std::to_string(t.NROW));
  }
  if (!cols_fit(t.NCOL)) {
    rd.fail(ncol_line,
            "the number of columns must be 1 to " + std::to_string(MAXCOL) + ", found " + std::to_string(t.NCOL));
  }
  if (t.NROW == 1 && t.NCOL == 1) {
    rd.fail(grid_line, "a grid of one single node (1 row, 1 column) cannot be simulated: no variance can be formed");
  }

  t.NGMAX = ngmax_of(t.NROW, t.NCOL);

  // 3: north and west edges.
  rd.begin_record("the north and west edges");
  rd.item(t.YMAX, "the maximum Y coordinate");
  rd.item(t.XMIN, "the minimum X coordinate");
  rd.end_record();

  // 4: beginning seed.
  rd.begin_record("the beginning random seed");
  rd.item(t.SEED0, "the beginning random seed");
  const int32_t seed_line = rd.item_line();
  rd.end_record();
  if (!(t.SEED0 >= 1.0 && t.SEED0 <= 2147483646.0 && t.SEED0 == std::trunc(t.SEED0))) {
    rd.fail(seed_line, "the beginning random seed must be a whole number from 1 to 2147483646, found " + show(t.SEED0));
  }

  // 5: transformation flag.
  rd.begin_record("the transformation flag");
  rd.item(t.ITRANS, "the transformation flag");
  rd.end_record();

  // 6: one record per variable, Hermite or linear form.
  for (int32_t k = 1; k <= t.NVAR; ++k) {
    const auto i = static_cast<std::size_t>(k - 1);
    int32_t srange_line = 0;
    rd.begin_record("the transformation of variable %d", k);
    if (t.ITRANS == 1) {
      for (int32_t n = 1; n <= NHERM; ++n) {
        rd.item(t.HCOEF[Deck::hcoef_at(n, k)], Name("Hermite coefficient %d of variable %d", n, k));
      }
      rd.item(t.SRANGE[i], Name("the range of the spatial structure of variable %d", k));
      srange_line = rd.item_line();
      rd.end_record();
      t.VNOISE[i] = 0.0f;
    } else {
      rd.item(t.TVAR[i], Name("the target variance of variable %d", k));
      const int32_t tvar_line = rd.item_line();
      rd.item(t.TMEAN[i], Name("the target mean of variable %d", k));
      rd.item(t.SRANGE[i], Name("the range of the spatial structure of variable %d", k));
      srange_line = rd.item_line();
      rd.item(t.VNOISE[i], Name("the variance of the spatial noise of variable %d", k));
      const int32_t vnoise_line = rd.item_line();
      rd.end_record();
      if (t.TVAR[i] < 0.0f) {
        rd.fail(tvar_line, "the target variance of variable " + std::to_string(k) + " must not be negative, found " +
                               show(t.TVAR[i]));
      }
      if (t.VNOISE[i] < 0.0f) {
        rd.fail(vnoise_line, "the variance of the spatial noise of variable " + std::to_string(k) +
                                 " must not be negative, found " + show(t.VNOISE[i]));
      }
    }
    t.lines.SRANGE[static_cast<std::size_t>(k - 1)] = srange_line;
    check_window(rd, t, k, srange_line);
  }

  // 7: conditioning flag.
  rd.begin_record("the conditioning flag");
  rd.item(t.ICOND, "the conditioning flag");
  const int32_t icond_line = rd.item_line();
  rd.end_record();
  if (t.ICOND == 0) {
    warn_rest(rd, warnings, [&] {
      return "the conditioning flag on line " + std::to_string(icond_line) +
             " is 0, so no model, datum or test record is read";
    });
    return Deck(t);
  }

  // The co-kriging divides by the cell size.
  if (t.DX == 0.0f) rd.fail(dx_line, "the cell size in X must not be 0 in a conditioned run, found " + show(t.DX));
  if (t.DY == 0.0f) rd.fail(dy_line, "the cell size in Y must not be 0 in a conditioned run, found " + show(t.DY));

  // 8: direct variogram models.
  for (int32_t k = 1; k <= t.NVAR; ++k) {
    read_model(rd, t.VMODEL[static_cast<std::size_t>(k - 1)], t.lines.VMODEL[static_cast<std::size_t>(k - 1)],
               Name("the variogram model of variable %d", k), "the variogram model of variable %d", k);
  }

  // 9: pair variogram models.
  if (t.NVAR != 1) {
    const int32_t NPAIR = t.NVAR * (t.NVAR - 1) / 2;
    for (int32_t p = 1; p <= NPAIR; ++p) {
      read_model(rd, t.PMODEL[static_cast<std::size_t>(p - 1)], t.lines.PMODEL[static_cast<std::size_t>(p - 1)],
                 "the pair variogram model (variables 1 and 2)", "the pair variogram model of variables 1 and 2", 0);
    }
  }

  // 10: under-sampling flag.
  rd.begin_record("the under-sampling flag");
  rd.item(t.IUNDER, "the under-sampling flag");
  t.lines.IUNDER = rd.item_line();
  rd.end_record();

  // 11: conditioning data, up to a record at north = east = 0. The scratch
  // values keep what the previous record left in them (a null repeats it).
  std::array<float, MAXVAR> value{};
  float north = 0.0f;
  float east = 0.0f;
  for (;;) {
    const int32_t i = t.NDATA + 1;
    rd.begin_record("conditioning datum %d", i);
    rd.set_eof_hint(kDataEnd);
    for (int32_t k = 1; k <= t.NVAR; ++k) {
      rd.item(value[static_cast<std::size_t>(k - 1)], Name("the value of variable %d of conditioning datum %d", k, i));
    }
    rd.item(north, Name("the north coordinate of conditioning datum %d", i));
    rd.item(east, Name("the east coordinate of conditioning datum %d", i));
    const int32_t line = rd.record_line();
    rd.end_record();
    if (north == 0.0f && east == 0.0f) {
      if (t.NDATA == 0) {
        rd.fail(line,
                "a conditioned run needs at least one conditioning datum before the closing record "
                "(north and east coordinates both 0)");
      }
      break;
    }
    if (t.NDATA == MAXDATA) {
      rd.fail(line, "more than " + std::to_string(MAXDATA) + " conditioning data (the tables hold " +
                        std::to_string(MAXDATA) + ")");
    }
    if (i > max_data_in_matrix(t.NVAR)) {
      rd.fail(line, "more than " + std::to_string(max_data_in_matrix(t.NVAR)) + " conditioning data with " +
                        std::to_string(t.NVAR) + " variables (the co-kriging matrix holds (NDATA + 1) x NVAR = " +
                        std::to_string(MAXORDER) + " rows at most)");
    }
    t.NDATA = i;
    t.lines.data[static_cast<std::size_t>(i - 1)] = line;
    t.EAST[static_cast<std::size_t>(i - 1)] = east;
    t.NORTH[static_cast<std::size_t>(i - 1)] = north;
    for (int32_t k = 1; k <= t.NVAR; ++k) t.CVAL[Deck::cval_at(i, k)] = value[static_cast<std::size_t>(k - 1)];
  }

  // 12: test-location flag.
  rd.begin_record("the test-location flag");
  rd.item(t.ITEST, "the test-location flag");
  const int32_t itest_line = rd.item_line();
  rd.end_record();
  if (t.ITEST == 0) {
    warn_rest(rd, warnings, [&] {
      return "the test-location flag on line " + std::to_string(itest_line) + " is 0, so no test location is read";
    });
    return Deck(t);
  }

  // 13: test locations, up to a record of two zeros.
  float x = 0.0f;
  float y = 0.0f;
  for (;;) {
    const int32_t j = t.NTEST + 1;
    rd.begin_record("test location %d", j);
    rd.set_eof_hint(kTestEnd);
    rd.item(x, Name("the east coordinate of test location %d", j));
    rd.item(y, Name("the north coordinate of test location %d", j));
    const int32_t line = rd.record_line();
    rd.end_record();
    if (x == 0.0f && y == 0.0f) {
      warn_rest(rd, warnings, [&] {
        return "the list of test locations ended with the record of two zeros on line " + std::to_string(line);
      });
      break;
    }
    if (t.NTEST == MAXTEST) {
      rd.fail(line, "more than " + std::to_string(MAXTEST) + " test locations (the tables hold " +
                        std::to_string(MAXTEST) + ")");
    }
    t.NTEST = j;
    t.lines.test[static_cast<std::size_t>(j - 1)] = line;
    t.XTEST[static_cast<std::size_t>(j - 1)] = x;
    t.YTEST[static_cast<std::size_t>(j - 1)] = y;
  }
  return Deck(t);
}

}  // namespace bandsim
