/*
 * Holds a map's layer tree and stand-alone tables, and logs what the map is told and asked to
 * draw. Adding a layer, searching for a workspace and recursive listing all start from a fresh
 * depth-first flattening of the tree, so layers nested in groups count like top-level ones. The
 * notification methods share one private method that appends a record and raises the redraw flag.
 * A whole redraw, or a partial one of the geography without an envelope, lowers the flag again.
 */
#include "host/map.h"

#include <algorithm>

#include "quillmark/platform/codes.h"
#include "quillmark/platform/snapshot_enumeration.h"

namespace host {

using platform::facet_or_nothing;
using platform::PlatformError;
using LayerEnumeration = platform::SnapshotEnumeration<platform::EnumLayer, platform::Layer>;

namespace {

// Appends in pre-order: the layers A, G holding B and H, and D come out as A, G, B, H, D. The
// recursion ends only because no group may lie inside itself. Entries already in the output are
// kept.
void CollectLayers(const std::vector<Ptr<platform::Layer>>& layers,
                   std::vector<Ptr<platform::Layer>>& into) {
  for (const auto& layer : layers) {
    into.push_back(layer);
    if (auto group = facet_or_nothing<GroupLayer>(layer)) CollectLayers(group->Layers(), into);
  }
}

// The workspace of the data a layer or table shows, or nothing.
Ptr<platform::Object> DataWorkspace(const Ptr<platform::Object>& data) {
  auto dataset = facet_or_nothing<platform::Dataset>(data);
  return dataset ? dataset->Workspace() : nullptr;
}

}  // namespace

void Map::AddLayer(const Ptr<platform::Layer>& layer, const Ptr<GroupLayer>& parent) {
  platform::Must(layer);
  // The flattened list is taken once, before anything is added, and serves both the check of the
  // layer and the check of its parent.
  auto all = AllLayers();
  auto in_map = [&](const Ptr<platform::Layer>& wanted) {
    return std::any_of(all.begin(), all.end(),
                       [&](const auto& l) { return platform::SameObject(l, wanted); });
  };
  // A layer is in a map once: a group layer inside itself would never end.
  if (in_map(layer))
    throw PlatformError("The layer " + layer->Name() + " is in map " + name_ + " already");
  if (parent) {
    // Without this check the layer would land in a group that this map never lists, and the caller
    // would not notice.
    if (!in_map(parent))
      throw PlatformError("The group layer " + parent->Name() + " is not in map " + name_);
    parent->AddLayer(layer);
  } else {
    layers_.push_back(layer);
  }
}

void Map::AddStandaloneTable(const Ptr<platform::StandaloneTable>& table) {
  tables_.push_back(platform::Must(table));
}

std::vector<Ptr<platform::Layer>> Map::AllLayers() const {
  std::vector<Ptr<platform::Layer>> all;
  CollectLayers(layers_, all);
  return all;
}

bool Map::Shows(const Ptr<platform::Object>& workspace) const {
  auto shows = [&](const Ptr<platform::Object>& data) {
    return data && platform::SameObject(DataWorkspace(data), workspace);
  };
  // Group layers show no data themselves; their contents come up later in the same flattened list,
  // so no recursion is needed here.
  for (const auto& layer : AllLayers()) {
    if (auto feature_layer = facet_or_nothing<platform::FeatureLayer>(layer);
        feature_layer && shows(feature_layer->FeatureClass()))
      return true;
    if (auto dataset_layer = facet_or_nothing<platform::DatasetLayer>(layer);
        dataset_layer && shows(dataset_layer->LayerDataset()))
      return true;
  }
  for (const auto& table : tables_)
    if (shows(table->Table())) return true;
  return false;
}

Ptr<platform::EnumLayer> Map::Layers(const Ptr<platform::Object>& filter, bool recursive) {
  auto layer_filter = facet_or_nothing<LayerFilter>(filter);
  // A filter of a foreign kind is refused rather than ignored, since ignoring it would list layers
  // the caller meant to leave out.
  if (filter && !layer_filter) throw PlatformError("The layer filter is not one the map knows");
  std::vector<Ptr<platform::Layer>> listed = recursive ? AllLayers() : layers_;
  // The filter sees layers one by one after flattening, so rejecting a group does not drop the
  // layers inside it.
  if (layer_filter) std::erase_if(listed, [&](const auto& l) { return !layer_filter->Accepts(l); });
  return std::make_shared<LayerEnumeration>(std::move(listed));
}

void Map::Notify(MapNotification::Kind kind, Ptr<platform::Object> old_object,
                 Ptr<platform::Object> new_object) {
  notifications_.push_back({kind, std::move(old_object), std::move(new_object)});
  needs_redraw_ = true;
}

void Map::NotifyVersionChanged(const Ptr<platform::Version>& old_version,
                               const Ptr<platform::Version>& new_version) {
  Notify(MapNotification::Kind::kVersionChanged, old_version, new_version);
}

void Map::NotifyFeatureClassChanged(const Ptr<platform::FeatureClass>& old_class,
                                    const Ptr<platform::FeatureClass>& new_class) {
  Notify(MapNotification::Kind::kFeatureClassChanged, old_class, new_class);
}

void Map::NotifyTableChanged(const Ptr<platform::Table>& old_table,
                             const Ptr<platform::Table>& new_table) {
  Notify(MapNotification::Kind::kTableChanged, old_table, new_table);
}

std::int32_t Map::StandaloneTableCount() { return static_cast<std::int32_t>(tables_.size()); }

Ptr<platform::StandaloneTable> Map::StandaloneTable(std::int32_t index) {
  // The range is checked while the index is still signed; -1 cast to an unsigned size would become
  // a huge index.
  if (index < 0 || index >= StandaloneTableCount())
    throw PlatformError("Map " + name_ + " has no stand-alone table at index " +
                        std::to_string(index));
  return tables_[static_cast<std::size_t>(index)];
}

void Map::Refresh() {
  refreshes_.push_back({ViewRefresh::Kind::kWhole, 0, nullptr, nullptr});
  needs_redraw_ = false;
}

void Map::PartialRefresh(std::int32_t phase, const Ptr<platform::Object>& data,
                         const Ptr<platform::Envelope>& envelope) {
  refreshes_.push_back({ViewRefresh::Kind::kPartial, phase, data, envelope});
  // A partial redraw of another phase, or one limited to an envelope, leaves part of the geography
  // stale, so the flag stays up.
  if (phase == platform::kViewGeography && !envelope) needs_redraw_ = false;
}

// Empties the logs and the prepare count but leaves the redraw flag alone, because forgetting a
// notification does not redraw the view.
void Map::ClearRecords() {
  notifications_.clear();
  refreshes_.clear();
  prepare_count_ = 0;
}

}  // namespace host
