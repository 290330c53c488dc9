/*
 * Two independent helpers push one grid through the library's own output code and hand back the
 * text: the first exports a single transformed view to dir and reads the title line back, the
 * second prints a field into a Report held in memory.
 */
#include "ensemble/classic_export.hpp"

#include <fstream>
#include <memory>
#include <string>

#include "bandsim/core/deck.hpp"
#include "bandsim/output/export.hpp"
#include "bandsim/pages/pages.hpp"
#include "bandsim/report/report.hpp"
#include "bandsim/stats/classes.hpp"
#include "support/deck_builder.hpp"

namespace classic {

std::string transformed_gslib_title(int32_t nrow, int32_t ncol, float dx, float dy, float xmin, float ymax,
                                    const std::string& dir) {
  testkit::DeckSpec s;
  s.nrow = nrow;
  s.ncol = ncol;
  s.dx = dx;
  s.dy = dy;
  s.xmin = xmin;
  s.ymax = ymax;
  const bandsim::Deck t = testkit::read_deck(s);
  auto c = std::make_unique<bandsim::FieldCollection>();
  c->count = 1;
  // The node values stay as make_unique left them, since just the title is read back.
  c->fields[0].view = bandsim::StageView{bandsim::Stage::Transformed, 1, 1, 0, 0.0f, 0.0f};
  bandsim::write_exports(t, *c, dir);
  std::ifstream f(dir + "/transformed.gslib");
  std::string line;
  std::getline(f, line);
  return line;
}

std::string simmap_bytes(int32_t nrow, int32_t ncol, const float* z) {
  auto f = std::make_unique<bandsim::FieldRecord>();
  for (int32_t c = 1; c <= ncol; ++c) {
    // z counts from 0 down each column: with nrow 3, node (2, 2) is z[1 + 3 * 1].
    for (int32_t r = 1; r <= nrow; ++r) f->z(r, c) = z[(r - 1) + nrow * (c - 1)];
  }
  const bandsim::SlabView v = f->view_of(nrow, ncol);
  bandsim::Report rep;
  bandsim::SIMMAP(rep, v, bandsim::map_classes(v));
  return rep.bytes();
}

}  // namespace classic
