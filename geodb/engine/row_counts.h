// The row counts every version keeps: per class, how many rows its head
// holds in each build-status bucket, so that listing a version's classes
// and build statuses reads a few stored numbers instead of every row. The
// counts are stored per version (Storage::RowCounts) and changed inside
// the write transaction of each change of what a version holds: a version
// is made with its parent's counts, a head move adds what differs between
// the old head and the new one (VersionWrites::MoveHead), an edit without
// versions adds what it changed in the root state to every version that
// reads those rows from the root (VersionWrites::WriteRootRows), and a
// deleted version's counts go with it. Reclaiming removes only states no
// version reaches, so it changes no count.
//
// A database that kept no counts (an older format taken over) has them
// counted row by row once, when it is first opened by a build that keeps
// them, and records that in kRowCountsKey; until then (a standby that has
// not seen the primary's count yet) they are counted row by row on reading.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "geodb/database.h"
#include "geodb/internals.h"
#include "geodb/model/catalog.h"
#include "geodb/model/lineage.h"
#include "geodb/storage/storage.h"

namespace geodb {

class Engine;

// The bucket a row is counted in: kNoBuildStatus in a class without a
// BUILDSTATUS field; otherwise its value, null, other texts and values of
// other kinds under kOtherStatus.
enum RowStatus : int { kNoBuildStatus = 0, kDesignStatus = 1, kDeletedStatus = 2, kAsBuiltStatus = 3, kOtherStatus = 4 };
inline constexpr int kRowStatuses = 5;
inline constexpr const char* kBuildStatusField = "BUILDSTATUS";
// Present (value "kept") once every version's counts are stored.
inline constexpr const char* kRowCountsKey = "row_counts";

// The index of the class's BUILDSTATUS field; -1 when it has none.
int BuildStatusIndex(const ClassDef& def);
// The bucket of a row of the class with that content (status_index: as
// BuildStatusIndex answers it).
int RowStatusOf(const ClassDef& def, int status_index, const std::string& content);

// One version's counts: per class ID, the rows in each bucket.
using RowCountTable = std::map<std::int32_t, std::array<std::int64_t, kRowStatuses>>;
RowCountTable ToTable(const std::vector<RowCount>& counts);
// The buckets of the table that hold rows (or, for deltas, change).
std::vector<RowCount> ToRowCounts(const RowCountTable& table);

// Counted row by row, in one pass over each class's entries for all of
// them: what each lineage holds.
std::vector<RowCountTable> CountEveryRow(Engine& engine, const std::vector<Lineage>& lineages);

// Counts every version's rows anew and records that they are kept, in the
// open write transaction.
void CountRowsOfEveryVersion(Engine& engine);

// The counts of the version's stored head: the kept ones, or counted row
// by row when the database keeps none yet.
RowCountTable VersionRowCounts(Engine& engine, const VersionRecordRow& version);

// Compares each version's kept counts with a count of its rows, one
// problem per class that differs; reads storage as it stands (run it in one
// read transaction).
void CheckRowCounts(Engine& engine, std::vector<CheckProblem>& problems);

}  // namespace geodb
