// Reading SVG pictures back in tests: a well-formedness check, attribute
// values of a tag, and the tags inside a group.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace svgprobe {

// "" when s is well-formed XML with one root element, else what is wrong.
inline std::string xml_problem(const std::string& s) {
  // Names of the elements still open, innermost last, so a closing tag must match the back of the
  // stack.
  std::vector<std::string> open;
  int roots = 0;
  std::size_t i = 0;
  if (s.compare(0, 5, "<?xml") == 0) i = s.find("?>") + 2;
  // The cast is needed because isalnum is undefined for a negative char, as bytes of UTF-8 text
  // can be.
  auto name_char = [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == ':' || c == '_';
  };
  // Accepts just these five spellings, so another numeric reference such as &#38; is reported as a
  // bad entity.
  auto entity_ok = [&](std::size_t at) {
    for (const char* e : {"&amp;", "&lt;", "&gt;", "&quot;", "&#39;"}) {
      if (s.compare(at, std::strlen(e), e) == 0) return true;
    }
    return false;
  };
  while (i < s.size()) {
    if (s[i] == '&' && !entity_ok(i)) return "bad entity at " + std::to_string(i);
    if (s[i] != '<') {
      ++i;
      continue;
    }
    // The name runs up to '>', so a blank before it, as in "</g >", counts as a mismatch.
    if (s.compare(i, 2, "</") == 0) {
      const auto j = s.find('>', i);
      const std::string name = s.substr(i + 2, j - i - 2);
      if (open.empty() || open.back() != name) return "unexpected </" + name + "> at " + std::to_string(i);
      open.pop_back();
      i = j + 1;
      continue;
    }
    std::size_t j = i + 1;
    while (j < s.size() && name_char(s[j])) ++j;
    const std::string name = s.substr(i + 1, j - i - 1);
    if (name.empty()) return "bad tag at " + std::to_string(i);
    // Counted before the push, so a self-closing root counts too: "<a/><b/>" gives 2 roots.
    if (open.empty()) ++roots;
    for (;;) {
      while (j < s.size() && std::isspace(static_cast<unsigned char>(s[j]))) ++j;
      if (j >= s.size()) return "unterminated <" + name + ">";
      if (s.compare(j, 2, "/>") == 0) {
        j += 2;
        break;
      }
      if (s[j] == '>') {
        open.push_back(name);
        ++j;
        break;
      }
      // An attribute is a name, then =" with no blanks around the equals sign; single quotes are
      // refused.
      const std::size_t a = j;
      while (j < s.size() && name_char(s[j])) ++j;
      if (j == a || s.compare(j, 2, "=\"") != 0) return "bad attribute in <" + name + "> at " + std::to_string(j);
      const auto end = s.find('"', j + 2);
      if (end == std::string::npos) return "unterminated attribute";
      for (std::size_t k = j + 2; k < end; ++k) {
        if (s[k] == '<') return "'<' in an attribute";
        if (s[k] == '&' && !entity_ok(k)) return "bad entity in an attribute";
      }
      j = end + 1;
    }
    i = j;
  }
  if (!open.empty()) return "unclosed <" + open.back() + ">";
  // Text without any element, the empty string included, ends here with 0 roots.
  if (roots != 1) return std::to_string(roots) + " root elements";
  return "";
}

// The value of attribute name in the element text (a single tag).
inline double attr(const std::string& tag, const std::string& name) {
  // The leading blank keeps "x" from matching inside "cx". The value starts behind blank, name,
  // equals sign and quote: for "x", 4 characters on. strtod stops at the closing quote.
  const auto at = tag.find(" " + name + "=\"");
  EXPECT_NE(at, std::string::npos) << name << " in " << tag;
  // EXPECT_NE records the failure but does not return, so NAN stands in for the value.
  if (at == std::string::npos) return NAN;
  return std::strtod(tag.c_str() + at + name.size() + 3, nullptr);
}
// Unlike attr, a missing attribute is no test failure: it gives "", the same as an empty value.
inline std::string attr_text(const std::string& tag, const std::string& name) {
  const auto at = tag.find(" " + name + "=\"");
  if (at == std::string::npos) return "";
  const auto from = at + name.size() + 3;
  return tag.substr(from, tag.find('"', from) - from);
}

// The tags <element ...> inside the group with the given id, in order.
inline std::vector<std::string> tags_in_group(const std::string& svg, const std::string& id,
                                              const std::string& element) {
  std::vector<std::string> out;
  const auto g = svg.find("<g id=\"" + id + "\"");
  if (g == std::string::npos) return out;
  // The group's end: its matching </g>.
  std::size_t end = g + 1;
  // The search starts just past the group's own "<", so depth 1 stands for that group. A nested
  // "<g " met before the next "</g>" adds a level, and the loop ends at the "</g>" that brings
  // depth to 0.
  for (int depth = 1; depth > 0;) {
    const auto open = svg.find("<g ", end);
    const auto close = svg.find("</g>", end);
    // A group that is never closed gives an empty list, as an unknown id does.
    if (close == std::string::npos) return out;
    if (open != std::string::npos && open < close) {
      ++depth;
      end = open + 1;
    } else {
      --depth;
      end = close + 1;
    }
  }
  // Elements of nested groups are included. The blank after the name keeps "line" from matching
  // "<linearGradient", and asking for "g" returns the group's own tag first.
  for (auto at = svg.find("<" + element + " ", g); at != std::string::npos && at < end;
       at = svg.find("<" + element + " ", at + 1)) {
    out.push_back(svg.substr(at, svg.find('>', at) - at + 1));
  }
  return out;
}

}  // namespace svgprobe
