// Counts the library's live public objects, so DllCanUnloadNow can tell
// whether the library may be unloaded. Each public class holds one member.
#pragma once

#include <atomic>
#include <cstdint>

namespace quillmark::frame {

class LiveObject {
 public:
  LiveObject() { ++Count(); }
  LiveObject(const LiveObject&) { ++Count(); }
  LiveObject& operator=(const LiveObject&) = default;
  ~LiveObject() { --Count(); }
  static std::atomic<std::int64_t>& Count() {
    static std::atomic<std::int64_t> count{0};
    return count;
  }
};

}  // namespace quillmark::frame
