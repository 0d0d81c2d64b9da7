// A map of the document: its layers and stand-alone tables, the change
// notifications it receives and the redraws of its view. The map is its own
// active view; everything it is told or asked to draw is recorded in order,
// so a caller can see what a version switch did to it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "host/layers.h"

namespace host {

// A layer filter for Map::Layers: only layers it accepts are enumerated.
class LayerFilter : public virtual platform::Object {
 public:
  explicit LayerFilter(std::function<bool(const Ptr<platform::Layer>&)> accepts)
      : accepts_(std::move(accepts)) {}
  bool Accepts(const Ptr<platform::Layer>& layer) const { return accepts_(layer); }

 private:
  std::function<bool(const Ptr<platform::Layer>&)> accepts_;
};

struct MapNotification {
  enum class Kind { kVersionChanged, kFeatureClassChanged, kTableChanged };
  Kind kind;
  Ptr<platform::Object> old_object;
  Ptr<platform::Object> new_object;
};

struct ViewRefresh {
  enum class Kind { kWhole, kPartial };
  Kind kind;
  std::int32_t phase = 0;               // partial redraws only
  Ptr<platform::Object> data;           // partial redraws only; may be nothing
  Ptr<platform::Envelope> envelope;     // nothing: the whole view
};

class Map : public virtual platform::Map,
            public virtual platform::MapChangeNotifier,
            public virtual platform::StandaloneTableCollection,
            public virtual platform::ActiveView {
 public:
  explicit Map(std::string name) : name_(std::move(name)) {}

  // ---- building --------------------------------------------------------------
  // Appends a layer at the top level, or inside parent (a group layer of
  // this map); fails when the layer is in the map already.
  void AddLayer(const Ptr<platform::Layer>& layer, const Ptr<GroupLayer>& parent = nullptr);
  void AddStandaloneTable(const Ptr<platform::StandaloneTable>& table);
  // Every layer, group layers before their contents, in drawing order.
  std::vector<Ptr<platform::Layer>> AllLayers() const;
  // Whether any layer or stand-alone table reads a dataset of workspace.
  bool Shows(const Ptr<platform::Object>& workspace) const;

  // ---- Map -------------------------------------------------------------------
  std::string Name() override { return name_; }
  // filter: nothing, or a LayerFilter. Without recursion only the top-level
  // layers are listed.
  Ptr<platform::EnumLayer> Layers(const Ptr<platform::Object>& filter, bool recursive) override;
  // Readies the map for a change of its data sources; layers stay in place.
  void PrepareMap() override { ++prepare_count_; }

  // ---- MapChangeNotifier: recorded, and each leaves the view to be redrawn ----
  void NotifyVersionChanged(const Ptr<platform::Version>& old_version,
                            const Ptr<platform::Version>& new_version) override;
  void NotifyFeatureClassChanged(const Ptr<platform::FeatureClass>& old_class,
                                 const Ptr<platform::FeatureClass>& new_class) override;
  void NotifyTableChanged(const Ptr<platform::Table>& old_table,
                          const Ptr<platform::Table>& new_table) override;

  // ---- StandaloneTableCollection ----------------------------------------------
  std::int32_t StandaloneTableCount() override;
  Ptr<platform::StandaloneTable> StandaloneTable(std::int32_t index) override;

  // ---- ActiveView -------------------------------------------------------------
  void Refresh() override;
  void PartialRefresh(std::int32_t phase, const Ptr<platform::Object>& data,
                      const Ptr<platform::Envelope>& envelope) override;

  // ---- what happened ----------------------------------------------------------
  const std::vector<MapNotification>& Notifications() const { return notifications_; }
  const std::vector<ViewRefresh>& Refreshes() const { return refreshes_; }
  int PrepareMapCount() const { return prepare_count_; }
  // True after a change notification until the geography is next redrawn.
  bool NeedsRedraw() const { return needs_redraw_; }
  void ClearRecords();

 private:
  void Notify(MapNotification::Kind kind, Ptr<platform::Object> old_object,
              Ptr<platform::Object> new_object);

  std::string name_;
  std::vector<Ptr<platform::Layer>> layers_;
  std::vector<Ptr<platform::StandaloneTable>> tables_;
  std::vector<MapNotification> notifications_;
  std::vector<ViewRefresh> refreshes_;
  int prepare_count_ = 0;
  bool needs_redraw_ = false;
};

}  // namespace host
