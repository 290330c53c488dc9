#include "search.hpp"

#include <algorithm>
#include <cmath>
#include <nanoflann.hpp>
#include <numbers>

namespace bandsim::kriging::detail {

Frame frame_of(double azimuth_degrees, double minor_over_major) {
  const double az = azimuth_degrees * (std::numbers::pi / 180.0);
  return Frame{std::sin(az), std::cos(az), 1.0 / minor_over_major};
}

int sector_of(double along, double across, int sectors) {
  if (sectors <= 1) return 0;
  // Turn the separation by quarter turns into the first quadrant
  // (along > 0, across >= 0); the origin stays in sector 0.
  int q = 0;
  double a = along;
  double c = across;
  if (a == 0.0 && c == 0.0) return 0;
  while (!(a > 0.0 && c >= 0.0)) {
    const double t = a;
    a = c;
    c = -t;
    ++q;
  }
  if (sectors == 4) return q;
  return 2 * q + (c < a ? 0 : 1);
}

namespace {

struct Cloud {
  const double* x;
  const double* y;
  std::size_t n;
  std::size_t kdtree_get_point_count() const { return n; }
  double kdtree_get_pt(std::size_t i, std::size_t dim) const { return dim == 0 ? x[i] : y[i]; }
  template <class Box>
  bool kdtree_get_bbox(Box&) const {
    return false;
  }
};

using Index = nanoflann::KDTreeSingleIndexAdaptor<nanoflann::L2_Simple_Adaptor<double, Cloud, double, std::uint32_t>,
                                                  Cloud, 2, std::uint32_t>;

constexpr double kInf = std::numeric_limits<double>::infinity();

// The result set nanoflann fills: per sector (one without sectors) the
// nearest `cap`, ordered by (distance, index). The tree skips a point or a
// cell only beyond worstDist(), which is kept just above the farthest
// distance that could still enter, so points at equal distances all reach
// addPoint and the order by index decides.
class Selection {
 public:
  Selection(SearchScratch& s, int sectors, int cap, int k, double radius2, const double* fx, const double* fy,
            double qx, double qy)
      : sectors_(std::max(sectors, 1)), cap_(cap), k_(k), radius2_(radius2), fx_(fx), fy_(fy), qx_(qx), qy_(qy) {
    const std::size_t slots = static_cast<std::size_t>(sectors_) * static_cast<std::size_t>(cap_);
    if (s.dist.size() < slots) {
      s.dist.resize(slots);
      s.index.resize(slots);
    }
    if (s.count.size() < static_cast<std::size_t>(sectors_)) s.count.resize(static_cast<std::size_t>(sectors_));
    std::fill(s.count.begin(), s.count.begin() + sectors_, 0);
    dist_ = s.dist.data();
    index_ = s.index.data();
    count_ = s.count.data();
    set_bound(radius2_);
  }

  double worstDist() const { return worst_; }
  bool full() const { return total_ >= k_; }

  bool addPoint(double dist, std::uint32_t index) {
    if (!(dist <= bound_)) return true;
    const int s = sectors_ == 1 ? 0 : sector_of(fx_[index] - qx_, fy_[index] - qy_, sectors_);
    double* d = dist_ + static_cast<std::ptrdiff_t>(s) * cap_;
    std::uint32_t* id = index_ + static_cast<std::ptrdiff_t>(s) * cap_;
    int& n = count_[s];
    if (n == cap_ && !before(dist, index, d[n - 1], id[n - 1])) return true;
    int i = n == cap_ ? n - 1 : n;
    if (n < cap_) {
      ++n;
      ++total_;
    }
    for (; i > 0 && before(dist, index, d[i - 1], id[i - 1]); --i) {
      d[i] = d[i - 1];
      id[i] = id[i - 1];
    }
    d[i] = dist;
    id[i] = index;
    update_bound();
    return true;
  }

  // The selection, nearest first: the first k of the sectors' lists merged.
  void take(std::vector<std::uint32_t>& out) const {
    out.clear();
    merge(k_, [&](double, std::uint32_t id) { out.push_back(id); });
  }

 private:
  static bool before(double d1, std::uint32_t i1, double d2, std::uint32_t i2) {
    return d1 < d2 || (d1 == d2 && i1 < i2);
  }

  void set_bound(double b) {
    bound_ = b;
    // Just above b (b (1 + eps) rounds up to at least the next double).
    worst_ = b > 0.0 ? b * (1.0 + std::numeric_limits<double>::epsilon()) : std::numeric_limits<double>::denorm_min();
  }

  template <typename F>
  void merge(int limit, F&& take_one) const {
    int at[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    for (int taken = 0; taken < limit; ++taken) {
      int best = -1;
      for (int s = 0; s < sectors_; ++s) {
        if (at[s] == count_[s]) continue;
        const std::ptrdiff_t j = static_cast<std::ptrdiff_t>(s) * cap_ + at[s];
        if (best < 0) {
          best = s;
          continue;
        }
        const std::ptrdiff_t b = static_cast<std::ptrdiff_t>(best) * cap_ + at[best];
        if (before(dist_[j], index_[j], dist_[b], index_[b])) best = s;
      }
      if (best < 0) return;
      const std::ptrdiff_t b = static_cast<std::ptrdiff_t>(best) * cap_ + at[best];
      take_one(dist_[b], index_[b]);
      ++at[best];
    }
  }

  void update_bound() {
    double b = radius2_;
    if (sectors_ == 1) {
      if (count_[0] == cap_) b = std::min(b, dist_[cap_ - 1]);
      set_bound(b);
      return;
    }
    // Nothing farther than every full sector's last can enter any sector;
    // nothing farther than the k-th of them all can change the k nearest.
    bool all_full = true;
    double last = 0.0;
    for (int s = 0; s < sectors_; ++s) {
      if (count_[s] < cap_) {
        all_full = false;
        break;
      }
      last = std::max(last, dist_[static_cast<std::ptrdiff_t>(s) * cap_ + cap_ - 1]);
    }
    if (all_full) b = std::min(b, last);
    if (total_ >= k_) {
      double kth = kInf;
      merge(k_, [&](double d, std::uint32_t) { kth = d; });
      b = std::min(b, kth);
    }
    set_bound(b);
  }

  int sectors_;
  int cap_;
  int k_;
  double radius2_;
  const double* fx_;
  const double* fy_;
  double qx_, qy_;
  double* dist_ = nullptr;
  std::uint32_t* index_ = nullptr;
  int* count_ = nullptr;
  int total_ = 0;
  double bound_ = kInf;
  double worst_ = kInf;
};

}  // namespace

struct Search::Tree {
  Cloud cloud;
  Index index;
  Tree(const Cloud& c) : cloud(c), index(2, cloud, nanoflann::KDTreeSingleIndexAdaptorParams(16)) {}
};

Search::Search(std::vector<double> fx, std::vector<double> fy, int k, double radius2, int sectors, int per_sector)
    : fx_(std::move(fx)), fy_(std::move(fy)), k_(k), radius2_(radius2), sectors_(sectors), per_sector_(per_sector) {
  if (!fx_.empty()) tree_ = std::make_unique<Tree>(Cloud{fx_.data(), fy_.data(), fx_.size()});
}

Search::~Search() = default;

void Search::find(double qx, double qy, SearchScratch& s, std::vector<std::uint32_t>& out) const {
  out.clear();
  if (!tree_) return;
  const int cap = sectors_ > 1 && per_sector_ > 0 ? std::min(per_sector_, k_) : k_;
  Selection sel(s, sectors_ > 1 && per_sector_ > 0 ? sectors_ : 1, cap, k_, radius2_, fx_.data(), fy_.data(), qx, qy);
  const double q[2] = {qx, qy};
  tree_->index.findNeighbors(sel, q, nanoflann::SearchParams());
  sel.take(out);
}

}  // namespace bandsim::kriging::detail
