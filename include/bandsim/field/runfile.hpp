// The run-file reader of the field engine: a TOML file (the keys are
// documented in the README) made into a FieldRun, every value checked.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "bandsim/field/run.hpp"

namespace bandsim::field {

// A run file that cannot be used: what() is one line "FILE:LINE:COLUMN: what
// was wrong" (the line and column of the key or value at fault; FILE alone
// when the fault has no place, such as an unreadable file).
class RunFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Reads and checks the run file at path (UTF-8 name). Throws RunFileError.
FieldRun read_run_file(const std::string& path);
// The same from the file's text; path names it in messages and in run.path.
FieldRun parse_run_file(std::string_view text, const std::string& path);

// The name in candidates nearest to name (Levenshtein distance; the first of
// equals), or empty when there are no candidates.
std::string nearest_name(std::string_view name, const std::vector<std::string_view>& candidates);

}  // namespace bandsim::field
