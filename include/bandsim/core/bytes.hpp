// Little-endian bytes of numbers and strings, written to and read from a
// buffer whatever the machine's byte order, and the FNV-1a 64-bit hash:
// the stuff of the partial-summary files that the parts of a split
// ensemble leave for their merge.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bandsim/core/failure.hpp"

namespace bandsim {

inline constexpr uint64_t kFnvOffset = 14695981039346656037ull;
// FNV-1a 64 of n bytes, continuing from h.
inline uint64_t fnv1a64(const void* data, std::size_t n, uint64_t h = kFnvOffset) {
  const auto* p = static_cast<const unsigned char*>(data);
  for (std::size_t i = 0; i < n; ++i) {
    h ^= p[i];
    h *= 1099511628211ull;
  }
  return h;
}
// The checksum of large files: FNV-1a 64 taken over the bytes' little-endian
// 64-bit words (the last n mod 8 bytes one by one), eight times faster than
// over bytes and as sensitive to a changed byte.
inline uint64_t fnv1a64_words(const void* data, std::size_t n) {
  const auto* p = static_cast<const unsigned char*>(data);
  uint64_t h = kFnvOffset;
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t w = 0;
    if constexpr (std::endian::native == std::endian::little) {
      std::memcpy(&w, p + i, 8);
    } else {
      for (int b = 0; b < 8; ++b) w |= static_cast<uint64_t>(p[i + b]) << (8 * b);
    }
    h ^= w;
    h *= 1099511628211ull;
  }
  return fnv1a64(p + i, n - i, h);
}

class ByteWriter {
 public:
  explicit ByteWriter(std::vector<unsigned char>& out) : out_(out) {}
  void u64(uint64_t v) {
    for (int i = 0; i < 8; ++i) out_.push_back(static_cast<unsigned char>(v >> (8 * i)));
  }
  void u32(uint32_t v) {
    for (int i = 0; i < 4; ++i) out_.push_back(static_cast<unsigned char>(v >> (8 * i)));
  }
  void i64(int64_t v) { u64(static_cast<uint64_t>(v)); }
  void i32(int32_t v) { u32(static_cast<uint32_t>(v)); }
  void i16(int16_t v) {
    const auto u = static_cast<uint16_t>(v);
    out_.push_back(static_cast<unsigned char>(u));
    out_.push_back(static_cast<unsigned char>(u >> 8));
  }
  void f64(double v) { u64(std::bit_cast<uint64_t>(v)); }
  void f32(float v) { u32(std::bit_cast<uint32_t>(v)); }
  void bytes(const void* p, std::size_t n) {
    const auto* b = static_cast<const unsigned char*>(p);
    out_.insert(out_.end(), b, b + n);
  }
  void str(std::string_view s) {
    u64(s.size());
    bytes(s.data(), s.size());
  }
  // A block of bytes with its length in front.
  void blob(const std::vector<unsigned char>& b) {
    u64(b.size());
    bytes(b.data(), b.size());
  }

 private:
  std::vector<unsigned char>& out_;
};

// Reads what a ByteWriter wrote; reading beyond the end throws Failure.
class ByteReader {
 public:
  ByteReader(const unsigned char* data, std::size_t size) : p_(data), end_(data + size) {}
  uint64_t u64() {
    need(8);
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v |= static_cast<uint64_t>(p_[i]) << (8 * i);
    p_ += 8;
    return v;
  }
  uint32_t u32() {
    need(4);
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(p_[i]) << (8 * i);
    p_ += 4;
    return v;
  }
  int64_t i64() { return static_cast<int64_t>(u64()); }
  int32_t i32() { return static_cast<int32_t>(u32()); }
  int16_t i16() {
    need(2);
    const auto u = static_cast<uint16_t>(p_[0] | (p_[1] << 8));
    p_ += 2;
    return static_cast<int16_t>(u);
  }
  double f64() { return std::bit_cast<double>(u64()); }
  float f32() { return std::bit_cast<float>(u32()); }
  const unsigned char* take(std::size_t n) {
    need(n);
    const unsigned char* at = p_;
    p_ += n;
    return at;
  }
  std::string str() {
    const uint64_t n = u64();
    need(n);
    std::string s(reinterpret_cast<const char*>(p_), static_cast<std::size_t>(n));
    p_ += n;
    return s;
  }
  // A block written by ByteWriter::blob: its bytes stay in the buffer.
  std::pair<const unsigned char*, std::size_t> blob() {
    const uint64_t n = u64();
    return {take(static_cast<std::size_t>(n)), static_cast<std::size_t>(n)};
  }
  bool done() const { return p_ == end_; }

 private:
  void need(uint64_t n) const {
    if (n > static_cast<uint64_t>(end_ - p_)) throw Failure("the data end too early");
  }
  const unsigned char* p_;
  const unsigned char* end_;
};

}  // namespace bandsim
