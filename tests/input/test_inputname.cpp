// Start-up of the input file: its name from the argument or the prompt, and
// opening it.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>

#include "bandsim/core/failure.hpp"
#include "bandsim/input/input.hpp"
#include "support/testkit.hpp"

namespace bandsim {
namespace {

const std::string kPrompt = "File name missing or blank - please enter file name\nUNIT 5? ";

// The console: a stream holding the user's answers, and one taking the output.
class Console {
 public:
  explicit Console(const std::string& answers) : in_(std::tmpfile()), out_(std::tmpfile()) {
    std::fwrite(answers.data(), 1, answers.size(), in_);
    std::rewind(in_);
  }
  ~Console() {
    std::fclose(in_);
    std::fclose(out_);
  }
  std::FILE* in() { return in_; }
  std::FILE* out() { return out_; }
  std::string written() {
    std::fflush(out_);
    std::rewind(out_);
    std::string s;
    int c;
    while ((c = std::getc(out_)) != EOF) s.push_back(static_cast<char>(c));
    return s;
  }

 private:
  std::FILE* in_;
  std::FILE* out_;
};

std::string repeat(const std::string& s, int n) {
  std::string r;
  for (int i = 0; i < n; ++i) r += s;
  return r;
}

TEST(InputName, ArgumentTrimmedWithoutPrompt) {
  Console con("other.par\n");
  const std::string given = "  deck.par \t";
  EXPECT_EQ(obtain_input_name(&given, con.in(), con.out()), "deck.par");
  EXPECT_EQ(con.written(), "");
}

TEST(InputName, PromptRepeatsForBlankAnswers) {
  struct Row {
    int argc;
    std::string answers;
    std::string name;
    int prompts;
  };
  const std::string longname = repeat("abcdefghij", 9) + ".par";  // 94 characters
  const Row rows[] = {
      {1, "deck.par\n", "deck.par", 1},
      {2, "deck.par\n", "deck.par", 1},  // blank argument
      {1, "\n   \n\t \r\n  deck.par  \r\nnext\n", "deck.par", 4},
      {1, "deck.par", "deck.par", 1},  // no line end before the end of input
      {1, " " + longname + "\n", longname, 1},
  };
  for (const Row& r : rows) {
    Console con(r.answers);
    const std::string blank = "   ";
    EXPECT_EQ(obtain_input_name(r.argc > 1 ? &blank : nullptr, con.in(), con.out()), r.name);
    EXPECT_EQ(con.written(), repeat(kPrompt, r.prompts));
  }
}

TEST(InputName, EndOfInputAtThePromptStops) {
  const std::pair<std::string, int> rows[] = {{"", 1}, {"\n  \n", 3}, {"   ", 1}};
  for (const auto& [answers, prompts] : rows) {
    Console con(answers);
    try {
      obtain_input_name(nullptr, con.in(), con.out());
      ADD_FAILURE() << "no failure for '" << answers << "'";
    } catch (const Failure& e) {
      EXPECT_EQ(std::string(e.what()), "no input file name given (end of input at the prompt)");
    }
    EXPECT_EQ(con.written(), repeat(kPrompt, prompts)) << "'" << answers << "'";
  }
}

TEST(InputFile, OpensAReadableFileAndRefusesOthers) {
  const testkit::TempDir dir;
  const std::string d = dir.path().string();
  const std::string good = dir / "deck.par";
  testkit::write_file(good, "1\n");

  InputFile in(good);
  EXPECT_EQ(in.name(), good);
  ASSERT_NE(in.stream(), nullptr);
  EXPECT_EQ(std::getc(in.stream()), '1');

  const std::pair<std::string, std::string> refused[] = {
      {d + "/missing.par", d + "/missing.par: cannot open: No such file or directory"},
      {d, d + ": cannot open: Is a directory"},
  };
  for (const auto& [name, message] : refused) {
    try {
      InputFile bad(name);
      ADD_FAILURE() << name << " was opened";
    } catch (const Failure& e) {
      EXPECT_EQ(std::string(e.what()), message);
    }
  }
}

}  // namespace
}  // namespace bandsim
