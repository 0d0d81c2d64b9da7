// What every fuzz target shares: the input as text, and the one kind of
// failure that counts as refusing an input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "quillmark/platform/object.h"

namespace fuzz {

inline std::string Text(const std::uint8_t* data, std::size_t size) {
  return std::string(reinterpret_cast<const char*>(data), size);
}

// Runs call; a PlatformError is a clear refusal, anything else escapes and
// ends the run as a fault.
template <typename Call>
void Refusable(Call call) {
  try {
    call();
  } catch (const quillmark::platform::PlatformError&) {
  }
}

}  // namespace fuzz
