// The engine core: the schema it follows, resolving versions and rows along
// lineages, and writing states.
#include "geodb/engine/engine.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "geodb/engine/metadata.h"
#include "geodb/engine/shape_index.h"
#include "geodb/failure.h"
#include "geodb/json_input.h"
#include "geodb/model/row_codec.h"
#include "geodb/location_secrets.h"
#include "geodb/storage/transactions.h"
#include "quillmark/platform/codes.h"

namespace geodb {

using platform::PlatformError;

Engine::Engine(std::unique_ptr<Storage> storage, std::string location, Actor actor)
    : storage_(std::move(storage)),
      location_(std::move(location)),
      actor_(std::move(actor)),
      versions_(*storage_, actor_) {
  // A damaged file without one still opens (so check can name the damage).
  rows_.SetRoot(ParseState(storage_->Meta(kRootStateKey)).value_or(StateId()));
}

Engine::~Engine() = default;

void Engine::Close() {
  // Give back the object IDs reserved but not handed out, when nobody
  // reserved after them; otherwise they stay unused (never reused).
  try {
    storage_->Rollback();
    object_ids_.GiveBackUnused(*storage_);
  } catch (...) {
    // Closing must not fail; the IDs are merely left unused.
  }
  // The states of sessions still open (or held by a snapshot until now)
  // are read by nobody once this connection ends.
  ReclaimAbandoned(/*with_own=*/true);
}

// ---- schema --------------------------------------------------------------------

void Engine::ExtendSchema(const nlohmann::json& schema) {
  Catalog fresh;
  InWriteTransaction(*storage_, [&] {
    // Extends the stored schema, which another Database may have extended
    // since this one read it.
    const Catalog stored = StoredCatalog();
    try {
      fresh = ExtendCatalog(stored, schema);
    } catch (const PlatformError& e) {
      // What the schema document asks that cannot be.
      if (KindOf(e) != FailureKind::kOther) throw;
      throw DatabaseError(FailureKind::kBadInput, e.Description());
    }
    storage_->SetMeta(kCatalogKey, fresh.ToJson().dump());
    for (const auto& def : fresh.classes)
      if (!stored.ClassById(def->id)) storage_->CreateCounter(def->id);
    // Rows stored before a field became a relationship key are indexed now,
    // a batch of keys at a time: a class may hold millions of images.
    constexpr std::size_t kKeysPerWrite = 10000;
    for (const auto& def : fresh.classes) {
      const ClassDef* old = stored.ClassById(def->id);
      for (const auto& field : def->key_fields) {
        if (!old || old->IsKeyField(field)) continue;
        int index = def->FindField(field);
        std::vector<KeyEntry> keys;
        storage_->ForEachImageOfClass(def->id, [&](const StoredImage& image) {
          if (!image.content) return;
          keys.push_back({def->id, def->fields[index].name, EncodedFieldValue(*def, *image.content, index), image.rev});
          if (keys.size() < kKeysPerWrite) return;
          storage_->PutKeys(keys);
          keys.clear();
        });
        storage_->PutKeys(keys);
      }
    }
  });
  SyncCatalog(std::move(fresh));
}

namespace {

// Moves the items that gone picks out of list into keep.
template <class T, class Gone>
void MoveOut(std::vector<std::unique_ptr<T>>& list, Gone gone, std::vector<std::shared_ptr<void>>& keep) {
  std::vector<std::unique_ptr<T>> kept;
  for (auto& item : list) {
    if (gone(*item)) keep.push_back(std::shared_ptr<T>(std::move(item)));
    else kept.push_back(std::move(item));
  }
  list = std::move(kept);
}

template <class Def>
bool HasNamed(const std::vector<std::unique_ptr<Def>>& list, const std::string& name) {
  return std::any_of(list.begin(), list.end(), [&](const auto& def) { return def->name == name; });
}

}  // namespace

Catalog Engine::ForgetRolledBackState() {
  // The numbers the transaction used (images, states, object IDs) are free
  // again in the file: nothing read or reserved under them may stay.
  images_.Clear();
  rows_.Clear();
  object_ids_.Clear();

  Catalog stored = StoredCatalog();
  MoveOut(catalog_.classes, [&](const ClassDef& def) { return !stored.ClassById(def.id); }, forgotten_);
  MoveOut(catalog_.relationships, [&](const RelationshipDef& def) { return !HasNamed(stored.relationships, def.name); },
          forgotten_);
  MoveOut(catalog_.networks, [&](const NetworkDef& def) { return !HasNamed(stored.networks, def.name); }, forgotten_);
  catalog_.feature_datasets = stored.feature_datasets;
  for (auto& def : catalog_.classes) def->key_fields = stored.ClassById(def->id)->key_fields;
  return stored;
}

void Engine::RefreshCatalog() { SyncCatalog(StoredCatalog()); }

Catalog Engine::StoredCatalog() {
  const auto text = storage_->Meta(kCatalogKey);
  try {
    nlohmann::json document;
    try {
      document = ParseJsonInput(text.value_or(""));
    } catch (const PlatformError& e) {
      throw DatabaseError(FailureKind::kDamaged, "The stored catalog is damaged: " + e.Description());
    }
    return Catalog::FromJson(document);
  } catch (const PlatformError& e) {
    throw PlatformError(ShownLocation(location_) + ": " + e.Description());
  }
}

// Takes over a newer catalog. Existing definitions are updated in place (a
// schema only adds classes and relationship keys), so the class objects
// handed out keep pointing at live definitions.
void Engine::SyncCatalog(Catalog fresh) {
  for (auto& def : fresh.classes) {
    if (ClassDef* existing = const_cast<ClassDef*>(catalog_.ClassById(def->id))) {
      existing->key_fields = def->key_fields;
    } else {
      catalog_.classes.push_back(std::move(def));
    }
  }
  for (auto& rel : fresh.relationships) {
    bool known = std::any_of(catalog_.relationships.begin(), catalog_.relationships.end(),
                             [&](const auto& r) { return r->name == rel->name; });
    if (!known) catalog_.relationships.push_back(std::move(rel));
  }
  for (auto& net : fresh.networks) {
    bool known = std::any_of(catalog_.networks.begin(), catalog_.networks.end(),
                             [&](const auto& n) { return n->name == net->name; });
    if (!known) catalog_.networks.push_back(std::move(net));
  }
  catalog_.feature_datasets = fresh.feature_datasets;
  ClassesTakenOver();
}

const ClassDef& Engine::ClassByName(const std::string& name) {
  if (const ClassDef* def = catalog_.FindClass(name)) return *def;
  throw DatabaseError(FailureKind::kNotFound, "There is no class named " + Quoted(name));
}

const ClassDef& Engine::ClassById(std::int32_t id) {
  if (const ClassDef* def = catalog_.ClassById(id)) return *def;
  throw PlatformError("There is no class with ID " + std::to_string(id));
}

// ---- versions ------------------------------------------------------------------

bool Engine::Allows(const VersionRecordRow& version, VersionUse use) const {
  if (actor_.administers || version.owner == actor_.user) return true;
  switch (use) {
    case VersionUse::kRead: return version.access != kPrivateAccess;
    case VersionUse::kEdit: return version.access == kPublicAccess;
    case VersionUse::kManage: return false;
  }
  return false;
}

void Engine::RequireUse(const VersionRecordRow& version, VersionUse use, const std::string& what) const {
  if (Allows(version, use)) return;
  std::string rule;
  if (use == VersionUse::kManage)
    rule = "only its owner or an administrator of the database deletes it or changes its access or owner";
  else if (version.access == kPrivateAccess)
    rule = "only " + version.owner + " sees and uses it";
  else
    rule = "everyone reads it; only " + version.owner + " edits, saves into or posts into it";
  throw DatabaseError(FailureKind::kAccessRefused,
                      "Cannot " + what + ": " + Quoted(version.name) + " belongs to " + version.owner + " and is " +
                          version.access + " (" + rule + "); " + actor_.user + " may not",
                      platform::kAccessRefusedErrorNumber);
}

void Engine::RequireUse(const std::string& full_name, VersionUse use, const std::string& what) {
  auto record = storage_->FindVersion(full_name);
  if (!record)
    throw DatabaseError(FailureKind::kNotFound, "Cannot " + what + ": there is no version named " + Quoted(full_name));
  RequireUse(*record, use, what);
}

std::optional<VersionId> Engine::ResolveVersion(const std::string& name, bool short_names) {
  std::vector<std::string> candidates{name};
  if (short_names && name.find('.') == std::string::npos && IsValidName(name)) candidates.push_back(actor_.user + "." + name);
  for (const std::string& candidate : candidates) {
    if (storage_->FindVersion(candidate)) return VersionId(candidate);
    VersionGone(candidate);  // another Database deleted it
  }
  return std::nullopt;
}

StateId Engine::StoredHead(const VersionId& version) {
  auto record = storage_->FindVersion(version.name());
  if (!record) throw PlatformError("The version " + Quoted(version.name()) + " no longer exists");
  return record->head;
}

// ---- rows along lineages -----------------------------------------------------------

Lineage Engine::LoadLineage(StateId head) {
  auto ancestry = storage_->Ancestry(head);
  if (ancestry.empty()) throw PlatformError("The state " + std::to_string(head.value) + " does not exist");
  return Lineage(ancestry);
}

StateId Engine::RootState() {
  auto root = ParseState(storage_->Meta(kRootStateKey));
  if (!root) throw PlatformError("The database " + ShownLocation(location_) + " has no root state");
  return *root;
}

std::optional<StoredImage> Engine::ImageByRev(Revision rev) {
  return images_.Get(*storage_, rev);
}

void Engine::ForEachImageOfState(StateId state, const std::function<void(const StoredImage&)>& fn) {
  storage_->ForEachImageOfState(state, [&](const StoredImage& image) {
    images_.Offer(image);
    fn(image);
  });
}

Resolved Engine::Resolve(const ReadView& view, const RowKey& key) {
  Resolved result;
  if (view.overlay) {
    if (const PendingImage* image = view.overlay->Find(key)) {
      result.pending = true;
      result.pending_prev = image->prev;
      result.content = image->content;
      return result;
    }
  }
  result.rev = rows_.Find(*storage_, *view.lineage, std::min(view.max_depth, view.lineage->TopDepth()), key);
  if (result.rev) {
    auto image = ImageByRev(result.rev);
    if (!image)
      throw DatabaseError(FailureKind::kDamaged,
                          "The database is damaged: image " + std::to_string(result.rev.value) + " is missing");
    result.content = image->content;
  }
  return result;
}

std::vector<Resolved> Engine::ResolveMany(const ReadView& view, const std::vector<RowKey>& keys) {
  std::vector<Resolved> results(keys.size());
  std::vector<RowKey> stored;  // the rows the open operation does not hold
  std::vector<std::size_t> positions;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (const PendingImage* image = view.overlay ? view.overlay->Find(keys[i]) : nullptr) {
      results[i].pending = true;
      results[i].pending_prev = image->prev;
      results[i].content = image->content;
    } else {
      stored.push_back(keys[i]);
      positions.push_back(i);
    }
  }
  const std::vector<Revision> revs =
      rows_.FindMany(*storage_, *view.lineage, std::min(view.max_depth, view.lineage->TopDepth()), stored);
  auto contents = Contents(revs);
  for (std::size_t j = 0; j < stored.size(); ++j) {
    Resolved& result = results[positions[j]];
    result.rev = revs[j];
    if (result.rev) result.content = std::move(contents.at(result.rev));
  }
  return results;
}

void Engine::ForEachContentInArea(const ReadView& view, const ClassDef& def, const ShapeArea& area,
                                  bool with_content,
                                  const std::function<void(std::int32_t oid, const std::string& content)>& fn) {
  static const std::string kNoContent;
  // The open operation decides for the rows it holds.
  std::vector<std::pair<std::int32_t, const std::string*>> pending;
  if (view.overlay)
    for (const auto& [key, image] : *view.overlay) {
      if (key.class_id != def.id || !image.content) continue;
      const auto box = ShapeBoxOf(def, *image.content);
      if (box && AreasMeet(*box, area)) pending.emplace_back(key.oid, &*image.content);
    }
  std::sort(pending.begin(), pending.end());
  auto next_pending = pending.begin();

  std::vector<std::pair<std::int32_t, Revision>> candidates;
  storage_->ForEachImageInArea(def.id, area, [&](std::int32_t oid, Revision rev) {
    if (!view.overlay || !view.overlay->Contains({def.id, oid})) candidates.emplace_back(oid, rev);
  });
  std::sort(candidates.begin(), candidates.end());

  // A batch of rows at a time: which image the lineage shows of each, then
  // the contents of the rows it shows one of the candidates of.
  constexpr std::size_t kRowsPerBatch = 4096;
  const int top_depth = std::min(view.max_depth, view.lineage->TopDepth());
  for (auto at = candidates.begin(); at != candidates.end();) {
    std::vector<RowKey> keys;
    auto end = at;
    for (; end != candidates.end() && keys.size() < kRowsPerBatch; ++end)
      if (keys.empty() || keys.back().oid != end->first) keys.push_back({def.id, end->first});
    while (end != candidates.end() && end->first == keys.back().oid) ++end;
    const std::vector<Revision> shown = rows_.FindMany(*storage_, *view.lineage, top_depth, keys);
    std::vector<std::pair<std::int32_t, Revision>> meeting;
    for (std::size_t i = 0; i < keys.size(); ++i)
      if (shown[i] && std::binary_search(at, end, std::make_pair(keys[i].oid, shown[i])))
        meeting.emplace_back(keys[i].oid, shown[i]);
    std::vector<Revision> revs;
    if (with_content)
      for (const auto& row : meeting) revs.push_back(row.second);
    const auto contents = Contents(revs);
    for (const auto& [oid, rev] : meeting) {
      for (; next_pending != pending.end() && next_pending->first < oid; ++next_pending)
        fn(next_pending->first, *next_pending->second);
      // An image with a box is no tombstone.
      if (!with_content) {
        fn(oid, kNoContent);
      } else if (const std::optional<std::string>& content = contents.at(rev)) {
        fn(oid, *content);
      }
    }
    at = end;
  }
  for (; next_pending != pending.end(); ++next_pending) fn(next_pending->first, *next_pending->second);
}

std::unordered_map<Revision, std::optional<std::string>> Engine::Contents(const std::vector<Revision>& revs) {
  std::unordered_map<Revision, std::optional<std::string>> contents;
  contents.reserve(revs.size() + 1);
  std::vector<Revision> missing;
  for (Revision rev : revs) {
    if (!rev || contents.count(rev)) continue;
    if (const StoredImage* image = images_.Find(rev)) contents.emplace(rev, image->content);
    else if (contents.emplace(rev, std::nullopt).second) missing.push_back(rev);
  }
  std::size_t found = 0;
  storage_->ForEachImage(missing, [&](StoredImage&& image) {
    images_.Offer(image);
    contents[image.rev] = std::move(image.content);
    ++found;
  });
  if (found != missing.size()) {
    // Name one that is missing.
    for (Revision rev : missing)
      if (!images_.Find(rev) && !ImageByRev(rev))
        throw DatabaseError(FailureKind::kDamaged,
                            "The database is damaged: image " + std::to_string(rev.value) + " is missing");
  }
  contents.emplace(Revision(), std::nullopt);
  return contents;
}

bool Engine::OnPrevChain(Revision from, Revision rev) {
  // The bound ends the walk even on a damaged chain.
  for (int steps = 0; from && steps < 10000000; ++steps) {
    if (from == rev) return true;
    auto image = ImageByRev(from);
    if (!image) return false;
    from = image->prev;
  }
  return false;
}

std::int32_t Engine::NewObjectID(std::int32_t class_id) {
  ClassById(class_id);
  return object_ids_.Next(*storage_, class_id);
}

void Engine::ClaimObjectIDsThrough(const std::string& class_name, std::int32_t highest) {
  const ClassDef& def = ClassByName(class_name);
  try {
    object_ids_.Claim(*storage_, def.id, highest);
  } catch (const PlatformError& e) {
    throw PlatformError("The class " + class_name + " cannot keep the object IDs up to " + std::to_string(highest) +
                        ": " + e.Description());
  }
}

StateId Engine::WriteState(StateId parent, const Overlay& overlay, StateOwner owner) {
  const StateId state = storage_->InsertState(parent);
  PutImages(state, overlay);
  if (owner == StateOwner::kSession) storage_->RecordPrivateState(state);
  return state;
}

void Engine::PutImages(StateId state, const Overlay& overlay) {
  // In row order: the same edits get the same revisions, and the entries
  // and images arrive in the order of their keys.
  std::vector<std::pair<const RowKey*, const PendingImage*>> rows;
  rows.reserve(overlay.Size());
  for (const auto& [key, image] : overlay) rows.emplace_back(&key, &image);
  std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return *a.first < *b.first; });

  std::vector<NewImage> images;
  images.reserve(rows.size());
  for (const auto& [key, image] : rows) {
    images.push_back({key->class_id, key->oid, image->prev, std::nullopt});
    if (image->content) images.back().content = *image->content;
  }
  const std::vector<Revision> revs = storage_->InsertImages(images);

  // An image whose shape is the one of the image it replaces shares that
  // image's box (an update of attributes, a value set back): the prev
  // images' contents are mostly at hand in the image cache, and sharing
  // costs far less than an insertion into the spatial index.
  std::vector<Revision> prevs;
  for (const auto& [key, image] : rows)
    if (image->content && image->prev && ClassById(key->class_id).shape_index >= 0) prevs.push_back(image->prev);
  std::unordered_map<Revision, std::optional<std::string>> prev_contents;
  try {
    prev_contents = Contents(prevs);
  } catch (const PlatformError& e) {
    // A prev image that is missing (a damaged database, which check names)
    // shares nothing: every image gets a box of its own.
    if (KindOf(e) != FailureKind::kDamaged) throw;
  }
  const auto same_shape = [&](const ClassDef& def, const PendingImage& image) {
    const auto prev = prev_contents.find(image.prev);
    if (!image.prev || prev == prev_contents.end() || !prev->second) return false;
    try {
      return EncodedFieldValue(def, *prev->second, def.shape_index) ==
             EncodedFieldValue(def, *image.content, def.shape_index);
    } catch (const PlatformError&) {
      return false;  // a damaged prev image shares nothing
    }
  };

  std::vector<StateEntry> entries;
  std::vector<KeyEntry> keys;
  std::vector<ShapeBox> boxes;
  std::vector<std::pair<Revision, Revision>> shared_boxes;
  entries.reserve(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto& [key, image] = rows[i];
    entries.push_back({key->class_id, key->oid, revs[i]});
    if (!image->content) continue;
    const ClassDef& def = ClassById(key->class_id);
    if (def.shape_index >= 0 && same_shape(def, *image)) {
      if (!HasNullShape(def, *image->content)) shared_boxes.emplace_back(revs[i], image->prev);
    } else if (auto box = ShapeBoxOf(def, *image->content)) {
      boxes.push_back({revs[i], key->class_id, key->oid, *box});
    }
    for (const auto& field : def.key_fields) {
      int index = def.FindField(field);
      keys.push_back({key->class_id, def.fields[index].name, EncodedFieldValue(def, *image->content, index), revs[i]});
    }
  }
  storage_->PutEntries(state, entries);
  storage_->PutKeys(keys);
  storage_->PutShapeBoxes(boxes);
  storage_->PutSharedShapeBoxes(shared_boxes);
}

StateId Engine::WriteEntries(StateId parent, const std::vector<StateEntry>& entries, const Overlay& new_images,
                             StateOwner owner) {
  if (entries.empty() && new_images.Empty()) return parent;
  StateId state = storage_->InsertState(parent);
  if (!entries.empty()) storage_->PutEntries(state, entries);
  if (!new_images.Empty()) PutImages(state, new_images);
  if (owner == StateOwner::kSession) storage_->RecordPrivateState(state);
  return state;
}

void Engine::FoldStates(const std::vector<StateId>& states, StateId into) {
  if (!states.empty()) storage_->CopyEntries(states, into);
}

StateId Engine::WriteFolded(StateId parent, const std::vector<StateId>& states) {
  const StateId state = storage_->InsertState(parent);
  FoldStates(states, state);
  return state;
}

void Engine::Published(StateId state) { storage_->ForgetPrivateState(state); }

}  // namespace geodb
