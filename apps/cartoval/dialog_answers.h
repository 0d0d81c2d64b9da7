// Answers to the add-in's two dialogs, taken from the command line and acted
// out on the dialogs' models the way a user would click them.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "quillmark/platform/ui.h"

namespace cartoval {

namespace ui = quillmark::platform::ui;

inline constexpr const char* kChooserForm = "frmVersionToPostTo";
inline constexpr const char* kPickerForm = "frmDeleted";

// The target-version chooser: selects the entry equal to target and clicks
// OK. Fails naming the offered versions when target is not among them.
void ChooseTarget(ui::Form& chooser, const std::string& target);
// The target-version chooser: clicks Cancel.
void CancelChooser(ui::Form& chooser);

// A class and object IDs as given by CLASS:OID[,OID...].
struct ClassOids {
  std::string class_name;
  std::vector<std::int32_t> oids;
};

// "CLASS:OID[,OID...]"; fails naming the text when it is malformed.
ClassOids ParseClassOids(const std::string& text);

// Which listed deletes the deleted-features picker is to check.
struct DeleteChoice {
  enum class Kind { kNone, kAll, kListed };
  // One class of the listed deletes: its class ID (the tag of its class
  // node), the texts of the relationship nodes its rows hang below when they
  // are dependents (the forward labels of the relationship classes it is the
  // destination of), and the object IDs.
  struct ClassRows {
    std::string class_name;
    std::int32_t class_id = 0;
    std::set<std::string> relationship_labels;
    std::set<std::int32_t> oids;
  };
  Kind kind = Kind::kNone;
  std::vector<ClassRows> listed;
};

// The values of --post-deletes: "none", "all", or one or more
// CLASS:OID[,OID...] (class IDs and labels left for the caller to fill).
DeleteChoice ParseDeleteChoice(const std::vector<std::string>& values);

// The deleted-features picker: clicks the row node of each chosen delete
// that is not checked yet, then OK. A click checks the rows below the node
// too: the dependent deletes of a posted delete are posted with it. Fails,
// before clicking anything, naming a listed delete that is not offered.
void PickDeletes(ui::Form& picker, const DeleteChoice& choice);

}  // namespace cartoval
