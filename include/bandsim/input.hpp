// Start-up of the input file and the reader of the input parameter file.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "bandsim/tables.hpp"

namespace bandsim {

// The name of the input file: the first argument with blanks trimmed, or,
// when there is none or it is blank, the answer to the prompt (repeated for
// blank answers). End of input at the prompt throws Failure.
std::string obtain_input_name(int argc, const char* const* argv, std::FILE* in, std::FILE* out);

// The input parameter file, open for reading from start-up on.
class InputFile {
 public:
  // Opens name for reading; throws Failure naming the file if it cannot.
  explicit InputFile(const std::string& name);
  ~InputFile();
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  const std::string& name() const { return name_; }
  std::FILE* stream() { return f_; }

 private:
  std::string name_;
  std::FILE* f_ = nullptr;
};

// Reads the whole input file into the tables, checks it, and returns the
// numbers of conditioning data and test locations. Every refusal throws
// Failure with "file:line: what was expected, found what".
void READIN(Tables& t, InputFile& in, int32_t& NDATA, int32_t& NTEST);

}  // namespace bandsim
