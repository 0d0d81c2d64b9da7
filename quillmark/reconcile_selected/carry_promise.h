// The promise of "Reconcile selected features", checked before anything
// reaches the target: every difference of the design version from the
// target is either carried (the temporary version, reconciled, carries it)
// or still pending (the temporary version leaves the row as the target has
// it), and the post changes no row of the target that no design edit asks
// for. The decision is made on rows as each version holds them, so it can be
// tested on any outcome.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace quillmark::reconcile {

// A row identified by its class name and object ID.
using RowName = std::pair<std::string, std::int32_t>;

// A row as one version holds it.
struct HeldRow {
  bool bHeld = false;
  // Every field's value as display text, by field name (the shape as WKT).
  std::map<std::string, std::string> mapValues;
  // The rows it is composed with: the origins of the composite relationship
  // classes the row's class is the destination of.
  std::vector<RowName> vecParents;
};

// What the run did with one row that the design or the carry changed.
struct CarryOutcome {
  RowName oRow;
  // The kind of the design version's difference from the target, and of the
  // reconciled temporary version's (what the post carries);
  // kDifferenceInsert, ...Update, ...Delete, or -1 for none.
  std::int32_t lDesignKind = -1;
  std::int32_t lCarriedKind = -1;
  // The row in the design version, the target and the reconciled temporary
  // version. Only what the decision looks at needs to be filled: the
  // design's row of a design edit, the temporary version's row unless it is
  // carried as a delete (or of a new row the design composes a carried
  // delete with), the target's row of a delete no design edit asks for, and
  // what a row is composed with only for carried deletes and such new rows.
  HeldRow oDesign;
  HeldRow oTarget;
  HeldRow oCarried;
  // A selected new row marked "DELETED": carried as its removal, the
  // design version drops it after the post.
  bool bDropped = false;
};

// The rows whose edit the post would lose or whose change no design edit
// asks for, each as "Class OID: why"; empty when the promise holds.
std::vector<std::string> BrokenPromises(const std::vector<CarryOutcome>& vecOutcomes);

}  // namespace quillmark::reconcile
