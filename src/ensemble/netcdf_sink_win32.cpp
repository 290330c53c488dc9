// The NetCDF writer on Windows: the helper program that writes NetCDF is
// not built there (no NetCDF-C library for the target), so a NetCDF file
// that is asked for is refused, as when the helper is missing elsewhere:
// any older file of that name is removed and the run stops with a message.
#include "bandsim/core/failure.hpp"
#include "bandsim/ensemble/netcdf_sink.hpp"
#include "bandsim/platform/platform.hpp"

namespace bandsim {

NetcdfSink::NetcdfSink(const std::string& final_path, const NcLayout&)
    : final_(final_path), part_(final_path + ".part") {
  platform::remove_file(final_.c_str());
  finished_ = true;
  error_ = "cannot write '" + final_ + "': NetCDF output is not available on Windows";
  throw Failure(error_);
}

NetcdfSink::NetcdfSink(const std::string& final_path, const NcFieldLayout&)
    : final_(final_path), part_(final_path + ".part") {
  platform::remove_file(final_.c_str());
  finished_ = true;
  error_ = "cannot write '" + final_ + "': NetCDF output is not available on Windows";
  throw Failure(error_);
}

NetcdfSink::~NetcdfSink() = default;

void NetcdfSink::check_open() const { throw Failure(error_); }

void NetcdfSink::put_realisation(int32_t, const std::vector<const float*>&) { check_open(); }

void NetcdfSink::put_summary(int32_t, const float*) { check_open(); }

void NetcdfSink::put_band(int32_t, int32_t, int32_t, int32_t, const float*) { check_open(); }

void NetcdfSink::commit() { check_open(); }

void NetcdfSink::abort() noexcept {}

}  // namespace bandsim
