// Run summary page of a variable and the closing page of the run's options.
#include <cstdint>
#include <string>
#include <string_view>

#include "bandsim/core/failure.hpp"
#include "bandsim/pages/pages.hpp"
#include "bandsim/report/report.hpp"

namespace bandsim {

// Labels start at column 19 and the caller picks the column of the value: 50 for fields 10 wide,
// 51 for fields 20 wide. A longer label must still end before that column.
void labelled(Report& r, std::string_view label, int32_t col, std::string_view field) {
  LineText line;
  put(line, 19, label);
  put(line, col, field);
  r.line(' ', line);
}

// Mixes deck settings with results of one pass. PASSOUT hands over NR, KD, C and the mean from the
// pass it has just reported, so they belong to variable K.
void RUNHDR(const Deck& t, Report& r, int32_t NGMAX, int32_t NR, int32_t KD, float C, double SEED0, double SEED,
            float RMEAN, int32_t K) {
  // Must come before the index is formed: K = 0 would turn into a huge unsigned k and read outside
  // SRANGE and VNOISE.
  if (K < 1 || K > MAXVAR) throw Failure("variable " + std::to_string(K) + " does not exist");
  const auto k = static_cast<std::size_t>(K - 1);

  r.line_at('1', 30, "*****  CO-SIMULATION PROGRAM *****");
  r.empty();
  LineText line;
  put(line, 29, "RESULTS FOR VARIABLE ");
  put(line, 50, fmt_i(K, 10));
  r.line(' ', line);
  r.empty();
  r.empty();
  // Control character '0' asks for double spacing in Fortran carriage control, so a blank line
  // precedes this heading.
  r.line_at('0', 30, "CO-SIMULATION GRID DIMENSIONS");
  r.empty();
  labelled(r, "NUMBER OF ROWS       =  ", 50, fmt_i(t.NROW, 10));
  labelled(r, "NUMBER OF COLUMNS    =  ", 50, fmt_i(t.NCOL, 10));
  labelled(r, "INCREMENT IN X       =  ", 50, fmt_f(t.DX, 10, 3));
  labelled(r, "INCREMENT IN Y       =  ", 50, fmt_f(t.DY, 10, 3));
  labelled(r, "MAXIMUM Y COORDINATE =  ", 50, fmt_f(t.YMAX, 10, 3));
  labelled(r, "MINIMUM X COORDINATE =  ", 50, fmt_f(t.XMIN, 10, 3));
  for (int32_t n = 0; n < 4; ++n) r.empty();
  r.line_at(' ', 29, "MODEL PARAMETERS");
  r.empty();
  labelled(r, "BEGINNING RANDOM SEED      = ", 51, fmt_d(SEED0, 20, 11));
  labelled(r, "FINAL RANDOM NUMBER SEED   = ", 51, fmt_d(SEED, 20, 11));
  labelled(r, "MEAN OF RANDOM NUMBERS     = ", 51, fmt_f(RMEAN, 20, 3));
  // The range and the noise variance are per variable and use the zero-based k, while the page
  // shows K itself.
  labelled(r, "RANGE OF SPATIAL STRUCTURE = ", 51, fmt_f(t.SRANGE[k], 20, 3));
  labelled(r, "VARIANCE OF SPATIAL NOISE  = ", 51, fmt_f(t.VNOISE[k], 20, 3));
  for (int32_t n = 0; n < 4; ++n) r.empty();
  r.line_at(' ', 29, "INITIAL CONSTANTS");
  r.empty();
  labelled(r, "NGMAX      =  ", 50, fmt_i(NGMAX, 10));
  labelled(r, "NR         =  ", 50, fmt_i(NR, 10));
  labelled(r, "KD         =  ", 50, fmt_i(KD, 10));
  labelled(r, "C          =  ", 50, fmt_f(C, 10, 3));
  r.empty();
  r.empty();
}

// Each line rests on a question put to the deck, not on a raw option code, so the meaning of the
// codes stays in one place.
void PRTOPT(const Deck& t, Report& r) {
  r.line_at('1', 30, "PROGRAM OPTIONS IN EFFECT:");
  r.empty();
  r.empty();
  // The first three tests are negated and name the "off" text first. The transformation line below
  // is not negated, so its texts stand the other way round.
  r.line_at(' ', 29, !t.conditioned() ? "NON-CONDITIONAL SIMULATION ONLY" : "SIMULATION WAS CONDITIONED");
  r.empty();
  r.line_at(' ', 29, !t.reads_tests() ? "NO TEST LOCATIONS DESIRED" : "TEST LOCATIONS WERE SPECIFIED");
  r.empty();
  r.line_at(' ', 29, !t.undersampled() ? "ALL VARIABLES WERE FULLY SAMPLED" : "SOME VARIABLES WERE UNDER-SAMPLED");
  r.empty();
  // Only ITRANS = 1 selects the Hermite transformation; every other value
  // runs the linear one, and the page says what the run did.
  r.line_at(' ', 29, t.hermite() ? "HERMITIAN TRANSFORMATION EFFECTED" : "LINEAR TRANSFORMATION EFFECTED");
  r.empty();
}

}  // namespace bandsim
