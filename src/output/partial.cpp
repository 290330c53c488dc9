// The partial-summary files of a split ensemble; see partial.hpp.
#include "bandsim/output/partial.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

#include "bandsim/core/bytes.hpp"
#include "bandsim/core/failure.hpp"
#include "bandsim/output/cleanup.hpp"
#include "bandsim/platform/platform.hpp"

namespace bandsim {

namespace {

// Eight bytes without a terminating null, so the code uses sizeof and memcmp rather than string
// functions.
constexpr char kMagic[8] = {'B', 'S', 'P', 'A', 'R', 'T', 'L', '\n'};
// Magic, version and engine take 16 bytes; run hash, index, count, first, size and payload length
// take 48, giving 64. It must change with the fields written below.
constexpr std::size_t kHeaderBytes = 8 + 4 + 4 + 6 * 8;  // up to the payload

}  // namespace

// The fields must be written in the order in which read_partial_file takes them. The file is 64
// header bytes, the payload and an 8-byte checksum, so an empty payload gives 72 bytes.
void write_partial_file(const std::string& dir, const PartialHeader& h, const std::vector<unsigned char>& payload) {
  const std::string path = (std::filesystem::path(dir) / kPartialName).string();
  const std::string part = path + ".part";
  std::vector<unsigned char> b;
  b.reserve(kHeaderBytes + payload.size() + 8);
  ByteWriter w(b);
  w.bytes(kMagic, sizeof kMagic);
  w.u32(kPartialVersion);
  w.u32(static_cast<uint32_t>(h.engine));
  w.u64(h.run_hash);
  w.u64(h.index);
  w.u64(h.count);
  w.u64(h.first);
  w.u64(h.size);
  w.u64(payload.size());
  w.bytes(payload.data(), payload.size());
  // The checksum is computed before it is appended, so it covers everything except itself.
  w.u64(fnv1a64_words(b.data(), b.size()));
  // Listed before the file is created, so that a stopping signal finds no moment when the file
  // exists but is unknown.
  register_part_file(part.c_str());
  // Always throws, so the code after a failing call is not reached. The error number is passed in
  // by value because the removal may change errno. The file is removed before its slot is freed,
  // to stay covered until it is gone.
  const auto fail = [&](int err) {
    std::remove(part.c_str());
    unregister_part_file(part.c_str());
    throw Failure("cannot write '" + path + "': " + std::strerror(err != 0 ? err : EIO));
  };
  std::FILE* f = std::fopen(part.c_str(), "wb");
  if (f == nullptr) fail(errno);
  errno = 0;
  const bool written = std::fwrite(b.data(), 1, b.size(), f) == b.size();
  const int err = errno;
  // fclose stands first in the condition so that the stream is closed after a short write too. The
  // error of the write, saved before closing, takes precedence over that of fclose.
  if (std::fclose(f) != 0 || !written) fail(err != 0 ? err : errno);
  if (platform::replace_file(part, path) != 0) fail(errno);
  unregister_part_file(part.c_str());
}

// Accepts either the directory of a part or the file itself. The checks run from the general to
// the particular, so that a foreign file, a cut one and another version each get their own message
// instead of a checksum error.
PartialFile read_partial_file(const std::string& part) {
  PartialFile p;
  std::error_code ec;
  const bool is_dir = std::filesystem::is_directory(part, ec);
  p.path = is_dir ? (std::filesystem::path(part) / kPartialName).string() : part;
  p.dir = is_dir ? part : std::filesystem::path(part).parent_path().string();
  // A bare file name has an empty parent path, which stands for the current directory.
  if (p.dir.empty()) p.dir.push_back('.');
  std::ifstream in(p.path, std::ios::binary);
  if (!in) {
    std::string m = "part '";
    m.append(p.path).append("': cannot be read: ").append(std::strerror(errno != 0 ? errno : ENOENT));
    throw Failure(m);
  }
  in.seekg(0, std::ios::end);
  const std::streamoff end = in.tellg();
  in.seekg(0, std::ios::beg);
  // A failed tellg gives -1; the buffer then stays empty and the check after the read refuses the
  // file.
  std::vector<unsigned char> b(end > 0 ? static_cast<std::size_t>(end) : 0);
  in.read(reinterpret_cast<char*>(b.data()), static_cast<std::streamsize>(b.size()));
  if (!in || end < 0) throw Failure("part '" + p.path + "': cannot be read");
  const auto refuse = [&p](const std::string& why) {
    std::string m = "part '";
    m.append(p.path).append("': ").append(why);
    throw Failure(m);
  };
  if (b.size() < sizeof kMagic || std::memcmp(b.data(), kMagic, sizeof kMagic) != 0)
    refuse("not a partial summary of bandsim (no partial.bsp header)");
  if (b.size() < kHeaderBytes + 8) refuse("truncated: " + std::to_string(b.size()) + " bytes");
  ByteReader r(b.data() + sizeof kMagic, b.size() - sizeof kMagic);
  const uint32_t version = r.u32();
  if (version != kPartialVersion)
    refuse("version " + std::to_string(version) + " of the partial summary; this bandsim reads version " +
           std::to_string(kPartialVersion));
  const uint32_t engine = r.u32();
  p.header.run_hash = r.u64();
  p.header.index = r.u64();
  p.header.count = r.u64();
  p.header.first = r.u64();
  p.header.size = r.u64();
  const uint64_t len = r.u64();
  // Testing len against the file size first keeps the sum in the second comparison from wrapping
  // round on a huge damaged length. A payload of 100 bytes needs a file of exactly 64 + 100 + 8 =
  // 172.
  if (len > b.size() || b.size() != kHeaderBytes + len + 8)
    refuse(b.size() < kHeaderBytes + len + 8
               ? "truncated: " + std::to_string(b.size()) + " bytes of " + std::to_string(kHeaderBytes + len + 8)
               : "longer than its header says: damaged");
  ByteReader tail(b.data() + b.size() - 8, 8);
  if (tail.u64() != fnv1a64_words(b.data(), b.size() - 8)) refuse("damaged: its checksum does not match its content");
  // Compared as a plain number, so only a known engine is ever cast to the enum.
  if (engine != static_cast<uint32_t>(PartialEngine::Classic) && engine != static_cast<uint32_t>(PartialEngine::Field))
    refuse("an unknown engine " + std::to_string(engine));
  p.header.engine = static_cast<PartialEngine>(engine);
  p.payload.assign(b.begin() + static_cast<std::ptrdiff_t>(kHeaderBytes),
                   b.begin() + static_cast<std::ptrdiff_t>(kHeaderBytes + len));
  return p;
}

// Hands each part to take in the order given, not in task order, and its payload is available only
// during that call. The returned parts are in task order with empty payloads. Checks on the whole
// set come after the loop, so take may already have run when this throws.
std::vector<PartialFile> read_parts(const std::vector<std::string>& parts,
                                    const std::function<void(PartialFile&)>& take) {
  if (parts.empty()) throw Failure("no parts to merge");
  std::vector<PartialFile> got;  // headers only, in the order given
  std::vector<std::size_t> by_index;
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  for (const std::string& s : parts) {
    PartialFile p = read_partial_file(s);
    if (!got.empty()) {
      const PartialHeader& h0 = got.front().header;
      if (p.header.engine != h0.engine || p.header.run_hash != h0.run_hash || p.header.count != h0.count)
        throw Failure("part '" + p.path + "' is of another run than '" + got.front().path +
                      "' (another input, seed, realisation count, split or option)");
    } else {
      // The first part fixes the number of tasks for the rest. The bound of 2^24 = 16777216 limits
      // the table that a damaged count could ask for.
      if (p.header.count < 1 || p.header.count > (1u << 24)) throw Failure("part '" + p.path + "': damaged task count");
      by_index.assign(static_cast<std::size_t>(p.header.count), kNone);
    }
    if (p.header.index >= by_index.size()) throw Failure("part '" + p.path + "': task out of range");
    std::size_t& slot = by_index[static_cast<std::size_t>(p.header.index)];
    if (slot != kNone)
      throw Failure("part '" + p.path + "' is task " + std::to_string(p.header.index) + " of " +
                    std::to_string(p.header.count) + ", given already as '" + got[slot].path + "'");
    // The position p will have once it is pushed below. Parts given as tasks 2, 0, 1 make by_index
    // 1, 2, 0, so the final order is got[1], got[2], got[0].
    slot = got.size();
    if (take) take(p);
    // Swapping with an empty vector releases the memory, which clear() would keep; otherwise the
    // payloads of all parts could pile up.
    std::vector<unsigned char>().swap(p.payload);
    got.push_back(std::move(p));
  }
  // Repeated and out-of-range tasks were refused above, so only missing ones are left to find.
  for (std::size_t i = 0; i < by_index.size(); ++i) {
    if (by_index[i] == kNone)
      throw Failure("task " + std::to_string(i) + " of " + std::to_string(by_index.size()) + " is missing (" +
                    std::to_string(got.size()) + " parts given)");
  }
  std::vector<PartialFile> ordered;
  ordered.reserve(got.size());
  for (const std::size_t at : by_index) ordered.push_back(got[at]);
  // The tasks' realisations follow each other without a gap.
  for (std::size_t i = 1; i < ordered.size(); ++i) {
    // If task 0 has first 0 and size 10, task 1 must have first 10; both a gap and an overlap are
    // refused.
    const PartialHeader& a = ordered[i - 1].header;
    if (ordered[i].header.first != a.first + a.size)
      throw Failure("part '" + ordered[i].path + "': its realisations do not follow those of task " +
                    std::to_string(i - 1));
  }
  return ordered;
}

}  // namespace bandsim
