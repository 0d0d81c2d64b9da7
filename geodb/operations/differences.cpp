// Differences of a source view against a target: by content against the
// common ancestor, over only the rows either side wrote since.
#include "geodb/operations/differences.h"

#include <algorithm>

#include "geodb/operations/merge.h"
#include "geodb/storage/transactions.h"
#include "quillmark/platform/object.h"

namespace geodb {

using platform::PlatformError;

namespace {

// The states of a view's lineage up to its cut, top first.
std::vector<StateId> TopFirst(const ReadView& view) {
  const auto& states = view.lineage->States();
  const int top = std::min(view.max_depth, view.lineage->TopDepth());
  return std::vector<StateId>(std::make_reverse_iterator(states.begin() + top + 1),
                              std::make_reverse_iterator(states.begin()));
}

std::map<std::int32_t, ClassDifferences> DifferencesInSnapshot(Engine& db, const ReadView& source,
                                                               const ReadView& target) {
  const int source_top = std::min(source.max_depth, source.lineage->TopDepth());
  const int ancestor = std::min(CommonAncestorDepth(*source.lineage, TopFirst(target)), source_top);
  if (ancestor < 0) throw PlatformError("The two versions have no common ancestor state");

  // Rows the source wrote since the ancestor, with the image it holds now
  // (stored, or the open operation's).
  std::map<RowKey, Revision> written;
  for (const auto& [key, rev] : EntriesBetween(db, *source.lineage, ancestor, source_top)) written[key] = rev;
  if (source.overlay)
    for (const auto& [key, image] : *source.overlay) written[key] = Revision();

  const ReadView at_ancestor{source.lineage, nullptr, ancestor};
  std::map<std::int32_t, ClassDifferences> differences;
  // In chunks of rows, each resolved and read in a few statements.
  auto next = written.begin();
  while (next != written.end()) {
    std::vector<RowKey> chunk;
    std::vector<Revision> now_revs;
    for (; next != written.end() && chunk.size() < kRowsPerPass; ++next) {
      chunk.push_back(next->first);
      now_revs.push_back(next->second);
    }
    const auto contents = db.Contents(now_revs);
    const std::vector<Resolved> before = db.ResolveMany(at_ancestor, chunk);
    std::vector<RowKey> deleted;
    for (std::size_t i = 0; i < chunk.size(); ++i) {
      const PendingImage* pending = source.overlay ? source.overlay->Find(chunk[i]) : nullptr;
      const std::optional<std::string>& now = pending ? pending->content : contents.at(now_revs[i]);
      if (now == before[i].content) continue;  // a write that left the content as it was
      if (!before[i].content) {
        differences[chunk[i].class_id].inserts.push_back(chunk[i].oid);
      } else if (now) {
        differences[chunk[i].class_id].updates.push_back(chunk[i].oid);
      } else {
        deleted.push_back(chunk[i]);
      }
    }
    // A delete counts when the target still holds the row.
    const std::vector<Resolved> in_target = db.ResolveMany(target, deleted);
    for (std::size_t i = 0; i < deleted.size(); ++i)
      if (in_target[i].content) differences[deleted[i].class_id].deletes.push_back(deleted[i].oid);
  }
  return differences;
}

}  // namespace

std::map<std::int32_t, ClassDifferences> ComputeDifferences(Engine& db, const ReadView& source,
                                                            const ReadView& target) {
  // One snapshot for the whole pass: every read sees the file as it stood
  // at the first, and none takes the read lock of its own.
  std::map<std::int32_t, ClassDifferences> differences;
  InReadTransaction(db.store(), [&] { differences = DifferencesInSnapshot(db, source, target); });
  return differences;
}

}  // namespace geodb
