// A field-engine run as its run file describes it (the keys are documented
// in the README): the grid, the variables, the model, the simulation and
// the outputs. Made by the run-file reader, read as const afterwards.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bandsim/kriging/kriging.hpp"
#include "bandsim/models/structure.hpp"
#include "bandsim/transform/normal_score.hpp"

namespace bandsim::field {

struct FieldGrid {
  int64_t columns = 0;  // nodes along x (east)
  int64_t rows = 0;     // nodes along y (north)
  double cell_x = 1.0;
  double cell_y = 1.0;
  double origin_x = 0.0;  // x of the west edge
  double origin_y = 0.0;  // y of the south edge
  std::string crs;        // "EPSG:n", WKT, or empty

  // Node (row, column), 0-based, row 0 the south row: the cell centre.
  double x_of(int64_t column) const { return origin_x + (static_cast<double>(column) + 0.5) * cell_x; }
  double y_of(int64_t row) const { return origin_y + (static_cast<double>(row) + 0.5) * cell_y; }
  int64_t nodes() const { return columns * rows; }
};

struct FieldVariable {
  std::string name;
  std::string units;
  double mean = 0.0;
};

struct FieldSimulation {
  uint64_t seed = 0;
  int64_t realisations = 1;
  int64_t first = 1;  // the first realisation run (1-based), from --first
  int64_t lines = 0;  // turning-bands lines per structure
  int threads = 0;    // 0: the processors available
};

struct FieldOutput {
  std::string dir = "out";
  bool netcdf = true;
  std::vector<std::string> geotiff;  // "mean", "variance", "q0p1", "p_gt_0p5", "realisation:K", ...
  std::vector<double> quantiles{0.1, 0.5, 0.9};
  std::map<std::string, std::vector<double>> thresholds;  // variable name -> thresholds
  bool plots = true;
};

// [data]: the samples that condition the run (paths as the run file names
// them, relative to the run file's folder).
struct FieldData {
  std::string file;
  std::string x, y;                                          // coordinate columns
  std::vector<std::pair<std::string, std::string>> columns;  // variable name -> column, in the run's variable order
  std::string weights;                                       // declustering-weight column; empty: none
};

// [points]: locations at which every realisation and summary is also written.
struct FieldPoints {
  std::string file;
  std::string x, y;
};

struct FieldRun {
  std::string path;  // the run file, as named
  FieldGrid grid;
  std::vector<FieldVariable> variables;
  models::Model model;  // nvar = variables.size()
  FieldSimulation simulation;
  FieldOutput output;
  std::optional<FieldData> data;                                 // none: unconditional
  kriging::Options kriging;                                      // [kriging]; means from the variables' means
  std::map<std::string, transform::NormalScoreSpec> transforms;  // [transform.NAME], by variable name
  std::optional<FieldPoints> points;
};

}  // namespace bandsim::field
