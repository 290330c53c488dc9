// The export files of an ensemble: every realisation of the last stage in
// one GSLIB file (streamed while the ensemble runs) and the summaries as
// CSV, GSLIB and ESRI ASCII grids.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "bandsim/core/deck.hpp"
#include "bandsim/stats/summary.hpp"

namespace bandsim {

// realisations.gslib: the GSLIB header of the per-stage files (title with
// the grid definition and "realisations K..K+N-1", the number of columns,
// var1 [var2]), then the realisations one after another, each in GSLIB node
// order (rows NROW..1, columns 1..NCOL). Written through a 1 MiB buffer
// into realisations.gslib.part, which is on the list a stopping signal
// removes, and renamed when complete.
class RealisationFileWriter {
 public:
  // Opens dir/realisations.gslib.part for realisations first .. first +
  // count - 1 (the deck is read, not copied: it must outlive the writer).
  // Throws Failure naming the file.
  RealisationFileWriter(const std::string& dir, const Deck& d, int32_t first, int32_t count);
  // Appends the next realisation (number first + appended so far). Throws
  // Failure on a write error or a realisation out of order; the part file
  // is then removed.
  void append(const RealisationOutcome& r);
  // The same in two steps: the text of a realisation's rows, which any
  // thread may form, then that text appended as realisation number.
  static void format(const Deck& d, const RealisationOutcome& r, std::string& out);
  void append_formatted(int32_t number, std::string_view text);
  // Writes what is buffered, closes and renames to realisations.gslib once
  // all count realisations are in. On any error the part file (and an older
  // realisations.gslib) is removed and Failure thrown naming the file.
  void commit();
  // Removes the part file (and an older realisations.gslib).
  void abort() noexcept;
  ~RealisationFileWriter();

  RealisationFileWriter(const RealisationFileWriter&) = delete;
  RealisationFileWriter& operator=(const RealisationFileWriter&) = delete;

  static constexpr std::size_t kBufferBytes = 1u << 20;

 private:
  void put(const char* s, std::size_t n);
  void drain();
  [[noreturn]] void fail(int err);

  const Deck& d_;
  std::string target_;
  std::string part_;
  int32_t first_ = 0;
  int32_t count_ = 0;
  int32_t appended_ = 0;
  int fd_ = -1;
  bool registered_ = false;
  bool done_ = false;
  std::vector<char> buf_;
  std::size_t used_ = 0;
};

// Writes into dir (which must exist) summary.csv, summary.gslib and, when
// DX = DY, one ESRI ASCII grid per summary map and variable:
// mean_varK.asc, variance_varK.asc, q<p>_varK.asc, pgt<t>_varK.asc.
// Quantiles or thresholds given twice with the same text make one column
// and one file. Returns the names written, in order. Throws Failure naming
// the first file that could not be written.
std::vector<std::string> write_ensemble_exports(const Deck& d, const EnsembleSummary& s, const std::string& dir);

}  // namespace bandsim
