// Every limit a user can meet, each with the reason it has that value: the
// sizes of the tables of a run, the rules they make for a deck, and the
// bounds of the command line, the input reader and the ensemble pictures.
// Messages that state a limit are built from these constants, and a test
// (tests/core/test_limits.cpp) checks the figures the README and
// docs/bad-input.md quote against them.
#pragma once

#include <cstddef>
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

// ---- The rules these sizes make for a deck ---------------------------------
// The reader reports them with the line that broke them; the libraries
// check them where a table is sized by them (grid.hpp, system_size.hpp).

inline constexpr bool rows_fit(int32_t nrow) { return nrow >= 1 && nrow <= MAXROW; }
inline constexpr bool cols_fit(int32_t ncol) { return ncol >= 1 && ncol <= MAXCOL; }
inline constexpr bool nvar_fits(int32_t nvar) { return nvar >= 1 && nvar <= MAXVAR; }
// The most conditioning data the co-kriging matrix of nvar (1..MAXVAR)
// variables holds: (NDATA + 1) x nvar rows of at most MAXORDER, so 39 with
// one variable (the tables stop it at MAXDATA first) and 19 with two.
inline constexpr int32_t max_data_in_matrix(int32_t nvar) { return MAXORDER / nvar - 1; }

// ---- The command line -------------------------------------------------------

// Threads of a run (--threads T): far more than the processors of any
// machine the program runs on, and few enough that a mistyped count cannot
// exhaust the threads or the stack space of the process.
inline constexpr int32_t kMaxThreads = 1024;
// The last realisation that can be numbered (K + N - 1 of --first K and
// --realisations N): realisation numbers, and the seeds' jump-ahead from
// them, are 32-bit integers.
inline constexpr int32_t kMaxRealisation = 2147483647;
// Memory the quantiles of an ensemble may take before the run is refused:
// a quantile needs every realisation's value at every node, 4 bytes each,
// so the memory grows with N; beyond this bound the ensemble is to be split
// with --first (one piece after another, or on several machines).
inline constexpr std::size_t kMemoryBound = std::size_t{2} << 30;  // 2 GiB

// ---- The input reader ---------------------------------------------------------

// The largest repeat count r of a list-directed value (r*value): what the
// list-directed input of the classic runtime takes.
inline constexpr int32_t kMaxRepeat = 200000000;

// ---- The pictures of an ensemble ---------------------------------------------

// Realisations whose single curves the pictures draw (the first ones): each
// is kept in memory (NLAG + NCDF values a variable), and more thin lines
// would only darken the band they are drawn over.
inline constexpr int32_t MAXCURVES = 100;
// Probabilities 0, 0.01, ..., 1 at which a realisation's distribution is
// kept for the histogram-reproduction picture.
inline constexpr int32_t NCDF = 101;

}  // namespace bandsim
