// Warnings: what the user should know about an input the run accepts, or
// about output it leaves out. Each is one sentence naming the file, the line
// and the value where it has them; they go to standard error, each on a line
// of its own prefixed "bandsim: warning: ", and onto the picture page when
// one is written. They change neither the report nor the exit status.
#pragma once

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace bandsim {

inline constexpr const char* kWarningPrefix = "bandsim: warning: ";

// The texts live in fixed storage first, so that a run can note what it
// finds without a heap allocation (a run allocates nothing once started);
// only a deck with very many warnings spills the rest onto the heap.
class Warnings {
 public:
  void add(std::string_view text) {
    const std::size_t need = text.size() + 1;
    if (spill_.empty() && count_ < kEntries && used_ + need <= kBytes) {
      std::copy(text.begin(), text.end(), arena_.begin() + static_cast<std::ptrdiff_t>(used_));
      arena_[used_ + text.size()] = '\0';
      start_[count_++] = static_cast<uint32_t>(used_);
      used_ += need;
    } else {
      spill_.emplace_back(text);
    }
  }
  std::size_t size() const { return count_ + spill_.size(); }
  // Warning i (0-based, in the order added), NUL-terminated.
  const char* text(std::size_t i) const { return i < count_ ? arena_.data() + start_[i] : spill_[i - count_].c_str(); }
  // Every warning, in the order added.
  std::vector<std::string> items() const {
    std::vector<std::string> v;
    for (std::size_t i = 0; i < size(); ++i) v.emplace_back(text(i));
    return v;
  }

  // Writes the warnings added since the last call to err, in their order.
  void print_new(std::FILE* err) {
    for (; printed_ < size(); ++printed_) {
      std::fputs(kWarningPrefix, err);
      std::fputs(text(printed_), err);
      std::fputc('\n', err);
    }
    std::fflush(err);
  }

 private:
  static constexpr std::size_t kBytes = 16384;
  static constexpr std::size_t kEntries = 96;
  std::array<char, kBytes> arena_{};
  std::array<uint32_t, kEntries> start_{};
  std::size_t count_ = 0;
  std::size_t used_ = 0;
  std::vector<std::string> spill_;
  std::size_t printed_ = 0;
};

// One warning's text formed in fixed storage (no heap allocation); a text
// longer than the buffer is cut short.
class WarningText {
 public:
  WarningText& operator<<(std::string_view s) {
    const std::size_t n = std::min(s.size(), kSize - len_);
    std::copy(s.begin(), s.begin() + static_cast<std::ptrdiff_t>(n), buf_.begin() + static_cast<std::ptrdiff_t>(len_));
    len_ += n;
    return *this;
  }
  WarningText& operator<<(const char* s) { return *this << std::string_view(s); }
  // Integers in decimal; reals as the shortest text that reads back as the
  // same value.
  WarningText& operator<<(int32_t v) { return put(v); }
  WarningText& operator<<(float v) { return put(v); }
  WarningText& operator<<(double v) { return put(v); }
  std::string_view view() const { return std::string_view(buf_.data(), len_); }

 private:
  template <typename T>
  WarningText& put(T v) {
    char tmp[40];
    const auto r = std::to_chars(tmp, tmp + sizeof tmp, v);
    return *this << std::string_view(tmp, static_cast<std::size_t>(r.ptr - tmp));
  }
  static constexpr std::size_t kSize = 1024;
  std::array<char, kSize> buf_{};
  std::size_t len_ = 0;
};

// A warning's text begun with "file:line: " (only "file: " without a line).
inline WarningText warning_at(std::string_view file, int32_t line) {
  WarningText t;
  t << file;
  if (line > 0) t << ":" << line;
  t << ": ";
  return t;
}

}  // namespace bandsim
