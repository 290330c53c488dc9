// The coordinate reference system of a field-engine run, as its outputs
// carry it: WKT for NetCDF (crs_wkt) and the pictures, the EPSG code for
// GeoTIFF's keys, and CF's grid-mapping parameters where one fits.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace bandsim::field {

struct Crs {
  std::string wkt;          // OGC WKT (version 1 for the codes of the table); empty: no CRS
  std::string name;         // "WGS 84 / UTM zone 31N", or empty
  int epsg = 0;             // 0: none known
  bool geographic = false;  // coordinates in degrees of longitude and latitude
  // CF: grid_mapping_name ("" when none is known) and its numeric parameters.
  std::string cf_mapping;
  std::vector<std::pair<std::string, double>> cf_params;
};

// The CRS a run file names: "" (none), "EPSG:n" for n among the codes
// bandsim knows (WGS 84: 4326, 3857, UTM north 32601-32660 and south
// 32701-32760), or a WKT text (taken as it is; its outermost EPSG
// authority, if any, gives the code). Throws Failure for any other code or
// text.
Crs crs_of(const std::string& text);

}  // namespace bandsim::field
