// The moving neighbourhood's search against a brute-force one over random
// and gridded (many equal distances) points: the k nearest in the
// ellipse's metric, within the radius, at most m per quadrant or octant,
// ties by index.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <random>
#include <vector>

#include "search.hpp"

namespace bandsim::kriging::detail {
namespace {

TEST(Search, SectorsStartAtTheMajorAxis) {
  struct Case {
    double along, across;
    int quadrant, octant;
  };
  const Case cases[] = {
      {1.0, 0.0, 0, 0},  {1.0, 0.5, 0, 0},  {1.0, 1.0, 0, 1},   {0.5, 1.0, 0, 1},  {0.0, 1.0, 1, 2},
      {-1.0, 1.0, 1, 3}, {-1.0, 0.0, 2, 4}, {-1.0, -1.0, 2, 5}, {0.0, -1.0, 3, 6}, {1.0, -1.0, 3, 7},
      {1.0, -0.5, 3, 7}, {-1.0, 0.5, 1, 3}, {-0.5, 1.0, 1, 2},  {0.0, 0.0, 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sector_of(c.along, c.across, 4), c.quadrant) << c.along << " " << c.across;
    EXPECT_EQ(sector_of(c.along, c.across, 8), c.octant) << c.along << " " << c.across;
  }
}

TEST(Search, FrameTurnsTheEllipseIntoACircle) {
  // Azimuth 30 degrees, minor radius half the major: a point 10 along the
  // major axis and one 5 across it are both 10 away in the frame.
  const Frame f = frame_of(30.0, 0.5);
  const double az = 30.0 * std::acos(-1.0) / 180.0;
  double a, c;
  to_frame(f, 10.0 * std::sin(az), 10.0 * std::cos(az), a, c);
  EXPECT_NEAR(a, 10.0, 1e-12);
  EXPECT_NEAR(c, 0.0, 1e-12);
  to_frame(f, 5.0 * std::cos(az), -5.0 * std::sin(az), a, c);
  EXPECT_NEAR(a, 0.0, 1e-12);
  EXPECT_NEAR(std::fabs(c), 10.0, 1e-12);
}

// The selection by brute force: every candidate's squared distance in the
// frame, sorted by (distance, index); those within the radius, taken
// nearest first while their sector has room, up to k.
std::vector<std::uint32_t> brute(const std::vector<double>& fx, const std::vector<double>& fy, double qx, double qy,
                                 int k, double radius2, int sectors, int per_sector) {
  std::vector<std::uint32_t> order(fx.size());
  std::iota(order.begin(), order.end(), 0u);
  std::vector<double> d2(fx.size());
  for (std::size_t i = 0; i < fx.size(); ++i) {
    const double dx = qx - fx[i], dy = qy - fy[i];
    d2[i] = dx * dx + dy * dy;
  }
  std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) { return d2[a] < d2[b]; });
  std::vector<int> used(8, 0);
  std::vector<std::uint32_t> out;
  for (const std::uint32_t i : order) {
    if (static_cast<int>(out.size()) == k || d2[i] > radius2) break;
    if (sectors > 0 && per_sector > 0) {
      const int s = sector_of(fx[i] - qx, fy[i] - qy, sectors);
      if (used[static_cast<std::size_t>(s)] == per_sector) continue;
      ++used[static_cast<std::size_t>(s)];
    }
    out.push_back(i);
  }
  return out;
}

TEST(Search, AgreesWithBruteForce) {
  struct Case {
    const char* what;
    bool grid;
    double azimuth, ratio;
    int k;
    double radius;  // 0: none
    int sectors, per_sector;
  };
  const Case cases[] = {
      {"k nearest, isotropic", false, 0.0, 1.0, 12, 0.0, 0, 0},
      {"k nearest, anisotropic", false, 35.0, 0.3, 20, 0.0, 0, 0},
      {"radius", false, 120.0, 0.5, 30, 15.0, 0, 0},
      {"quadrants", false, 60.0, 0.6, 16, 0.0, 4, 3},
      {"octants in a radius", false, 10.0, 0.8, 16, 25.0, 8, 1},
      {"octants, more room than k", false, 0.0, 1.0, 10, 0.0, 8, 20},
      {"grid ties", true, 0.0, 1.0, 9, 0.0, 0, 0},
      {"grid ties in a radius", true, 0.0, 1.0, 40, 3.0, 0, 0},
      {"grid ties, quadrants", true, 0.0, 1.0, 13, 0.0, 4, 2},
      {"grid ties, octants, rotated", true, 45.0, 1.0, 17, 0.0, 8, 2},
  };
  std::mt19937 g(4);
  std::uniform_real_distribution<double> u(0.0, 100.0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<double> x, y;
    if (c.grid) {
      for (int i = 0; i < 20; ++i)
        for (int j = 0; j < 20; ++j) {
          x.push_back(i);
          y.push_back(j);
        }
    } else {
      for (int i = 0; i < 500; ++i) {
        x.push_back(u(g));
        y.push_back(u(g));
      }
    }
    const Frame f = frame_of(c.azimuth, c.ratio);
    std::vector<double> fx(x.size()), fy(x.size());
    for (std::size_t i = 0; i < x.size(); ++i) to_frame(f, x[i], y[i], fx[i], fy[i]);
    const double r2 = c.radius > 0.0 ? c.radius * c.radius : std::numeric_limits<double>::infinity();
    const Search s(fx, fy, c.k, r2, c.sectors, c.per_sector);
    SearchScratch scratch;
    std::vector<std::uint32_t> got;
    for (int q = 0; q < 200; ++q) {
      // Queries off and on the points (a grid node itself, its midpoints).
      double qx = c.grid ? 0.5 * static_cast<double>(g() % 40) : u(g) * 1.2 - 10.0;
      double qy = c.grid ? 0.5 * static_cast<double>(g() % 40) : u(g) * 1.2 - 10.0;
      double fqx, fqy;
      to_frame(f, qx, qy, fqx, fqy);
      s.find(fqx, fqy, scratch, got);
      ASSERT_EQ(got, brute(fx, fy, fqx, fqy, c.k, r2, c.sectors, c.per_sector)) << "query " << qx << " " << qy;
    }
  }
}

}  // namespace
}  // namespace bandsim::kriging::detail
