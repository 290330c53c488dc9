// Field rendering: Iw, Fw.d (single and double), Ew.d, Dw.d.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "bandsim/core/failure.hpp"
#include "bandsim/report/report.hpp"

namespace bandsim {
namespace {

struct FloatCase {
  float v;
  int w, d;
  const char* want;
};

struct DoubleCase {
  double v;
  int w, d;
  const char* want;
};

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

TEST(FormatI, RightAlignedSignAndAsterisks) {
  struct Case {
    int32_t v;
    int w;
    const char* want;
  };
  const Case cases[] = {
      {0, 4, "   0"},
      {-5, 4, "  -5"},
      {12345, 5, "12345"},
      {12345, 4, "****"},
      {-1234, 4, "****"},
      {INT32_MAX, 10, "2147483647"},
      {INT32_MIN, 11, "-2147483648"},
      {INT32_MIN, 10, "**********"},
      {7, 1, "7"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fmt_i(c.v, c.w), c.want) << c.v << " in I" << c.w;
  }
}

TEST(FormatF, SinglePrecision) {
  const FloatCase cases[] = {
      // Examples of the rendering rules.
      {0.0f, 10, 3, "      .000"},
      {1.0f, 6, 3, " 1.000"},
      {0.5f, 10, 3, "      .500"},
      {-0.5f, 6, 1, "   -.5"},
      {9999999.0f, 10, 3, "**********"},
      {0.125f, 5, 2, "  .13"},
      {-0.125f, 5, 2, " -.13"},
      {-0.0004f, 10, 3, "     -.000"},
      {1234567.89f, 20, 3, "         1234568.000"},
      {12345.678f, 10, 3, " 12345.680"},
      // One rounding of the exact binary value: 1.0005f is 1.000499963...
      {1.0005f, 10, 3, "     1.000"},
      // Carries through every digit.
      {9.9996f, 6, 3, "10.000"},
      {9.9996f, 5, 3, "*****"},
      {0.9999996f, 10, 3, "     1.000"},
      {-0.9999996f, 6, 3, "-1.000"},
      // Rounding at the first digit: 0.05f is 0.0500000007...
      {0.05f, 5, 1, "   .1"},
      {-0.05f, 5, 1, "  -.1"},
      {0.04999f, 5, 1, "   .0"},
      // The 7-digit cap: later positions print "0".
      {99999.99f, 10, 3, " 99999.990"},  // exactly 99999.9921875
      {8388607.5f, 12, 1, "   8388608.0"},
      {16777216.0f, 12, 1, "  16777220.0"},
      {1.0f / 3.0f, 12, 10, " .3333333000"},
      {FLT_MAX, 45, 1, "    340282300000000000000000000000000000000.0"},
      {1e30f, 10, 3, "**********"},
      // Sign: a negative value keeps "-" unless below 10^-(d+1).
      {-0.0f, 10, 3, "      .000"},
      {-0.04999f, 5, 1, "  -.0"},
      {-0.00004f, 10, 3, "      .000"},
      {-0.0001f, 10, 3, "      .000"},  // 0.0001f is 0.0000999999974...
      {-std::nextafter(0.0001f, 1.0f), 10, 3, "     -.000"},
      {-0.004f, 5, 2, " -.00"},
      {-FLT_TRUE_MIN, 10, 3, "      .000"},
      {FLT_TRUE_MIN, 10, 3, "      .000"},
      // Too wide: the sign counts.
      {-10.0f, 5, 1, "-10.0"},
      {-10.0f, 5, 2, "*****"},
      // Non-finite values.
      {kInf, 10, 3, "       Inf"},
      {-kInf, 10, 3, "      -Inf"},
      {kNaN, 10, 3, "       NaN"},
      {-kInf, 3, 1, "***"},
  };
  for (const FloatCase& c : cases) {
    EXPECT_EQ(fmt_f(c.v, c.w, c.d), c.want) << c.v << " in F" << c.w << "." << c.d;
  }
}

TEST(FormatF, DoublePrecisionKeeps16Digits) {
  const DoubleCase cases[] = {
      {0.125, 5, 2, "  .13"},
      {-0.125, 5, 2, " -.13"},
      {2147483646.0, 20, 3, "      2147483646.000"},
      // 12345.678 is exact enough as a double to show all its digits.
      {12345.678, 10, 3, " 12345.678"},
      // 0.1 is 0.1000000000000000055...: the 17th decimal is past the cap.
      {0.1, 20, 17, "  .10000000000000000"},
      // 123456789012345678 is 123456789012345680 as a double.
      {123456789012345678.0, 25, 1, "     123456789012345700.0"},
      {-0.0, 6, 2, "   .00"},
      {std::numeric_limits<double>::infinity(), 3, 1, "Inf"},
  };
  for (const DoubleCase& c : cases) {
    EXPECT_EQ(fmt_f(c.v, c.w, c.d), c.want) << c.v << " in F" << c.w << "." << c.d;
  }
}

TEST(FormatE, SinglePrecision) {
  const FloatCase cases[] = {
      {123.456f, 10, 2, "   .12E+03"},
      {0.0f, 10, 2, "   .00E+00"},
      {123.456f, 15, 3, "       .123E+03"},
      {1.0f, 15, 3, "       .100E+01"},
      {-123.456f, 10, 2, "  -.12E+03"},
      {-0.0f, 10, 2, "   .00E+00"},
      // 0.95f is 0.94999998...: one rounding, no carry.
      {0.95f, 10, 1, "    .9E+00"},
      // Carries raise the exponent.
      {0.99996f, 10, 4, " .1000E+01"},
      {9.96f, 10, 2, "   .10E+02"},
      {99999.99f, 10, 2, "   .10E+06"},
      {0.125f, 10, 2, "   .13E+00"},
      {-0.125f, 10, 2, "  -.13E+00"},
      {0.9999996f, 15, 6, "    .100000E+01"},
      {0.9999996f, 15, 7, "   .9999996E+00"},
      // More digits than 7: zeros.
      {1.0f / 3.0f, 16, 10, " .3333333000E+00"},
      // Extremes of single precision.
      {FLT_MAX, 15, 3, "       .340E+39"},
      {-FLT_MAX, 15, 3, "      -.340E+39"},
      {FLT_MIN, 15, 3, "       .118E-37"},
      {FLT_TRUE_MIN, 15, 3, "       .140E-44"},
      {0.01f, 10, 2, "   .10E-01"},
      // Too wide.
      {-123.456f, 8, 2, "-.12E+03"},
      {-123.456f, 7, 2, "*******"},
      {kNaN, 10, 2, "       NaN"},
      {kInf, 2, 2, "**"},
  };
  for (const FloatCase& c : cases) {
    EXPECT_EQ(fmt_e(c.v, c.w, c.d), c.want) << c.v << " in E" << c.w << "." << c.d;
  }
}

TEST(FormatD, DoublePrecision) {
  const DoubleCase cases[] = {
      {1234567.0, 20, 11, "    .12345670000D+07"},
      {2147483646.0, 20, 11, "    .21474836460D+10"},
      {0.0, 20, 11, "    .00000000000D+00"},
      {-1234567.0, 20, 11, "   -.12345670000D+07"},
      // 16 digits kept: 0.7 is 0.69999999999999995559...
      {0.7, 25, 18, "  .700000000000000000D+00"},
      {1.0 / 3.0, 25, 18, "  .333333333333333300D+00"},
      // Exponents beyond 99 drop the letter.
      {1e-100, 20, 11, "    .10000000000D-99"},
      {1e-101, 20, 11, "    .10000000000-100"},
      {1e100, 20, 11, "    .10000000000+101"},
      {9.99999999996e98, 20, 11, "    .10000000000+100"},  // carry into three digits
      {DBL_MAX, 20, 11, "    .17976931349+309"},
      {DBL_TRUE_MIN, 20, 11, "    .49406564584-323"},
      {-DBL_TRUE_MIN, 17, 11, "-.49406564584-323"},
      {-DBL_TRUE_MIN, 16, 11, "****************"},
      {-std::numeric_limits<double>::infinity(), 20, 11, "                -Inf"},
  };
  for (const DoubleCase& c : cases) {
    EXPECT_EQ(fmt_d(c.v, c.w, c.d), c.want) << c.v << " in D" << c.w << "." << c.d;
  }
}

TEST(FormatWidth, EveryFieldIsExactlyWWide) {
  const float values[] = {0.0f, -0.0f, 1.0f, -1.5f, 1e-30f, 3e30f, 123.456f, -9.9996f, kInf, kNaN};
  for (float v : values) {
    for (int w = 1; w <= Field::kFieldMax; ++w) {
      EXPECT_EQ(fmt_f(v, w, 3).size(), static_cast<size_t>(w));
      EXPECT_EQ(fmt_e(v, w, 3).size(), static_cast<size_t>(w));
      EXPECT_EQ(fmt_f(static_cast<double>(v), w, 3).size(), static_cast<size_t>(w));
      EXPECT_EQ(fmt_d(static_cast<double>(v), w, 3).size(), static_cast<size_t>(w));
    }
  }
}

TEST(FormatWidth, TextsLongerThanAnyFieldAndFieldsTooWide) {
  // "1." and 70 decimals, longer than the widest field: asterisks.
  EXPECT_EQ(fmt_f(1.0f, 64, 70), std::string(64, '*'));
  EXPECT_EQ(fmt_f(1.0, 64, 61), " 1." + std::string(61, '0'));
  EXPECT_EQ(fmt_d(-DBL_MAX, 64, 60).size(), 64u);
  // A field wider than a Field can hold is a layout fault, never a short field.
  EXPECT_THROW(fmt_i(1, Field::kFieldMax + 1), Failure);
  EXPECT_THROW(fmt_f(1.0f, Field::kFieldMax + 1, 3), Failure);
  EXPECT_THROW(fmt_e(1.0f, 1000, 3), Failure);
}

}  // namespace
}  // namespace bandsim
