/*
 * Keeps group layers free of cycles, lets a join stand in for its origin table, and maintains a
 * feature layer's selection. A view hands out its base table until SetJoin wraps a relationship in
 * a JoinedTable, which then asks that relationship for its origin class on each call. Because the
 * joined table stores nothing else, SwitchVersion moves all of it to another version by replacing
 * the relationship alone.
 */
#include "host/layers.h"

#include "quillmark/platform/codes.h"

namespace host {

using platform::facet;
using platform::PlatformError;

Ptr<platform::Object> WorkspaceOf(const Ptr<platform::Object>& dataset) {
  if (!dataset) return nullptr;
  return facet<platform::Dataset>(dataset)->Workspace();
}

bool GroupLayer::Holds(const platform::Object& layer) const {
  // The cast to void yields the address of the complete object. With virtual bases, pointers to
  // one object through different interfaces can differ, so comparing them directly could miss a
  // match.
  const void* wanted = dynamic_cast<const void*>(&layer);
  if (dynamic_cast<const void*>(this) == wanted) return true;
  for (const auto& member : layers_) {
    if (dynamic_cast<const void*>(member.get()) == wanted) return true;
    // The recursion ends because AddLayer lets no group end up inside itself.
    if (auto group = dynamic_cast<const GroupLayer*>(member.get()); group && group->Holds(layer))
      return true;
  }
  return false;
}

void GroupLayer::AddLayer(const Ptr<platform::Layer>& layer) {
  platform::Must(layer);
  // Asks the new layer about this group, not the reverse: if A holds B, B.AddLayer(A) finds B
  // inside A and throws. Adding a group to itself fails too, since Holds begins with the group
  // itself. The check precedes the append, so a refusal changes nothing.
  if (auto group = dynamic_cast<const GroupLayer*>(layer.get()); group && group->Holds(*this))
    throw PlatformError("The group layer " + Name() + " cannot hold " + layer->Name() +
                        ", which holds it");
  layers_.push_back(layer);
}

// ---- JoinedTable -------------------------------------------------------------

namespace {
std::string NameOf(const Ptr<platform::Object>& object_class) {
  return facet<platform::Dataset>(object_class)->Name();
}

// Matches by class names and key fields, because SwitchVersion compares relationships that come
// from two different versions.
bool SameJoin(const Ptr<platform::RelationshipClass>& a,
              const Ptr<platform::RelationshipClass>& b) {
  return NameOf(a->OriginClass()) == NameOf(b->OriginClass()) &&
         NameOf(a->DestinationClass()) == NameOf(b->DestinationClass()) &&
         a->OriginPrimaryKey() == b->OriginPrimaryKey() &&
         a->OriginForeignKey() == b->OriginForeignKey();
}
}  // namespace

JoinedTable::JoinedTable(Ptr<platform::RelationshipClass> relationship)
    : relationship_(std::move(relationship)) {
  platform::Must(relationship_);
}

Ptr<platform::Table> JoinedTable::Origin() {
  return facet<platform::Table>(relationship_->OriginClass());
}

Ptr<platform::Dataset> JoinedTable::OriginDataset() {
  return facet<platform::Dataset>(relationship_->OriginClass());
}

Ptr<platform::Row> JoinedTable::GetRow(std::int32_t oid) { return Origin()->GetRow(oid); }
Ptr<platform::Row> JoinedTable::CreateRow() { return Origin()->CreateRow(); }
Ptr<platform::Row> JoinedTable::CreateRowWithID(std::int32_t oid) {
  return Origin()->CreateRowWithID(oid);
}
Ptr<platform::Fields> JoinedTable::Fields() { return Origin()->Fields(); }
std::int32_t JoinedTable::FindField(const std::string& name) { return Origin()->FindField(name); }
std::string JoinedTable::OIDFieldName() { return Origin()->OIDFieldName(); }

std::string JoinedTable::Name() { return OriginDataset()->Name(); }
std::string JoinedTable::FullName() { return OriginDataset()->FullName(); }
std::int32_t JoinedTable::Type() { return OriginDataset()->Type(); }
Ptr<platform::Object> JoinedTable::Workspace() { return OriginDataset()->Workspace(); }

void JoinedTable::SwitchVersion(const Ptr<platform::Version>& old_version,
                                const Ptr<platform::Version>& new_version,
                                const Ptr<platform::TablePairEnumeration>&) {
  // A join that reads some other workspace stays as it is.
  if (!platform::SameObject(Workspace(), old_version)) return;
  auto origin = facet<platform::ObjectClass>(
      facet<platform::FeatureWorkspace>(new_version)->OpenTable(Name()));
  auto relationships = origin->RelationshipClasses(platform::kRoleOrigin);
  if (relationships) {
    relationships->Reset();
    while (auto candidate = relationships->Next()) {
      if (SameJoin(candidate, relationship_)) {
        // The first match wins. The member changes only here, so a failed switch leaves the join
        // on the old version.
        relationship_ = candidate;
        return;
      }
    }
  }
  throw PlatformError("The join of " + Name() + " to " +
                      NameOf(relationship_->DestinationClass()) + " does not exist in version " +
                      platform::Must(new_version)->VersionName());
}

// ---- JoinableView --------------------------------------------------------------

Ptr<platform::Table> JoinableView::ViewTable() {
  // A join takes precedence even after SetFeatureClass, which leaves it untouched.
  if (joined_) return joined_;
  return BaseTable();
}

void JoinableView::SetJoin(const Ptr<platform::RelationshipClass>& relationship,
                           std::int32_t kind) {
  if (!relationship) {
    joined_.reset();
    join_kind_ = 0;
    return;
  }
  // Without a base table there is no name to compare and the join is accepted. A mismatch throws
  // before the earlier join is replaced.
  if (auto base = BaseTable(); base && NameOf(base) != NameOf(relationship->OriginClass()))
    throw PlatformError("A join of " + NameOf(base) + " must start at " + NameOf(base) +
                        ", not at " + NameOf(relationship->OriginClass()));
  joined_ = std::make_shared<JoinedTable>(relationship);
  join_kind_ = kind;
}

// ---- FeatureLayer ----------------------------------------------------------------

FeatureLayer::FeatureLayer(std::string name, Ptr<platform::FeatureClass> feature_class)
    : Layer(std::move(name)), feature_class_(std::move(feature_class)) {}

void FeatureLayer::SetFeatureClass(const Ptr<platform::FeatureClass>& feature_class) {
  feature_class_ = feature_class;
}

Ptr<platform::Table> FeatureLayer::BaseTable() {
  return platform::facet_or_nothing<platform::Table>(feature_class_);
}

void FeatureLayer::Select(std::int32_t oid) {
  // Selecting 7, 3, 7 leaves 7, 3: a repeated ID keeps its first position.
  if (selected_.insert(oid).second) selection_.push_back(oid);
}

void FeatureLayer::Unselect(const std::vector<std::int32_t>& oids) {
  std::size_t removed = 0;
  for (std::int32_t oid : oids) removed += selected_.erase(oid);
  // The set must shrink first, since this pass keeps whatever it still contains. With 7, 3, 9
  // selected, unselecting 3, 3, 5 counts one removal and leaves 7, 9.
  if (removed > 0) std::erase_if(selection_, [&](std::int32_t oid) { return !selected_.contains(oid); });
}

void FeatureLayer::ClearSelection() {
  // Both containers are emptied together; an ID left in the set would make Select ignore it.
  selection_.clear();
  selected_.clear();
}

}  // namespace host
