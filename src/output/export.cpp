// Field exports: the collection of the reported fields, the CSV in long
// form, the GSLIB grid files and the ESRI ASCII grids.
//
// Values are written with 9 significant digits, enough for every float to
// read back exactly; coordinates with the shortest text that reads back as
// the same float.
#include <cassert>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "bandsim/core/failure.hpp"
#include "bandsim/core/grid.hpp"
#include "bandsim/output/export.hpp"

namespace bandsim {

namespace {

// The fields of one stage, in report order.
std::vector<const FieldRecord*> fields_of(const FieldCollection& c, Stage stage) {
  // The pointers lead into c.fields, so the result must not outlive c.
  std::vector<const FieldRecord*> out;
  for (int32_t i = 0; i < c.count; ++i) {
    const FieldRecord& f = c.fields[static_cast<std::size_t>(i)];
    if (f.view.stage == stage) out.push_back(&f);
  }
  return out;
}

// Lines follow the order in which the fields were recorded, then row 1 to NROW, then columns with
// the column running fastest. A collection without fields gives the heading line alone. The
// heading must keep the order in which the head, append_csv_node and value_text add their columns.
std::string csv_text(const Deck& t, const FieldCollection& c) {
  std::string s = "stage,variable,row,column,east,north,value\n";
  // About 48 characters are allowed per node line; longer lines still work, the string then just
  // grows. Two fields of 10 by 10 nodes reserve 2 * 100 * 48 + 64 = 9664 bytes.
  s.reserve(static_cast<std::size_t>(c.count) * static_cast<std::size_t>(t.NROW * t.NCOL) * 48 + 64);
  for (int32_t i = 0; i < c.count; ++i) {
    const FieldRecord& f = c.fields[static_cast<std::size_t>(i)];
    // Stage and variable are the same for the whole field and the north coordinate for a whole
    // row, so each text is formed once, outside the loop that repeats it.
    const std::string head = std::string(stage_name(f.view.stage)) + "," + variable_label(f.view) + ",";
    for (int32_t r = 1; r <= t.NROW; ++r) {
      const std::string north = coord_text(node_north(t, r));
      for (int32_t col = 1; col <= t.NCOL; ++col) {
        s += head;
        append_csv_node(s, t, r, col, north);
        s += value_text(f.z(r, col));
        s += '\n';
      }
    }
  }
  return s;
}

// GSLIB grid file: title, number of columns, one name per line, then one
// line per node with x fastest from the south-west node (rows NROW..1,
// columns 1..NCOL). The title carries the grid definition as GSLIB
// programs take it (nx, xmn, xsiz, ...; xmn and ymn are node centres).
std::string gslib_text(const Deck& t, Stage stage, const std::vector<const FieldRecord*>& fs_) {
  std::string s = gslib_grid_title(t, std::string(stage_name(stage)) + " field") + "\n";
  s += std::to_string(fs_.size()) + "\n";
  std::vector<SlabView> views;
  for (const FieldRecord* f : fs_) {
    s += "var" + variable_label(f->view) + "\n";
    // Views are pushed in the same order as the name lines, so that the k-th number of a data row
    // belongs to the k-th name.
    views.push_back(f->view_of(t.NROW, t.NCOL));
  }
  append_gslib_rows(s, t, views);
  return s;
}

}  // namespace

// Writes into buf, which must hold at least 32 characters, and returns the length. Callers must
// use that length, because to_chars adds no terminating null. For example 0.1f becomes
// 0.100000001, and the longest texts, such as -1.17549435e-38, take 15 characters.
std::size_t value_chars(float v, char* buf) {
  // to_chars with nine digits writes what printf's %.9g writes (checked for
  // every float), at a fraction of its cost.
  const auto res = std::to_chars(buf, buf + 32, static_cast<double>(v), std::chars_format::general, 9);
  if (res.ec == std::errc{}) return static_cast<std::size_t>(res.ptr - buf);
  const int n = std::snprintf(buf, 32, "%.9g", static_cast<double>(v));
  return n > 0 ? static_cast<std::size_t>(n) : 0;
}

std::string value_text(float v) {
  char buf[32];
  return std::string(buf, value_chars(v, buf));
}

// The float overload of to_chars matters here: it gives 0.1 for 0.1f, where the value widened to
// double would need many more digits. Fixed notation keeps exponents out of the coordinates.
std::string coord_text(float v) {
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  if (res.ec != std::errc{}) return value_text(v);
  return std::string(buf, res.ptr);
}

// Both origins are taken at the south-west node, column 1 and row NROW, where append_gslib_rows
// starts. The text has no line end; the caller adds it.
std::string gslib_grid_title(const Deck& t, const std::string& what) {
  return "bandsim " + what + ": nx=" + std::to_string(t.NCOL) + " xmn=" + coord_text(node_east(t, 1)) +
         " xsiz=" + coord_text(t.DX) + " ny=" + std::to_string(t.NROW) + " ymn=" + coord_text(node_north(t, t.NROW)) +
         " ysiz=" + coord_text(t.DY) + " nz=1";
}

// Rows run from NROW down to 1, the reverse of the CSV and the ESRI grid. For 2 by 2 nodes the
// (row, column) order is (2,1), (2,2), (1,1), (1,2). The fields of one node share a line,
// separated by single spaces with none at the end.
void append_gslib_rows(std::string& out, const Deck& d, const std::vector<SlabView>& fields) {
  for (int32_t r = d.NROW; r >= 1; --r) {
    for (int32_t col = 1; col <= d.NCOL; ++col) {
      for (std::size_t k = 0; k < fields.size(); ++k) {
        if (k > 0) out += ' ';
        out += value_text(fields[k].z(r, col));
      }
      out += '\n';
    }
  }
}

// Ends with a comma, so the caller appends the value directly. The north text comes from the
// caller and must be that of the same row.
void append_csv_node(std::string& out, const Deck& d, int32_t row, int32_t col, const std::string& north) {
  out += std::to_string(row);
  out += ',';
  out += std::to_string(col);
  out += ',';
  out += coord_text(node_east(d, col));
  out += ',';
  out += north;
  out += ',';
}

// Rows are written from 1 to NROW, so the northernmost comes first. The name serves only for the
// failure message.
std::string asc_grid_text(const Deck& t, const SlabView& f, const std::string& name) {
  // The candidate is compared as a float, the type of the field, so a marker that merely rounds to
  // a value in the field counts as taken: -99999999 becomes -100000000.
  auto holds = [&](int64_t v) {
    for (int32_t r = 1; r <= t.NROW; ++r) {
      for (int32_t col = 1; col <= t.NCOL; ++col) {
        if (f.z(r, col) == static_cast<float>(v)) return true;
      }
    }
    return false;
  };
  // -9999, else -99999, -999999, ... up to eight digits.
  int64_t nodata = -9999;
  while (holds(nodata)) {
    if (nodata <= -99999999) throw Failure("no value is free to mark missing nodes in " + name);
    // Appends one more 9: -9999 * 10 - 9 = -99999. If the field holds every candidate down to
    // -99999999, the check above throws instead of writing an ambiguous grid.
    nodata = nodata * 10 - 9;
  }
  const auto yll = static_cast<float>(grid_north_end(t));
  std::string s;
  s += "ncols " + std::to_string(t.NCOL) + "\n";
  s += "nrows " + std::to_string(t.NROW) + "\n";
  s += "xllcorner " + coord_text(t.XMIN) + "\n";
  s += "yllcorner " + coord_text(yll) + "\n";
  // The format has a single cell size, so DX stands for both directions; write_exports calls this
  // function only when square_cells holds.
  s += "cellsize " + coord_text(t.DX) + "\n";
  s += "NODATA_value " + std::to_string(nodata) + "\n";
  for (int32_t r = 1; r <= t.NROW; ++r) {
    for (int32_t col = 1; col <= t.NCOL; ++col) {
      if (col > 1) s += ' ';
      s += value_text(f.z(r, col));
    }
    s += '\n';
  }
  return s;
}

// Copies one slab of z into the next free record, so later changes to z do not reach the export.
// Slabs are numbered from 1.
void FieldCollection::record(const Deck& t, const ZGrid& z, const StageView& v) {
  if (count >= MAXFIELD) throw Failure("more fields reported than the export holds");
  assert(t.fits_tables());
  if (v.slab < 1 || v.slab > MAXSLAB) throw Failure("slab " + std::to_string(v.slab) + " of the field does not exist");
  FieldRecord& f = fields[static_cast<std::size_t>(count)];
  f.view = v;
  for (int32_t col = 1; col <= t.NCOL; ++col) {
    for (int32_t r = 1; r <= t.NROW; ++r) f.z(r, col) = z.zgrid(r, col, v.slab);
  }
  // Raised last, after the checks and the copy, so a call that throws leaves the number of
  // recorded fields as it was.
  ++count;
}

// These words end up in the CSV, in the GSLIB titles and in file names, so changing one changes
// the output for whatever reads it.
const char* stage_name(Stage stage) {
  switch (stage) {
    case Stage::Raw:
      return "raw";
    case Stage::Transformed:
      return "transformed";
    case Stage::Conditioned:
      return "conditioned";
    case Stage::PairSum:
      return "sum";
  }
  return "field";
}

// A pair sum of variables 1 and 2 is labelled 1+2, and field_stem then gives sum_var1+2; other
// stages use the variable number alone.
std::string variable_label(const StageView& v) {
  if (v.stage == Stage::PairSum) return std::to_string(v.var) + "+" + std::to_string(v.var2);
  return std::to_string(v.var);
}

std::string field_stem(const StageView& v) { return std::string(stage_name(v.stage)) + "_var" + variable_label(v); }

// Works byte by byte, so the length is kept, and a character of two UTF-8 bytes turns into two
// underscores. Different texts can give the same result: "a b" and "a_b" both become a_b.
std::string safe_name_text(const std::string& text) {
  std::string out;
  for (const char c : text) {
    const bool keep =
        (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '+' || c == '-';
    out += keep ? c : '_';
  }
  return out;
}

// The two cases exclude each other, so at most one warning is added. Only the first means that the
// .asc files are left out; write_exports still writes them in the second.
void export_warnings(const Deck& d, std::string_view file, Warnings& w) {
  WarningText t = warning_at(file, d.lines.DX);
  if (!square_cells(d)) {
    t << "the cell size in X (DX = " << d.DX << ") differs from the cell size in Y (DY = " << d.DY
      << "): --export writes no ESRI ASCII grids (.asc), whose cells are square; the other files are written";
    // Written as a negation so that a NaN size would be caught too, which DX <= 0 would miss.
    w.add(t.view());
  } else if (!(d.DX > 0.0f)) {
    t << "the cell size (DX = DY = " << d.DX
      << ") is not above 0: the ESRI ASCII grids (.asc) that --export writes give it as their cellsize, which "
         "programs that read them refuse";
    w.add(t.view());
  }
}

// Returns the file names relative to dir, in the order written. A failed write throws out of here,
// and the files finished before it stay in place.
std::vector<std::string> write_exports(const Deck& t, const FieldCollection& c, const std::string& dir) {
  assert(t.fits_tables());
  std::vector<std::string> written;
  write_output_file(dir, "fields.csv", csv_text(t, c));
  written.push_back("fields.csv");
  for (const Stage stage : {Stage::Raw, Stage::Transformed, Stage::Conditioned, Stage::PairSum}) {
    const auto fs_ = fields_of(c, stage);
    // A stage without fields gets no GSLIB file, and its name is not in the returned list.
    if (fs_.empty()) continue;
    const std::string name = std::string(stage_name(stage)) + ".gslib";
    write_output_file(dir, name, gslib_text(t, stage, fs_));
    written.push_back(name);
  }
  if (square_cells(t)) {
    for (int32_t i = 0; i < c.count; ++i) {
      const FieldRecord& f = c.fields[static_cast<std::size_t>(i)];
      const std::string name = field_stem(f.view) + ".asc";
      write_output_file(dir, name, asc_grid_text(t, f.view_of(t.NROW, t.NCOL), name));
      written.push_back(name);
    }
  }
  return written;
}

}  // namespace bandsim
