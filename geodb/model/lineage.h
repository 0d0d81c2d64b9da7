// The version model's read side: rows by key, the lineage of states a
// version reads through, the open edit operation's images on top, and what a
// row resolves to.
#pragma once

#include <climits>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "geodb/internals.h"
#include "geodb/storage/storage.h"

namespace geodb {

struct RowKey {
  std::int32_t class_id = 0;
  std::int32_t oid = 0;
  bool operator==(const RowKey&) const = default;
  bool operator<(const RowKey& o) const { return class_id != o.class_id ? class_id < o.class_id : oid < o.oid; }
};
struct RowKeyHash {
  std::size_t operator()(const RowKey& k) const {
    return std::hash<std::uint64_t>()((static_cast<std::uint64_t>(static_cast<std::uint32_t>(k.class_id)) << 32) |
                                      static_cast<std::uint32_t>(k.oid));
  }
};

// The states from the root to a top state, with each state's depth, so that
// "is this state on the lineage, and how deep" is one hash lookup.
class Lineage {
 public:
  Lineage() = default;
  explicit Lineage(const std::vector<StateId>& top_first);
  void Push(StateId state);
  void Pop();
  int Depth(StateId state) const;  // -1 when not on the lineage
  StateId Top() const { return states_.empty() ? StateId() : states_.back(); }
  int TopDepth() const { return static_cast<int>(states_.size()) - 1; }
  const std::vector<StateId>& States() const { return states_; }  // root first

 private:
  std::vector<StateId> states_;
  std::unordered_map<StateId, int> depth_;
};

// The deepest state of a lineage that is also an ancestor of other (given top
// first); -1 when they share none.
int CommonAncestorDepth(const Lineage& lineage, const std::vector<StateId>& other_top_first);

class Overlay;  // the open operation's images (model/overlay.h)

// What a reader sees: a lineage, optionally cut at a depth (an ancestor
// state), and the open operation's images on top.
struct ReadView {
  const Lineage* lineage = nullptr;
  const Overlay* overlay = nullptr;
  int max_depth = INT_MAX;
};

struct Resolved {
  Revision rev;      // the visible stored image; 0 when none
  bool pending = false;  // the open operation holds the visible image
  Revision pending_prev;
  std::optional<std::string> content;  // empty: the row is absent
  // The image a new write replaces.
  Revision Replaces() const { return pending ? pending_prev : rev; }
};

}  // namespace geodb
