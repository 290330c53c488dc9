// bandsim-netcdf PATH: writes an ensemble that bandsim streams on standard
// input (see bandsim/netcdf_protocol.hpp) as the NetCDF-4 file PATH, one
// realisation at a time (a classic run's, or in the second layout a field
// engine's, chunked by tiles and compressed), and answers "ok N" or "error: WHAT" on standard
// output. A separate program so that the static bandsim carries no NetCDF:
// only a run that writes a NetCDF file loads libnetcdf and its libraries.
#include <fcntl.h>
#include <netcdf.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bandsim/ensemble/netcdf_protocol.hpp"
#include "bandsim/platform/platform.hpp"
#include "bandsim/platform/threads.hpp"

#ifdef BANDSIM_NETCDF_DIRECT_CHUNKS
#include <hdf5.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <thread>
#endif

#ifndef BANDSIM_VERSION
#define BANDSIM_VERSION "unknown"
#endif

namespace {

namespace proto = bandsim::ncproto;

const char* g_path = nullptr;
int g_ncid = -1;

[[noreturn]] void fail(const std::string& what) {
  if (g_ncid >= 0) nc_abort(g_ncid);
  if (g_path != nullptr) ::unlink(g_path);
  std::printf("error: %s\n", what.c_str());
  std::fflush(stdout);
  std::_Exit(1);
}

// A NetCDF call that must succeed; `what` says what it was doing.
void nc(int status, const std::string& what) {
  if (status != NC_NOERR) fail(what + ": " + nc_strerror(status));
}

// A call that writes to the file. NetCDF reports a failed write of HDF5 as
// "HDF error" only; the system's reason (no space, file too large) is in
// errno, so it is added when the call set one.
template <class Call>
void write_call(Call call, const std::string& what) {
  errno = 0;
  const int status = call();
  const int err = errno;
  if (status == NC_NOERR) return;
  std::string why = what + ": " + nc_strerror(status);
  if (err != 0) why += std::string(" (") + std::strerror(err) + ")";
  fail(why);
}

void read_exact(void* p, std::size_t n) {
  if (n == 0) return;
  if (std::fread(p, 1, n, stdin) != n) fail("the data ended early (the program sending it stopped)");
}

template <class T>
T read_value() {
  T v{};
  read_exact(&v, sizeof v);
  return v;
}

std::string read_text() {
  const auto n = read_value<uint32_t>();
  if (n > proto::kMaxText) fail("a text in the data is too long");
  std::string s(n, '\0');
  read_exact(s.data(), n);
  return s;
}

uint32_t read_count() {
  const auto n = read_value<uint32_t>();
  if (n > proto::kMaxItems) fail("the data announces too many items");
  return n;
}

void put_text(int var, const char* name, const std::string& text, const std::string& owner) {
  nc(nc_put_att_text(g_ncid, var, name, text.size(), text.data()), "attribute '" + std::string(name) + "' of " + owner);
}

struct Var {
  std::string name;
  std::string long_name;
  int id = -1;
};

// ---- the field engine's ensembles (ncproto::kFieldMagic) ----------------------

struct Att {
  std::string name;
  bool is_number = false;
  double number = 0;
  std::string text;
};

std::vector<Att> read_atts() {
  std::vector<Att> atts(read_count());
  for (Att& a : atts) {
    a.name = read_text();
    a.is_number = read_value<uint8_t>() != 0;
    if (a.is_number) {
      a.number = read_value<double>();
    } else {
      a.text = read_text();
    }
  }
  return atts;
}

void put_atts(int var, const std::vector<Att>& atts, const std::string& owner) {
  for (const Att& a : atts) {
    if (a.is_number) {
      nc(nc_put_att_double(g_ncid, var, a.name.c_str(), NC_DOUBLE, 1, &a.number),
         "attribute '" + a.name + "' of " + owner);
    } else {
      put_text(var, a.name.c_str(), a.text, owner);
    }
  }
}

struct FieldVar {
  std::string name;
  std::vector<Att> atts;
  int id = -1;
  int32_t next_row = 0;  // summaries: the next row due
};

// Creates the file at g_path (the system's reason for a failure is clearer
// than what NetCDF makes of it) and opens it as g_ncid.
void create_file() {
  const int fd = ::open(g_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    const int err = errno;
    g_path = nullptr;  // nothing of ours to remove
    fail(std::strerror(err));
  }
  ::close(fd);
  int ncid = -1;
  const int status = nc_create(g_path, NC_NETCDF4 | NC_CLOBBER, &ncid);
  if (status != NC_NOERR) fail(nc_strerror(status));
  g_ncid = ncid;
}

// The dimensions realization, y and x and their coordinate variables (the
// coordinates of the given type), defined in that order.
struct Grid {
  int dim_r = -1, dim_y = -1, dim_x = -1;
  int var_r = -1, var_y = -1, var_x = -1;
};
// nreal = 0 (maps alone): no realization dimension or coordinate.
Grid define_grid(int32_t nreal, int32_t ny, int32_t nx, nc_type coordinates) {
  Grid g;
  if (nreal > 0)
    nc(nc_def_dim(g_ncid, "realization", static_cast<std::size_t>(nreal), &g.dim_r), "dimension 'realization'");
  nc(nc_def_dim(g_ncid, "y", static_cast<std::size_t>(ny), &g.dim_y), "dimension 'y'");
  nc(nc_def_dim(g_ncid, "x", static_cast<std::size_t>(nx), &g.dim_x), "dimension 'x'");
  if (nreal > 0) nc(nc_def_var(g_ncid, "realization", NC_INT, 1, &g.dim_r, &g.var_r), "variable 'realization'");
  nc(nc_def_var(g_ncid, "y", coordinates, 1, &g.dim_y, &g.var_y), "variable 'y'");
  nc(nc_def_var(g_ncid, "x", coordinates, 1, &g.dim_x, &g.var_x), "variable 'x'");
  return g;
}

#ifdef BANDSIM_NETCDF_DIRECT_CHUNKS
// The values of a field ensemble written through HDF5 into the datasets
// NetCDF defined: rows are gathered by groups of whole rows of chunks, whose
// chunks are shuffled and deflated on every processor (as HDF5's shuffle
// and deflate filters do), then written as they are.
class DirectChunks {
 public:
  DirectChunks(const char* path, std::size_t ny, std::size_t nx, std::size_t cy, std::size_t cx, int deflate)
      : ny_(ny), nx_(nx), cy_(cy), cx_(cx), deflate_(deflate) {
    H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
    file_ = H5Fopen(path, H5F_ACC_RDWR, H5P_DEFAULT);
    if (file_ < 0) fail("cannot open the file again to write its values");
    // Rows are gathered by groups of whole rows of chunks, at least
    // kGroupChunks chunks a group, compressed on the processors the process
    // may use (bandsim has refused a BANDSIM_THREADS of the wrong form when
    // it needed it; here such a value counts for the affinity mask). The
    // groups are the same for any number of threads: the order in which the
    // variables' and summaries' chunks reach the file, and so the file's
    // bytes, follows from them.
    try {
      threads_ = static_cast<unsigned>(bandsim::platform::available_threads().count);
    } catch (...) {
      threads_ = static_cast<unsigned>(bandsim::platform::processor_count());
    }
    const std::size_t across = (nx + cx - 1) / cx;
    const std::size_t chunk_rows =
        std::min((ny + cy - 1) / cy, std::max<std::size_t>(1, (kGroupChunks + across - 1) / across));
    group_rows_ = chunk_rows * cy;
    field_.resize(group_rows_ * nx);
  }
  ~DirectChunks() { release(); }

  void open_var(const std::string& name) { vars_.push_back(open(name, 0)); }
  void open_sum(const std::string& name) {
    sums_.push_back(open(name, 0));
    sum_rows_.emplace_back();
  }

  // Rows of realisation index of variable v, in order; the last band
  // writes the realisation's chunks.
  void put_var_rows(std::size_t v, std::size_t index, std::size_t row0, std::size_t nrows, const float* x) {
    for (std::size_t r = row0; r < row0 + nrows; ++r) {
      std::memcpy(field_.data() + (r % group_rows_) * nx_, x + (r - row0) * nx_, nx_ * sizeof(float));
      if ((r + 1) % group_rows_ == 0 || r + 1 == ny_)
        write_group(vars_[v], static_cast<int64_t>(index), r - r % group_rows_, field_.data());
    }
  }
  // Rows of summary s, in order, gathered and written in the same way.
  void put_sum_rows(std::size_t s, std::size_t row0, std::size_t nrows, const float* x) {
    std::vector<float>& buf = sum_rows_[s];
    if (buf.empty()) buf.resize(group_rows_ * nx_);
    for (std::size_t r = row0; r < row0 + nrows; ++r) {
      std::memcpy(buf.data() + (r % group_rows_) * nx_, x + (r - row0) * nx_, nx_ * sizeof(float));
      if ((r + 1) % group_rows_ == 0 || r + 1 == ny_) write_group(sums_[s], -1, r - r % group_rows_, buf.data());
      if (r + 1 == ny_) std::vector<float>().swap(buf);
    }
  }
  void close() {
    for (std::vector<hid_t>* list : {&vars_, &sums_}) {
      for (hid_t& d : *list) {
        if (H5Dclose(d) < 0) fail("closing a variable");
        d = -1;
      }
    }
    const hid_t f = file_;
    file_ = -1;
    errno = 0;
    if (H5Fclose(f) < 0)
      fail(std::string("closing the file") + (errno != 0 ? std::string(" (") + std::strerror(errno) + ")" : ""));
  }

 private:
  hid_t open(const std::string& name, std::size_t cache) {
    const hid_t dapl = H5Pcreate(H5P_DATASET_ACCESS);
    if (cache > 0) H5Pset_chunk_cache(dapl, 2 * (nx_ / cx_ + 2) + 1, cache, 1.0);
    const hid_t d = H5Dopen2(file_, name.c_str(), dapl);
    H5Pclose(dapl);
    if (d < 0) fail("cannot open the variable '" + name + "' again");
    return d;
  }
  void release() noexcept {
    for (std::vector<hid_t>* list : {&vars_, &sums_})
      for (const hid_t d : *list)
        if (d >= 0) H5Dclose(d);
    if (file_ >= 0) H5Fclose(file_);
    file_ = -1;
  }

  // Writes the chunks of the group of rows from g0 (held in src) of
  // realisation index, or of a summary (index -1).
  void write_group(hid_t d, int64_t index, std::size_t g0, const float* src) {
    const std::size_t rows = (std::min(ny_, g0 + group_rows_) - g0 + cy_ - 1) / cy_;
    const std::size_t cols = (nx_ + cx_ - 1) / cx_;
    const std::size_t n = rows * cols;
    // The chunks' buffers are made once, at their largest, and reused: a
    // buffer the threads grew anew for every realisation would leave the
    // allocator's per-thread arenas holding many realisations' worth.
    const std::size_t chunk_bytes = cy_ * cx_ * sizeof(float);
    const std::size_t bound = deflate_ == 0 ? chunk_bytes : compressBound(static_cast<uLong>(chunk_bytes));
    if (chunks_.size() < n) {
      chunks_.assign(n, std::vector<unsigned char>(bound));
      sizes_.assign(n, 0);
    }
    std::atomic<std::size_t> next{0};
    std::atomic<bool> bad{false};
    auto work = [&] {
      std::vector<float> raw(cy_ * cx_);
      std::vector<unsigned char> shuffled(raw.size() * sizeof(float));
      for (std::size_t c = next++; c < n; c = next++) {
        const std::size_t r0 = g0 + (c / cols) * cy_, c0 = (c % cols) * cx_;
        std::fill(raw.begin(), raw.end(), 0.0f);
        for (std::size_t r = 0; r < cy_ && r0 + r < ny_; ++r) {
          const std::size_t w = std::min(cx_, nx_ - c0);
          std::memcpy(raw.data() + r * cx_, src + (r0 - g0 + r) * nx_ + c0, w * sizeof(float));
        }
        std::vector<unsigned char>& out = chunks_[c];
        if (deflate_ == 0) {
          std::memcpy(out.data(), raw.data(), chunk_bytes);
          sizes_[c] = chunk_bytes;
          continue;
        }
        const auto* bytes = reinterpret_cast<const unsigned char*>(raw.data());
        const std::size_t m = raw.size();
        for (std::size_t b = 0; b < sizeof(float); ++b)
          for (std::size_t i = 0; i < m; ++i) shuffled[b * m + i] = bytes[i * sizeof(float) + b];
        auto len = static_cast<uLongf>(bound);
        if (compress2(out.data(), &len, shuffled.data(), static_cast<uLong>(shuffled.size()), deflate_) != Z_OK) {
          bad = true;
          return;
        }
        sizes_[c] = len;
      }
    };
    const std::size_t threads = std::min<std::size_t>(n, threads_);
    std::vector<std::thread> pool;
    for (std::size_t t = 1; t < threads; ++t) pool.emplace_back(work);
    work();
    for (std::thread& t : pool) t.join();
    const std::string what = index < 0 ? std::string("a summary") : "realisation " + std::to_string(index);
    if (bad) fail("compressing " + what);
    for (std::size_t c = 0; c < n; ++c) {
      const hsize_t r = g0 + (c / cols) * cy_, col = (c % cols) * cx_;
      const hsize_t offset3[3] = {static_cast<hsize_t>(index), r, col};
      const hsize_t offset2[2] = {r, col};
      errno = 0;
      if (H5Dwrite_chunk(d, H5P_DEFAULT, 0, index < 0 ? offset2 : offset3, sizes_[c], chunks_[c].data()) < 0) {
        const int err = errno;
        fail("writing " + what + (err != 0 ? std::string(" (") + std::strerror(err) + ")" : ""));
      }
    }
  }

  // Chunks of a group: two for each of 16 threads.
  static constexpr std::size_t kGroupChunks = 32;
  std::size_t ny_, nx_, cy_, cx_;
  int deflate_;
  std::size_t threads_ = 1;
  std::size_t group_rows_ = 1;
  hid_t file_ = -1;
  std::vector<hid_t> vars_, sums_;
  std::vector<float> field_;                  // the group of rows of a realisation being gathered
  std::vector<std::vector<float>> sum_rows_;  // the same per summary
  std::vector<std::vector<unsigned char>> chunks_;
  std::vector<std::size_t> sizes_;
};
#endif

// The layout of the stream is in netcdf_protocol.hpp. Every value is
// written exactly once, in the order the stream checks, so the file is
// made without prefill.
int write_field(const char* path) {
  // A stop from the terminal (or sent to the whole process group) is
  // bandsim's to handle: it stops this writer itself (SIGKILL), or this
  // writer sees its data end early and removes its file. Were the writer
  // to die of the signal first, bandsim would report a lost writer instead
  // of the stop.
  for (const int sig : {SIGINT, SIGTERM, SIGHUP}) std::signal(sig, SIG_IGN);
  const auto nreal = read_value<int32_t>();
  const auto ny = read_value<int32_t>();
  const auto nx = read_value<int32_t>();
  const auto chunk_y = read_value<int32_t>();
  const auto chunk_x = read_value<int32_t>();
  const auto deflate = read_value<int32_t>();
  if (nreal < 0 || ny < 1 || nx < 1 || static_cast<int64_t>(ny) * nx > proto::kMaxSlab)
    fail("the data announces an impossible grid");
  if (chunk_y < 1 || chunk_y > ny || chunk_x < 1 || chunk_x > nx || deflate < 0 || deflate > 9)
    fail("the data announces impossible chunks or compression");
  std::vector<double> x(static_cast<std::size_t>(nx));
  std::vector<double> y(static_cast<std::size_t>(ny));
  std::vector<int32_t> realization(static_cast<std::size_t>(nreal));
  read_exact(x.data(), x.size() * sizeof(double));
  read_exact(y.data(), y.size() * sizeof(double));
  read_exact(realization.data(), realization.size() * sizeof(int32_t));
  const std::vector<Att> x_atts = read_atts();
  const std::vector<Att> y_atts = read_atts();
  const std::vector<Att> r_atts = read_atts();
  const bool has_crs = read_value<uint8_t>() != 0;
  std::vector<Att> crs_atts;
  if (has_crs) crs_atts = read_atts();
  std::vector<FieldVar> vars(read_count());
  for (FieldVar& v : vars) {
    v.name = read_text();
    v.atts = read_atts();
  }
  std::vector<FieldVar> sums(read_count());
  for (FieldVar& s : sums) {
    s.name = read_text();
    s.atts = read_atts();
  }
  const std::vector<Att> global = read_atts();
  // Maps alone (nreal = 0) have summaries and no variable; an ensemble has
  // variables.
  if (nreal == 0 ? !vars.empty() || sums.empty() : vars.empty())
    fail(nreal == 0 ? "the data announces maps without any, or with realisations" : "the data announces no variable");

  g_path = path;
  create_file();
  int old_fill = 0;
  nc(nc_set_fill(g_ncid, NC_NOFILL, &old_fill), "the fill mode");
  const Grid g = define_grid(nreal, ny, nx, NC_DOUBLE);
  const int dim_r = g.dim_r, dim_y = g.dim_y, dim_x = g.dim_x;
  const int var_r = g.var_r, var_y = g.var_y, var_x = g.var_x;
  if (nreal > 0) put_atts(var_r, r_atts, "'realization'");
  put_atts(var_y, y_atts, "'y'");
  put_atts(var_x, x_atts, "'x'");
  if (has_crs) {
    int var_crs = -1;
    nc(nc_def_var(g_ncid, "crs", NC_INT, 0, nullptr, &var_crs), "variable 'crs'");
    put_atts(var_crs, crs_atts, "'crs'");
  }
  const std::size_t cy = static_cast<std::size_t>(chunk_y);
  const std::size_t cx = static_cast<std::size_t>(chunk_x);
  const std::size_t row_len = static_cast<std::size_t>(nx);
  // A band of chunk_y rows fills one row of chunks, written whole and never
  // again: a cache of a little more than that row sends the chunks on to the
  // file as the next band starts.
  const std::size_t chunks_across = (row_len + cx - 1) / cx;
  const std::size_t cache = (chunks_across + 1) * cy * cx * sizeof(float);
  auto define = [&](FieldVar& v, int ndims, const int* dims, const std::size_t* chunks) {
    nc(nc_def_var(g_ncid, v.name.c_str(), NC_FLOAT, ndims, dims, &v.id), "variable '" + v.name + "'");
    nc(nc_def_var_chunking(g_ncid, v.id, NC_CHUNKED, chunks), "chunks of '" + v.name + "'");
    if (deflate > 0) nc(nc_def_var_deflate(g_ncid, v.id, 1, 1, deflate), "compression of '" + v.name + "'");
    nc(nc_set_var_chunk_cache(g_ncid, v.id, cache, 2 * chunks_across + 1, 1.0f), "cache of '" + v.name + "'");
    put_atts(v.id, v.atts, "'" + v.name + "'");
  };
  const int dims3[3] = {dim_r, dim_y, dim_x};
  const std::size_t chunk3[3] = {1, cy, cx};
  for (FieldVar& v : vars) define(v, 3, dims3, chunk3);
  const int dims2[2] = {dim_y, dim_x};
  const std::size_t chunk2[2] = {cy, cx};
  for (FieldVar& s : sums) define(s, 2, dims2, chunk2);
  put_atts(NC_GLOBAL, global, "the file");
  nc(nc_enddef(g_ncid), "the file's definitions");

  if (nreal > 0) nc(nc_put_var_int(g_ncid, var_r, realization.data()), "variable 'realization'");
  nc(nc_put_var_double(g_ncid, var_y, y.data()), "variable 'y'");
  nc(nc_put_var_double(g_ncid, var_x, x.data()), "variable 'x'");

#ifdef BANDSIM_NETCDF_DIRECT_CHUNKS
  // The definitions are NetCDF's; the values go in through HDF5, the
  // realisations' chunks compressed on every processor and written as they
  // are (H5Dwrite_chunk), which is what NetCDF's single-threaded filters
  // would have written.
  {
    const int ncid = g_ncid;
    g_ncid = -1;
    write_call([ncid] { return nc_close(ncid); }, "closing the file's definitions");
  }
  DirectChunks h5(path, static_cast<std::size_t>(ny), row_len, cy, cx, deflate);
  for (const FieldVar& v : vars) h5.open_var(v.name);
  for (const FieldVar& s : sums) h5.open_sum(s.name);
#endif

  // The realisations arrive in order: realisation by realisation, in it
  // variable by variable, in it band by band from row 0 (the south row).
  // The summaries arrive band by band from row 0 each, at any time.
  const auto nvar = static_cast<int32_t>(vars.size());
  const auto nsum = static_cast<int32_t>(sums.size());
  int32_t real = 0, var = 0, row = 0;
  std::vector<float> buf;
  uint64_t written = 0;
  for (;;) {
    const auto tag = read_value<uint32_t>();
    if (tag == proto::kEnd) break;
    if (tag != proto::kBand) fail("the data holds an unknown record");
    const auto target = read_value<int32_t>();
    const auto index = read_value<int32_t>();
    const auto row0 = read_value<int32_t>();
    const auto nrows = read_value<int32_t>();
    if (nrows < 1 || row0 < 0 || nrows > ny - row0) fail("a band of rows lies outside the grid");
    buf.resize(static_cast<std::size_t>(nrows) * row_len);
    read_exact(buf.data(), buf.size() * sizeof(float));
    if (target >= 0 && target < nvar) {
      if (index != real || target != var || row0 != row)
        fail("realisation " + std::to_string(index) + " of '" + vars[static_cast<std::size_t>(target)].name +
             "' came out of order");
#ifdef BANDSIM_NETCDF_DIRECT_CHUNKS
      h5.put_var_rows(static_cast<std::size_t>(target), static_cast<std::size_t>(index), static_cast<std::size_t>(row0),
                      static_cast<std::size_t>(nrows), buf.data());
#else
      const std::size_t start[3] = {static_cast<std::size_t>(index), static_cast<std::size_t>(row0), 0};
      const std::size_t count[3] = {1, static_cast<std::size_t>(nrows), row_len};
      const FieldVar& v = vars[static_cast<std::size_t>(target)];
      write_call([&] { return nc_put_vara_float(g_ncid, v.id, start, count, buf.data()); },
                 "realisation " + std::to_string(index) + " of '" + v.name + "'");
#endif
      row += nrows;
      if (row == ny) {
        row = 0;
        if (++var == nvar) {
          var = 0;
          ++real;
        }
      }
    } else if (target >= nvar && target - nvar < nsum && index == -1) {
      FieldVar& s = sums[static_cast<std::size_t>(target - nvar)];
      if (row0 != s.next_row) fail("the summary '" + s.name + "' came out of order");
#ifdef BANDSIM_NETCDF_DIRECT_CHUNKS
      h5.put_sum_rows(static_cast<std::size_t>(target - nvar), static_cast<std::size_t>(row0),
                      static_cast<std::size_t>(nrows), buf.data());
#else
      const std::size_t start[2] = {static_cast<std::size_t>(row0), 0};
      const std::size_t count[2] = {static_cast<std::size_t>(nrows), row_len};
      write_call([&] { return nc_put_vara_float(g_ncid, s.id, start, count, buf.data()); },
                 "variable '" + s.name + "'");
#endif
      s.next_row += nrows;
    } else {
      fail("the data holds a band of an unknown variable");
    }
    written += buf.size();
  }
  if (real != nreal || var != 0 || row != 0)
    fail("only " + std::to_string(real) + " of " + std::to_string(nreal) + " realisations arrived");
  for (const FieldVar& s : sums)
    if (s.next_row != ny) fail("the summary '" + s.name + "' did not arrive whole");

#ifdef BANDSIM_NETCDF_DIRECT_CHUNKS
  h5.close();
#else
  const int ncid = g_ncid;
  g_ncid = -1;
  write_call([ncid] { return nc_close(ncid); }, "closing the file");
#endif
  std::printf("ok %llu\n", static_cast<unsigned long long>(written));
  return std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr,
                 "usage: bandsim-netcdf PATH < data\n"
                 "Writes the ensemble that bandsim sends on standard input as the NetCDF-4 file PATH.\n");
    return 2;
  }
  static char inbuf[1 << 20];
  std::setvbuf(stdin, inbuf, _IOFBF, sizeof inbuf);

  char magic[sizeof proto::kMagic];
  read_exact(magic, sizeof magic);
  if (std::memcmp(magic, proto::kFieldMagic, sizeof magic) == 0) return write_field(argv[1]);
  if (std::memcmp(magic, proto::kMagic, sizeof magic) != 0) fail("the data is not an ensemble from bandsim");
  const auto nreal = read_value<int32_t>();
  const auto ny = read_value<int32_t>();
  const auto nx = read_value<int32_t>();
  if (nreal < 1 || ny < 1 || nx < 1 || static_cast<int64_t>(ny) * nx > proto::kMaxSlab)
    fail("the data announces an impossible grid");
  const std::size_t slab = static_cast<std::size_t>(ny) * static_cast<std::size_t>(nx);
  std::vector<float> x(static_cast<std::size_t>(nx));
  std::vector<float> y(static_cast<std::size_t>(ny));
  std::vector<int32_t> realization(static_cast<std::size_t>(nreal));
  read_exact(x.data(), x.size() * sizeof(float));
  read_exact(y.data(), y.size() * sizeof(float));
  read_exact(realization.data(), realization.size() * sizeof(int32_t));
  std::vector<Var> vars(read_count());
  for (Var& v : vars) {
    v.name = read_text();
    v.long_name = read_text();
  }
  std::vector<Var> sums(read_count());
  for (Var& s : sums) {
    s.name = read_text();
    s.long_name = read_text();
  }
  struct Attr {
    std::string name;
    bool is_number = false;
    double number = 0;
    std::string text;
  };
  std::vector<Attr> attrs(read_count());
  for (Attr& a : attrs) {
    a.name = read_text();
    a.is_number = read_value<uint8_t>() != 0;
    if (a.is_number) {
      a.number = read_value<double>();
    } else {
      a.text = read_text();
    }
  }

  g_path = argv[1];
  create_file();
  int old_fill = 0;
  // Every value is written exactly once (checked below), so prefilling
  // would only cost time.
  nc(nc_set_fill(g_ncid, NC_NOFILL, &old_fill), "the fill mode");

  const Grid g = define_grid(nreal, ny, nx, NC_FLOAT);
  const int dim_r = g.dim_r, dim_y = g.dim_y, dim_x = g.dim_x;
  const int var_r = g.var_r, var_y = g.var_y, var_x = g.var_x;
  // The deck gives coordinates without a unit or a projection, so the
  // coordinates say which way they run and nothing more.
  put_text(var_r, "long_name", "realisation number", "'realization'");
  put_text(var_r, "standard_name", "realization", "'realization'");
  put_text(var_y, "long_name", "north of the node centre", "'y'");
  put_text(var_y, "axis", "Y", "'y'");
  put_text(var_x, "long_name", "east of the node centre", "'x'");
  put_text(var_x, "axis", "X", "'x'");

  const int dims3[3] = {dim_r, dim_y, dim_x};
  const std::size_t chunk3[3] = {1, static_cast<std::size_t>(ny), static_cast<std::size_t>(nx)};
  for (Var& v : vars) {
    nc(nc_def_var(g_ncid, v.name.c_str(), NC_FLOAT, 3, dims3, &v.id), "variable '" + v.name + "'");
    nc(nc_def_var_chunking(g_ncid, v.id, NC_CHUNKED, chunk3), "chunks of '" + v.name + "'");
    // Each chunk (one realisation) is written whole and never again: a cache
    // of two chunks sends it on to the file at once, instead of keeping the
    // default cache's tens of megabytes of an ensemble in memory.
    nc(nc_set_var_chunk_cache(g_ncid, v.id, 2 * slab * sizeof(float), 3, 1.0f), "cache of '" + v.name + "'");
    put_text(v.id, "long_name", v.long_name, "'" + v.name + "'");
  }
  const int dims2[2] = {dim_y, dim_x};
  for (Var& s : sums) {
    nc(nc_def_var(g_ncid, s.name.c_str(), NC_FLOAT, 2, dims2, &s.id), "variable '" + s.name + "'");
    put_text(s.id, "long_name", s.long_name, "'" + s.name + "'");
  }

  put_text(NC_GLOBAL, "Conventions", "CF-1.8", "the file");
  put_text(NC_GLOBAL, "title", "bandsim ensemble of realisations", "the file");
  put_text(NC_GLOBAL, "source", "bandsim " BANDSIM_VERSION " (turning-bands co-simulation)", "the file");
  put_text(NC_GLOBAL, "history", "written by bandsim-netcdf " BANDSIM_VERSION, "the file");
  for (const Attr& a : attrs) {
    if (a.is_number) {
      nc(nc_put_att_double(g_ncid, NC_GLOBAL, a.name.c_str(), NC_DOUBLE, 1, &a.number), "attribute '" + a.name + "'");
    } else {
      put_text(NC_GLOBAL, a.name.c_str(), a.text, "the file");
    }
  }
  nc(nc_enddef(g_ncid), "the file's definitions");

  nc(nc_put_var_int(g_ncid, var_r, realization.data()), "variable 'realization'");
  nc(nc_put_var_float(g_ncid, var_y, y.data()), "variable 'y'");
  nc(nc_put_var_float(g_ncid, var_x, x.data()), "variable 'x'");

  std::vector<float> buf(slab);
  int32_t next = 0;
  std::vector<bool> sum_done(sums.size(), false);
  uint64_t written = 0;
  for (;;) {
    const auto tag = read_value<uint32_t>();
    if (tag == proto::kEnd) break;
    const auto index = read_value<int32_t>();
    if (tag == proto::kRealisation) {
      if (index != next || index >= nreal) fail("realisation " + std::to_string(index) + " came out of order");
      for (const Var& v : vars) {
        read_exact(buf.data(), slab * sizeof(float));
        const std::size_t start[3] = {static_cast<std::size_t>(index), 0, 0};
        write_call([&] { return nc_put_vara_float(g_ncid, v.id, start, chunk3, buf.data()); },
                   "realisation " + std::to_string(index) + " of '" + v.name + "'");
        written += slab;
      }
      ++next;
    } else if (tag == proto::kSummary) {
      if (index < 0 || static_cast<std::size_t>(index) >= sums.size() || sum_done[static_cast<std::size_t>(index)])
        fail("summary " + std::to_string(index) + " is unknown or came twice");
      const Var& s = sums[static_cast<std::size_t>(index)];
      read_exact(buf.data(), slab * sizeof(float));
      write_call([&] { return nc_put_var_float(g_ncid, s.id, buf.data()); }, "variable '" + s.name + "'");
      written += slab;
      sum_done[static_cast<std::size_t>(index)] = true;
    } else {
      fail("the data holds an unknown record");
    }
  }
  if (next != nreal) fail("only " + std::to_string(next) + " of " + std::to_string(nreal) + " realisations arrived");
  for (std::size_t s = 0; s < sums.size(); ++s)
    if (!sum_done[s]) fail("the summary '" + sums[s].name + "' never arrived");

  const int ncid = g_ncid;
  g_ncid = -1;
  write_call([ncid] { return nc_close(ncid); }, "closing the file");
  std::printf("ok %llu\n", static_cast<unsigned long long>(written));
  return std::fflush(stdout) == 0 ? 0 : 1;
}
