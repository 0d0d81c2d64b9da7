/*
 * Resolves which image a lineage shows of a row: the one named by its deepest entry at or below a
 * given top depth. Find and FindMany first walk the states held in memory from the top down, which
 * yields either an image or a floor depth where the walk stopped. From the floor they try the
 * answer kept for that state and row, and last read the row's entries from storage. Both stores
 * fill as look-ups pass through and are emptied whole when they reach their bounds.
 */
#include "geodb/engine/row_resolver.h"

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
  const auto held = FindHeld(storage, lineage, top_depth, key);
  if (const Revision* rev = std::get_if<Revision>(&held)) return *rev;
  const int floor_depth = std::get<int>(held);
  if (auto kept = KeptBelow(lineage, floor_depth, key)) return *kept;
  return PickBelow(lineage, floor_depth, key, storage.RowEntries(key.class_id, key.oid));
}

std::vector<Revision> RowResolver::FindMany(Storage& storage, const Lineage& lineage, int top_depth,
                                            const std::vector<RowKey>& keys) {
  // Rows that nothing answers keep the default Revision, and results stand at the positions of
  // their keys.
  std::vector<Revision> revs(keys.size());
  if (top_depth < 0) return revs;
  // The rows left for storage, by position in keys, with their floors.
  std::vector<std::pair<std::size_t, int>> unanswered;
  std::vector<std::pair<std::int32_t, std::int32_t>> asked;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const auto held = FindHeld(storage, lineage, top_depth, keys[i]);
    if (const Revision* rev = std::get_if<Revision>(&held)) {
      revs[i] = *rev;
    } else if (auto kept = KeptBelow(lineage, std::get<int>(held), keys[i])) {
      revs[i] = *kept;
    } else {
      unanswered.emplace_back(i, std::get<int>(held));
      asked.emplace_back(keys[i].class_id, keys[i].oid);
    }
  }
  if (unanswered.empty()) return revs;
  // Grouped by row in one sorted array rather than an array per row.
  std::vector<std::pair<RowKey, RowEntry>> entries;
  storage.ForEachEntryOfRows(asked, [&](std::int32_t class_id, std::int32_t oid, const RowEntry& entry) {
    entries.emplace_back(RowKey{class_id, oid}, entry);
  });
  const auto by_key = [](const auto& a, const auto& b) { return a.first < b.first; };
  // The equal_range below needs the entries ordered by row; its comparison looks only at the key,
  // so the empty RowEntry in the probe plays no part.
  std::stable_sort(entries.begin(), entries.end(), by_key);
  std::vector<RowEntry> of_row;
  for (const auto& [i, floor_depth] : unanswered) {
    const auto [first, last] = std::equal_range(entries.begin(), entries.end(), std::pair(keys[i], RowEntry{}), by_key);
    of_row.clear();
    for (auto it = first; it != last; ++it) of_row.push_back(it->second);
    revs[i] = PickBelow(lineage, floor_depth, keys[i], of_row);
  }
  return revs;
}

std::variant<Revision, int> RowResolver::FindHeld(Storage& storage, const Lineage& lineage, int top_depth,
                                                  const RowKey& key) {
  const auto& states = lineage.States();
  const auto by_key = [](const std::pair<RowKey, Revision>& row, const RowKey& k) { return row.first < k; };
  int depth = top_depth;
  // Going from the top down makes the first hit the newest entry, which hides those beneath it.
  // Depth 0 is never walked. From a top of 100 with no hit, the walk covers depths 100 to 37 and
  // returns 36 as the floor.
  for (int walked = 0; depth >= 1 && walked < kMaxWalkedStates; --depth, ++walked) {
    const HeldState* state = Held(storage, states[depth]);
    if (!state) break;
    auto row = std::lower_bound(state->rows.begin(), state->rows.end(), key, by_key);
    if (row != state->rows.end() && row->first == key) return row->second;
  }
  return depth;
}

// The pointer is good only until the next call, which may clear states_; FindHeld finishes with
// each state before asking for another.
const RowResolver::HeldState* RowResolver::Held(Storage& storage, StateId id) {
  if (id == root_) return nullptr;
  // Only a state not yet counted can trigger the clearing, so known states keep their counts and
  // rows.
  if (states_.size() >= kMaxCountedStates && !states_.count(id)) {
    states_.clear();
    held_entries_ = 0;
  }
  HeldState& state = states_[id];
  if (state.held) return &state;
  // The first 15 look-ups only count; the 16th goes on to read the state. One marked too large is
  // not tried again until states_ is cleared.
  if (state.too_large || ++state.lookups < kLookupsBeforeHolding) return nullptr;
  if (held_entries_ >= kMaxHeldEntries) {
    // Start over: the states in use now are held again as they are met.
    states_.clear();
    held_entries_ = 0;
    // Clearing destroyed the element that state refers to, so nothing may touch it from here on.
    return nullptr;
  }
  // The check above leaves room for at least one entry, so the subtraction cannot wrap. With
  // 1,000,000 entries held, the limit is the 48,576 left rather than 131,072.
  auto entries = storage.SmallStateEntries(id, std::min(kMaxStateEntries, kMaxHeldEntries - held_entries_));
  if (!entries) {
    state.too_large = true;
    return nullptr;
  }
  state.rows.reserve(entries->size());
  for (const StateEntry& entry : *entries) state.rows.emplace_back(RowKey{entry.class_id, entry.oid}, entry.rev);
  // FindHeld searches these rows by binary search.
  std::sort(state.rows.begin(), state.rows.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  state.held = true;
  held_entries_ += state.rows.size();
  return &state;
}

std::optional<Revision> RowResolver::KeptBelow(const Lineage& lineage, int floor_depth, const RowKey& key) const {
  const StateId floor = lineage.States()[floor_depth];
  if (floor_depth < 1 || floor == root_) return std::nullopt;
  // The floor state fixes everything beneath it, so lineages that differ only above the floor
  // share the answer.
  auto kept = below_floor_.find({floor, key});
  if (kept == below_floor_.end()) return std::nullopt;
  return kept->second;
}

Revision RowResolver::PickBelow(const Lineage& lineage, int floor_depth, const RowKey& key,
                                const std::vector<RowEntry>& entries) {
  int best = -1;
  Revision rev;
  for (const RowEntry& entry : entries) {
    const int depth = lineage.Depth(entry.state);
    // With a floor of 5 and entries at depths 2, 4 and 7, the entry at 4 is picked, as 7 lies
    // above the floor. The deleted flag is not looked at, so a deletion's revision is returned
    // like any other.
    if (depth > best && depth <= floor_depth) {
      best = depth;
      rev = entry.rev;
    }
  }
  // Only an answer from a state above the root is final: the root may
  // still take the row.
  const StateId floor = lineage.States()[floor_depth];
  if (floor_depth >= 1 && floor != root_ && best >= 1) {
    if (below_floor_.size() >= kMaxFloorRows) below_floor_.clear();
    below_floor_.emplace(FloorKey{floor, key}, rev);
  }
  return rev;
}

}  // namespace geodb
