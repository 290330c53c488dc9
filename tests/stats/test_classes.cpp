// The ten value classes of a field (map_classes) and the digit of a value
// (map_digit), on tiny fields whose bounds are worked out by hand.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "bandsim/core/failure.hpp"
#include "bandsim/core/limits.hpp"
#include "bandsim/core/zgrid.hpp"
#include "bandsim/stats/classes.hpp"

namespace {

using bandsim::MapClasses;
using Counts = std::array<int32_t, bandsim::NCLASS>;

// rows[i][j] at node (i + 1, j + 1) of a slab laid out as ZGRID's.
struct Field {
  std::vector<float> z = std::vector<float>(static_cast<std::size_t>(bandsim::MAXROW * bandsim::MAXCOL), 0.0f);
  std::vector<std::vector<float>> rows;
  explicit Field(std::vector<std::vector<float>> r) : rows(std::move(r)) {
    for (std::size_t i = 0; i < rows.size(); ++i)
      for (std::size_t j = 0; j < rows[i].size(); ++j)
        z[i + static_cast<std::size_t>(bandsim::MAXROW) * j] = rows[i][j];
  }
  bandsim::SlabView view() const {
    return bandsim::SlabView{z.data(), static_cast<int32_t>(rows.size()), static_cast<int32_t>(rows[0].size())};
  }
  // The digits of the field, row by row.
  std::vector<std::vector<int32_t>> digits(const MapClasses& c) const {
    std::vector<std::vector<int32_t>> out;
    for (const auto& row : rows) {
      out.emplace_back();
      for (const float v : row) out.back().push_back(bandsim::map_digit(c, v));
    }
    return out;
  }
};

TEST(MapClasses, ValuesOnTheBoundsCountBelowAndShowAbove) {
  // ZMIN 0, ZMAX 10: the bounds are 0, 1, ..., 10 exactly. A histogram class
  // is closed below, so 1 counts in class 2, 3 in class 4, ..., 9 and 9.5 in
  // class 10, and 10 (= HI(10)) in none: 11 of 12 values counted. A digit's
  // class is closed above: a value on LO(L) shows L - 2, the minimum 0 and
  // the maximum 9.
  const Field f({{0.0f, 1.0f, 2.5f, 3.0f}, {4.5f, 5.0f, 6.5f, 7.0f}, {8.5f, 9.0f, 9.5f, 10.0f}});
  const MapClasses c = bandsim::map_classes(f.view());
  EXPECT_EQ(c.ZMIN, 0.0f);
  EXPECT_EQ(c.ZMAX, 10.0f);
  EXPECT_EQ(c.CLASSW, 1.0f);
  for (std::size_t L = 0; L < bandsim::NCLASS; ++L) {
    EXPECT_EQ(c.LO[L], static_cast<float>(L));
    EXPECT_EQ(c.HI[L], static_cast<float>(L + 1));
  }
  EXPECT_EQ(c.HCOUNT, (Counts{1, 1, 1, 1, 1, 1, 1, 1, 1, 2}));
  EXPECT_EQ(f.digits(c), (std::vector<std::vector<int32_t>>{{0, 0, 2, 2}, {4, 4, 6, 6}, {8, 8, 9, 9}}));
}

TEST(MapClasses, BoundsFollowTheSinglePrecisionRangeAndExtendedProducts) {
  // ZMIN 0.1f, ZMAX 1.0f: the range 0.9f is stored first and CLASSW = 0.09f
  // (0x1.70a3d6p-4); L x CLASSW + ZMIN in extended precision, stored once,
  // gives LO(4) = 0.37f and LO(7) = 0.64f exactly, and HI(10) one unit below
  // 1.0f. So 0.37 and 0.64 count in classes 4 and 7 and 1.0 in none. A
  // product rounded to single precision first, or CLASSW from the unrounded
  // range, moves LO(4) or LO(7) off these values.
  const Field f({{0.1f, 0.37f, 0.64f, 1.0f}});
  const MapClasses c = bandsim::map_classes(f.view());
  EXPECT_EQ(c.CLASSW, 0x1.70a3d6p-4f);
  EXPECT_EQ(c.LO[3], 0.37f);
  EXPECT_EQ(c.LO[6], 0.64f);
  EXPECT_EQ(c.HI[9], 0x1.fffffep-1f);
  EXPECT_EQ(c.HCOUNT, (Counts{1, 0, 0, 1, 0, 0, 1, 0, 0, 0}));
  // On LO(4) and LO(7), closed above: digits 2 and 5; 1.0 lies beyond HI(10).
  EXPECT_EQ(f.digits(c), (std::vector<std::vector<int32_t>>{{0, 2, 5, 9}}));
}

TEST(MapClasses, ExtremesStartFromPlusAndMinus73057) {
  // The search starts at ZMIN = 73057 and ZMAX = -73057, so a field entirely
  // above 73057 keeps ZMIN = 73057 and one entirely below -73057 keeps ZMAX.
  const MapClasses high = bandsim::map_classes(Field({{80000.0f, 90000.0f}}).view());
  EXPECT_EQ(high.ZMIN, 73057.0f);
  EXPECT_EQ(high.ZMAX, 90000.0f);
  const MapClasses low = bandsim::map_classes(Field({{-80000.0f, -90000.0f}}).view());
  EXPECT_EQ(low.ZMIN, -90000.0f);
  EXPECT_EQ(low.ZMAX, -73057.0f);
}

TEST(MapClasses, ConstantFieldHasEmptyClassesAndDigitZero) {
  // Range 0: every bound is the value, no class holds it (value < HI fails),
  // and every node shows the minimum's digit.
  const Field f({{2.5f, 2.5f, 2.5f}, {2.5f, 2.5f, 2.5f}});
  const MapClasses c = bandsim::map_classes(f.view());
  EXPECT_EQ(c.CLASSW, 0.0f);
  for (std::size_t L = 0; L < bandsim::NCLASS; ++L) {
    EXPECT_EQ(c.LO[L], 2.5f);
    EXPECT_EQ(c.HI[L], 2.5f);
  }
  EXPECT_EQ(c.HCOUNT, Counts{});
  EXPECT_EQ(f.digits(c), (std::vector<std::vector<int32_t>>{{0, 0, 0}, {0, 0, 0}}));
}

TEST(MapClasses, ValuesInNoClassShowNine) {
  // A value outside the classes (above HI(10) or below ZMIN) shows 9.
  const MapClasses c = bandsim::map_classes(Field({{0.0f, 10.0f}}).view());
  EXPECT_EQ(bandsim::map_digit(c, 11.0f), 9);
  EXPECT_EQ(bandsim::map_digit(c, -1.0f), 9);
  EXPECT_EQ(bandsim::map_digit(c, 0.0f), 0);
  EXPECT_EQ(bandsim::map_digit(c, 0.5f), 0);
  EXPECT_EQ(bandsim::map_digit(c, 5.5f), 5);
}

TEST(MapClasses, RefusesAGridOutsideTheTables) {
  const std::vector<float> z(static_cast<std::size_t>(bandsim::MAXROW * bandsim::MAXCOL), 1.0f);
  for (const auto& [nrow, ncol] :
       {std::pair{0, 5}, std::pair{5, 0}, std::pair{bandsim::MAXROW + 1, 5}, std::pair{5, bandsim::MAXCOL + 1}}) {
    SCOPED_TRACE(std::to_string(nrow) + " x " + std::to_string(ncol));
    EXPECT_THROW(bandsim::map_classes(bandsim::SlabView{z.data(), nrow, ncol}), bandsim::Failure);
  }
}

}  // namespace
