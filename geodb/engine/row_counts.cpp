/*
 * Counts the rows each version shows, by class and build-status bucket, and stores those numbers,
 * reads them back or checks them. CountEveryRow does the counting from lineages; its callers load
 * one lineage per version head and match the resulting tables to versions by index. Tables go to
 * storage as flat lists through ToRowCounts and come back through ToTable. The metadata key
 * decides who answers: while it is missing, VersionRowCounts counts on the spot and CheckRowCounts
 * has nothing to compare.
 */
#include "geodb/engine/row_counts.h"

#include <algorithm>
#include <unordered_map>
#include <utility>

#include "geodb/engine/engine.h"
#include "geodb/failure.h"
#include "geodb/model/row_codec.h"
#include "quillmark/platform/object.h"

namespace geodb {

using quillmark::platform::PlatformError;

namespace {

// The images whose build status one call reads.
constexpr std::size_t kStatusesPerRead = 4096;

const char* const kStatusNames[kRowStatuses] = {"without a build status", "DESIGN", "DELETED", "ASBUILT",
                                                "of another build status"};

}  // namespace

int BuildStatusIndex(const ClassDef& def) { return def.FindField(kBuildStatusField); }

// The texts are compared exactly, so "design" in lower case falls under kOtherStatus.
int RowStatusOf(const ClassDef& def, int status_index, const std::string& content) {
  if (status_index < 0) return kNoBuildStatus;
  const auto value = DecodeFieldValue(def, content, status_index);
  if (!value.IsText()) return kOtherStatus;
  const std::string& text = value.AsText();
  if (text == "DESIGN") return kDesignStatus;
  if (text == "DELETED") return kDeletedStatus;
  if (text == "ASBUILT") return kAsBuiltStatus;
  return kOtherStatus;
}

RowCountTable ToTable(const std::vector<RowCount>& counts) {
  RowCountTable table;
  // A stored status outside 0 to 4 is passed over because it would index beyond the array;
  // repeated entries for one bucket add up.
  for (const auto& count : counts)
    if (count.status >= 0 && count.status < kRowStatuses) table[count.class_id][count.status] += count.rows;
  return table;
}

std::vector<RowCount> ToRowCounts(const RowCountTable& table) {
  std::vector<RowCount> counts;
  // Only zero buckets are left out, so a negative delta is kept.
  for (const auto& [class_id, buckets] : table)
    for (int status = 0; status < kRowStatuses; ++status)
      if (buckets[status] != 0) counts.push_back({class_id, status, buckets[status]});
  return counts;
}

// Each class's entries are read once and offered to every lineage. The entry at the greatest depth
// on a lineage decides what it shows of a row: with entries at depths 0 and 3, the one at 3 wins,
// and if that one is a deletion the row is not counted. This needs the entries of one row to
// arrive next to each other, since a change of oid closes the row.
std::vector<RowCountTable> CountEveryRow(Engine& engine, const std::vector<Lineage>& lineages) {
  std::vector<RowCountTable> counts(lineages.size());
  for (const auto& def : engine.catalog().classes) {
    const int status_index = BuildStatusIndex(*def);
    // Per lineage, the deepest entry of the row being passed.
    std::vector<int> best(lineages.size(), -1);
    std::vector<RowEntry> best_entry(lineages.size());
    // (lineage, image) of rows whose build status is still to be read.
    std::vector<std::pair<std::size_t, Revision>> unread;
    // Read past the image cache: a count of every row would only push out
    // what the cache holds for the reads around it.
    const auto read_statuses = [&] {
      std::vector<Revision> revs;
      revs.reserve(unread.size());
      for (const auto& [at, rev] : unread) revs.push_back(rev);
      // Versions that share history often show the same image, so each revision is read and
      // decoded once, however many lineages wait for it.
      std::sort(revs.begin(), revs.end());
      revs.erase(std::unique(revs.begin(), revs.end()), revs.end());
      std::unordered_map<Revision, int> status_of;
      engine.store().ForEachImage(revs, [&](StoredImage&& image) {
        if (image.content) status_of[image.rev] = RowStatusOf(*def, status_index, *image.content);
      });
      // An image that is missing or has no content got no status above, so its row is added to no
      // bucket.
      for (const auto& [at, rev] : unread)
        if (auto found = status_of.find(rev); found != status_of.end()) ++counts[at][def->id][found->second];
      unread.clear();
    };
    const auto finish_row = [&] {
      for (std::size_t at = 0; at < lineages.size(); ++at) {
        // A best of -1 means that no entry of the row lies on this lineage.
        if (best[at] >= 0 && !best_entry[at].deleted) {
          if (status_index < 0) ++counts[at][def->id][kNoBuildStatus];
          else unread.emplace_back(at, best_entry[at].rev);
        }
        best[at] = -1;
      }
      // Checked once per row, so the list can pass the bound by a little: 4095 waiting plus a row
      // shown by 3 lineages makes 4098.
      if (unread.size() >= kStatusesPerRead) read_statuses();
    };
    std::int32_t current = 0;
    engine.store().ForEachClassEntry(def->id, [&](std::int32_t oid, const RowEntry& entry) {
      // The first entry normally closes a row that never began; with every best still at -1, that
      // adds nothing.
      if (oid != current) {
        finish_row();
        current = oid;
      }
      for (std::size_t at = 0; at < lineages.size(); ++at) {
        const int depth = lineages[at].Depth(entry.state);
        if (depth > best[at]) {
          best[at] = depth;
          best_entry[at] = entry;
        }
      }
      return true;
    });
    // No later oid follows the last row to close it, and the statuses still waiting must be read
    // while this class's definition and field index are at hand.
    finish_row();
    read_statuses();
  }
  return counts;
}

void CountRowsOfEveryVersion(Engine& engine) {
  Storage& storage = engine.store();
  const auto versions = storage.Versions();
  std::vector<Lineage> lineages;
  for (const auto& version : versions) lineages.push_back(engine.LoadLineage(version.head));
  const auto counts = CountEveryRow(engine, lineages);
  // ToRowCounts leaves out empty buckets, so without this a bucket that has dropped to zero would
  // keep its old number.
  storage.ClearRowCounts();
  for (std::size_t i = 0; i < versions.size(); ++i) storage.AddRowCounts(versions[i].name, ToRowCounts(counts[i]));
  storage.SetMeta(kRowCountsKey, "kept");
}

RowCountTable VersionRowCounts(Engine& engine, const VersionRecordRow& version) {
  if (engine.store().Meta(kRowCountsKey)) return ToTable(engine.store().RowCounts(version.name));
  // One lineage in gives one table out, so front() has an element even when the version holds no
  // rows.
  return CountEveryRow(engine, {engine.LoadLineage(version.head)}).front();
}

void CheckRowCounts(Engine& engine, std::vector<CheckProblem>& problems) {
  Storage& storage = engine.store();
  try {
    if (!storage.Meta(kRowCountsKey)) return;  // none kept yet: the next opening on the primary counts them
    const auto versions = storage.Versions();
    std::vector<Lineage> lineages;
    for (const auto& version : versions) lineages.push_back(engine.LoadLineage(version.head));
    const auto counted = CountEveryRow(engine, lineages);
    for (std::size_t i = 0; i < versions.size(); ++i) {
      const RowCountTable kept = ToTable(storage.RowCounts(versions[i].name));
      RowCountTable both = kept;
      // The indexing alone inserts a class found only by the count, with zero buckets. Kept
      // classes 1 and 2 and counted classes 2 and 3 thus lead to comparing 1, 2 and 3.
      for (const auto& [class_id, buckets] : counted[i]) both[class_id];
      for (const auto& entry : both) {
        const std::int32_t class_id = entry.first;  // a name a lambda may capture (not a binding)
        const auto in = [&](const RowCountTable& table) {
          auto found = table.find(class_id);
          // A class absent from one table reads as all zeros, so it equals a class present there
          // with only empty buckets.
          return found == table.end() ? std::array<std::int64_t, kRowStatuses>{} : found->second;
        };
        const auto kept_buckets = in(kept), counted_buckets = in(counted[i]);
        if (kept_buckets == counted_buckets) continue;
        const ClassDef* def = engine.catalog().ClassById(class_id);
        const std::string class_name = def ? def->name : "class " + std::to_string(class_id);
        std::string text = "The kept row counts of the version " + versions[i].name + " are wrong for " + class_name + ":";
        for (int status = 0; status < kRowStatuses; ++status)
          if (kept_buckets[status] != counted_buckets[status])
            text += " " + std::to_string(kept_buckets[status]) + " rows " + kStatusNames[status] + " kept, " +
                    std::to_string(counted_buckets[status]) + " counted;";
        // At least one bucket differs here, so the text ends in a semicolon, which gives way to
        // the space before the closing hint.
        text.back() = ' ';
        problems.push_back({"row_counts", versions[i].name, text + "(vacuum counts them anew)"});
      }
    }
  } catch (const PlatformError& e) {
    // A lost connection or a busy database says nothing of what is stored.
    if (KindOf(e) == FailureKind::kLostConnection || KindOf(e) == FailureKind::kBusy) throw;
    // Problems already found stay in the list; this one names no version because the failure may
    // concern any of them.
    problems.push_back({"row_counts", "", "Reading the row_counts failed: " + e.Description()});
  }
}

}  // namespace geodb
