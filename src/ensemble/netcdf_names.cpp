// Variable names of the NetCDF file, as CF asks for them.
#include <string>

#include "bandsim/ensemble/netcdf_sink.hpp"

namespace bandsim {

namespace {

// Plain ASCII ranges, so the locale has no say and the bytes of accented letters end as
// underscores.
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::string nc_name(const std::string& text) {
  std::string out;
  auto put = [&out](const char* s) {
    for (; *s != '\0'; ++s) {
      // The last character of out is compared, so underscores merge across calls too: "a>=b" gives
      // "a_gt_eq_b".
      if (*s == '_' && !out.empty() && out.back() == '_') continue;
      out += *s;
    }
  };
  for (const char c : text) {
    if (is_letter(c) || is_digit(c)) {
      out += c;
    } else if (c == '.') {
      out += 'p';
    } else if (c == '-') {
      out += 'm';
    } else if (c == '>') {
      put("_gt_");
    } else if (c == '<') {
      put("_lt_");
    } else if (c == '=') {
      put("_eq_");
    } else if (c == '+') {
      put("_plus_");
    } else {
      put("_");
    }
  }
  while (!out.empty() && out.back() == '_') out.pop_back();
  // A name must start with a letter: "0.5" has become "0p5" and now turns into "v_0p5", and an
  // empty result turns into "v_".
  if (out.empty() || !is_letter(out.front())) {
    if (!out.empty() && out.front() == '_') out.erase(0, 1);
    out = "v_" + out;
  }
  return out;
}

}  // namespace bandsim
