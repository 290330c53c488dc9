// The pictures of a field-engine run; see pictures.hpp.
#include "bandsim/field/pictures.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bandsim/core/bytes.hpp"
#include "bandsim/core/failure.hpp"
#include "bandsim/field/runfile.hpp"
#include "bandsim/field/samples.hpp"
#include "bandsim/field/summary.hpp"
#include "bandsim/pictures/pictures.hpp"
#include "bandsim/pictures/svg.hpp"
#include "bandsim/platform/threads.hpp"
#include "bandsim/stats/node_summaries.hpp"

namespace bandsim::field {

using pictures::esc;
using pictures::line;
using pictures::nice_ticks;
using pictures::plot_axes;
using pictures::short_num;
using pictures::svg_open;
using pictures::text;

namespace {

// ---- a small PNG of palette indices (stored deflate blocks) ----------------------

uint32_t crc32(const std::string& s, std::size_t from) {
  // Built on the first call and kept: entry n is the remainder of byte n after eight shift steps,
  // so the loop below handles a byte with one lookup. from lets the caller leave out the bytes in
  // front of it.
  static uint32_t table[256];
  static bool made = false;
  if (!made) {
    for (uint32_t n = 0; n < 256; ++n) {
      uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1u) != 0 ? 0xedb88320u ^ (c >> 1) : c >> 1;
      table[n] = c;
    }
    made = true;
  }
  uint32_t c = 0xffffffffu;
  for (std::size_t i = from; i < s.size(); ++i) c = table[(c ^ static_cast<unsigned char>(s[i])) & 0xffu] ^ (c >> 8);
  return c ^ 0xffffffffu;
}

// Most significant byte first, as PNG and the zlib checksum need: 258 becomes 0, 0, 1, 2.
void be32(std::string& s, uint32_t v) {
  for (int sh = 24; sh >= 0; sh -= 8) s.push_back(static_cast<char>((v >> sh) & 0xffu));
}

void chunk(std::string& png, const char* type, const std::string& data) {
  be32(png, static_cast<uint32_t>(data.size()));
  // Taken after the length is written, because a chunk's checksum covers its type and data but not
  // its length, and the length counts the data alone.
  const std::size_t from = png.size();
  png += type;
  png += data;
  be32(png, crc32(png, from));
}

// An 8-bit palette PNG of w x h indices (row 0 at the top) with the given
// RGB palette.
std::string png_indexed(int64_t w, int64_t h, const std::vector<uint8_t>& idx, const std::vector<uint32_t>& palette) {
  // The explicit length matters for the strings holding zero bytes: without it the header below
  // would stop at its first zero.
  std::string png("\x89PNG\r\n\x1a\n", 8);
  std::string ihdr;
  be32(ihdr, static_cast<uint32_t>(w));
  be32(ihdr, static_cast<uint32_t>(h));
  ihdr += std::string("\x08\x03\x00\x00\x00", 5);
  chunk(png, "IHDR", ihdr);
  std::string plte;
  // Each palette entry is 0xRRGGBB and goes out as three bytes, red first.
  for (const uint32_t c : palette) {
    plte.push_back(static_cast<char>((c >> 16) & 0xffu));
    plte.push_back(static_cast<char>((c >> 8) & 0xffu));
    plte.push_back(static_cast<char>(c & 0xffu));
  }
  chunk(png, "PLTE", plte);
  std::string raw;
  for (int64_t r = 0; r < h; ++r) {
    // Each row starts with a filter byte, 0 for unfiltered. An image of 3 x 2 thus gives 2 * (1 +
    // 3) = 8 raw bytes.
    raw.push_back('\0');
    raw.append(reinterpret_cast<const char*>(idx.data() + r * w), static_cast<std::size_t>(w));
  }
  std::string z("\x78\x01", 2);
  // The Adler-32 sums of the uncompressed bytes, filter bytes included; they close the zlib stream
  // after the last block.
  uint32_t a = 1, b = 0;
  for (const char ch : raw) {
    a = (a + static_cast<unsigned char>(ch)) % 65521u;
    b = (b + a) % 65521u;
  }
  // A stored deflate block holds at most 65535 bytes: a last-block flag, the length and its
  // complement, both low byte first, then the bytes as they are. 70000 raw bytes make blocks of
  // 65535 and 4465. The test for at == 0 still gives empty data its one final block.
  for (std::size_t at = 0; at < raw.size() || at == 0; at += 65535) {
    const std::size_t n = std::min<std::size_t>(65535, raw.size() - at);
    const bool last = at + n >= raw.size();
    z.push_back(last ? '\1' : '\0');
    z.push_back(static_cast<char>(n & 0xffu));
    z.push_back(static_cast<char>(n >> 8));
    z.push_back(static_cast<char>(~n & 0xffu));
    z.push_back(static_cast<char>((~n >> 8) & 0xffu));
    z.append(raw, at, n);
    if (last) break;
  }
  be32(z, (b << 16) | a);
  chunk(png, "IDAT", z);
  chunk(png, "IEND", "");
  return png;
}

std::string base64(const std::string& in) {
  static const char* t = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  // Three bytes become four characters of six bits each. The casts through unsigned char stop
  // bytes above 127 from extending their sign into the other bits.
  for (; i + 2 < in.size(); i += 3) {
    const uint32_t v = (static_cast<uint32_t>(static_cast<unsigned char>(in[i])) << 16) |
                       (static_cast<uint32_t>(static_cast<unsigned char>(in[i + 1])) << 8) |
                       static_cast<unsigned char>(in[i + 2]);
    for (int sh = 18; sh >= 0; sh -= 6) out.push_back(t[(v >> sh) & 63u]);
  }
  // One byte left gives two characters and "==", two bytes left give three and "=". The single
  // byte 0x4D becomes "TQ==".
  if (i < in.size()) {
    uint32_t v = static_cast<uint32_t>(static_cast<unsigned char>(in[i])) << 16;
    if (i + 1 < in.size()) v |= static_cast<uint32_t>(static_cast<unsigned char>(in[i + 1])) << 8;
    out.push_back(t[(v >> 18) & 63u]);
    out.push_back(t[(v >> 12) & 63u]);
    out.push_back(i + 1 < in.size() ? t[(v >> 6) & 63u] : '=');
    out.push_back('=');
  }
  return out;
}

// Skips the leading "#" and reads the rest as hexadecimal, so "#1f77b4" gives 0x1f77b4.
uint32_t rgb_of(const std::string& hex) { return static_cast<uint32_t>(std::strtoul(hex.c_str() + 1, nullptr, 16)); }

// The largest distance at which the model's structures still vary: the
// range, or the practical range of the shapes that approach their sill.
double reach(const models::Model& m) {
  double r = 0.0;
  for (const models::Structure& s : m.structures) {
    double f = 1.0;
    switch (s.shape) {
      case models::Shape::nugget:
        // Leaves the switch and goes on with the next structure: a nugget has no range to
        // contribute. A model of nuggets alone therefore reaches 0.
        continue;
      case models::Shape::exponential:
        f = 3.0;
        break;
      case models::Shape::gaussian:
        f = std::sqrt(3.0);
        break;
      case models::Shape::matern:
        f = 3.0 + s.nu;
        break;
      default:
        break;
    }
    // The larger of the two ranges counts, so an anisotropic structure is covered along its
    // longest axis. An exponential one with ranges 100 and 40 reaches 300.
    r = std::max(r, f * std::max(s.geometry.range, s.geometry.range_minor));
  }
  return r;
}

void write_file(const std::string& path, const std::string& body) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(body.data(), static_cast<std::streamsize>(body.size()));
  // Closing first brings out errors of the final flush, such as a full disk, before the stream is
  // tested.
  f.close();
  if (!f) throw Failure("cannot write '" + path + "'");
}

// Indexed by direction, in the order of the steps in direction_step.
const char* const kDirectionColours[4] = {"#1f77b4", "#2ca02c", "#d62728", "#9467bd"};

constexpr std::size_t kMaxMarks = 4000;  // samples marked on a map or a histogram, at most

// Written with erfc so that far negative u keeps its small probability instead of losing it in a
// subtraction from 1.
double normal_cdf(double u) { return 0.5 * std::erfc(-u / std::sqrt(2.0)); }

}  // namespace

// Steps in columns and rows per lag: north, north-east, east and south-east. Rows count
// northwards, so the last one has dr = -1. The opposite directions are not needed, as a variogram
// is the same both ways.
void FieldPictures::direction_step(int d, int64_t& dc, int64_t& dr) {
  static const int64_t steps[4][2] = {{0, 1}, {1, 1}, {1, 0}, {1, -1}};
  dc = steps[d][0];
  dr = steps[d][1];
}

FieldPictures::FieldPictures(const FieldRun& run, const Crs& crs) : run_(run), crs_(crs) {
  nv_ = run.variables.size();
  const FieldGrid& g = run.grid;
  const double cell = std::min(g.cell_x, g.cell_y);
  const int64_t half = std::max<int64_t>(1, std::min(g.rows, g.columns) / 2);
  // Lags should span one and a half times the model's reach but not more than half the shorter
  // side, beyond which few pairs remain. On 200 x 300 nodes with cells of 10 and a reach of 400,
  // wanted is 60 and half is 100, so 60 cells are covered. The clamp gives a model without reach
  // at least one cell.
  const auto wanted = static_cast<int64_t>(std::ceil(1.5 * reach(run.model) / cell));
  const int64_t max_cells = std::clamp<int64_t>(wanted, 1, half);
  step_ = std::max<int64_t>(1, max_cells / kVarioLags);
  // Rounded up so that the longer side takes at most kMapPixels map cells. With a stride of 3, 10
  // rows give (10 + 2) / 3 = 4 map rows: 0, 3, 6 and 9.
  stride_ = std::max<int64_t>(1, (std::max(g.rows, g.columns) + kMapPixels - 1) / kMapPixels);
  map_rows_ = (g.rows + stride_ - 1) / stride_;
  map_cols_ = (g.columns + stride_ - 1) / stride_;
  for (std::size_t v = 0; v < nv_; ++v) nsum_.push_back(summary_names(run, v).size());
  // One map per summary in a flat list, variable by variable; put_summary and write both rely on
  // this order.
  for (std::size_t v = 0; v < nv_; ++v)
    for (std::size_t s = 0; s < nsum_[v]; ++s)
      summaries_.emplace_back(static_cast<std::size_t>(map_rows_ * map_cols_), 0.0f);
  hist_.assign(nv_ * kBins, 0);
  hist_out_.assign(nv_, 0);
  ns_.resize(nv_);
  sample_x_.resize(nv_);
  sample_y_.resize(nv_);
  sample_z_.resize(nv_);
  if (run.data) {
    conditioned_ = true;
    data_file_ = run.data->file;
    // A merge may run where the data file is not: the tasks' saved pictures
    // carry the samples too.
    try {
      std::vector<std::string> warnings;  // the conditioning reports them
      adopt(read_samples(run, warnings));
    } catch (const RunFileError& e) {
      missing_ = e.what();
    }
  }
  // A conditioned run gets its bins from adopt instead, because those of a transformed variable
  // depend on the samples.
  if (!conditioned_) bins();
}

// Takes over the samples, from the data file or from a saved part, and derives from them the
// marks, the normal-score transforms and the histogram bins. It can be applied again, as each
// derived list is cleared or reset first.
void FieldPictures::adopt(Samples samples) {
  raw_ = std::move(samples);
  have_samples_ = true;
  for (std::size_t v = 0; v < nv_; ++v) {
    sample_x_[v].clear();
    sample_y_[v].clear();
    sample_z_[v].clear();
    const std::vector<double>& z = raw_.data.values[v];
    for (std::size_t i = 0; i < z.size(); ++i) {
      // A sample may lack some variables. Its missing values are left out of that variable's
      // marks, but stay in raw_, where rows line up with the weights.
      if (!std::isfinite(z[i])) continue;
      sample_x_[v].push_back(raw_.data.x[i]);
      sample_y_[v].push_back(raw_.data.y[i]);
      sample_z_[v].push_back(z[i]);
    }
    ns_[v].reset();
    const auto t = run_.transforms.find(run_.variables[v].name);
    if (t == run_.transforms.end()) continue;
    try {
      // z is passed unfiltered, so that position i still belongs to weight i.
      ns_[v].emplace(z, raw_.weights, t->second);
    } catch (const std::invalid_argument& e) {
      throw RunFileError(run_relative(run_, data_file_) + ": [transform." + run_.variables[v].name + "]: " + e.what());
    }
  }
  bins();
}

// Guards add, save and write, which cannot work for a conditioned run until samples are there.
// Throwing on use rather than in the constructor leaves restore and absorb the chance to supply
// them.
void FieldPictures::need_samples() const {
  if (conditioned_ && !have_samples_) throw Failure(missing_);
}

void FieldPictures::bins() {
  hist_lo_.clear();
  hist_w_.clear();
  // Fixes the lower edge and the width of each variable's kBins bins. They must not change once
  // add has counted into them. Tasks and merge do not exchange them: each derives them from the
  // run and the samples, so the counts can be summed bin by bin.
  for (std::size_t v = 0; v < nv_; ++v) {
    double lo = 0.0, hi = 0.0;
    if (ns_[v]) {
      // The central 99 % of the back-transformed normal, widened to every
      // sample: its tails reach far beyond the data.
      lo = ns_[v]->back(-2.5758293035489);
      hi = ns_[v]->back(2.5758293035489);
      for (const double z : sample_z_[v]) {
        lo = std::min(lo, z);
        hi = std::max(hi, z);
      }
      // Samples that all share one value would give bins of zero width; the negated test catches
      // NaN as well.
      if (!(hi > lo)) hi = lo + 1.0;
    } else {
      const double mean = run_.variables[v].mean;
      // The floor keeps sd above zero for a variable without variance, since it is a divisor later
      // on.
      const double sd = std::sqrt(std::max(run_.model.sill(static_cast<int>(v), static_cast<int>(v)), 1e-300));
      // Five standard deviations to each side: mean 10 and sd 2 start at 0 and span 20. Note that
      // hi is an upper edge in the branch above and a width in this one, which is why the line
      // that stores the bin width treats them differently.
      lo = mean - 5.0 * sd;
      hi = 10.0 * sd;  // the width of the bins' span
    }
    hist_lo_.push_back(lo);
    hist_w_.push_back(ns_[v] ? (hi - lo) / kBins : hi / kBins);
  }
}

// Probability that the reference distribution puts below x. A transformed variable is taken to its
// normal score first, the others are standardised with the model's mean and sill.
double FieldPictures::reference_cdf(std::size_t v, double x) const {
  if (ns_[v]) return normal_cdf(ns_[v]->forward(x));
  const double sd = std::sqrt(std::max(run_.model.sill(static_cast<int>(v), static_cast<int>(v)), 1e-300));
  return normal_cdf((x - run_.variables[v].mean) / sd);
}

void FieldPictures::histogram_bins(std::size_t v, double& lo, double& w) const {
  lo = hist_lo_[v];
  w = hist_w_[v];
}

std::size_t FieldPictures::pair(std::size_t i, std::size_t j) const {
  if (i > j) std::swap(i, j);
  // For three variables the pairs 00, 01, 02, 11, 12, 22 get 0 to 5: (1,2) gives 3 - 0 + 1 = 4.
  // Swapping first makes the order of the arguments irrelevant.
  return i * nv_ - i * (i - 1) / 2 + (j - i);  // rows of the upper triangle
}

// Adds one realisation to the histograms and appends its experimental variograms to gamma_. values
// holds one variable after the other, each with its nodes row after row, and is only read. The
// call returns when all its threads are done.
void FieldPictures::add(int64_t k, const double* values) {
  need_samples();
  const FieldGrid& g = run_.grid;
  const auto nc = static_cast<std::size_t>(g.columns);
  const auto nn = static_cast<std::size_t>(g.nodes());
  auto raw = [&](std::size_t v, int64_t r, int64_t c) { return values[v * nn + static_cast<std::size_t>(r) * nc + c]; };
  // The variograms of a transformed variable are those of its normal scores.
  std::vector<double> scores;
  std::vector<const double*> vario(nv_);
  // Each variable starts with its own values; a transformed one is pointed at its scores further
  // down.
  for (std::size_t v = 0; v < nv_; ++v) vario[v] = values + v * nn;
  if (conditioned_) {
    std::size_t nt = 0;
    for (std::size_t v = 0; v < nv_; ++v) nt += transformed(v) ? 1 : 0;
    scores.resize(nt * nn);
    std::vector<std::thread> workers;
    std::size_t t = 0;
    for (std::size_t v = 0; v < nv_; ++v) {
      if (!transformed(v)) continue;
      // t counts transformed variables only, because scores has room for just those.
      double* out = scores.data() + t++ * nn;
      const double* in = values + v * nn;
      const transform::NormalScore& ns = *ns_[v];
      // At most 8 parts, and no more than the threads this process may use.
      static const unsigned parts = static_cast<unsigned>(std::clamp(platform::available_threads().count, 1, 8));
      for (unsigned p = 0; p < parts; ++p) {
        // One part ends where the next begins, so each node is converted once. 10 nodes in 4 parts
        // give 0-2, 2-5, 5-7 and 7-10, upper ends excluded.
        const std::size_t b = nn * p / parts, e = nn * (p + 1) / parts;
        workers.emplace_back([&ns, in, out, b, e] {
          for (std::size_t i = b; i < e; ++i) out[i] = ns.forward(in[i]);
        });
      }
      vario[v] = out;
    }
    // The scores must be complete before the variogram tasks read them through vario.
    for (std::thread& w : workers) w.join();
  }
  auto z = [&](std::size_t v, int64_t r, int64_t c) { return vario[v][static_cast<std::size_t>(r) * nc + c]; };
  // Only the first realisation is kept as a map, thinned to one node in stride_ both ways, in the
  // variable's own units and not as scores.
  if (added_ == 0) {
    first_k_ = k;
    first_.resize(nv_ * static_cast<std::size_t>(map_rows_ * map_cols_));
    for (std::size_t v = 0; v < nv_; ++v)
      for (int64_t r = 0; r < map_rows_; ++r)
        for (int64_t c = 0; c < map_cols_; ++c)
          first_[(v * static_cast<std::size_t>(map_rows_) + r) * map_cols_ + c] =
              static_cast<float>(raw(v, r * stride_, c * stride_));
  }
  // The histograms (one task) and the variograms of each direction (one
  // task each) run side by side; each task adds up in its own fixed order,
  // so the result does not depend on the threads.
  const std::size_t np = nv_ * (nv_ + 1) / 2;
  const std::size_t base = gamma_.size();
  // Grown once, before the tasks start: a later resize could move the storage under them. Each
  // task then writes the entries of its own direction, so no lock is needed. NaN later marks lags
  // without pairs.
  gamma_.resize(base + static_cast<std::size_t>(kVarioDirections) * kVarioLags * np, 0.0f);
  auto histograms = [&] {
    for (std::size_t v = 0; v < nv_; ++v) {
      const double lo = hist_lo_[v];
      const double w = hist_w_[v];
      for (std::size_t i = 0; i < nn; ++i) {
        const double b = std::floor((values[v * nn + i] - lo) / w);
        // The range is tested while b is still a double. Values outside it, and NaN, which fails
        // both comparisons, are counted apart, so that the total stays the number of values seen.
        if (b >= 0.0 && b < kBins) {
          ++hist_[v * kBins + static_cast<std::size_t>(b)];
        } else {
          ++hist_out_[v];
        }
      }
    }
  };
  // Experimental (cross-)variograms on at most kVarioLines lines of tails.
  auto direction = [&](int d) {
    std::vector<double> sum(np), diff(nv_);
    int64_t dc = 0, dr = 0;
    direction_step(d, dc, dr);
    // North: tails along sampled columns; otherwise along sampled rows.
    const bool by_columns = dc == 0;
    const int64_t across = by_columns ? g.columns : g.rows;
    const int64_t lines = std::min(across, kVarioLines);
    for (int l = 1; l <= kVarioLags; ++l) {
      const int64_t h = lag_cells(l);
      std::fill(sum.begin(), sum.end(), 0.0);
      uint64_t count = 0;
      for (int64_t li = 0; li < lines; ++li) {
        // Spreads the lines evenly and centres them: 10 lines over 100 rows take rows 5, 15 and so
        // on to 95. When all lines fit, each is used once.
        const int64_t at = lines == across ? li : (li * across) / lines + across / (2 * lines);
        const int64_t along = by_columns ? g.rows : g.columns;
        for (int64_t t = 0; t < along; ++t) {
          const int64_t r0 = by_columns ? t : at;
          const int64_t c0 = by_columns ? at : t;
          const int64_t r1 = r0 + dr * h;
          const int64_t c1 = c0 + dc * h;
          // Pairs whose head falls off the grid are skipped, so long lags rest on fewer pairs.
          if (r1 < 0 || r1 >= g.rows || c1 < 0 || c1 >= g.columns) continue;
          for (std::size_t v = 0; v < nv_; ++v) diff[v] = z(v, r1, c1) - z(v, r0, c0);
          // Half the mean product of two variables' increments is their cross-variogram, and with
          // i == j it is the ordinary variogram. Every node has every variable, so one count
          // serves all pairs.
          for (std::size_t i = 0; i < nv_; ++i)
            for (std::size_t j = i; j < nv_; ++j) sum[pair(i, j)] += diff[i] * diff[j];
          ++count;
        }
      }
      for (std::size_t p = 0; p < np; ++p) {
        // Order within a realisation: direction, then lag, then pair. curve reads with the same
        // formula. A lag with no pair becomes NaN, which the plots leave out.
        gamma_[base + (static_cast<std::size_t>(d) * kVarioLags + static_cast<std::size_t>(l - 1)) * np + p] =
            count > 0 ? static_cast<float>(sum[p] / (2.0 * static_cast<double>(count))) : NAN;
      }
    }
  };
  std::vector<std::thread> pool;
  pool.emplace_back(histograms);
  for (int d = 1; d < kVarioDirections; ++d) pool.emplace_back(direction, d);
  // The first direction runs on the calling thread while the others work beside it.
  direction(0);
  for (std::thread& t : pool) t.join();
  // Counted last, since the length of gamma_ has to equal added_ times the entries of one
  // realisation.
  ++added_;
}

// Writes the accumulated state for a merge; restore must read it in exactly this order. The
// histogram edges are not written, as the reader derives its own from the same run and samples.
void FieldPictures::save(std::vector<unsigned char>& out) const {
  ByteWriter w(out);
  w.i64(added_);
  w.i64(first_k_);
  w.u64(first_.size());
  for (const float f : first_) w.f32(f);
  w.u64(gamma_.size());
  for (const float g : gamma_) w.f32(g);
  w.u64(hist_.size());
  for (const uint64_t h : hist_) w.u64(h);
  // No length precedes these: there is one per variable, and the reader knows the number of
  // variables.
  for (const uint64_t h : hist_out_) w.u64(h);
  if (conditioned_) {
    // The samples, for a merge where the data file is not.
    need_samples();
    // The samples are saved whole, with their missing values, so that adopt gives the same
    // transforms and bins as here.
    const std::size_t n = raw_.data.samples();
    w.u64(n);
    w.u64(raw_.weights.size());
    for (std::size_t i = 0; i < n; ++i) {
      w.f64(raw_.data.x[i]);
      w.f64(raw_.data.y[i]);
      for (std::size_t v = 0; v < nv_; ++v) w.f64(raw_.data.values[v][i]);
    }
    for (const double x : raw_.weights) w.f64(x);
  }
}

// Reads what save wrote into an object built for the same run. Counts are compared with that run's
// grid, lags and bins before the arrays are sized by them, and a mismatch is a Failure. A throw
// part way leaves the object half filled.
void FieldPictures::restore(const unsigned char* data, std::size_t size) {
  ByteReader r(data, size);
  added_ = r.i64();
  first_k_ = r.i64();
  const uint64_t nf = r.u64();
  // No values at all is valid: it is what a part without realisations saves.
  if (nf != 0 && nf != nv_ * static_cast<std::size_t>(map_rows_ * map_cols_))
    throw Failure("the saved pictures are of another grid");
  first_.resize(static_cast<std::size_t>(nf));
  for (float& f : first_) f = r.f32();
  const uint64_t ng = r.u64();
  const std::size_t per = static_cast<std::size_t>(kVarioDirections) * kVarioLags * (nv_ * (nv_ + 1) / 2);
  if (added_ < 0 || ng != static_cast<uint64_t>(added_) * per) throw Failure("the saved pictures are of another run");
  gamma_.resize(static_cast<std::size_t>(ng));
  for (float& g : gamma_) g = r.f32();
  if (r.u64() != hist_.size()) throw Failure("the saved pictures are of another run");
  for (uint64_t& h : hist_) h = r.u64();
  for (uint64_t& h : hist_out_) h = r.u64();
  if (conditioned_) {
    Samples s;
    const uint64_t n = r.u64(), nw = r.u64();
    // Each sample takes 8 * (2 + nv_) bytes, so a count the data could not hold is refused before
    // memory is reserved. For one variable and 2400 bytes that is at most 100 samples. Weights are
    // either absent or one per sample.
    if (n > size / (8 * (2 + nv_)) || (nw != 0 && nw != n)) throw Failure("the saved pictures are of another run");
    s.data.x.resize(n);
    s.data.y.resize(n);
    s.data.values.assign(nv_, std::vector<double>(n));
    for (std::size_t i = 0; i < n; ++i) {
      s.data.x[i] = r.f64();
      s.data.y[i] = r.f64();
      for (std::size_t v = 0; v < nv_; ++v) s.data.values[v][i] = r.f64();
    }
    s.weights.resize(nw);
    for (double& x : s.weights) x = r.f64();
    // The samples are read in any case, to move past them, but those already loaded from the data
    // file are kept.
    if (!have_samples_) adopt(std::move(s));
  }
  // Bytes left over mean another layout, even though each count so far matched.
  if (!r.done()) throw Failure("the saved pictures are of another run");
}

// Adds a part of the same run to this one. Histograms sum and variograms append, so parts should
// arrive in the order of their realisations: the map shown is that of the first non-empty part
// absorbed.
void FieldPictures::absorb(const FieldPictures& part) {
  // Done before the test for an empty part, so that even a part without realisations can supply
  // the samples.
  if (conditioned_ && !have_samples_ && part.have_samples_) adopt(part.raw_);
  if (part.added_ == 0) return;
  if (added_ == 0) {
    first_ = part.first_;
    first_k_ = part.first_k_;
  }
  gamma_.insert(gamma_.end(), part.gamma_.begin(), part.gamma_.end());
  for (std::size_t i = 0; i < hist_.size(); ++i) hist_[i] += part.hist_[i];
  for (std::size_t i = 0; i < hist_out_.size(); ++i) hist_out_[i] += part.hist_out_[i];
  added_ += part.added_;
}

void FieldPictures::put_summary(std::size_t var, std::size_t s, int64_t row0, int64_t nrows, const float* values) {
  std::size_t index = s;
  // Skips the maps of the variables before var, matching the flat order set up in the constructor.
  for (std::size_t v = 0; v < var; ++v) index += nsum_[v];
  std::vector<float>& m = summaries_[index];
  const auto nc = static_cast<std::size_t>(run_.grid.columns);
  for (int64_t r = row0; r < row0 + nrows; ++r) {
    // Keeps the rows that fall on the map. With a stride of 3, a band starting at row 64
    // contributes 66, 69 and so on, which go to map rows 22 and 23 onwards; the band itself is
    // indexed from its own first row.
    if (r % stride_ != 0) continue;
    for (int64_t c = 0; c < map_cols_; ++c)
      m[static_cast<std::size_t>((r / stride_) * map_cols_ + c)] =
          values[static_cast<std::size_t>(r - row0) * nc + static_cast<std::size_t>(c * stride_)];
  }
}

// Condenses one direction and pair over all realisations: for each lag the mean, the 5 and 95 %
// quantiles and the model's value.
FieldPictures::Curve FieldPictures::curve(int d, std::size_t i, std::size_t j) const {
  Curve c;
  const std::size_t np = nv_ * (nv_ + 1) / 2;
  const std::size_t p = pair(i, j);
  int64_t dc = 0, dr = 0;
  direction_step(d, dc, dr);
  const auto n = static_cast<std::size_t>(added_);
  std::vector<float> v(n);
  for (int l = 1; l <= kVarioLags; ++l) {
    const double hx = static_cast<double>(dc * lag_cells(l)) * run_.grid.cell_x;
    const double hy = static_cast<double>(dr * lag_cells(l)) * run_.grid.cell_y;
    // The true length of the lag, so a diagonal step on cells of 30 by 40 measures 50 per cell
    // stepped.
    c.lag.push_back(std::hypot(hx, hy));
    double s = 0.0;
    for (std::size_t k = 0; k < n; ++k) {
      v[k] =
          gamma_[((k * kVarioDirections + static_cast<std::size_t>(d)) * kVarioLags + static_cast<std::size_t>(l - 1)) *
                     np +
                 p];
      s += static_cast<double>(v[k]);
    }
    c.mean.push_back(n > 0 ? s / static_cast<double>(n) : NAN);
    std::vector<double> q(2);
    if (n > 0) {
      quantiles_type7(v.data(), n, {0.05, 0.95}, q.data());
    } else {
      q = {NAN, NAN};
    }
    c.p05.push_back(q[0]);
    c.p95.push_back(q[1]);
    // The model is asked for the lag vector and not just its length, so anisotropy shows in each
    // direction.
    c.model.push_back(run_.model.variogram(static_cast<int>(i), static_cast<int>(j), hx, hy));
  }
  return c;
}

namespace {

struct MapSpec {
  std::string title, subtitle, scale_label;
  // When set, lo and hi are used as given and not taken from the values.
  bool fixed = false;
  double lo = 0, hi = 1;
  int samples = -1;  // >= 0: mark the samples of this variable
};

}  // namespace

// Draws all pictures as .part files in dir and returns their final names, index.html last.
// Renaming them is left to the caller, who can then put the index in place after everything it
// shows.
std::vector<std::string> FieldPictures::write(const std::string& dir) const {
  need_samples();
  std::vector<std::string> names;
  std::vector<std::string> parts;
  auto emit = [&](const std::string& name, const std::string& body) {
    const std::string part = dir + "/" + name + ".part";
    // Listed before it is written, so that the handler at the end also removes a part whose
    // writing failed.
    parts.push_back(part);
    write_file(part, body);
    names.push_back(name);
  };
  const FieldGrid& g = run_.grid;
  const std::string xlab = crs_.geographic ? "longitude" : crs_.wkt.empty() ? "x (east)" : "x (east, m)";
  const std::string ylab = crs_.geographic ? "latitude" : crs_.wkt.empty() ? "y (north)" : "y (north, m)";
  const std::string shown =
      stride_ > 1 ? "one node in " + std::to_string(stride_) + " along rows and columns shown; " : "";
  // Ten significant digits keep map coordinates such as 500000.25 intact without trailing zeros.
  auto coord = [](double v) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.10g", v);
    return std::string(buf);
  };

  auto map_svg = [&](const float* z, const MapSpec& spec) {
    double lo = spec.lo, hi = spec.hi;
    if (!spec.fixed) {
      lo = HUGE_VAL;
      hi = -HUGE_VAL;
      for (int64_t i = 0; i < map_rows_ * map_cols_; ++i) {
        // With lo as the first argument of min a NaN fails the comparison and leaves lo as it was;
        // max behaves alike for hi.
        lo = std::min(lo, static_cast<double>(z[i]));
        hi = std::max(hi, static_cast<double>(z[i]));
      }
    }
    // One value everywhere would divide by zero below. Such a map gets the middle colour, index
    // 128, and a single label on its colour bar.
    const bool flat = !(hi > lo);
    std::vector<uint32_t> palette;
    for (int i = 0; i < 256; ++i) palette.push_back(rgb_of(viridis(i / 255.0)));
    std::vector<uint8_t> idx(static_cast<std::size_t>(map_rows_ * map_cols_));
    for (int64_t r = 0; r < map_rows_; ++r)
      for (int64_t c = 0; c < map_cols_; ++c) {
        // The image has its first row at the top while grid rows count from the south, so the rows
        // are taken in reverse. On a fixed scale of 0 to 1 a value of 0.25 gives lround(63.75),
        // index 64.
        const double u = flat ? 0.5 : (z[(map_rows_ - 1 - r) * map_cols_ + c] - lo) / (hi - lo);
        idx[static_cast<std::size_t>(r * map_cols_ + c)] =
            static_cast<uint8_t>(std::clamp(std::lround(u * 255.0), 0L, 255L));
      }
    const double wu = static_cast<double>(g.columns) * g.cell_x, hu = static_cast<double>(g.rows) * g.cell_y;
    // The longer side becomes 480 units and the other keeps the proportion: 3000 by 1000 gives a
    // scale of 0.16 and a map of 480 by 160.
    const double scale = std::min(480.0 / wu, 480.0 / hu);
    const double pw = wu * scale, ph = hu * scale, ML = 90, MT = 60;
    const double W = ML + pw + 130, H = MT + ph + 60;
    auto X = [&](double x) { return ML + (x - g.origin_x) * scale; };
    // SVG counts y downwards, so distances are measured from the northern edge.
    auto Y = [&](double y) { return MT + (g.origin_y + hu - y) * scale; };
    std::string out;
    svg_open(out, W, H, "Map of " + spec.title);
    text(out, ML, 22, "title", "start", spec.title);
    text(out, ML, 40, "sub", "start", spec.subtitle);
    // The image has one pixel per map cell and is stretched over the grid's extent. It is embedded
    // as base64, which leaves each SVG a single file.
    pictures::add(out,
                  "<image x=\"%.2f\" y=\"%.2f\" width=\"%.2f\" height=\"%.2f\" preserveAspectRatio=\"none\" "
                  "style=\"image-rendering:pixelated\" href=\"data:image/png;base64,%s\"/>\n",
                  ML, MT, pw, ph, base64(png_indexed(map_cols_, map_rows_, idx, palette)).c_str());
    if (spec.samples >= 0) {
      // The samples that have the variable, within the grid, as small dots.
      const auto v = static_cast<std::size_t>(spec.samples);
      const std::size_t n = sample_x_[v].size();
      // Rounded up, so at most kMaxMarks dots are drawn: 10000 samples give (10000 + 3999) / 4000
      // = 3, one dot in three.
      const std::size_t every = std::max<std::size_t>((n + kMaxMarks - 1) / kMaxMarks, 1);
      std::size_t inside = 0;
      for (std::size_t i = 0; i < n; ++i) {
        const double x = sample_x_[v][i], y = sample_y_[v][i];
        if (!(x >= g.origin_x && x <= g.origin_x + wu && y >= g.origin_y && y <= g.origin_y + hu)) continue;
        // inside counts each sample within the grid, drawn or not, because the caption below
        // reports that total.
        if (inside++ % every != 0) continue;
        pictures::add(out,
                      "<circle class=\"sample\" cx=\"%.2f\" cy=\"%.2f\" r=\"2\" fill=\"#fff\" stroke=\"#000\" "
                      "stroke-width=\"0.6\"/>\n",
                      X(x), Y(y));
      }
      text(out, ML, H - 6, "small", "start",
           "dots: " + (every > 1 ? "one in " + std::to_string(every) + " of " : std::string()) + "the " +
               std::to_string(inside) + " samples of " + run_.variables[v].name + " within the grid (" + data_file_ +
               ")");
    }
    plot_axes(out, ML, MT, pw, ph, nice_ticks(g.origin_x, g.origin_x + wu, 5), X, xlab.c_str(),
              nice_ticks(g.origin_y, g.origin_y + hu, 5), Y, ylab.c_str());
    // The colour bar, low values at the bottom.
    const double bx = ML + pw + 30, bw = 18, bt = MT, bb = MT + std::min(ph, 300.0);
    const int steps = 64;
    for (int i = 0; i < steps; ++i) {
      const double y0 = bb - (i + 1) * (bb - bt) / steps;
      // Each step is half a unit taller than its share and so overlaps the one below it, which
      // hides seams between them.
      pictures::add(out, "<rect x=\"%.2f\" y=\"%.2f\" width=\"%.2f\" height=\"%.2f\" fill=\"%s\"/>\n", bx, y0, bw,
                    (bb - bt) / steps + 0.5, viridis((i + 0.5) / steps).c_str());
    }
    pictures::add(out, "<rect x=\"%.2f\" y=\"%.2f\" width=\"%.2f\" height=\"%.2f\" fill=\"none\" stroke=\"#333\"/>\n",
                  bx, bt, bw, bb - bt);
    if (!flat) {
      for (const double v : nice_ticks(lo, hi, 6).at) {
        const double y = bb - (v - lo) / (hi - lo) * (bb - bt);
        line(out, bx + bw, y, bx + bw + 5, y, "stroke=\"#333\"");
        text(out, bx + bw + 8, y + 4, "tick", "start", short_num(v));
      }
    } else {
      text(out, bx + bw + 8, (bt + bb) / 2, "tick", "start", short_num(lo));
    }
    text(out, bx, MT - 8, "small", "start", spec.scale_label);
    out += "</svg>\n";
    return out;
  };

  struct Item {
    std::string file, caption;
  };
  std::vector<Item> items;
  const std::size_t cells = static_cast<std::size_t>(map_rows_ * map_cols_);
  // Runs on across the variables, in step with summaries_, so it must advance for each summary.
  std::size_t index = 0;
  try {
    for (std::size_t v = 0; v < nv_; ++v) {
      const FieldVariable& fv = run_.variables[v];
      const std::string units = fv.units.empty() ? "value" : fv.units;
      // Empty when no realisation was added; the summaries are drawn all the same.
      if (!first_.empty()) {
        MapSpec s{fv.name + ", realisation " + std::to_string(first_k_),
                  shown + std::to_string(g.rows) + " rows x " + std::to_string(g.columns) + " columns", units};
        if (conditioned_) s.samples = static_cast<int>(v);
        const std::string f = fv.name + "_realisation_" + std::to_string(first_k_) + "_map.svg";
        emit(f, map_svg(first_.data() + v * cells, s));
        items.push_back({f, s.title});
      }
      const std::vector<SummaryName> sn = summary_names(run_, v);
      for (std::size_t s = 0; s < sn.size(); ++s, ++index) {
        // Probability maps use the fixed range 0 to 1, so their colours can be compared with one
        // another.
        const bool probability = sn[s].suffix.rfind("p_", 0) == 0;
        MapSpec m{sn[s].long_name,
                  shown + std::to_string(added_) + " realisations",
                  probability ? "probability" : units,
                  probability,
                  0.0,
                  1.0};
        if (conditioned_) m.samples = static_cast<int>(v);
        const std::string f = fv.name + "_" + sn[s].suffix + "_map.svg";
        emit(f, map_svg(summaries_[index].data(), m));
        items.push_back({f, m.title});
      }
    }
    // Variograms and cross-variograms: four panels, one per direction.
    const std::string sub = "lags of " + std::to_string(step_) + " cell(s); tails on at most " +
                            std::to_string(kVarioLines) + " evenly spread lines of nodes per direction; " +
                            std::to_string(added_) + " realisations";
    for (std::size_t i = 0; i < nv_; ++i) {
      // Starting j at i takes each pair once, the variable with itself included.
      for (std::size_t j = i; j < nv_; ++j) {
        const std::string who =
            i == j ? run_.variables[i].name : run_.variables[i].name + " x " + run_.variables[j].name;
        const std::string title = (i == j ? "Variograms of " : "Cross-variograms of ") + who;
        const double PW = 300, PH = 200, ML = 70, MT = 60, GAP = 90;
        const bool scores = transformed(i) || transformed(j);
        // A second caption line about normal scores needs the extra height.
        const double W = ML + 2 * PW + GAP + 30, H = MT + 2 * (PH + 70) + (scores ? 46 : 30);
        std::string out;
        svg_open(out, W, H, title);
        text(out, ML, 22, "title", "start", title);
        text(out, ML, 40, "sub", "start", sub);
        for (int d = 0; d < kVarioDirections; ++d) {
          const Curve c = curve(d, i, j);
          // Directions 0 and 1 fill the upper row of panels, 2 and 3 the lower one.
          const double x0 = ML + (d % 2) * (PW + GAP), y0 = MT + (d / 2) * (PH + 70);
          // Starting both at 0 keeps zero on the axis; lo falls below it when a cross-variogram is
          // negative.
          double lo = 0.0, hi = 0.0;
          for (std::size_t l = 0; l < c.lag.size(); ++l) {
            for (const double v : {c.p05[l], c.p95[l], c.model[l], c.mean[l]}) {
              if (!std::isfinite(v)) continue;
              lo = std::min(lo, v);
              hi = std::max(hi, v);
            }
          }
          if (!(hi > lo)) hi = lo + 1.0;
          const double xmax = c.lag.back() * 1.02;
          auto X = [&](double h) { return x0 + h / xmax * PW; };
          auto Y = [&](double gv) { return y0 + PH - (gv - lo) / (hi - lo) * PH; };
          int64_t dc = 0, dr = 0;
          direction_step(d, dc, dr);
          // East over north gives an angle clockwise from north: 0, 45, 90 and 135 degrees for the
          // four directions on square cells.
          const double az = std::atan2(static_cast<double>(dc) * g.cell_x, static_cast<double>(dr) * g.cell_y) * 180.0 /
                            3.14159265358979323846;
          text(out, x0, y0 - 8, "small", "start", "azimuth " + short_num(az < 0 ? az + 180 : az) + " degrees");
          // The envelope, the mean, the model.
          std::string env;
          for (std::size_t l = 0; l < c.lag.size(); ++l)
            if (std::isfinite(c.p95[l])) pictures::add(env, "%.2f,%.2f ", X(c.lag[l]), Y(c.p95[l]));
          // Runs backwards, so that the outline goes out along the upper quantile and returns
          // along the lower one as a closed band.
          for (std::size_t l = c.lag.size(); l-- > 0;)
            if (std::isfinite(c.p05[l])) pictures::add(env, "%.2f,%.2f ", X(c.lag[l]), Y(c.p05[l]));
          pictures::add(
              out, "<polygon class=\"envelope\" points=\"%s\" fill=\"%s\" fill-opacity=\"0.25\" stroke=\"none\"/>\n",
              env.c_str(), kDirectionColours[d]);
          std::string model = "0,0";
          model = "";
          const int steps = 100;
          for (int s = 0; s <= steps; ++s) {
            // Here h is a length along the panel's direction. Dividing by len, the length of one
            // step, turns it into the lag vector that the model expects.
            const double h = xmax * s / steps;
            const double len = std::hypot(static_cast<double>(dc) * g.cell_x, static_cast<double>(dr) * g.cell_y);
            const double gv = run_.model.variogram(static_cast<int>(i), static_cast<int>(j),
                                                   h / len * static_cast<double>(dc) * g.cell_x,
                                                   h / len * static_cast<double>(dr) * g.cell_y);
            pictures::add(model, "%.2f,%.2f ", X(h), Y(gv));
          }
          pictures::add(
              out, "<polyline class=\"model\" fill=\"none\" stroke=\"#c0392b\" stroke-width=\"2\" points=\"%s\"/>\n",
              model.c_str());
          for (std::size_t l = 0; l < c.lag.size(); ++l) {
            if (!std::isfinite(c.mean[l])) continue;
            pictures::add(out, "<circle class=\"mean\" cx=\"%.2f\" cy=\"%.2f\" r=\"2.8\" fill=\"%s\"/>\n", X(c.lag[l]),
                          Y(c.mean[l]), kDirectionColours[d]);
          }
          plot_axes(out, x0, y0, PW, PH, nice_ticks(0, xmax, 5), X, "lag distance", nice_ticks(lo, hi, 5), Y,
                    i == j ? "semivariogram" : "cross-semivariogram");
        }
        const double ly = H - (scores ? 30 : 14);
        text(out, ML, ly, "small", "start",
             "dots: mean over the realisations; band: 5-95 % of the realisations; red line: the model");
        if (scores) {
          std::string which;
          // A variogram names its variable once; a cross-variogram names each of the two that has
          // a transform.
          for (const std::size_t v : i == j ? std::vector<std::size_t>{i} : std::vector<std::size_t>{i, j})
            if (transformed(v)) which += (which.empty() ? "" : " and ") + run_.variables[v].name;
          text(out, ML, H - 12, "small", "start",
               "of " + which +
                   ": the normal scores of the realisations (forward transform), against the model of the normal "
                   "scores");
        }
        out += "</svg>\n";
        const std::string f = i == j ? run_.variables[i].name + "_variogram.svg"
                                     : run_.variables[i].name + "_" + run_.variables[j].name + "_cross_variogram.svg";
        emit(f, out);
        items.push_back({f, title});
      }
    }
    // Histograms against the model's Gaussian, or against the back-transformed
    // standard normal for a variable with a transform.
    for (std::size_t v = 0; v < nv_; ++v) {
      const FieldVariable& fv = run_.variables[v];
      const bool tr = transformed(v);
      const double mean = fv.mean;
      const double sd = std::sqrt(std::max(run_.model.sill(static_cast<int>(v), static_cast<int>(v)), 1e-300));
      const double lo = hist_lo_[v], w = hist_w_[v];
      const double span = tr ? w * kBins : 10.0 * sd;
      // Values outside the bins count too, so a bar's height is a share of all values and the bars
      // may enclose slightly less than 1.
      uint64_t total = hist_out_[v];
      for (int b = 0; b < kBins; ++b) total += hist_[v * kBins + static_cast<std::size_t>(b)];
      std::vector<double> dens(kBins), ref;
      // The peak of the normal density, so that the reference curve fits even where the bars are
      // lower. A transformed variable uses its highest reference bin instead.
      double top = 1.0 / (sd * std::sqrt(2.0 * 3.14159265358979323846));
      if (tr) {
        // The reference's probability of each bin, as a density.
        top = 0.0;
        for (int b = 0; b < kBins; ++b) {
          const double d = (reference_cdf(v, lo + (b + 1) * w) - reference_cdf(v, lo + b * w)) / w;
          ref.push_back(d);
          top = std::max(top, d);
        }
      }
      for (int b = 0; b < kBins; ++b) {
        dens[static_cast<std::size_t>(b)] =
            total > 0
                ? static_cast<double>(hist_[v * kBins + static_cast<std::size_t>(b)]) / (static_cast<double>(total) * w)
                : 0.0;
        top = std::max(top, dens[static_cast<std::size_t>(b)]);
      }
      if (!(top > 0.0)) top = 1.0;
      // Leaves 5 % of room above the highest bar or curve.
      top *= 1.05;
      const std::string title = "Histogram of " + fv.name;
      const double PW = 480, PH = 280, ML = 80, MT = 60;
      const std::size_t ns = sample_z_[v].size();
      std::string out;
      svg_open(out, ML + PW + 40, MT + PH + (conditioned_ ? 96 : 80), title);
      text(out, ML, 22, "title", "start", title);
      if (tr) {
        const transform::NormalScoreSpec& t = ns_[v]->spec();
        text(out, ML, 40, "sub", "start",
             "every value of " + std::to_string(added_) +
                 " realisations; red: the back-transformed standard normal (the samples' declustered distribution, "
                 "tails to " +
                 short_num(t.min) + " and " + short_num(t.max) + ")");
      } else {
        text(out, ML, 40, "sub", "start",
             "every value of " + std::to_string(added_) + " realisations; red: the normal density of mean " +
                 short_num(mean) + " and variance " + short_num(sd * sd));
      }
      auto X = [&](double x) { return ML + (x - lo) / span * PW; };
      auto Y = [&](double d) { return MT + PH - d / top * PH; };
      for (int b = 0; b < kBins; ++b) {
        const double d = dens[static_cast<std::size_t>(b)];
        pictures::add(out,
                      "<rect class=\"bar\" x=\"%.2f\" y=\"%.2f\" width=\"%.2f\" height=\"%.2f\" fill=\"#8fb3d9\"/>\n",
                      X(lo + b * w), Y(d), PW / kBins, MT + PH - Y(d));
      }
      std::string curve;
      if (tr) {
        // Two points per bin, at its left and right edge, draw the reference as steps, because it
        // is known as one density per bin.
        for (int b = 0; b < kBins; ++b)
          pictures::add(curve, "%.2f,%.2f %.2f,%.2f ", X(lo + b * w), Y(ref[static_cast<std::size_t>(b)]),
                        X(lo + (b + 1) * w), Y(ref[static_cast<std::size_t>(b)]));
      } else {
        for (int s = 0; s <= 200; ++s) {
          // 200 segments over the ten standard deviations that the bins cover, so the curve ends
          // where the bars do.
          const double x = lo + 10.0 * sd * s / 200.0;
          const double u = (x - mean) / sd;
          pictures::add(curve, "%.2f,%.2f ", X(x),
                        Y(std::exp(-0.5 * u * u) / (sd * std::sqrt(2.0 * 3.14159265358979323846))));
        }
      }
      pictures::add(out,
                    "<polyline class=\"model\" fill=\"none\" stroke=\"#c0392b\" stroke-width=\"2\" points=\"%s\"/>\n",
                    curve.c_str());
      if (conditioned_) {
        // The samples' values as ticks along the foot of the plot.
        const std::size_t every = (ns + kMaxMarks - 1) / kMaxMarks;
        // The lower limit of 1 keeps the step from being 0. The caption further down computes the
        // same thinning, so the two must stay alike.
        for (std::size_t i = 0; i < ns; i += std::max<std::size_t>(every, 1)) {
          const double x = sample_z_[v][i];
          if (!(x >= lo && x <= lo + span)) continue;
          pictures::add(out,
                        "<line class=\"sample\" x1=\"%.2f\" y1=\"%.2f\" x2=\"%.2f\" y2=\"%.2f\" stroke=\"#000\"/>\n",
                        X(x), MT + PH, X(x), MT + PH - 8);
        }
      }
      plot_axes(out, ML, MT, PW, PH, nice_ticks(lo, lo + span, 8), X, fv.units.empty() ? "value" : fv.units.c_str(),
                nice_ticks(0, top, 5), Y, "density");
      if (conditioned_) {
        const std::size_t every = std::max<std::size_t>((ns + kMaxMarks - 1) / kMaxMarks, 1);
        text(out, ML, MT + PH + 86, "small", "start",
             "black ticks: the values of " +
                 (every > 1 ? "one in " + std::to_string(every) + " of the " : std::string("the ")) +
                 std::to_string(ns) + " samples of " + fv.name + " in " + data_file_);
      }
      out += "</svg>\n";
      const std::string f = fv.name + "_histogram.svg";
      emit(f, out);
      items.push_back({f, title});
    }
    // index.html, last.
    std::string html =
        "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>bandsim field run</title>\n"
        "<style>body{font-family:sans-serif;margin:2em;max-width:1100px}figure{display:inline-block;margin:1em;"
        "vertical-align:top}figcaption{font-size:90%}</style>\n</head>\n<body>\n<h1>bandsim field run</h1>\n<p>";
    html += esc(run_.path) + ": " + std::to_string(g.rows) + " rows x " + std::to_string(g.columns) +
            " columns, cells " + coord(g.cell_x) + " x " + coord(g.cell_y) + ", outer south-west corner (" +
            coord(g.origin_x) + ", " + coord(g.origin_y) + "); CRS " +
            esc(crs_.wkt.empty()    ? "none"
                : crs_.name.empty() ? g.crs
                                    : crs_.name) +
            "; " + std::to_string(added_) + " realisations from " + std::to_string(run_.simulation.first) + ", seed " +
            std::to_string(run_.simulation.seed) + ".</p>\n";
    html += "<p>The experimental variograms are taken on a subsample: " + esc(sub) + ".</p>\n";
    for (const Item& it : items) {
      html += "<figure><img src=\"" + esc(it.file) + "\" alt=\"" + esc(it.caption) + "\"><figcaption>" +
              esc(it.caption) + "</figcaption></figure>\n";
    }
    html += "</body>\n</html>\n";
    // Emitted after every picture it refers to, which also puts it at the end of names.
    emit("index.html", html);
  } catch (...) {
    // Removes the parts made by this call; they have not been renamed yet, and the caller does not
    // know their names when write throws.
    for (const std::string& p : parts) std::remove(p.c_str());
    throw;
  }
  return names;
}

}  // namespace bandsim::field
