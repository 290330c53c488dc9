// The two-variable conditioned example (examples/conditioned2.par) as text:
// a 20 x 30 grid, the linear transformation, two data and one test
// location; 18 lines, one record per line.
#pragma once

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

}  // namespace testkit
