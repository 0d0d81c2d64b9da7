// A stored catalog as the engine loads it from a database file: whatever it
// accepts, every row of every class reads and the check runs.
#include "fuzz/database_file.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const fuzz::DatabaseFile file;
  const std::string path =
      file.CopyWith("UPDATE qm_meta SET value = CAST(?1 AS TEXT) WHERE key = 'catalog'", fuzz::Text(data, size));
  fuzz::Refusable([&] { fuzz::DatabaseFile::ReadAll(path); });
  return 0;
}
