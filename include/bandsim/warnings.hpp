// Warnings: what the user should know about an input the run accepts, or
// about output it leaves out. Each is one sentence naming the file, the line
// and the value where it has them; they go to standard error, each on a line
// of its own prefixed "bandsim: warning: ", and onto the picture page when
// one is written. They change neither the report nor the exit status.
#pragma once

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace bandsim {

inline constexpr const char* kWarningPrefix = "bandsim: warning: ";

class Warnings {
 public:
  void add(std::string text) { items_.push_back(std::move(text)); }
  const std::vector<std::string>& items() const { return items_; }
  bool empty() const { return items_.empty(); }

  // Writes the warnings added since the last call to err, in their order.
  void print_new(std::FILE* err) {
    for (; printed_ < items_.size(); ++printed_) std::fprintf(err, "%s%s\n", kWarningPrefix, items_[printed_].c_str());
    std::fflush(err);
  }

 private:
  std::vector<std::string> items_;
  std::size_t printed_ = 0;
};

}  // namespace bandsim
