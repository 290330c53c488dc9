// A failure that ends the run: one line for the error stream.
#pragma once

#include <stdexcept>
#include <string>

namespace bandsim {

// Thrown wherever the run cannot go on. The message is the whole diagnostic
// line (without the program name and without a line end), for example
// "deck.par:2: expected the number of columns (an integer), found '2.5'".
class Failure : public std::runtime_error {
 public:
  explicit Failure(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace bandsim
