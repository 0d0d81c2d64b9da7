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

std::optional<std::string> ContentOf(DatabaseImpl& db, Revision rev) {
  if (!rev) return std::nullopt;
  auto image = db.ImageByRev(rev);
  if (!image) throw PlatformError("The database is damaged: image " + std::to_string(rev.value) + " is missing");
  return image->content;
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
  for (const RowKey& key : keys) {
    const Revision our_rev = our_changes.at(key);
    const Resolved at_base = db.Resolve(base_view, key);
    const std::optional<std::string> our_content = ContentOf(db, our_rev);
    if (our_content == at_base.content) continue;  // ours unchanged: theirs

    const auto their_entry = their_changes.find(key);
    const Revision their_rev = their_entry == their_changes.end() ? at_base.rev : their_entry->second;
    const std::optional<std::string> their_content =
        their_rev == at_base.rev ? at_base.content : ContentOf(db, their_rev);

    bool take_ours = false;
    if (their_content == at_base.content) {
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
  return result;
}

}  // namespace geodb
