// The texts the command line prints by itself: the version, the usage
// line and the help page.
#include <string>

#include "bandsim/driver/options.hpp"

namespace bandsim {

// Builds the three texts that the program can print about itself: a version string put together at
// run time, and a usage line and a help page that are fixed string literals. The functions print
// nothing and share no state, so the caller chooses the stream. The two literals live as long as
// the program and are not to be freed, while the version text is a string the caller owns. The
// usage line has no line end of its own; the help page ends with one.
std::string version_text() {
  std::string s = VERSION_TEXT;
  // The commit is optional: when build_commit() gives an empty text, the result is VERSION_TEXT
  // alone, without a dangling ", commit ". The pointer is dereferenced here, so build_commit()
  // must return a real string and not null.
  if (*build_commit() != '\0') s.append(", commit ").append(build_commit());
  return s;
}

// Every option is on the help page.
const char* usage_line() { return "usage: bandsim [OPTIONS] [--] [INPUT] ('bandsim --help' lists the options)"; }

// The page is one literal, which the compiler joins from the adjacent pieces, so each piece has to
// carry its own "\n" and a comma between two of them would break the return. The defaults and
// limits in the text are typed by hand and not taken from the parser: changing one in the code
// means changing it here too.
const char* help_text() {
  return "usage: bandsim [OPTIONS] [INPUT]\n"
         "       bandsim simulate RUN.toml [--realisations N] [--first K] [--threads T] [--output DIR]\n"
         "       bandsim convert DECK [--output DIR]   (the deck as a run file of the field engine)\n"
         "\n"
         "Simulates the fields that the input parameter file INPUT describes and writes\n"
         "the report to standard output. Without INPUT the program asks for the file name.\n"
         "The scratch file (TEMP.DAT in the working directory unless --scratch names\n"
         "another) is created new and must not exist; a run that ends before writing to\n"
         "it (a refused input) removes it.\n"
         "\n"
         "Options (before or after INPUT; \"--\" ends them, every argument after it is\n"
         "INPUT):\n"
         "  --export DIR  also write every reported field as data into DIR (created if\n"
         "                missing): fields.csv, one GSLIB grid file per stage, and one\n"
         "                ESRI ASCII grid (.asc) per field when DX = DY\n"
         "  --plots DIR   also write SVG pictures of every field (map, histogram,\n"
         "                variogram) and index.html into DIR (created if missing)\n"
         "  --plain       write the report for screens: LF line ends, no CR or BS, a\n"
         "                page start as a form feed on a line of its own\n"
         "  --scratch PATH  create the scratch file as PATH instead of TEMP.DAT (also\n"
         "                new, never overwritten), e.g. one per input in one directory\n"
         "\n"
         "Ensembles (any of these but --threads makes the run an ensemble):\n"
         "  --realisations N   run N realisations (default 1); realisation k + 1 starts\n"
         "                from the generator state realisation k ends with (also\n"
         "                spelt --realizations)\n"
         "  --first K     start at realisation K of that sequence (default 1); the\n"
         "                ones before it are skipped, not computed\n"
         "  --reports all|first  print the report of every realisation, or of the\n"
         "                first one run only (default)\n"
         "  --quantiles LIST  probabilities of the quantile maps, e.g. 0.1,0.5,0.9\n"
         "                (the default)\n"
         "  --threshold [VAR:]VALUE  also map the probability that the value exceeds\n"
         "                VALUE, for variable VAR (1 or 2) or every variable; repeatable\n"
         "  --threads T   threads of the run: the realisations of an ensemble, the\n"
         "                lines and rows of nodes of a single run (default: the\n"
         "                processors available, at most 4 for a single run); every\n"
         "                output is the same for any T\n"

         "  -h, --help    print this help and exit\n"
         "  -V, --version print the version and exit\n"
         "\n"
         "With --export an ensemble also writes realisations.gslib, summary.csv,\n"
         "summary.gslib, the summary grids and ensemble.nc; with --plots its pictures.\n"
         "\n"
         "Exit status: 0 when the report is complete, 1 when the run stopped with a\n"
         "diagnostic (also when an export or a picture could not be written), 2 for a\n"
         "usage error, 128 + the signal number when an ensemble run is stopped by\n"
         "SIGINT, SIGTERM, SIGHUP or SIGPIPE.\n";
}

}  // namespace bandsim
