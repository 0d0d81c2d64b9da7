// The three-way merge behind reconcile: each row that our side changed since
// the common ancestor is decided against the other side's image. Only rows
// our side touched can differ from theirs in the result, so the cost follows
// our edits and theirs, never the table size.
#include "geodb/operations/merge.h"

#include <algorithm>

#include "quillmark/platform/object.h"

namespace geodb {

using platform::PlatformError;

int CommonAncestorDepth(const Lineage& lineage, const std::vector<StateId>& other_top_first) {
  // The other lineage is walked from its top: the first state found on this
  // lineage is the deepest one they share.
  for (StateId state : other_top_first) {
    int depth = lineage.Depth(state);
    if (depth >= 0) return depth;
  }
  return -1;
}

std::unordered_map<RowKey, Revision, RowKeyHash> EntriesBetween(DatabaseImpl& db, const Lineage& lineage,
                                                                int from_depth, int to_depth) {
  // Root first, so a later state's entry replaces an earlier one.
  std::unordered_map<RowKey, Revision, RowKeyHash> latest;
  const auto& states = lineage.States();
  const int top = std::min(to_depth, lineage.TopDepth());
  for (int depth = from_depth + 1; depth <= top; ++depth)
    db.ForEachImageOfState(states[depth],
                           [&](const StoredImage& image) { latest[RowKey{image.class_id, image.oid}] = image.rev; });
  return latest;
}

MergeResult Merge(DatabaseImpl& db, const Lineage& ours, StateId theirs_head) {
  const std::vector<StateId> theirs_top_first = db.store().Ancestry(theirs_head);
  const Lineage theirs(theirs_top_first);
  const int base = CommonAncestorDepth(ours, theirs_top_first);
  if (base < 0) throw PlatformError("The two versions have no common ancestor state");
  const int theirs_base = theirs.Depth(ours.States()[base]);

  const auto our_changes = EntriesBetween(db, ours, base, INT_MAX);
  const auto their_changes = EntriesBetween(db, theirs, theirs_base, INT_MAX);

  std::vector<RowKey> keys;
  keys.reserve(our_changes.size());
  for (const auto& [key, rev] : our_changes) keys.push_back(key);
  std::sort(keys.begin(), keys.end());

  const Overlay no_pending;
  const ReadView base_view{&ours, &no_pending, base};
  MergeResult result;
  // In chunks of rows, each resolved and read in a few statements; the
  // chunk bounds what is held in memory.
  for (std::size_t at = 0; at < keys.size(); at += kRowsPerPass) {
    const std::vector<RowKey> chunk(keys.begin() + at, keys.begin() + std::min(keys.size(), at + kRowsPerPass));
    const std::vector<Resolved> at_base = db.ResolveMany(base_view, chunk);
    std::vector<Revision> wanted;
    for (const RowKey& key : chunk) {
      wanted.push_back(our_changes.at(key));
      if (auto their = their_changes.find(key); their != their_changes.end()) wanted.push_back(their->second);
    }
    const auto contents = db.Contents(wanted);
    for (std::size_t i = 0; i < chunk.size(); ++i) {
      const RowKey& key = chunk[i];
      const Revision our_rev = our_changes.at(key);
      const std::optional<std::string>& our_content = contents.at(our_rev);
      if (our_content == at_base[i].content) continue;  // ours unchanged: theirs

      const auto their_entry = their_changes.find(key);
      const Revision their_rev = their_entry == their_changes.end() ? at_base[i].rev : their_entry->second;
      const std::optional<std::string>& their_content =
          their_rev == at_base[i].rev ? at_base[i].content : contents.at(their_rev);

      bool take_ours = false;
      if (their_content == at_base[i].content) {
        take_ours = true;  // theirs unchanged
      } else if (their_content == our_content || db.OnPrevChain(their_rev, our_rev)) {
        take_ours = false;  // the same change, or theirs made on top of ours
      } else if (db.OnPrevChain(our_rev, their_rev)) {
        take_ours = true;  // ours made on top of theirs
      } else {
        result.conflicts[key.class_id].push_back(key.oid);  // the target wins
      }
      if (take_ours) result.entries.push_back(StateEntry{key.class_id, key.oid, our_rev});
    }
  }
  return result;
}

}  // namespace geodb
