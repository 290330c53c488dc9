// The moving neighbourhood's search: the samples in the frame of the search
// ellipse (its major axis first, the minor axis stretched so the ellipse is
// a circle of the major radius), a k-d tree over them, and the k nearest
// within the radius, at most m per sector, ties in distance broken by the
// lower index.
#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

namespace bandsim::kriging::detail {

// The ellipse's frame: along = x ux + y uy, across = (-x uy + y ux) * stretch.
struct Frame {
  double ux = 0.0;  // the major axis as a unit vector (east, north)
  double uy = 1.0;
  double stretch = 1.0;  // radius / radius_minor
};
Frame frame_of(double azimuth_degrees, double minor_over_major);
inline void to_frame(const Frame& f, double x, double y, double& along, double& across) {
  along = x * f.ux + y * f.uy;
  across = (-x * f.uy + y * f.ux) * f.stretch;
}

// The sector (0 .. sectors - 1) of a separation (along, across) in the
// ellipse's frame: quadrants or octants counted from the major axis
// towards the positive minor axis, each closed at its start. A separation
// of zero is in sector 0.
int sector_of(double along, double across, int sectors);

// What one search needs, kept between searches to allocate nothing.
struct SearchScratch {
  std::vector<double> dist;
  std::vector<std::uint32_t> index;
  std::vector<int> count;
};

class Search {
 public:
  // The candidates' coordinates in the frame; k >= 1; radius2 the squared
  // radius in the frame (infinity: unbounded); sectors 0, 4 or 8;
  // per_sector the most from one sector (0: no limit).
  Search(std::vector<double> fx, std::vector<double> fy, int k, double radius2, int sectors, int per_sector);
  ~Search();
  Search(const Search&) = delete;
  Search& operator=(const Search&) = delete;

  // The selected candidates (indices into fx, fy) nearest first, ties by
  // index; distances are squared, in the frame, to (qx, qy) in the frame.
  void find(double qx, double qy, SearchScratch& s, std::vector<std::uint32_t>& out) const;

 private:
  struct Tree;
  std::vector<double> fx_, fy_;
  int k_;
  double radius2_;
  int sectors_;
  int per_sector_;
  std::unique_ptr<Tree> tree_;
};

}  // namespace bandsim::kriging::detail
