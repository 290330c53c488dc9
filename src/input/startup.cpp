// The name of the input parameter file, and the file itself.
#include <cerrno>
#include <cstring>
#include <string>

#include "bandsim/core/failure.hpp"
#include "bandsim/input/input.hpp"
#include "bandsim/platform/platform.hpp"

namespace bandsim {

namespace {

// A carriage return counts as blank because the prompt's read loop stops only at '\n', so an
// answer ending in CR LF still carries the '\r'.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// Narrows the half-open range [b, e) from both ends, so inner blanks stay: " a b\t" ends with b =
// 1, e = 4 and gives "a b". An all-blank string meets at b == e and gives an empty one.
std::string trim_blanks(const std::string& s) {
  std::size_t b = 0;
  std::size_t e = s.size();
  while (b < e && is_blank(s[b])) ++b;
  while (e > b && is_blank(s[e - 1])) --e;
  return s.substr(b, e - b);
}

}  // namespace

// A non-blank given name is returned trimmed but not converted; only a typed one passes through
// typed_name_to_utf8. A null or blank one leads to the prompt, repeated until a name or a Failure.
std::string obtain_input_name(const std::string* given, std::FILE* in, std::FILE* out) {
  if (given != nullptr) {
    std::string name = trim_blanks(*given);
    if (!name.empty()) return name;
  }
  for (;;) {
    std::fputs("File name missing or blank - please enter file name", out);
    std::fputs("\n", out);
    std::fputs("UNIT 5? ", out);
    if (std::fflush(out) != 0 || std::ferror(out)) {
      const int e = errno;
      throw Failure(std::string("cannot write the file name prompt: ") + std::strerror(e));
    }
    // One line, taken whole however long it is.
    std::string answer;
    // An int, so that EOF stays distinct from every byte value.
    int c;
    bool got_any = false;
    while ((c = std::getc(in)) != EOF) {
      got_any = true;
      if (c == '\n') break;
      answer.push_back(static_cast<char>(c));
    }
    if (c == EOF && std::ferror(in)) {
      const int e = errno;
      throw Failure(std::string("cannot read the file name: ") + std::strerror(e));
    }
    // An empty line sets got_any through its '\n' and is asked again; only end of input before any
    // byte stops here.
    if (!got_any) throw Failure("no input file name given (end of input at the prompt)");
    std::string name = trim_blanks(answer);
    if (!name.empty()) return platform::typed_name_to_utf8(name);
    // A last line without '\n' is accepted above if it holds a name; a blank one must stop here,
    // as no further answer can come.
    if (c == EOF) throw Failure("no input file name given (end of input at the prompt)");
  }
}

InputFile::InputFile(const std::string& name) : name_(name) {
  if (name.find('\0') != std::string::npos) {
    throw Failure(name_.substr(0, name_.find('\0')) + "...: cannot open: the name holds a NUL byte");
  }
  const int fd = platform::open_for_reading(name);
  if (fd < 0) {
    const int e = errno;
    throw Failure(name + ": cannot open: " + std::strerror(e));
  }
  // Binary: the reader sees the bytes of the file on every system.
  f_ = platform::stream_on(fd, "rb");
  if (f_ == nullptr) {
    // errno is saved before close_file can change it. The descriptor is closed by hand because the
    // destructor does not run when a constructor throws.
    const int e = errno;
    platform::close_file(fd);
    throw Failure(name + ": cannot open: " + std::strerror(e));
  }
}

// The bytes go through a temporary file so that they are read from a stream like a named file; the
// seek back to 0 is also what C requires between writing and reading one stream.
InputFile::InputFile(const std::string& name, std::string_view bytes) : name_(name) {
  f_ = std::tmpfile();
  if (f_ == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), f_) != bytes.size() ||
      std::fseek(f_, 0, SEEK_SET) != 0) {
    const int e = errno;
    // A short write need not set errno, so 0 is reported as EIO.
    throw Failure(name + ": cannot hold its bytes in a temporary file: " + std::strerror(e != 0 ? e : EIO));
  }
}

InputFile::~InputFile() {
  if (f_ != nullptr) std::fclose(f_);
}

}  // namespace bandsim
