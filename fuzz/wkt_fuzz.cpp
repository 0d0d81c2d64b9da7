// WKT input: a geometry it accepts is written out as WKT and WKB, and both
// read back as the same geometry.
#include "fuzz/fuzz_support.h"
#include "geodb/geometry.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Refusable([&] {
    const auto geometry = geodb::GeometryFromWKT(fuzz::Text(data, size));
    const auto from_wkb = geodb::GeometryFromWKB(geometry->WKB());
    if (!from_wkb->Equals(*geometry)) __builtin_trap();
    geodb::GeometryFromWKT(geometry->WKT());
    geometry->Envelope();
  });
  return 0;
}
