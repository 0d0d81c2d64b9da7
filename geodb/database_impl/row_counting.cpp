/*
 * Keeps the stored row counts of versions, by class and status bucket, in step with their rows by
 * applying signed deltas instead of recounting. VersionMaking and HeadMoving give the stored head
 * and the new one to Changes, which compares the rows between them. RootRowsChanging has no pair
 * of heads to compare, so it takes the Buckets of the affected rows before and after the write,
 * for every version. In both paths an absent row has bucket -1 and adds to no count.
 */
#include "geodb/database_impl/row_counting.h"

#include <algorithm>
#include <climits>
#include <iterator>
#include <unordered_map>

#include "geodb/model/overlay.h"
#include "geodb/operations/merge.h"

namespace geodb {

namespace {

// The rows one resolving call reads.
constexpr std::size_t kCountedRowsPerRead = 4096;

// BuildStatusIndex of each class one count meets, found once.
class StatusIndexes {
 public:
  int Of(const ClassDef& def) {
    auto found = known_.find(&def);
    if (found == known_.end()) found = known_.emplace(&def, BuildStatusIndex(def)).first;
    return found->second;
  }

 private:
  // Keyed by the definition's address, so a definition must stay in place while this object lives;
  // both users make one per call.
  std::unordered_map<const ClassDef*, int> known_;
};

}  // namespace

void RowCounting::VersionMaking(const std::string& full_name, const std::string& parent, StateId head) {
  if (parent.empty()) return;
  Storage& storage = engine_.store();
  const auto record = storage.FindVersion(parent);
  if (!record) return;
  storage.CopyRowCounts(parent, full_name);
  // The copy comes first, so these deltas land on the parent's numbers.
  if (record->head != head) storage.AddRowCounts(full_name, ToRowCounts(Changes(record->head, head)));
}

// Must run while the version record still holds the old head: once the new one is stored, the two
// compare equal and the counts stay as they were.
void RowCounting::HeadMoving(const std::string& version, StateId head) {
  Storage& storage = engine_.store();
  const auto record = storage.FindVersion(version);
  if (!record || record->head == head) return;
  storage.AddRowCounts(version, ToRowCounts(Changes(record->head, head)));
}

// The keys in rows must be distinct, as a key listed twice would be counted twice. If write
// throws, no count has been changed yet.
void RowCounting::RootRowsChanging(const std::vector<RowKey>& rows, const std::function<void()>& write) {
  Storage& storage = engine_.store();
  const auto versions = storage.Versions();
  std::vector<Lineage> lineages;
  std::vector<std::vector<int>> before;
  for (const auto& version : versions) {
    lineages.push_back(engine_.LoadLineage(version.head));
    before.push_back(Buckets(lineages.back(), rows));
  }
  write();
  // The root state is read anew by every look-up (see RowResolver), so
  // this reads what write left.
  for (std::size_t v = 0; v < versions.size(); ++v) {
    const std::vector<int> after = Buckets(lineages[v], rows);
    RowCountTable deltas;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (before[v][i] == after[i]) continue;
      // A row going from bucket 1 to 3 gives -1 and +1; a new row in bucket 3 gives only the +1.
      if (before[v][i] >= 0) --deltas[rows[i].class_id][before[v][i]];
      if (after[i] >= 0) ++deltas[rows[i].class_id][after[i]];
    }
    storage.AddRowCounts(versions[v].name, ToRowCounts(deltas));
  }
}

RowCountTable RowCounting::Changes(StateId from, StateId to) {
  const Lineage before = engine_.LoadLineage(from);
  const std::vector<StateId> after_top_first = engine_.store().Ancestry(to);
  const Lineage after(after_top_first);
  // A row can differ only where one of the two wrote it since their common
  // ancestor state; the newest image either wrote is what it holds, and a
  // side that did not write the row holds what the ancestor holds.
  const int base = CommonAncestorDepth(before, after_top_first);
  // With no common state both depths are -1, so the stretches below start at depth 0 and take in
  // both whole lineages.
  const int after_base = base < 0 ? -1 : after.Depth(before.States()[base]);
  // Read as entries alone: a reconcile's rebased rows keep their images,
  // which the count mostly does not read.
  const auto written_before = EntriesBetween(engine_, before, base, INT_MAX, ReadWith::kEntriesOnly);
  const auto written_after = EntriesBetween(engine_, after, after_base, INT_MAX, ReadWith::kEntriesOnly);
  struct Changed {
    RowKey key;
    Revision was, is;  // 0: as the ancestor holds it
  };
  std::vector<Changed> rows;
  // Walks both sequences in step, which needs them sorted by RowKey. With A:10, B:11 before and
  // B:11, C:12 after, it yields A (10, 0) and C (0, 12); B has the same image on both sides and
  // drops out.
  for (auto b = written_before.begin(), a = written_after.begin(); b != written_before.end() || a != written_after.end();) {
    if (a == written_after.end() || (b != written_before.end() && b->first < a->first)) {
      rows.push_back({b->first, b->second, Revision()});
      ++b;
    } else if (b == written_before.end() || a->first < b->first) {
      rows.push_back({a->first, Revision(), a->second});
      ++a;
    } else {
      if (b->second != a->second) rows.push_back({b->first, b->second, a->second});
      ++b;
      ++a;
    }
  }

  const Overlay no_pending;
  // Cut at the common state, so a row only one side wrote resolves to what the other side still
  // holds.
  const ReadView at_base{&before, &no_pending, base};
  StatusIndexes status_indexes;
  RowCountTable deltas;
  for (std::size_t at = 0; at < rows.size(); at += kCountedRowsPerRead) {
    const std::size_t end = std::min(rows.size(), at + kCountedRowsPerRead);
    std::vector<RowKey> unwritten;
    std::vector<Revision> written;
    for (std::size_t i = at; i < end; ++i) {
      // Every row was written by at least one side, so it needs at most one ancestor look-up.
      if (!rows[i].was || !rows[i].is) unwritten.push_back(rows[i].key);
      for (Revision rev : {rows[i].was, rows[i].is})
        if (rev) written.push_back(rev);
    }
    // Without a common state, the default Resolved entries have no content, so those rows count as
    // absent there.
    const std::vector<Resolved> ancestor =
        base < 0 ? std::vector<Resolved>(unwritten.size()) : engine_.ResolveMany(at_base, unwritten);
    const auto contents = engine_.Contents(written);
    std::size_t next_unwritten = 0;
    for (std::size_t i = at; i < end; ++i) {
      const ClassDef& def = ClassOf(rows[i].key.class_id);
      const int status_index = status_indexes.Of(def);
      // Tests the same condition in the same order as the loop that filled unwritten, or
      // next_unwritten would pair rows with the wrong ancestor content.
      const std::optional<std::string>* at_ancestor =
          !rows[i].was || !rows[i].is ? &ancestor[next_unwritten++].content : nullptr;
      const auto bucket = [&](Revision rev) {
        const std::optional<std::string>& content = rev ? contents.at(rev) : *at_ancestor;
        return content ? RowStatusOf(def, status_index, *content) : -1;
      };
      const int was = bucket(rows[i].was), is = bucket(rows[i].is);
      // An edit that leaves the status alone moves no count.
      if (was == is) continue;
      if (was >= 0) --deltas[rows[i].key.class_id][was];
      if (is >= 0) ++deltas[rows[i].key.class_id][is];
    }
  }
  return deltas;
}

// Answers one bucket per row in the order of rows, absent ones included, so the caller can compare
// two results by index.
std::vector<int> RowCounting::Buckets(const Lineage& lineage, const std::vector<RowKey>& rows) {
  std::vector<int> buckets;
  buckets.reserve(rows.size());
  StatusIndexes status_indexes;
  for (std::size_t at = 0; at < rows.size(); at += kCountedRowsPerRead) {
    const std::vector<RowKey> chunk(rows.begin() + at, rows.begin() + std::min(rows.size(), at + kCountedRowsPerRead));
    const std::vector<Resolved> resolved = engine_.ResolveMany(ReadView{&lineage, nullptr}, chunk);
    for (std::size_t i = 0; i < chunk.size(); ++i) {
      if (!resolved[i].content) {
        buckets.push_back(-1);
        continue;
      }
      const ClassDef& def = ClassOf(chunk[i].class_id);
      buckets.push_back(RowStatusOf(def, status_indexes.Of(def), *resolved[i].content));
    }
  }
  return buckets;
}

const ClassDef& RowCounting::ClassOf(std::int32_t class_id) {
  // A class another connection added since this one last read the catalog.
  if (!engine_.catalog().ClassById(class_id)) engine_.RefreshCatalog();
  return engine_.ClassById(class_id);
}

}  // namespace geodb
