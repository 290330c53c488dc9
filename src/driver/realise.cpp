// One realisation of a deck: the passes, the transformations and the
// conditioning, with the pages of its report when it has one.
#include <cassert>
#include "bandsim/conditioning/conditioning.hpp"
#include "bandsim/driver/driver.hpp"
#include "bandsim/pages/pages.hpp"
#include "bandsim/stats/classes.hpp"
#include "bandsim/stats/vario.hpp"
#include "bandsim/tbands/tbands.hpp"
#include "bandsim/transform/transform.hpp"

namespace bandsim {

namespace {

bool watched(const RealisationIo& io) { return io.report != nullptr || (io.observer != nullptr && *io.observer); }

// The map and variogram pages of one field, and the observer's look at it.
// Unwatched, only what is needed is computed: the moments, or the whole
// variogram when `gamma` is set.
VarioResult report_field(const RunContext& ctx, const Realisation& real, const RealisationIo& io, Stage stage,
                         int32_t slab, int32_t var, int32_t var2, bool map, bool gamma = true) {
  const Deck& d = ctx.deck;
  const SlabView f = real.Z.slab(slab, d.NROW, d.NCOL);
  if (!watched(io)) return gamma ? vario_of(f) : moments_of(f);
  if (io.report != nullptr && map) SIMMAP(*io.report, f, map_classes(f));
  const VarioResult v = vario_of(f);
  if (io.report != nullptr) VARIO(*io.report, v);
  if (io.observer != nullptr && *io.observer)
    (*io.observer)(d, real, StageView{stage, slab, var, var2, v.FMEAN, v.FVAR});
  return v;
}

}  // namespace

void classic_pass(const Deck& d, const LineLocations& locs, Realisation& real, ScratchFile& scratch, Report& r,
                  int32_t K, double SEED0, ParallelFor* par) {
  // The lines go to the scratch file as they are formed and are read back
  // for the projection, after the random-number page.
  scratch.rewind();
  TbpassResult pass;
  pass.draws = generate_lines(d, K, real.SEED, real.lines, par);
  for (int32_t L = 1; L <= NLINES; ++L) scratch.write_record(real.lines.line(L), d.NGMAX);
  RNDHIST(r, pass.draws);
  scratch.rewind();
  for (int32_t L = 1; L <= NLINES; ++L) scratch.read_record(real.lines.line(L), d.NGMAX);
  pass.proj = project_lines(d, locs, real.lines, real.Z, K);
  PASSOUT(d, r, pass, SEED0, real.SEED, K);
}

bool run_realisation(const RunContext& ctx, Realisation& real, const RealisationIo& io, LastStage* last) {
  const Deck& d = ctx.deck;
  ZGrid& z = real.Z;
  const double SEED0 = real.SEED;
  for (int32_t IVAR = 1; IVAR <= d.NVAR; ++IVAR) {
    if (io.report != nullptr && io.scratch != nullptr) {
      classic_pass(d, ctx.locs, real, *io.scratch, *io.report, IVAR, SEED0, ctx.par);
    } else {
      const TbpassResult pass = TBPASS(d, ctx.locs, IVAR, real.SEED, real.lines, z);
      if (io.report != nullptr) {
        RNDHIST(*io.report, pass.draws);
        PASSOUT(d, *io.report, pass, SEED0, real.SEED, IVAR);
      }
    }
    const VarioResult raw = report_field(ctx, real, io, Stage::Raw, IVAR, IVAR, 0, true, false);
    TRANSFORM(d, z, real.SEED, raw.FMEAN, raw.FVAR, IVAR);
    // An unwatched transformed field of a conditioned run is not the last stage.
    if (d.conditioned() && !watched(io)) continue;
    const VarioResult tr = report_field(ctx, real, io, Stage::Transformed, IVAR, IVAR, 0, true);
    if (last != nullptr) last->vario[static_cast<std::size_t>(IVAR - 1)] = tr;
  }
  if (!d.conditioned()) return true;

  assert(ctx.sys != nullptr && "a conditioned run has a co-kriging system");
  if (ctx.sys->singular()) {
    if (io.report != nullptr) SINGOUT(*io.report);
    return false;
  }
  if (ctx.weights != nullptr) {
    condition(d, *ctx.weights, z);
  } else {
    CONDSIM(d, *ctx.sys, z, ctx.par);
  }
  if (io.report != nullptr) CONDOUT(d, *io.report);
  for (int32_t I = 1; I <= d.NVAR; ++I) {
    const VarioResult v = report_field(ctx, real, io, Stage::Conditioned, I, I, 0, true);
    if (last != nullptr) last->vario[static_cast<std::size_t>(I - 1)] = v;
  }
  if (io.report != nullptr && d.lists_tests()) TESTOUT(d, z, *io.report);
  if (!watched(io)) return true;
  // The sum of each pair of variables: its variogram page checks the pair
  // model.
  const int32_t sum = d.NVAR + 1;
  for (int32_t I = 1; I <= d.NVAR; ++I) {
    for (int32_t J = I + 1; J <= d.NVAR; ++J) {
      for (int32_t row = 1; row <= d.NROW; ++row) {
        for (int32_t col = 1; col <= d.NCOL; ++col)
          z.zgrid(row, col, sum) = z.zgrid(row, col, I) + z.zgrid(row, col, J);
      }
      report_field(ctx, real, io, Stage::PairSum, sum, I, J, false);
    }
  }
  return true;
}

std::vector<VariableDraws> realisation_draws_of(const Deck& d) {
  std::vector<VariableDraws> out;
  for (int32_t K = 1; K <= d.NVAR; ++K) out.push_back({NLINES, line_constants(d, K).NRAND, noise_draws(d, K)});
  return out;
}

}  // namespace bandsim
