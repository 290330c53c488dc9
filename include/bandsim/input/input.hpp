// Start-up of the input file and the reader of the input parameter file.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "bandsim/core/deck.hpp"
#include "bandsim/core/warnings.hpp"

namespace bandsim {

// The name of the input file: the name given on the command line (null when
// none was) with blanks trimmed, or, when there is none or it is blank, the
// answer to the prompt (repeated for blank answers). End of input at the
// prompt throws Failure.
std::string obtain_input_name(const std::string* given, std::FILE* in, std::FILE* out);

// The input parameter file, open for reading from start-up on.
class InputFile {
 public:
  // Opens name for reading; throws Failure naming the file if it cannot.
  explicit InputFile(const std::string& name);
  // The same over bytes held in memory, named name (a merge remakes a run
  // from its parts' copy of the input file). Throws Failure.
  InputFile(const std::string& name, std::string_view bytes);
  ~InputFile();
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  const std::string& name() const { return name_; }
  std::FILE* stream() { return f_; }

 private:
  std::string name_;
  std::FILE* f_ = nullptr;
};

// Reads the whole input file and checks it: the deck it returns is one the
// run can simulate. Every refusal throws Failure with "file:line: what was
// expected, found what". What the user should know about an accepted deck
// is added to warnings.
Deck READIN(InputFile& in, Warnings& warnings);

}  // namespace bandsim
