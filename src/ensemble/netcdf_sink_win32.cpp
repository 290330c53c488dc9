// The NetCDF writer on Windows: the helper program that writes NetCDF is
// not built there (no NetCDF-C library for the target), so a NetCDF file
// that is asked for is refused, as when the helper is missing elsewhere:
// any older file of that name is removed and the run stops with a message.
#include <memory>

#include "bandsim/core/failure.hpp"
#include "bandsim/ensemble/netcdf_sink.hpp"
#include "bandsim/platform/platform.hpp"

namespace bandsim {

// No sink is ever made: the constructor always throws.
struct NetcdfSink::Impl {};

NetcdfSink::NetcdfSink(const std::string& final_path, const NcLayout&) {
  platform::remove_file(final_path.c_str());
  throw Failure("cannot write '" + final_path + "': NetCDF output is not available on Windows");
}

NetcdfSink::NetcdfSink(const std::string& final_path, const NcFieldLayout&) {
  platform::remove_file(final_path.c_str());
  throw Failure("cannot write '" + final_path + "': NetCDF output is not available on Windows");
}

NetcdfSink::~NetcdfSink() = default;

void NetcdfSink::put_realisation(int32_t, const std::vector<const float*>&) {}

void NetcdfSink::put_summary(int32_t, const float*) {}

void NetcdfSink::put_band(int32_t, int32_t, int32_t, int32_t, const float*) {}

void NetcdfSink::commit() {}

void NetcdfSink::abort() noexcept {}

}  // namespace bandsim
