// A stand-in for the run's outputs until they land: the realisations as raw
// little-endian doubles in DIR/realisations.f64 ([realisation][variable][row]
// [column]), written as DIR/realisations.f64.part and renamed when whole.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "bandsim/field/sink.hpp"
#include "bandsim/platform/platform.hpp"

namespace bandsim::field {

namespace {

// Streams each realisation into a part file and gives it the final name only once it is complete,
// so a failed run leaves no half-written file under that name. begin must come first, since it
// opens the stream and fixes how many doubles each add writes; finish closes and renames. abandon
// also runs from the destructor, where after a good finish there is no stream left to close.
class RawSink final : public RealisationSink {
 public:
  void begin(const FieldRun& run) override {
    std::error_code ec;
    std::filesystem::create_directories(platform::path_from_utf8(run.output.dir), ec);
    if (ec) throw std::runtime_error(run.output.dir + ": cannot be made: " + ec.message());
    final_ = platform::join_path(run.output.dir, "realisations.f64");
    part_ = final_ + ".part";
    f_ = platform::open_stream(part_, "wb");
    if (f_ == nullptr) throw std::runtime_error(part_ + ": cannot be written: " + std::strerror(errno));
    n_ = run.variables.size() * static_cast<std::size_t>(run.grid.nodes());
  }
  // The index is not used: the order of the calls is the order in the file.
  void add(int64_t, const double* values) override {
    if (std::fwrite(values, sizeof(double), n_, f_) != n_) throw std::runtime_error(part_ + ": write failed");
  }
  void finish() override {
    const bool bad = std::fclose(f_) != 0;
    // Cleared even when fclose fails, because abandon would otherwise close the same stream again.
    f_ = nullptr;
    if (bad || platform::replace_file(part_, final_) != 0) throw std::runtime_error(final_ + ": cannot be written");
  }
  void abandon() noexcept override {
    if (f_ != nullptr) std::fclose(f_);
    f_ = nullptr;
    if (!part_.empty()) platform::remove_file(part_.c_str());
  }
  ~RawSink() override { abandon(); }

 private:
  std::FILE* f_ = nullptr;
  std::string part_, final_;
  std::size_t n_ = 0;
};

}  // namespace

std::unique_ptr<RealisationSink> make_output_sink(const FieldRun&) { return std::make_unique<RawSink>(); }

}  // namespace bandsim::field
