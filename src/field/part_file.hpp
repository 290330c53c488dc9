// Opening an output file's PATH.part, which is put in place once complete.
#pragma once

#include <cstdio>
#include <string>

namespace bandsim::field {

// Opens PART for writing ("wb") and puts it on the list a stopping signal
// removes, while there is room on it. Throws Failure "cannot write 'PATH':
// why" when it cannot be opened.
std::FILE* open_part_file(const std::string& path, const std::string& part);

}  // namespace bandsim::field
