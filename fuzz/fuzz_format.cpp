// Fuzz target of the field rendering: Iw, Fw.d, Ew.d and Dw.d.
//
// Input layout (missing bytes read as zero):
//   byte 0      kind: 0 Iw, 1 Fw.d single, 2 Fw.d double, 3 Ew.d, 4 Dw.d
//   byte 1      width w = 1 + byte % 40
//   byte 2      decimals d = byte % 21
//   bytes 3..10 the value: int32 (Iw), float (first 4 bytes) or double
//
// Every field must be exactly w characters: either w asterisks, or blanks
// followed by the text with no blank inside it. Where the text shows a
// number, it must read back within half a unit of the last digit the field
// keeps (d decimals for F, d significant digits for E and D, at most 7
// significant digits for a single-precision value and 16 for a double).
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bandsim/report/report.hpp"

namespace {

[[noreturn]] void fault(const char* what, const std::string& field, int kind, int w, int d, double v) {
  std::fprintf(stderr, "rendering fault: %s\n  kind %d w %d d %d value %.17g (%a)\n  field '%s'\n", what, kind, w, d, v,
               v, field.c_str());
  std::abort();
}

// Decimal exponent e of a nonzero finite magnitude with 10^(e-1) <= m < 10^e,
// taken from its exact decimal digits so that it is right at powers of ten.
int decimal_exponent(double m) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.20e", m);
  const char* e = std::strchr(buf, 'e');
  return std::atoi(e + 1) + 1;
}

// Reads the shown number back; false if the text is not a number.
bool read_back(std::string text, long double& out) {
  // Dw.d writes D for the exponent letter; an exponent beyond 99 has no letter.
  for (char& c : text) {
    if (c == 'D') c = 'E';
  }
  const std::size_t sign = text.find_last_of("+-");
  if (sign != std::string::npos && sign > 0 && text.find('E') == std::string::npos) text.insert(sign, "E");
  // Fw.0 shows a value that rounds to zero as "." (or "-.").
  if (text == "." || text == "-.") {
    out = text[0] == '-' ? -0.0L : 0.0L;
    return true;
  }
  char* end = nullptr;
  out = std::strtold(text.c_str(), &end);
  return end != text.c_str() && *end == '\0';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  uint8_t b[11] = {};
  std::memcpy(b, data, size < sizeof b ? size : sizeof b);
  const int kind = b[0] % 5;
  const int w = 1 + b[1] % 40;
  const int d = b[2] % 21;
  int32_t iv;
  float fv;
  double dv;
  std::memcpy(&iv, b + 3, sizeof iv);
  std::memcpy(&fv, b + 3, sizeof fv);
  std::memcpy(&dv, b + 3, sizeof dv);

  std::string field;
  double v = 0.0;
  int sig = 16;
  switch (kind) {
    case 0:
      field = bandsim::fmt_i(iv, w);
      v = iv;
      break;
    case 1:
      field = bandsim::fmt_f(fv, w, d);
      v = fv;
      sig = 7;
      break;
    case 2:
      field = bandsim::fmt_f(dv, w, d);
      v = dv;
      break;
    case 3:
      field = bandsim::fmt_e(fv, w, d);
      v = fv;
      sig = 7;
      break;
    default:
      field = bandsim::fmt_d(dv, w, d);
      v = dv;
      break;
  }

  if (field.size() != static_cast<std::size_t>(w)) fault("the field is not w characters", field, kind, w, d, v);
  if (field.find_first_not_of('*') == std::string::npos) return 0;  // too wide: w asterisks
  const std::size_t start = field.find_first_not_of(' ');
  if (start == std::string::npos) fault("the field is all blank", field, kind, w, d, v);
  const std::string text = field.substr(start);
  if (text.find(' ') != std::string::npos) fault("a blank inside the text", field, kind, w, d, v);
  if (text.find('*') != std::string::npos) fault("an asterisk inside the text", field, kind, w, d, v);
  if (!std::isfinite(v)) return 0;  // left to the writer's own choice of text

  if (kind == 0) {
    if (std::strtoll(text.c_str(), nullptr, 10) != iv) fault("the integer reads back wrong", field, kind, w, d, v);
    return 0;
  }
  const bool exp_form = kind >= 3;
  if (exp_form && d == 0) return 0;  // ".E+ee" shows no digit
  if (exp_form && text.find(kind == 3 ? 'E' : 'D') == std::string::npos && std::fabs(v) < 1e98 &&
      std::fabs(v) > 1e-98) {
    fault("the exponent letter is missing", field, kind, w, d, v);
  }
  long double shown = 0.0L;
  if (!read_back(text, shown)) fault("the text is not a number", field, kind, w, d, v);
  if (std::signbit(shown) && v > 0.0) fault("a positive value shows a minus sign", field, kind, w, d, v);

  // The place of the last kept digit.
  int last;
  if (v == 0.0) {
    if (shown != 0.0L) fault("zero shows a nonzero number", field, kind, w, d, v);
    return 0;
  }
  const int e = decimal_exponent(std::fabs(v));
  if (exp_form) {
    last = e - (d < sig ? d : sig);
  } else {
    last = -d > e - sig ? -d : e - sig;
  }
  const long double half = 0.5L * std::pow(10.0L, static_cast<long double>(last));
  const long double err = std::fabs(shown - static_cast<long double>(v));
  // Slack for the long double read-back (a few units in its last place).
  const long double slack = half * 1e-15L + std::fabs(static_cast<long double>(v)) * 1e-18L;
  if (err > half + slack) fault("the shown number is off by more than half a unit", field, kind, w, d, v);
  return 0;
}
