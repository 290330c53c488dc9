// The sizes of every table of a run, each with the reason it has that size.
// Messages that state a limit are built from these constants.
#pragma once

#include <cstdint>

namespace bandsim {

// Variables simulated together: one, or a cross-correlated pair.
inline constexpr int32_t MAXVAR = 2;
// Grid rows and columns: the digit map prints one column per character and
// must fit a line-printer page of 132 columns with its margin.
inline constexpr int32_t MAXROW = 50;
inline constexpr int32_t MAXCOL = 50;
// Slabs of the field: one per variable and one for the sum of the pair,
// whose variogram gives the cross-covariance.
inline constexpr int32_t MAXSLAB = MAXVAR + 1;
// Conditioning data: the co-kriging matrix holds (data + 1) x variables rows.
inline constexpr int32_t MAXDATA = 30;
// Test locations listed with their simulated values.
inline constexpr int32_t MAXTEST = 20;
// Order of the co-kriging matrix: 40 rows, so 30 data with one variable
// ((30 + 1) x 1 = 31) and 19 data with two ((19 + 1) x 2 = 40).
inline constexpr int32_t MAXORDER = 40;
// Variogram models of pairs of variables (the sum of each pair).
inline constexpr int32_t MAXPAIR = 2;
// Turning-bands lines: the 15 axes of a regular icosahedron.
inline constexpr int32_t NLINES = 15;
// Points of a line table: the white noise of a line and its moving sum.
// NGMAX + 2 NR + 1 of them are drawn per line.
inline constexpr int32_t MAXLINE = 500;
// Hermite coefficients per variable: He0 .. He9.
inline constexpr int32_t NHERM = 10;
// Classes of every histogram and of the digit map.
inline constexpr int32_t NCLASS = 10;
// Lag classes of the row variogram page.
inline constexpr int32_t NLAG = 20;
// Pairs of one lag class after which the variogram stops counting.
inline constexpr int32_t MAXPAIRS = 5000;

}  // namespace bandsim
