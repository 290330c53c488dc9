// Field exports (CSV, GSLIB, ESRI ASCII grid) and pictures (SVG, index.html)
// of the fields a run reports. The fields are collected while the report is
// written, into fixed storage, and written out after the report has ended.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "bandsim/core/deck.hpp"
#include "bandsim/core/limits.hpp"
#include "bandsim/core/stage.hpp"
#include "bandsim/core/warnings.hpp"
#include "bandsim/core/zgrid.hpp"
#include "bandsim/output/outfile.hpp"
#include "bandsim/stats/vario.hpp"

namespace bandsim {

// Fields one run can report: raw, transformed and conditioned per variable,
// and one sum per pair of variables.
inline constexpr int32_t MAXFIELD = 3 * MAXVAR + MAXVAR * (MAXVAR - 1) / 2;

// One field as the report showed it: the stage with its printed mean and
// variance, and the values of its slab at that moment.
struct FieldRecord {
  StageView view{};
  std::array<float, MAXROW * MAXCOL> Z{};  // use z(row, col)

  float& z(int32_t row, int32_t col) { return Z[static_cast<std::size_t>(node_index(row, col))]; }
  float z(int32_t row, int32_t col) const { return Z[static_cast<std::size_t>(node_index(row, col))]; }
  SlabView view_of(int32_t nrow, int32_t ncol) const { return SlabView{Z.data(), nrow, ncol}; }
};

// The fields of a run in report order. record() is the stage observer's
// work; it copies and never allocates.
struct FieldCollection {
  int32_t count = 0;
  std::array<FieldRecord, MAXFIELD> fields{};

  // Copies the slab of v out of z. Throws Failure when the collection is
  // full or the grid lies outside the tables.
  void record(const Deck& d, const ZGrid& z, const StageView& v);
};

// "raw", "transformed", "conditioned", "sum".
const char* stage_name(Stage stage);
// "1", "2", or "1+2" for the sum of a pair.
std::string variable_label(const StageView& v);
// File stem of one field: "raw_var1", "conditioned_var2", "sum_var1+2".
std::string field_stem(const StageView& v);
// File name piece of a quantile or threshold text: letters, digits, '.',
// '+' and '-' kept, anything else written as '_'.
std::string safe_name_text(const std::string& text);

// The texts of the export files: a value with nine significant digits
// (%.9g, which reads back as the same float; value_chars writes it into buf
// of at least 32 bytes and returns its length), a coordinate as the
// shortest fixed-point text that reads back as the same float.
std::size_t value_chars(float v, char* buf);
std::string value_text(float v);
std::string coord_text(float v);

// The title of a GSLIB grid file: "bandsim <what>: " and the grid
// definition as GSLIB programs take it (nx, xmn, xsiz, ...; xmn and ymn are
// node centres), without a line end.
std::string gslib_grid_title(const Deck& d, const std::string& what);
// Appends to out the rows of a GSLIB grid file: one line per node with x
// fastest from the south-west node (rows NROW..1, columns 1..NCOL), the
// values of the fields in order, separated by blanks.
void append_gslib_rows(std::string& out, const Deck& d, const std::vector<SlabView>& fields);
// Appends to out the node columns of a CSV line, "row,column,east,north,",
// for node (row, col); north is the text of the row's north coordinate
// (the same for the whole row).
void append_csv_node(std::string& out, const Deck& d, int32_t row, int32_t col, const std::string& north);

// An ESRI ASCII grid of a field: the lower-left corner of the cells, then
// the rows from north to south; the no-data value is -9999, or the first of
// -99999, -999999, ... the field does not hold. name is the file, for the
// message when none is free.
std::string asc_grid_text(const Deck& d, const SlabView& f, const std::string& name);

// Whether the ESRI ASCII grids are written: the format has square cells, so
// only when DX = DY.
inline bool square_cells(const Deck& d) { return d.DX == d.DY; }

// Adds to w, before a run with --export, what the exports of deck d (read
// from file) leave out or cannot say: no ESRI ASCII grids when DX differs
// from DY, a cell size the grids cannot hold when it is not above 0.
void export_warnings(const Deck& d, std::string_view file, Warnings& w);

// Writes into dir (which must exist) fields.csv, one GSLIB grid file per
// stage (raw.gslib, transformed.gslib, conditioned.gslib, sum.gslib) and,
// when DX = DY, one ESRI ASCII grid per field (raw_var1.asc, ...). Each file
// appears under its name only once it is complete. Returns the names
// written, in order. Throws Failure naming the first file that could not be
// written.
std::vector<std::string> write_exports(const Deck& t, const FieldCollection& c, const std::string& dir);

}  // namespace bandsim
