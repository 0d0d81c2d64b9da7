#include "geodb/database_impl/row_counting.h"

#include <algorithm>
#include <climits>
#include <iterator>

#include "geodb/operations/merge.h"

namespace geodb {

namespace {

// The rows one resolving call reads.
constexpr std::size_t kCountedRowsPerRead = 4096;

}  // namespace

void RowCounting::VersionMaking(const std::string& full_name, const std::string& parent, StateId head) {
  if (parent.empty()) return;
  Storage& storage = engine_.store();
  const auto record = storage.FindVersion(parent);
  if (!record) return;
  storage.CopyRowCounts(parent, full_name);
  if (record->head != head) storage.AddRowCounts(full_name, ToRowCounts(Changes(record->head, head)));
}

void RowCounting::HeadMoving(const std::string& version, StateId head) {
  Storage& storage = engine_.store();
  const auto record = storage.FindVersion(version);
  if (!record || record->head == head) return;
  storage.AddRowCounts(version, ToRowCounts(Changes(record->head, head)));
}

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
  // ancestor state.
  const int base = CommonAncestorDepth(before, after_top_first);
  const int after_base = base < 0 ? -1 : after.Depth(before.States()[base]);
  std::vector<RowKey> rows;
  {
    const auto written_before = EntriesBetween(engine_, before, base, INT_MAX);
    const auto written_after = EntriesBetween(engine_, after, after_base, INT_MAX);
    std::vector<RowKey> keys_before, keys_after;
    keys_before.reserve(written_before.size());
    keys_after.reserve(written_after.size());
    for (const auto& [key, rev] : written_before) keys_before.push_back(key);
    for (const auto& [key, rev] : written_after) keys_after.push_back(key);
    std::set_union(keys_before.begin(), keys_before.end(), keys_after.begin(), keys_after.end(),
                   std::back_inserter(rows));
  }
  RowCountTable deltas;
  for (std::size_t at = 0; at < rows.size(); at += kCountedRowsPerRead) {
    const std::vector<RowKey> chunk(rows.begin() + at, rows.begin() + std::min(rows.size(), at + kCountedRowsPerRead));
    const std::vector<int> was = Buckets(before, chunk), is = Buckets(after, chunk);
    for (std::size_t i = 0; i < chunk.size(); ++i) {
      if (was[i] == is[i]) continue;
      if (was[i] >= 0) --deltas[chunk[i].class_id][was[i]];
      if (is[i] >= 0) ++deltas[chunk[i].class_id][is[i]];
    }
  }
  return deltas;
}

std::vector<int> RowCounting::Buckets(const Lineage& lineage, const std::vector<RowKey>& rows) {
  std::vector<int> buckets;
  buckets.reserve(rows.size());
  for (std::size_t at = 0; at < rows.size(); at += kCountedRowsPerRead) {
    const std::vector<RowKey> chunk(rows.begin() + at, rows.begin() + std::min(rows.size(), at + kCountedRowsPerRead));
    const std::vector<Resolved> resolved = engine_.ResolveMany(ReadView{&lineage, nullptr}, chunk);
    for (std::size_t i = 0; i < chunk.size(); ++i) {
      if (!resolved[i].content) {
        buckets.push_back(-1);
        continue;
      }
      const ClassDef& def = ClassOf(chunk[i].class_id);
      buckets.push_back(RowStatusOf(def, BuildStatusIndex(def), *resolved[i].content));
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
