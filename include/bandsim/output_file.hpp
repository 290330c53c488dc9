// Writing one complete output file (defined with the field exports in
// src/report/export.cpp). Declared here as well because export.hpp builds
// on the run's Tables, whose limits and models the Deck headers define
// again: a file that works on a Deck includes this one instead.
#pragma once

#include <string>

namespace bandsim {

// Writes text to dir/name: into dir/name.part first, renamed when complete.
// On failure the part file and any older dir/name are removed and Failure
// is thrown naming the file.
void write_output_file(const std::string& dir, const std::string& name, const std::string& text);

}  // namespace bandsim
