/*
 * Holds two tables of reader inputs paired with the text their records should come out as, and the
 * function that produces that text for one input. The tables do not run the reader themselves: a
 * test passes a row's bytes and shape to read_records and compares strings, so the rendering of
 * numbers, nulls and refusals must stay in step with the expected column. read_records keeps one
 * ListReader for the whole input and calls begin_record, item for each letter of the shape, then
 * end_record, so the position left by one record decides what the next one sees. Sentinels loaded
 * before each read reveal items the reader left alone, and a Failure ends the run as a single
 * word.
 */
#include "input/freeformat_cases.hpp"

#include <cmath>
#include <cstring>

#include "bandsim/core/failure.hpp"
#include "freeformat.hpp"

namespace bandsim::test {

using namespace std::string_literals;

// The tables keep their cases one to a line, escapes split off where a
// hexadecimal escape must end.
// clang-format off
std::vector<Case> table_cases() {
  // Placed before the first value of a row, so the reader has to pass 100000 characters of the
  // line before it meets a number.
  const std::string blanks(100000, ' ');
  // Follows the last value after a space, which makes it ignored text rather than part of the
  // number. The 7 on the next line shows that the whole long line was skipped and not just a part
  // of it.
  const std::string xs(100000, 'x');
  // Many rows add a line "7" and a second record "i" to show where the first record stopped. With
  // "1.0 2.0 3.0,\n7\n" the fourth real still lacks a value after the comma, takes the 7, and
  // leaves the second record at end of file. Rows holding a NUL byte need the s suffix, because a
  // plain literal turned into a std::string ends at its first NUL. The pair around
  // 3.99999988079071044921875 lies just below and above the midpoint of two floats: rounding to
  // double first would land both on the midpoint and give 4 twice.
  return {
      // Repeats.
      {"3*2.5 1.0\n", "rrrr", "2.5,2.5,2.5,1"},
      {"2*20 2*1.5\n", "iirr", "20,20,1.5,1.5"},
      {"3*10 2.5\n", "iirr", "10,10,10,2.5", false},  // one repeat over integers and a real
      {"2*1.5 3 4\n", "iirr", "ERR"},
      {"5*2.5\n7\n", "rrrr;i", "2.5,2.5,2.5,2.5 / 7"},
      {"2* 5.0 6.0\n", "rrrr", "U,U,5,6"},
      {"1.0 3*\n", "rrrr", "1,U,U,U"},
      {"2 * 3 4 5\n", "rrrr", "ERR"},
      {"2 *3 4 5\n", "rrrr", "ERR"},
      {"0*5 1 2 3\n", "rrrr", "ERR"},
      {"-2*5 1 2\n", "rrrr", "ERR"},
      {"+2*5 1 2\n", "rrrr", "ERR"},
      {"2.0*5 1 2\n", "rrrr", "ERR"},
      {"9999999999*1\n", "rrrr", "ERR"},
      {"2*5*3 1 2\n", "rrrr", "ERR"},
      {"1*5 2*-5 2*+.5\n", "rrrrr", "5,-5,-5,0.5,0.5"},
      {"4*0\n", "rrrr", "0,0,0,0"},
      {"2*20 1\n", "iir", "20,20,1"},
      {"2*20\n", "ir", "20,20", false},
      {"2*20\n", "ri", "20,20", false},
      {"2*5\n", "id", "5,5", false},
      {"2*\n", "ir", "U,U"},
      {"2*5/\n", "rrr", "5,5,U"},
      {"1 2 3 4*5 6\n7\n", "rrrr;i", "1,2,3,5 / 7"},
      // Nulls.
      {"1.0,,3.0,4.0\n", "rrrr", "1,U,3,4"},
      {"1.0, ,3.0,4.0\n", "rrrr", "1,U,3,4"},
      {",2.0,3.0,4.0\n", "rrrr", "U,2,3,4"},
      {" , 2.0 3.0 4.0\n", "rrrr", "U,2,3,4"},
      {"1.0 2.0\n,3.0 4.0\n", "rrrr", "1,2,3,4"},
      {"1.0 2.0,\n,3.0 4.0\n", "rrrr", "1,2,U,3"},
      {"1.0 2.0 3.0,\n7\n", "rrrr;i", "1,2,3,7 / EOF"},
      {"1.0 2.0 3.0 4.0,\n7\n", "rrrr;i", "1,2,3,4 / 7"},
      {"1.0 2.0 3.0 4.0 ,\n7\n", "rrrr;i", "1,2,3,4 / 7"},
      {"1.0,,\n7\n", "rrrr;i", "EOF"},
      {",,,,\n7\n", "rrrr;i", "U,U,U,U / 7"},
      {"1,5 2 3\n", "rrr", "1,5,2"},
      {"1 2\n\n,3\n", "iii", "1,2,3"},
      {",\n7\n", "i;i", "U / 7"},
      {"1.0 2.0 3.0\n,\n4.0\n", "rrrr", "1,2,3,4"},
      {"\n,5 6\n", "ii", "5,6"},
      {"1\n\n,5 6\n", "i;ii", "1 / 5,6"},
      {"1\n,5 6\n", "i;ii", "1 / U,5"},
      {"\t\n,,5 6\n", "ii", "U,5"},
      {"1\n\n/\n5 6\n", "i;ii", "1 / U,U"},
      {"1\n\n2*\n5 6\n", "i;ii", "1 / U,U"},
      // Slashes.
      {"1.0 2.0 / 3.0 4.0\n7\n", "rrrr;i", "1,2,U,U / 7"},
      {"1.0 2.0/3.0 4.0\n7\n", "rrrr;i", "1,2,U,U / 7"},
      {"1.0 2.0 3.0 4.0 /\n7\n", "rrrr;i", "1,2,3,4 / 7"},
      {"/\n7\n", "rrrr;i", "U,U,U,U / 7"},
      {"1.0 2.0\n/ 3.0\n7\n", "rrrr;i", "1,2,U,U / 7"},
      {"1.0,/\n7\n", "rrrr;i", "1,U,U,U / 7"},
      {"1.0 2*/\n7\n", "rrrr;i", "1,U,U,U / 7"},
      // Lines.
      {"1.0\n2.0\n3.0 4.0 5.0\n7\n", "rrrr;i", "1,2,3,4 / 7"},
      {"1.0 2.0\n\n\n3.0 4.0\n7\n", "rrrr;i", "1,2,3,4 / 7"},
      {"\n\n1.0 2.0 3.0 4.0\n\n7\n", "rrrr;i", "1,2,3,4 / 7"},
      {"1.0 2.0\n   \t \n3.0 4.0\n", "rrrr", "1,2,3,4"},
      {"1.0\t2.0\t\t3.0 \t4.0\n", "rrrr", "1,2,3,4"},
      {"\t1.0,\t2.0 ,\t3.0\t, 4.0\n", "rrrr", "1,2,3,4"},
      {"1.0 2.0\r\n3.0 4.0\r\n7\r\n", "rrrr;i", "1,2,3,4 / 7"},
      {"1.0 2.0 3.0 4.0\r7\r", "rrrr;i", "1,2,3,4 / EOF"},
      {"1.0\r2.0 3.0 4.0\n", "rrrr", "1,2,3,4"},
      {"1.0\x0c" "2.0\x0c" "3.0\x0c" "4.0\n", "rrrr", "ERR"},
      {"1.0\x0b" "2.0 3.0 4.0\n", "rrrr", "ERR"},
      {"1.0;2.0;3.0;4.0\n", "rrrr", "ERR", false},  // ';' is no separator here
      {"1.0 2.0 3.0 4.0", "rrrr", "1,2,3,4"},
      {blanks + "1.0 2.0 3.0 4.0\n", "rrrr", "1,2,3,4"},
      {"1.0 2.0 3.0 4.0 " + xs + "\n7\n", "rrrr;i", "1,2,3,4 / 7"},
      // Trailing text.
      {"1.0 2.0 3.0 4.0 garbage text\n7\n", "rrrr;i", "1,2,3,4 / 7"},
      {"1.0 2.0 3.0 4.0garbage\n7\n", "rrrr;i", "ERR"},
      {"1.0 2.0 3.0 4.0 'quoted'\n7\n", "rrrr;i", "1,2,3,4 / 7"},
      {"1.0 2.0 3.0 4.0 ! comment\n7\n", "rrrr;i", "1,2,3,4 / 7"},
      {"1.0 ! comment\n2.0 3.0 4.0\n", "rrrr", "ERR"},
      {"5 6\n7\n", "i;i", "5 / 7"},
      {"5 abc\n7\n", "i;i", "5 / 7"},
      {"1.0 2.0 3.0 4.0 \x00\n7\n"s, "rrrr;i", "1,2,3,4 / 7"},
      {"1.0 2.0 3.0 4.0\t\x01\x02\xff\n7\n", "rrrr;i", "1,2,3,4 / 7"},
      // Reals.
      {"1.5E+01 1.5e1 1.5d1 1.5D+01\n", "rrrr", "15,15,15,15"},
      {"15E-1 .15E2 150E-1 15\n", "rrrr", "1.5,15,15,15"},
      {"1.0+2 1.0-2 1+2 -1.5+01\n", "rrrr", "100,0.00999999978,100,-15"},
      {"1.E2 .5 5. -.5\n", "rrrr", "100,0.5,5,-0.5"},
      {"+5 +1.5 -0.0 -0\n", "rrrr", "5,1.5,-0,-0"},
      {"1.5q1 1.5Q1\n", "rr", "ERR", false},  // Q is no exponent letter here
      {"1.5E 1\n", "rr", "ERR"},
      {"1.5E+ 1\n", "rr", "ERR"},
      {"1.5e1.0 1\n", "rr", "ERR"},
      {"1.5.2 1\n", "rr", "ERR"},
      {". 1\n", "rr", "ERR"},
      {"+ 1\n", "rr", "ERR"},
      {"- 1\n", "rr", "ERR"},
      {"- 5 1\n", "rr", "ERR"},
      {"E5 1\n", "rr", "ERR"},
      {"0x1p3 1\n", "rr", "ERR"},
      {"(1.0,2.0) 1\n", "rr", "ERR"},
      {"'abc' 1\n", "rr", "ERR"},
      {"abc 1\n", "rr", "ERR"},
      {"T 1\n", "rr", "ERR"},
      {"1e39 -1e39\n", "rr", "NONFINITE"},
      {"3.5e38 3.4028235e38\n", "rr", "NONFINITE"},
      {"3.4028235e38 1e-40 1e-46\n", "rrr", "3.40282347e+38,9.9999461e-41,0"},
      {"3.99999988079071044921874999 3.99999988079071044921875001\n", "rr", "3.99999976,4"},
      {"1.000000059604644775390625 1.000000178813934326171875\n", "rr", "1,1.00000024"},
      {"0.1 0.2\n", "rr", "0.100000001,0.200000003"},
      {"1\xa0" "2\n", "rr", "ERR"},
      {"2\x00" "0 1\n"s, "rr", "ERR"},
      {"4.0! 1\n", "rr", "ERR"},
      {"1" + std::string(400, '0') + ".0 1\n", "rr", "NONFINITE"},
      {"0." + std::string(100, '0') + "1e101\n", "r", "1"},
      // Non-finite values.
      {"Inf inf Infinity +Inf\n", "rrrr", "NONFINITE"},
      {"-Inf -infinity INF -INFINITY\n", "rrrr", "NONFINITE"},
      {"NaN nan NAN NaN(123)\n", "rrrr", "NONFINITE"},
      {"1 NaN(123)\n", "rr", "NONFINITE"},
      {"Infin 1\n", "rr", "ERR"},
      {"Inf\n", "i", "ERR"},
      {"Inf NaN\n", "dd", "NONFINITE"},
      {"1e400 1e-400\n", "dd", "NONFINITE"},
      {"1 1e-400\n", "dd", "1,0"},
      // Integers.
      {"+5 -5 007 -0\n", "iiii", "5,-5,7,0"},
      {std::string(300, '0') + "5\n", "i", "5"},
      {"5.\n", "i", "ERR"},
      {"5.0\n", "i", "ERR"},
      {"1e2\n", "i", "ERR"},
      {"1.5\n", "i", "ERR"},
      {"abc\n", "i", "ERR"},
      {"0x10\n", "i", "ERR"},
      {"'5'\n", "i", "ERR"},
      {"2147483647 -2147483648\n", "ii", "2147483647,-2147483648"},
      {"2147483648\n", "i", "ERR"},
      {"-2147483649\n", "i", "ERR"},
      {"4294967306\n", "i", "ERR"},
      {"99999999999999999999\n", "i", "ERR"},
      {"20 3\x00" "0 1.0 1.0\n"s, "iirr", "ERR"},
      {"1_4\n", "i", "ERR"},
      {"5\n", "d", "5"},
      // Doubles.
      {"987 9.87E2 9.87D2 2147483646.0\n", "dddd", "987,987,987,2147483646"},
      {"987.5 2.147483647D9 1D10 -1\n", "dddd", "987.5,2147483647,10000000000,-1"},
      {"1234.00000000000000000001\n", "d", "1234"},
      // End of file and odd files.
      {"", "i", "EOF"},
      {"\n\n   \n", "i", "EOF"},
      {"\x00"s, "i", "EOF"},
      {"\xff\xfe" "1\x00\n\x00"s, "i", "ERR"},
      {"1.0 2.0\n", "rrrr", "EOF"},
      {"1.0 2.0 3.0\n\n\n", "rrrr", "EOF"},
      {"1 2 3 4\n", "rrrr;i", "1,2,3,4 / EOF"},
  };
}

// These rows vary one detail at a time, so neighbours are best read together. "5\n,\n,\n6\n" gives
// 5,6 because commas after line ends merge with them, while "5,\n,\n6\n" gives 5,U because the
// first line already ended in a comma. For slashes, "1.0 2.0\n/3.0\n7\n" stores the 3 glued to the
// slash, but with the slash alone on its line the record ends there and the next one, an integer,
// is refused at 3.0.
std::vector<Case> extra_cases() {
  // The repeat rows pin both ends of the range: 200000000*1 is accepted even though the record
  // uses just two of the values, 200000001*1 is refused, and so is a count of zero however it is
  // written, as in 00*5. In the number rows a sign straight after the digits starts an exponent,
  // so "1.+2" is 100, whereas "1 +2" with a space is two values. A row that leaves out the fourth
  // member is also compared with the Fortran runtime, since that flag defaults to true.
  return {
      // A comma that starts the first line of a record is a null, one after
      // a line end merges with it, one after a comma that ended a line not.
      {",\n,5 6 7\n", "iii", "U,U,5"},
      {"5\n,\n,\n6\n", "rr", "5,6"},
      {"5,\n,\n6\n", "rr", "5,U"},
      {"1,\n\n,2 3\n", "rrr", "1,U,2"},
      {"1.0,\r\n2.0 3\n", "rrr", "1,2,3"},
      {"\r,5 6\n", "ii", "U,5"},
      {"\r\n,5 6\n", "ii", "5,6"},
      {"5\r6\n", "ii", "5,6"},
      {"1.0 2.0,\n/3.0\n7\n", "rrrr;i", "1,2,3,U / 7"},
      {", ,5 6\n", "ii", "U,U"},
      {"2*,5\n", "rrr", "U,U,5"},
      {"2*,,5\n", "rrr", "U,U,U"},
      // Every record starts on the line after the last one it looked at.
      {"1.0,,\n,5 6\n", "rr;ii", "1,U / U,5"},
      {"1 2,\n,5 6\n", "rr;ii", "1,2 / U,5"},
      {"1 2/\n,5 6\n", "rr;ii", "1,2 / U,5"},
      {"5\n\n\n/\n6\n", "ii", "5,U"},
      // A slash that starts a continuation line ends the record after the
      // value glued to it.
      {"1.0 2.0\n/3.0\n7\n", "rrrr;i", "1,2,3,U / 7"},
      {"1.0 2.0\n  /3.0 4.0\n7\n", "rrrr;i", "1,2,3,U / 7"},
      {"1.0 2.0\n/,3.0\n7\n", "rrrr;i", "1,2,U,U / 7"},
      {"1.0 2.0 /3.0\n7\n", "rrrr;i", "1,2,U,U / 7"},
      {"\n/5 6\n7\n", "ii;i", "5,U / 7"},
      {"\n/ 5 6\n7\n", "ii;i", "U,U / 7"},
      {"1.0 2.0\n/\n3.0\n7\n", "rrrr;i", "1,2,U,U / ERR"},
      {"5/ 6\n", "ii", "5,U"},
      {"/5\n6\n", "ii", "U,U"},
      // NUL bytes: lost where the reader only looks at them.
      {"\x00 5\n6\n"s, "ii", "U,5"},
      {"\x00" "5\n6\n"s, "ii", "5,6"},
      {" \x00\n5 6\n"s, "ii", "U,5"},
      {"\x00\n5\n"s, "i;i", "U / 5"},
      {"\x00\x00\n5 6\n"s, "ii", "ERR"},
      {"5 \x00 6\n"s, "ii", "5,6"},
      {"5,\x00,6\n"s, "ii", "5,U"},
      {"\x00,5\n"s, "ii", "U,5"},
      {"5\n\x00,6\n"s, "ii", "5,6"},
      {"5 \x00\x00\x00 6\n"s, "ii", "5,U"},
      {"1,\x00\n,3\n"s, "rrr", "1,U,3"},
      {"1 2 3 4\x00\n"s, "rrrr", "ERR"},
      {"1 2 3 4/\x00\n"s, "rrrr", "1,2,3,4"},
      {"5\x00 6\n"s, "ii", "ERR"},
      {"5,\x00x\n6\n"s, "i;i", "5 / 6"},
      // Repeat counts.
      {"02*5 1\n", "rrr", "5,5,1"},
      {"200000000*1\n", "rr", "1,1"},
      {"200000001*1\n", "rr", "ERR"},
      {"2147483647*1\n", "rr", "ERR"},
      {"00*5 1\n", "ii", "ERR"},
      {"2*00 1\n", "ii", "0,0"},
      {"2*+5\n", "ii", "5,5"},
      {"2*-5\n", "ii", "-5,-5"},
      {"2*.5\n", "rr", "0.5,0.5"},
      {"2*+ 5\n", "ii", "ERR"},
      {"2*5x\n", "ii", "ERR"},
      {"*5 1\n", "rr", "ERR"},
      {"2**5 1\n", "rr", "ERR"},
      {"1.*3 1\n", "rr", "ERR"},
      {"1e5*2 1\n", "rr", "ERR"},
      // Number forms.
      {"1.5d-3 1d5\n", "rr", "0.00150000001,100000"},
      {"1.D2 .1D1\n", "rr", "100,1"},
      {"1.+2 1\n", "rr", "100,1"},
      {"1 +2\n", "rr", "1,2"},
      {"1.0+ 2\n", "rr", "ERR"},
      {"1e 2\n", "rr", "ERR"},
      {".e5 2\n", "rr", "ERR"},
      {"1E+2+3 2\n", "rr", "ERR"},
      {"1.5e1e1 2\n", "rr", "ERR"},
      {"1.5e+-3 1\n", "rr", "ERR"},
      {"5-6 7\n", "ii", "ERR"},
      {"NaN(a.b) 1\n", "rr", "NONFINITE"},
      {"NaN( 1\n", "rr", "ERR"},
      {"NaN(a,b) 1\n", "rr", "ERR"},
      {"NaN(a)b 1\n", "rr", "ERR"},
      {"Infinityx 1\n", "rr", "ERR"},
      {"2*-inf\n", "rr", "NONFINITE"},
      {"1.0 \x0c" "2\n", "rr", "ERR"},
      {"1.0( 2\n", "rr", "ERR"},
      // End of the file as a line end: these differ from the runtime, which
      // reports an end of file when the last line lacks its line end.
      {"1.0 2.0 /", "rrr", "1,2,U", false},
      {"1.0 3*", "rrr", "1,U,U", false},
      {"2*5/", "rr", "5,5", false},
      {"5\n/", "i;i", "5 / U", false},
      {"1.0 2.0 3.0 /", "rrr", "1,2,3", false},
      {"1.5E", "rr", "ERR", false},
      {"1 2 3", "rrr", "1,2,3"},
      {"1 2 3", "rrrr", "EOF"},
      {"1,", "ii", "EOF"},
      {"1.0 2.0,,", "rrr", "1,2,U"},
      // A UTF-8 byte-order mark: skipped as the first three bytes of the
      // file (the runtime refuses it there), a value anywhere else.
      {"\xef\xbb\xbf" "5 6\n7\n", "ii;i", "5,6 / 7", false},
      {"\xef\xbb\xbf" "\n,5 6\n", "ii", "5,6", false},
      {"\xef\xbb\xbf", "i", "EOF", false},
      {"\xef\xbb\xbf" "\xef\xbb\xbf" "5\n", "i", "ERR"},
      {"\xef\xbb" "5\n", "i", "ERR"},
      {"\xef" "5\n", "i", "ERR"},
      {" \xef\xbb\xbf" "5\n", "i", "ERR"},
      {"5\n\xef\xbb\xbf" "6\n", "i;i", "5 / ERR"},
  };
}
// clang-format on

namespace {

// The three sentinels are also written as literals in the generated Fortran program, so a change
// here must be made there too or "U" stops meaning the same on both sides. No input may hold these
// values, as an item that really read -777777 would be shown as unchanged.
constexpr int32_t kIntSentinel = -777777;
// -777.25 is exact in binary, so the float, the double and the Fortran literals all stand for the
// same number with no rounding between them.
constexpr float kRealSentinel = -777.25f;
constexpr double kDoubleSentinel = -777.25;

// Compares object bytes instead of values, matching the bit comparison the Fortran program makes
// with transfer. T must be trivially copyable and free of padding, which holds for the float and
// double used here.
template <typename T>
bool same_bits(T a, T b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// Callers pass 9 digits for a float and 17 for a double, enough to tell any two finite values of
// the type apart, so equal text means equal values. %g drops trailing zeros and keeps the sign of
// zero: 2.5 stays "2.5", the float nearest 0.1 becomes "0.100000001", and negative zero becomes
// "-0", which one row expects.
std::string render_real(double v, int digits) {
  // With 17 digits the longest result is a sign, 17 digits, a point and an exponent such as e-308,
  // 24 characters and the terminator.
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*g", digits, v);
  return buf;
}

}  // namespace

// The message is written only on a refusal; after a full read the caller's string keeps what it
// held, so callers should pass a fresh one.
std::string read_records(const std::string& bytes, const std::string& shape, std::string* message) {
  // tmpfile opens in binary update mode, so carriage returns and NUL bytes reach the reader
  // unchanged, and the file goes away when it is closed.
  std::FILE* f = std::tmpfile();
  // This text equals no expected outcome, so the comparison in the test fails and shows the cause.
  if (f == nullptr) return "no temporary file";
  // The length is passed explicitly because inputs may hold NUL bytes, at which fputs would stop.
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  // C requires a repositioning call between writing and reading the same stream; this one also
  // puts the reader at the first byte.
  std::rewind(f);
  // The name serves for messages, and the diagnostics test expects them to start with it.
  ListReader rd(f, "t.par");
  std::string out;
  std::size_t start = 0;
  try {
    for (;;) {
      const std::size_t end = shape.find(';', start);
      // For "rrrr;i" the first pass takes "rrrr" and the second, finding no further ';', takes the
      // rest, "i".
      const std::string rec = shape.substr(start, end == std::string::npos ? std::string::npos : end - start);
      // The separator goes in before the record is read, so a refusal in a later record already
      // has its " / " in place for the handler below.
      if (!out.empty()) out += " / ";
      const std::size_t mark = out.size();
      rd.begin_record();
      std::string values;
      for (const char kind : rec) {
        if (!values.empty()) values += ",";
        if (kind == 'i') {
          // Set anew for each item, so that a null shows as "U" and not as the value of the item
          // before it.
          int32_t v = kIntSentinel;
          rd.item(v, "the item");
          values += (v == kIntSentinel) ? "U" : std::to_string(v);
        } else if (kind == 'r') {
          float v = kRealSentinel;
          rd.item(v, "the item");
          values += same_bits(v, kRealSentinel) ? "U" : render_real(v, 9);
        } else {
          double v = kDoubleSentinel;
          rd.item(v, "the item");
          values += same_bits(v, kDoubleSentinel) ? "U" : render_real(v, 17);
        }
      }
      rd.end_record();
      out.resize(mark);
      // The values join the result only after end_record has returned, so a refusal at any point
      // of the record leaves none of them in the output.
      out += values;
      if (end == std::string::npos) break;
      start = end + 1;
    }
  } catch (const Failure& e) {
    const std::string m = e.what();
    if (message != nullptr) *message = m;
    // Drop the values of the record that failed.
    const std::size_t cut = out.rfind(" / ");
    // If the second record fails after "1,2,3,4", out is "1,2,3,4 / ": the separator is found at 7
    // and the cut at 10 keeps it, ready for the outcome word. If the first record fails there is
    // no separator and out becomes empty.
    out.resize(cut == std::string::npos ? 0 : cut + 3);
    // The kind of refusal is recognised by words in the message, so rewording either phrase in the
    // reader turns these outcomes into "ERR" and fails the rows that expect them.
    if (m.find("end of file") != std::string::npos) {
      out += "EOF";
    } else if (m.find("must be a finite number") != std::string::npos) {
      out += "NONFINITE";
    } else {
      out += "ERR";
    }
  }
  // Reached after a refusal as well as after a full read. The reader is still in scope here but
  // must not be used once its stream is closed.
  std::fclose(f);
  return out;
}

}  // namespace bandsim::test
