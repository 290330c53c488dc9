// Output files that appear under their names only once they are complete.
#pragma once

#include <string>

namespace bandsim {

// Creates dir and any missing parents. Throws Failure naming dir.
void make_output_dir(const std::string& dir);

// Writes text to dir/name: into dir/name.part first, renamed when complete.
// On failure the part file and any older dir/name are removed and Failure
// is thrown naming the file.
void write_output_file(const std::string& dir, const std::string& name, const std::string& text);

// Removes dir/name if it is there; a failure is ignored.
void remove_output_file(const std::string& dir, const std::string& name) noexcept;

}  // namespace bandsim
