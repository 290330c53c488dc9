// The stream from bandsim to its NetCDF writer, bandsim-netcdf.
//
// bandsim is linked statically and carries no NetCDF code; when it writes a
// NetCDF file it starts bandsim-netcdf (linked with libnetcdf) as
// `bandsim-netcdf PATH` and sends it the file's contents on its standard
// input. Everything is in the machine's own byte order: the stream never
// leaves the machine.
//
//   header   magic (8 bytes "BSNCDF01")
//            int32 nreal, ny, nx
//            float x[nx], float y[ny], int32 realization[nreal]
//            uint32 nvar,  nvar  x (text name, text long_name)
//            uint32 nsum,  nsum  x (text name, text long_name)
//            uint32 natt,  natt  x (text name, uint8 is_number,
//                                   then double value or text value)
//   records  uint32 kRealisation, int32 i (0-based, in order),
//                   nvar x ny*nx floats (row 1 = north first, x fastest)
//            uint32 kSummary, int32 s, ny*nx floats (any order, once each)
//            uint32 kEnd
//   text     uint32 length, then that many bytes (UTF-8, no terminator)
//
// A field engine's ensemble (magic "BSNCDF02") has coordinates in double,
// attributes per variable, chunks of one realisation x a tile, and arrives
// in bands of rows:
//
//   header   magic (8 bytes "BSNCDF02")
//            int32 nreal, ny, nx, chunk_y, chunk_x, deflate (0: none, 1..9)
//            double x[nx], double y[ny] (ascending), int32 realization[nreal]
//            atts of x, atts of y, atts of realization
//            uint8 has_crs, then (if 1) atts of the scalar variable crs
//            uint32 nvar,  nvar x (text name, atts)
//            uint32 nsum,  nsum x (text name, atts)
//            atts of the file
//   records  uint32 kBand, int32 target (0..nvar-1: a variable, nvar..:
//                   summary target - nvar), int32 realisation index
//                   (0-based; -1 for a summary), int32 row0, int32 nrows,
//                   nrows*nx floats (row 0 = y[0] first, x fastest)
//            uint32 kEnd
//   atts     uint32 n, n x (text name, uint8 is_number, double or text)
//   The variables' bands come realisation by realisation, in each variable
//   by variable, rows ascending and covering the grid; each summary's bands
//   come with rows ascending, at any time.
//   A file of maps alone (the kriging's) has nreal = 0 and nvar = 0: no
//   realization dimension or coordinate (their atts are sent, empty), only
//   the (y, x) summaries.
//
// On its standard output the writer answers with one line when it ends:
// "ok N" (N values were written and the file is closed; exit status 0) or
// "error: WHAT" (exit status 1). The caller renames PATH into place only
// after "ok" with the number of values it sent.
#pragma once

#include <cstdint>

namespace bandsim::ncproto {

inline constexpr char kMagic[8] = {'B', 'S', 'N', 'C', 'D', 'F', '0', '1'};

inline constexpr uint32_t kRealisation = 1;
inline constexpr uint32_t kSummary = 2;
inline constexpr uint32_t kEnd = 3;
inline constexpr char kFieldMagic[8] = {'B', 'S', 'N', 'C', 'D', 'F', '0', '2'};
inline constexpr uint32_t kBand = 4;

// Bounds the writer checks before it allocates: a corrupt stream is refused
// rather than believed.
inline constexpr uint32_t kMaxText = 1u << 16;
inline constexpr uint32_t kMaxItems = 4096;            // variables, summaries, attributes
inline constexpr int64_t kMaxSlab = int64_t{1} << 26;  // ny * nx

}  // namespace bandsim::ncproto
