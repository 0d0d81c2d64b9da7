// The failure of an import or export: its text names the source or
// destination, layer or class, feature and field that were wrong.
#pragma once

#include <stdexcept>

namespace gdalio {

class TransferError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace gdalio
