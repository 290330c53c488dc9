// The field engine's realisations.
//
// A factor of a structure is Y(x) = sqrt(2 / L) sum_l cos(wx_l x + wy_l y + p_l).
// On the grid, cos(wx x_i + wy y_j + p) = cx_i cy_j - sx_i sy_j with
// cx_i = cos(wx x_i), sx_i = sin(wx x_i), cy_j = cos(wy y_j + p) and
// sy_j = sin(wy y_j + p): a factor over a tile of the grid is the product of
// a (rows x 2L) and a (2L x columns) matrix. The tables of cx, sx, cy, sy
// are made once per realisation (exact sines and cosines every 16 nodes,
// angle-addition steps between), then every tile sums its lines with a
// register-blocked kernel whose every node adds its lines in line order with
// fused multiply-adds: the same bytes whichever tiles, threads or
// instruction set (AVX2 or the portable loop) compute it.
//
// Coordinates are taken from the grid's origin (x - origin_x, y - origin_y)
// so that the phases stay small whatever the projection's false easting.
#include "bandsim/field/simulate.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>

#include "lines.hpp"
#include "random.hpp"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define BANDSIM_FIELD_X86 1
#endif

namespace bandsim::field {

namespace {

constexpr int kTileRows = 32;     // a multiple of 4
constexpr int kTileColumns = 64;  // a multiple of 8
constexpr int kLineBlock = 128;
constexpr int64_t kTileGroup = 4;         // tiles along x in one piece of work
constexpr std::size_t kColumnBlock = 16;  // the tables' blocks
constexpr std::size_t kRowBlock = 4;
constexpr int kExactEvery = 16;  // nodes between exact sines and cosines in the tables

int64_t round_up(int64_t n, int64_t m) { return (n + m - 1) / m * m; }

// The sums of one micro-tile of 2 rows x 8 columns over nl lines:
// C[r][c] += cy[r] cx[c] and S[r][c] += sy[r] sx[c], each a fused
// multiply-add, lines in order (two chains per node, so that the adds of
// neighbouring lines need not wait for each other); the factor is C - S.
// C and S have row stride lda. col: cx of the first line at the first
// column, sx at col + soff, the next line at col + cstride; row likewise with
// roff and rstride.
void micro_portable(double* C, double* S, int lda, const double* col, std::size_t soff, std::size_t cstride,
                    const double* row, std::size_t roff, std::size_t rstride, int nl) {
  double c[2][8], s[2][8];
  for (int r = 0; r < 2; ++r)
    for (int j = 0; j < 8; ++j) {
      c[r][j] = C[r * lda + j];
      s[r][j] = S[r * lda + j];
    }
  for (int l = 0; l < nl; ++l) {
    for (int r = 0; r < 2; ++r) {
      const double bc = row[r];
      const double bs = row[roff + static_cast<std::size_t>(r)];
      for (int j = 0; j < 8; ++j) {
        c[r][j] = std::fma(bc, col[j], c[r][j]);
        s[r][j] = std::fma(bs, col[soff + static_cast<std::size_t>(j)], s[r][j]);
      }
    }
    col += cstride;
    row += rstride;
  }
  for (int r = 0; r < 2; ++r)
    for (int j = 0; j < 8; ++j) {
      C[r * lda + j] = c[r][j];
      S[r * lda + j] = s[r][j];
    }
}

#ifdef BANDSIM_FIELD_X86
__attribute__((target("avx2,fma"))) void micro_avx2(double* C, double* S, int lda, const double* col, std::size_t soff,
                                                    std::size_t cstride, const double* row, std::size_t roff,
                                                    std::size_t rstride, int nl) {
  __m256d c00 = _mm256_loadu_pd(C), c01 = _mm256_loadu_pd(C + 4);
  __m256d c10 = _mm256_loadu_pd(C + lda), c11 = _mm256_loadu_pd(C + lda + 4);
  __m256d s00 = _mm256_loadu_pd(S), s01 = _mm256_loadu_pd(S + 4);
  __m256d s10 = _mm256_loadu_pd(S + lda), s11 = _mm256_loadu_pd(S + lda + 4);
  for (int l = 0; l < nl; ++l) {
    const __m256d x0 = _mm256_loadu_pd(col), x1 = _mm256_loadu_pd(col + 4);
    const __m256d z0 = _mm256_loadu_pd(col + soff), z1 = _mm256_loadu_pd(col + soff + 4);
    __m256d b = _mm256_broadcast_sd(row);
    c00 = _mm256_fmadd_pd(b, x0, c00);
    c01 = _mm256_fmadd_pd(b, x1, c01);
    b = _mm256_broadcast_sd(row + roff);
    s00 = _mm256_fmadd_pd(b, z0, s00);
    s01 = _mm256_fmadd_pd(b, z1, s01);
    b = _mm256_broadcast_sd(row + 1);
    c10 = _mm256_fmadd_pd(b, x0, c10);
    c11 = _mm256_fmadd_pd(b, x1, c11);
    b = _mm256_broadcast_sd(row + roff + 1);
    s10 = _mm256_fmadd_pd(b, z0, s10);
    s11 = _mm256_fmadd_pd(b, z1, s11);
    col += cstride;
    row += rstride;
  }
  _mm256_storeu_pd(C, c00);
  _mm256_storeu_pd(C + 4, c01);
  _mm256_storeu_pd(C + lda, c10);
  _mm256_storeu_pd(C + lda + 4, c11);
  _mm256_storeu_pd(S, s00);
  _mm256_storeu_pd(S + 4, s01);
  _mm256_storeu_pd(S + lda, s10);
  _mm256_storeu_pd(S + lda + 4, s11);
}

// 4 rows x 16 columns in 16 registers of 8 doubles.
__attribute__((target("avx512f"))) void micro_avx512(double* C, double* S, int lda, const double* col, std::size_t soff,
                                                     std::size_t cstride, const double* row, std::size_t roff,
                                                     std::size_t rstride, int nl) {
  __m512d c[4][2], s[4][2];
  for (int r = 0; r < 4; ++r)
    for (int h = 0; h < 2; ++h) {
      c[r][h] = _mm512_loadu_pd(C + r * lda + 8 * h);
      s[r][h] = _mm512_loadu_pd(S + r * lda + 8 * h);
    }
  for (int l = 0; l < nl; ++l) {
    const __m512d x0 = _mm512_loadu_pd(col), x1 = _mm512_loadu_pd(col + 8);
    const __m512d z0 = _mm512_loadu_pd(col + soff), z1 = _mm512_loadu_pd(col + soff + 8);
    for (int r = 0; r < 4; ++r) {
      const __m512d bc = _mm512_set1_pd(row[r]);
      c[r][0] = _mm512_fmadd_pd(bc, x0, c[r][0]);
      c[r][1] = _mm512_fmadd_pd(bc, x1, c[r][1]);
      const __m512d bs = _mm512_set1_pd(row[roff + static_cast<std::size_t>(r)]);
      s[r][0] = _mm512_fmadd_pd(bs, z0, s[r][0]);
      s[r][1] = _mm512_fmadd_pd(bs, z1, s[r][1]);
    }
    col += cstride;
    row += rstride;
  }
  for (int r = 0; r < 4; ++r)
    for (int h = 0; h < 2; ++h) {
      _mm512_storeu_pd(C + r * lda + 8 * h, c[r][h]);
      _mm512_storeu_pd(S + r * lda + 8 * h, s[r][h]);
    }
}
#endif

using Micro = void (*)(double*, double*, int, const double*, std::size_t, std::size_t, const double*, std::size_t,
                       std::size_t, int);

// A micro-kernel and the micro-tile it sums (rows x columns).
struct Kernel {
  Micro fn = micro_portable;
  int rows = 2;
  int columns = 8;
};

// The widest the processor has; BANDSIM_FIELD_KERNEL=portable, avx2 or
// avx512 in the environment asks for a narrower one (they all give the same
// bytes, which the tests check).
Kernel pick_kernel() {
  const char* want = std::getenv("BANDSIM_FIELD_KERNEL");
  const std::string w = want != nullptr ? want : "";
  if (w == "portable") return {micro_portable, 2, 8};
#ifdef BANDSIM_FIELD_X86
  __builtin_cpu_init();
  if (w == "avx2" && __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) return {micro_avx2, 2, 8};
  if (__builtin_cpu_supports("avx512f")) return {micro_avx512, 4, 16};
  if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) return {micro_avx2, 2, 8};
#endif
  return {micro_portable, 2, 8};
}

// cos and sin of a0 + i d for i = 0 .. n - 1 into c and s: exact every
// kExactEvery points, angle-addition steps between.
void angle_table(double a0, double d, int64_t n, double* c, double* s) {
  const double cd = std::cos(d);
  const double sd = std::sin(d);
  for (int64_t i0 = 0; i0 < n; i0 += kExactEvery) {
    const double a = a0 + d * static_cast<double>(i0);
    double cc = std::cos(a);
    double ss = std::sin(a);
    const int64_t end = std::min(n, i0 + kExactEvery);
    for (int64_t i = i0; i < end; ++i) {
      c[i] = cc;
      s[i] = ss;
      const double cn = cc * cd - ss * sd;
      ss = ss * cd + cc * sd;
      cc = cn;
    }
  }
}

}  // namespace

// The line tables of one realisation: per (plan, factor), per line, cx then
// sx over the padded columns, and cy then sy over the padded rows. Kept
// between realisations so that their memory is not mapped afresh each time.
struct Table {
  std::size_t plan = 0;
  int factor = 0;
  std::vector<double> col, row;
};
struct Workspace {
  std::vector<Table> tables;
  std::vector<LineSet> sets;
};

struct FieldEngine::Impl {
  const FieldRun& run;
  int nvar = 1;
  int64_t rows = 0, columns = 0;
  int64_t prow = 0, pcol = 0;  // padded to whole tiles
  std::vector<LinePlan> plans;
  std::vector<int64_t> lines_per_structure;
  // Per plan: the factor matrix B (nvar x nvar) times sqrt(2 / L), and the
  // factors whose column of B is not zero.
  std::vector<std::vector<double>> coef;
  std::vector<std::vector<int>> factors;
  // The nugget structures: index in the model and B.
  std::vector<std::pair<int, std::vector<double>>> nuggets;
  Kernel kernel;
  mutable std::mutex spare_mutex;
  mutable std::vector<std::unique_ptr<Workspace>> spare;

  explicit Impl(const FieldRun& r) : run(r) {}

  std::unique_ptr<Workspace> take() const {
    {
      const std::lock_guard<std::mutex> lock(spare_mutex);
      if (!spare.empty()) {
        std::unique_ptr<Workspace> w = std::move(spare.back());
        spare.pop_back();
        return w;
      }
    }
    auto w = std::make_unique<Workspace>();
    for (std::size_t p = 0; p < plans.size(); ++p)
      for (int f : factors[p]) {
        Table t;
        t.plan = p;
        t.factor = f;
        const auto L = static_cast<std::size_t>(plans[p].lines);
        t.col.resize(L * 2 * static_cast<std::size_t>(pcol));
        t.row.resize(L * 2 * static_cast<std::size_t>(prow));
        w->tables.push_back(std::move(t));
      }
    w->sets.resize(w->tables.size());
    return w;
  }
  void give_back(std::unique_ptr<Workspace> w) const {
    const std::lock_guard<std::mutex> lock(spare_mutex);
    spare.push_back(std::move(w));
  }

  std::size_t table_doubles() const {
    std::size_t n = 0;
    for (std::size_t p = 0; p < plans.size(); ++p)
      n += factors[p].size() * static_cast<std::size_t>(plans[p].lines) * 2 * static_cast<std::size_t>(prow + pcol);
    return n;
  }
};

FieldEngine::FieldEngine(const FieldRun& run) : impl_(std::make_unique<Impl>(run)) {
  Impl& m = *impl_;
  m.nvar = run.model.nvar;
  if (m.nvar < 1 || static_cast<std::size_t>(m.nvar) != run.variables.size())
    throw std::invalid_argument("field engine: the model's variables are not the run's");
  m.rows = run.grid.rows;
  m.columns = run.grid.columns;
  m.prow = round_up(m.rows, kTileRows);
  m.pcol = round_up(m.columns, kTileColumns);
  m.kernel = pick_kernel();
  const int64_t total = run.simulation.lines > 0 ? run.simulation.lines : kDefaultLines;
  const auto nv = static_cast<std::size_t>(m.nvar);

  // The lines of each variable are shared among the structures in proportion
  // to their part of the total sill (the trace of their sill matrices), which
  // makes the variance of a realisation's covariance error that of `total`
  // lines of one structure with the same total sill.
  double sum = 0.0;
  for (const models::Structure& s : run.model.structures) {
    if (s.shape == models::Shape::nugget) continue;
    for (std::size_t i = 0; i < nv; ++i) sum += std::max(0.0, s.sill[i * nv + i]);
  }
  m.lines_per_structure.assign(run.model.structures.size(), 0);
  for (std::size_t si = 0; si < run.model.structures.size(); ++si) {
    const models::Structure& s = run.model.structures[si];
    const std::vector<double> b = models::psd_factor(s.sill, m.nvar);
    if (s.shape == models::Shape::nugget) {
      m.nuggets.emplace_back(static_cast<int>(si), b);
      continue;
    }
    double tr = 0.0;
    for (std::size_t i = 0; i < nv; ++i) tr += std::max(0.0, s.sill[i * nv + i]);
    int64_t L = sum > 0.0 ? std::llround(static_cast<double>(total) * tr / sum) : total;
    L = std::max(L, std::min<int64_t>(total, 32));
    m.lines_per_structure[si] = L;
    m.plans.push_back(make_line_plan(s, static_cast<int>(si), L));
    const double amp = std::sqrt(2.0 / static_cast<double>(L));
    std::vector<double> c(nv * nv);
    std::vector<int> used;
    for (std::size_t f = 0; f < nv; ++f) {
      bool any = false;
      for (std::size_t i = 0; i < nv; ++i) {
        c[i * nv + f] = b[i * nv + f] * amp;
        any = any || b[i * nv + f] != 0.0;
      }
      if (any) used.push_back(static_cast<int>(f));
    }
    m.coef.push_back(std::move(c));
    m.factors.push_back(std::move(used));
  }
}

FieldEngine::~FieldEngine() = default;

std::size_t FieldEngine::values_per_realisation() const {
  return static_cast<std::size_t>(impl_->nvar) * static_cast<std::size_t>(impl_->rows) *
         static_cast<std::size_t>(impl_->columns);
}

const std::vector<int64_t>& FieldEngine::lines_per_structure() const { return impl_->lines_per_structure; }

std::size_t FieldEngine::working_bytes() const { return impl_->table_doubles() * sizeof(double); }

void FieldEngine::realise(int64_t k, double* out, ParallelFor* par) const {
  const Impl& m = *impl_;
  const FieldGrid& g = m.run.grid;
  const uint64_t seed = m.run.simulation.seed;
  const auto nv = static_cast<std::size_t>(m.nvar);
  const auto prow = static_cast<std::size_t>(m.prow);
  const auto pcol = static_cast<std::size_t>(m.pcol);

  std::unique_ptr<Workspace> ws = m.take();
  std::vector<Table>& tables = ws->tables;
  {
    std::vector<LineSet>& sets = ws->sets;
    auto lines = [&](int32_t i) {
      make_lines(seed, k, m.plans[tables[static_cast<std::size_t>(i)].plan], tables[static_cast<std::size_t>(i)].factor,
                 sets[static_cast<std::size_t>(i)]);
    };
    parallel_for(par, static_cast<int32_t>(tables.size()), lines);
    // The tables in blocks: columns in blocks of 16, each block line after
    // line (cx of its 16 columns, then sx); rows in blocks of 4 likewise (cy,
    // then sy), so that a micro-tile reads its lines from consecutive memory.
    constexpr std::size_t kChunk = 32;
    std::vector<std::pair<std::size_t, std::size_t>> pieces;  // (table, first line)
    for (std::size_t i = 0; i < tables.size(); ++i)
      for (std::size_t l = 0; l < static_cast<std::size_t>(m.plans[tables[i].plan].lines); l += kChunk)
        pieces.emplace_back(i, l);
    auto fill = [&](int32_t pi) {
      const auto [i, l0] = pieces[static_cast<std::size_t>(pi)];
      Table& t = tables[i];
      const LineSet& ls = sets[i];
      const std::size_t L = ls.wx.size();
      std::vector<double> c(2 * pcol), r(2 * prow);
      for (std::size_t l = l0; l < std::min(L, l0 + kChunk); ++l) {
        angle_table(0.5 * ls.wx[l] * g.cell_x, ls.wx[l] * g.cell_x, m.pcol, c.data(), c.data() + pcol);
        angle_table(0.5 * ls.wy[l] * g.cell_y + ls.phase[l], ls.wy[l] * g.cell_y, m.prow, r.data(), r.data() + prow);
        for (std::size_t b = 0; b < pcol / kColumnBlock; ++b) {
          double* d = &t.col[(b * L + l) * 2 * kColumnBlock];
          for (std::size_t j = 0; j < kColumnBlock; ++j) {
            d[j] = c[kColumnBlock * b + j];
            d[kColumnBlock + j] = c[pcol + kColumnBlock * b + j];
          }
        }
        for (std::size_t b = 0; b < prow / kRowBlock; ++b) {
          double* d = &t.row[(b * L + l) * 2 * kRowBlock];
          for (std::size_t j = 0; j < kRowBlock; ++j) {
            d[j] = r[kRowBlock * b + j];
            d[kRowBlock + j] = r[prow + kRowBlock * b + j];
          }
        }
      }
    };
    parallel_for(par, static_cast<int32_t>(pieces.size()), fill);
  }

  const int64_t tiles_y = m.prow / kTileRows;
  const int64_t tiles_x = m.pcol / kTileColumns;
  const std::size_t plane = static_cast<std::size_t>(m.rows) * static_cast<std::size_t>(m.columns);
  // A piece of work is a group of kTileGroup tiles along a row of tiles:
  // each table's rows for the group stay in the cache while its tiles are
  // summed. Every node takes its mean, then each table's term in the tables'
  // order, then the nugget, whichever piece holds it.
  const int64_t groups_x = (tiles_x + kTileGroup - 1) / kTileGroup;
  auto piece = [&](int32_t t) {
    const int64_t r0 = (t / groups_x) * kTileRows;
    const int64_t nr = std::min<int64_t>(kTileRows, m.rows - r0);
    const int64_t g0 = (t % groups_x) * kTileGroup;
    const int64_t g1 = std::min(tiles_x, g0 + kTileGroup);
    alignas(64) double acc[kTileRows * kTileColumns];
    alignas(64) double sacc[kTileRows * kTileColumns];
    for (int64_t tx = g0; tx < g1; ++tx) {
      const int64_t c0 = tx * kTileColumns;
      const int64_t nc = std::min<int64_t>(kTileColumns, m.columns - c0);
      for (std::size_t v = 0; v < nv; ++v) {
        const double mean = m.run.variables[v].mean;
        for (int64_t r = 0; r < nr; ++r) {
          double* o = out + v * plane + static_cast<std::size_t>((r0 + r) * m.columns + c0);
          std::fill(o, o + nc, mean);
        }
      }
    }
    for (const Table& tb : tables) {
      for (int64_t tx = g0; tx < g1; ++tx) {
        const int64_t c0 = tx * kTileColumns;
        const int64_t nc = std::min<int64_t>(kTileColumns, m.columns - c0);
        std::memset(acc, 0, sizeof acc);
        std::memset(sacc, 0, sizeof sacc);
        const auto L = static_cast<int>(m.plans[tb.plan].lines);
        for (int lb = 0; lb < L; lb += kLineBlock) {
          const int nl = std::min(kLineBlock, L - lb);
          const auto Lz = static_cast<std::size_t>(L);
          const Kernel& kn = m.kernel;
          for (int mc = 0; mc < kTileColumns; mc += kn.columns) {
            const auto cc = static_cast<std::size_t>(c0 + mc);
            const double* colb = tb.col.data() +
                                 ((cc / kColumnBlock) * Lz + static_cast<std::size_t>(lb)) * 2 * kColumnBlock +
                                 cc % kColumnBlock;
            for (int mr = 0; mr < kTileRows; mr += kn.rows) {
              const auto rr = static_cast<std::size_t>(r0 + mr);
              const double* rowb = tb.row.data() +
                                   ((rr / kRowBlock) * Lz + static_cast<std::size_t>(lb)) * 2 * kRowBlock +
                                   rr % kRowBlock;
              kn.fn(acc + mr * kTileColumns + mc, sacc + mr * kTileColumns + mc, kTileColumns, colb, kColumnBlock,
                    2 * kColumnBlock, rowb, kRowBlock, 2 * kRowBlock, nl);
            }
          }
        }
        for (int i = 0; i < kTileRows * kTileColumns; ++i) acc[i] -= sacc[i];
        const std::vector<double>& c = m.coef[tb.plan];
        for (std::size_t v = 0; v < nv; ++v) {
          const double a = c[v * nv + static_cast<std::size_t>(tb.factor)];
          if (a == 0.0) continue;
          for (int64_t r = 0; r < nr; ++r) {
            double* o = out + v * plane + static_cast<std::size_t>((r0 + r) * m.columns + c0);
            const double* y = acc + r * kTileColumns;
            for (int64_t cc = 0; cc < nc; ++cc) o[cc] += a * y[cc];
          }
        }
      }
    }
    // The nugget: white noise of nvar independent factors at every node.
    for (const auto& [si, b] : m.nuggets) {
      std::array<double, 8> z{};
      const int64_t c0 = g0 * kTileColumns;
      const int64_t nc = std::min<int64_t>(g1 * kTileColumns, m.columns) - c0;
      for (int64_t r = 0; r < nr; ++r)
        for (int64_t cc = 0; cc < nc; ++cc) {
          const auto node = static_cast<uint64_t>((r0 + r) * m.columns + c0 + cc);
          for (std::size_t q = 0; q < nv; q += 4) {
            const std::array<double, 4> n4 =
                draw_normals(seed, Purpose::nugget, {static_cast<uint64_t>(k), static_cast<uint64_t>(si), node, q / 4});
            for (std::size_t e = 0; e < 4 && q + e < 8; ++e) z[q + e] = n4[e];
          }
          for (std::size_t v = 0; v < nv; ++v) {
            double sum = 0.0;
            for (std::size_t f = 0; f < nv; ++f) sum += b[v * nv + f] * z[f];
            out[v * plane + static_cast<std::size_t>((r0 + r) * m.columns + c0 + cc)] += sum;
          }
        }
    }
  };
  parallel_for(par, static_cast<int32_t>(groups_x * tiles_y), piece);
  m.give_back(std::move(ws));
}

void FieldEngine::realise_at(int64_t k, const double* x, const double* y, std::size_t n, double* out,
                             ParallelFor* par) const {
  const Impl& m = *impl_;
  const FieldGrid& g = m.run.grid;
  const uint64_t seed = m.run.simulation.seed;
  const auto nv = static_cast<std::size_t>(m.nvar);
  std::vector<LineSet> sets;
  std::vector<std::pair<std::size_t, int>> which;
  for (std::size_t p = 0; p < m.plans.size(); ++p)
    for (int f : m.factors[p]) {
      sets.emplace_back();
      make_lines(seed, k, m.plans[p], f, sets.back());
      which.emplace_back(p, f);
    }
  // Small pieces: a conditioned run asks for a few thousand points, each costing every line.
  constexpr std::size_t kChunk = 32;
  const auto chunks = static_cast<int32_t>((n + kChunk - 1) / kChunk);
  auto work = [&](int32_t ci) {
    const std::size_t p0 = static_cast<std::size_t>(ci) * kChunk;
    const std::size_t p1 = std::min(n, p0 + kChunk);
    for (std::size_t pt = p0; pt < p1; ++pt) {
      const double xr = x[pt] - g.origin_x;
      const double yr = y[pt] - g.origin_y;
      for (std::size_t v = 0; v < nv; ++v) out[v * n + pt] = m.run.variables[v].mean;
      for (std::size_t s = 0; s < sets.size(); ++s) {
        const LineSet& ls = sets[s];
        double sum = 0.0;
        for (std::size_t l = 0; l < ls.wx.size(); ++l) sum += std::cos(ls.wx[l] * xr + ls.wy[l] * yr + ls.phase[l]);
        const std::vector<double>& c = m.coef[which[s].first];
        for (std::size_t v = 0; v < nv; ++v)
          out[v * n + pt] += c[v * nv + static_cast<std::size_t>(which[s].second)] * sum;
      }
      for (const auto& [si, b] : m.nuggets) {
        std::array<double, 8> z{};
        for (std::size_t q = 0; q < nv; q += 4) {
          const std::array<double, 4> n4 = draw_normals(
              seed, Purpose::point_nugget, {static_cast<uint64_t>(k), static_cast<uint64_t>(si), pt, q / 4});
          for (std::size_t e = 0; e < 4 && q + e < 8; ++e) z[q + e] = n4[e];
        }
        for (std::size_t v = 0; v < nv; ++v) {
          double s = 0.0;
          for (std::size_t f = 0; f < nv; ++f) s += b[v * nv + f] * z[f];
          out[v * n + pt] += s;
        }
      }
    }
  };
  parallel_for(par, chunks, work);
}

}  // namespace bandsim::field
