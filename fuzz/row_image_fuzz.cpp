// A stored row image (of a class with a field of every kind) as the engine
// decodes it when a row is read from a database file.
#include "fuzz/database_file.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const fuzz::DatabaseFile file;
  const std::string path = file.CopyWith("UPDATE qm_images SET content = ?1", fuzz::Text(data, size));
  fuzz::Refusable([&] { fuzz::DatabaseFile::ReadAll(path); });
  return 0;
}
