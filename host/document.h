// The application's one map document: its maps, the focus map that is the
// active view, and the command bars.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/command_bars.h"
#include "host/map.h"

namespace host {

class MapDocument : public virtual platform::Document,
                    public virtual platform::MapDocument,
                    public virtual platform::Maps,
                    public std::enable_shared_from_this<MapDocument> {
 public:
  MapDocument() : command_bars_(std::make_shared<host::CommandBars>()) {}

  // Appends a new, empty map; the first map becomes the focus map.
  Ptr<host::Map> AddMap(const std::string& name);
  const std::vector<Ptr<host::Map>>& AllMaps() const { return maps_; }
  // The map shown in the active view; nothing while the document has none.
  Ptr<host::Map> FocusMap() const;
  void SetFocusMap(const Ptr<host::Map>& map);
  const Ptr<host::CommandBars>& HostCommandBars() const { return command_bars_; }

  // ---- Document ----------------------------------------------------------------
  Ptr<platform::CommandBars> CommandBars() override { return command_bars_; }

  // ---- MapDocument -------------------------------------------------------------
  // The focus map, as the view the document shows.
  Ptr<platform::ActiveView> ActiveView() override { return FocusMap(); }
  Ptr<platform::Maps> Maps() override;
  // Ends an update of the document's data sources; maps and layers stay.
  void CompleteDocumentUpdate() override { ++complete_update_count_; }
  int CompleteDocumentUpdateCount() const { return complete_update_count_; }

  // ---- Maps ----------------------------------------------------------------------
  std::int32_t Count() override { return static_cast<std::int32_t>(maps_.size()); }
  Ptr<platform::Map> Item(std::int32_t index) override;

 private:
  std::vector<Ptr<host::Map>> maps_;
  Ptr<host::Map> focus_map_;
  Ptr<host::CommandBars> command_bars_;
  int complete_update_count_ = 0;
};

}  // namespace host
