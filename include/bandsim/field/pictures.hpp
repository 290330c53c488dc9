// The pictures of a field-engine run, drawn with the pictures subsystem's
// SVG helpers, axes and colour scale: the first realisation and every
// summary as maps in the grid's coordinates (large grids shown through
// every s-th node, s stated on the picture); per variable the directional
// experimental variograms of the realisations (azimuths 0, 45, 90 and 135
// degrees, the mean and the 5-95 % envelope across realisations) against
// the model; per pair of variables the cross-variograms the same way; per
// variable the histogram of all values against the model's Gaussian; and
// index.html showing them.
//
// A conditioned run also marks its samples: their locations on the maps of
// each variable they have and their values as ticks on its histogram. A
// variable with a [transform] is compared with what the transform
// reproduces: its histogram with the back-transformed standard normal (the
// samples' declustered distribution with its tails), its (cross-)variograms
// taken on the normal scores of its realisations (forward transform)
// against the model, which is the model of the normal scores.
//
// The experimental variograms of a large grid are taken on a subsample:
// along each direction on at most kVarioLines lines of nodes spread evenly
// across the grid (every line when there are fewer), which the pictures
// state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bandsim/field/output_crs.hpp"
#include "bandsim/field/run.hpp"
#include "bandsim/field/samples.hpp"
#include "bandsim/transform/normal_score.hpp"

namespace bandsim::field {

inline constexpr int kVarioDirections = 4;
inline constexpr int kVarioLags = 20;
inline constexpr int64_t kVarioLines = 64;
inline constexpr int64_t kMapPixels = 400;  // the longer side of a map, in nodes shown

class FieldPictures {
 public:
  // A conditioned run reads its samples (run.data) and fits its transforms
  // as the conditioning does. When they cannot be read (a merge elsewhere)
  // restore() or absorb() brings them from a task's saved pictures; add()
  // and write() throw Failure with the reader's message without them.
  FieldPictures(const FieldRun& run, const Crs& crs);
  // Realisation k (in order): values [variable][row][column].
  void add(int64_t k, const double* values);
  // A band of summary s of variable var (summary_names order).
  void put_summary(std::size_t var, std::size_t s, int64_t row0, int64_t nrows, const float* values);
  // What add() gathered from the realisations, as bytes (little-endian),
  // and back: restore throws Failure when the bytes do not fit this run.
  // absorb takes in the realisations of a part (restored for the same run)
  // as if added here after ours, in order.
  void save(std::vector<unsigned char>& out) const;
  void restore(const unsigned char* data, std::size_t size);
  void absorb(const FieldPictures& part);

  // Writes every picture and index.html into dir, each as NAME.part, and
  // returns the final names in order (index.html last). Throws Failure.
  std::vector<std::string> write(const std::string& dir) const;

  // The lag (in cells along the direction) of lag class l (1-based) and
  // the offset of one step of direction d (azimuth 45 d degrees clockwise
  // from north): (columns, rows), rows counted north.
  int64_t lag_cells(int l) const { return static_cast<int64_t>(l) * step_; }
  static void direction_step(int d, int64_t& dc, int64_t& dr);

  // Per realisation, direction, lag class and pair (i <= j): the
  // experimental (cross-)semivariogram; mean and 5-95 % across realisations
  // for tests.
  struct Curve {
    std::vector<double> lag;  // distance
    std::vector<double> mean, p05, p95, model;
  };
  Curve curve(int direction, std::size_t i, std::size_t j) const;

  // The distribution the histogram of variable v is drawn against, as its
  // cumulative distribution function: the model's normal (mean, total
  // sill), or for a variable with a transform the back-transformed standard
  // normal, Phi(forward(x)).
  double reference_cdf(std::size_t v, double x) const;
  // The histogram's bins of variable v: from lo, kBins of width w.
  void histogram_bins(std::size_t v, double& lo, double& w) const;

 private:
  std::size_t pair(std::size_t i, std::size_t j) const;
  bool transformed(std::size_t v) const { return ns_[v].has_value(); }
  // Takes the samples of a conditioned run: their marks, the transforms
  // fitted to them, the histograms' bins. Throws RunFileError.
  void adopt(Samples samples);
  void bins();
  // Throws Failure when a conditioned run's samples could not be read.
  void need_samples() const;

  const FieldRun& run_;
  Crs crs_;
  std::size_t nv_ = 0;
  int64_t step_ = 1;    // cells per lag class
  int64_t stride_ = 1;  // map: every stride-th node
  int64_t map_rows_ = 0, map_cols_ = 0;
  std::vector<float> first_;  // [var][map row][map col] of the first realisation
  int64_t first_k_ = 0;
  std::vector<std::vector<float>> summaries_;  // [var * nsum + s][map node]
  std::vector<std::size_t> nsum_;
  // [((realisation * directions + d) * lags + l) * pairs + p]
  std::vector<float> gamma_;
  int64_t added_ = 0;
  // Histograms: per variable, kBins bins over mean +- 5 sd of the model.
  static constexpr int kBins = 60;
  std::vector<uint64_t> hist_;
  std::vector<uint64_t> hist_out_;        // values outside the bins
  std::vector<double> hist_lo_, hist_w_;  // per variable: the first bin's lower edge, the bins' width
  // A conditioned run: per variable its transform (or none) and the samples
  // that have it (raw values, exact locations).
  bool conditioned_ = false;
  bool have_samples_ = false;
  std::string data_file_, missing_;  // missing_: why the samples could not be read
  Samples raw_;
  std::vector<std::optional<transform::NormalScore>> ns_;
  std::vector<std::vector<double>> sample_x_, sample_y_, sample_z_;
};

}  // namespace bandsim::field
