// The files that grow with an ensemble, opened before its first
// realisation and appended to in realisation order: realisations.gslib
// (ensemble_files.hpp) and ensemble.nc (netcdf_sink.hpp) in the export
// directory. ensemble.nc holds every realisation's fields, then a map per
// summary of the catalogue (catalogue.hpp) named var<k>_<column> as
// nc_name makes it (a name already taken is dropped), with the deck's grid
// and the run's description as global attributes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "bandsim/core/deck.hpp"
#include "bandsim/ensemble/files.hpp"
#include "bandsim/ensemble/netcdf_sink.hpp"
#include "bandsim/stats/summary.hpp"

namespace bandsim {

struct EnsembleNcMap {
  NcSummaryVar var;
  int32_t k = 0;          // the variable
  std::size_t entry = 0;  // index into the catalogue's maps of variable k
};

// The summaries ensemble.nc holds, in file order.
std::vector<EnsembleNcMap> ensemble_nc_maps(const Deck& d, const EnsembleRequest& req);
// The layout of ensemble.nc for the request (input and options as the
// global attributes input_file and options).
NcLayout ensemble_nc_layout(const Deck& d, const EnsembleRequest& req, const std::vector<EnsembleNcMap>& maps,
                            const std::string& input, const std::string& options);

class EnsembleStreams {
 public:
  // Opens both files in dir (which must exist) for the realisations of req.
  // The deck is read, not copied. Throws Failure naming the file.
  EnsembleStreams(const std::string& dir, const Deck& d, const EnsembleRequest& req, const std::string& input,
                  const std::string& options);
  // The text of realisation r in realisations.gslib; any thread may form it.
  void format(const RealisationOutcome& r, std::string& text) const;
  // Appends the next realisation with its text from format. Throws Failure.
  void append(const RealisationOutcome& r, std::string_view text);
  // Writes the summaries of s into ensemble.nc and completes both files.
  void commit(const EnsembleSummary& s);

 private:
  const Deck& d_;
  int32_t first_;
  RealisationFileWriter gslib_;
  std::vector<EnsembleNcMap> maps_;
  std::unique_ptr<NetcdfSink> nc_;
  std::vector<std::vector<float>> rows_;
  std::vector<const float*> ptrs_;
};

}  // namespace bandsim
