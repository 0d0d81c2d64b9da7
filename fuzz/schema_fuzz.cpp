// A schema document applied to a database file: whatever it accepts is
// stored, and the file then opens and reads in full.
#include "fuzz/database_file.h"
#include "fuzz/fuzz_support.h"
#include "geodb/json_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const fuzz::DatabaseFile file;
  const std::string path = file.CopyWith("SELECT ?1", "");
  bool applied = false;
  fuzz::Refusable([&] {
    geodb::Database::Open(path, {.user = "fuzz"})->ApplySchema(geodb::ParseJsonInput(fuzz::Text(data, size)));
    applied = true;
  });
  // What a schema added must never make the file unreadable.
  if (applied) fuzz::DatabaseFile::ReadAll(path);
  return 0;
}
