// The free-format reader: the measured table of the list-directed READ, a
// comparison with the Fortran runtime itself, and its diagnostics.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "bandsim/core/failure.hpp"
#include "freeformat.hpp"
#include "input/freeformat_cases.hpp"
#include "support/testkit.hpp"

namespace bandsim::test {
namespace {

using namespace std::string_literals;

// Makes an input fit for a failure message. The cut to 80 bytes comes before the escaping, so the
// result can be longer than 80 characters, while the rows of 100000 characters stay short. A
// backslash in the input is not escaped itself.
std::string printable(const std::string& s) {
  std::string o;
  for (const char ch : s.substr(0, 80)) {
    // Where plain char is signed, byte 0xff would be negative and print as \xffffffff; the
    // unsigned value gives \xff and keeps the text within the small buffer.
    const auto c = static_cast<unsigned char>(ch);
    if (c == '\n') {
      o += "\\n";
    } else if (c < 0x20 || c >= 0x7f) {
      char b[8];
      std::snprintf(b, sizeof b, "\\x%02x", c);
      o += b;
    } else {
      o += static_cast<char>(c);
    }
  }
  if (s.size() > 80) o += "...";
  return o;
}

// What this reader stores for the case's input against want.
void expect_read_as(const Case& c, const std::string& want) {
  // Filled by the read inside the comparison; the streamed text is put together after that, and
  // only when the strings differ, so it shows the refusal of this very read.
  std::string message;
  EXPECT_EQ(read_records(c.in, c.shape, &message), want)
      << "input '" << printable(c.in) << "' read as " << c.shape << "; " << message;
}

// Runs the rows marked unfit for the Fortran comparison as well, since their expected column
// describes this reader. The check does not stop at a mismatch, so one run reports each failing
// row.
TEST(FreeFormat, MeasuredTable) {
  for (const Case& c : table_cases()) expect_read_as(c, c.expect);
}

TEST(FreeFormat, CornerRules) {
  for (const Case& c : extra_cases()) expect_read_as(c, c.expect);
}

// A record of data whose scratch items are read anew for every record: a
// null keeps the previous record's value, as working variables do.
TEST(FreeFormat, NullKeepsThePreviousValueOfTheVariable) {
  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  // On the second line the leading comma is a null for a, which stays 1.5, while b becomes 7.5. On
  // the third, 3* supplies three nulls, of which the record uses two, so both variables keep their
  // values.
  std::fputs("1.5 2.5\n,7.5\n3*\n", f);
  std::rewind(f);
  ListReader rd(f, "t.par");
  // Declared outside the loop on purpose: the values carried from record to record are what is
  // being tested.
  float a = 0.0f;
  float b = 0.0f;
  const float want[3][2] = {{1.5f, 2.5f}, {1.5f, 7.5f}, {1.5f, 7.5f}};
  for (const auto& w : want) {
    rd.begin_record();
    rd.item(a, "a");
    rd.item(b, "b");
    rd.end_record();
    EXPECT_EQ(a, w[0]);
    EXPECT_EQ(b, w[1]);
  }
  std::fclose(f);
}

// Compares whole messages, so the wording, the line number and the quoted text are all fixed here.
// "the item" in them is the name read_records gives to each value it asks for.
TEST(FreeFormat, DiagnosticsNameFileLineAndText) {
  struct Row {
    std::string in;
    std::string shape;
    std::string message;
  };
  // The line is the one holding the offending text, with blank lines counted: in "1\n\n2 2.5\n" it
  // is 3. At end of file, the hint about a missing value appears when the record began on an
  // earlier line, and is absent when it would have begun on the line reported. Quoted text is cut
  // after 60 characters: "abc" and 57 of the 100 x's, then "...".
  const Row rows[] = {
      {"1\n\n2 2.5\n", "i;ii", "t.par:3: expected the item (an integer), found '2.5'"},
      {"1\n4.0garbage 1\n", "i;rr", "t.par:2: expected the item (a real number), found '4.0garbage'"},
      {"1\n2\x00"
       "0 1\n"s,
       "i;rr", "t.par:2: expected the item (a real number), found '2\\x000'"},
      {"1\n2147483648\n", "i;i",
       "t.par:2: expected the item (an integer), found '2147483648' (beyond the 32-bit integer range)"},
      {"0*5\n", "r", "t.par:1: expected the item (a real number), found '0*5' (a repeat count must be 1 to 200000000)"},
      {"1\n  \n 1e39\n", "i;r", "t.par:3: the item must be a finite number, found '1e39'"},
      {"1 2\n3\n", "rrrr",
       "t.par:2: end of file while reading the item (the record began on line 1: a value may be missing there)"},
      {"1 2\n3", "rrrr",
       "t.par:2: end of file while reading the item (the record began on line 1: a value may be missing there)"},
      {"", "i", "t.par:1: end of file while reading the item"},
      {"1 2\n\n3\n", "ii;ii", "t.par:3: end of file while reading the item"},
      {"1\n2\nx\n", "ii;i",
       "t.par:3: expected the item (an integer), found 'x' (the record before it began on line 1 "
       "and read on into line 2: a value may be missing on line 1)"},
      // A byte-order mark at the start leaves the lines as they are.
      {"\xef\xbb\xbf"
       "\nabc\n",
       "i", "t.par:2: expected the item (an integer), found 'abc'"},
      {"\xef\xbb"
       "1\n",
       "i", "t.par:1: expected the item (an integer), found '\\xef\\xbb1'"},
      {"2*1.5\n", "ri", "t.par:1: expected the item (an integer), found '2*1.5'"},
      {"abc" + std::string(100, 'x') + "\n", "d",
       "t.par:1: expected the item (a number), found 'abc" + std::string(57, 'x') + "...'"},
  };
  for (const Row& r : rows) {
    // Fresh for each row, because it is written only on a refusal: an input wrongly accepted then
    // leaves it empty instead of showing the message of the row before.
    std::string message;
    read_records(r.in, r.shape, &message);
    EXPECT_EQ(message, r.message) << "input '" << printable(r.in) << "'";
  }
}

TEST(FreeFormat, LinesOfItems) {
  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  std::fputs("\n\n1 2\n\n3,\n,\n", f);
  std::rewind(f);
  ListReader rd(f, "t.par");
  int32_t v[4] = {0, 0, 0, 0};
  rd.begin_record();
  const int32_t lines[4] = {3, 3, 5, 6};
  for (int n = 0; n < 4; ++n) {
    rd.item(v[n], "v");
    EXPECT_EQ(rd.item_line(), lines[n]) << "item " << n + 1;
  }
  EXPECT_EQ(rd.record_line(), 3);
  rd.end_record();
  std::fclose(f);
}

// ---------------------------------------------------------------------------
// The same cases read by a list-directed READ of the Fortran runtime.

const char* const kFortran = "/usr/bin/gfortran";

// The probe reads the list of cases from cases.txt (per case: its number,
// the number of its records and the shape of each), each from c<n>.txt. A
// subroutine per record shape sets its items to sentinels, reads them in one
// list-directed READ and prints them as U (unchanged), I<int>, R<bits> or
// D<bits>, or E<iostat> when the READ fails.
std::string fortran_program(const std::vector<std::string>& shapes) {
  std::ostringstream p;
  // The fixed arrays limit a case to 16 records, and further down a record to 16 items of each
  // type; longer shapes need larger bounds here.
  p << "program probe\n  implicit none\n  integer :: n, nrec, k, ios, shape(16)\n"
       "  open(20, file='cases.txt', status='old', action='read')\n"
       "  do\n    read(20, *, iostat=ios) n, nrec, shape(1:nrec)\n    if (ios /= 0) exit\n"
       "    open(10, file='c'//itoa(n)//'.txt', status='old', action='read')\n"
       "    write(*,'(A,I0)',advance='no') 'C', n\n"
       "    do k = 1, nrec\n      ios = 0\n      select case (shape(k))\n";
  // The case numbers are positions in shapes, the same numbers the test writes to cases.txt, so
  // both must come from one vector in one order.
  for (std::size_t s = 0; s < shapes.size(); ++s) {
    p << "      case (" << s << ")\n        call s" << s << "(ios)\n";
  }
  // Leaving the loop on a failed READ matches the reader's side, where nothing is read after a
  // refusal.
  p << "      end select\n      if (ios /= 0) exit\n    end do\n"
       "    write(*,'(A)') ''\n    close(10)\n  end do\n"
       "contains\n"
       "  function itoa(v) result(t)\n    integer, intent(in) :: v\n    character(len=:), allocatable :: t\n"
       "    character(len=16) :: b\n    write(b,'(I0)') v\n    t = trim(b)\n  end function\n";
  for (std::size_t s = 0; s < shapes.size(); ++s) {
    std::string items;
    std::string prints;
    // Each type counts its own items from 1, as its Fortran array does: "iir" becomes the list
    // "i(1), i(2), r(1)".
    int ni = 0;
    int nr = 0;
    int nd = 0;
    for (const char k : shapes[s]) {
      if (!items.empty()) items += ", ";
      if (k == 'i') {
        items += "i(" + std::to_string(++ni) + ")";
        prints += "    call pi(i(" + std::to_string(ni) + "))\n";
      } else if (k == 'r') {
        items += "r(" + std::to_string(++nr) + ")";
        prints += "    call pr(r(" + std::to_string(nr) + "))\n";
      } else {
        items += "d(" + std::to_string(++nd) + ")";
        prints += "    call pd(d(" + std::to_string(nd) + "))\n";
      }
    }
    // All items stand in one READ because every READ statement starts a new record. The sentinels
    // are assigned by statements before it, so they are restored on each call.
    p << "  subroutine s" << s << "(ios)\n    integer :: ios\n    integer :: i(16)\n    real :: r(16)\n"
      << "    double precision :: d(16)\n    i = -777777\n    r = -777.25\n    d = -777.25d0\n"
      << "    read(10, *, iostat=ios) " << items << "\n"
      << "    if (ios /= 0) then\n      write(*,'(A,I0)',advance='no') ' |E', ios\n      return\n    end if\n"
      << "    write(*,'(A)',advance='no') ' |'\n"
      << prints << "  end subroutine\n";
  }
  // Reals are printed as the hexadecimal digits of their bits, 1.5 as R3FC00000, so no decimal
  // formatting by the Fortran side can blur a difference in the last place.
  p << "  subroutine pi(v)\n    integer :: v\n"
       "    if (v == -777777) then\n      write(*,'(A)',advance='no') ' U'\n"
       "    else\n      write(*,'(A,I0)',advance='no') ' I', v\n    end if\n  end subroutine\n"
       "  subroutine pr(v)\n    real :: v\n"
       "    if (transfer(v, 0) == transfer(-777.25, 0)) then\n      write(*,'(A)',advance='no') ' U'\n"
       "    else\n      write(*,'(A,Z8.8)',advance='no') ' R', transfer(v, 0)\n    end if\n  end subroutine\n"
       "  subroutine pd(v)\n    double precision :: v\n"
       "    if (transfer(v, 0_8) == transfer(-777.25d0, 0_8)) then\n      write(*,'(A)',advance='no') ' U'\n"
       "    else\n      write(*,'(A,Z16.16)',advance='no') ' D', transfer(v, 0_8)\n    end if\n  end subroutine\n"
       "end program\n";
  return p.str();
}

// Turns one output line of the program into the form of Case::expect.
std::string fortran_result(const std::string& line) {
  // Each record follows a bar, so "C0 | I5 U | I7" becomes "5,U / 7"; the case number before the
  // first bar is skipped.
  std::string out;
  std::size_t bar = line.find('|');
  while (bar != std::string::npos) {
    const std::size_t next = line.find('|', bar + 1);
    std::istringstream rec(line.substr(bar + 1, next == std::string::npos ? std::string::npos : next - bar - 1));
    if (!out.empty()) out += " / ";
    std::string values;
    bool nonfinite = false;
    std::string tok;
    while (rec >> tok) {
      if (tok[0] == 'E') {
        // gfortran reports end of file as iostat -1; other nonzero codes count as refusals. The
        // separator is already in out, so earlier records stay in front of the word. Values start
        // with I, R, D or U, so they cannot be taken for this mark.
        return out + (tok == "E-1" ? "EOF" : "ERR");
      }
      if (!values.empty()) values += ",";
      char buf[64];
      if (tok == "U") {
        values += "U";
      } else if (tok[0] == 'I') {
        values += tok.substr(1);
      } else if (tok[0] == 'R') {
        // The type letter is skipped and the rest read in base 16; copying the bytes then gives
        // back the float without a conversion.
        const auto bits = static_cast<uint32_t>(std::strtoul(tok.c_str() + 1, nullptr, 16));
        float v;
        std::memcpy(&v, &bits, sizeof v);
        if (!std::isfinite(v)) nonfinite = true;
        // The digits here and for doubles below must equal those read_records uses, 9 and 17, or
        // equal values would differ as text.
        std::snprintf(buf, sizeof buf, "%.9g", static_cast<double>(v));
        values += buf;
      } else {
        const auto bits = static_cast<uint64_t>(std::strtoull(tok.c_str() + 1, nullptr, 16));
        double v;
        std::memcpy(&v, &bits, sizeof v);
        if (!std::isfinite(v)) nonfinite = true;
        std::snprintf(buf, sizeof buf, "%.17g", v);
        values += buf;
      }
    }
    // This reader refuses a record holding a non-finite real, and stops.
    if (nonfinite) return out + "NONFINITE";
    out += values;
    bar = next;
  }
  return out;
}

TEST(FreeFormat, SameAsTheFortranRuntime) {
  if (::access(kFortran, X_OK) != 0) GTEST_SKIP() << kFortran << " is not installed";
  // From here on a case is known by its position in this filtered list, which names its input
  // file, its line in cases.txt and its line of output.
  std::vector<Case> cases;
  for (const Case& c : table_cases()) {
    if (c.fortran) cases.push_back(c);
  }
  for (const Case& c : extra_cases()) {
    if (c.fortran) cases.push_back(c);
  }

  const testkit::TempDir dir;
  std::vector<std::string> shapes;
  std::ostringstream list;
  for (std::size_t n = 0; n < cases.size(); ++n) {
    testkit::write_file(dir / std::string("c").append(std::to_string(n)).append(".txt"), cases[n].in);
    std::stringstream shapes_of(cases[n].shape);
    std::string rec;
    std::vector<std::size_t> ids;
    // Equal shapes share one number, so the program holds one subroutine per distinct shape. If
    // "rrrr" is 0 and "i" is 2, case 3 with shape "rrrr;i" is listed as "3 2 0 2": its number, two
    // records, then their shapes.
    while (std::getline(shapes_of, rec, ';')) {
      std::size_t id = 0;
      while (id < shapes.size() && shapes[id] != rec) ++id;
      if (id == shapes.size()) shapes.push_back(rec);
      ids.push_back(id);
    }
    list << n << " " << ids.size();
    for (const std::size_t id : ids) list << " " << id;
    list << "\n";
  }
  testkit::write_file(dir / "cases.txt", list.str());
  // Written after the loop, when shapes is complete; a shape added later would have no subroutine.
  testkit::write_file(dir / "probe.f90", fortran_program(shapes));
  // The flag lifts gfortran's default limit of 132 columns on a source line. Compiler and probe
  // both run in the temporary directory because they use bare file names.
  const auto build =
      testkit::run_process({kFortran, "-O0", "-ffree-line-length-none", "-o", "probe", "probe.f90"}, dir.path());
  ASSERT_EQ(build.status, 0) << "the Fortran probe did not build:\n" << build.out << build.err;
  const auto probe = testkit::run_process({dir / "probe"}, dir.path());
  ASSERT_EQ(probe.status, 0) << probe.err;
  EXPECT_EQ(probe.err, "");

  std::istringstream out(probe.out);
  std::string line;
  std::size_t n = 0;
  while (std::getline(out, line)) {
    // Stops before cases is indexed past its end if the probe prints extra lines.
    ASSERT_LT(n, cases.size());
    std::string tag = "C";
    tag += std::to_string(n);
    ASSERT_EQ(line.rfind(tag, 0), 0u) << line;
    // The wanted text is the runtime's own result, not the expected column, so the table is
    // checked against the runtime through the reader.
    expect_read_as(cases[n], fortran_result(line));
    ++n;
  }
  // Catches a probe that ended early yet returned status 0.
  EXPECT_EQ(n, cases.size());
}

// What end_record skips after a record's last value is ignored; when it
// reads as numbers (most often a decimal comma that split one value in two)
// a warning names the line, the text and the whole line. Comments, text
// after a slash and separators alone say nothing.
TEST(FreeFormat, IgnoredNumbersAfterTheLastValueWarn) {
  struct Row {
    std::string in;  // two records of two reals each
    std::vector<std::string> warnings;
  };
  const Row rows[] = {
      {"3,4 125.0\n1 2 325.0\n",
       {"t.par:1: the record is complete before \"125.0\", which is ignored though it reads as a number (a decimal "
        "comma?); the line is \"3,4 125.0\"",
        "t.par:2: the record is complete before \"325.0\", which is ignored though it reads as a number (a decimal "
        "comma?); the line is \"1 2 325.0\""}},
      {"1 2 3,5 -1.5E2\r\n1\n2 2*7 ,\n",
       {"t.par:1: the record is complete before \"3,5 -1.5E2\", which is ignored though it reads as numbers (a "
        "decimal comma?); the line is \"1 2 3,5 -1.5E2\"",
        "t.par:3: the record is complete before \"2*7\", which is ignored though it reads as a number (a decimal "
        "comma?); the line is \"2 2*7 ,\""}},
      {"1 2 ! rows and columns\n1 2 3 rows\n", {}},
      {"1 2 , \n1 / 3 4\n", {}},
      {"1 2 1.5D0\n1 2 .5 1e\n",
       {"t.par:1: the record is complete before \"1.5D0\", which is ignored though it reads "
        "as a number (a decimal comma?); the line is \"1 2 1.5D0\""}},
  };
  for (const Row& r : rows) {
    std::FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    std::fputs(r.in.c_str(), f);
    std::rewind(f);
    // Declared before the reader that receives its address, so it outlives it.
    Warnings w;
    ListReader rd(f, "t.par", &w);
    float a = 0.0f;
    for (int rec = 0; rec < 2; ++rec) {
      rd.begin_record();
      rd.item(a, "a");
      rd.item(a, "b");
      rd.end_record();
    }
    // The whole list is compared, so a surplus warning fails as well, and an empty list demands
    // silence.
    EXPECT_EQ(w.items(), r.warnings) << "input '" << printable(r.in) << "'";
    std::fclose(f);
  }
}

}  // namespace
}  // namespace bandsim::test
