/*
 * Finds the revision of a row that a lineage sees at a given depth, where the deepest state
 * recording the row wins. Find walks down from the top through states whose entries Held keeps
 * sorted in memory, and at the first state not held passes the rest to FindBelow, which reads the
 * row's entries from storage and remembers some answers. Clear drops all of these caches.
 */
#include "geodb/core/row_resolver.h"

#include <algorithm>

namespace geodb {

namespace {

// The states whose look-ups are counted at once; beyond it counting starts
// over.
constexpr std::size_t kMaxCountedStates = 4096;

}  // namespace

void RowResolver::Clear() {
  states_.clear();
  below_floor_.clear();
  held_entries_ = 0;
}

Revision RowResolver::Find(Storage& storage, const Lineage& lineage, int top_depth, const RowKey& key) {
  if (top_depth < 0) return Revision();
  const auto& states = lineage.States();
  const auto by_key = [](const std::pair<RowKey, Revision>& row, const RowKey& k) { return row.first < k; };
  int depth = top_depth;
  for (int walked = 0; depth >= 1 && walked < kMaxWalkedStates; --depth, ++walked) {
    const HeldState* state = Held(storage, states[depth]);
    if (!state) break;
    auto row = std::lower_bound(state->rows.begin(), state->rows.end(), key, by_key);
    if (row != state->rows.end() && row->first == key) return row->second;
  }
  return FindBelow(storage, lineage, depth, key);
}

// The pointer lasts only until the next call, which may clear states_; Find is done with it by
// then.
const RowResolver::HeldState* RowResolver::Held(Storage& storage, StateId id) {
  if (id == root_) return nullptr;
  if (states_.size() >= kMaxCountedStates && !states_.count(id)) {
    states_.clear();
    held_entries_ = 0;
  }
  HeldState& state = states_[id];
  if (state.held) return &state;
  // A state is loaded only once it has been looked up kLookupsBeforeHolding times; until then the
  // caller falls back to storage.
  if (state.too_large || ++state.lookups < kLookupsBeforeHolding) return nullptr;
  if (held_entries_ >= kMaxHeldEntries) {
    // Start over: the states in use now are held again as they are met.
    states_.clear();
    held_entries_ = 0;
    return nullptr;
  }
  auto entries = storage.SmallStateEntries(id, std::min(kMaxStateEntries, kMaxHeldEntries - held_entries_));
  if (!entries) {
    state.too_large = true;
    return nullptr;
  }
  state.rows.reserve(entries->size());
  for (const StateEntry& entry : *entries) state.rows.emplace_back(RowKey{entry.class_id, entry.oid}, entry.rev);
  std::sort(state.rows.begin(), state.rows.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  state.held = true;
  held_entries_ += state.rows.size();
  return &state;
}

Revision RowResolver::FindBelow(Storage& storage, const Lineage& lineage, int floor_depth, const RowKey& key) {
  const StateId floor = lineage.States()[floor_depth];
  const bool keep = floor_depth >= 1 && floor != root_;
  if (keep) {
    if (auto kept = below_floor_.find({floor, key}); kept != below_floor_.end()) return kept->second;
  }
  // Starting at -1 lets the root, depth 0, qualify while negative depths never do. With
  // floor_depth 3 and entries at depths 0, 2 and 5, the one at 2 wins.
  int best = -1;
  Revision rev;
  for (const RowEntry& entry : storage.RowEntries(key.class_id, key.oid)) {
    const int depth = lineage.Depth(entry.state);
    if (depth > best && depth <= floor_depth) {
      best = depth;
      rev = entry.rev;
    }
  }
  // Only an answer from a state above the root is final: the root may
  // still take the row.
  if (keep && best >= 1) {
    if (below_floor_.size() >= kMaxFloorRows) below_floor_.clear();
    // The floor is part of the key because the same row can resolve differently under another
    // floor.
    below_floor_.emplace(FloorKey{floor, key}, rev);
  }
  return rev;
}

}  // namespace geodb
