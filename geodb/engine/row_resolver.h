// Finds the stored image a lineage shows of a row, with what it learnt kept
// for later look-ups, so a command that reads the same rows through the same
// states in several passes pays the storage once, not once per pass.
//
// It relies on what the version model guarantees: a state's ancestry never
// changes, and a state other than the root never gets entries once it is
// written. So two things can be kept for as long as the Database is open:
//   - the entries of small states that look-ups keep passing through (a
//     design's saved edits, a reconcile's result, an edit operation), read
//     whole once, as sorted arrays; a look-up walks the held states at the
//     top of its lineage down to the first one not held (a state too large
//     to hold, such as a base of a million rows, or the root);
//   - below that floor, the rows found in a state other than the root (the
//     root takes unversioned saves, also from other processes, so what it
//     answers, and the absence of a row, is always read again).
// Version heads are never kept: they move under concurrent posting and are
// read where they must be current. A rolled-back transaction may hand its
// state numbers out again: the Database clears what is kept after one that
// could have read its own states (see Engine::ForgetRolledBackState).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "geodb/internals.h"
#include "geodb/model/lineage.h"
#include "geodb/storage/storage.h"

namespace geodb {

class RowResolver {
 public:
  // Bounds: the entries held over all states, the entries of one state that
  // is held (a larger one is read row by row), the rows kept from below the
  // floors, and the held states one look-up walks.
  static constexpr std::size_t kMaxHeldEntries = 1u << 20;
  static constexpr std::size_t kMaxStateEntries = 1u << 17;
  static constexpr std::size_t kMaxFloorRows = 1u << 18;
  static constexpr int kMaxWalkedStates = 64;
  // The look-ups that pass through a state before it is read whole: a few
  // reads do not pay for reading a whole state.
  static constexpr int kLookupsBeforeHolding = 16;

  // root: the database's root state, never held.
  void SetRoot(StateId root) { root_ = root; }
  // The image of key that the lineage shows up to depth top_depth; 0 when
  // none.
  Revision Find(Storage& storage, const Lineage& lineage, int top_depth, const RowKey& key);
  // Find for many rows, with the rows the held states do not answer read
  // from storage in a few statements.
  std::vector<Revision> FindMany(Storage& storage, const Lineage& lineage, int top_depth,
                                 const std::vector<RowKey>& keys);
  void Clear();

 private:
  struct HeldState {
    int lookups = 0;
    bool too_large = false;
    bool held = false;
    std::vector<std::pair<RowKey, Revision>> rows;  // sorted by key
  };
  struct FloorKey {
    StateId floor;
    RowKey key;
    bool operator==(const FloorKey&) const = default;
  };
  struct FloorKeyHash {
    std::size_t operator()(const FloorKey& k) const {
      return RowKeyHash()(k.key) * 31 + std::hash<StateId>()(k.floor);
    }
  };

  // The state's entries once it is held; null while it is not.
  const HeldState* Held(Storage& storage, StateId state);
  // The row's entry in the held states at the top of the lineage, or the
  // depth below them where the search goes on (the floor).
  std::variant<Revision, int> FindHeld(Storage& storage, const Lineage& lineage, int top_depth, const RowKey& key);
  // The row's kept answer below the floor, if any.
  std::optional<Revision> KeptBelow(const Lineage& lineage, int floor_depth, const RowKey& key) const;
  // Picks the deepest of the row's entries on the lineage at a depth up to
  // floor_depth, and keeps it when it is final.
  Revision PickBelow(const Lineage& lineage, int floor_depth, const RowKey& key, const std::vector<RowEntry>& entries);

  StateId root_;
  std::size_t held_entries_ = 0;
  std::unordered_map<StateId, HeldState> states_;
  std::unordered_map<FloorKey, Revision, FloorKeyHash> below_floor_;
};

}  // namespace geodb
