// The data of a kriging; see kriging_setup.hpp.
#include "bandsim/field/kriging_setup.hpp"

#include <cmath>
#include <stdexcept>
#include <utility>

#include "bandsim/field/runfile.hpp"

#if defined(__unix__) || defined(__APPLE__)
#include <unistd.h>
#endif

namespace bandsim::field {

// Gathers what a kriging works on: the samples as read, a working copy of their values, the
// options, and a transform for each variable that the run gives one. Such a variable's values are
// transformed in the working copy only, so in.samples keeps the raw ones. Separately,
// weight_table_limit turns the memory that machine_memory finds into a limit in bytes.
KrigingInput kriging_input(const FieldRun& run, std::vector<std::string>& warnings) {
  if (!run.data) throw RunFileError(run.path + ": the run has no [data] to krige");
  KrigingInput in;
  in.samples = read_samples(run, warnings);
  in.data = in.samples.data;
  // Simple kriging's means are the variables' (the reader holds a
  // transformed variable's to 0, that of its normal scores).
  in.options = run.kriging;
  const std::size_t nvar = run.variables.size();
  in.transforms.resize(nvar);
  for (std::size_t v = 0; v < nvar; ++v) {
    const FieldVariable& fv = run.variables[v];
    const auto t = run.transforms.find(fv.name);
    if (t == run.transforms.end()) continue;
    try {
      in.transforms[v].emplace(in.samples.data.values[v], in.samples.weights, t->second);
    } catch (const std::invalid_argument& e) {
      throw RunFileError(run.path + ": [transform." + fv.name + "]: " + e.what());
    }
    // A NaN is passed over, so it stays NaN and keeps its place among the samples.
    for (double& x : in.data.values[v])
      if (!std::isnan(x)) x = in.transforms[v]->forward(x);
  }
  return in;
}

double machine_memory() {
#if defined(_SC_PHYS_PAGES) && defined(_SC_PAGESIZE)
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long size = ::sysconf(_SC_PAGESIZE);
  // Multiplied as doubles, since the product could overflow a 32-bit long.
  if (pages > 0 && size > 0) return static_cast<double>(pages) * static_cast<double>(size);
#endif
  return 0.0;
}

std::size_t weight_table_limit() {
  const double have = machine_memory();
  // With the memory unknown the limit is 4 GiB; otherwise half of it, so 16 GiB gives 8 GiB.
  if (have <= 0.0) return std::size_t{4} << 30;
  return static_cast<std::size_t>(have / 2.0);
}

}  // namespace bandsim::field
