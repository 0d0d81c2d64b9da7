#include "geodb/geometry.h"

#include <geos_c.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "geodb/names.h"

namespace geodb {

namespace platform = quillmark::platform;
using platform::GeometryType;
using platform::PlatformError;
using platform::Ptr;

namespace {

// One GEOS context per thread, with its WKB reader and writer (made once:
// every row read or written passes through them); geometries themselves
// are not tied to it.
struct Context {
  GEOSContextHandle_t handle;
  GEOSWKBReader* wkb_reader;
  GEOSWKBWriter* wkb_writer;
  std::string last_error;
  Context() {
    handle = GEOS_init_r();
    // GEOS keeps this pointer for its error callback, so a Context must stay at one address for
    // its lifetime, as the thread_local in ThreadContext does.
    GEOSContext_setErrorMessageHandler_r(handle, &Context::OnError, this);
    wkb_reader = GEOSWKBReader_create_r(handle);
    wkb_writer = GEOSWKBWriter_create_r(handle);
    // Two dimensions and a fixed little-endian byte order make the bytes depend on the geometry
    // alone and not on the machine. GeosGeometry::Equals compares these bytes, so both settings
    // must stay as they are once data is stored.
    GEOSWKBWriter_setOutputDimension_r(handle, wkb_writer, 2);
    GEOSWKBWriter_setByteOrder_r(handle, wkb_writer, GEOS_WKB_NDR);
  }
  // The reader and writer were made on the handle, so they go before it is finished.
  ~Context() {
    GEOSWKBWriter_destroy_r(handle, wkb_writer);
    GEOSWKBReader_destroy_r(handle, wkb_reader);
    GEOS_finish_r(handle);
  }
  static void OnError(const char* message, void* self) {
    static_cast<Context*>(self)->last_error = message ? message : "";
  }
};

Context& ThreadContext() {
  thread_local Context context;
  return context;
}

GEOSContextHandle_t Geos() { return ThreadContext().handle; }

// Looks the handle up at deletion instead of storing one: the last reference may be dropped on
// another thread than the one that made the geometry.
struct GeomDeleter {
  void operator()(GEOSGeometry* g) const { GEOSGeom_destroy_r(Geos(), g); }
};
using GeomPtr = std::unique_ptr<GEOSGeometry, GeomDeleter>;

// Keeps messages short. The limit counts bytes: 80 pass unchanged, 81 become the first 77 and
// three dots.
std::string Shorten(const std::string& text) {
  return text.size() <= 80 ? text : text.substr(0, 77) + "...";
}

constexpr const char* kCoordinateRange = "a finite number from -1e15 to 1e15";

// Both bounds are inclusive, so 1e15 and -1e15 pass.
bool InRange(double v) { return std::isfinite(v) && std::fabs(v) <= kMaxCoordinate; }

bool TypeOf(const GEOSGeometry* g, GeometryType& type) {
  switch (GEOSGeomTypeId_r(Geos(), g)) {
    case GEOS_POINT:
      type = GeometryType::Point;
      return true;
    case GEOS_MULTIPOINT:
      type = GeometryType::MultiPoint;
      return true;
    case GEOS_LINESTRING:
    case GEOS_LINEARRING:
      type = GeometryType::Line;
      return true;
    case GEOS_MULTILINESTRING:
      type = GeometryType::MultiLine;
      return true;
    case GEOS_POLYGON:
      type = GeometryType::Polygon;
      return true;
    case GEOS_MULTIPOLYGON:
      type = GeometryType::MultiPolygon;
      return true;
    default:
      return false;
  }
}

// What a geometry's vertices carry besides x and y.
struct Ordinates {
  bool z = false;
  bool m = false;
  bool Any() const { return z || m; }
  unsigned Count() const { return 2 + z + m; }
  bool operator==(const Ordinates&) const = default;
};

// GEOS (before 3.12) keeps no M values and reads an M as a Z. So a geometry
// with Z or M values keeps its vertices as ISO WKB bytes of its own, read and
// written below; GEOS holds its x and y, for the envelope, the centroid and
// the checks of its parts.
//
// Every geometry's WKT is written from its WKB below, each number in the
// shortest form that reads back as the same double: GEOS's writer rounds to
// 16 decimals, so a value such as 0.30000000000000004 would print as 0.3 and
// an edit of what rows printed would change the stored shape.
std::string WktOf(const std::string& wkb);

class GeosGeometry final : public platform::Geometry {
 public:
  // A geometry of x and y: GEOS's WKB of it is the canonical form.
  GeosGeometry(GeomPtr geom, GeometryType type) : geom_(std::move(geom)), type_(type) {
    std::size_t size = 0;
    unsigned char* bytes = GEOSWKBWriter_write_r(Geos(), ThreadContext().wkb_writer, geom_.get(), &size);
    if (!bytes) throw PlatformError("The geometry cannot be written as WKB");
    wkb_.assign(reinterpret_cast<const char*>(bytes), size);
    GEOSFree_r(Geos(), bytes);
  }
  // A geometry with Z or M values: geom holds its x and y, iso_wkb all of
  // its values in canonical form.
  GeosGeometry(GeomPtr geom, GeometryType type, Ordinates ordinates, std::string iso_wkb)
      : geom_(std::move(geom)), type_(type), ordinates_(ordinates), wkb_(std::move(iso_wkb)) {}

  GeometryType Type() const override { return type_; }
  bool HasZ() const override { return ordinates_.z; }
  bool HasM() const override { return ordinates_.m; }

  // An empty geometry has no extent and gives null, which callers have to expect.
  Ptr<platform::Envelope> Envelope() const override {
    if (GEOSisEmpty_r(Geos(), geom_.get())) return nullptr;
    double xmin, ymin, xmax, ymax;
    GEOSGeom_getXMin_r(Geos(), geom_.get(), &xmin);
    GEOSGeom_getYMin_r(Geos(), geom_.get(), &ymin);
    GEOSGeom_getXMax_r(Geos(), geom_.get(), &xmax);
    GEOSGeom_getYMax_r(Geos(), geom_.get(), &ymax);
    return std::make_shared<platform::Envelope>(xmin, ymin, xmax, ymax);
  }

  std::string WKT() const override { return WktOf(wkb_); }

  std::string WKB() const override { return wkb_; }

  // Same type and the same vertices in the same order: the canonical WKB
  // bytes are equal.
  bool Equals(const platform::Geometry& other) const override { return wkb_ == other.WKB(); }

  // A geometry never changes, so a copy shares the GEOS geometry and the
  // bytes instead of building and writing them again.
  Ptr<platform::Geometry> Clone() const override { return std::make_shared<GeosGeometry>(*this); }

  const GEOSGeometry* Geom() const { return geom_.get(); }

 private:
  std::shared_ptr<const GEOSGeometry> geom_;
  GeometryType type_;
  Ordinates ordinates_;
  std::string wkb_;
};

// Fails unless every coordinate is a finite number within kMaxCoordinate.
void RequireCoordinatesInRange(const GEOSGeometry* g, const std::string& what) {
  const auto check_sequence = [&](const GEOSCoordSequence* sequence) {
    unsigned int size = 0;
    if (sequence == nullptr || !GEOSCoordSeq_getSize_r(Geos(), sequence, &size))
      throw PlatformError("Not a valid geometry: " + what);
    for (unsigned int i = 0; i < size; ++i) {
      double x = 0, y = 0;
      GEOSCoordSeq_getXY_r(Geos(), sequence, i, &x, &y);
      if (!InRange(x) || !InRange(y))
        throw PlatformError("Not a valid geometry: " + what + ": a coordinate is not " + kCoordinateRange);
    }
  };
  // Simple shapes are checked directly, a polygon by its outer ring and then each hole, and
  // multi-parts by recursion into their parts. Empty shapes have no coordinates to check and pass.
  switch (GEOSGeomTypeId_r(Geos(), g)) {
    case GEOS_POINT:
    case GEOS_LINESTRING:
    case GEOS_LINEARRING:
      if (!GEOSisEmpty_r(Geos(), g)) check_sequence(GEOSGeom_getCoordSeq_r(Geos(), g));
      return;
    case GEOS_POLYGON:
      if (GEOSisEmpty_r(Geos(), g)) return;
      RequireCoordinatesInRange(GEOSGetExteriorRing_r(Geos(), g), what);
      for (int i = 0; i < GEOSGetNumInteriorRings_r(Geos(), g); ++i)
        RequireCoordinatesInRange(GEOSGetInteriorRingN_r(Geos(), g, i), what);
      return;
    default:
      for (int i = 0; i < GEOSGetNumGeometries_r(Geos(), g); ++i)
        RequireCoordinatesInRange(GEOSGetGeometryN_r(Geos(), g, i), what);
  }
}

// Every geometry of x and y the database holds passes here, whether it
// comes from WKT, from WKB (GDAL, stored row images) or is derived: a point,
// line or polygon, each coordinate a finite number within kMaxCoordinate.
// So nothing stored can make writing it fail. (Geometries with Z or M values
// pass through WrapWithOrdinates, below.)
Ptr<platform::Geometry> Wrap(GEOSGeometry* raw, const std::string& what) {
  if (!raw) throw PlatformError("Not a valid geometry: " + what);
  GeomPtr geom(raw);
  GeometryType type;
  if (!TypeOf(geom.get(), type))
    throw PlatformError("Not a point, line or polygon geometry: " + what);
  RequireCoordinatesInRange(geom.get(), what);
  return std::make_shared<GeosGeometry>(std::move(geom), type);
}

// Expects the word in upper case. GEOMETRYCOLLECTION is listed although it cannot be stored: the
// scan lets it through and Wrap then refuses it with a message about the type.
bool IsGeometryKeyword(const std::string& word) {
  static const char* const kKeywords[] = {"POINT",      "LINESTRING",      "LINEARRING",   "POLYGON",
                                          "MULTIPOINT", "MULTILINESTRING", "MULTIPOLYGON", "GEOMETRYCOLLECTION"};
  return std::any_of(std::begin(kKeywords), std::end(kKeywords), [&](const char* k) { return word == k; });
}

bool IsNumberStart(char c) {
  return std::isdigit(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '+' || c == '.';
}

// Where the number that starts at i ends: what could belong to it, so that
// "1.5e3", "1x" and "nan" are each read as one word.
std::size_t NumberEnd(const std::string& wkt, std::size_t i) {
  while (i < wkt.size() && (std::isalnum(static_cast<unsigned char>(wkt[i])) != 0 || wkt[i] == '.' ||
                            wkt[i] == '-' || wkt[i] == '+'))
    ++i;
  return i;
}

// Reads a WKT text's words and numbers before GEOS does: GEOS ignores what
// follows a complete geometry and reads "nan", "inf" and numbers beyond the
// range of a double as numbers. Each of those is refused, naming the text.
// Answers whether the text names Z, M or ZM values, which GEOS would not
// keep.
bool RequireStrictWkt(const std::string& wkt) {
  const auto refuse = [&](const std::string& why) {
    throw PlatformError("Not a valid geometry: \"" + Shorten(wkt) + "\": " + why);
  };
  const auto is = [](int (*test)(int), char c) { return test(static_cast<unsigned char>(c)) != 0; };
  int depth = 0;
  bool complete = false;
  bool ordinates = false;
  for (std::size_t i = 0; i < wkt.size();) {
    const char c = wkt[i];
    if (is(std::isspace, c) || c == ',') {
      ++i;
      continue;
    }
    if (complete) refuse("text follows the geometry");
    if (c == '(' || c == ')') {
      depth += c == '(' ? 1 : -1;
      if (depth < 0) refuse("a parenthesis closes that was not opened");
      if (depth > kMaxGeometryNesting)
        refuse("parentheses nest deeper than " + std::to_string(kMaxGeometryNesting) + " levels");
      complete = depth == 0 && c == ')';
      ++i;
    } else if (is(std::isalpha, c)) {
      std::size_t end = i;
      while (end < wkt.size() && is(std::isalpha, wkt[end])) ++end;
      const std::string word = Upper(wkt.substr(i, end - i));
      if (word == "Z" || word == "M" || word == "ZM") ordinates = true;
      else if (word == "EMPTY") complete = depth == 0;
      else if (!IsGeometryKeyword(word))
        refuse("\"" + Shorten(wkt.substr(i, end - i)) + "\" is neither a geometry type nor a number");
      i = end;
    } else if (IsNumberStart(c)) {
      const std::size_t end = NumberEnd(wkt, i);
      const std::size_t begin = c == '+' ? i + 1 : i;
      double value = 0;
      const auto [stop, error] = std::from_chars(wkt.data() + begin, wkt.data() + end, value);
      const std::string number = wkt.substr(i, end - i);
      if (error == std::errc::result_out_of_range || (error == std::errc() && !InRange(value)))
        refuse(Shorten(number) + " is not a coordinate (" + kCoordinateRange + ")");
      if (error != std::errc() || stop != wkt.data() + end) refuse("\"" + Shorten(number) + "\" is not a number");
      i = end;
    } else {
      refuse(std::string("unexpected character '") + c + "'");
    }
  }
  return ordinates;
}

// Fails when the parts of a WKB geometry nest deeper than
// kMaxGeometryNesting, reading only its headers and counts. What is not WKB
// is left for GEOS to report. Answers whether a header flags Z or M values.
bool RequireShallowWkb(const std::string& wkb) {
  std::size_t at = 0;
  bool little_endian = true;
  bool complete = true;
  const auto word = [&]() -> std::uint64_t {
    if (at + 4 > wkb.size()) {
      complete = false;
      return 0;
    }
    std::uint32_t value;
    std::memcpy(&value, wkb.data() + at, 4);
    at += 4;
    return little_endian ? value : __builtin_bswap32(value);
  };
  // The parts still to read at each level, the whole geometry first.
  std::vector<std::uint64_t> left{1};
  bool ordinates = false;
  while (!left.empty() && complete && at < wkb.size()) {
    if (left.back() == 0) {
      left.pop_back();
      continue;
    }
    --left.back();
    little_endian = wkb[at++] == 1;
    std::uint64_t type = word();
    // Extended WKB flags Z, M and an SRID in the high bits; ISO WKB adds
    // 1000 (Z), 2000 (M) or 3000 (ZM) to the type.
    std::uint64_t dimensions = 2 + ((type & 0x80000000u) != 0) + ((type & 0x40000000u) != 0);
    if (type & 0x20000000u) word();
    type &= 0x0fffffffu;
    if (type >= 1000) dimensions = type < 3000 ? 3 : 4;
    type %= 1000;
    ordinates = ordinates || dimensions > 2;
    const std::uint64_t point_bytes = 8 * dimensions;
    if (type == 1) {
      at += point_bytes;
    } else if (type == 2) {
      at += word() * point_bytes;
    } else if (type == 3) {
      for (std::uint64_t rings = word(); rings > 0 && complete && at <= wkb.size(); --rings) at += word() * point_bytes;
    } else if (type >= 4 && type <= 7) {
      left.push_back(word());
      if (static_cast<int>(left.size()) > kMaxGeometryNesting)
        throw PlatformError("Not a valid geometry: WKB of " + std::to_string(wkb.size()) +
                            " bytes: its parts nest deeper than " + std::to_string(kMaxGeometryNesting) + " levels");
    } else {
      return ordinates;
    }
  }
  return ordinates;
}

// ---- Geometries with Z or M values ------------------------------------------

// A geometry laid out as ISO WKB lays it out: a point, a line string or a
// polygon's ring holds its vertices' values in a row (an empty point none),
// a polygon its rings, a multi-part its members.
struct Part {
  std::uint32_t type = 0;  // 1 point, 2 line string, 3 polygon, 4 to 6 their multi-parts; 0 a ring
  std::vector<double> values;
  std::vector<Part> parts;
};

constexpr const char* kTypeWords[] = {"",           "POINT",           "LINESTRING",  "POLYGON",
                                      "MULTIPOINT", "MULTILINESTRING", "MULTIPOLYGON"};
constexpr std::uint32_t kMultiPoint = 4;

bool IsEmpty(const Part& part) { return part.type <= 2 ? part.values.empty() : part.parts.empty(); }

// Reads WKB of either byte order, ISO or extended (its SRID passed over),
// into parts; every part must carry the ordinates the first one does.
class WkbPartReader {
 public:
  WkbPartReader(const std::string& wkb, const std::string& what) : in_(wkb), what_(what) {}

  Part ReadAll(Ordinates& ordinates) {
    Part part = Read(ordinates, true, 0);
    if (at_ != in_.size()) Fail("bytes follow the geometry");
    return part;
  }

 private:
  [[noreturn]] void Fail(const std::string& why) const {
    throw PlatformError("Not a valid geometry: " + what_ + ": " + why);
  }

  void Need(std::size_t bytes) const {
    if (bytes > in_.size() - at_) Fail("it ends within a part");
  }

  std::uint32_t Word() {
    Need(4);
    std::uint32_t value;
    std::memcpy(&value, in_.data() + at_, 4);
    at_ += 4;
    return little_endian_ ? value : __builtin_bswap32(value);
  }

  double Number() {
    Need(8);
    std::uint64_t bits;
    std::memcpy(&bits, in_.data() + at_, 8);
    at_ += 8;
    if (!little_endian_) bits = __builtin_bswap64(bits);
    double value;
    std::memcpy(&value, &bits, 8);
    return value;
  }

  // A count of items of at least item_bytes each, which the bytes left must hold.
  std::uint32_t Count(std::size_t item_bytes) {
    const std::uint32_t count = Word();
    if (count > (in_.size() - at_) / item_bytes) Fail("it counts more parts than it holds");
    return count;
  }

  void Vertices(std::size_t count, unsigned per_vertex, std::vector<double>& values) {
    for (std::size_t i = 0; i < count * per_vertex; ++i) {
      const double value = Number();
      if (!InRange(value)) Fail(std::string("a coordinate is not ") + kCoordinateRange);
      values.push_back(value);
    }
  }

  Part Read(Ordinates& ordinates, bool first, std::uint32_t wanted) {
    Need(1);
    const unsigned char order = static_cast<unsigned char>(in_[at_++]);
    if (order > 1) Fail("a part has no byte order");
    little_endian_ = order == 1;
    std::uint32_t type = Word();
    Ordinates own{(type & 0x80000000u) != 0, (type & 0x40000000u) != 0};
    if (type & 0x20000000u) Word();  // an SRID; the class records the reference
    type &= 0x0fffffffu;
    if (type >= 1000) {
      const std::uint32_t iso = type / 1000;
      own.z = own.z || iso == 1 || iso == 3;
      own.m = own.m || iso == 2 || iso == 3;
      type %= 1000;
    }
    if (first) ordinates = own;
    else if (own != ordinates) Fail("its parts differ in their Z or M values");
    if (type < 1 || type > 6) throw PlatformError("Not a point, line or polygon geometry: " + what_);
    if (wanted != 0 && type != wanted) Fail("a multi-part holds a part of another type");
    Part part;
    part.type = type;
    const unsigned per_vertex = ordinates.Count();
    if (type == 1) {
      // An empty point is written with every value NaN.
      std::vector<double> raw;
      for (unsigned i = 0; i < per_vertex; ++i) raw.push_back(Number());
      if (std::all_of(raw.begin(), raw.end(), [](double v) { return std::isnan(v); })) return part;
      if (!std::all_of(raw.begin(), raw.end(), InRange)) Fail(std::string("a coordinate is not ") + kCoordinateRange);
      part.values = std::move(raw);
    } else if (type == 2) {
      Vertices(Count(8 * per_vertex), per_vertex, part.values);
    } else if (type == 3) {
      for (std::uint32_t rings = Count(4); rings > 0; --rings) {
        Part ring;
        Vertices(Count(8 * per_vertex), per_vertex, ring.values);
        part.parts.push_back(std::move(ring));
      }
    } else {
      for (std::uint32_t members = Count(5); members > 0; --members)
        part.parts.push_back(Read(ordinates, false, type - 3));
    }
    return part;
  }

  const std::string& in_;
  const std::string& what_;
  std::size_t at_ = 0;
  bool little_endian_ = true;
};

// Reads WKT with Z, M or ZM values into parts: the values a vertex has are
// those the keyword names, or, without one, those the first vertex has
// (three: Z, four: Z and M). The text has passed RequireStrictWkt.
class WktPartReader {
 public:
  WktPartReader(const std::string& wkt, const std::string& what) : text_(wkt), what_(what) {}

  Part ReadAll(Ordinates& ordinates) {
    Part part;
    part.type = TypeWord();
    const std::size_t before = at_;
    const std::string word = PeekWord();
    if (word == "Z" || word == "M" || word == "ZM") {
      ordinates_ = {word != "M", word != "Z"};
      known_ = true;
    } else {
      at_ = before;
    }
    Body(part);
    SkipSpace();
    if (at_ != text_.size()) Fail("text follows the geometry");
    ordinates = ordinates_;
    return part;
  }

 private:
  [[noreturn]] void Fail(const std::string& why) const {
    throw PlatformError("Not a valid geometry: " + what_ + ": " + why);
  }

  void SkipSpace() {
    while (at_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[at_])) != 0) ++at_;
  }

  // The next word in upper case, read (nothing when the next is no word).
  std::string PeekWord() {
    SkipSpace();
    std::size_t end = at_;
    while (end < text_.size() && std::isalpha(static_cast<unsigned char>(text_[end])) != 0) ++end;
    std::string word = Upper(text_.substr(at_, end - at_));
    at_ = end;
    return word;
  }

  bool TakeEmpty() {
    const std::size_t before = at_;
    if (PeekWord() == "EMPTY") return true;
    at_ = before;
    return false;
  }

  bool Take(char c) {
    SkipSpace();
    if (at_ < text_.size() && text_[at_] == c) {
      ++at_;
      return true;
    }
    return false;
  }

  void Expect(char c) {
    if (!Take(c)) Fail(std::string("'") + c + "' expected");
  }

  std::uint32_t TypeWord() {
    const std::string word = PeekWord();
    for (std::uint32_t type = 1; type < std::size(kTypeWords); ++type)
      if (word == kTypeWords[type]) return type;
    throw PlatformError("Not a point, line or polygon geometry: " + what_);
  }

  void Vertex(std::vector<double>& values) {
    unsigned count = 0;
    for (SkipSpace(); at_ < text_.size() && IsNumberStart(text_[at_]); SkipSpace()) {
      const std::size_t end = NumberEnd(text_, at_);
      const std::size_t begin = text_[at_] == '+' ? at_ + 1 : at_;
      double value = 0;
      std::from_chars(text_.data() + begin, text_.data() + end, value);
      values.push_back(value);
      at_ = end;
      ++count;
    }
    if (!known_) {
      if (count < 2 || count > 4) Fail("a vertex has " + std::to_string(count) + " values");
      ordinates_ = {count >= 3, count == 4};
      known_ = true;
    } else if (count != ordinates_.Count()) {
      Fail("a vertex has " + std::to_string(count) + " values where the geometry's have " +
           std::to_string(ordinates_.Count()));
    }
  }

  void Vertices(std::vector<double>& values) {
    if (TakeEmpty()) return;
    Expect('(');
    do Vertex(values);
    while (Take(','));
    Expect(')');
  }

  void Body(Part& part) {
    if (part.type == 2) return Vertices(part.values);
    if (TakeEmpty()) return;
    Expect('(');
    if (part.type == 1) {
      Vertex(part.values);
    } else {
      do {
        Part member;
        member.type = part.type == 3 ? 0 : part.type - 3;
        SkipSpace();
        // A multi-point's points may stand without their parentheses.
        if (part.type == kMultiPoint && at_ < text_.size() && IsNumberStart(text_[at_])) Vertex(member.values);
        else if (member.type == 0) Vertices(member.values);
        else Body(member);
        part.parts.push_back(std::move(member));
      } while (Take(','));
    }
    Expect(')');
  }

  const std::string& text_;
  const std::string& what_;
  std::size_t at_ = 0;
  Ordinates ordinates_;
  bool known_ = false;
};

void PutWord(std::string& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

void PutNumber(std::string& out, double value) {
  std::uint64_t bits;
  std::memcpy(&bits, &value, 8);
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((bits >> (8 * i)) & 0xff));
}

// Writes parts as little-endian ISO WKB: with every value when all_values,
// else with x and y only (for GEOS).
void PutWkb(const Part& part, Ordinates ordinates, bool all_values, std::string& out) {
  const unsigned per_vertex = ordinates.Count();
  const unsigned kept = all_values ? per_vertex : 2;
  const auto vertices = [&](const std::vector<double>& values) {
    for (std::size_t i = 0; i < values.size(); i += per_vertex)
      for (unsigned k = 0; k < kept; ++k) PutNumber(out, values[i + k]);
  };
  out.push_back(1);
  PutWord(out, part.type + (all_values ? (ordinates.z ? 1000 : 0) + (ordinates.m ? 2000 : 0) : 0));
  if (part.type == 1) {
    if (part.values.empty())
      for (unsigned k = 0; k < kept; ++k) PutNumber(out, std::numeric_limits<double>::quiet_NaN());
    vertices(part.values);
  } else if (part.type == 2) {
    PutWord(out, static_cast<std::uint32_t>(part.values.size() / per_vertex));
    vertices(part.values);
  } else if (part.type == 3) {
    PutWord(out, static_cast<std::uint32_t>(part.parts.size()));
    for (const Part& ring : part.parts) {
      PutWord(out, static_cast<std::uint32_t>(ring.values.size() / per_vertex));
      vertices(ring.values);
    }
  } else {
    PutWord(out, static_cast<std::uint32_t>(part.parts.size()));
    for (const Part& member : part.parts) PutWkb(member, ordinates, all_values, out);
  }
}

// A number as the shortest text that reads back as the same double, without
// an exponent, as GEOS writes x and y.
void PutWktNumber(std::string& out, double value) {
  char buffer[400];  // the longest: the smallest subnormal, in full
  const auto written = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  out.append(buffer, written.ptr);
}

void PutWktVertices(std::string& out, const std::vector<double>& values, unsigned per_vertex, bool in_parentheses) {
  if (values.empty()) {
    out += "EMPTY";
    return;
  }
  if (in_parentheses) out += '(';
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out += i % per_vertex == 0 ? ", " : " ";
    PutWktNumber(out, values[i]);
  }
  if (in_parentheses) out += ')';
}

// bare_points: whether a multi-point's members are written without
// parentheses. With Z or M values each is in parentheses, as GDAL writes
// them; those of x and y only are bare, as GEOS 3.11 wrote them, the form
// of the texts users and scripts already hold.
void PutWktBody(std::string& out, const Part& part, unsigned per_vertex, bool bare_points, bool is_member = false) {
  if (part.type <= 2) return PutWktVertices(out, part.values, per_vertex, !(is_member && bare_points));
  if (IsEmpty(part)) {
    out += "EMPTY";
    return;
  }
  out += '(';
  for (std::size_t i = 0; i < part.parts.size(); ++i) {
    if (i > 0) out += ", ";
    PutWktBody(out, part.parts[i], per_vertex, bare_points && part.type == kMultiPoint, true);
  }
  out += ')';
}

std::string WktOf(const std::string& wkb) {
  Ordinates ordinates;
  const Part part = WkbPartReader(wkb, "a stored geometry").ReadAll(ordinates);
  std::string out = kTypeWords[part.type];
  out += !ordinates.Any() ? " " : ordinates.z && ordinates.m ? " ZM " : ordinates.z ? " Z " : " M ";
  PutWktBody(out, part, ordinates.Count(), !ordinates.Any());
  return out;
}

// A geometry of parts: GEOS reads its x and y (and checks them as a
// geometry); the canonical bytes hold every value.
Ptr<platform::Geometry> WrapWithOrdinates(const Part& part, Ordinates ordinates, const std::string& what) {
  std::string flat;
  PutWkb(part, ordinates, false, flat);
  GEOSGeometry* raw = GEOSWKBReader_read_r(Geos(), ThreadContext().wkb_reader,
                                           reinterpret_cast<const unsigned char*>(flat.data()), flat.size());
  if (!ordinates.Any()) return Wrap(raw, what);
  if (!raw) throw PlatformError("Not a valid geometry: " + what);
  GeomPtr geom(raw);
  GeometryType type;
  if (!TypeOf(geom.get(), type)) throw PlatformError("Not a point, line or polygon geometry: " + what);
  std::string iso;
  PutWkb(part, ordinates, true, iso);
  return std::make_shared<GeosGeometry>(std::move(geom), type, ordinates, std::move(iso));
}

}  // namespace

Ptr<platform::Geometry> GeometryFromWKT(const std::string& wkt) {
  const std::string what = "\"" + Shorten(wkt) + "\"";
  if (!RequireStrictWkt(wkt)) {
    GEOSWKTReader* reader = GEOSWKTReader_create_r(Geos());
    GEOSGeometry* raw = GEOSWKTReader_read_r(Geos(), reader, wkt.c_str());
    GEOSWKTReader_destroy_r(Geos(), reader);
    // Vertices of three or four values without a keyword: GEOS would keep
    // the third as a Z and drop the fourth.
    if (raw == nullptr || GEOSHasZ_r(Geos(), raw) != 1) return Wrap(raw, what);
    GEOSGeom_destroy_r(Geos(), raw);
  }
  Ordinates ordinates;
  const Part part = WktPartReader(wkt, what).ReadAll(ordinates);
  return WrapWithOrdinates(part, ordinates, what);
}

Ptr<platform::Geometry> GeometryFromWKB(const std::string& wkb) {
  const std::string what = "WKB of " + std::to_string(wkb.size()) + " bytes";
  if (RequireShallowWkb(wkb)) {
    Ordinates ordinates;
    const Part part = WkbPartReader(wkb, what).ReadAll(ordinates);
    return WrapWithOrdinates(part, ordinates, what);
  }
  GEOSGeometry* raw = GEOSWKBReader_read_r(Geos(), ThreadContext().wkb_reader,
                                           reinterpret_cast<const unsigned char*>(wkb.data()), wkb.size());
  return Wrap(raw, what);
}

Ptr<platform::Geometry> MovedBy(const platform::Geometry& geometry, double dx, double dy) {
  const std::string wkb = geometry.WKB();
  const std::string what = "the moved " + std::string(platform::GeometryTypeName(geometry.Type())) + " geometry";
  Ordinates ordinates;
  Part part = WkbPartReader(wkb, what).ReadAll(ordinates);
  const unsigned per_vertex = ordinates.Count();
  const auto move = [&](auto& self, Part& p) -> void {
    for (std::size_t i = 0; i + 1 < p.values.size(); i += per_vertex) {
      p.values[i] += dx;
      p.values[i + 1] += dy;
      if (!InRange(p.values[i]) || !InRange(p.values[i + 1]))
        throw PlatformError("Not a valid geometry: " + what + ": a coordinate is not " + kCoordinateRange);
    }
    for (Part& member : p.parts) self(self, member);
  };
  move(move, part);
  return WrapWithOrdinates(part, ordinates, what);
}

Ptr<platform::Geometry> CentroidOf(const platform::Geometry& geometry) {
  // The argument may be another implementation of the interface, so it is rebuilt from its WKB.
  // Wrap makes a GeosGeometry, which is why the cast below holds.
  Ptr<platform::Geometry> copy = GeometryFromWKB(geometry.WKB());
  const auto& geos = dynamic_cast<const GeosGeometry&>(*copy);
  return Wrap(GEOSGetCentroid_r(Geos(), geos.Geom()), "centroid");
}

struct PreparedArea::Prepared {
  const GEOSPreparedGeometry* geometry = nullptr;
};

PreparedArea::PreparedArea(const Ptr<platform::Geometry>& area) : area_(area), prepared_(std::make_unique<Prepared>()) {
  if (!area_ || (area_->Type() != GeometryType::Polygon && area_->Type() != GeometryType::MultiPolygon))
    throw PlatformError("An area to select within must be a polygon, not " +
                        (area_ ? Shorten(area_->WKT()) : std::string("nothing")));
  prepared_->geometry = GEOSPrepare_r(Geos(), dynamic_cast<const GeosGeometry&>(*area_).Geom());
  if (!prepared_->geometry) throw PlatformError("The area " + Shorten(area_->WKT()) + " cannot be prepared");
}

PreparedArea::~PreparedArea() { GEOSPreparedGeom_destroy_r(Geos(), prepared_->geometry); }

bool PreparedArea::Meets(const platform::Geometry& shape) const {
  const char result =
      GEOSPreparedIntersects_r(Geos(), prepared_->geometry, dynamic_cast<const GeosGeometry&>(shape).Geom());
  if (result == 2) throw PlatformError("The shape " + Shorten(shape.WKT()) + " cannot be compared with the area");
  return result == 1;
}

}  // namespace geodb
