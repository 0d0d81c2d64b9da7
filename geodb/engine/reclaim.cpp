// Reclaiming what nothing can read any more. Edit sessions write their
// operations (and a reconcile its result) as states with their row images
// as they go; a failed, discarded or killed session leaves them, and so
// does a save (which folds them into one state). Versions leave states too:
// an old head after a reconcile, a deleted version.
//
// What is never reclaimed: a state a version's head reaches, a state this
// Database reads (a workspace's lineage, an edit session, a snapshot), a
// state another live connection recorded as its own, and an image that an
// entry of a remaining state names or that such an image replaced (a merge
// compares along those chains). States of other connections' sessions are
// recorded under their holder numbers; public states that no version
// reaches any more may still be read by a connection open elsewhere, and
// so are only reclaimed while no other connection is open.
#include <algorithm>
#include <map>
#include <utility>

#include "geodb/engine/engine.h"
#include "geodb/engine/row_counts.h"
#include "geodb/model/row_codec.h"
#include "geodb/location_secrets.h"
#include "geodb/storage/transactions.h"
#include "quillmark/platform/object.h"

namespace geodb {

using platform::PlatformError;

namespace {

// A reclaim this large hands the space to the file system at once (the
// write-ahead log of a database file is truncated).

bool IsLarge(const StorageUse& freed) { return freed.image_bytes >= (1 << 20) || freed.images >= 1000; }

void Add(StorageUse& total, const StorageUse& more) {
  total.states += more.states;
  total.images += more.images;
  total.image_bytes += more.image_bytes;
}

// Removes the images with their key-index rows (found from the content,
// for the classes that have key fields).
StorageUse DeleteImages(Storage& store, const Catalog& catalog, const std::vector<Storage::ImageSize>& images) {
  StorageUse freed;
  std::vector<Revision> revs;
  for (const auto& gone : images) {
    revs.push_back(gone.rev);
    ++freed.images;
    freed.image_bytes += gone.bytes;
    const ClassDef* def = catalog.ClassById(gone.class_id);
    if (!def || def->key_fields.empty()) continue;
    auto image = store.Image(gone.rev);
    if (!image || !image->content) continue;
    for (const auto& field : def->key_fields) {
      const int index = def->FindField(field);
      if (index < 0) continue;
      try {
        store.DeleteKey(def->id, def->fields[index].name, EncodedFieldValue(*def, *image->content, index), gone.rev);
      } catch (const PlatformError&) {
        // A damaged image has no key to find; its index rows name a
        // missing image, which every lookup passes over.
      }
    }
  }
  if (!revs.empty()) store.DeleteImages(revs);
  return freed;
}

// Of the images that removed states named (distinct), those no longer in
// use: no remaining entry names them and no image in use replaced them.
// Only their rows are read, and each row's prev chains only down to its
// lowest image given: an image replaces an older one (its prev is a lower
// revision), so below that a chain meets none of them.
std::vector<Storage::ImageSize> ImagesNoLongerUsed(Storage& store, const std::vector<StateEntry>& named) {
  using Row = std::pair<std::int32_t, std::int32_t>;
  std::map<Row, Revision> lowest;
  for (const auto& image : named) {
    auto [it, added] = lowest.try_emplace({image.class_id, image.oid}, image.rev);
    if (!added) it->second = std::min(it->second, image.rev);
  }
  std::unordered_set<Revision> used;
  std::vector<Revision> reached;
  const auto use = [&](const Row& row, Revision rev) {
    const auto low = lowest.find(row);
    if (low != lowest.end() && rev >= low->second && used.insert(rev).second) reached.push_back(rev);
  };
  std::vector<Row> rows;
  for (const auto& [row, low] : lowest) rows.push_back(row);
  store.ForEachEntryOfRows(rows, [&](std::int32_t class_id, std::int32_t oid, const RowEntry& entry) {
    use({class_id, oid}, entry.rev);
  });
  while (!reached.empty()) {
    const std::vector<Revision> step = std::exchange(reached, {});
    store.ForEachImage(step, [&](const StoredImage& image) {
      if (image.prev) use({image.class_id, image.oid}, image.prev);
    });
  }
  std::vector<Revision> unused;
  for (const auto& image : named)
    if (!used.count(image.rev)) unused.push_back(image.rev);
  std::vector<Storage::ImageSize> out;
  store.ForEachImage(unused, [&](const StoredImage& image) {
    out.push_back({image.rev, image.class_id, image.oid,
                   image.content ? static_cast<std::int64_t>(image.content->size()) : 0});
  });
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.rev < b.rev; });
  return out;
}

}  // namespace

StorageUse Engine::ReclaimStates(const std::vector<StateId>& candidates, const std::unordered_set<StateId>& held) {
  StorageUse freed;
  if (candidates.empty()) return freed;
  Storage& store = *storage_;
  const StateId lowest = *std::min_element(candidates.begin(), candidates.end());
  std::unordered_set<StateId> reached;
  for (StateId state : store.ReachableStates(lowest)) reached.insert(state);
  reached.insert(RootState());

  std::vector<StateId> removed;
  for (StateId state : candidates) {
    if (reached.count(state)) {
      store.ForgetPrivateState(state);
      continue;
    }
    if (!held.count(state)) removed.push_back(state);
  }
  std::vector<StateEntry> named = store.DeleteStates(removed);  // the images the removed states named
  freed.states += static_cast<std::int64_t>(removed.size());
  std::sort(named.begin(), named.end(), [](const auto& a, const auto& b) { return a.rev < b.rev; });
  named.erase(std::unique(named.begin(), named.end(), [](const auto& a, const auto& b) { return a.rev == b.rev; }),
              named.end());
  if (!named.empty()) Add(freed, DeleteImages(store, catalog_, ImagesNoLongerUsed(store, named)));
  // SQLite hands the numbers of removed states and images out again:
  // nothing learnt about them may stay.
  if (freed.states) rows_.Clear();
  if (freed.images) images_.Clear();
  return freed;
}

void Engine::ReclaimSessionStates(const std::vector<StateId>& written,
                                        const std::unordered_set<StateId>& held) {
  if (written.empty()) return;
  try {
    StorageUse freed;
    InWriteTransaction(*storage_, [&] { freed = ReclaimStates(written, held); });
    if (IsLarge(freed)) storage_->GiveBackSpace(false);
  } catch (const PlatformError&) {
    // They stay recorded under this connection: closing it, or the next
    // opening once it is gone, reclaims them.
  }
}

void Engine::ReclaimLeftBy(StateId head, const std::unordered_set<StateId>& held) {
  try {
    if (storage_->OthersConnected()) return;
    StorageUse freed;
    InWriteTransaction(*storage_, [&] { freed = ReclaimStates(storage_->Ancestry(head), held); });
    if (IsLarge(freed)) storage_->GiveBackSpace(false);
  } catch (const PlatformError&) {
    // Left for vacuum.
  }
}

std::vector<StateId> Engine::AbandonedStates(bool with_own) {
  std::vector<StateId> out;
  for (std::int64_t holder : storage_->PrivateStateHolders()) {
    const bool own = holder == storage_->Holder();
    if (own ? !with_own : storage_->HolderAlive(holder)) continue;
    for (StateId state : storage_->PrivateStatesOf(holder)) out.push_back(state);
  }
  return out;
}

void Engine::ReclaimAbandoned(bool with_own) {
  // A read-only server cannot reclaim; there the states that look
  // abandoned are those of the primary's live connections.
  if (storage_->ReadOnly()) return;
  try {
    if (AbandonedStates(with_own).empty()) return;
    StorageUse freed;
    InWriteTransaction(*storage_, [&] { freed = ReclaimStates(AbandonedStates(with_own), {}); });
    if (IsLarge(freed)) storage_->GiveBackSpace(false);
  } catch (const PlatformError&) {
    // A busy or damaged database: the next opening tries again.
  }
}

StorageUse Engine::ReclaimUnreachable(const std::unordered_set<StateId>& held) {
  StorageUse freed = ReclaimStates(AbandonedStates(true), held);
  // Every state that no version reaches and no live connection recorded.
  std::unordered_set<StateId> keep;
  for (StateId state : storage_->ReachableStates(StateId())) keep.insert(state);
  keep.insert(RootState());
  for (std::int64_t holder : storage_->PrivateStateHolders())
    if (holder != storage_->Holder() && storage_->HolderAlive(holder))
      for (StateId state : storage_->PrivateStatesOf(holder)) keep.insert(state);
  std::vector<StateId> unreachable;
  for (const auto& [state, parent] : storage_->AllStates())
    if (!keep.count(state)) unreachable.push_back(state);
  Add(freed, ReclaimStates(unreachable, held));
  const StorageUse images = DeleteImages(*storage_, catalog_, storage_->ImagesNotInUse());
  Add(freed, images);
  if (images.images) images_.Clear();
  return freed;
}

std::optional<StorageUse> Engine::MeasureUnreachable(const std::unordered_set<StateId>& held) {
  // The reclaim itself, rolled back: the count is exactly what it takes.
  StorageUse use;
  // A read-only server (a standby) cannot run it, and reclaims nothing.
  if (storage_->ReadOnly() || !storage_->TryBeginWrite()) return std::nullopt;
  try {
    use = ReclaimUnreachable(held);
  } catch (...) {
    storage_->Rollback();
    images_.Clear();
    rows_.Clear();
    throw;
  }
  storage_->Rollback();
  images_.Clear();
  rows_.Clear();
  return use;
}

VacuumReport Engine::ReclaimForVacuum(const std::unordered_set<StateId>& held) {
  VacuumReport report;
  InWriteTransaction(*storage_, [&] {
    report.others_connected = storage_->OthersConnected();
    report.reclaimed = report.others_connected ? ReclaimStates(AbandonedStates(true), held) : ReclaimUnreachable(held);
    // The kept row counts are counted anew, mending any that check found
    // wrong.
    CountRowsOfEveryVersion(*this);
  });
  report.uncompacted = storage_->GiveBackSpace(/*compact=*/!report.others_connected);
  return report;
}

}  // namespace geodb
