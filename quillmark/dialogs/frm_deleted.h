// The deleted-features picker: a tree whose node images are check states
// (1 = checked, the delete is posted; 2 = unchecked, it is restored).
#pragma once

#include "quillmark/platform/ui.h"

namespace quillmark {

inline constexpr int kImageChecked = 1;
inline constexpr int kImageUnchecked = 2;

class frmDeleted : public platform::ui::Form {
 public:
  frmDeleted();

  platform::ui::Label& Label1;
  platform::ui::ImageList& imgChecks;
  platform::ui::TreeView& tvwDeleted;
  platform::ui::CommandButton& cmdOK;

  bool m_bCtrlDown = false;  // Ctrl held in the tree, as its key events tell

  // Spreads lImage over the descendants of pInNode.
  void UpdateChildren(const platform::ui::NodePtr& pInNode, int lImage);

 private:
  // Toggles the clicked node (with Ctrl: its whole sibling group) and its
  // subtree; reports its own failures.
  void tvwDeleted_NodeClick(const platform::ui::NodePtr& Node);
};

}  // namespace quillmark
