// The differences of a source version against a target, with the values
// that changed: what `diff --values` shows, what a run reports it carried
// into a target, and what stays pending in a version.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "quillmark/platform/geodatabase.h"
#include "quillmark/platform/value.h"

namespace geodb {
class Database;
}

namespace cartoval {

namespace platform = quillmark::platform;

struct RowDifference {
  struct FieldValue {
    std::string field;
    platform::Value value;
  };
  struct FieldChange {
    std::string field;
    platform::Value target_value, source_value;
  };
  std::string class_name;
  std::int32_t kind = 0;  // platform::kDifference...
  std::int32_t oid = 0;
  // An insert: the source's row; a delete: the target's row (object ID
  // left out). Filled when values are asked for.
  std::vector<FieldValue> row;
  // An update: each field whose value differs, as the target and as the
  // source hold it. Filled when values are asked for.
  std::vector<FieldChange> changes;
  // A delete that goes with another delete of the same list: the class and
  // object ID of the origin row whose relationship it hangs on.
  std::string dependent_of;
};

// The inserts, updates and deletes of source against target, class by class
// (class-ID order), each kind in object-ID order. Deletes of rows related
// to another deleted row name it in dependent_of.
std::vector<RowDifference> Differences(geodb::Database& database, const std::string& source,
                                       const std::string& target, bool with_values);

const char* KindName(std::int32_t kind);


// "2 inserts, 1 update, 3 deletes" (only the kinds there are); "no edits".
std::string CountsText(const std::vector<RowDifference>& differences);

// One line: "FIELD=VALUE, ..." for an insert or delete, "FIELD: OLD -> NEW,
// ..." for an update, with "with CLASS OID" for a dependent delete.
std::string ValuesText(const RowDifference& difference);

// {"class":C,"kind":K,"oid":N} and, with values, "values" (an insert's or a
// delete's row) or "changes" ({FIELD: {"old": V, "new": V}}) for an update.
nlohmann::json DifferenceJson(const RowDifference& difference, bool with_values);

// A table of the differences (CLASS, KIND, OID and, with values, WHAT),
// indented by two spaces.
void PrintDifferences(std::ostream& out, const std::vector<RowDifference>& differences, bool with_values);

}  // namespace cartoval
