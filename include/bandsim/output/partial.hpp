// The partial-summary file a task of a split ensemble (--slice I/N) leaves
// in its output directory for `bandsim merge`.
//
// Layout, every number little-endian:
//   magic "BSPARTL\n" (8 bytes), version (u32), engine (u32), run hash
//   (u64), task I (u64), tasks N (u64), first realisation (u64), how many
//   (u64), payload length (u64), payload, the FNV-1a 64 checksum of every
//   byte before it (u64, over 64-bit words: core/bytes.hpp fnv1a64_words).
// The run hash identifies the run that was split (its input bytes, seed,
// realisation count, N and every option that changes an output), so that
// the parts of one run, and only those, merge. The file is written as
// NAME.part and renamed when complete.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace bandsim {

inline constexpr const char* kPartialName = "partial.bsp";
inline constexpr uint32_t kPartialVersion = 1;
enum class PartialEngine : uint32_t { Classic = 1, Field = 2 };

struct PartialHeader {
  PartialEngine engine = PartialEngine::Classic;
  uint64_t run_hash = 0;
  uint64_t index = 0;  // I
  uint64_t count = 0;  // N
  uint64_t first = 0;  // the first realisation of the task (1-based)
  uint64_t size = 0;   // realisations of the task
};

struct PartialFile {
  std::string path;  // as named on the command line (a directory's partial.bsp)
  std::string dir;   // the directory holding it
  PartialHeader header;
  std::vector<unsigned char> payload;
};

// Writes dir/partial.bsp. Throws Failure naming the file.
void write_partial_file(const std::string& dir, const PartialHeader& h, const std::vector<unsigned char>& payload);

// Reads one part: PART is a task's output directory or its partial file.
// Throws Failure naming it when it is missing, not a partial file, of
// another version, truncated or damaged (size or checksum).
PartialFile read_partial_file(const std::string& part);

// Reads every part, one at a time, and checks that they are the N tasks of
// one run: one engine and run hash (a part of another run is named), each
// task 0..N-1 once (a task given twice or missing is named), their
// realisations one block after another. Each part, once checked, goes to
// take (in the order given; it may consume the payload), so that only one
// payload is held at a time. Returns the parts without their payloads in
// task order. Throws Failure.
std::vector<PartialFile> read_parts(const std::vector<std::string>& parts,
                                    const std::function<void(PartialFile&)>& take);

}  // namespace bandsim
