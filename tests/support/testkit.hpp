// Small helpers shared by the tests: temporary directories, files, running
// the program as a process, and reading a report back into its lines.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace testkit {

namespace fs = std::filesystem;

// A fresh directory under /tmp, removed with its contents at the end.
class TempDir {
 public:
  TempDir() {
    std::string t = (fs::temp_directory_path() / "bandsim-test-XXXXXX").string();
    const char* d = ::mkdtemp(t.data());
    if (d == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = d;
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const fs::path& path() const { return path_; }
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }

 private:
  fs::path path_;
};

inline std::string read_file(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

inline void write_file(const fs::path& p, const std::string& content) { std::ofstream(p, std::ios::binary) << content; }

struct ProcessResult {
  int status = -1;  // exit status, or -1 if the process did not exit normally
  std::string out;
  std::string err;
};

// Runs argv[0] with the given arguments in directory cwd, feeding `input` on
// standard input, and collects standard output, standard error and the exit
// status. A program name without a slash is looked up on PATH.
inline ProcessResult run_process(const std::vector<std::string>& argv, const fs::path& cwd,
                                 const std::string& input = {}) {
  int in[2], out[2], err[2];
  if (::pipe(in) != 0 || ::pipe(out) != 0 || ::pipe(err) != 0) throw std::runtime_error("pipe failed");
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) ::close(fd);
    if (::chdir(cwd.c_str()) != 0) ::_exit(127);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  // Feed the input and drain both outputs without deadlocking.
  std::size_t fed = 0;
  if (input.empty()) ::close(in[1]);
  bool in_open = !input.empty();
  ProcessResult r;
  pollfd fds[3] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}, {in_open ? in[1] : -1, POLLOUT, 0}};
  int open_outputs = 2;
  char buf[65536];
  while (open_outputs > 0) {
    if (::poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int k = 0; k < 2; ++k) {
      if (fds[k].fd >= 0 && (fds[k].revents & (POLLIN | POLLHUP)) != 0) {
        const ssize_t n = ::read(fds[k].fd, buf, sizeof buf);
        if (n > 0) {
          (k == 0 ? r.out : r.err).append(buf, static_cast<std::size_t>(n));
        } else {
          ::close(fds[k].fd);
          fds[k].fd = -1;
          --open_outputs;
        }
      }
    }
    if (fds[2].fd >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP)) != 0) {
      const ssize_t n = ::write(fds[2].fd, input.data() + fed, input.size() - fed);
      if (n > 0) fed += static_cast<std::size_t>(n);
      if (n <= 0 || fed == input.size()) {
        ::close(fds[2].fd);
        fds[2].fd = -1;
      }
    }
  }
  if (fds[2].fd >= 0) ::close(fds[2].fd);
  int ws = 0;
  ::waitpid(pid, &ws, 0);
  r.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : -1;
  return r;
}

// One line of a printer report: its carriage control as sent ('1' new page,
// '+' over-print, ' ' otherwise; a double-spaced line reads back as an empty
// line and a ' ' line, which are the same bytes) and its text.
struct ReportLine {
  char control = ' ';
  std::string text;
  bool operator==(const ReportLine&) const = default;
};

// How a failed expectation shows a line: its control, then its text.
inline void PrintTo(const ReportLine& l, std::ostream* os) { *os << '\'' << l.control << "' \"" << l.text << '"'; }

// Splits printer bytes back into lines by their control bytes.
inline std::vector<ReportLine> report_lines(const std::string& b) {
  const std::string page = "\r\n\f\b \r";
  std::vector<ReportLine> out;
  if (b.empty()) return out;
  char control = ' ';
  std::size_t p = 0;
  if (b.compare(0, page.size(), page) == 0) {
    control = '1';
    p = page.size();
  }
  for (;;) {
    const std::size_t e = b.find('\r', p);
    out.push_back({control, b.substr(p, e == std::string::npos ? std::string::npos : e - p)});
    if (e == std::string::npos) return out;
    if (b.compare(e, page.size(), page) == 0) {
      control = '1';
      p = e + page.size();
    } else if (b.compare(e, 2, "\r\n") == 0) {
      control = ' ';
      p = e + 2;
    } else {
      control = '+';
      p = e + 1;
    }
  }
}

// The texts of the report's lines, in order, without their controls.
inline std::vector<std::string> report_texts(const std::string& bytes) {
  std::vector<std::string> t;
  for (auto& l : report_lines(bytes)) t.push_back(std::move(l.text));
  return t;
}

// The headings of the report's pages, in order, with leading blanks removed.
inline std::vector<std::string> page_headings(const std::string& bytes) {
  std::vector<std::string> h;
  for (const auto& l : report_lines(bytes)) {
    if (l.control == '1') h.push_back(l.text.substr(l.text.find_first_not_of(' ')));
  }
  return h;
}

// ---- plain text ----

// The pieces of s between the separators (n separators give n + 1 pieces).
inline std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> out(1);
  for (const char c : s) {
    if (c == sep) {
      out.emplace_back();
    } else {
      out.back() += c;
    }
  }
  return out;
}

// The lines of a text file: split at LF, without the empty piece after a
// final LF.
inline std::vector<std::string> text_lines(const std::string& text) {
  std::vector<std::string> out = split(text, '\n');
  if (out.back().empty()) out.pop_back();
  return out;
}

// The blank-separated words of a line.
inline std::vector<std::string> words(const std::string& line) {
  std::vector<std::string> out;
  std::istringstream in(line);
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

// How often `what` stands in s, without overlaps.
inline int count_of(const std::string& s, const std::string& what) {
  int n = 0;
  for (auto at = s.find(what); at != std::string::npos; at = s.find(what, at + what.size())) ++n;
  return n;
}

// True when err holds nothing but warnings: whole lines, each beginning
// "bandsim: warning: " (an accepted deck may warn; it never fails).
inline bool only_warnings(const std::string& err) {
  std::size_t at = 0;
  while (at < err.size()) {
    const std::size_t end = err.find('\n', at);
    if (end == std::string::npos || err.compare(at, 18, "bandsim: warning: ") != 0) return false;
    at = end + 1;
  }
  return true;
}

// Every file under dir (recursively) by its path relative to dir, with its bytes.
inline std::map<std::string, std::string> tree_of(const fs::path& dir) {
  std::map<std::string, std::string> t;
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return t;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file()) t[fs::relative(e.path(), dir).string()] = read_file(e.path());
  return t;
}

// The names of the files that differ between two trees, or are in one only.
inline std::vector<std::string> tree_differences(const std::map<std::string, std::string>& a,
                                                 const std::map<std::string, std::string>& b) {
  std::vector<std::string> d;
  for (const auto& [name, bytes] : a) {
    const auto it = b.find(name);
    if (it == b.end()) {
      d.push_back(name + " (only in the first)");
    } else if (it->second != bytes) {
      d.push_back(name);
    }
  }
  for (const auto& [name, bytes] : b)
    if (a.find(name) == a.end()) d.push_back(name + " (only in the second)");
  return d;
}

}  // namespace testkit
