// The run-file reader: TOML through toml++ (header-only), then every table,
// key and value checked against the schema below, with the line and column
// of whatever is wrong.
#include "bandsim/field/runfile.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "bandsim/models/structure.hpp"
#include "bandsim/platform/platform.hpp"

// These switches must stand before toml.h is included, since the header reads them then. With
// exceptions on, toml::parse returns a plain table and throws toml::parse_error, which is what
// parse_run_file relies on.
#define TOML_EXCEPTIONS 1
#define TOML_HEADER_ONLY 1
#define TOML_ENABLE_FORMATTERS 0
#include <toml++/toml.h>

namespace bandsim::field {

namespace {

// Sizes beyond which a run file is refused whatever the machine (the memory
// a run needs is checked against the machine before it starts).
constexpr int64_t kMaxSide = 1000000;  // nodes along one side
// Each limit here is inclusive: Reader::integer accepts the bound itself.
constexpr int64_t kMaxLines = 100000;  // lines per variable
// This also serves as an index: a[kMaxVariables] is the first element over the limit, so the
// message points at the ninth [[variable]] rather than at the whole array. kMaxStructures is used
// the same way.
constexpr int kMaxVariables = 8;
constexpr int kMaxStructures = 64;
constexpr int64_t kMaxNeighbours = 1000;  // samples in a moving neighbourhood

std::string where(const std::string& path, const toml::source_region& r) {
  std::ostringstream o;
  o << path;
  if (r.begin.line > 0) o << ':' << r.begin.line << ':' << r.begin.column;
  return o.str();
}

// Words for what was found, article included, so that callers can write "... must be a table, not
// " and append the result.
std::string type_name(const toml::node& n) {
  switch (n.type()) {
    case toml::node_type::table:
      return "a table";
    case toml::node_type::array:
      return "an array";
    case toml::node_type::string:
      return "a string";
    case toml::node_type::integer:
      return "an integer";
    case toml::node_type::floating_point:
      return "a number";
    case toml::node_type::boolean:
      return "a boolean";
    case toml::node_type::date:
    case toml::node_type::time:
    case toml::node_type::date_time:
      return "a date or time";
    default:
      return "nothing";
  }
}

// Typed access to the parsed document. Each getter takes a node and the name to use for it in a
// message, and either returns the value or throws RunFileError with the node's position. It holds
// nothing but the path, so one Reader serves the whole run file. The references it returns point
// into the document and are valid while that lives.
class Reader {
 public:
  explicit Reader(const std::string& path) : path_(path) {}

  // Being [[noreturn]], this lets callers dereference a pointer right after their null check, and
  // lets number() and variable_index() end without a return. The message reads like "run.toml:3:1:
  // unknown key ...".
  [[noreturn]] void fail(const toml::source_region& r, const std::string& what) const {
    throw RunFileError(where(path_, r) + ": " + what);
  }
  [[noreturn]] void fail(const toml::node& n, const std::string& what) const { fail(n.source(), what); }

  // Refuses every key of t not in known, naming the nearest known one.
  void only_keys(const toml::table& t, const std::vector<std::string_view>& known, const std::string& table) const {
    // The position reported is that of the key, not of its value. The first unknown key met ends
    // the reading, so one message comes out per run.
    for (auto&& [k, v] : t) {
      (void)v;
      if (std::find(known.begin(), known.end(), k.str()) == known.end()) {
        // The suggestion is empty when known is empty, and the message then leaves out its "did
        // you mean" part.
        const std::string near = nearest_name(k.str(), known);
        fail(k.source(), "unknown key '" + std::string(k.str()) + "' in " + table +
                             (near.empty() ? std::string() : " (did you mean '" + near + "'?)"));
      }
    }
  }

  const toml::table& table(const toml::node& n, const std::string& what) const {
    if (!n.is_table()) fail(n, what + " must be a table, not " + type_name(n));
    return *n.as_table();
  }

  double number(const toml::node& n, const std::string& what) const {
    // TOML keeps integers and floats apart, so "range = 100" arrives as an integer and has to be
    // accepted here. Integers beyond 2^53 in size may be rounded by the conversion.
    if (n.is_integer()) return static_cast<double>(n.as_integer()->get());
    if (n.is_floating_point()) {
      const double v = n.as_floating_point()->get();
      // TOML has literals for inf and nan. Stopping them here means the code after this can
      // compare and scale numbers without thinking of either.
      if (!std::isfinite(v)) fail(n, what + " must be a finite number");
      return v;
    }
    fail(n, what + " must be a number, not " + type_name(n));
  }
  double positive(const toml::node& n, const std::string& what) const {
    const double v = number(n, what);
    // Zero is refused as well as negatives. NaN can't get this far, because number() has already
    // thrown.
    if (!(v > 0.0)) fail(n, what + " must be positive");
    return v;
  }
  // Both bounds are inclusive. A float is refused even when it is whole: "rows = 100.0" fails
  // where "rows = 100" passes.
  int64_t integer(const toml::node& n, const std::string& what, int64_t lo, int64_t hi) const {
    if (!n.is_integer()) fail(n, what + " must be an integer, not " + type_name(n));
    const int64_t v = n.as_integer()->get();
    if (v < lo || v > hi)
      fail(n,
           what + " must be from " + std::to_string(lo) + " to " + std::to_string(hi) + ", not " + std::to_string(v));
    return v;
  }
  std::string string(const toml::node& n, const std::string& what) const {
    if (!n.is_string()) fail(n, what + " must be a string, not " + type_name(n));
    return n.as_string()->get();
  }
  bool boolean(const toml::node& n, const std::string& what) const {
    if (!n.is_boolean()) fail(n, what + " must be true or false, not " + type_name(n));
    return n.as_boolean()->get();
  }
  const toml::array& array(const toml::node& n, const std::string& what) const {
    if (!n.is_array()) fail(n, what + " must be an array, not " + type_name(n));
    return *n.as_array();
  }
  // An empty array is accepted and gives an empty vector. The result has one entry per element, in
  // order, so index i here is also index i of the array node; read_output uses that to place its
  // messages.
  std::vector<double> numbers(const toml::node& n, const std::string& what) const {
    std::vector<double> out;
    for (const toml::node& e : array(n, what)) out.push_back(number(e, "every element of " + what));
    return out;
  }
  // A pair [x, y] of numbers.
  std::pair<double, double> pair(const toml::node& n, const std::string& what) const {
    // Finiteness is all that is checked for the two numbers. A caller that needs them positive, as
    // grid.cell does, has to test that itself.
    const toml::array& a = array(n, what);
    if (a.size() != 2) fail(n, what + " must be two numbers [x, y], not " + std::to_string(a.size()));
    return {number(a[0], what + "'s x"), number(a[1], what + "'s y")};
  }

  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Accepts 1 to 64 characters, so "cu_2" passes and "2cu" does not. The ranges are compared
// directly instead of through isalpha, whose answer depends on the locale.
bool is_identifier(const std::string& s) {
  if (s.empty() || s.size() > 64) return false;
  const auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
  if (!alpha(s[0])) return false;
  for (char c : s)
    if (!alpha(c) && !(c >= '0' && c <= '9')) return false;
  return true;
}

// Fills g from [grid]. Columns, rows and cell are required; origin and crs are optional, and
// leaving them out keeps whatever g already holds.
void read_grid(const Reader& r, const toml::table& t, FieldGrid& g) {
  r.only_keys(t, {"columns", "rows", "cell", "origin", "crs"}, "[grid]");
  const toml::node* columns = t.get("columns");
  const toml::node* rows = t.get("rows");
  const toml::node* cell = t.get("cell");
  // The missing-key messages are placed at the table, since there is no node for a key that isn't
  // there.
  if (columns == nullptr) r.fail(t, "[grid] needs 'columns' (the nodes along x)");
  if (rows == nullptr) r.fail(t, "[grid] needs 'rows' (the nodes along y)");
  if (cell == nullptr) r.fail(t, "[grid] needs 'cell' (the cell size along x and y)");
  g.columns = r.integer(*columns, "grid.columns", 1, kMaxSide);
  g.rows = r.integer(*rows, "grid.rows", 1, kMaxSide);
  // One number is a square cell.
  if (cell->is_number()) {
    g.cell_x = g.cell_y = r.positive(*cell, "grid.cell");
  } else {
    // pair() lets zero and negative sizes through, so they are tested here, once for both
    // directions and with the message at the whole pair.
    const auto [cx, cy] = r.pair(*cell, "grid.cell");
    if (!(cx > 0.0) || !(cy > 0.0)) r.fail(*cell, "grid.cell must be positive along x and y");
    g.cell_x = cx;
    g.cell_y = cy;
  }
  if (const toml::node* o = t.get("origin")) {
    const auto [ox, oy] = r.pair(*o, "grid.origin");
    g.origin_x = ox;
    g.origin_y = oy;
  }
  if (const toml::node* c = t.get("crs")) g.crs = r.string(*c, "grid.crs");
}

// Appends the variables in file order. That order matters beyond this function: it numbers the
// rows and columns of each sill matrix, and it orders data.columns and the means of simple
// kriging.
void read_variables(const Reader& r, const toml::node& n, std::vector<FieldVariable>& vars) {
  const toml::array& a = r.array(n, "[[variable]]");
  if (a.empty()) r.fail(n, "at least one [[variable]] is needed");
  if (a.size() > static_cast<std::size_t>(kMaxVariables))
    r.fail(a[kMaxVariables], "at most " + std::to_string(kMaxVariables) + " variables can be simulated together");
  std::set<std::string> names;
  for (const toml::node& e : a) {
    const toml::table& t = r.table(e, "[[variable]]");
    r.only_keys(t, {"name", "units", "mean"}, "[[variable]]");
    FieldVariable v;
    const toml::node* name = t.get("name");
    if (name == nullptr) r.fail(t, "a [[variable]] needs a 'name'");
    v.name = r.string(*name, "variable.name");
    if (!is_identifier(v.name))
      r.fail(*name,
             "variable.name '" + v.name + "' must be a letter or '_' followed by letters, digits or '_' (at most 64)");
    // insert() reports whether the name was new, so the second of two equal names is the one
    // pointed at. Lookups by name in variable_index stop at the first match and depend on names
    // being unique.
    if (!names.insert(v.name).second) r.fail(*name, "a second variable named '" + v.name + "'");
    if (const toml::node* u = t.get("units")) v.units = r.string(*u, "variable.units");
    if (const toml::node* m = t.get("mean")) v.mean = r.number(*m, "variable.mean");
    vars.push_back(std::move(v));
  }
}

// Structures are counted from 1 in messages: index 0 with a nugget shape gives "structure 1 ("
// followed by the shape's name and ")".
std::string structure_label(std::size_t i, models::Shape s) {
  return "structure " + std::to_string(i + 1) + " (" + std::string(models::name_of(s)) + ")";
}

// Builds the model from [[structure]]. nvar must be the number of variables already read, because
// it fixes the form of the sill: a single number for one variable, an nvar x nvar matrix for more.
// Each structure is checked completely before it is appended.
void read_structures(const Reader& r, const toml::node& n, int nvar, models::Model& model) {
  const toml::array& a = r.array(n, "[[structure]]");
  if (a.empty()) r.fail(n, "at least one [[structure]] is needed");
  if (a.size() > static_cast<std::size_t>(kMaxStructures))
    r.fail(a[kMaxStructures], "at most " + std::to_string(kMaxStructures) + " structures");
  model.nvar = nvar;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const toml::table& t = r.table(a[i], "[[structure]]");
    r.only_keys(t, {"type", "range", "range_minor", "azimuth", "sill", "nu"}, "[[structure]]");
    models::Structure s;
    const toml::node* type = t.get("type");
    if (type == nullptr) r.fail(t, "structure " + std::to_string(i + 1) + " needs a 'type'");
    // The type is settled first because the other keys depend on it: a nugget takes no range or
    // azimuth, and nu is required for matern and refused elsewhere.
    const std::string tn = r.string(*type, "structure.type");
    const std::optional<models::Shape> shape = models::shape_named(tn);
    if (!shape) {
      std::vector<std::string_view> names = models::shape_names();
      r.fail(*type, "unknown structure type '" + tn + "' (did you mean '" + nearest_name(tn, names) + "'?)");
    }
    s.shape = *shape;
    const std::string label = structure_label(i, s.shape);
    const toml::node* range = t.get("range");
    if (s.shape == models::Shape::nugget) {
      // gstat writes a nugget's range as 0; it has none.
      for (const char* key : {"range", "range_minor", "azimuth"}) {
        // A range or range_minor of exactly 0 is passed over and leaves the geometry untouched.
        // Any other value is refused, and an azimuth is refused even when it is 0.
        if (const toml::node* k = t.get(key)) {
          if (std::string_view(key) != "azimuth" && r.number(*k, key) == 0.0) continue;
          r.fail(*k, "a nugget has no " + std::string(key));
        }
      }
    } else {
      if (range == nullptr) r.fail(t, label + " needs a 'range'");
      s.geometry.range = r.positive(*range, "range");
      // Without range_minor the structure is isotropic: the minor range starts equal to the major
      // one and is replaced when the key is given.
      s.geometry.range_minor = s.geometry.range;
      if (const toml::node* m = t.get("range_minor")) s.geometry.range_minor = r.positive(*m, "range_minor");
      if (const toml::node* z = t.get("azimuth")) s.geometry.azimuth = r.number(*z, "azimuth");
    }
    // Looked up for each shape, so that a nu given to a structure that has no use for it is
    // reported instead of being silently ignored.
    const toml::node* nu = t.get("nu");
    if (s.shape == models::Shape::matern) {
      if (nu == nullptr) r.fail(t, label + " needs 'nu', its smoothness");
      s.nu = r.positive(*nu, "nu");
      if (s.nu > 50.0) r.fail(*nu, "nu must be at most 50 (the Gaussian model is the limit)");
    } else if (nu != nullptr) {
      r.fail(*nu, "nu belongs to a matern structure only, not to " + label);
    }
    const toml::node* sill = t.get("sill");
    if (sill == nullptr) r.fail(t, label + " needs a 'sill'");
    const std::size_t nv = static_cast<std::size_t>(nvar);
    // The matrix is stored row by row, entry (p, q) at p * nv + q. With two variables, row 1
    // column 0 is element 2. A single variable has the one element 0.
    s.sill.assign(nv * nv, 0.0);
    if (sill->is_number()) {
      // A lone number can't say how several variables vary together, so it is accepted for one
      // variable only. The matrix form [[1.5]] also works with one variable.
      if (nvar != 1)
        r.fail(*sill, "with " + std::to_string(nvar) + " variables the sill is a " + std::to_string(nvar) + " x " +
                          std::to_string(nvar) + " matrix [[..], [..]]");
      s.sill[0] = r.number(*sill, "sill");
    } else {
      // The row count is checked before the loop and each row's length before its entries are
      // read, so rows[p] and row[q] stay within the arrays.
      const toml::array& rows = r.array(*sill, "sill");
      if (rows.size() != nv)
        r.fail(*sill, "the sill matrix of " + label + " has " + std::to_string(rows.size()) + " rows; " +
                          std::to_string(nvar) + " variables need " + std::to_string(nvar));
      for (std::size_t p = 0; p < nv; ++p) {
        const toml::array& row = r.array(rows[p], "a row of the sill matrix");
        if (row.size() != nv)
          r.fail(rows[p], "row " + std::to_string(p + 1) + " of the sill matrix of " + label + " has " +
                              std::to_string(row.size()) + " entries, not " + std::to_string(nvar));
        for (std::size_t q = 0; q < nv; ++q) s.sill[p * nv + q] = r.number(row[q], "a sill");
      }
      // The symmetry test is relative to the largest entry in size, so it doesn't depend on the
      // units of the sills. With a largest entry of 2, entries (p, q) and (q, p) may differ by up
      // to 2e-12, which lets rounded decimals through.
      double scale = 0.0;
      for (double v : s.sill) scale = std::max(scale, std::fabs(v));
      for (std::size_t p = 0; p < nv; ++p)
        for (std::size_t q = p + 1; q < nv; ++q)
          if (std::fabs(s.sill[p * nv + q] - s.sill[q * nv + p]) > 1e-12 * scale)
            r.fail(rows[p], "the sill matrix of " + label + " is not symmetric: entry (" + std::to_string(p + 1) + "," +
                                std::to_string(q + 1) + ") differs from (" + std::to_string(q + 1) + "," +
                                std::to_string(p + 1) + ")");
    }
    // Computed again at this level because the single-number form skips the matrix branch and its
    // own scale.
    double scale = 0.0;
    for (double v : s.sill) scale = std::max(scale, std::fabs(v));
    // A set of covariances is valid only if the matrix has no negative eigenvalue. [[1, 2], [2,
    // 1]] has eigenvalues 3 and -1; its scale is 2, and -1 is below -2e-10, so it is refused. The
    // small tolerance keeps singular matrices such as [[1, 1], [1, 1]], whose smallest eigenvalue
    // of 0 may come out slightly negative through rounding.
    const double lmin = models::smallest_eigenvalue(s.sill, nvar);
    if (lmin < -1e-10 * scale) {
      char buf[64];
      std::snprintf(buf, sizeof buf, "%.6g", lmin);
      r.fail(*sill, nvar == 1 ? "the sill of " + label + " is negative"
                              : "the sill matrix of " + label + " is not positive semi-definite: its smallest " +
                                    "eigenvalue is " + buf);
    }
    model.structures.push_back(std::move(s));
  }
}

// Every key is optional, and one left out keeps the value s came with.
void read_simulation(const Reader& r, const toml::table& t, FieldSimulation& s) {
  r.only_keys(t, {"seed", "realisations", "realizations", "lines", "threads"}, "[simulation]");
  // TOML integers are signed 64-bit, so a seed from the file covers 0 to 2^63 - 1, half of what
  // the unsigned field can hold.
  if (const toml::node* n = t.get("seed"))
    s.seed = static_cast<uint64_t>(r.integer(*n, "simulation.seed", 0, INT64_MAX));
  const toml::node* n1 = t.get("realisations");
  const toml::node* n2 = t.get("realizations");
  // Either spelling is accepted, but giving both is refused even if the values agree, so neither
  // has to win over the other.
  if (n1 != nullptr && n2 != nullptr) r.fail(*n2, "realisations given twice (as 'realisations' and 'realizations')");
  if (const toml::node* n = n1 != nullptr ? n1 : n2)
    s.realisations = r.integer(*n, "simulation.realisations", 1, INT32_MAX);
  if (const toml::node* n = t.get("lines")) s.lines = r.integer(*n, "simulation.lines", 1, kMaxLines);
  if (const toml::node* n = t.get("threads"))
    s.threads = static_cast<int>(r.integer(*n, "simulation.threads", 0, 4096));
}

// Needs the variables already read, since the keys of the thresholds table are checked against
// their names.
void read_output(const Reader& r, const toml::table& t, const std::vector<FieldVariable>& vars, FieldOutput& o) {
  r.only_keys(t, {"dir", "netcdf", "geotiff", "quantiles", "thresholds", "plots"}, "[output]");
  if (const toml::node* n = t.get("dir")) {
    o.dir = r.string(*n, "output.dir");
    if (o.dir.empty()) r.fail(*n, "output.dir must not be empty");
  }
  if (const toml::node* n = t.get("netcdf")) o.netcdf = r.boolean(*n, "output.netcdf");
  if (const toml::node* n = t.get("plots")) o.plots = r.boolean(*n, "output.plots");
  if (const toml::node* n = t.get("geotiff")) {
    // A given list replaces the default instead of adding to it, so "geotiff = []" asks for none.
    o.geotiff.clear();
    for (const toml::node& e : r.array(*n, "output.geotiff")) {
      const std::string g = r.string(e, "every element of output.geotiff");
      // The two spellings have the same length, 12 characters with the colon, so one substr cuts
      // the prefix off either. Names without the prefix are kept as given, provided they aren't
      // empty.
      if (g.rfind("realisation:", 0) == 0 || g.rfind("realization:", 0) == 0) {
        const std::string k = g.substr(std::strlen("realisation:"));
        // Fewer than 10 digits means at most 999999999, which fits even a 32-bit long, so
        // std::stol below can't throw out_of_range. Requiring digits alone also rules out signs,
        // blanks and trailing text, which stol would let pass.
        const bool digits =
            !k.empty() && k.size() < 10 && std::all_of(k.begin(), k.end(), [](char c) { return c >= '0' && c <= '9'; });
        if (!digits || std::stol(k) < 1) r.fail(e, "'" + g + "': a realisation is 'realisation:K' with K from 1");
      } else if (g.empty()) {
        r.fail(e, "an empty name in output.geotiff");
      }
      o.geotiff.push_back(g);
    }
  }
  if (const toml::node* n = t.get("quantiles")) {
    o.quantiles = r.numbers(*n, "output.quantiles");
    // numbers() has just thrown if this was no array, so the pointer is not null, and a[i] is the
    // node that quantiles[i] came from.
    const toml::array& a = *n->as_array();
    // The ends are excluded: 0 and 1 are refused, 0.5 passes.
    for (std::size_t i = 0; i < o.quantiles.size(); ++i)
      if (!(o.quantiles[i] > 0.0 && o.quantiles[i] < 1.0)) r.fail(a[i], "a quantile must lie between 0 and 1");
  }
  if (const toml::node* n = t.get("thresholds")) {
    const toml::table& th = r.table(*n, "output.thresholds");
    // The views point into the variables' own strings, so vars must stay unchanged while names is
    // in use.
    std::vector<std::string_view> names;
    for (const FieldVariable& v : vars) names.push_back(v.name);
    for (auto&& [k, v] : th) {
      if (std::find(names.begin(), names.end(), k.str()) == names.end())
        r.fail(k.source(), "output.thresholds names '" + std::string(k.str()) +
                               "', which is no variable (did you mean '" + nearest_name(k.str(), names) + "'?)");
      // Stored under the variable's name, with the numbers in the order of the file. A variable
      // left out of the table gets no entry here.
      o.thresholds[std::string(k.str())] = r.numbers(v, "output.thresholds." + std::string(k.str()));
    }
  }
}

// Where a table stands: its header, or for a table made implicitly by its
// sub-tables ([transform.cu]) its first sub-table's.
const toml::node& first_place(const toml::node& n) {
  if (n.source().begin.line == 0 && n.is_table() && !n.as_table()->empty())
    return first_place(n.as_table()->begin()->second);
  return n;
}

// The variable named name, or a failure at node n naming the nearest one.
std::size_t variable_index(const Reader& r, const toml::key& k, const std::vector<FieldVariable>& vars,
                           const std::string& what) {
  // The names are collected while searching, so that by the time the search has failed the list is
  // complete for the suggestion.
  std::vector<std::string_view> names;
  for (std::size_t v = 0; v < vars.size(); ++v) {
    if (vars[v].name == k.str()) return v;
    names.push_back(vars[v].name);
  }
  r.fail(k.source(), what + " names '" + std::string(k.str()) + "', which is no variable (did you mean '" +
                         nearest_name(k.str(), names) + "'?)");
}

// Refusing the empty string matters to read_data, which uses an empty entry to mean that a
// variable has no column.
std::string column_name(const Reader& r, const toml::node& n, const std::string& what) {
  std::string s = r.string(n, what);
  if (s.empty()) r.fail(n, what + " must name a column, not be empty");
  return s;
}

// Fills d from [data]. The file, both coordinate columns and at least one variable's column are
// required. Variables may be left unmapped, but a name in data.columns that is no variable is
// refused. The CSV file itself is not opened here.
void read_data(const Reader& r, const toml::table& t, const std::vector<FieldVariable>& vars, FieldData& d) {
  r.only_keys(t, {"file", "x", "y", "columns", "weights"}, "[data]");
  const toml::node* file = t.get("file");
  if (file == nullptr) r.fail(t, "[data] needs 'file' (the CSV file of the samples)");
  d.file = r.string(*file, "data.file");
  if (d.file.empty()) r.fail(*file, "data.file must not be empty");
  const toml::node* x = t.get("x");
  const toml::node* y = t.get("y");
  if (x == nullptr) r.fail(t, "[data] needs 'x' (the column of the x coordinate)");
  if (y == nullptr) r.fail(t, "[data] needs 'y' (the column of the y coordinate)");
  d.x = column_name(r, *x, "data.x");
  d.y = column_name(r, *y, "data.y");
  const toml::node* columns = t.get("columns");
  if (columns == nullptr) r.fail(t, "[data] needs 'columns', the column of each variable: { name = \"column\" }");
  const toml::table& c = r.table(*columns, "data.columns");
  if (c.empty()) r.fail(*columns, "data.columns must map at least one variable to its column");
  // One slot per variable, filled by index and then walked in variable order, so d.columns follows
  // the order of [[variable]] and not that of the keys in the table.
  std::vector<std::string> column(vars.size());
  for (auto&& [k, v] : c)
    column[variable_index(r, k, vars, "data.columns")] = column_name(r, v, "data.columns." + std::string(k.str()));
  for (std::size_t v = 0; v < vars.size(); ++v)
    if (!column[v].empty()) d.columns.emplace_back(vars[v].name, column[v]);
  if (const toml::node* w = t.get("weights")) d.weights = column_name(r, *w, "data.weights");
}

// Fills o from [kriging]; absent keys keep their defaults. The neighbourhood is either unique
// (neighbours = "all") or moving, and the two exclude each other's keys. The order of the steps
// matters: neighbours is read first because it decides which keys are allowed and supplies the
// default for max_per_sector.
void read_kriging(const Reader& r, const toml::table& t, kriging::Options& o) {
  r.only_keys(t, {"type", "neighbours", "neighbors", "radius", "radius_minor", "azimuth", "sectors", "max_per_sector"},
              "[kriging]");
  if (const toml::node* n = t.get("type")) {
    const std::string type = r.string(*n, "kriging.type");
    if (type == "ordinary") {
      o.type = kriging::Type::ordinary;
    } else if (type == "simple") {
      o.type = kriging::Type::simple;
    } else {
      r.fail(*n, "kriging.type is 'ordinary' or 'simple', not '" + type + "'");
    }
  }
  kriging::Neighbourhood& h = o.neighbourhood;
  const toml::node* n1 = t.get("neighbours");
  const toml::node* n2 = t.get("neighbors");
  if (n1 != nullptr && n2 != nullptr) r.fail(*n2, "neighbours given twice (as 'neighbours' and 'neighbors')");
  if (const toml::node* n = n1 != nullptr ? n1 : n2) {
    // A string can only be "all". Anything else must be an integer, tested here before integer()
    // is called so that the message can mention "all" as the other choice.
    if (n->is_string()) {
      if (n->as_string()->get() != "all")
        r.fail(*n, "kriging.neighbours is a number of samples or \"all\", not '" + n->as_string()->get() + "'");
      h.unique = true;
    } else {
      if (!n->is_integer()) r.fail(*n, "kriging.neighbours must be an integer or \"all\", not " + type_name(*n));
      h.neighbours = static_cast<int>(r.integer(*n, "kriging.neighbours", 1, kMaxNeighbours));
    }
  }
  // These keys shape a search around the place being estimated, which has no meaning when all
  // samples are used, so they are refused then rather than ignored.
  const char* const moving[] = {"radius", "radius_minor", "azimuth", "sectors", "max_per_sector"};
  if (h.unique)
    for (const char* key : moving)
      if (const toml::node* k = t.get(key))
        r.fail(*k, "kriging." + std::string(key) + " belongs to a moving neighbourhood, not to neighbours = \"all\"");
  if (const toml::node* n = t.get("radius")) h.radius = r.positive(*n, "kriging.radius");
  if (const toml::node* n = t.get("radius_minor")) {
    // radius has to be read before this test. A minor radius alone would describe an ellipse
    // without its major axis.
    if (!h.radius) r.fail(*n, "kriging.radius_minor needs kriging.radius (the search ellipse along its major axis)");
    h.radius_minor = r.positive(*n, "kriging.radius_minor");
  }
  if (const toml::node* n = t.get("azimuth")) h.azimuth = r.number(*n, "kriging.azimuth");
  const toml::node* sectors = t.get("sectors");
  if (sectors != nullptr) {
    // The short-circuit matters: as_integer() gives null for a node of another type, so
    // is_integer() has to come first.
    if (!sectors->is_integer() || (sectors->as_integer()->get() != 4 && sectors->as_integer()->get() != 8))
      r.fail(*sectors, "kriging.sectors is 4 (quadrants) or 8 (octants)");
    h.sectors = static_cast<int>(sectors->as_integer()->get());
  }
  // Without this key the share per sector is neighbours over sectors, rounded up: 10 neighbours in
  // 4 sectors give (10 + 3) / 4 = 3 each. Rounding down would give 2 each, 8 in all, and the 10
  // asked for could not be reached.
  if (const toml::node* n = t.get("max_per_sector")) {
    if (sectors == nullptr) r.fail(*n, "kriging.max_per_sector needs kriging.sectors (4 or 8)");
    h.max_per_sector = static_cast<int>(r.integer(*n, "kriging.max_per_sector", 1, kMaxNeighbours));
  } else if (sectors != nullptr) {
    // Sectors alone share the neighbours evenly.
    h.max_per_sector = (h.neighbours + h.sectors - 1) / h.sectors;
  }
}

// Reads one [transform.<variable>] table per variable into out, keyed by the variable's name. data
// must hold a value: it is dereferenced without a test, and parse_run_file refuses a [transform]
// without [data] before calling this.
void read_transforms(const Reader& r, const toml::table& t, const std::vector<FieldVariable>& vars,
                     const std::optional<FieldData>& data, std::map<std::string, transform::NormalScoreSpec>& out) {
  for (auto&& [k, node] : t) {
    const std::size_t v = variable_index(r, k, vars, "[transform." + std::string(k.str()) + "]");
    const std::string name(k.str());
    const std::string label = "[transform." + name + "]";
    const toml::table& s = r.table(node, label);
    r.only_keys(s, {"type", "min", "max", "lower_tail", "upper_tail", "lower_power", "upper_power"}, label);
    // A linear search is enough for the few variables allowed. The key is already known to be a
    // variable, so what is tested here is whether [data] gives it a column.
    bool mapped = false;
    for (const auto& c : data->columns) mapped = mapped || c.first == name;
    if (!mapped)
      r.fail(s, label + ": variable '" + name +
                    "' has no column in [data] (a normal-score transform is fitted to its samples)");
    // The test is on the value, so an explicit "mean = 0" is accepted along with a missing one.
    if (vars[v].mean != 0.0)
      r.fail(s, label + ": the model of '" + name +
                    "' is that of its normal scores, whose mean is 0; remove the variable's 'mean'");
    const toml::node* type = s.get("type");
    if (type == nullptr) r.fail(s, label + " needs 'type' (\"normal-score\")");
    const std::string tn = r.string(*type, "transform.type");
    if (tn != "normal-score") r.fail(*type, "transform.type is \"normal-score\", not '" + tn + "'");
    transform::NormalScoreSpec spec;
    const toml::node* lo = s.get("min");
    const toml::node* hi = s.get("max");
    if (lo == nullptr) r.fail(s, label + " needs 'min', the smallest value of the back transform");
    if (hi == nullptr) r.fail(s, label + " needs 'max', the largest value of the back transform");
    spec.min = r.number(*lo, "transform.min");
    spec.max = r.number(*hi, "transform.max");
    // min and max must differ, since equal ends would leave the back transform no interval. The
    // test comes after both are read and points at max.
    if (!(spec.min < spec.max)) r.fail(*hi, "transform.max must be above transform.min");
    // The two tails follow the same rules, so one pass handles each side through references into
    // spec, and what is assigned to tail and power lands there directly.
    for (int side = 0; side < 2; ++side) {
      const std::string tail_key = side == 0 ? "lower_tail" : "upper_tail";
      const std::string power_key = side == 0 ? "lower_power" : "upper_power";
      transform::Tail& tail = side == 0 ? spec.lower_tail : spec.upper_tail;
      double& power = side == 0 ? spec.lower_power : spec.upper_power;
      if (const toml::node* n = s.get(tail_key)) {
        const std::string tv = r.string(*n, "transform." + tail_key);
        if (tv == "linear") {
          tail = transform::Tail::linear;
        } else if (tv == "power") {
          tail = transform::Tail::power;
        } else {
          r.fail(*n, "transform." + tail_key + " is \"linear\" or \"power\", not '" + tv + "'");
        }
      }
      const toml::node* p = s.get(power_key);
      // Tests the tail now in force, whether it came from the file or from spec's default. The
      // exponent is therefore required exactly when the tail is a power one, and refused when it
      // would have no effect.
      if (tail == transform::Tail::power) {
        if (p == nullptr) r.fail(s, label + ": " + tail_key + " = \"power\" needs '" + power_key + "', its exponent");
        power = r.positive(*p, "transform." + power_key);
      } else if (p != nullptr) {
        r.fail(*p, "transform." + power_key + " belongs to " + tail_key + " = \"power\"");
      }
    }
    out[name] = spec;
  }
}

// Follows read_data's rules for the file and coordinate columns, but takes no variable columns:
// points are places to simulate at and carry no values.
void read_points(const Reader& r, const toml::table& t, FieldPoints& p) {
  r.only_keys(t, {"file", "x", "y"}, "[points]");
  const toml::node* file = t.get("file");
  if (file == nullptr) r.fail(t, "[points] needs 'file' (the CSV file of the points)");
  p.file = r.string(*file, "points.file");
  if (p.file.empty()) r.fail(*file, "points.file must not be empty");
  const toml::node* x = t.get("x");
  const toml::node* y = t.get("y");
  if (x == nullptr) r.fail(t, "[points] needs 'x' (the column of the x coordinate)");
  if (y == nullptr) r.fail(t, "[points] needs 'y' (the column of the y coordinate)");
  p.x = column_name(r, *x, "points.x");
  p.y = column_name(r, *y, "points.y");
}

// toml++ 3.3 asserts (and, built without assertions, assumes) that a table
// header's name starts with a bare-key character or a quote, so "[\n" or
// "[#" would break it; and its test for Unicode blanks reaches an
// unreachable point for U+00A1 to U+0499 (Latin-1, Greek, Cyrillic...)
// wherever it looks for blanks: between tokens, in table headers, in
// multi-line basic strings. The text is scanned first, as TOML reads it
// (strings, comments, the brackets of values): such a header is refused, and
// characters beyond ASCII are taken only in comments, one-line strings and
// multi-line literal strings.
void check_before_parsing(std::string_view t, const std::string& path) {
  // The characters TOML allows in an unquoted key. A table header must start with one of these or
  // with a quote; a ']' is let through too, which leaves an empty name for the parser to report.
  const auto bare = [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  };
  const auto high = [](char c) { return (static_cast<unsigned char>(c) & 0x80) != 0; };
  std::size_t line = 1, col0 = 0;
  // Captures line and col0 by reference, so it reports the state at the time of the call. Both
  // must be updated at each line feed, including those inside multi-line strings, or later
  // positions would be wrong. Columns count bytes from 1.
  const auto fail = [&](std::size_t at, const char* what) {
    throw RunFileError(path + ":" + std::to_string(line) + ":" + std::to_string(at - col0 + 1) + ": " + what);
  };
  const char* const kNonAscii =
      "a character beyond ASCII outside a comment or a one-line string (names and numbers are ASCII)";
  // Bounds the depth of nested brackets, which a recursive parser would otherwise follow as deep
  // as the text goes.
  constexpr std::size_t kMaxDepth = 256;
  std::string nest;         // the brackets and braces open in a value, innermost last
  bool in_value = false;    // after a key's '=' (or inside a value's brackets)
  bool expect = true;       // the next character other than a blank starts a token (a key or a value)
  bool line_start = true;   // only blanks so far on this line
  bool bare_value = false;  // in a value that is no string, array or table (a number, a boolean)
  for (std::size_t i = 0; i < t.size(); ++i) {
    const char c = t[i];
    if (c == '\n') {
      ++line;
      col0 = i + 1;
      line_start = true;
      bare_value = false;
      // A line feed ends a value only when no bracket is open. Inside an array that runs over
      // several lines the scan stays in the value, so a '[' starting a line there is an element
      // and not a table header.
      if (nest.empty()) {
        in_value = false;
        expect = true;
      }
      continue;
    }
    if (c == ' ' || c == '\t' || c == '\r') {
      // toml++ 3.3 asserts on "2000-01-01 0 1": after a value, a blank and
      // a digit read as the time of a date. No key takes a date or a time.
      if (bare_value && i + 1 < t.size() && t[i + 1] >= '0' && t[i + 1] <= '9')
        fail(i + 1, "a second value after a value (no key takes a date or a time)");
      bare_value = false;
      continue;
    }
    bare_value = bare_value && c != '#';
    // Skips to the last character before the line feed and leaves the line feed itself to the main
    // loop, which keeps the line count. Characters beyond ASCII in the comment are passed over
    // without a test.
    if (c == '#') {
      while (i + 1 < t.size() && t[i + 1] != '\n') ++i;
      continue;
    }
    // Saved before it is cleared, because the header test below needs to know whether this
    // character was the first on its line.
    const bool was_start = line_start;
    line_start = false;
    // A string: only where a token starts (toml++ reads 100"x as one bare
    // token, quote and all).
    if ((c == '"' || c == '\'') && expect) {
      // Three quotes in a row open a multi-line string. An empty string "" followed by something
      // else is not mistaken for one, since the third character differs.
      const bool multi = t.substr(i, 3) == std::string_view(c == '"' ? "\"\"\"" : "\'\'\'");
      std::size_t j = i + (multi ? 3 : 1);
      for (; j < t.size(); ++j) {
        // Backslashes escape only in double-quoted strings; in single-quoted ones they are
        // ordinary characters. Skipping the next character keeps \" from closing the string.
        if (c == '"' && t[j] == '\\') {
          ++j;
          if (j < t.size() && t[j] == '\n') {
            if (!multi) break;
            ++line;
            col0 = j + 1;
          }
          if (j < t.size() && high(t[j])) fail(j, kNonAscii);
          continue;
        }
        if (t[j] == '\n') {
          if (!multi) break;  // an unclosed string: the parser says so
          ++line;
          col0 = j + 1;
        }
        if (high(t[j]) && multi && c == '"') fail(j, kNonAscii);
        // A one-line string ends at the first matching quote. A multi-line one needs three, so
        // single quotes inside it are content.
        if (t[j] == c && (!multi || t.substr(j, 3) == t.substr(i, 3))) {
          if (multi) {
            j += 2;
            while (j + 1 < t.size() && t[j + 1] == c) ++j;  // up to two quotes end the content
          }
          break;
        }
      }
      // An unclosed one-line string stops just before its line feed, so that the main loop sees it
      // and counts the line. Otherwise i lands on the closing quote, or past the end if the text
      // ran out.
      i = j < t.size() && t[j] == '\n' ? j - 1 : j;
      expect = false;
      continue;
    }
    // Reached only outside comments and strings, so what remains is keys, numbers, punctuation and
    // headers, all of which have to be ASCII.
    if (high(c)) fail(i, kNonAscii);
    // A table header: its name must start with a bare-key character or a
    // quote, and it holds nothing beyond ASCII.
    if (c == '[' && was_start && !in_value) {
      std::size_t j = i + 1;
      if (j < t.size() && t[j] == '[') ++j;
      while (j < t.size() && (t[j] == ' ' || t[j] == '\t')) ++j;
      if (j >= t.size() || !(bare(t[j]) || t[j] == '"' || t[j] == '\'' || t[j] == ']'))
        fail(j, "a table header needs a name");
      // Consumes the header up to the line feed or a '#', so its brackets don't reach the bracket
      // matching below and nest stays empty.
      for (; i + 1 < t.size() && t[i + 1] != '\n' && t[i + 1] != '#'; ++i)
        if (high(t[i + 1])) fail(i + 1, kNonAscii);
      expect = false;
      continue;
    }
    if (c == ']' || c == '}') {
      // toml++ 3.3 asserts on a '}' in an array; a closing bracket of the
      // wrong kind is no TOML anywhere.
      if (nest.empty() || nest.back() != (c == ']' ? '[' : '{'))
        fail(i, c == ']' ? "a ']' that closes no '['" : "a '}' that closes no '{'");
      // What was closed was itself a value, so the scan is back inside a value, even after an
      // inline table whose last state was that of a key. With expect false, a comma, another
      // closing bracket or a line feed comes next.
      nest.pop_back();
      in_value = true;
      expect = false;
      bare_value = false;
      continue;
    }
    if (!in_value) {
      // A key: bare, quoted or dotted, then '='.
      if (c == '=') {
        in_value = true;
        expect = true;
      } else {
        // A dot may be followed by a quoted part, as in a."b c", so a token can start there. After
        // any other key character a quote is part of the token.
        expect = c == '.';
      }
      continue;
    }
    // In a value.
    if ((c == '[' || c == '{') && expect) {
      if (nest.size() >= kMaxDepth) fail(i, "values nested over 256 deep");
      nest.push_back(c);
      expect = true;  // an element, or a key of the inline table
      // An inline table opens with a key, so the scan leaves the value state until the next '='.
      // An array opens with a value and stays in it.
      if (c == '{') in_value = false;
      continue;
    }
    if (c == ',' && !nest.empty()) {
      expect = true;
      bare_value = false;
      // After a comma an inline table has another key and an array another element, so what is
      // innermost decides the state.
      if (nest.back() == '{') in_value = false;
      continue;
    }
    // The first character of a token that is no string or bracket begins a bare value; the
    // characters after it leave the flag as it is until a blank, a comma, a bracket or a line feed
    // clears it.
    if (expect) bare_value = true;
    expect = false;
  }
}

}  // namespace

// Picks the candidate at the smallest edit distance: the fewest single-character insertions,
// deletions and replacements. "colums" is 1 away from "columns". Equal distances go to the earlier
// candidate, and there is no upper limit, so some name comes back however remote it is, unless
// candidates is empty.
std::string nearest_name(std::string_view name, const std::vector<std::string_view>& candidates) {
  std::string best;
  std::size_t best_d = SIZE_MAX;
  std::vector<std::size_t> prev, cur;
  for (std::string_view c : candidates) {
    prev.resize(c.size() + 1);
    cur.resize(c.size() + 1);
    // Row 0 of the distance table: reaching the first j characters of c from nothing takes j
    // insertions. Two rows are enough because each cell depends on its left, upper and upper-left
    // neighbours.
    for (std::size_t j = 0; j <= c.size(); ++j) prev[j] = j;
    for (std::size_t i = 1; i <= name.size(); ++i) {
      cur[0] = i;
      for (std::size_t j = 1; j <= c.size(); ++j) {
        const std::size_t sub = prev[j - 1] + (name[i - 1] == c[j - 1] ? 0 : 1);
        cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, sub});
      }
      // After the swap prev holds the row just finished, which is why the result is read from
      // prev. For an empty name the loop doesn't run and row 0 gives c.size().
      std::swap(prev, cur);
    }
    if (prev[c.size()] < best_d) {
      best_d = prev[c.size()];
      best = std::string(c);
    }
  }
  return best;
}

// Turns the text into a FieldRun or throws RunFileError at the first thing wrong; path is used for
// messages and kept in the run. The tables are read in order of dependence, not in file order:
// variables before the structures, output, data and transforms that refer to them, and data before
// the tables that need samples.
FieldRun parse_run_file(std::string_view text, const std::string& path) {
  const Reader r(path);
  // Must come before toml::parse, since it turns away input on which the parser would assert
  // instead of throwing.
  check_before_parsing(text, path);
  toml::table doc;
  try {
    doc = toml::parse(text, path);
  } catch (const toml::parse_error& e) {
    // Turns the parser's error into a RunFileError of the same form as the rest, so callers have
    // one type to catch for anything wrong in the text.
    r.fail(e.source(), std::string(e.description()));
  }
  FieldRun run;
  run.path = path;
  const std::vector<std::string_view> tables = {"grid", "variable", "structure", "simulation", "output",
                                                "data", "kriging",  "transform", "points"};
  r.only_keys(doc, tables, "the run file");
  const toml::node* grid = doc.get("grid");
  // A table missing from the whole file has no node to point at, so these messages carry the path
  // without a line.
  if (grid == nullptr) throw RunFileError(path + ": the run file needs a [grid] table");
  read_grid(r, r.table(*grid, "[grid]"), run.grid);
  const toml::node* vars = doc.get("variable");
  if (vars == nullptr) throw RunFileError(path + ": the run file needs at least one [[variable]]");
  read_variables(r, *vars, run.variables);
  const toml::node* structs = doc.get("structure");
  if (structs == nullptr) throw RunFileError(path + ": the run file needs at least one [[structure]] (the model)");
  read_structures(r, *structs, static_cast<int>(run.variables.size()), run.model);
  if (const toml::node* s = doc.get("simulation")) read_simulation(r, r.table(*s, "[simulation]"), run.simulation);
  if (const toml::node* o = doc.get("output")) read_output(r, r.table(*o, "[output]"), run.variables, run.output);
  // emplace() makes run.data hold a value, and that is what the loop below tests. Without [data]
  // it stays empty, and the run is an unconditioned one.
  if (const toml::node* d = doc.get("data")) read_data(r, r.table(*d, "[data]"), run.variables, run.data.emplace());
  for (const char* name : {"kriging", "transform", "points"})
    if (const toml::node* n = doc.get(name); n != nullptr && !run.data)
      r.fail(first_place(*n), "[" + std::string(name) + "] belongs to a conditioned run: it needs [data], the samples");
  if (const toml::node* k = doc.get("kriging")) read_kriging(r, r.table(*k, "[kriging]"), run.kriging);
  if (const toml::node* t = doc.get("transform"))
    read_transforms(r, r.table(*t, "[transform]"), run.variables, run.data, run.transforms);
  if (const toml::node* p = doc.get("points")) read_points(r, r.table(*p, "[points]"), run.points.emplace());
  // Simple kriging's known means: the variables' (0 for normal scores).
  if (run.kriging.type == kriging::Type::simple)
    for (const FieldVariable& v : run.variables) run.kriging.means.push_back(v.mean);
  return run;
}

// Reads the whole file into memory and hands it to parse_run_file. It is opened in binary so that
// the bytes, and with them the reported columns, are those of the file.
FieldRun read_run_file(const std::string& path) {
  std::FILE* f = platform::open_stream(path, "rb");
  if (f == nullptr) throw RunFileError(path + ": cannot be read: " + std::strerror(errno));
  std::string text;
  char buf[65536];
  std::size_t got = 0;
  while ((got = std::fread(buf, 1, sizeof buf, f)) > 0) {
    text.append(buf, got);
    // Tested after each block of 64 KB, so an oversized file is given up soon after the limit
    // instead of being read to its end. The stream is closed by hand before the throw, as nothing
    // else would close it.
    if (text.size() > (std::size_t{64} << 20)) {
      std::fclose(f);
      throw RunFileError(path + ": is over 64 MB, too large for a run file");
    }
  }
  // fread returns 0 both at the end and on an error, so ferror tells them apart. It has to be
  // asked before fclose, after which the stream may not be used; without it a file cut short by an
  // error would be parsed as if complete.
  const bool bad = std::ferror(f) != 0;
  std::fclose(f);
  if (bad) throw RunFileError(path + ": cannot be read");
  return parse_run_file(text, path);
}

}  // namespace bandsim::field
