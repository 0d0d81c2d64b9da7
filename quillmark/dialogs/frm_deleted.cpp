/*
 * Builds the picker's form and updates its check marks as the user clicks. The key handlers track
 * Ctrl, the click handler derives the new state from the clicked node, and UpdateChildren carries
 * it through the subtree. OK and the close box only hide the form, so the node images remain as
 * the result.
 */
#include "quillmark/dialogs/frm_deleted.h"

#include "quillmark/dialogs/picture_canvas.h"
#include "quillmark/frame/error_report.h"

namespace quillmark {

using platform::ui::Bitmap;
using platform::ui::CommandButton;
using platform::ui::ImageList;
using platform::ui::Label;
using platform::ui::NodePtr;
using platform::ui::TreeView;
using platform::ui::TwipsRect;

namespace {

// The 13-pixel box plus one blank pixel on each side: 1 + 13 + 1.
constexpr int kCheckSize = 15;

// A 13 x 13 box framed in grey on white, with a black tick when ticked.
Bitmap CheckBoxPicture(bool ticked) {
  PictureCanvas canvas(kCheckSize, kCheckSize, Rgb{255, 255, 255});
  canvas.FrameRect(1, 1, 13, 13, Rgb{128, 128, 128});
  if (ticked) {
    // Three strokes, each one pixel lower, thicken the tick: its left end covers y 6, 7 and 8.
    for (int thickness = 0; thickness < 3; ++thickness) {
      canvas.Line(4, 6 + thickness, 6, 8 + thickness, Rgb{0, 0, 0});
      canvas.Line(6, 8 + thickness, 10, 4 + thickness, Rgb{0, 0, 0});
    }
  }
  return canvas.Picture();
}

}  // namespace

// imgChecks has to stay declared before tvwDeleted, because the tree is given its address during
// initialisation.
frmDeleted::frmDeleted()
    : Form("frmDeleted", "Select Deleted Features", 4545, 3540),
      Label1(AddControl<Label>("Label1", TwipsRect{120, 90, 4395, 465}, 0,
                               "The list below contains the objects that have been deleted in "
                               "the current version.  Check the deletes you want to post.")),
      imgChecks(AddControl<ImageList>("imgChecks", TwipsRect{}, -1)),
      tvwDeleted(
          AddControl<TreeView>("tvwDeleted", TwipsRect{120, 660, 3255, 2775}, 1, &imgChecks)),
      cmdOK(AddControl<CommandButton>("cmdOK", TwipsRect{3450, 3090, 1065, 375}, 2, "&OK")) {
  // Images are numbered in the order of adding, so the ticked picture goes first to become 1.
  imgChecks.Add(CheckBoxPicture(true), "[x]");   // kImageChecked
  imgChecks.Add(CheckBoxPicture(false), "[ ]");  // kImageUnchecked

  tvwDeleted.on_node_click = [this](const NodePtr& node) { tvwDeleted_NodeClick(node); };
  tvwDeleted.on_key_down = [this](int key_code, int) {
    if (key_code == platform::ui::kKeyControl) m_bCtrlDown = true;
  };
  tvwDeleted.on_key_up = [this](int, int) { m_bCtrlDown = false; };
  cmdOK.on_click = [this] { Hide(); };
  // Closing the window counts as OK: the run goes on with the tree as the
  // user left it.
  on_close_box = [this] { Hide(); };
}

void frmDeleted::tvwDeleted_NodeClick(const NodePtr& Node) {
  frame::Routine routine("twvDeleted_NodeClick - ");
  try {
    const int lImage = Node->Image() == kImageChecked ? kImageUnchecked : kImageChecked;
    if (m_bCtrlDown) {
      // Siblings take the clicked node's new state instead of toggling their own: clicking a 1
      // beside a 2 sets both to 2.
      for (NodePtr pSibling = Node->FirstSibling(); pSibling; pSibling = pSibling->Next()) {
        pSibling->SetImage(lImage);
        UpdateChildren(pSibling, lImage);
      }
    } else {
      Node->SetImage(lImage);
      UpdateChildren(Node, lImage);
    }
  } catch (...) {
    routine.ReportWithoutLine(std::current_exception());
  }
}

// Recurses down to the leaves, where an unchecked leaf also unchecks its direct parent. With a
// parent and its leaves A and B at 1, clicking A sets A and the parent to 2, while B stays 1.
void frmDeleted::UpdateChildren(const NodePtr& pInNode, int lImage) {
  if (pInNode->Children() > 0) {
    for (NodePtr pChild = pInNode->Child(); pChild; pChild = pChild->Next()) {
      pChild->SetImage(lImage);
      UpdateChildren(pChild, lImage);
    }
  } else if (lImage == kImageUnchecked) {
    // A top-level node without children has no parent to uncheck.
    if (NodePtr pParent = pInNode->Parent()) pParent->SetImage(kImageUnchecked);
  }
}

}  // namespace quillmark
