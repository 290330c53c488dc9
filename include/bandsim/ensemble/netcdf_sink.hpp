// Writing an ensemble as a NetCDF-4 file (CF-1.8), one realisation at a time.
//
// The main program is static and does not link NetCDF: the file is written
// by the helper program bandsim-netcdf, which is started for each file and
// fed through a pipe (see netcdf_protocol.hpp). The helper is the program
// named by the environment variable BANDSIM_NETCDF_HELPER when that is set,
// otherwise found from the running program's real location (see
// find_netcdf_helper), never by a name relative to the working directory. On
// Windows there is no helper: the constructor removes any older file and
// throws Failure "cannot write 'FINAL': NetCDF output is not available on
// Windows" (netcdf_sink_win32.cpp).
//
// The file has the dimensions realization, y and x; the coordinate variables
// x (east of the node centres), y (north of the node centres, row 1 = the
// northern row first) and realization (the realisation numbers); one float
// variable over (realization, y, x) per simulated variable, stored in chunks
// of one realisation; one float variable over (y, x) per summary; and the
// global attributes Conventions = "CF-1.8", title, source, history, then the
// caller's (a caller's attribute of the same name replaces a default one).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace bandsim {

// A global attribute: text, or a number (written as a double).
struct NcAttribute {
  std::string name;
  std::string text;
  bool is_number = false;
  double number = 0;
};

// A float variable over (y, x).
struct NcSummaryVar {
  std::string name;
  std::string long_name;
};

struct NcLayout {
  int32_t nreal = 0, ny = 0, nx = 0;   // realisations, rows, columns
  std::vector<float> x;                // east of the node centres, size nx
  std::vector<float> y;                // north of the node centres, row 1 first, size ny
  std::vector<int32_t> realization;    // realisation numbers, size nreal
  std::vector<std::string> var_names;  // float over (realization, y, x)
  std::vector<std::string> var_long_names;
  std::vector<NcSummaryVar> summaries;
  std::vector<NcAttribute> global;
};

// A field engine's ensemble (the second layout of netcdf_protocol.hpp):
// coordinates in double, ascending, with their attributes; the CRS as the
// scalar variable crs; chunks of one realisation x chunk_y x chunk_x,
// compressed with deflate (and the shuffle filter) at level deflate; every
// attribute given by the caller (nothing is added). With nreal = 0 and no
// vars the file holds maps alone (the summaries over y, x): it has no
// realization dimension.
struct NcFieldVar {
  std::string name;
  std::vector<NcAttribute> atts;
};
struct NcFieldLayout {
  int32_t nreal = 0, ny = 0, nx = 0;
  int32_t chunk_y = 1, chunk_x = 1;
  int32_t deflate = 1;
  std::vector<double> x, y;  // node centres, ascending
  std::vector<int32_t> realization;
  std::vector<NcAttribute> x_atts, y_atts, realization_atts;
  bool has_crs = false;
  std::vector<NcAttribute> crs_atts;
  std::vector<NcFieldVar> vars;       // float over (realization, y, x)
  std::vector<NcFieldVar> summaries;  // float over (y, x)
  std::vector<NcAttribute> global;
};

// A variable name as CF asks for (a letter, then letters, digits and
// underscores) made from a free text: letters, digits and '_' stay; '.'
// becomes 'p' and '-' becomes 'm' (so numbers stay readable: "0.1" -> "0p1",
// "-1.5" -> "m1p5"); '>' becomes "_gt_", '<' "_lt_", '=' "_eq_", '+'
// "_plus_"; anything else '_'. Runs of '_' become one, a trailing '_' is
// dropped, and a name that would not start with a letter gets "v_" in front.
// For example "var1_q0.1" -> "var1_q0p1", "var1_p>1.5" -> "var1_p_gt_1p5".
std::string nc_name(const std::string& text);

// Where the helper is looked for when BANDSIM_NETCDF_HELPER is not set:
// beside the program (the build tree), then at from_bindir relative to the
// program's directory (the install: bin/../libexec/bandsim/bandsim-netcdf);
// and only when the program's own location is unknown, at the absolute path
// installed (empty: none).
struct HelperPlaces {
  std::string from_bindir;
  std::string installed;
};
// The places of this build (set by CMake from the install directories).
HelperPlaces netcdf_helper_places();

// The helper's path: env when it is set and not empty; else the first
// runnable file of the places above, with self the program's real path
// (empty when it is unknown, self_error then says why). Returns "" and sets
// error to one sentence when there is none.
std::string find_netcdf_helper(const char* env, const std::string& self, const std::string& self_error,
                               const HelperPlaces& places, std::string& error);

class NetcdfSink {
 public:
  // Checks the layout (sizes agree, names are as nc_name makes them and
  // distinct), starts the helper writing to final_path + ".part" and sends it
  // the layout. Throws Failure naming final_path, after removing any older
  // file of that name.
  NetcdfSink(const std::string& final_path, const NcLayout& layout);
  // The same for a field engine's ensemble, written in bands (put_band).
  NetcdfSink(const std::string& final_path, const NcFieldLayout& layout);
  ~NetcdfSink();  // abort() unless committed
  NetcdfSink(const NetcdfSink&) = delete;
  NetcdfSink& operator=(const NetcdfSink&) = delete;

  // Realisation i (0-based; in order 0 .. nreal-1): values[v] points to the
  // ny * nx values of variable v, row-major with x fastest and row 1 (north)
  // first.
  void put_realisation(int32_t i, const std::vector<const float*>& values);
  // Summary s (index into layout.summaries), same layout; any order, each
  // once, before or after or between the realisations.
  void put_summary(int32_t s, const float* values);
  // A field engine's layout: rows row0 .. row0 + nrows - 1 (row 0 = y[0])
  // of variable target (0-based) in realisation index (0-based), or of
  // summary target - nvar with index -1; nrows * nx values, x fastest. The
  // variables' bands in order (realisation, variable, rows ascending, each
  // covering the grid), each summary's rows ascending.
  void put_band(int32_t target, int32_t index, int32_t row0, int32_t nrows, const float* values);
  // Waits for the helper, checks that it wrote every value and closed the
  // file, and renames the .part file to final_path.
  void commit();
  // Stops the helper and removes the .part file. Idempotent.
  void abort() noexcept;

  // A put_* or commit() that fails removes the .part file and any older
  // final file, stops the helper and throws Failure
  // "cannot write 'FINAL_PATH': WHAT"; the sink is then finished, and further
  // calls throw the same Failure.

 private:
  struct Impl;  // the helper process and its pipes (netcdf_sink_posix.cpp, netcdf_sink_win32.cpp)
  std::unique_ptr<Impl> impl_;
};

}  // namespace bandsim
