/*
 * Turns answers given as text into clicks on the models of two dialogs. ParseDeleteChoice reads
 * the text through ParseClassOids, and PickDeletes later matches the result against the nodes of
 * the picker's tree. In between, the caller has to fill in the class IDs and relationship labels,
 * since the text carries only class names and object IDs. Malformed text raises a UsageError,
 * while a dialog that lacks what was asked for raises a PlatformError. The functions keep no state
 * between calls and look controls up by name each time.
 */
#include "apps/cartoval/dialog_answers.h"

#include <algorithm>
#include <charconv>
#include <functional>

#include "apps/cartoval/commands.h"
#include "quillmark/platform/object.h"

namespace cartoval {

namespace {

using quillmark::platform::PlatformError;

// The image index a tree node carries when it is checked; PickDeletes compares against it.
constexpr int kChecked = 1;

// A missing control and one of another type both leave the cast null and end in the same error, so
// callers can use the reference without a test.
template <class T>
T& ControlOf(ui::Form& form, const std::string& name) {
  auto* control = dynamic_cast<T*>(form.FindControl(name));
  if (!control) throw PlatformError("The dialog \"" + form.Caption() + "\" has no control " + name);
  return *control;
}

// The tree shows class nodes at depth 0, their row nodes at depth 1, then
// relationship nodes and related-row nodes alternating below them: the nodes
// that stand for deleted rows are the ones at odd depths.
bool IsRowNode(const ui::TreeNode& node) { return node.Depth() % 2 == 1; }

// The text under which the tree shows a relationship's label: the second
// piece of a dotted name.
std::string ShownLabel(const std::string& label) {
  // "gis.Notes.fwd" gives "Notes", "gis.Notes" also gives "Notes", and a label without a dot is
  // returned whole.
  const auto first = label.find('.');
  if (first == std::string::npos) return label;
  const auto second = label.find('.', first + 1);
  return label.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
}

// Expects a row node, because a class node at depth 0 has no parent to look at; callers test
// IsRowNode first. Directly below a class node the parent's tag decides, and deeper down the
// parent is a relationship node, known only by its text.
bool NodeIsOfClass(const ui::TreeNode& row, const DeleteChoice::ClassRows& rows) {
  auto parent = row.Parent();
  if (row.Depth() == 1) return parent->Tag() == rows.class_id;
  return std::any_of(rows.relationship_labels.begin(), rows.relationship_labels.end(),
                     [&](const std::string& label) { return ShownLabel(label) == parent->Text(); });
}

// The whole text has to be a number that fits 32 bits: "12" can match object ID 12, while "12a" or
// an overflowing number matches nothing.
bool IsListed(const ui::TreeNode& row, const DeleteChoice::ClassRows& rows) {
  std::int32_t oid = 0;
  const std::string& text = row.Text();
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), oid);
  return error == std::errc() && end == text.data() + text.size() && rows.oids.contains(oid) &&
         NodeIsOfClass(row, rows);
}

// Every node, each before the nodes beneath it.
void VisitTopDown(const std::vector<ui::NodePtr>& roots, const std::function<void(const ui::NodePtr&)>& visit) {
  for (const auto& root : roots) {
    visit(root);
    // The children are collected after the parent's visit and handed on as the roots of the next
    // level.
    std::vector<ui::NodePtr> children;
    for (auto child = root->Child(); child; child = child->Next()) children.push_back(child);
    VisitTopDown(children, visit);
  }
}

}  // namespace

void ChooseTarget(ui::Form& chooser, const std::string& target) {
  auto& list = ControlOf<ui::ListBox>(chooser, "lstVersion");
  std::string offered;
  for (int i = 0; i < list.ListCount(); ++i) {
    if (list.List(i) == target) {
      // The entry has to be selected before OK is clicked, as the click acts on the current
      // selection.
      list.SetListIndex(i);
      ControlOf<ui::CommandButton>(chooser, "cmdOK").Click();
      return;
    }
    // Gathered only for the error message, which is reached when no entry equals the target.
    offered += (offered.empty() ? "" : ", ") + list.List(i);
  }
  throw PlatformError("The target version " + target +
                      " is not offered: the chooser offers the ancestors of the edited version that the user may "
                      "post into (offered: " + (offered.empty() ? "none" : offered) + ")");
}

void CancelChooser(ui::Form& chooser) { ControlOf<ui::CommandButton>(chooser, "cmdCancel").Click(); }

ClassOids ParseClassOids(const std::string& text) {
  // The first colon splits the text, and neither side may be empty: "Poles", ":5" and "Poles:" are
  // all refused.
  const auto colon = text.find(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 == text.size())
    throw UsageError("expected CLASS:OID[,OID...], got \"" + text + "\"");
  ClassOids parsed{text.substr(0, colon), {}};
  std::size_t start = colon + 1;
  // The bound includes the text's size so that a trailing comma is caught: "Poles:3," leaves start
  // at 8, the size, and the empty last piece fails to parse. "Poles:3,7" ends with start at 10,
  // past its size of 9.
  while (start <= text.size()) {
    const auto end = std::min(text.find(',', start), text.size());
    std::int32_t oid = 0;
    const char* first = text.data() + start;
    const char* last = text.data() + end;
    auto [ptr, error] = std::from_chars(first, last, oid);
    if (error != std::errc() || ptr != last || oid <= 0)
      throw UsageError("\"" + std::string(first, last) + "\" in \"" + text +
                       "\" is not an object ID (a positive whole number)");
    parsed.oids.push_back(oid);
    start = end + 1;
  }
  return parsed;
}

// With no values at all the choice stays at kNone. "none" and "all" must stand alone, wherever
// they appear among the values.
DeleteChoice ParseDeleteChoice(const std::vector<std::string>& values) {
  DeleteChoice choice;
  for (const auto& value : values) {
    if (value == "none" || value == "all") {
      if (values.size() != 1)
        throw UsageError("--post-deletes " + value + " cannot be combined with other --post-deletes");
      choice.kind = value == "all" ? DeleteChoice::Kind::kAll : DeleteChoice::Kind::kNone;
      return choice;
    }
    auto [class_name, oids] = ParseClassOids(value);
    choice.kind = DeleteChoice::Kind::kListed;
    // The set drops repeated object IDs. The 0 and the empty labels are placeholders until the
    // caller fills them in.
    choice.listed.push_back({class_name, 0, {}, {oids.begin(), oids.end()}});
  }
  return choice;
}

void PickDeletes(ui::Form& picker, const DeleteChoice& choice) {
  auto& tree = ControlOf<ui::TreeView>(picker, "tvwDeleted");
  const auto wanted = [&](const ui::TreeNode& row) {
    if (choice.kind == DeleteChoice::Kind::kAll) return true;
    for (const auto& rows : choice.listed)
      if (IsListed(row, rows)) return true;
    return false;
  };

  // Runs in full before the first click, so a refused choice leaves the tree untouched. For kNone
  // and kAll the list is empty and nothing is checked here.
  for (const auto& rows : choice.listed) {
    for (std::int32_t oid : rows.oids) {
      bool offered = false;
      VisitTopDown(tree.Roots(), [&](const ui::NodePtr& node) {
        offered = offered || (IsRowNode(*node) && node->Text() == std::to_string(oid) && NodeIsOfClass(*node, rows));
      });
      if (!offered)
        throw PlatformError("The delete " + rows.class_name + ":" + std::to_string(oid) +
                            " is not offered for posting");
    }
  }
  // Top-down, so a row checked with its parent's subtree is not clicked back.
  VisitTopDown(tree.Roots(), [&](const ui::NodePtr& node) {
    // The image is read when the walk reaches the node, so it already shows the effect of clicks
    // made higher up.
    if (IsRowNode(*node) && node->Image() != kChecked && wanted(*node)) tree.NodeClick(node);
  });
  // OK is clicked for kNone too, which accepts the dialog without clicking any row.
  ControlOf<ui::CommandButton>(picker, "cmdOK").Click();
}

}  // namespace cartoval
