// `bandsim convert`: a classic deck as a run of the field engine. The deck's
// values are written as the deck gave them (the shortest decimal of each
// single-precision value), and everything computed from them in double.
#include "bandsim/driver/convert.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "bandsim/core/failure.hpp"
#include "bandsim/core/warnings.hpp"
#include "bandsim/field/runfile.hpp"
#include "bandsim/input/input.hpp"
#include "bandsim/models/structure.hpp"
#include "bandsim/platform/platform.hpp"

namespace bandsim {

namespace {

// Turns a classic deck into the run file of the field engine, with its data and test locations as
// CSV. convert_main reads the deck, has convert_deck form all the texts in memory, parses the run
// text as a check, and only then touches the disk. For a conditioned deck the covariance model
// comes from the variogram records: directly for one variable, through two_variable_model for two.
// For other decks it comes from the target variances and ranges. A Failure thrown on the way ends
// in convert_main as a message and exit code 1.
const char* const kUsage = "usage: bandsim convert DECK [--output DIR]";

// The shortest decimal text of a double, and of a float as the deck wrote it.
std::string num(double v) {
  // -0.0 compares equal to 0.0, so this assignment replaces it by the positive zero.
  if (v == 0.0) v = 0.0;  // no "-0"
  char b[32];
  // Without a format or precision to_chars writes the shortest text that reads back as the same
  // value. A double needs at most 24 characters, and no terminating zero is written, so the string
  // is built from the two ends.
  const auto r = std::to_chars(b, b + sizeof b, v);
  return std::string(b, r.ptr);
}
// Kept apart from num because the shortest text depends on the type: 0.1f gives "0.1" here, but
// widened to double it would give 0.10000000149011612.
std::string numf(float v) {
  if (v == 0.0f) v = 0.0f;
  char b[32];
  const auto r = std::to_chars(b, b + sizeof b, v);
  return std::string(b, r.ptr);
}
// A deck's value in double: the decimal it was written as.
double dec(float v) { return std::strtod(numf(v).c_str(), nullptr); }

// The angle of a model record in degrees as the deck gave it: the reader
// keeps float(0.01745329f * degrees), so the fewest decimals that give the
// same value back.
double degrees(float anis) {
  constexpr float kDegToRad = 0.01745329f;  // the reader's factor
  // Tries whole degrees first and then up to six decimals, repeating the reader's multiplication
  // in float each time. The comparison can therefore be exact: a deck angle of 30 is found with no
  // decimals, although the plain division gives only about 30.
  for (int digits = 0; digits <= 6; ++digits) {
    const double scale = std::pow(10.0, digits);
    const double d = std::round(static_cast<double>(anis) / static_cast<double>(kDegToRad) * scale) / scale;
    if (kDegToRad * static_cast<float>(d) == anis) return d;
  }
  // No short decimal gives the value back, so the plain quotient is used.
  return static_cast<double>(anis) / static_cast<double>(kDegToRad);
}

// A model record (record 8 or 9) in double.
struct Record {
  double nugget = 0.0, sill = 0.0;  // sill includes the nugget
  models::Geometry g;               // its own geometry
  // The ratio is also kept on its own, because two_variable_model applies the pair model's ratio
  // to the ranges of the direct models.
  double ratio = 1.0, azimuth = 0.0;
};

// Refuses a range or ratio that is not above 0, NaN included, and names the deck line in the
// Failure. The ratio is a divisor below, so the test must come first.
Record record_of(const VarModel& m, int32_t line, const std::string& deck, const char* what) {
  if (!(m.RANGE > 0.0f))
    throw Failure(deck + ":" + std::to_string(line) + ": the range of " + what + " is " + numf(m.RANGE) +
                  "; the field engine needs a positive range");
  if (!(m.RATIO > 0.0f))
    throw Failure(deck + ":" + std::to_string(line) + ": the anisotropy ratio of " + what + " is " + numf(m.RATIO) +
                  "; the field engine needs a positive ratio");
  Record r;
  r.nugget = dec(m.NUGGET);
  r.sill = dec(m.SILL);
  r.ratio = dec(m.RATIO);
  // Along the angle (counter-clockwise from east) the range; across it the
  // range divided by the ratio. An azimuth is clockwise from north.
  r.azimuth = std::fmod(90.0 - degrees(m.ANIS), 180.0);
  // fmod keeps the sign of its first argument. An angle of 120 gives 90 - 120 = -30, which becomes
  // 150: the same axis, within [0, 180).
  if (r.azimuth < 0.0) r.azimuth += 180.0;
  // A range of 300 with ratio 2 gives a minor range of 150.
  r.g = models::Geometry{dec(m.RANGE), dec(m.RANGE) / r.ratio, r.azimuth};
  return r;
}

// The comparison is exact. Equal deck entries go through the same conversions and give equal
// doubles. Azimuths must agree even where both ranges are equal and the direction has no effect.
bool same(const models::Geometry& a, const models::Geometry& b) {
  return a.range == b.range && a.range_minor == b.range_minor && a.azimuth == b.azimuth;
}

// The geometry is passed apart from the record, because the cross-covariance needs the direct
// models under the pair's anisotropy. The nugget counts only at separation 0, where the sum is the
// full sill; elsewhere only the sill less the nugget is scaled by the correlation.
double cov(const Record& r, const models::Geometry& g, double dx, double dy) {
  const double at0 = dx == 0.0 && dy == 0.0 ? r.nugget : 0.0;
  return at0 + (r.sill - r.nugget) * models::correlation(models::Shape::spherical, models::reduced_distance(g, dx, dy));
}

// The nearest positive semi-definite matrix of a symmetric 2 x 2 [a b; b c]
// (its negative eigenvalue taken as 0).
std::array<double, 3> psd2(double a, double b, double c) {
  // The eigenvalues are m + d and m - d. For [1 2; 2 1] they are 3 and -1; dropping the -1 leaves
  // 3 times the outer product of (0.707, 0.707), so the result is {1.5, 1.5, 1.5}.
  const double m = 0.5 * (a + c);
  const double d = std::hypot(0.5 * (a - c), b);
  const double l1 = m + d, l2 = m - d;
  // A matrix that needs no change comes back bit for bit, without being rebuilt.
  // two_variable_model relies on this when it tests a matrix by comparing it with its own psd2.
  if (l2 >= 0.0) return {a, b, c};
  if (l1 <= 0.0) return {0.0, 0.0, 0.0};
  // The eigenvector of l1.
  double vx = b, vy = l1 - a;
  // The first form of the eigenvector vanishes when b is 0 and a is the larger diagonal. For [2 0;
  // 0 -1], l1 is 2 and (b, l1 - a) is (0, 0); the second form gives (3, 0) and the result {2, 0,
  // 0}.
  if (std::hypot(vx, vy) == 0.0) {
    vx = l1 - c;
    vy = b;
  }
  const double n = std::hypot(vx, vy);
  // Keeps the divisions below from dividing by 0.
  if (n == 0.0) return {std::max(a, 0.0), 0.0, std::max(c, 0.0)};
  vx /= n;
  vy /= n;
  return {l1 * vx * vx, l1 * vx * vy, l1 * vy * vy};
}

// What two_variable_model hands back. When the deck's model is taken exactly, worst keeps its 0,
// and convert_deck then gives no warning.
struct Fitted {
  std::vector<models::Structure> structures;
  double worst = 0.0;  // the largest difference in covariance from the deck's
  double at_x = 0.0, at_y = 0.0;
};

// The sill is the full nvar x nvar matrix, row by row, so two variables need four values with the
// cross term given twice.
models::Structure structure(models::Shape shape, const models::Geometry& g, std::vector<double> sill) {
  models::Structure s;
  s.shape = shape;
  s.geometry = g;
  s.sill = std::move(sill);
  return s;
}

// The two-variable model of records 8 and 9: C11 and C22 the direct
// models, C12 half the covariance of the sum less the two direct ones, all
// three under the pair model's anisotropy (as the classic co-kriging takes
// them). When the three share a geometry, and their matrices are positive
// semi-definite, the model is that, exactly; else the linear model of
// coregionalisation nearest to it in least squares over lags in 12
// directions up to 1.5 ranges (Goulard and Voltz's algorithm: each
// structure's sill matrix in turn the least-squares one, made positive
// semi-definite).
Fitted two_variable_model(const Record& r1, const Record& r2, const Record& p) {
  // The direct models with their own ranges, but the ratio and direction of the pair model. They
  // enter only the cross-covariance; C11 and C22 keep their own geometry.
  const models::Geometry g1p{r1.g.range, r1.g.range / p.ratio, p.azimuth};
  const models::Geometry g2p{r2.g.range, r2.g.range / p.ratio, p.azimuth};
  // The three covariances C11, C12 and C22 that the fit aims at. With sills 2 and 3 and a pair
  // sill of 7, C12 at separation 0 is (7 - 2 - 3) / 2 = 1.
  const auto target = [&](double dx, double dy) {
    return std::array<double, 3>{cov(r1, r1.g, dx, dy),
                                 0.5 * (cov(p, p.g, dx, dy) - cov(r1, g1p, dx, dy) - cov(r2, g2p, dx, dy)),
                                 cov(r2, r2.g, dx, dy)};
  };
  Fitted f;
  // With one geometry g1p and g2p coincide with it as well, so the cross-covariance is itself a
  // nugget plus one spherical, and its two coefficients follow by halving differences.
  if (same(r1.g, r2.g) && same(r1.g, p.g)) {
    const double n12 = 0.5 * (p.nugget - r1.nugget - r2.nugget);
    const double s12 = 0.5 * ((p.sill - p.nugget) - (r1.sill - r1.nugget) - (r2.sill - r2.nugget));
    const std::array<double, 3> n{r1.nugget, n12, r2.nugget};
    const std::array<double, 3> s{r1.sill - r1.nugget, s12, r2.sill - r2.nugget};
    // psd2 returns an acceptable matrix unchanged, so equality is the test. If either matrix fails
    // it, control falls through to the fit below.
    if (psd2(n[0], n[1], n[2]) == n && psd2(s[0], s[1], s[2]) == s) {
      if (n != std::array<double, 3>{0.0, 0.0, 0.0})
        f.structures.push_back(structure(models::Shape::nugget, {}, {n[0], n[1], n[1], n[2]}));
      f.structures.push_back(structure(models::Shape::spherical, r1.g, {s[0], s[1], s[1], s[2]}));
      return f;
    }
  }
  // The structures: a nugget and a spherical of every distinct geometry.
  std::vector<models::Geometry> geoms;
  // At most five geometries, each kept once; a repeated one would give two structures that the fit
  // could not tell apart.
  for (const models::Geometry& g : {r1.g, r2.g, p.g, g1p, g2p}) {
    bool known = false;
    for (const models::Geometry& h : geoms) known = known || same(g, h);
    if (!known) geoms.push_back(g);
  }
  double reach = 0.0;
  for (const models::Geometry& g : geoms) reach = std::max({reach, g.range, g.range_minor});
  // Goes beyond the longest range, where a spherical correlation is 0, so the fit also sees
  // separations at which the target has died out.
  reach *= 1.5;
  struct Lag {
    double dx, dy, w;
    std::array<double, 3> t;
    std::vector<double> c;  // the correlation of each structure (0: the nugget)
  };
  std::vector<Lag> lags;
  constexpr int kDirections = 12, kSteps = 40;
  const auto add = [&](double dx, double dy, double w) {
    Lag l{dx, dy, w, target(dx, dy), {}};
    // Entry 0 belongs to the nugget, which correlates only at separation 0. Entry k belongs to
    // geoms[k - 1], an offset used again when the structures are written out.
    l.c.push_back(dx == 0.0 && dy == 0.0 ? 1.0 : 0.0);
    for (const models::Geometry& g : geoms)
      l.c.push_back(models::correlation(models::Shape::spherical, models::reduced_distance(g, dx, dy)));
    lags.push_back(std::move(l));
  };
  // The weight is 12 x 40 / 10 = 48, against 480 other lags of weight 1.
  add(0.0, 0.0, kDirections * kSteps / 10.0);  // the sills weigh as a tenth of the lags
  for (int a = 0; a < kDirections; ++a)
    for (int s = 1; s <= kSteps; ++s) {
      // Steps of 15 degrees over a half circle are enough, because a covariance is the same for a
      // separation and its opposite. Sine goes to x and cosine to y, so the angle runs clockwise
      // from north like an azimuth.
      const double t = a * 3.14159265358979323846 / kDirections;
      const double h = reach * s / kSteps;
      add(h * std::sin(t), h * std::cos(t), 1.0);
    }
  const std::size_t ns = geoms.size() + 1;
  std::vector<std::array<double, 3>> b(ns, {0.0, 0.0, 0.0});
  // Each sweep refits one structure at a time against what the others leave of the target. The
  // loop ends early once a sweep hardly changes anything; otherwise the result of the last sweep
  // stands.
  for (int sweep = 0; sweep < 2000; ++sweep) {
    double change = 0.0;
    for (std::size_t k = 0; k < ns; ++k) {
      // This array hides the function num inside the loop. With den it forms the weighted
      // least-squares quotient: the sum of w c rest over the sum of w c c.
      std::array<double, 3> num{0.0, 0.0, 0.0};
      double den = 0.0;
      for (const Lag& l : lags) {
        // A lag with correlation 0 would add nothing to either sum. For the nugget this leaves
        // only separation 0, so its matrix is what the other structures leave over there, before
        // psd2.
        if (l.c[k] == 0.0) continue;
        for (int e = 0; e < 3; ++e) {
          double rest = l.t[static_cast<std::size_t>(e)];
          for (std::size_t j = 0; j < ns; ++j)
            if (j != k) rest -= b[j][static_cast<std::size_t>(e)] * l.c[j];
          num[static_cast<std::size_t>(e)] += l.w * l.c[k] * rest;
        }
        den += l.w * l.c[k] * l.c[k];
      }
      if (den == 0.0) continue;
      const std::array<double, 3> nb = psd2(num[0] / den, num[1] / den, num[2] / den);
      for (int e = 0; e < 3; ++e)
        change = std::max(change, std::fabs(nb[static_cast<std::size_t>(e)] - b[k][static_cast<std::size_t>(e)]));
      // Stored at once, so the structures later in the same sweep already work with the new
      // matrix.
      b[k] = nb;
    }
    // The tolerance scales with the larger sill. The tiny last term keeps it above 0 when both
    // sills are 0.
    if (change <= 1e-13 * std::max({r1.sill, r2.sill, 1e-300})) break;
  }
  const double scale = std::max(r1.sill, r2.sill);
  for (std::size_t k = 0; k < ns; ++k) {
    // Fourteen digits: the matrices stay positive semi-definite.
    for (double& v : b[k]) {
      char t[32];
      std::snprintf(t, sizeof t, "%.14g", v);
      // Entries below a 1e-12 part of the larger sill become exact zeros, so that a structure of
      // mere rounding residue is dropped by the test below. The rounding changes b itself, so the
      // misfit measured later belongs to the values that are written.
      v = std::fabs(v) <= 1e-12 * scale ? 0.0 : std::strtod(t, nullptr);
    }
    if (b[k] == std::array<double, 3>{0.0, 0.0, 0.0}) continue;
    f.structures.push_back(structure(k == 0 ? models::Shape::nugget : models::Shape::spherical,
                                     k == 0 ? models::Geometry{} : geoms[k - 1], {b[k][0], b[k][1], b[k][1], b[k][2]}));
  }
  // Keeps the model from being empty when every matrix came out as 0.
  if (f.structures.empty()) f.structures.push_back(structure(models::Shape::spherical, r1.g, {0.0, 0.0, 0.0, 0.0}));
  // Measures the fit over the same lags it was made on, so worst is the largest difference among
  // those separations only.
  for (const Lag& l : lags) {
    std::array<double, 3> m{0.0, 0.0, 0.0};
    for (std::size_t k = 0; k < ns; ++k)
      for (int e = 0; e < 3; ++e) m[static_cast<std::size_t>(e)] += b[k][static_cast<std::size_t>(e)] * l.c[k];
    for (int e = 0; e < 3; ++e) {
      const double d = std::fabs(m[static_cast<std::size_t>(e)] - l.t[static_cast<std::size_t>(e)]);
      if (d > f.worst) {
        f.worst = d;
        f.at_x = l.dx;
        f.at_y = l.dy;
      }
    }
  }
  return f;
}

// A single variable gives a plain number, two give nested rows such as [[2, 1], [1, 3]].
std::string matrix(const std::vector<double>& s, int nvar) {
  if (nvar == 1) return num(s[0]);
  std::string out = "[";
  for (int i = 0; i < nvar; ++i) {
    out += i ? ", [" : "[";
    for (int j = 0; j < nvar; ++j) out += (j ? ", " : "") + num(s[static_cast<std::size_t>(i * nvar + j)]);
    out += "]";
  }
  return out + "]";
}

std::string toml_string(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      char b[8];
      std::snprintf(b, sizeof b, "\\u%04x", static_cast<unsigned>(static_cast<unsigned char>(c)));
      out += b;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// A comment line's text: one line, ASCII.
std::string comment_safe(const std::string& s) {
  std::string out;
  // A line break in a deck's name would end the comment and leave the rest of the name as run file
  // text. Each byte is replaced by itself, so a two-byte UTF-8 character gives two question marks.
  for (char c : s) out += (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7f) ? '?' : c;
  return out;
}

}  // namespace

// Forms the texts without touching any file; data_file and points_file are only quoted in the run
// text. The data and points texts stay empty when there is nothing to put in them, and
// convert_main goes by that when it chooses the files to write.
Conversion convert_deck(const Deck& d, const std::string& deck_name, const std::string& data_file,
                        const std::string& points_file) {
  Conversion c;
  const int nvar = d.NVAR;
  const auto k_of = [](int v) { return static_cast<std::size_t>(v); };
  std::vector<std::string> names;
  for (int v = 0; v < nvar; ++v) names.push_back("var" + std::to_string(v + 1));

  // The model.
  models::Model model;
  model.nvar = nvar;
  std::string model_note;
  if (d.conditioned()) {
    model_note = "the deck's conditioning models (records 8 and 9)";
    const Record r1 = record_of(d.VMODEL[0], d.lines.VMODEL[0].record, deck_name, "the model of variable 1");
    if (nvar == 1) {
      // The deck's sill includes the nugget, so it is split: sill 3 with nugget 1 becomes a nugget
      // structure of 1 and a spherical one of 2.
      if (r1.nugget != 0.0) model.structures.push_back(structure(models::Shape::nugget, {}, {r1.nugget}));
      model.structures.push_back(structure(models::Shape::spherical, r1.g, {r1.sill - r1.nugget}));
    } else {
      const Record r2 = record_of(d.VMODEL[1], d.lines.VMODEL[1].record, deck_name, "the model of variable 2");
      const Record p = record_of(d.PMODEL[0], d.lines.PMODEL[0].record, deck_name, "the model of the sum");
      const Fitted f = two_variable_model(r1, r2, p);
      model.structures = f.structures;
      // The threshold separates rounding in the fit from a real misfit, and only the latter is
      // worth a warning.
      if (f.worst > 1e-9 * std::max(r1.sill, r2.sill)) {
        char b[200];
        std::snprintf(b, sizeof b, "%.3g (%.2g %% of the larger sill) at the separation (%.4g, %.4g)", f.worst,
                      100.0 * f.worst / std::max(r1.sill, r2.sill), f.at_x, f.at_y);
        c.warnings.push_back(deck_name +
                             ": no linear model of coregionalisation has exactly the three models of the deck "
                             "(records 8 and 9); the run file's model is the nearest one in least squares, whose "
                             "covariances differ from the deck's by up to " +
                             b);
      }
    }
  } else {
    // The classic unconditional field: a spherical-like structure of range
    // SRANGE and the target variance, the noise (of variance 25/12 times
    // the value given) a nugget; the variables independent.
    model_note = "the deck's target variances and ranges (record 6), the noise as a nugget; independent variables";
    // A matrix row by row, of which only the diagonal is set: entries 0 and 3 for two variables.
    // The zeros off the diagonal make the variables independent.
    std::vector<double> nugget(k_of(nvar * nvar), 0.0);
    bool any_nugget = false;
    for (int v = 0; v < nvar; ++v) {
      double var = dec(d.TVAR[k_of(v)]);
      if (d.hermite()) {
        // The variance of sum c_n He_(n-1)(Y): sum (n-1)! c_n^2 over n >= 2.
        var = 0.0;
        double fact = 1.0;
        for (int n = 2; n <= NHERM; ++n) {
          // fact is (n - 1)! by the time it is used: 1 for n = 2, 2 for n = 3 and 6 for n = 4.
          fact *= n - 1;
          const double cn = dec(d.hcoef(n, v + 1));
          var += fact * cn * cn;
        }
      } else if (d.VNOISE[k_of(v)] > 0.0f) {
        // A given value of 0.12 becomes a nugget of 0.25.
        nugget[k_of(v * nvar + v)] = 25.0 * dec(d.VNOISE[k_of(v)]) / 12.0;
        any_nugget = true;
      }
      const double range = dec(d.SRANGE[k_of(v)]);
      if (!(range > 0.0))
        throw Failure(deck_name + ":" + std::to_string(d.lines.SRANGE[k_of(v)]) + ": the range of variable " +
                      std::to_string(v + 1) + " is " + numf(d.SRANGE[k_of(v)]) +
                      "; the field engine needs a positive range");
      // Variables of one range share a structure.
      bool placed = false;
      // The geometries here are isotropic, so equal ranges mean equal structures, and the variance
      // goes into the free diagonal place of the one already made.
      for (models::Structure& s : model.structures)
        if (s.geometry.range == range) {
          s.sill[k_of(v * nvar + v)] = var;
          placed = true;
        }
      if (!placed) {
        std::vector<double> sill(k_of(nvar * nvar), 0.0);
        sill[k_of(v * nvar + v)] = var;
        model.structures.push_back(structure(models::Shape::spherical, models::Geometry{range, range, 0.0}, sill));
      }
    }
    // Inserted only after the loop, so the search for an equal range above meets spherical
    // structures alone.
    if (any_nugget) model.structures.insert(model.structures.begin(), structure(models::Shape::nugget, {}, nugget));
  }
  if (d.hermite())
    c.warnings.push_back(deck_name +
                         ": the Hermite transformation (record 6) has no counterpart in the field engine: each "
                         "variable keeps the mean and variance of its expansion, not its distribution");

  // The run file.
  std::string& t = c.run;
  t += "# The classic deck " + comment_safe(deck_name) + " as a run of the field engine (bandsim convert).\n";
  t += "# The model: " + model_note + ".\n";
  t += "# Row 1 of the deck is the north row; here rows count from the south edge.\n\n";
  // The run file's origin is the south edge, while the deck gives the north one: YMAX 500 with 40
  // rows of 10 gives 500 - 400 = 100.
  const double dy = dec(d.DY);
  t += "[grid]\ncolumns = " + std::to_string(d.NCOL) + "\nrows = " + std::to_string(d.NROW) + "\ncell = [" +
       numf(d.DX) + ", " + numf(d.DY) + "]\norigin = [" + numf(d.XMIN) + ", " +
       num(dec(d.YMAX) - static_cast<double>(d.NROW) * dy) + "]\n";
  for (int v = 0; v < nvar; ++v) {
    // The first Hermite polynomial is the constant 1 and the others have mean 0, so the first
    // coefficient is the mean.
    const double mean = d.hermite() ? dec(d.hcoef(1, v + 1)) : dec(d.TMEAN[k_of(v)]);
    t += "\n[[variable]]\nname = \"" + names[k_of(v)] + "\"\nmean = " + num(mean) + "\n";
  }
  for (const models::Structure& s : model.structures) {
    t += "\n[[structure]]\ntype = \"" + std::string(models::name_of(s.shape)) + "\"\n";
    if (s.shape != models::Shape::nugget) {
      t += "range = " + num(s.geometry.range) + "\n";
      if (s.geometry.range_minor != s.geometry.range) t += "range_minor = " + num(s.geometry.range_minor) + "\n";
      // A direction means something only when the two ranges differ, so an isotropic structure is
      // written without one.
      if (s.geometry.azimuth != 0.0 && s.geometry.range_minor != s.geometry.range)
        t += "azimuth = " + num(s.geometry.azimuth) + "\n";
    }
    t += "sill = " + matrix(s.sill, nvar) + "\n";
  }
  t += "\n[simulation]\nseed = " + std::to_string(static_cast<int64_t>(d.SEED0)) + "\nrealisations = 1\n";
  if (d.conditioned()) {
    t += "\n[data]\nfile = " + toml_string(data_file) + "\nx = \"east\"\ny = \"north\"\ncolumns = { ";
    for (int v = 0; v < nvar; ++v) t += (v ? ", " : "") + names[k_of(v)] + " = \"" + names[k_of(v)] + "\"";
    t += " }\n";
    t += "\n# The classic co-kriging: ordinary, with every datum.\n[kriging]\ntype = \"ordinary\"\nneighbours = "
         "\"all\"\n";
    c.data = "east,north";
    // The header uses the same names as the columns table of the run text, and the two must stay
    // in step for the data to be found.
    for (const std::string& n : names) c.data.append(",").append(n);
    c.data += "\n";
    for (int32_t i = 1; i <= d.NDATA; ++i) {
      c.data += numf(d.EAST[k_of(i - 1)]) + "," + numf(d.NORTH[k_of(i - 1)]);
      for (int v = 1; v <= nvar; ++v) {
        c.data += ',';
        // A value that was not sampled is written as NA; its 0.0 would otherwise be read as a
        // measurement.
        c.data += d.missing(i, v) ? std::string("NA") : numf(d.cval(i, v));
      }
      c.data += "\n";
    }
    if (d.NTEST > 0) {
      t += "\n[points]\nfile = " + toml_string(points_file) + "\nx = \"east\"\ny = \"north\"\n";
      c.points = "east,north\n";
      for (int32_t j = 0; j < d.NTEST; ++j) c.points += numf(d.XTEST[k_of(j)]) + "," + numf(d.YTEST[k_of(j)]) + "\n";
    }
  }
  return c;
}

namespace {

void write_text(const std::string& path, const std::string& text) {
  std::FILE* f = platform::open_stream(path, "wb");
  if (f == nullptr) throw Failure(path + ": cannot be written: " + std::strerror(errno));
  const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  // fclose comes first in the condition, so the stream is closed even after a short write. It also
  // flushes, so an error that appears only then, such as a full disk, is caught as well.
  if (std::fclose(f) != 0 || !ok) throw Failure(path + ": cannot be written");
}

}  // namespace

// Returns 0 when the files are written or help is shown, 1 when the work fails and 2 for a wrong
// command line. The arguments are read from index 1.
int convert_main(int argc, const char* const* argv) {
  std::string deck, output;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      std::printf(
          "%s\n"
          "Writes the classic deck DECK as a run of the field engine: a run file, the data\n"
          "(CSV) and the test locations (CSV). With --output DIR: DIR/run.toml,\n"
          "DIR/data.csv and DIR/points.csv (DIR created if missing); without: beside the\n"
          "deck, NAME.toml, NAME-data.csv and NAME-points.csv for a deck NAME.par.\n"
          "Existing files are never overwritten. Then: bandsim simulate RUN.toml\n",
          kUsage);
      // Output to stdout is buffered, so a failed write may show only at the flush.
      return std::fflush(stdout) == 0 ? 0 : 1;
    }
    if (a == "--output" || a.rfind("--output=", 0) == 0) {
      if (a == "--output") {
        if (i + 1 >= argc) {
          std::fprintf(stderr, "bandsim convert: --output needs a folder\n%s\n", kUsage);
          return 2;
        }
        output = argv[++i];
      } else {
        output = a.substr(std::strlen("--output="));
      }
      if (output.empty()) {
        std::fprintf(stderr, "bandsim convert: --output needs a folder\n%s\n", kUsage);
        return 2;
      }
      continue;
    }
    // A lone "-" is not taken as an option and passes on as a deck name.
    if (a.size() > 1 && a[0] == '-') {
      std::fprintf(stderr, "bandsim convert: unknown option '%s'\n%s\n", a.c_str(), kUsage);
      return 2;
    }
    if (!deck.empty()) {
      std::fprintf(stderr, "bandsim convert: one deck at a time ('%s' and '%s')\n%s\n", deck.c_str(), a.c_str(),
                   kUsage);
      return 2;
    }
    deck = a;
  }
  if (deck.empty()) {
    std::fprintf(stderr, "bandsim convert: which deck?\n%s\n", kUsage);
    return 2;
  }
  try {
    Warnings warnings;
    InputFile in(deck);
    const Deck d = READIN(in, warnings);
    // Printed before the conversion, so the reader's warnings are seen even if the conversion then
    // fails.
    warnings.print_new(stderr);
    namespace fs = std::filesystem;
    const fs::path deck_path = platform::path_from_utf8(deck);
    std::string dir, run_name, data_name, points_name;
    if (!output.empty()) {
      dir = output;
      run_name = "run.toml";
      data_name = "data.csv";
      points_name = "points.csv";
    } else {
      // For a deck named without a folder this is empty. in_dir then returns the bare name, and no
      // folder is made.
      dir = platform::path_to_utf8(deck_path.parent_path());
      const std::string stem = platform::path_to_utf8(deck_path.stem());
      run_name = stem + ".toml";
      data_name = stem + "-data.csv";
      points_name = stem + "-points.csv";
    }
    const auto in_dir = [&](const std::string& name) { return dir.empty() ? name : platform::join_path(dir, name); };
    // The run text gets the bare file names, while in_dir supplies the paths for writing.
    const Conversion c = convert_deck(d, deck, data_name, points_name);
    (void)field::parse_run_file(c.run, in_dir(run_name));  // what simulate will read
    // The pairs point to the strings inside c, so c must stay alive and unchanged until the files
    // are written.
    std::vector<std::pair<std::string, const std::string*>> files{{in_dir(run_name), &c.run}};
    if (!c.data.empty()) files.emplace_back(in_dir(data_name), &c.data);
    if (!c.points.empty()) files.emplace_back(in_dir(points_name), &c.points);
    // All paths are checked before the folder is made or a file is written, so a refusal here
    // leaves the disk as it was.
    for (const auto& [path, text] : files) {
      std::error_code ec;
      (void)text;
      if (fs::exists(platform::path_from_utf8(path), ec))
        throw Failure(path + ": already exists; remove it or name another folder with --output DIR");
    }
    for (const std::string& w : c.warnings) std::fprintf(stderr, "%s%s\n", kWarningPrefix, w.c_str());
    if (!dir.empty()) {
      std::error_code ec;
      fs::create_directories(platform::path_from_utf8(dir), ec);
      if (ec) throw Failure("cannot make the folder '" + dir + "': " + ec.message());
    }
    // The run file last: a run file names only files that exist.
    for (std::size_t i = files.size(); i-- > 0;) write_text(files[i].first, *files[i].second);
    // Reported only after every write has succeeded, with the run file first although it was
    // written last.
    for (const auto& [path, text] : files) {
      (void)text;
      std::printf("wrote %s\n", path.c_str());
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
  } catch (const Failure& f) {
    std::fprintf(stderr, "bandsim: %s\n", f.what());
    return 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bandsim: %s\n", e.what());
    return 1;
  }
}

}  // namespace bandsim
