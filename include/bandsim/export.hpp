// Field exports (CSV, GSLIB, ESRI ASCII grid) of the fields a run reports.
// The fields are collected while the report is written, into fixed storage,
// and written out after the report has ended.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "bandsim/driver.hpp"
#include "bandsim/tables.hpp"
#include "bandsim/vario.hpp"

namespace bandsim {

// Fields one run can report: raw, transformed and conditioned per variable,
// and one sum per pair of variables.
inline constexpr int32_t MAXFIELD = 3 * MAXVAR + MAXVAR * (MAXVAR - 1) / 2;

// One field as the report showed it: the stage with its printed mean and
// variance, and the values of its slab at that moment.
struct FieldRecord {
  StageView view{};
  std::array<float, MAXROW * MAXCOL> Z{};  // use z(row, col)

  float& z(int32_t row, int32_t col) { return Z[static_cast<std::size_t>((row - 1) + MAXROW * (col - 1))]; }
  float z(int32_t row, int32_t col) const {
    return Z[static_cast<std::size_t>((row - 1) + MAXROW * (col - 1))];
  }
};

// The fields of a run in report order. record() is the stage observer's
// work; it copies and never allocates.
struct FieldCollection {
  int32_t count = 0;
  std::array<FieldRecord, MAXFIELD> fields{};

  // Copies the slab of v out of s.t. Throws Failure when the collection is
  // full or the grid lies outside the tables.
  void record(const RunState& s, const StageView& v);
};

// "raw", "transformed", "conditioned", "sum".
const char* stage_name(Stage stage);
// "1", "2", or "1+2" for the sum of a pair.
std::string variable_label(const StageView& v);
// File stem of one field: "raw_var1", "conditioned_var2", "sum_var1+2".
std::string field_stem(const StageView& v);

// Node centres as the conditioning computes them (single precision):
// east XMIN + (c - 0.5) DX, north YMAX - (r - 0.5) DY.
float node_east(const Tables& t, int32_t col);
float node_north(const Tables& t, int32_t row);

// Creates dir and any missing parents. Throws Failure naming dir.
void make_output_dir(const std::string& dir);

// Writes into dir (which must exist) fields.csv, one GSLIB grid file per
// stage (raw.gslib, transformed.gslib, conditioned.gslib, sum.gslib) and,
// when DX = DY, one ESRI ASCII grid per field (raw_var1.asc, ...). Each file
// appears under its name only once it is complete. Returns the names
// written, in order. Throws Failure naming the first file that could not be
// written.
std::vector<std::string> write_exports(const Tables& t, const FieldCollection& c, const std::string& dir);

// The row-direction experimental semivariogram of a field, by the rule of
// the report's variogram page: class L at a lag of L * LAGINC columns.
RowVariogram row_variogram(const Tables& t, const FieldRecord& f);

// Writes text to dir/name: into dir/name.part first, renamed when complete.
// On failure the part file and any older dir/name are removed and Failure
// is thrown naming the file.
void write_output_file(const std::string& dir, const std::string& name, const std::string& text);

}  // namespace bandsim
