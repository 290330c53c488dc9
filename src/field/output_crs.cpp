// The coordinate reference systems bandsim knows by EPSG code, made from
// their defining parameters (WGS 84 and its UTM zones, Web Mercator).
#include "bandsim/field/output_crs.hpp"

#include <cctype>
#include <cstdlib>
#include <string>

#include "bandsim/core/failure.hpp"

namespace bandsim::field {

namespace {

// Builds a coordinate reference system from the run's text. crs_of trims the text and picks a
// path: empty text gives a default Crs, an EPSG code goes to a builder that fills in the WKT and,
// where one exists, the CF grid mapping, and WKT is kept as given with its code and name read out
// of it. Other text is a Failure. This string deliberately lacks its final bracket: the builders
// append an axis list or an authority and then close it.
const char* const kWgs84Geogcs =
    "GEOGCS[\"WGS 84\",DATUM[\"WGS_1984\",SPHEROID[\"WGS 84\",6378137,298.257223563,AUTHORITY[\"EPSG\",\"7030\"]],"
    "AUTHORITY[\"EPSG\",\"6326\"]],PRIMEM[\"Greenwich\",0,AUTHORITY[\"EPSG\",\"8901\"]],"
    "UNIT[\"degree\",0.0174532925199433,AUTHORITY[\"EPSG\",\"9122\"]]";

// These two repeat the ellipsoid's numbers in the WKT above for the CF attributes, so the pairs
// must change together.
constexpr double kSemiMajor = 6378137.0;
constexpr double kInverseFlattening = 298.257223563;

Crs geographic_4326() {
  Crs c;
  c.epsg = 4326;
  c.geographic = true;
  c.name = "WGS 84";
  c.wkt =
      std::string(kWgs84Geogcs) + ",AXIS[\"Latitude\",NORTH],AXIS[\"Longitude\",EAST],AUTHORITY[\"EPSG\",\"4326\"]]";
  c.cf_mapping = "latitude_longitude";
  c.cf_params = {{"semi_major_axis", kSemiMajor}, {"inverse_flattening", kInverseFlattening}};
  return c;
}

// geographic keeps its default here, and the WKT embeds the geographic system as its base, closed
// by the first "]]" after code 4326.
Crs web_mercator() {
  Crs c;
  c.epsg = 3857;
  c.name = "WGS 84 / Pseudo-Mercator";
  c.wkt = "PROJCS[\"WGS 84 / Pseudo-Mercator\"," + std::string(kWgs84Geogcs) +
          ",AUTHORITY[\"EPSG\",\"4326\"]],PROJECTION[\"Mercator_1SP\"],PARAMETER[\"central_meridian\",0],"
          "PARAMETER[\"scale_factor\",1],PARAMETER[\"false_easting\",0],PARAMETER[\"false_northing\",0],"
          "UNIT[\"metre\",1,AUTHORITY[\"EPSG\",\"9001\"]],AXIS[\"Easting\",EAST],AXIS[\"Northing\",NORTH],"
          "EXTENSION[\"PROJ4\",\"+proj=merc +a=6378137 +b=6378137 +lat_ts=0 +lon_0=0 +x_0=0 +y_0=0 +k=1 +units=m "
          "+nadgrids=@null +wktext +no_defs\"],AUTHORITY[\"EPSG\",\"3857\"]]";
  // A spherical projection of ellipsoidal coordinates: CF has no grid
  // mapping for it, crs_wkt says what it is.
  return c;
}

// WGS 84 / UTM zone (1..60), north or south.
Crs utm(int zone, bool north) {
  // Zones are 6 degrees wide and the first is centred on 177 degrees west: zone 32 gives -183 +
  // 192 = 9 degrees east, and code 32632 in the north or 32732 in the south. The caller guarantees
  // the range of zone.
  Crs c;
  c.epsg = (north ? 32600 : 32700) + zone;
  const int meridian = -183 + 6 * zone;
  // In the south the equator lies at northing 10000000, which keeps northings positive. The same
  // value is spelled out in the WKT below, so both must agree.
  const double false_northing = north ? 0.0 : 10000000.0;
  c.name = "WGS 84 / UTM zone " + std::to_string(zone) + (north ? "N" : "S");
  c.wkt = "PROJCS[\"" + c.name + "\"," + kWgs84Geogcs +
          ",AUTHORITY[\"EPSG\",\"4326\"]],PROJECTION[\"Transverse_Mercator\"],PARAMETER[\"latitude_of_origin\",0],"
          "PARAMETER[\"central_meridian\"," +
          std::to_string(meridian) +
          "],PARAMETER[\"scale_factor\",0.9996],PARAMETER[\"false_easting\",500000],PARAMETER[\"false_northing\"," +
          (north ? "0" : "10000000") +
          "],UNIT[\"metre\",1,AUTHORITY[\"EPSG\",\"9001\"]],AXIS[\"Easting\",EAST],AXIS[\"Northing\",NORTH],"
          "AUTHORITY[\"EPSG\",\"" +
          std::to_string(c.epsg) + "\"]]";
  c.cf_mapping = "transverse_mercator";
  c.cf_params = {{"longitude_of_central_meridian", static_cast<double>(meridian)},
                 {"latitude_of_projection_origin", 0.0},
                 {"scale_factor_at_central_meridian", 0.9996},
                 {"false_easting", 500000.0},
                 {"false_northing", false_northing},
                 {"semi_major_axis", kSemiMajor},
                 {"inverse_flattening", kInverseFlattening}};
  return c;
}

// compare clips the range at the end of s, so a text shorter than the word is unequal rather than
// an error; at must not exceed the size of s.
bool starts_with_word(const std::string& s, std::size_t at, const char* word) {
  const std::string w(word);
  return s.compare(at, w.size(), w) == 0;
}

// The code of the last EPSG authority in a WKT text (WKT 1: AUTHORITY["EPSG","n"],
// WKT 2: ID["EPSG",n]); the outermost one comes last. 0 when there is none.
int outer_epsg(const std::string& wkt) {
  int code = 0;
  for (const char* key : {"AUTHORITY[\"EPSG\",", "ID[\"EPSG\","}) {
    const std::size_t at = wkt.rfind(key);
    if (at == std::string::npos) continue;
    std::size_t p = at + std::string(key).size();
    // WKT 1 quotes the code and WKT 2 does not. Past the optional quote, atoi reads digits and
    // stops at the closing quote or bracket.
    if (p < wkt.size() && wkt[p] == '"') ++p;
    const int n = std::atoi(wkt.c_str() + p);
    // Only a code that closes the outermost bracket is the text's own.
    std::size_t close = wkt.find(']', p);
    if (close != std::string::npos && wkt.find_first_not_of(" \t\r\n]", close) == std::string::npos && n > 0) code = n;
  }
  return code;
}

}  // namespace

Crs crs_of(const std::string& text) {
  std::size_t first = 0;
  while (first < text.size() && std::isspace(static_cast<unsigned char>(text[first])) != 0) ++first;
  // Empty or blank text means no reference system; the empty wkt of the result is how the pictures
  // recognise it.
  if (first == text.size()) return Crs{};
  const std::string t = text.substr(first);
  // Needs at least one character after the colon. A bare "EPSG:" or a mixed-case prefix falls
  // through to the WKT test and fails there.
  if (t.size() > 5 && (t.compare(0, 5, "EPSG:") == 0 || t.compare(0, 5, "epsg:") == 0)) {
    const std::string digits = t.substr(5);
    // At most six digits keep atoi within the range of int. Anything else, trailing blanks
    // included, becomes -1 and ends in the Failure below.
    bool ok = !digits.empty() && digits.size() <= 6;
    for (const char c : digits) ok = ok && c >= '0' && c <= '9';
    const int code = ok ? std::atoi(digits.c_str()) : -1;
    if (code == 4326) return geographic_4326();
    if (code == 3857) return web_mercator();
    if (code >= 32601 && code <= 32660) return utm(code - 32600, true);
    if (code >= 32701 && code <= 32760) return utm(code - 32700, false);
    throw Failure("crs '" + text +
                  "': bandsim knows the EPSG codes 4326, 3857, 32601-32660 and 32701-32760; give any other "
                  "coordinate reference system as its WKT text");
  }
  static const char* const kinds[] = {"PROJCS[",   "GEOGCS[",      "PROJCRS[",  "GEOGCRS[", "GEODCRS[",
                                      "COMPD_CS[", "COMPOUNDCRS[", "LOCAL_CS[", "ENGCRS[",  "BOUNDCRS["};
  bool wkt = false;
  for (const char* k : kinds) wkt = wkt || starts_with_word(t, 0, k);
  if (!wkt) throw Failure("crs '" + text + "' is neither \"EPSG:n\" nor a WKT text");
  Crs c;
  c.wkt = t;
  c.epsg = outer_epsg(t);
  c.geographic = starts_with_word(t, 0, "GEOGCS[") || starts_with_word(t, 0, "GEOGCRS[");
  // The name is the first quoted text: PROJCS["My grid",... gives My grid. Without two quotes it
  // stays empty.
  const std::size_t q1 = t.find('"');
  const std::size_t q2 = q1 == std::string::npos ? q1 : t.find('"', q1 + 1);
  if (q2 != std::string::npos) c.name = t.substr(q1 + 1, q2 - q1 - 1);
  return c;
}

}  // namespace bandsim::field
