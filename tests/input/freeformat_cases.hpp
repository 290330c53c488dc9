// Cases of the free-format reader, shared by the table test and the
// comparison with the Fortran runtime.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace bandsim::test {

// One input and the records read from it. shape lists the items of each
// record ('i' integer, 'r' real, 'd' double), records separated by ';'.
// expect is what the records store: the items of a record separated by ',',
// records by " / ", "U" for an item left unchanged, and in place of a
// record "EOF" (end of file), "NONFINITE" (a real that is not finite) or
// "ERR" (any other refusal); nothing is read after a refusal.
// fortran: the Fortran runtime stores the same (after turning a record that
// holds Inf or NaN into "NONFINITE"), so the comparison test may use it.
struct Case {
  std::string in;
  std::string shape;
  std::string expect;
  bool fortran = true;
};

// The cases of the measured table of the list-directed READ, with the
// outcomes of this reader (which refuses non-finite reals, ';' and the Q
// exponent letter, and accepts one repeat over items of different types).
std::vector<Case> table_cases();

// Further cases of the corner rules (NUL bytes, slashes on continuation
// lines, commas after line ends, repeat limits).
std::vector<Case> extra_cases();

// Runs the reader over the bytes and renders what the records stored in the
// form of Case::expect. message receives the refusal, if any.
std::string read_records(const std::string& bytes, const std::string& shape, std::string* message = nullptr);

}  // namespace bandsim::test
