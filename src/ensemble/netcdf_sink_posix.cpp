// The client side of the NetCDF writer on POSIX systems: starts
// bandsim-netcdf, streams the ensemble to it through a pipe and puts the
// finished file in place.
#include "bandsim/ensemble/netcdf_sink.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "bandsim/core/failure.hpp"
#include "bandsim/ensemble/netcdf_protocol.hpp"
#include "bandsim/output/cleanup.hpp"

// Handed to posix_spawn, so that the helper runs in this process's environment.
extern char** environ;

namespace bandsim {

namespace {

// The regular-file test is needed because a directory that can be searched also passes access()
// with X_OK.
bool runnable(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The helper of this process: BANDSIM_NETCDF_HELPER, else found from the
// program's real path, which /proc/self/exe gives.
std::string locate_helper(std::string& error) {
  std::string self;
  std::string self_error;
  char buf[PATH_MAX];
  // readlink() adds no terminating null, so the text is taken by its length n.
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n > 0 && buf[0] == '/') {
    self.assign(buf, static_cast<std::size_t>(n));
  } else {
    // self stays empty here, which makes find_netcdf_helper turn to the installed place and quote
    // this reason if that fails too.
    self_error = n < 0 ? std::string("/proc/self/exe: ") + std::strerror(errno) : "/proc/self/exe is not a path";
  }
  return find_netcdf_helper(std::getenv("BANDSIM_NETCDF_HELPER"), self, self_error, netcdf_helper_places(), error);
}

// SIGPIPE is held back in this thread while the helper is written to: a
// helper that died makes write() fail with EPIPE, which is reported, instead
// of ending the whole program. The process-wide disposition is not changed
// (the report on standard output keeps its usual behaviour).
class SigpipeHold {
 public:
  SigpipeHold() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
    sigset_t pending;
    sigemptyset(&pending);
    sigpending(&pending);
    // A SIGPIPE that was pending before the hold is not ours to take, so swallow() then does
    // nothing.
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
  }
  ~SigpipeHold() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
  SigpipeHold(const SigpipeHold&) = delete;
  SigpipeHold& operator=(const SigpipeHold&) = delete;
  // Takes back the SIGPIPE that a failed write raised, so that it is not
  // delivered when the mask is restored.
  void swallow() {
    if (was_pending_) return;
    // The zero timeout makes this a poll: it takes a signal that is already pending and returns at
    // once if there is none. Only an interrupted call is repeated.
    const timespec zero{0, 0};
    while (sigtimedwait(&pipe_, nullptr, &zero) < 0 && errno == EINTR) {
    }
  }

 private:
  sigset_t pipe_{};
  sigset_t old_{};
  bool was_pending_ = false;
};

// A descriptor of at least 3, so that a process started without standard
// streams cannot have its pipe ends clobbered by the dup2 onto 0 and 1.
int above_std(int fd) {
  // The old descriptor is closed whether or not the copy succeeds. The result is -1 when none is
  // left, which start() tests once all four ends have been moved.
  if (fd > 2) return fd;
  const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  ::close(fd);
  return moved;
}

// The result is ignored on purpose: a file that does not exist is already the wanted state.
void remove_quietly(const std::string& path) { ::unlink(path.c_str()); }

// Collects the header in memory so that it goes out with one send(). Values are copied as they lie
// in memory, without padding between them, so the reader must use the same byte order and type
// sizes.
struct Encoder {
  std::string b;
  template <class T>
  void raw(const T& v) {
    b.append(reinterpret_cast<const char*>(&v), sizeof v);
  }
  // No length is written, unlike in text() and attributes(): the reader has to know it from the
  // nx, ny and nreal sent before.
  template <class T>
  void array(const std::vector<T>& v) {
    b.append(reinterpret_cast<const char*>(v.data()), v.size() * sizeof(T));
  }
  // The length goes first, in four bytes, and no null follows: "x" takes five bytes.
  void text(const std::string& s) {
    raw(static_cast<uint32_t>(s.size()));
    b += s;
  }
  // A list of attributes: its length, then each name, kind and value.
  void attributes(const std::vector<NcAttribute>& list) {
    raw(static_cast<uint32_t>(list.size()));
    for (const NcAttribute& a : list) {
      text(a.name);
      raw(static_cast<uint8_t>(a.is_number ? 1 : 0));
      if (a.is_number) {
        raw(a.number);
      } else {
        text(a.text);
      }
    }
  }
};

}  // namespace

// The first path is relative to the program's directory. The second is used only if it is
// absolute, so the empty one turns that fallback off.
HelperPlaces netcdf_helper_places() {
#ifdef BANDSIM_HELPER_FROM_BINDIR
  return HelperPlaces{BANDSIM_HELPER_FROM_BINDIR, BANDSIM_HELPER_INSTALLED};
#else
  return HelperPlaces{"../libexec/bandsim/bandsim-netcdf", ""};
#endif
}

// Returns the path of a runnable helper, or an empty string with the reason in error. The
// program's location and the places are parameters, so the search itself depends only on them and
// on the file system.
std::string find_netcdf_helper(const char* env, const std::string& self, const std::string& self_error,
                               const HelperPlaces& places, std::string& error) {
  error.clear();
  if (env != nullptr && *env != '\0') {
    // A setting in the environment is final: if it does not name a runnable file the search fails,
    // rather than going on to the other places. An empty setting counts as none.
    if (runnable(env)) return env;
    error = std::string("the NetCDF writer '") + env + "' is missing (it is built when libnetcdf-dev is installed)";
    return "";
  }
  std::vector<std::string> tried;
  if (!self.empty() && self[0] == '/') {
    // The slash is kept: "/opt/bin/bandsim" gives "/opt/bin/", so the places tried are
    // "/opt/bin/bandsim-netcdf" and, with the default,
    // "/opt/bin/../libexec/bandsim/bandsim-netcdf".
    const std::string dir = self.substr(0, self.rfind('/') + 1);
    tried.push_back(dir + "bandsim-netcdf");
    if (!places.from_bindir.empty()) tried.push_back(dir + places.from_bindir);
  } else if (!places.installed.empty() && places.installed[0] == '/') {
    // The installed copy is considered only when the program's own location is unknown. A program
    // that knows where it is never picks up a helper from there.
    tried.push_back(places.installed);
  }
  for (const std::string& p : tried) {
    if (runnable(p)) return p;
  }
  if (tried.empty()) {
    error = "cannot find the NetCDF writer bandsim-netcdf: the program's own location is unknown (" + self_error +
            "); set BANDSIM_NETCDF_HELPER to the writer's path";
    return "";
  }
  error = "the NetCDF writer is missing: no runnable '" + tried[0] + "'";
  // The last place is joined with "or", so two places read: no runnable 'a' or 'b'.
  for (std::size_t i = 1; i < tried.size(); ++i) error += (i + 1 == tried.size() ? " or '" : ", '") + tried[i] + "'";
  if (self.empty()) error += " (the program's own location is unknown: " + self_error + ")";
  error += " (it is built when libnetcdf-dev is installed)";
  return "";
}

// The sink's state: the helper process, the two pipe ends and what has been
// sent. NetcdfSink forwards to it (below).
struct NetcdfSink::Impl {
  // Both constructors check the layout, start the helper and send the header. The put functions
  // then stream records, and commit() ends the stream and renames the file. After commit(),
  // abort() or a failure the sink takes nothing more.
  Impl(const std::string& final_path, const NcLayout& layout);
  Impl(const std::string& final_path, const NcFieldLayout& layout);
  ~Impl();  // abort() unless committed
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  void put_realisation(int32_t i, const std::vector<const float*>& values);
  void put_summary(int32_t s, const float* values);
  void put_band(int32_t target, int32_t index, int32_t row0, int32_t nrows, const float* values);
  void commit();
  void abort() noexcept;

  void start(const std::string& header);  // starts the helper and sends it header
  void send(const void* data, std::size_t n);
  [[noreturn]] void fail(const std::string& what);
  [[noreturn]] void fail_from_helper(const std::string& write_error);
  std::string finish_helper(int* status);  // closes the input, reads the answer, reaps
  std::string helper_trouble(int status, const std::string& answer, const std::string& write_error) const;
  void check_open() const;

  std::string final_;
  // The helper writes to this name, so final_ never shows a half-written file.
  std::string part_;
  std::string helper_;
  int32_t nreal_ = 0, nvar_ = 0;
  // The number of values in one map, ny * nx.
  std::size_t slab_ = 0;
  // Both the count of realisations received and the only index accepted next.
  int32_t next_real_ = 0;
  std::vector<bool> summary_done_;
  std::vector<std::string> summary_names_;
  // Counts floats, not bytes, and must equal the number that the helper confirms at the end.
  uint64_t values_sent_ = 0;
  bool field_ = false;  // the field engine's layout
  int32_t nx_ = 0, ny_ = 0, nsum_ = 0;
  uint64_t values_due_ = 0;  // field layout: every value of the file
  pid_t pid_ = -1;
  int in_fd_ = -1;   // the helper's standard input
  int out_fd_ = -1;  // its answer
  // True while part_ is on the cleanup list; abort() unlinks the part file only then.
  bool registered_ = false;
  // Set by commit() and by abort(), so it means closed, not successful.
  bool finished_ = false;
  std::string error_;  // the Failure of a finished, failed sink
};

// ~Impl does not run for a constructor that throws, so these checks and start() report through
// fail(), whose abort() releases what exists by then. It may be called this early because the
// members start at -1 and false.
NetcdfSink::Impl::Impl(const std::string& final_path, const NcLayout& L)
    : final_(final_path), part_(final_path + ".part") {
  // The layout first: a wrong one is the caller's mistake, told before any
  // process is started.
  if (L.nreal < 1 || L.ny < 1 || L.nx < 1) fail("the ensemble has no realisation or an empty grid");
  // The product is formed in 64 bits: a grid of 50000 by 50000 has 2.5e9 cells, more than an
  // int32_t holds.
  if (static_cast<int64_t>(L.ny) * L.nx > ncproto::kMaxSlab) fail("the grid is too large");
  if (L.x.size() != static_cast<std::size_t>(L.nx) || L.y.size() != static_cast<std::size_t>(L.ny) ||
      L.realization.size() != static_cast<std::size_t>(L.nreal))
    fail("the coordinates do not match the grid and the number of realisations");
  if (L.var_names.empty() || L.var_names.size() != L.var_long_names.size())
    fail("each variable needs a name and a long name");
  if (L.var_names.size() > ncproto::kMaxItems || L.summaries.size() > ncproto::kMaxItems ||
      L.global.size() > ncproto::kMaxItems)
    fail("too many variables or attributes");
  // The coordinate variables take these names in the file, so they count as used from the start.
  std::set<std::string> used{"x", "y", "realization"};
  auto check_name = [&](const std::string& name, bool variable) {
    // nc_name() serves as the test: a name is accepted if it comes back unchanged. "a__b" would
    // come back as "a_b" and is refused.
    if (name.empty() || name != nc_name(name)) fail("'" + name + "' is not a valid NetCDF name");
    if (name.size() > ncproto::kMaxText) fail("a name is too long");
    // Attributes do not share a namespace with variables, so their names are not entered in the
    // set.
    if (variable && !used.insert(name).second) fail("the variable name '" + name + "' is used twice");
  };
  auto check_text = [&](const std::string& text) {
    if (text.size() > ncproto::kMaxText) fail("an attribute text is too long");
  };
  for (std::size_t v = 0; v < L.var_names.size(); ++v) {
    check_name(L.var_names[v], true);
    check_text(L.var_long_names[v]);
  }
  for (const NcSummaryVar& s : L.summaries) {
    check_name(s.name, true);
    check_text(s.long_name);
  }
  for (const NcAttribute& a : L.global) {
    check_name(a.name, false);
    check_text(a.text);
  }

  nreal_ = L.nreal;
  nvar_ = static_cast<int32_t>(L.var_names.size());
  slab_ = static_cast<std::size_t>(L.ny) * static_cast<std::size_t>(L.nx);
  summary_done_.assign(L.summaries.size(), false);
  summary_names_.reserve(L.summaries.size());
  for (const NcSummaryVar& s : L.summaries) summary_names_.push_back(s.name);

  // The order of the fields is the protocol: the counts come before the arrays whose lengths they
  // give. A change here needs the same change in the helper.
  Encoder e;
  e.b.append(ncproto::kMagic, sizeof ncproto::kMagic);
  e.raw(L.nreal);
  e.raw(L.ny);
  e.raw(L.nx);
  e.array(L.x);
  e.array(L.y);
  e.array(L.realization);
  e.raw(static_cast<uint32_t>(L.var_names.size()));
  for (std::size_t v = 0; v < L.var_names.size(); ++v) {
    e.text(L.var_names[v]);
    e.text(L.var_long_names[v]);
  }
  e.raw(static_cast<uint32_t>(L.summaries.size()));
  for (const NcSummaryVar& s : L.summaries) {
    e.text(s.name);
    e.text(s.long_name);
  }
  e.attributes(L.global);
  start(e.b);
}

// Takes resources in an order that lets fail() undo them at each step: the part file's
// registration, the pipes, then the process. The members are set as soon as each one exists.
void NetcdfSink::Impl::start(const std::string& header) {
  std::string missing;
  // Done before anything is registered or opened, so a missing helper leaves nothing to clean up
  // but an older final file.
  helper_ = locate_helper(missing);
  if (helper_.empty()) fail(missing);

  try {
    // Registered before the helper exists, so a stopping signal finds the name on the list by the
    // time the file can appear. registered_ is set only on success, since abort() would otherwise
    // unregister a name that was refused.
    register_part_file(part_.c_str());
  } catch (const Failure& f) {
    fail(f.what());
  }
  registered_ = true;

  int in_p[2] = {-1, -1};
  int out_p[2] = {-1, -1};
  // Close-on-exec keeps our own ends out of the helper. If it inherited the write end of its own
  // input, it would never see the end of that input.
  if (::pipe2(in_p, O_CLOEXEC) != 0) fail(std::string("cannot make a pipe: ") + std::strerror(errno));
  if (::pipe2(out_p, O_CLOEXEC) != 0) {
    // The close() calls may change errno, so it is saved first.
    const int err = errno;
    ::close(in_p[0]);
    ::close(in_p[1]);
    fail(std::string("cannot make a pipe: ") + std::strerror(err));
  }
  for (int* fd : {&in_p[0], &in_p[1], &out_p[0], &out_p[1]}) *fd = above_std(*fd);
  // Stored before the test below, so that abort() closes these two when it fails. The helper's two
  // ends belong to no member and are closed by hand.
  in_fd_ = in_p[1];
  out_fd_ = out_p[0];
  if (in_p[0] < 0 || in_p[1] < 0 || out_p[0] < 0 || out_p[1] < 0) {
    for (const int fd : {in_p[0], out_p[1]})
      if (fd >= 0) ::close(fd);
    fail("cannot make a pipe: out of file descriptors");
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The copies on 0 and 1 do not carry close-on-exec, so they are the pipe ends that survive into
  // the helper.
  posix_spawn_file_actions_adddup2(&actions, in_p[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out_p[1], 1);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  sigset_t dflt;
  sigemptyset(&dflt);
  sigaddset(&dflt, SIGPIPE);
  // The helper would inherit this thread's mask, in which the stopping signals are blocked during
  // the spawn, and could then not be ended by them. An ignored SIGPIPE would be inherited as well,
  // hence the reset to the default.
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &dflt);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  // argv takes pointers to writable characters, which these local copies provide.
  std::string arg0 = helper_;
  std::string arg1 = part_;
  char* argv[] = {arg0.data(), arg1.data(), nullptr};
  pid_t pid = -1;
  // A stopping signal waits until the helper is on the list of children it
  // kills before it unlinks the part files: otherwise the helper could
  // create its part file after the unlink.
  sigset_t stopping;
  sigemptyset(&stopping);
  for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) sigaddset(&stopping, sig);
  sigset_t before;
  pthread_sigmask(SIG_BLOCK, &stopping, &before);
  const int rc = ::posix_spawn(&pid, helper_.c_str(), &actions, &attr, argv, environ);
  if (rc == 0) register_child(pid);
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(in_p[0]);
  ::close(out_p[1]);
  // posix_spawn returns the error number itself. The helper's ends are closed here by now: as long
  // as we held them, reading the answer would never reach its end, and writing to a dead helper
  // would not give EPIPE.
  if (rc != 0) fail("cannot start the NetCDF writer '" + helper_ + "': " + std::strerror(rc));
  pid_ = pid;

  // Comes after pid_ is set, so that a helper that fails on the header is reaped and its answer
  // reported.
  send(header.data(), header.size());
}

NetcdfSink::Impl::Impl(const std::string& final_path, const NcFieldLayout& L)
    : final_(final_path), part_(final_path + ".part") {
  // nreal = 0: maps alone, summaries without realisations.
  if (L.nreal < 0 || L.ny < 1 || L.nx < 1) fail("the ensemble has a negative number of realisations or an empty grid");
  if (static_cast<int64_t>(L.ny) * L.nx > ncproto::kMaxSlab) fail("the grid is too large");
  if (L.x.size() != static_cast<std::size_t>(L.nx) || L.y.size() != static_cast<std::size_t>(L.ny) ||
      L.realization.size() != static_cast<std::size_t>(L.nreal))
    fail("the coordinates do not match the grid and the number of realisations");
  if (L.chunk_y < 1 || L.chunk_y > L.ny || L.chunk_x < 1 || L.chunk_x > L.nx || L.deflate < 0 || L.deflate > 9)
    fail("impossible chunks or compression");
  if (L.nreal == 0 && (!L.vars.empty() || L.summaries.empty())) fail("maps without realisations have only summaries");
  if (L.nreal > 0 && L.vars.empty()) fail("the ensemble has no variable");
  if (L.vars.size() > ncproto::kMaxItems || L.summaries.size() > ncproto::kMaxItems)
    fail("too many variables or summaries");
  // "crs" is reserved even when the layout has none, so whether a name is allowed does not depend
  // on has_crs.
  std::set<std::string> used{"x", "y", "realization", "crs"};
  auto check_atts = [&](const std::vector<NcAttribute>& atts) {
    if (atts.size() > ncproto::kMaxItems) fail("too many attributes");
    for (const NcAttribute& a : atts) {
      if (a.name.empty() || a.name.size() > ncproto::kMaxText) fail("an attribute has no name or too long a one");
      if (a.text.size() > ncproto::kMaxText) fail("the attribute '" + a.name + "' is too long");
    }
  };
  auto check_var = [&](const NcFieldVar& v) {
    if (v.name.empty() || v.name != nc_name(v.name)) fail("'" + v.name + "' is not a valid NetCDF name");
    if (v.name.size() > ncproto::kMaxText) fail("a name is too long");
    if (!used.insert(v.name).second) fail("the variable name '" + v.name + "' is used twice");
    check_atts(v.atts);
  };
  for (const NcFieldVar& v : L.vars) check_var(v);
  // Variables and summaries share one set, so a summary cannot take a variable's name either.
  for (const NcFieldVar& v : L.summaries) check_var(v);
  for (const auto* atts : {&L.x_atts, &L.y_atts, &L.realization_atts, &L.crs_atts, &L.global}) check_atts(*atts);

  // nreal_ stays 0 and summary_done_ stays empty in this layout. put_realisation() and
  // put_summary() therefore refuse every call, and the checks in commit() that belong to them
  // pass.
  field_ = true;
  nx_ = L.nx;
  ny_ = L.ny;
  nvar_ = static_cast<int32_t>(L.vars.size());
  nsum_ = static_cast<int32_t>(L.summaries.size());
  slab_ = static_cast<std::size_t>(L.ny) * static_cast<std::size_t>(L.nx);
  // For 10 realisations, 2 variables, 3 summaries and 100 cells this is (10 * 2 + 3) * 100 = 2300.
  values_due_ = (static_cast<uint64_t>(L.nreal) * static_cast<uint64_t>(nvar_) + static_cast<uint64_t>(nsum_)) *
                static_cast<uint64_t>(slab_);

  Encoder e;
  e.b.append(ncproto::kFieldMagic, sizeof ncproto::kFieldMagic);
  for (const int32_t v : {L.nreal, L.ny, L.nx, L.chunk_y, L.chunk_x, L.deflate}) e.raw(v);
  e.array(L.x);
  e.array(L.y);
  e.array(L.realization);
  e.attributes(L.x_atts);
  e.attributes(L.y_atts);
  e.attributes(L.realization_atts);
  // The flag tells the reader whether a list of crs attributes follows.
  e.raw(static_cast<uint8_t>(L.has_crs ? 1 : 0));
  if (L.has_crs) e.attributes(L.crs_atts);
  // Variables go before summaries, which is also how put_band() numbers its targets: with 2
  // variables, target 2 is the first summary.
  for (const auto* list : {&L.vars, &L.summaries}) {
    e.raw(static_cast<uint32_t>(list->size()));
    for (const NcFieldVar& v : *list) {
      e.text(v.name);
      e.attributes(v.atts);
    }
  }
  e.attributes(L.global);
  start(e.b);
}

void NetcdfSink::Impl::put_band(int32_t target, int32_t index, int32_t row0, int32_t nrows, const float* values) {
  check_open();
  if (!field_) fail("a band of rows is not part of this layout");
  if (target < 0 || target >= nvar_ + nsum_) fail("there is no variable or summary " + std::to_string(target));
  // ny_ - row0 cannot overflow once row0 is known not to be negative, whereas row0 + nrows could.
  // With ny_ 100 and row0 90, up to 10 rows are accepted.
  if (nrows < 1 || row0 < 0 || nrows > ny_ - row0 || values == nullptr) fail("a band of rows lies outside the grid");
  // Five int32_t with the tag first, 20 bytes in all, followed by nrows * nx_ floats.
  const int32_t head[5] = {static_cast<int32_t>(ncproto::kBand), target, index, row0, nrows};
  send(head, sizeof head);
  const std::size_t n = static_cast<std::size_t>(nrows) * static_cast<std::size_t>(nx_);
  send(values, n * sizeof(float));
  values_sent_ += n;
}

// A sink dropped without commit() leaves no part file. An older final file stays, unlike after
// fail().
NetcdfSink::Impl::~Impl() {
  if (!finished_) abort();
}

// The stored error is tested first, so calls after a failure repeat its message instead of saying
// that the file was finished.
void NetcdfSink::Impl::check_open() const {
  if (!error_.empty()) throw Failure(error_);
  if (finished_) throw Failure("cannot write '" + final_ + "': the file was already finished");
}

// Writes all n bytes or throws. A pipe may take only part of a block, hence the loop, and write()
// waits while the pipe is full, so the helper sets the pace.
void NetcdfSink::Impl::send(const void* data, std::size_t n) {
  SigpipeHold hold;
  const char* p = static_cast<const char*>(data);
  while (n > 0) {
    const ssize_t w = ::write(in_fd_, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      // Saved because swallow() makes a system call that can change errno.
      const int err = errno;
      if (err == EPIPE) hold.swallow();
      fail_from_helper(std::strerror(err));
    }
    p += w;
    n -= static_cast<std::size_t>(w);
  }
}

// Accepts the realisations strictly in the order 0, 1, 2 and so on, each with one map per variable
// in the order of var_names.
void NetcdfSink::Impl::put_realisation(int32_t i, const std::vector<const float*>& values) {
  check_open();
  if (i != next_real_)
    fail("realisation " + std::to_string(i) + " came out of order (expected " + std::to_string(next_real_) + ")");
  if (i >= nreal_) fail("more realisations than the " + std::to_string(nreal_) + " announced");
  if (values.size() != static_cast<std::size_t>(nvar_))
    fail("realisation " + std::to_string(i) + " has " + std::to_string(values.size()) + " variables, not " +
         std::to_string(nvar_));
  // The pointers are all looked at before the record's head goes out, so a record is not begun
  // that cannot be completed.
  for (const float* v : values)
    if (v == nullptr) fail("realisation " + std::to_string(i) + " has no values");
  const uint32_t tag = ncproto::kRealisation;
  // The tag and the index, four bytes each, copied with memcpy so that their types and alignment
  // do not matter.
  char head[8];
  std::memcpy(head, &tag, 4);
  std::memcpy(head + 4, &i, 4);
  send(head, sizeof head);
  for (const float* v : values) send(v, slab_ * sizeof(float));
  values_sent_ += static_cast<uint64_t>(nvar_) * slab_;
  ++next_real_;
}

// Summaries may come in any order and between realisations, but each one exactly once.
void NetcdfSink::Impl::put_summary(int32_t s, const float* values) {
  check_open();
  if (s < 0 || static_cast<std::size_t>(s) >= summary_done_.size()) fail("there is no summary " + std::to_string(s));
  if (summary_done_[static_cast<std::size_t>(s)])
    fail("the summary '" + summary_names_[static_cast<std::size_t>(s)] + "' was given twice");
  if (values == nullptr) fail("the summary '" + summary_names_[static_cast<std::size_t>(s)] + "' has no values");
  const uint32_t tag = ncproto::kSummary;
  char head[8];
  std::memcpy(head, &tag, 4);
  std::memcpy(head + 4, &s, 4);
  send(head, sizeof head);
  send(values, slab_ * sizeof(float));
  values_sent_ += slab_;
  summary_done_[static_cast<std::size_t>(s)] = true;
}

// Checks that everything was given, ends the stream, waits for the helper's confirmation and only
// then renames. Until the rename a failure loses the part file and never leaves an incomplete
// final file.
void NetcdfSink::Impl::commit() {
  check_open();
  if (next_real_ != nreal_)
    fail("only " + std::to_string(next_real_) + " of " + std::to_string(nreal_) + " realisations were given");
  for (std::size_t s = 0; s < summary_done_.size(); ++s)
    if (!summary_done_[s]) fail("the summary '" + summary_names_[s] + "' was not given");
  if (field_ && values_sent_ != values_due_)
    fail(std::to_string(values_sent_) + " of the " + std::to_string(values_due_) + " values were given");
  // Marks the stream as complete. A closed pipe alone would look the same as this process having
  // died halfway.
  const uint32_t tag = ncproto::kEnd;
  send(&tag, sizeof tag);

  int status = 0;
  const std::string answer = finish_helper(&status);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) fail(helper_trouble(status, answer, ""));
  unsigned long long confirmed = 0;
  // After 2300 values the answer must begin with "ok 2300"; a good exit status alone is not
  // enough.
  if (std::sscanf(answer.c_str(), "ok %llu", &confirmed) != 1 || confirmed != values_sent_)
    fail("the NetCDF writer '" + helper_ + "' did not confirm writing all " + std::to_string(values_sent_) + " values");
  // Both names lie in the same directory, so the rename replaces an older file in one step.
  if (std::rename(part_.c_str(), final_.c_str()) != 0) {
    const int err = errno;
    fail(std::strerror(err));
  }
  // Only after the rename: a stopping signal before it must still find the part file on the list.
  unregister_part_file(part_.c_str());
  registered_ = false;
  finished_ = true;
}

// Closing the input comes first, as the helper may wait for its end. The answer is then read to
// its end before the wait, so a helper that is still writing cannot block on a full pipe while we
// wait for it.
std::string NetcdfSink::Impl::finish_helper(int* status) {
  if (in_fd_ >= 0) {
    ::close(in_fd_);
    in_fd_ = -1;
  }
  std::string answer;
  if (out_fd_ >= 0) {
    char buf[4096];
    for (;;) {
      const ssize_t n = ::read(out_fd_, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      // Past the limit the text is dropped but the reading goes on, which keeps the helper from
      // blocking. The limit is tested before the append, so up to 8191 bytes may be kept.
      if (answer.size() < 4096) answer.append(buf, static_cast<std::size_t>(n));
    }
    ::close(out_fd_);
    out_fd_ = -1;
  }
  *status = 0;
  if (pid_ > 0) {
    // Taken off the list before it is reaped: afterwards the system may give the number to another
    // process, which a stopping signal would then kill.
    unregister_child(pid_);
    while (::waitpid(pid_, status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
  }
  return answer;
}

// Picks the most telling reason: the helper's own message, then the signal that killed it, then
// its exit status, and the write error only if none of these is there.
std::string NetcdfSink::Impl::helper_trouble(int status, const std::string& answer,
                                             const std::string& write_error) const {
  if (answer.rfind("error: ", 0) == 0) {
    // Drops the seven characters of the prefix and keeps one line: "error: disk full\nmore" gives
    // "disk full".
    std::string what = answer.substr(7);
    const std::size_t end = what.find('\n');
    if (end != std::string::npos) what.erase(end);
    if (!what.empty()) return what;
  }
  if (WIFSIGNALED(status))
    return "the NetCDF writer '" + helper_ + "' was killed by signal " + std::to_string(WTERMSIG(status)) + " (" +
           strsignal(WTERMSIG(status)) + ")";
  if (WIFEXITED(status) && WEXITSTATUS(status) != 0)
    return "the NetCDF writer '" + helper_ + "' failed (exit status " + std::to_string(WEXITSTATUS(status)) + ")";
  return "lost the NetCDF writer '" + helper_ + "'" + (write_error.empty() ? "" : ": " + write_error);
}

// A failed write usually means that the helper has ended, so its answer and status are collected
// first; abort() would throw them away.
void NetcdfSink::Impl::fail_from_helper(const std::string& write_error) {
  int status = 0;
  const std::string answer = finish_helper(&status);
  fail(helper_trouble(status, answer, write_error));
}

// Every failure ends here. An older final file is removed as well, so that it cannot be taken for
// the result of this run, and the message is kept for check_open().
void NetcdfSink::Impl::fail(const std::string& what) {
  abort();
  remove_quietly(final_);
  error_ = "cannot write '" + final_ + "': " + what;
  throw Failure(error_);
}

// Can be called at any stage and more than once, because each step tests its member and resets it.
// The helper is killed and reaped before the unlink; otherwise it could create the part file
// again.
void NetcdfSink::Impl::abort() noexcept {
  if (in_fd_ >= 0) {
    ::close(in_fd_);
    in_fd_ = -1;
  }
  if (out_fd_ >= 0) {
    ::close(out_fd_);
    out_fd_ = -1;
  }
  if (pid_ > 0) {
    unregister_child(pid_);
    ::kill(pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
  }
  if (registered_) {
    // Unlinked before it leaves the list, so a stopping signal in between still knows the name.
    remove_quietly(part_);
    unregister_part_file(part_.c_str());
    registered_ = false;
  }
  finished_ = true;
}

NetcdfSink::NetcdfSink(const std::string& final_path, const NcLayout& layout)
    : impl_(std::make_unique<Impl>(final_path, layout)) {}

NetcdfSink::NetcdfSink(const std::string& final_path, const NcFieldLayout& layout)
    : impl_(std::make_unique<Impl>(final_path, layout)) {}

// Defined here because unique_ptr needs the complete Impl to delete it.
NetcdfSink::~NetcdfSink() = default;

void NetcdfSink::put_realisation(int32_t i, const std::vector<const float*>& values) {
  impl_->put_realisation(i, values);
}

void NetcdfSink::put_summary(int32_t s, const float* values) { impl_->put_summary(s, values); }

void NetcdfSink::put_band(int32_t target, int32_t index, int32_t row0, int32_t nrows, const float* values) {
  impl_->put_band(target, index, row0, nrows, values);
}

void NetcdfSink::commit() { impl_->commit(); }

void NetcdfSink::abort() noexcept { impl_->abort(); }

}  // namespace bandsim
