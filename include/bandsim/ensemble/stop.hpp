// How an ensemble ends on a stopping signal (SIGINT, SIGTERM, SIGHUP,
// SIGPIPE): at once, with exit status 128 + the signal's number, after
// removing the files still being written, the scratch file while nothing
// has been written to it and the output directories the run made that are
// still empty (cleanup.hpp), and after one line on standard error:
//   bandsim: stopped by SIGINT after 12 of 5000 realisations
// Every file under its final name was renamed there whole.
#pragma once

#include <cstddef>
#include <cstdint>

namespace bandsim {

// Installs the handler for a run of count realisations (none done yet).
void catch_ensemble_stops(int32_t count);
// The realisations done so far (reported and summed, in order);
// async-signal-safe and cheap.
void note_realisations_done(int32_t done) noexcept;

// The line the handler writes (with its line end) into buf of size n,
// NUL-terminated and cut to fit; returns its length. Async-signal-safe.
std::size_t stop_message(int sig, int32_t done, int32_t count, char* buf, std::size_t n) noexcept;

}  // namespace bandsim
