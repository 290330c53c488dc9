#include "ensemble/classic_export.hpp"

#include <fstream>
#include <memory>
#include <string>

#include "bandsim/driver.hpp"
#include "bandsim/export.hpp"
#include "bandsim/grid.hpp"
#include "bandsim/pages.hpp"
#include "bandsim/report.hpp"

namespace classic {

std::string transformed_gslib_title(int32_t nrow, int32_t ncol, float dx, float dy, float xmin, float ymax,
                                    const std::string& dir) {
  bandsim::Tables t{};
  t.NVAR = 1;
  t.NROW = nrow;
  t.NCOL = ncol;
  t.DX = dx;
  t.DY = dy;
  t.XMIN = xmin;
  t.YMAX = ymax;
  auto c = std::make_unique<bandsim::FieldCollection>();
  c->count = 1;
  c->fields[0].view = bandsim::StageView{bandsim::Stage::Transformed, 1, 1, 0, 0.0f, 0.0f};
  bandsim::write_exports(t, *c, dir);
  std::ifstream f(dir + "/transformed.gslib");
  std::string line;
  std::getline(f, line);
  return line;
}

std::string simmap_bytes(int32_t nrow, int32_t ncol, const float* z) {
  auto t = std::make_unique<bandsim::Tables>();
  t->NVAR = 1;
  t->NROW = nrow;
  t->NCOL = ncol;
  for (int32_t c = 1; c <= ncol; ++c) {
    for (int32_t r = 1; r <= nrow; ++r) t->zgrid(r, c, 1) = z[(r - 1) + nrow * (c - 1)];
  }
  bandsim::Report rep;
  bandsim::SIMMAP(*t, rep, 1);
  return rep.bytes();
}

ClassicNode classic_node(int32_t nrow, int32_t ncol, float dx, float dy, float xmin, float ymax, float east,
                         float north, int32_t row, int32_t col) {
  auto t = std::make_unique<bandsim::Tables>();
  t->NROW = nrow;
  t->NCOL = ncol;
  t->DX = dx;
  t->DY = dy;
  t->XMIN = xmin;
  t->YMAX = ymax;
  const bandsim::Node n = bandsim::node_of(*t, east, north);
  return {n.row, n.col, bandsim::node_east(*t, col), bandsim::node_north(*t, row)};
}

}  // namespace classic
