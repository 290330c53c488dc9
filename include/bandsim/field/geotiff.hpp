// A GeoTIFF writer of float32 rasters on a field-engine grid: one strip per
// row, bands in planes of their own, no compression; georeferenced by
// ModelTiepoint (the outer upper-left corner), ModelPixelScale (the cell
// size), pixel-is-area and the CRS's EPSG code in the GeoKeyDirectory
// (ProjectedCSTypeGeoKey or GeographicTypeGeoKey; a WKT text without a code
// goes in as a user-defined CRS with the WKT as its citation, and as the
// SRS of GDAL's side file PATH.aux.xml, which GDAL reads). Band
// descriptions and units go in GDAL's metadata tag. A file beyond 4 GB is
// written as BigTIFF.
//
// The file is written under PATH.part, rows in any order (each strip has
// its place: the bytes do not depend on the order), and put in place
// by finish(); abandon() removes the part file.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "bandsim/field/output_crs.hpp"
#include "bandsim/field/run.hpp"

namespace bandsim::field {

class GeoTiffWriter {
 public:
  // Throws Failure naming path when the part file cannot be made.
  // big: BigTIFF whatever the size (otherwise only beyond 4 GB).
  GeoTiffWriter(const std::string& path, const FieldGrid& grid, const Crs& crs, std::vector<std::string> band_names,
                std::string units, bool big = false);
  ~GeoTiffWriter();  // abandon() unless finished
  GeoTiffWriter(const GeoTiffWriter&) = delete;
  GeoTiffWriter& operator=(const GeoTiffWriter&) = delete;

  // Rows row0 .. row0 + nrows - 1 of band b (row 0 the south row), columns
  // fastest; each row of each band once.
  void put_rows(std::size_t band, int64_t row0, int64_t nrows, const float* values);
  // Writes the directory and renames the part file to path. Throws Failure
  // if a row is missing or a write fails.
  void finish();
  void abandon() noexcept;

  const std::string& path() const { return path_; }

 private:
  [[noreturn]] void fail(const std::string& what);
  void write_at_end(const void* data, std::size_t n);
  void seek(uint64_t at);

  std::string path_, part_;
  FieldGrid grid_;
  Crs crs_;
  std::vector<std::string> bands_;
  std::string units_;
  bool big_ = false;
  std::FILE* f_ = nullptr;
  uint64_t end_ = 0;               // bytes written
  uint64_t data_ = 0;              // where the strips start
  std::vector<uint64_t> offsets_;  // per strip (band * rows + tiff row)
  bool done_ = false;
  bool aux_part_ = false;  // PATH.aux.xml.part was made
};

}  // namespace bandsim::field
