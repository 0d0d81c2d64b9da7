// How far an import or export has come, for a progress display.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace gdalio {

struct ProgressStep {
  std::string action;   // "checking", "importing", "exporting", "indexing" or "comparing"
  std::string layer;    // the layer (import) or class (export) at work
  std::int64_t done = 0;
  std::int64_t total = -1;  // -1 when the source cannot count cheaply
};

// Features between two progress reports.
inline constexpr std::int64_t kProgressEvery = 10000;

// Called every kProgressEvery features and at the end of each layer.
using ProgressFn = std::function<void(const ProgressStep&)>;

}  // namespace gdalio
