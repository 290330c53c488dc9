// See part_file.hpp.
#include "part_file.hpp"

#include <cerrno>
#include <cstring>

#include "bandsim/core/failure.hpp"
#include "bandsim/output/cleanup.hpp"

namespace bandsim::field {

// Registers the part before creating it, so a stopping signal finds it listed; a full list is
// tolerated, and errno is saved before unregistering can change it.
std::FILE* open_part_file(const std::string& path, const std::string& part) {
  try {
    register_part_file(part.c_str());
  } catch (const Failure&) {
  }
  std::FILE* f = std::fopen(part.c_str(), "wb");
  if (f == nullptr) {
    const int err = errno;
    unregister_part_file(part.c_str());
    throw Failure("cannot write '" + path + "': " + std::strerror(err));
  }
  return f;
}

}  // namespace bandsim::field
