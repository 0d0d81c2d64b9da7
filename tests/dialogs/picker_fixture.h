// A deleted-features tree as the reconcile-selected command builds it:
//
//   a1 POLES            class node (tag 5)
//     a2 12             row with dependent rows
//       a3 Inspections  relationship node
//         a4 7          related row
//         a5 8          related row
//     a6 13             row
//     a7 14             row
//   a8 LINES            class node (tag 9)
//     a9 3              row
//
// Check states are written as one digit per node in key order, "222222222"
// meaning every node unchecked.
#pragma once

#include <string>

#include "quillmark/dialogs/frm_deleted.h"

namespace quillmark::testing {

inline void FillPickerTree(frmDeleted& dialog) {
  auto& tree = dialog.tvwDeleted;
  tree.Clear();
  auto poles = tree.Add(nullptr, "a1", "POLES", kImageUnchecked);
  poles->SetTag(5);
  auto row12 = tree.Add(poles, "a2", "12", kImageUnchecked);
  auto inspections = tree.Add(row12, "a3", "Inspections", kImageUnchecked);
  tree.Add(inspections, "a4", "7", kImageUnchecked);
  tree.Add(inspections, "a5", "8", kImageUnchecked);
  tree.Add(poles, "a6", "13", kImageUnchecked);
  tree.Add(poles, "a7", "14", kImageUnchecked);
  auto lines = tree.Add(nullptr, "a8", "LINES", kImageUnchecked);
  lines->SetTag(9);
  tree.Add(lines, "a9", "3", kImageUnchecked);
}

inline std::string CheckStates(const frmDeleted& dialog) {
  std::string states;
  for (int i = 1; i <= dialog.tvwDeleted.Count(); ++i)
    states += std::to_string(dialog.tvwDeleted.Item(i)->Image());
  return states;
}

inline void SetCheckStates(frmDeleted& dialog, const std::string& states) {
  for (int i = 1; i <= dialog.tvwDeleted.Count(); ++i)
    dialog.tvwDeleted.Item(i)->SetImage(states[static_cast<std::size_t>(i - 1)] - '0');
}

}  // namespace quillmark::testing
