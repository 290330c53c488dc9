// The two-variable conditioned example (examples/conditioned2.par) as text:
// a 20 x 30 grid, the linear transformation, two data and one test
// location; 18 lines, one record per line.
#pragma once

#include <string>

namespace testkit {

inline const char* const kExample =
    "2\n"                     // 1
    "20 30 1.0 1.0\n"         // 2
    "120.0 50.0\n"            // 3
    "987\n"                   // 4
    "0\n"                     // 5
    "1.0 0.0 5.0 0.0\n"       // 6
    "4.0 10.0 8.0 0.1\n"      // 7
    "1\n"                     // 8
    "0.1 1.0 5.0 30.0 1.0\n"  // 9
    "0.2 4.0 8.0 0.0 1.0\n"   // 10
    "0.3 5.0 6.0 0.0 1.0\n"   // 11
    "0\n"                     // 12
    "1.5 12.0 110.0 62.0\n"   // 13
    "0.7 9.0 101.0 73.0\n"    // 14
    "0 0 0 0\n"               // 15
    "1\n"                     // 16
    "70.0 105.0\n"            // 17
    "0 0\n";                  // 18

// Edits of a deck's text, whose lines all end with a line end.

// text with its line `line` (1-based) replaced by with.
inline std::string replace_line(const std::string& text, int line, const std::string& with) {
  std::string out;
  int n = 1;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    const std::string l = text.substr(start, end - start);
    out += (n == line) ? with : l;
    out += "\n";
    ++n;
    start = end + 1;
  }
  return out;
}

// The first `lines` lines of text.
inline std::string first_lines(const std::string& text, int lines) {
  std::size_t end = 0;
  for (int n = 0; n < lines; ++n) end = text.find('\n', end) + 1;
  return text.substr(0, end);
}

// One-variable conditioned file with the given data lines.
inline std::string one_variable(const std::string& data, const std::string& tests = "0\n") {
  return "1\n20 30 1.0 1.0\n120.0 50.0\n987\n0\n1.0 0.0 5.0 0.0\n1\n0.1 1.0 5.0 30.0 1.0\n0\n" + data + "0 0 0\n" +
         tests;
}

// n data lines: `values` values of 1.0, then the coordinates 100 + i and 60 + i.
inline std::string data_lines(int n, int values) {
  std::string s;
  for (int i = 1; i <= n; ++i) {
    for (int k = 0; k < values; ++k) s += "1.0 ";
    s += std::to_string(100 + i) + ".0 " + std::to_string(60 + i) + ".0\n";
  }
  return s;
}

}  // namespace testkit
