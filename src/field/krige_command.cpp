// `bandsim krige`; see krige_command.hpp.
#include "bandsim/field/krige_command.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "bandsim/core/failure.hpp"
#include "bandsim/ensemble/netcdf_sink.hpp"
#include "bandsim/field/geotiff.hpp"
#include "bandsim/field/kriging_setup.hpp"
#include "bandsim/field/netcdf.hpp"
#include "bandsim/field/output_crs.hpp"
#include "bandsim/field/runfile.hpp"
#include "bandsim/field/samples.hpp"
#include "bandsim/field/summary.hpp"
#include "bandsim/kriging/kriging.hpp"
#include "bandsim/output/cleanup.hpp"
#include "bandsim/platform/platform.hpp"
#include "bandsim/platform/threads.hpp"
#include "command_line.hpp"
#include "part_file.hpp"

namespace bandsim::field {

namespace {

// Kriges the variables of a run over its grid and at its listed points, and writes the estimates
// and variances as netCDF, GeoTIFF and CSV. krige_main() reads the arguments and the run file and
// hands over to run_kriging(), which sizes its tiles from the foreseen bytes of a weight table.
// For each tile krige_targets() fills est and var, which are copied into a band of rows that goes
// to the grid writers. The outputs are finished after all kriging is done; an exception or a stop
// seen earlier abandons them. g_stop carries the signal to the loops, which look at it between
// tiles.
constexpr const char* kUsage = "usage: bandsim krige RUN.toml [--threads T] [--output DIR]";

// A tile's table of weights at most, by default: large enough that the
// k-d tree and the solver's set-up are small beside the tile's work.
constexpr std::size_t kDefaultTileBytes = std::size_t{256} << 20;

// Zero while the run may go on, else the number of the latest signal, from which krige_main()
// makes its exit status.
std::atomic<int> g_stop{0};

// The first signal only leaves its number, so that the tile in hand is completed and the part
// files are removed in the ordinary way. A second one finds the number set and exits at once, with
// status 130 for signal 2.
extern "C" void stop_kriging(int sig) {
  if (g_stop.exchange(sig) != 0) platform::exit_now(128 + sig);
}

// Decimal units: 268435456 bytes read as 268.4 MB, and 1500000000 as 1.5 GB.
std::string megabytes(double b) {
  char buf[48];
  if (b >= 1e9)
    std::snprintf(buf, sizeof buf, "%.1f GB", b / 1e9);
  else
    std::snprintf(buf, sizeof buf, "%.1f MB", b / 1e6);
  return buf;
}

std::string number_text(double x) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", x);
  return buf;
}

// "ordinary co-kriging", "simple kriging", ...
std::string method_of(const FieldRun& run) {
  return std::string(run.kriging.type == kriging::Type::simple ? "simple" : "ordinary") +
         (run.variables.size() > 1 ? " co-kriging" : " kriging");
}

// Gives for instance "the 16 nearest samples within 500 x 200, at most 4 per quadrant". The second
// radius appears only where it differs from the first, and a missing minor radius counts as equal
// to it.
std::string neighbourhood_of(const FieldRun& run) {
  const kriging::Neighbourhood& n = run.kriging.neighbourhood;
  if (n.unique) return "unique neighbourhood";
  std::string s = "the " + std::to_string(n.neighbours) + " nearest samples";
  if (n.radius) {
    const double minor = n.radius_minor ? *n.radius_minor : *n.radius;
    s += " within " + number_text(*n.radius);
    if (minor != *n.radius) s += " x " + number_text(minor);
  }
  if (n.sectors > 0 && n.max_per_sector > 0)
    s += ", at most " + std::to_string(n.max_per_sector) + (n.sectors == 4 ? " per quadrant" : " per octant");
  return s;
}

// What kriging::weight_table_bytes foresees for a table of n targets:
// fixed + n * per_target.
struct TableCost {
  std::size_t fixed = 0, per_target = 1;
};
// Draws a line through the foreseen sizes at 1024 and 2048 targets. Sizes of 5000000 and 9096000
// bytes give 4096000 / 1024 = 4000 a target and 5000000 - 4096000 = 904000 fixed.
TableCost table_cost(const FieldRun& run, const kriging::Data& data, const kriging::Options& o) {
  constexpr std::size_t kProbe = 1024;
  const std::size_t one = kriging::weight_table_bytes(run.model, data, o, kProbe);
  const std::size_t two = kriging::weight_table_bytes(run.model, data, o, 2 * kProbe);
  TableCost c;
  // Rounded up, so that a tile is not planned too large, and at least 1, because run_kriging()
  // divides by it.
  c.per_target = std::max<std::size_t>(1, (two - std::min(one, two) + kProbe - 1) / kProbe);
  // The min keeps the unsigned difference from wrapping when the rounded slope alone exceeds the
  // first size.
  c.fixed = one - std::min(one, kProbe * c.per_target);
  return c;
}

// The GeoTIFFs the run asks of the kriging: "estimate" and "variance". The
// simulation's outputs (realisations and summaries) belong to
// `bandsim simulate` and are passed over; any other name is refused.
void geotiffs_wanted(const FieldRun& run, bool& estimate, bool& variance) {
  // Both flags are set afresh whatever the caller held. run_kriging() calls this before it
  // computes anything, so that a misspelt map name costs no kriging.
  estimate = variance = false;
  std::vector<std::string> theirs;
  for (std::size_t v = 0; v < run.variables.size(); ++v)
    for (const SummaryName& s : summary_names(run, v)) theirs.push_back(s.suffix);
  for (const std::string& entry : run.output.geotiff) {
    const std::string name = nc_name(entry);
    if (name == "estimate") {
      estimate = true;
    } else if (name == "variance") {
      variance = true;
    } else if (entry.rfind("realisation:", 0) != 0 && entry.rfind("realization:", 0) != 0 &&
               std::find(theirs.begin(), theirs.end(), name) == theirs.end()) {
      throw RunFileError(run.path + ": geotiff '" + entry +
                         "' is neither a map of the kriging (estimate, variance) nor an output of the simulation");
    }
  }
}

// The CSV of the points, written under PATH.part and put in place by finish().
class PointsCsv {
 public:
  explicit PointsCsv(std::string path) : path_(std::move(path)), part_(path_ + ".part") {
    f_ = open_part_file(path_, part_);
  }
  // Without a successful finish() the part file goes when the object does; after one, abandon()
  // has nothing left to do.
  ~PointsCsv() { abandon(); }
  PointsCsv(const PointsCsv&) = delete;
  PointsCsv& operator=(const PointsCsv&) = delete;

  void line(const std::string& s) {
    if (std::fwrite(s.data(), 1, s.size(), f_) != s.size()) fail();
  }
  void finish() {
    // Asked before fclose(), after which the stream may no longer be used. An error of an earlier
    // buffered write shows up here or in the close.
    const bool bad = std::ferror(f_) != 0;
    const int closed = std::fclose(f_);
    // Cleared whatever the close returned, so that abandon() does not close the stream twice.
    f_ = nullptr;
    if (bad || closed != 0) fail();
    std::error_code ec;
    std::filesystem::rename(part_, path_, ec);
    if (ec) {
      abandon();
      throw Failure("cannot write '" + path_ + "': " + ec.message());
    }
    // Taken off the clean-up list only once the rename has succeeded; until then a stopping signal
    // should still find the part file there.
    unregister_part_file(part_.c_str());
    done_ = true;
  }
  void abandon() noexcept {
    if (done_) return;
    if (f_ != nullptr) std::fclose(f_);
    f_ = nullptr;
    std::remove(part_.c_str());
    unregister_part_file(part_.c_str());
    done_ = true;
  }
  const std::string& path() const { return path_; }

 private:
  [[noreturn]] void fail() {
    // Saved first, since the closing and removing in abandon() may overwrite errno.
    const int err = errno;
    abandon();
    throw Failure("cannot write '" + path_ + "': " + (err != 0 ? std::strerror(err) : "a write failed"));
  }
  std::string path_, part_;
  std::FILE* f_ = nullptr;
  bool done_ = false;
};

// 17 significant digits bring back the same double when read again, at the price of texts such as
// 0.10000000000000001 for 0.1. A NaN, the mark of a target out of reach, becomes NA.
std::string g17(double x) {
  if (std::isnan(x)) return "NA";
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.17g", x);
  return buf;
}

// The kriging of targets [0, n) of tx, ty: est and var laid out [variable][target]
// (NaN where a variable has no datum in reach). Returns the table's bytes.
std::size_t krige_targets(const FieldRun& run, const KrigingInput& in, std::span<const double> values,
                          std::span<const double> tx, std::span<const double> ty, ParallelFor* par,
                          std::vector<double>& est, std::vector<double>& var, std::size_t& singular) {
  const std::size_t n = tx.size();
  const std::size_t nvar = run.variables.size();
  kriging::WeightTable table;
  try {
    // Weights depend on the targets, so each call builds a table of its own, which is freed on
    // return; its size is what the tile budget limits.
    table = kriging::kriging_weights(run.model, in.data, in.options, tx, ty, par);
  } catch (const std::invalid_argument& e) {
    // Rethrown with the run file and the section named, so that the message tells the user where
    // to look.
    throw RunFileError(run.path + ": [kriging]: " + e.what());
  }
  est.assign(nvar * n, 0.0);
  var.assign(nvar * n, 0.0);
  kriging::apply(table, values, est, true, par);
  for (std::size_t p = 0; p < n; ++p) {
    for (std::size_t v = 0; v < nvar; ++v) {
      // The table runs target by target, est and var variable by variable. With 2 variables and
      // 100 targets, variable 1 of target 3 is read at 3 * 2 + 1 = 7 and stored at 1 * 100 + 3 =
      // 103.
      const double s2 = table.variance[p * nvar + v];
      var[v * n + p] = s2;
      // The variance decides: where it is NaN the estimate is overwritten with NaN, so that no
      // number stands for a target that had no datum.
      if (std::isnan(s2)) est[v * n + p] = std::numeric_limits<double>::quiet_NaN();
    }
  }
  // Added to, not set, so that the caller's count runs over all tiles and the points.
  singular += table.singular;
  return table.bytes();
}

}  // namespace

KrigeResult run_kriging(const FieldRun& run, ParallelFor* par, std::vector<std::string>& warnings,
                        const KrigeTuning& tuning, const std::atomic<int>* stop) {
  KrigeResult result;
  const std::size_t nvar = run.variables.size();
  const FieldGrid& grid = run.grid;
  if (nvar == 0 || grid.rows < 1 || grid.columns < 1) throw Failure("the run has no variable or no node to krige");
  for (const FieldVariable& v : run.variables) {
    // The name is refused rather than quietly changed, and the message offers the form that would
    // be accepted.
    if (v.name != nc_name(v.name))
      throw Failure("variable '" + v.name + "': outputs name their variables after it, so it must start with a " +
                    "letter and hold only letters, digits and '_' (for example '" + nc_name(v.name) + "')");
  }
  bool tif_estimate = false, tif_variance = false;
  geotiffs_wanted(run, tif_estimate, tif_variance);
  const Crs crs = crs_of(run.grid.crs);

  const KrigingInput in = kriging_input(run, warnings);
  result.samples = in.data.samples();
  // The values laid out [sample][variable], as the weights index them.
  std::vector<double> values(in.data.samples() * nvar);
  for (std::size_t s = 0; s < in.data.samples(); ++s)
    for (std::size_t v = 0; v < nvar; ++v) values[s * nvar + v] = in.data.values[v][s];

  // Tiles: as many nodes as the budget's table holds, whole rows where a
  // row fits.
  const std::size_t limit = weight_table_limit();
  const TableCost cost = table_cost(run, in.data, in.options);
  // Not even a tile of one node would fit, so no tiling can help. This stops the run before the
  // output folder is made.
  if (cost.fixed + cost.per_target > limit)
    throw RunFileError(run.path + ": the kriging weights of one node would take " +
                       megabytes(static_cast<double>(cost.fixed + cost.per_target)) + ", more than the " +
                       megabytes(static_cast<double>(limit)) +
                       " a table may take (half the memory): use a moving neighbourhood (kriging.neighbours)");
  // A tile's table takes at most kDefaultTileBytes, except in a unique
  // neighbourhood, which factors its system of n data once per tile (n^3 / 3
  // against n^2 per node): its tiles have at least 8 n nodes, so that the
  // factor costs at most a few percent of the tile, within the limit.
  const std::size_t budget = std::min(limit, tuning.tile_bytes > 0 ? tuning.tile_bytes : kDefaultTileBytes);
  // With a budget of 268435456 bytes, 904000 fixed and 4000 a node, a tile gets 66882 nodes. A
  // fixed part above the budget gives 0 from the subtraction instead of wrapping, and the outer
  // max still allows one node.
  std::size_t tile_nodes = std::max<std::size_t>(1, (budget - std::min(budget, cost.fixed)) / cost.per_target);
  // A tile size asked for through tuning is kept as it is, even in a unique neighbourhood.
  if (run.kriging.neighbourhood.unique && tuning.tile_bytes == 0) {
    std::size_t datums = 0;
    // Each variable's value at a sample is a datum of its own, and missing ones (NaN) do not
    // count.
    for (const std::vector<double>& v : in.data.values)
      for (const double x : v) datums += std::isnan(x) ? 0 : 1;
    const std::size_t most = std::max<std::size_t>(1, (limit - std::min(limit, cost.fixed)) / cost.per_target);
    // 10000 data ask for 80000 nodes a tile: the factor's n^3 / 3 is then 1/24 of the 8 n^3 spent
    // on the nodes. The hard limit on the table still caps this.
    tile_nodes = std::max(tile_nodes, std::min(most, 8 * datums));
  }
  const auto cols = static_cast<std::size_t>(grid.columns);
  // With 66882 nodes a tile, a grid of 1000 columns is taken in bands of 66 rows, one tile each. A
  // grid of 100000 columns gets bands of one row, each in two tiles of 66882 and 33118 nodes.
  const int64_t band_rows =
      tile_nodes >= cols ? std::min<int64_t>(grid.rows, static_cast<int64_t>(tile_nodes / cols)) : 1;
  const std::size_t chunk = std::min(tile_nodes, static_cast<std::size_t>(band_rows) * cols);

  const std::string dir = run.output.dir.empty() ? "." : run.output.dir;
  const auto file = [&](const std::string& name) { return (std::filesystem::path(dir) / name).string(); };
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) throw Failure("cannot make the output folder '" + dir + "': " + ec.message());

  const std::string method = method_of(run);
  std::unique_ptr<NetcdfSink> netcdf;
  std::vector<std::unique_ptr<GeoTiffWriter>> tif_est(nvar), tif_var(nvar);
  std::unique_ptr<PointsCsv> csv;
  // Serves both the stop and the catch below, which is why the writers are declared outside the
  // try. A writer may be null, either not asked for or not yet made when an exception came.
  const auto abandon = [&]() noexcept {
    if (netcdf) netcdf->abort();
    for (auto& t : tif_est)
      if (t) t->abandon();
    for (auto& t : tif_var)
      if (t) t->abandon();
    if (csv) csv->abandon();
  };
  // Without a stop flag from the caller the run cannot be interrupted.
  const auto stopped = [&]() { return stop != nullptr && stop->load() != 0; };
  try {
    if (run.output.netcdf)
      netcdf = std::make_unique<NetcdfSink>(file("kriging.nc"), kriging_netcdf_layout(run, crs, method));
    for (std::size_t v = 0; v < nvar; ++v) {
      const FieldVariable& fv = run.variables[v];
      // A variable with a transform is kriged as normal scores and the map stays in them, so its
      // files say so and carry no unit.
      const bool scores = run.transforms.count(fv.name) > 0;
      const std::string of = scores ? " of the normal scores" : "";
      if (tif_estimate)
        tif_est[v] = std::make_unique<GeoTiffWriter>(
            file(fv.name + "_estimate.tif"), grid, crs,
            std::vector<std::string>{fv.name + ", " + method + " estimate" + of}, scores ? "" : fv.units);
      if (tif_variance)
        tif_var[v] =
            std::make_unique<GeoTiffWriter>(file(fv.name + "_variance.tif"), grid, crs,
                                            std::vector<std::string>{fv.name + ", " + method + " variance" + of},
                                            scores || fv.units.empty() ? "" : "(" + fv.units + ")^2");
    }

    std::vector<double> tx(chunk), ty(chunk), est, var;
    const std::size_t band_nodes = static_cast<std::size_t>(band_rows) * cols;
    // One band of floats for each variable is held, not the whole grid, so the memory here follows
    // the tile size.
    std::vector<std::vector<float>> band_est(nvar, std::vector<float>(band_nodes));
    std::vector<std::vector<float>> band_var(nvar, std::vector<float>(band_nodes));
    // The last band may be shorter: 100 rows in bands of 66 leave 34. The stop flag is looked at
    // before each band and each tile, so a stop waits for at most the tile being kriged.
    for (int64_t row0 = 0; row0 < grid.rows && !stopped(); row0 += band_rows) {
      const int64_t nr = std::min(band_rows, grid.rows - row0);
      const std::size_t nodes = static_cast<std::size_t>(nr) * cols;
      for (std::size_t c0 = 0; c0 < nodes && !stopped(); c0 += chunk) {
        const std::size_t n = std::min(chunk, nodes - c0);
        for (std::size_t i = 0; i < n; ++i) {
          const std::size_t node = c0 + i;
          // Nodes are numbered along the rows of the band, so the remainder gives the column, and
          // the quotient the row above row0.
          tx[i] = grid.x_of(static_cast<int64_t>(node % cols));
          ty[i] = grid.y_of(row0 + static_cast<int64_t>(node / cols));
        }
        const std::size_t bytes = krige_targets(run, in, values, std::span<const double>(tx.data(), n),
                                                std::span<const double>(ty.data(), n), par, est, var, result.singular);
        // The largest table of the run, reported at the end; the points' tables count too, though
        // result.tiles counts the grid's tiles alone.
        result.tile_bytes = std::max(result.tile_bytes, bytes);
        ++result.tiles;
        for (std::size_t i = 0; i < n; ++i) {
          // A node lacking several variables is still counted once.
          bool reached = true;
          for (std::size_t v = 0; v < nvar; ++v) {
            band_est[v][c0 + i] = static_cast<float>(est[v * n + i]);
            band_var[v][c0 + i] = static_cast<float>(var[v * n + i]);
            if (std::isnan(var[v * n + i])) reached = false;
          }
          if (!reached) ++result.unreached_nodes;
        }
      }
      // A stop within the band leaves part of the buffers unfilled or holding the previous band,
      // so nothing of it may be written.
      if (stopped()) break;
      for (std::size_t v = 0; v < nvar; ++v) {
        if (netcdf) {
          // The estimate of variable v goes to netCDF field 2v and its variance to 2v + 1, so the
          // order of the fields in kriging_netcdf_layout() has to agree with this.
          netcdf->put_band(static_cast<int32_t>(2 * v), -1, static_cast<int32_t>(row0), static_cast<int32_t>(nr),
                           band_est[v].data());
          netcdf->put_band(static_cast<int32_t>(2 * v + 1), -1, static_cast<int32_t>(row0), static_cast<int32_t>(nr),
                           band_var[v].data());
        }
        if (tif_est[v]) tif_est[v]->put_rows(0, row0, nr, band_est[v].data());
        if (tif_var[v]) tif_var[v]->put_rows(0, row0, nr, band_var[v].data());
      }
    }

    if (run.points && !stopped()) {
      const Points pts = read_points(run);
      result.points = pts.x.size();
      csv = std::make_unique<PointsCsv>(file("kriging_points.csv"));
      std::string head = "x,y";
      for (const FieldVariable& fv : run.variables) head += "," + fv.name + "_estimate," + fv.name + "_variance";
      csv->line(head + "\n");
      int64_t unreached = 0;
      // Points go through in batches of tile_nodes, under the same memory budget as the grid. est
      // and var are laid out anew for each batch, with its own n as the stride.
      for (std::size_t p0 = 0; p0 < pts.x.size() && !stopped(); p0 += tile_nodes) {
        const std::size_t n = std::min(tile_nodes, pts.x.size() - p0);
        const std::size_t bytes =
            krige_targets(run, in, values, std::span<const double>(pts.x.data() + p0, n),
                          std::span<const double>(pts.y.data() + p0, n), par, est, var, result.singular);
        result.tile_bytes = std::max(result.tile_bytes, bytes);
        for (std::size_t i = 0; i < n; ++i) {
          std::string l = g17(pts.x[p0 + i]);
          l.append(",").append(g17(pts.y[p0 + i]));
          bool reached = true;
          for (std::size_t v = 0; v < nvar; ++v) {
            // The points keep the full double precision, whereas the maps are narrowed to float.
            l.append(",").append(g17(est[v * n + i])).append(",").append(g17(var[v * n + i]));
            if (std::isnan(var[v * n + i])) reached = false;
          }
          if (!reached) ++unreached;
          l.push_back('\n');
          csv->line(l);
        }
      }
      if (unreached > 0)
        warnings.push_back(std::to_string(unreached) + " of the " + std::to_string(pts.x.size()) +
                           " points have no sample within the search radius for some variable: NA there");
    }
    // Returns with result.written still empty. This is the last look at the flag, before any
    // output is put in place.
    if (stopped()) {
      abandon();
      return result;
    }
    if (result.singular > 0)
      warnings.push_back(std::to_string(result.singular) +
                         " kriging systems were singular (samples too close together for the model, or a model "
                         "without a nugget and collinear data): solved with a small ridge on the diagonal");
    if (result.unreached_nodes > 0)
      warnings.push_back(std::to_string(result.unreached_nodes) + " of the " + std::to_string(grid.nodes()) +
                         " nodes have no sample within the search radius for some variable: NaN there");

    for (std::size_t v = 0; v < nvar; ++v) {
      // A path is listed only after its finish() has returned, so result.written names files that
      // are in place.
      for (auto* t : {tif_est[v].get(), tif_var[v].get()}) {
        if (t == nullptr) continue;
        t->finish();
        result.written.push_back(t->path());
      }
    }
    if (csv) {
      csv->finish();
      result.written.push_back(csv->path());
    }
    if (netcdf) {
      netcdf->commit();
      result.written.push_back(file("kriging.nc"));
    }
  } catch (...) {
    // Reached by the writers' failures as well as by the kriging's; a GeoTIFF or CSV already
    // finished ignores the call.
    abandon();
    throw;
  }
  return result;
}

namespace {

struct Args {
  std::string run;
  // -1 means the option was not given, which leaves the run file's number standing; 0 is a real
  // choice and asks for all available threads.
  int threads = -1;
  std::string output;
};

Args parse_args(int argc, const char* const* argv) {
  Args a;
  read_arguments(argc, argv, a.run, a.output, [&](const std::string& arg, const std::function<std::string()>& take) {
    // Returning false tells the shared reader that the argument is not one of this command's own;
    // take() fetches the value that follows the option.
    if (arg != "--threads") return false;
    const std::string v = take();
    // The tests run from left to right: at most four characters, all digits, make std::stoi unable
    // to throw or overflow, so 9999 reaches the last test and is refused by its size.
    if (v.empty() || v.size() > 4 || !std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
        std::stoi(v) > 4096)
      throw UsageError{"--threads takes a whole number from 0 to 4096, not '" + v + "'"};
    a.threads = std::stoi(v);
    return true;
  });
  return a;
}

void print_warnings(const std::vector<std::string>& warnings) {
  for (const std::string& w : warnings) std::fprintf(stderr, "bandsim: warning: %s\n", w.c_str());
}

}  // namespace

// Returns 0 on success, 2 for a bad command line, 1 for any other failure and 128 plus the
// signal's number after a stop; a request for help returns the status of answer_help().
int krige_main(int argc, const char* const* argv, const PoolMaker& make_pool) {
  if (const std::optional<int> status = answer_help(argc, argv, kUsage)) return *status;
  Args args;
  try {
    args = parse_args(argc, argv);
  } catch (const UsageError& e) {
    std::fprintf(stderr, "bandsim krige: %s\n%s\n", e.what.c_str(), kUsage);
    return 2;
  }
  std::vector<std::string> warnings;
  try {
    const auto start = std::chrono::steady_clock::now();
    FieldRun run = read_run_file(args.run);
    if (!run.data) throw RunFileError(run.path + ": the run has no [data] to krige");
    // The command line wins over the run file, and both changes are made before run_kriging() sees
    // the run.
    if (args.threads >= 0) run.simulation.threads = args.threads;
    if (!args.output.empty()) run.output.dir = args.output;
    const int threads = run.simulation.threads > 0 ? run.simulation.threads : platform::available_threads().count;
    std::unique_ptr<ParallelFor> pool;
    // With one thread, or no maker, the pool stays null and is passed on as such.
    if (threads > 1 && make_pool) pool = make_pool(threads);
    // Set before run_kriging() creates the first output, so that a signal during the work leads to
    // the clean-up.
    platform::catch_stop_signals(stop_kriging);
    KrigeResult r;
    try {
      r = run_kriging(run, pool.get(), warnings, {}, &g_stop);
    } catch (...) {
      // The warnings gathered so far may explain the failure, so they are printed before the outer
      // catch prints the error.
      print_warnings(warnings);
      throw;
    }
    print_warnings(warnings);
    if (const int sig = g_stop.load(); sig != 0) {
      std::fprintf(stderr, "bandsim: stopped by %s; no output was kept\n", signal_name(sig));
      return 128 + sig;
    }
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::string files;
    for (const std::string& f : r.written) files += (files.empty() ? "" : ", ") + f;
    // The texts made within the arguments live until the call returns, which is what keeps their
    // c_str() pointers valid.
    std::printf(
        "bandsim krige: %s of %zu variable(s) from %zu samples, %s, at %lld nodes%s; weights %s in %lld tile(s); "
        "%.2f s; wrote %s\n",
        method_of(run).c_str(), run.variables.size(), r.samples, neighbourhood_of(run).c_str(),
        static_cast<long long>(run.grid.nodes()),
        r.points > 0 ? (" and " + std::to_string(r.points) + " points").c_str() : "",
        megabytes(static_cast<double>(r.tile_bytes)).c_str(), static_cast<long long>(r.tiles), secs,
        files.empty() ? "nothing" : files.c_str());
    // A summary that cannot be written, for instance to a full disk, makes the status 1 even
    // though the output files are in place.
    return std::fflush(stdout) == 0 ? 0 : 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bandsim: %s\n", e.what());
    return 1;
  }
}

}  // namespace bandsim::field
