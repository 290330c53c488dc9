// The line protocol (printer and plain styles), line assembly, stream mode.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "bandsim/core/failure.hpp"
#include "bandsim/report/report.hpp"

namespace bandsim {
namespace {

// Drives Report and the column writer put with small inputs and compares the output byte by byte.
// In printer style a line's control character becomes bytes placed before its text, so what
// precedes the first line is a case of its own; in plain style each line carries its own ending.
// The put tests build one line by column, in a std::string and in the bounded LineText. The last
// two tests send a Report to a FILE, where errors surface as Failure.
const std::string kPage = "\r\n\f\b \r";

TEST(ReportPrinter, ControlBytesPrecedeEachLine) {
  Report r;
  r.line('1', "TITLE");
  r.empty();
  r.line(' ', "A");
  r.line('0', "B");
  r.line('+', "C");
  r.line('x', "D");  // unlisted: acts like ' '
  r.line('1', "E");
  r.end();
  // The blank line before A comes from two separate CR LF pairs: one from empty(), one from A's
  // own ' ' control.
  EXPECT_EQ(r.bytes(), kPage + "TITLE" + "\r\n" + "\r\nA" + "\r\n\r\nB" + "\rC" + "\r\nD" + kPage + "E" +
                           "\r\nStop - Program terminated.\r\n\r\n");
}

TEST(ReportPrinter, FirstLineDependsOnItsControl) {
  struct Case {
    char control;
    std::string want;
  };
  // With no earlier line to finish, ' ' emits nothing and '0' one CR LF instead of two.
  const Case cases[] = {
      {'1', kPage + "X"}, {' ', "X"}, {'0', "\r\nX"}, {'+', "\rX"}, {'7', "X"},
  };
  for (const Case& c : cases) {
    Report r;
    r.line(c.control, "X");
    EXPECT_EQ(r.bytes(), c.want) << "control '" << c.control << "'";
  }
}

TEST(ReportPrinter, EmptyLinesAndEnd) {
  Report r;
  r.line('1', "");
  r.empty();
  r.empty();
  r.line('0', "");
  r.end();
  // The four CR LF pairs after the page bytes are one for each empty() and two for the '0' line,
  // whose text is empty.
  EXPECT_EQ(r.bytes(), kPage + "\r\n\r\n\r\n\r\n" + "\r\nStop - Program terminated.\r\n\r\n");
}

TEST(ReportPrinter, FieldLineTakesItsFirstCharacterAsControl) {
  Report r;
  r.line('1', "HEAD");
  r.field_line("         5.000");  // blank: single spacing
  r.field_line("0123456789.000");  // a value filling the field: '0' double-spaces
  r.field_line("1234567890.000");  // '1' starts a page
  r.field_line("");                // nothing at all: an empty line
  EXPECT_EQ(r.bytes(),
            kPage + "HEAD" + "\r\n        5.000" + "\r\n\r\n123456789.000" + kPage + "234567890.000" + "\r\n");
}

TEST(ReportPlain, LinesEndInLineFeedsAndPagesInFormFeeds) {
  Report r(ReportStyle::Plain);
  r.line('1', "TITLE");
  r.empty();
  r.line(' ', "A");
  r.line('0', "B");
  r.line('+', "C");
  r.field_line("1D");
  r.end();
  // '+' cannot overprint here, so C simply gets its own line.
  EXPECT_EQ(r.bytes(),
            std::string("\f\nTITLE\n") + "\n" + "A\n" + "\nB\n" + "C\n" + "\f\nD\n" + "Stop - Program terminated.\n\n");
  EXPECT_EQ(r.bytes().find('\r'), std::string::npos);
  EXPECT_EQ(r.bytes().find('\b'), std::string::npos);
}

TEST(ReportPlain, FirstLineDoubleSpaced) {
  Report r(ReportStyle::Plain);
  r.line('0', "X");
  EXPECT_EQ(r.bytes(), "\nX\n");
}

TEST(PutField, PadsToTheColumnAndNeverLeavesTrailingBlanks) {
  std::string line;
  // Columns count from 1, so column 4 means three blanks first; the 23 characters then fill
  // columns 4 to 26 and the next item starts at 27.
  put(line, 4, "LOCATION INDEX RANGE = ");
  put(line, 27, fmt_i(1, 10));
  put(line, 37, " TO ");
  put(line, 41, fmt_i(-250, 10));
  EXPECT_EQ(line, "   LOCATION INDEX RANGE =          1 TO       -250");
  EXPECT_EQ(line.size(), 50u);

  // A line whose values run out: it ends right after the last value placed.
  std::string bars;
  put(bars, 2, fmt_f(0.25f, 5, 2));
  put(bars, 7, fmt_f(-0.5f, 5, 2));
  EXPECT_EQ(bars, "   .25 -.50");

  // Placing left of the end overwrites from the column, keeping the rest.
  std::string over = "ABCDEFG";
  put(over, 3, "xy");
  EXPECT_EQ(over, "ABxyEFG");
  put(over, 6, "123");
  EXPECT_EQ(over, "ABxyE123");
}

TEST(PutField, FixedLineMatchesTheStringLineAndRefusesToOverflow) {
  const struct {
    int col;
    const char* text;
  } steps[] = {{4, "LOCATION"}, {30, "X"}, {12, "overwrite"}, {1, "ab"}, {15, "end of line"}};
  std::string s;
  LineText l;
  // Column 30 opens a gap that the step at 12 writes into, and the step at 15 starts inside that
  // text.
  for (const auto& st : steps) {
    put(s, st.col, st.text);
    put(l, st.col, st.text);
    EXPECT_EQ(l.view(), s) << "after column " << st.col;
  }
  l.append(fmt_f(2.5f, 6, 2));
  EXPECT_EQ(l.view(), s + "  2.50");

  LineText full;
  put(full, static_cast<int>(LineText::kLineMax), "Z");  // the last column
  EXPECT_EQ(full.view().size(), LineText::kLineMax);
  EXPECT_THROW(full.append("Y"), Failure);
  EXPECT_THROW(put(full, static_cast<int>(LineText::kLineMax), "YZ"), Failure);
  // Even an empty text is refused when its column lies past the capacity.
  EXPECT_THROW(put(full, static_cast<int>(LineText::kLineMax) + 5, ""), Failure);
  EXPECT_EQ(full.view().size(), LineText::kLineMax);
}

TEST(ReportStream, WritesTheSameBytesAsMemoryMode) {
  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  Report mem;
  {
    Report out(f);
    // Enough to pass the buffer threshold a few times.
    for (int i = 0; i < 20000; ++i) {
      const std::string text = "LINE " + std::string(fmt_i(i, 10));
      out.line(i % 50 == 0 ? '1' : ' ', text);
      mem.line(i % 50 == 0 ? '1' : ' ', text);
    }
    out.end();
    mem.end();
    EXPECT_TRUE(out.bytes().empty());
  }
  // Switching a stream from writing to reading needs a repositioning call in between; this one
  // also returns to the first byte.
  std::rewind(f);
  std::string got;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) got.append(buf, n);
  std::fclose(f);
  EXPECT_EQ(got, mem.bytes());
}

TEST(ReportStream, FailedWriteThrows) {
  // The device opens normally and fails on writing, so the error appears only once buffered bytes
  // are pushed out.
  std::FILE* f = std::fopen("/dev/full", "w");
  if (f == nullptr) GTEST_SKIP() << "/dev/full not available";
  {
    Report out(f);
    out.line('1', "HEADING");
    EXPECT_THROW(out.end(), Failure);
    // Later attempts fail too: the stream is in error.
    out.line(' ', "MORE");
    EXPECT_THROW(out.flush(), Failure);
  }
  std::fclose(f);

  f = std::fopen("/dev/full", "w");
  ASSERT_NE(f, nullptr);
  try {
    Report out(f);
    const std::string text(100, 'x');
    // About 200,000 bytes, so the Failure may come from line() or from flush(); the try block
    // covers both.
    for (int i = 0; i < 2000; ++i) out.line(' ', text);  // passes the buffer threshold
    out.flush();
    ADD_FAILURE() << "no Failure from a full device";
  } catch (const Failure& e) {
    // rfind from position 0 is a prefix test, leaving the rest of the message free.
    EXPECT_EQ(std::string(e.what()).rfind("standard output: write failed: ", 0), 0u) << e.what();
  }
  std::fclose(f);
}

}  // namespace
}  // namespace bandsim
