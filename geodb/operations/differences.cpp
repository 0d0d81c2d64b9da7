// Differences of a source view against a target: by content against the
// common ancestor, over only the rows either side wrote since.
#include "geodb/operations/differences.h"

#include <algorithm>

#include "geodb/operations/merge.h"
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

}  // namespace

std::map<std::int32_t, ClassDifferences> ComputeDifferences(DatabaseImpl& db, const ReadView& source,
                                                            const ReadView& target) {
  const int source_top = std::min(source.max_depth, source.lineage->TopDepth());
  const int ancestor = std::min(CommonAncestorDepth(*source.lineage, TopFirst(target)), source_top);
  if (ancestor < 0) throw PlatformError("The two versions have no common ancestor state");

  // Rows the source wrote since the ancestor, with the content it holds now.
  std::map<RowKey, std::optional<std::string>> written;
  for (const auto& [key, rev] : EntriesBetween(db, *source.lineage, ancestor, source_top))
    written[key] = ContentOf(db, rev);
  if (source.overlay)
    for (const auto& [key, image] : *source.overlay) written[key] = image.content;

  const ReadView at_ancestor{source.lineage, nullptr, ancestor};
  std::map<std::int32_t, ClassDifferences> differences;
  for (const auto& [key, now] : written) {
    const std::optional<std::string> before = db.Resolve(at_ancestor, key).content;
    if (now == before) continue;  // a write that left the content as it was
    if (!before) {
      differences[key.class_id].inserts.push_back(key.oid);
    } else if (now) {
      differences[key.class_id].updates.push_back(key.oid);
    } else if (db.Resolve(target, key).content) {
      differences[key.class_id].deletes.push_back(key.oid);
    }
  }
  return differences;
}

}  // namespace geodb
