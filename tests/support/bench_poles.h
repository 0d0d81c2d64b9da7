// The pole rows the database benchmarks load and edit.
#pragma once

#include <algorithm>
#include <string>

#include "geodb/database.h"
#include "tests/support/engine.h"

namespace bench {

// The values of pole number i: a name, a build status and a point on a grid
// a thousand wide.
inline engine_test::FieldValues PoleValues(int i) {
  return {{"NAME", "pole " + std::to_string(i)},
          {"BUILDSTATUS", "built"},
          {"SHAPE", engine_test::Point(i % 1000, i / 1000)}};
}

// Inserts poles 0..rows-1 into the version and saves, a hundred thousand
// rows per edit operation so that no operation grows without bound.
inline void LoadPoles(geodb::Database& db, const std::string& version, int rows) {
  constexpr int kChunk = 100'000;
  engine_test::EditSession load(db.OpenVersionWorkspace(version));
  for (int done = 0; done < rows; done += kChunk)
    load.InsertMany("Poles", std::min(kChunk, rows - done), [&](int i) { return PoleValues(done + i); });
  load.Save();
}

}  // namespace bench
