// The measured samples of a conditioned run and the points at which its
// realisations are also written, read from CSV files with a header line
// (comma-separated, '.' the decimal point; an empty cell or NA is a missing
// value). Samples keep their exact coordinates.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "bandsim/field/run.hpp"
#include "bandsim/kriging/kriging.hpp"

namespace bandsim::field {

struct Samples {
  kriging::Data data;           // coordinates and [variable][sample] values (NaN: missing)
  std::vector<double> weights;  // declustering weights, one per sample; empty when the run gives none
  std::vector<int64_t> line;    // the file's line of each sample (the first of averaged duplicates)
};

struct Points {
  std::vector<double> x, y;
  std::vector<int64_t> line;  // the file's line of each point
};

// Reads run.data (which must be set) for run.variables, in the run's
// variable order. Samples at the same place are averaged (variable by
// variable, over the samples that have it), each pair reported in
// warnings ("FILE: lines A and B are at the same place (x, y): their values
// are averaged"), their weights summed; a sample with no value of any
// variable is left out with a warning. Throws RunFileError naming the file,
// line and column of a value that is not a number, a decimal comma, a
// missing column or coordinate, a negative weight, or when no sample has
// both coordinates and a value.
Samples read_samples(const FieldRun& run, std::vector<std::string>& warnings);

// Reads run.points (which must be set).
Points read_points(const FieldRun& run);

// The same from a file's text; path names the file in messages and warnings.
Samples parse_samples(std::string_view text, const std::string& path, const FieldRun& run,
                      std::vector<std::string>& warnings);
Points parse_points(std::string_view text, const std::string& path, const FieldRun& run);

// A file the run file names (data, points), as it is opened: relative to the
// run file's folder unless absolute.
std::string run_relative(const FieldRun& run, const std::string& file);

}  // namespace bandsim::field
