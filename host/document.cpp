/*
 * Keeps a document's maps in the order they were added and tracks which one has the focus. Once
 * there is a map, the focus map is one of them: AddMap focuses the first and SetFocusMap refuses
 * strangers.
 */
#include "host/document.h"

namespace host {

Ptr<host::Map> MapDocument::AddMap(const std::string& name) {
  auto map = std::make_shared<host::Map>(name);
  maps_.push_back(map);
  if (!focus_map_) focus_map_ = map;
  return map;
}

Ptr<host::Map> MapDocument::FocusMap() const { return focus_map_; }

void MapDocument::SetFocusMap(const Ptr<host::Map>& map) {
  for (const auto& m : maps_) {
    if (m == map) {
      focus_map_ = map;
      return;
    }
  }
  throw platform::PlatformError("The map is not in the document");
}

// The document is its own map collection; shared_from_this requires that a shared_ptr owns it.
Ptr<platform::Maps> MapDocument::Maps() { return shared_from_this(); }

Ptr<platform::Map> MapDocument::Item(std::int32_t index) {
  if (index < 0 || index >= Count())
    throw platform::PlatformError("The document has no map at index " + std::to_string(index));
  return maps_[static_cast<std::size_t>(index)];
}

}  // namespace host
