// realisations.gslib and ensemble.nc while the ensemble runs; see streams.hpp.
#include "bandsim/ensemble/streams.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "bandsim/core/grid.hpp"
#include "bandsim/ensemble/catalogue.hpp"

namespace bandsim {

namespace {

// A field as NetCDF takes it: rows from north, x fastest.
void to_rows(const SlabView& f, std::vector<float>& out) {
  out.resize(static_cast<std::size_t>(f.NROW) * static_cast<std::size_t>(f.NCOL));
  // r and c count from 1 and the output from 0: with 3 columns, r = 2, c = 1 goes to index 3.
  for (int32_t r = 1; r <= f.NROW; ++r)
    for (int32_t c = 1; c <= f.NCOL; ++c) out[static_cast<std::size_t>((r - 1) * f.NCOL + (c - 1))] = f.z(r, c);
}

std::string long_name(const SummaryMapEntry& e) {
  const std::string of = " of variable " + std::to_string(e.var);
  switch (e.kind) {
    case SummaryMapEntry::Kind::Mean:
      return "mean over the realisations (E-type)" + of;
    case SummaryMapEntry::Kind::Variance:
      return "variance over the realisations (divided by N)" + of;
    case SummaryMapEntry::Kind::Quantile:
      return "quantile " + e.text + " over the realisations" + of;
    // Above leaves the switch for the return below it, so the function still ends in a return for
    // a kind outside the cases.
    case SummaryMapEntry::Kind::Above:
      break;
  }
  return "probability that the value exceeds " + e.text + of;
}

}  // namespace

// The position of a map in the result is its summary index in ensemble.nc: the layout lists the
// summaries in this order and commit() writes them by the same index. Each entry also keeps k and
// i, with which commit() finds the map in the catalogue again.
std::vector<EnsembleNcMap> ensemble_nc_maps(const Deck& d, const EnsembleRequest& req) {
  const EnsembleCatalogue cat = ensemble_catalogue(req, d.NVAR);
  std::vector<EnsembleNcMap> out;
  std::vector<std::string> names;
  for (int32_t k = 1; k <= d.NVAR; ++k) {
    const std::vector<SummaryMapEntry>& maps = cat.vars[static_cast<std::size_t>(k - 1)];
    for (std::size_t i = 0; i < maps.size(); ++i) {
      const std::string name = nc_name("var" + std::to_string(k) + "_" + maps[i].column);
      // Two variables of one name cannot stand in a NetCDF file, so the first is kept. i still
      // counts the skipped entry: if entry 3 repeats entry 2, entry 4 is stored at position 3 but
      // keeps i = 4.
      if (std::find(names.begin(), names.end(), name) != names.end()) continue;  // the same text given twice
      names.push_back(name);
      out.push_back(EnsembleNcMap{NcSummaryVar{name, long_name(maps[i])}, k, i});
    }
  }
  return out;
}

NcLayout ensemble_nc_layout(const Deck& d, const EnsembleRequest& req, const std::vector<EnsembleNcMap>& maps,
                            const std::string& input, const std::string& options) {
  NcLayout l;
  l.nreal = req.count;
  l.ny = d.NROW;
  l.nx = d.NCOL;
  for (int32_t c = 1; c <= d.NCOL; ++c) l.x.push_back(node_east(d, c));
  // y follows the rows from r = 1, the same order in which to_rows lays out the values; the two
  // must change together.
  for (int32_t r = 1; r <= d.NROW; ++r) l.y.push_back(node_north(d, r));
  // The coordinate holds the run's own numbers, not indices: first = 5 and count = 3 give 5, 6, 7.
  for (int32_t j = 0; j < req.count; ++j) l.realization.push_back(req.first + j);
  const char* stage = d.ICOND != 0 ? "conditioned" : "transformed";
  for (int32_t k = 1; k <= d.NVAR; ++k) {
    l.var_names.push_back("var" + std::to_string(k));
    l.var_long_names.push_back(std::string(stage) + " field of variable " + std::to_string(k));
  }
  for (const EnsembleNcMap& m : maps) l.summaries.push_back(m.var);
  // The third member of an attribute tells which of the other two counts: false for the text, true
  // for the number.
  const auto text = [&l](const char* name, const std::string& value) { l.global.push_back({name, value, false, 0}); };
  const auto number = [&l](const char* name, double value) { l.global.push_back({name, "", true, value}); };
  text("input_file", input);
  text("options", options);
  text("stage", stage);
  text("transformation", d.ITRANS == 1 ? "Hermite" : "linear");
  number("nrow", d.NROW);
  number("ncol", d.NCOL);
  number("dx", d.DX);
  number("dy", d.DY);
  number("xmin", d.XMIN);
  number("ymax", d.YMAX);
  number("seed", d.SEED0);
  number("first_realization", req.first);
  number("realizations", req.count);
  number("conditioning_data", d.NDATA);
  return l;
}

EnsembleStreams::EnsembleStreams(const std::string& dir, const Deck& d, const EnsembleRequest& req,
                                 const std::string& input, const std::string& options)
    : d_(d), first_(req.first), gslib_(dir, d, req.first, req.count), maps_(ensemble_nc_maps(d, req)) {
  // The layout needs maps_, which the initialiser list has filled by now; the sink is therefore
  // made here in the body.
  nc_ = std::make_unique<NetcdfSink>(dir + "/ensemble.nc", ensemble_nc_layout(d, req, maps_, input, options));
  rows_.resize(static_cast<std::size_t>(d.NVAR));
  ptrs_.resize(static_cast<std::size_t>(d.NVAR));
}

// Uses only the deck and the outcome and touches neither output file, so the text can be made
// ahead of the append() that takes it.
void EnsembleStreams::format(const RealisationOutcome& r, std::string& text) const {
  RealisationFileWriter::format(d_, r, text);
}

void EnsembleStreams::append(const RealisationOutcome& r, std::string_view text) {
  gslib_.append_formatted(r.number, text);
  for (int32_t k = 1; k <= d_.NVAR; ++k) {
    const auto kk = static_cast<std::size_t>(k - 1);
    to_rows(r.fields.slab(k, d_.NROW, d_.NCOL), rows_[kk]);
    // Taken again after each to_rows, because its resize may move the buffer.
    ptrs_[kk] = rows_[kk].data();
  }
  // The sink counts realisations from 0: with first_ = 5, number 7 goes to index 2.
  nc_->put_realisation(r.number - first_, ptrs_);
}

void EnsembleStreams::commit(const EnsembleSummary& s) {
  gslib_.commit();
  // The catalogue is built anew from the summary's request. It must match the request given to the
  // constructor, or k and entry in maps_ would point at other maps or past the end.
  const EnsembleCatalogue cat = ensemble_catalogue(s.request, s.nvar);
  std::vector<float> map;
  for (std::size_t i = 0; i < maps_.size(); ++i) {
    const SummaryMapEntry& e = cat.vars[static_cast<std::size_t>(maps_[i].k - 1)][maps_[i].entry];
    to_rows(map_of(s, e).view_of(d_.NROW, d_.NCOL), map);
    nc_->put_summary(static_cast<int32_t>(i), map.data());
  }
  // Comes last, after every summary map has been put.
  nc_->commit();
}

}  // namespace bandsim
