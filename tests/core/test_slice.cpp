// --slice I/N: the blocks of the tasks tile the realisations in order, as
// equal as they can be, the first R mod N one larger; the text I/N and
// the counts that cannot be split are refused.
#include <gtest/gtest.h>

#include <string>

#include "bandsim/core/slice.hpp"

namespace bandsim {
namespace {

TEST(Slice, TheBlocksOfATableOfSplits) {
  struct Row {
    int64_t index, count, R, offset, size;
  };
  const Row rows[] = {
      {0, 1, 7, 0, 7},     {0, 3, 7, 0, 3},     {1, 3, 7, 3, 2},       {2, 3, 7, 5, 2},          {0, 3, 9, 0, 3},
      {2, 3, 9, 6, 3},     {3, 4, 4, 3, 1},     {0, 100, 1000, 0, 10}, {99, 100, 1000, 990, 10}, {0, 7, 100, 0, 15},
      {1, 7, 100, 15, 15}, {2, 7, 100, 30, 14}, {6, 7, 100, 86, 14},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::to_string(r.index) + "/" + std::to_string(r.count) + " of " + std::to_string(r.R));
    const SliceBlock b = slice_block(r.index, r.count, r.R);
    EXPECT_EQ(b.offset, r.offset);
    EXPECT_EQ(b.size, r.size);
  }
  // Every split tiles 0..R - 1 once, in task order, sizes within one.
  for (int64_t R = 1; R <= 40; ++R) {
    for (int64_t N = 1; N <= R; ++N) {
      int64_t next = 0;
      for (int64_t i = 0; i < N; ++i) {
        const SliceBlock b = slice_block(i, N, R);
        ASSERT_EQ(b.offset, next);
        ASSERT_TRUE(b.size == R / N || b.size == R / N + 1);
        next += b.size;
      }
      ASSERT_EQ(next, R);
    }
  }
}

TEST(Slice, TextsAndCountsThatCannotBeSplitAreRefused) {
  Slice s;
  EXPECT_EQ(parse_slice("2/5", s), "");
  EXPECT_EQ(s.index, 2);
  EXPECT_EQ(s.count, 5);
  for (const char* bad : {"", "3", "3/", "/3", "-1/3", "1/-3", "a/3", "1/3/4", " 1/3", "1.0/3"}) {
    Slice t;
    EXPECT_NE(parse_slice(bad, t), "") << bad;
    EXPECT_FALSE(t.given()) << bad;
  }
  Slice t;
  EXPECT_NE(parse_slice("3/3", t).find("I from 0 to N - 1"), std::string::npos);
  EXPECT_NE(parse_slice("0/0", t).find("N >= 1"), std::string::npos);
  EXPECT_EQ(slice_fits(s, 5), "");
  EXPECT_NE(slice_fits(s, 4).find("more tasks than realisations"), std::string::npos);
}

}  // namespace
}  // namespace bandsim
