// `bandsim convert DECK [--output DIR]`: a classic deck expressed as a run
// of the field engine, a run file and the CSV files of its data and test
// locations.
#pragma once

#include <string>
#include <vector>

#include "bandsim/core/deck.hpp"

namespace bandsim {

// The files of a converted deck, as text, and what the user should know.
struct Conversion {
  std::string run;                    // the run file (TOML)
  std::string data;                   // the data CSV; empty for an unconditioned deck
  std::string points;                 // the test locations' CSV; empty without any
  std::vector<std::string> warnings;  // what the field engine's run does not carry over
};

// The deck as a field-engine run: its grid, its variables, its conditioning
// models (records 8 and 9) as the model, or for an unconditioned deck its
// target variances, ranges and noise; the data at their locations, the test
// locations as points, the seed. deck_name names the deck in the run file's
// comment and in messages; data_file and points_file are the names the run
// file gives the CSV files. Throws Failure for a model the field engine
// cannot take (a range or an anisotropy ratio that is not positive).
Conversion convert_deck(const Deck& d, const std::string& deck_name, const std::string& data_file,
                        const std::string& points_file);

// The command; argv[0] is "convert". Returns the exit status: 0, 1 for a deck
// that cannot be read or converted or a file that cannot be written (one
// line on stderr), 2 for a usage error.
int convert_main(int argc, const char* const* argv);

}  // namespace bandsim
