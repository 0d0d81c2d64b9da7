// The three-way merge behind reconcile: each row that our side changed since
// the common ancestor is decided against the other side's image. Only rows
// our side touched can differ from theirs in the result, so the cost follows
// our edits and theirs, never the table size.
#include "geodb/operations/merge.h"

#include <algorithm>
#include <limits>

#include "geodb/model/row_codec.h"
#include "quillmark/platform/object.h"

namespace geodb {

using platform::PlatformError;

namespace {

// A row both sides changed differently, merged by field when the rule says
// so and both updated it: each field as the side that changed it has it
// (the shape is a field like any other), compared and taken as encoded
// bytes. Nothing by row, when a side deleted the row, or when both changed
// one field to different values.
std::optional<std::string> MergedByField(MergeRule rule, const ClassDef& def, const std::optional<std::string>& base,
                                         const std::optional<std::string>& ours,
                                         const std::optional<std::string>& theirs) {
  if (rule != MergeRule::kByField || !base || !ours || !theirs) return std::nullopt;
  const std::vector<std::string> at_base = SplitFields(def, *base), their_fields = SplitFields(def, *theirs);
  std::vector<std::string> merged = SplitFields(def, *ours);
  for (std::size_t i = 0; i < merged.size(); ++i) {
    if (merged[i] == at_base[i]) merged[i] = their_fields[i];  // ours unchanged: theirs
    else if (their_fields[i] != at_base[i] && their_fields[i] != merged[i]) return std::nullopt;
  }
  return JoinFields(def, merged);
}

}  // namespace

StateId WriteMerged(Engine& db, StateId parent, const MergeResult& merged, Engine::StateOwner owner) {
  return db.WriteEntries(parent, merged.entries, merged.merged_images, owner);
}

std::string DescribeConflicts(Engine& db, const std::map<std::int32_t, std::vector<std::int32_t>>& conflicts) {
  std::string out;
  for (const auto& [class_id, oids] : conflicts) {
    out += (out.empty() ? "class " : "; class ") + db.ClassById(class_id).name + ":";
    for (std::size_t i = 0; i < oids.size(); ++i) out += (i ? ", " : " ") + std::to_string(oids[i]);
  }
  return out;
}

std::vector<std::pair<RowKey, Revision>> EntriesBetween(Engine& db, const Lineage& lineage, int from_depth,
                                                        int to_depth, ReadWith read) {
  // More entries than any state holds.
  constexpr std::size_t kAnyNumberOfEntries = std::numeric_limits<std::int32_t>::max();
  // Newest state first; the stable sort keeps that order among a row's
  // images, so the first of each row is the newest.
  std::vector<std::pair<RowKey, Revision>> latest;
  const auto& states = lineage.States();
  for (int depth = std::min(to_depth, lineage.TopDepth()); depth > from_depth; --depth) {
    if (read == ReadWith::kImages) {
      db.ForEachImageOfState(states[depth], [&](const StoredImage& image) {
        latest.emplace_back(RowKey{image.class_id, image.oid}, image.rev);
      });
    } else {
      for (const auto& entry :
           db.store().SmallStateEntries(states[depth], kAnyNumberOfEntries).value_or(std::vector<StateEntry>{}))
        latest.emplace_back(RowKey{entry.class_id, entry.oid}, entry.rev);
    }
  }
  std::stable_sort(latest.begin(), latest.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  latest.erase(std::unique(latest.begin(), latest.end(), [](const auto& a, const auto& b) { return a.first == b.first; }),
               latest.end());
  return latest;
}

namespace {

// A row our side changed since the common ancestor: its newest stored
// image, or the unwritten image that replaces it.
struct OurChange {
  RowKey key;
  Revision rev;
  const PendingImage* pending = nullptr;
};

// What ours changed above depth base, in row order: the rows of the
// lineage's states, each unwritten image in place of a stored one.
std::vector<OurChange> OurChanges(Engine& db, const Lineage& ours, const Overlay& our_pending, int base) {
  const auto stored = EntriesBetween(db, ours, base, INT_MAX);
  std::vector<OurChange> pending;
  pending.reserve(our_pending.Size());
  for (const auto& [key, image] : our_pending) pending.push_back({key, Revision(), &image});
  std::sort(pending.begin(), pending.end(), [](const auto& a, const auto& b) { return a.key < b.key; });
  std::vector<OurChange> changes;
  changes.reserve(stored.size() + pending.size());
  auto next = pending.begin();
  for (const auto& [key, rev] : stored) {
    for (; next != pending.end() && next->key < key; ++next) changes.push_back(*next);
    if (next != pending.end() && next->key == key) changes.push_back(*next++);
    else changes.push_back({key, rev});
  }
  changes.insert(changes.end(), next, pending.end());
  return changes;
}

}  // namespace

MergeResult Merge(Engine& db, const Lineage& ours, const Overlay& our_pending, StateId theirs_head, MergeRule rule) {
  const std::vector<StateId> theirs_top_first = db.store().Ancestry(theirs_head);
  const Lineage theirs(theirs_top_first);
  const int base = CommonAncestorDepth(ours, theirs_top_first);
  if (base < 0) throw PlatformError("The two versions have no common ancestor state");
  const int theirs_base = theirs.Depth(ours.States()[base]);

  const auto our_changes = OurChanges(db, ours, our_pending, base);
  const auto their_changes = EntriesBetween(db, theirs, theirs_base, INT_MAX);
  // Their change of each of our rows, found by walking both in row order.
  auto their_next = their_changes.begin();
  const auto their_change = [&](const RowKey& key) -> std::optional<Revision> {
    while (their_next != their_changes.end() && their_next->first < key) ++their_next;
    if (their_next != their_changes.end() && their_next->first == key) return their_next->second;
    return std::nullopt;
  };

  const Overlay no_pending;
  const ReadView base_view{&ours, &no_pending, base};
  MergeResult result;
  // In chunks of rows, each resolved and read in a few statements; the
  // chunk bounds what is held in memory.
  for (std::size_t at = 0; at < our_changes.size(); at += kRowsPerPass) {
    const std::size_t end = std::min(our_changes.size(), at + kRowsPerPass);
    std::vector<RowKey> chunk;
    std::vector<Revision> wanted;
    std::vector<std::optional<Revision>> their_revs;
    chunk.reserve(end - at);
    their_revs.reserve(end - at);
    for (std::size_t i = at; i < end; ++i) {
      chunk.push_back(our_changes[i].key);
      if (!our_changes[i].pending) wanted.push_back(our_changes[i].rev);
      their_revs.push_back(their_change(our_changes[i].key));
      if (their_revs.back()) wanted.push_back(*their_revs.back());
    }
    const std::vector<Resolved> at_base = db.ResolveMany(base_view, chunk);
    const auto contents = db.Contents(wanted);
    for (std::size_t i = 0; i < chunk.size(); ++i) {
      const RowKey& key = chunk[i];
      const OurChange& ours_now = our_changes[at + i];
      const PendingImage* pending = ours_now.pending;
      const std::optional<std::string>& our_content = pending ? pending->content : contents.at(ours_now.rev);
      if (our_content == at_base[i].content) continue;  // ours unchanged: theirs

      const Revision their_rev = their_revs[i].value_or(at_base[i].rev);
      const std::optional<std::string>& their_content =
          their_rev == at_base[i].rev ? at_base[i].content : contents.at(their_rev);
      // An unwritten image of ours was made on top of its prev; nothing
      // stored was made on top of it.
      const auto ours_on_top_of_theirs = [&] {
        return pending ? db.OnPrevChain(pending->prev, their_rev) : db.OnPrevChain(ours_now.rev, their_rev);
      };

      bool take_ours = false;
      if (their_content == at_base[i].content) {
        take_ours = true;  // theirs unchanged
      } else if (their_content == our_content || (!pending && db.OnPrevChain(their_rev, ours_now.rev))) {
        take_ours = false;  // the same change, or theirs made on top of ours
      } else if (ours_on_top_of_theirs()) {
        take_ours = true;  // ours made on top of theirs
      } else if (const auto merged =
                     MergedByField(rule, db.ClassById(key.class_id), at_base[i].content, our_content, their_content)) {
        // Updates of different fields: one row with both, made on top of
        // ours; none needed where it comes out as one side's row.
        if (*merged == *our_content) take_ours = true;
        else if (*merged != *their_content)
          result.merged_images.Put(key, PendingImage{pending ? pending->prev : ours_now.rev, *merged});
      } else {
        result.conflicts[key.class_id].push_back(key.oid);  // the target wins
      }
      if (!take_ours) continue;
      if (pending) result.merged_images.Put(key, *pending);
      else result.entries.push_back(StateEntry{key.class_id, key.oid, ours_now.rev});
    }
  }
  return result;
}

}  // namespace geodb
