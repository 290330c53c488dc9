// The GeoTIFF writer; see geotiff.hpp.
#include "bandsim/field/geotiff.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "bandsim/core/failure.hpp"
#include "bandsim/output/cleanup.hpp"
#include "bandsim/pictures/svg.hpp"
#include "part_file.hpp"

namespace bandsim::field {

namespace {

// Writes a grid of 32-bit floats as an uncompressed GeoTIFF, one strip for each row of each band,
// under a .part name until it is complete. The constructor settles on classic TIFF or BigTIFF and
// writes the header; put_rows() sends rows to places computed from band and row; finish() adds the
// directory behind the last strip, points the header at it and renames the file. Rows may come in
// any order, but finish() refuses a raster with a row missing. Write errors go through fail(),
// which abandons the part file before it throws, and destroying an unfinished writer abandons it
// too.
enum Type : uint16_t { kAscii = 2, kShort = 3, kLong = 4, kDouble = 12, kLong8 = 16 };

// One directory entry and its values, as bytes in the machine's (little-endian) order.
struct Entry {
  uint16_t tag = 0;
  uint16_t type = 0;
  // Counts values, not bytes: three doubles give a count of 3 and 24 bytes.
  uint64_t count = 0;
  // Its size decides in finish() whether the values sit inside the entry or behind the directory.
  std::string bytes;
};

// T must be as wide as the TIFF type named beside it (uint16_t for kShort, uint32_t for kLong,
// uint64_t for kLong8, double for kDouble), because the bytes are copied as they lie in memory.
template <class T>
Entry entry(uint16_t tag, uint16_t type, const std::vector<T>& v) {
  Entry e{tag, type, v.size(), std::string(reinterpret_cast<const char*>(v.data()), v.size() * sizeof(T))};
  return e;
}
// TIFF counts the closing NUL of a text among its values, so "abc" has a count of 4.
Entry ascii(uint16_t tag, const std::string& s) {
  Entry e{tag, kAscii, s.size() + 1, s};
  e.bytes.push_back('\0');
  return e;
}

}  // namespace

GeoTiffWriter::GeoTiffWriter(const std::string& path, const FieldGrid& grid, const Crs& crs,
                             std::vector<std::string> band_names, std::string units, bool big)
    : path_(path),
      part_(path + ".part"),
      grid_(grid),
      crs_(crs),
      bands_(std::move(band_names)),
      units_(std::move(units)) {
  // Checked before the part file is opened, so that a refused raster leaves nothing behind.
  if (bands_.empty() || grid.rows < 1 || grid.columns < 1) throw Failure("cannot write '" + path_ + "': no raster");
  // Widened to 64 bits before multiplying. One band of 32500 x 32500 is 4225000000 bytes, which
  // with the 64 MB margin stays under 2^32 and is written as classic TIFF; 33000 x 33000 is
  // 4356000000 bytes and needs BigTIFF.
  const auto data = static_cast<uint64_t>(bands_.size()) * static_cast<uint64_t>(grid.rows) *
                    static_cast<uint64_t>(grid.columns) * 4u;
  // The directory's tables and tags stay well under 64 MB.
  big_ = big || data + (uint64_t{64} << 20) > (uint64_t{1} << 32);
  // Zero marks a strip not yet given. No real strip can start there, as the header takes the first
  // 8 or 16 bytes.
  offsets_.assign(bands_.size() * static_cast<std::size_t>(grid.rows), 0);
  // On the list a stopping signal removes, while there is room on it (the
  // sink's abandon() removes the file in any case).
  f_ = open_part_file(path_, part_);
  // The header; the directory's offset is filled in by finish().
  char head[16] = {'I', 'I'};
  std::size_t n = 8;
  // BigTIFF has version 43, an offset size of 8, a zero, and an 8-byte directory offset at byte 8;
  // classic TIFF has version 42 and a 4-byte offset at byte 4.
  if (big_) {
    const uint16_t v[3] = {43, 8, 0};
    std::memcpy(head + 2, v, sizeof v);
    n = 16;
  } else {
    const uint16_t v = 42;
    std::memcpy(head + 2, &v, 2);
  }
  write_at_end(head, n);
  data_ = end_;
}

GeoTiffWriter::~GeoTiffWriter() {
  if (!done_) abandon();
}

// Once the writer is done, abandon() returns at once, so a late call to put_rows() or finish()
// throws without touching the finished file.
void GeoTiffWriter::fail(const std::string& what) {
  abandon();
  throw Failure("cannot write '" + path_ + "': " + what);
}

// Writes wherever the file position stands and only counts on that being end_; after put_rows()
// has moved it, seek(end_) must come first.
void GeoTiffWriter::write_at_end(const void* data, std::size_t n) {
  if (n > 0 && std::fwrite(data, 1, n, f_) != n) fail(std::strerror(errno));
  end_ += n;
}

// The plain fseek takes a long, which has 32 bits on Windows and could not reach the far strips of
// a BigTIFF.
void GeoTiffWriter::seek(uint64_t at) {
#ifdef _WIN32
  const int rc = _fseeki64(f_, static_cast<long long>(at), SEEK_SET);
#else
  const int rc = fseeko(f_, static_cast<off_t>(at), SEEK_SET);
#endif
  if (rc != 0) fail(std::strerror(errno));
}

void GeoTiffWriter::put_rows(std::size_t band, int64_t row0, int64_t nrows, const float* values) {
  if (done_) fail("the file was already finished");
  if (band >= bands_.size() || row0 < 0 || nrows < 0 || row0 + nrows > grid_.rows) fail("rows outside the raster");
  const auto nc = static_cast<std::size_t>(grid_.columns);
  const uint64_t strip_bytes = nc * sizeof(float);
  // Every strip has its place, whatever order the rows come in, so that
  // the file is the same bytes for any order; the file's first row is the
  // north row.
  for (int64_t r = row0; r < row0 + nrows; ++r) {
    // With 3 rows, row 0 of band 1 is strip 1 * 3 + (3 - 1 - 0) = 5; at 10 columns in a classic
    // file it starts at byte 8 + 5 * 40 = 208.
    const std::size_t strip =
        band * static_cast<std::size_t>(grid_.rows) + static_cast<std::size_t>(grid_.rows - 1 - r);
    offsets_[strip] = data_ + strip * strip_bytes;
    seek(offsets_[strip]);
    if (std::fwrite(values + static_cast<std::size_t>(r - row0) * nc, 1, strip_bytes, f_) != strip_bytes)
      fail(std::strerror(errno));
  }
}

void GeoTiffWriter::finish() {
  if (done_) fail("the file was already finished");
  for (const uint64_t o : offsets_)
    if (o == 0) fail("a row of the raster was never given");
  // put_rows() leaves end_ alone, and the last row given may lie anywhere in the file, so the end
  // of the strips is computed from the layout.
  end_ = data_ + offsets_.size() * static_cast<uint64_t>(grid_.columns) * 4u;
  seek(end_);
  const auto nb = static_cast<uint16_t>(bands_.size());
  const auto rows = static_cast<uint32_t>(grid_.rows);
  const auto cols = static_cast<uint32_t>(grid_.columns);
  const uint64_t strip_bytes = static_cast<uint64_t>(cols) * 4u;

  // TIFF wants a directory's entries in ascending order of tag. They are pushed in that order and
  // not sorted later, so a new tag has to be inserted at its number's place.
  std::vector<Entry> e;
  e.push_back(entry<uint32_t>(256, kLong, {cols}));
  e.push_back(entry<uint32_t>(257, kLong, {rows}));
  e.push_back(entry(258, kShort, std::vector<uint16_t>(nb, 32)));
  e.push_back(entry<uint16_t>(259, kShort, {1}));  // no compression
  e.push_back(entry<uint16_t>(262, kShort, {1}));  // black is zero
  if (big_) {
    e.push_back(entry(273, kLong8, offsets_));
  } else {
    // The offsets fit in 32 bits here, since the constructor turns to BigTIFF before the data and
    // the directory could pass 4 GB.
    std::vector<uint32_t> o(offsets_.begin(), offsets_.end());
    e.push_back(entry(273, kLong, o));
  }
  e.push_back(entry<uint16_t>(277, kShort, {nb}));
  e.push_back(entry<uint32_t>(278, kLong, {1}));
  if (big_) {
    e.push_back(entry(279, kLong8, std::vector<uint64_t>(offsets_.size(), strip_bytes)));
  } else {
    e.push_back(entry(279, kLong, std::vector<uint32_t>(offsets_.size(), static_cast<uint32_t>(strip_bytes))));
  }
  e.push_back(entry<uint16_t>(284, kShort, {static_cast<uint16_t>(nb > 1 ? 2 : 1)}));  // separate planes
  if (nb > 1) e.push_back(entry(338, kShort, std::vector<uint16_t>(nb - 1u, 0)));      // unspecified extra samples
  e.push_back(entry(339, kShort, std::vector<uint16_t>(nb, 3)));                       // IEEE float
  e.push_back(entry<double>(33550, kDouble, {grid_.cell_x, grid_.cell_y, 0.0}));
  // The tie point joins the raster's top left corner to the map, while origin_y is the south edge:
  // an origin of 100 with 50 rows of 2 gives a top of 200.
  const double top = grid_.origin_y + static_cast<double>(grid_.rows) * grid_.cell_y;
  e.push_back(entry<double>(33922, kDouble, {0.0, 0.0, 0.0, grid_.origin_x, top, 0.0}));

  // GeoKeys: model type, raster type (pixel is area), the CRS.
  std::vector<std::array<uint16_t, 4>> keys;
  std::string geo_ascii;
  // A where of 0 means that value is the key's value itself; otherwise where names the tag that
  // holds it, count is its length and value its starting index there.
  auto key = [&keys](uint16_t id, uint16_t where, uint16_t count, uint16_t value) {
    keys.push_back({id, where, count, value});
  };
  const bool has_crs = !crs_.wkt.empty();
  if (has_crs) key(1024, 0, 1, crs_.geographic ? 2 : 1);
  key(1025, 0, 1, 1);
  if (has_crs && crs_.epsg > 0 && crs_.epsg < 32767) {
    key(crs_.geographic ? 2048 : 3072, 0, 1, static_cast<uint16_t>(crs_.epsg));
  } else if (has_crs) {
    // Without a usable EPSG code the CRS key gets 32767, GeoTIFF's user-defined code, and the WKT
    // travels as text, closed by the bar that ends each string in the GeoTIFF text tag.
    geo_ascii = "ESRI PE String = " + crs_.wkt + "|";
    key(1026, 34737, static_cast<uint16_t>(std::min<std::size_t>(geo_ascii.size(), 65535)), 0);
    key(crs_.geographic ? 2048 : 3072, 0, 1, 32767);
  }
  std::sort(keys.begin(), keys.end());
  // Four shorts of header, the last being the number of keys, then four shorts a key: three keys
  // make 16 shorts.
  std::vector<uint16_t> dir{1, 1, 0, static_cast<uint16_t>(keys.size())};
  for (const auto& k : keys) dir.insert(dir.end(), k.begin(), k.end());
  e.push_back(entry(34735, kShort, dir));
  if (!geo_ascii.empty()) e.push_back(ascii(34737, geo_ascii));
  std::string meta = "<GDALMetadata>\n";
  for (std::size_t b = 0; b < bands_.size(); ++b) {
    meta += "  <Item name=\"DESCRIPTION\" sample=\"" + std::to_string(b) + "\" role=\"description\">" +
            pictures::esc(bands_[b]) + "</Item>\n";
    if (!units_.empty())
      meta += "  <Item name=\"UNITTYPE\" sample=\"" + std::to_string(b) + "\" role=\"unittype\">" +
              pictures::esc(units_) + "</Item>\n";
  }
  meta += "</GDALMetadata>";
  e.push_back(ascii(42112, meta));

  // The directory, then the values that do not fit in their entries.
  if (end_ % 2 != 0) write_at_end("", 1);
  const std::size_t word = big_ ? 8 : 4;
  const std::size_t entry_size = big_ ? 20 : 12;
  const uint64_t ifd = end_;
  // Where the values outside the entries begin: past the entry count, the entries and the
  // next-directory offset. For 15 entries in a classic file that is ifd + 2 + 15 * 12 + 4 = ifd +
  // 186.
  uint64_t extra = ifd + (big_ ? 8 : 2) + e.size() * entry_size + word;
  std::string d;
  auto put = [&d](const void* p, std::size_t n) { d.append(static_cast<const char*>(p), n); };
  if (big_) {
    const uint64_t n = e.size();
    put(&n, 8);
  } else {
    const auto n = static_cast<uint16_t>(e.size());
    put(&n, 2);
  }
  std::string tail;
  for (const Entry& x : e) {
    put(&x.tag, 2);
    put(&x.type, 2);
    if (big_) {
      put(&x.count, 8);
    } else {
      const auto c = static_cast<uint32_t>(x.count);
      put(&c, 4);
    }
    // Short values are stored in the offset's own place, first bytes first and padded with zeros:
    // a single short in classic TIFF is its 2 bytes and 2 zero bytes.
    if (x.bytes.size() <= word) {
      std::string v = x.bytes;
      v.resize(word, '\0');
      d += v;
    } else {
      // Taken before the values are appended, so it is their own start; padding the tail to an
      // even length keeps the next start even, as TIFF asks.
      const uint64_t at = extra + tail.size();
      if (big_) {
        put(&at, 8);
      } else {
        const auto a = static_cast<uint32_t>(at);
        put(&a, 4);
      }
      tail += x.bytes;
      if (tail.size() % 2 != 0) tail.push_back('\0');
    }
  }
  const uint64_t next = 0;
  put(&next, word);
  write_at_end(d.data(), d.size());
  write_at_end(tail.data(), tail.size());
  // The header is patched after the directory and its values are written, so it never points at a
  // directory still to come.
  if (std::fseek(f_, big_ ? 8 : 4, SEEK_SET) != 0) fail(std::strerror(errno));
  if (big_) {
    if (std::fwrite(&ifd, 8, 1, f_) != 1) fail(std::strerror(errno));
  } else {
    const auto i32 = static_cast<uint32_t>(ifd);
    if (std::fwrite(&i32, 4, 1, f_) != 1) fail(std::strerror(errno));
  }
  // Cleared before closing, because a failing fclose() leads through fail() to abandon(), which
  // would otherwise close the same stream again.
  std::FILE* f = f_;
  f_ = nullptr;
  if (std::fclose(f) != 0) fail(std::strerror(errno));
  // GeoTIFF's keys name a CRS by its EPSG code; one given by WKT alone also
  // goes to GDAL's side file, which GDAL reads with the raster.
  const std::string aux = path_ + ".aux.xml";
  if (has_crs && (crs_.epsg <= 0 || crs_.epsg >= 32767)) {
    std::FILE* x = std::fopen((aux + ".part").c_str(), "wb");
    const std::string body =
        "<PAMDataset>\n  <SRS dataAxisToSRSAxisMapping=\"1,2\">" + pictures::esc(crs_.wkt) + "</SRS>\n</PAMDataset>\n";
    // From here abandon() has a second part file to remove.
    aux_part_ = x != nullptr;
    if (x == nullptr || std::fwrite(body.data(), 1, body.size(), x) != body.size() || std::fclose(x) != 0)
      fail("cannot write '" + aux + "'");
  }
  std::error_code ec;
  if (aux_part_) {
    // The side file gets its name before the raster does, so a reader that finds the new raster
    // finds its CRS as well.
    std::filesystem::rename(aux + ".part", aux, ec);
    if (ec) fail(ec.message());
    aux_part_ = false;
  }
  std::filesystem::rename(part_, path_, ec);
  if (ec) fail(ec.message());
  unregister_part_file(part_.c_str());
  done_ = true;
}

// Closes before removing, since Windows does not delete a file that is open this way. Setting
// done_ makes further calls, the destructor's included, do nothing.
void GeoTiffWriter::abandon() noexcept {
  if (done_) return;
  if (f_ != nullptr) std::fclose(f_);
  f_ = nullptr;
  std::remove(part_.c_str());
  if (aux_part_) std::remove((path_ + ".aux.xml.part").c_str());
  unregister_part_file(part_.c_str());
  done_ = true;
}

}  // namespace bandsim::field
