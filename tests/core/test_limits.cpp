// The limits the README and docs/bad-input.md quote are those of limits.hpp.
//
// Each document is read as one line of text (line breaks, runs of blanks,
// backticks and bold marks dropped; the typographic minus and times signs
// read as '-' and 'x'), then searched for phrases that state a limit. Every
// phrase must occur at least once, and every figure in every occurrence must
// be the constant's value: a limit changed in limits.hpp, or a figure edited
// in a document, fails here until the two agree again.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "bandsim/core/limits.hpp"

namespace {

using namespace bandsim;

std::string read_flat(const std::string& rel) {
  std::ifstream in(std::string(BANDSIM_SOURCE_DIR) + "/" + rel, std::ios::binary);
  EXPECT_TRUE(in) << "cannot read " << rel;
  std::ostringstream s;
  s << in.rdbuf();
  std::string text = s.str();
  for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
           {"\xe2\x88\x92", "-"}, {"\xc3\x97", "x"}, {"`", ""}, {"**", ""}}) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
      text.replace(at, from.size(), to);
  }
  std::string flat;
  for (const char c : text) {
    const bool blank = c == ' ' || c == '\n' || c == '\r' || c == '\t';
    if (!blank)
      flat += c;
    else if (!flat.empty() && flat.back() != ' ')
      flat += ' ';
  }
  return flat;
}

// A phrase and the constants its figures quote, in order.
struct Quote {
  const char* phrase;  // an ECMAScript pattern with one group per figure
  std::vector<int64_t> values;
};

void expect_quotes(const std::string& doc, const std::vector<Quote>& quotes) {
  const std::string text = read_flat(doc);
  for (const Quote& q : quotes) {
    const std::regex re(q.phrase);
    int found = 0;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator(); ++it) {
      ++found;
      ASSERT_EQ(it->size(), q.values.size() + 1) << q.phrase;
      for (std::size_t i = 0; i < q.values.size(); ++i)
        EXPECT_EQ(std::stoll((*it)[i + 1].str()), q.values[i])
            << doc << " quotes '" << it->str() << "': figure " << i + 1 << " is not limits.hpp's";
    }
    EXPECT_GT(found, 0) << doc << " no longer has the phrase /" << q.phrase
                        << "/: put the limit back in those words, or key this test on the new ones";
  }
}

TEST(Limits, TheReadmeQuotesLimitsHpp) {
  expect_quotes("README.md",
                {
                    {R"((\d+) rows by (\d+) columns)", {MAXROW, MAXCOL}},
                    {R"((\d+) line processes along the (\d+) axes)", {NLINES, NLINES}},
                    {R"(1 to (\d+) data with one variable, 1 to (\d+) with two)", {MAXDATA, max_data_in_matrix(2)}},
                    {R"(at most (\d+) test locations)", {MAXTEST}},
                    {R"(lines must fit in (\d+) points)", {MAXLINE}},
                    {R"(K \+ N - 1 at most (\d+))", {kMaxRealisation}},
                    {R"(T at most (\d+))", {kMaxThreads}},
                    {R"(more than (\d+) GiB)", {static_cast<int64_t>(kMemoryBound >> 30)}},
                    {R"(the first (\d+) realisations')", {MAXCURVES}},
                });
}

TEST(Limits, TheBadInputTableQuotesLimitsHpp) {
  expect_quotes(
      "docs/bad-input.md",
      {
          {R"(the number of variables must be 1 or (\d+))", {MAXVAR}},
          {R"(the number of rows must be 1 to (\d+))", {MAXROW}},
          {R"(the number of columns must be 1 to (\d+))", {MAXCOL}},
          {R"(a repeat count of 0 \(or above (\d+)\))", {kMaxRepeat}},
          {R"(a repeat count must be 1 to (\d+))", {kMaxRepeat}},
          {R"(more than (\d+) conditioning data with 2 variables \(the co-kriging matrix holds \(NDATA \+ 1\) )"
           R"(x NVAR = (\d+) rows at most\))",
           {max_data_in_matrix(2), MAXORDER}},
          {R"(more than (\d+) conditioning data \(the tables hold (\d+)\))", {MAXDATA, MAXDATA}},
          {R"(more than (\d+) test locations \(the tables hold (\d+)\))", {MAXTEST, MAXTEST}},
          {R"(lines of more than (\d+) points)", {MAXLINE}},
          {R"(points are more than (\d+))", {MAXLINE}},
      });
}

// The rules the reader and the libraries share: the bounds are inclusive,
// and the matrix, not the tables, stops two variables.
TEST(Limits, RulesOfTheTables) {
  EXPECT_FALSE(rows_fit(0));
  EXPECT_TRUE(rows_fit(1));
  EXPECT_TRUE(rows_fit(MAXROW));
  EXPECT_FALSE(rows_fit(MAXROW + 1));
  EXPECT_FALSE(cols_fit(0));
  EXPECT_TRUE(cols_fit(MAXCOL));
  EXPECT_FALSE(cols_fit(MAXCOL + 1));
  EXPECT_FALSE(nvar_fits(0));
  EXPECT_TRUE(nvar_fits(MAXVAR));
  EXPECT_FALSE(nvar_fits(MAXVAR + 1));
  // (NDATA + 1) x NVAR rows <= MAXORDER = 40: 39 data with one variable, 19 with two.
  EXPECT_EQ(max_data_in_matrix(1), 39);
  EXPECT_EQ(max_data_in_matrix(2), 19);
  EXPECT_LT(MAXDATA, max_data_in_matrix(1));
}

}  // namespace
