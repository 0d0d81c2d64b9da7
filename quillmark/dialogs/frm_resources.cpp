#include "quillmark/dialogs/frm_resources.h"

#include "quillmark/dialogs/picture_canvas.h"
#include "quillmark/platform/object.h"

namespace quillmark {

using platform::BitmapHandle;
using platform::ui::Bitmap;

namespace {

constexpr Rgb kButtonFace{192, 192, 192};
constexpr Rgb kNavy{0, 0, 128};
constexpr Rgb kYellow{255, 255, 0};
constexpr Rgb kGreen{0, 128, 0};
constexpr Rgb kDarkGrey{64, 64, 64};
constexpr Rgb kRed{192, 0, 0};

// A branch merging into its parent line, with a highlighted (selected)
// feature on the branch.
Bitmap ReconcileSelectedPicture() {
  PictureCanvas canvas(21, 22, kButtonFace);
  for (int x = 4; x <= 5; ++x) canvas.Line(x, 2, x, 19, kNavy);  // the target's line
  for (int d = 0; d <= 1; ++d) {
    canvas.Line(15 + d, 2, 15 + d, 8, kNavy);  // the design branch
    canvas.Line(15 + d, 8, 7 + d, 16, kNavy);  // merging into the target
  }
  canvas.Line(7, 16, 10, 16, kNavy);  // arrow head at the merge
  canvas.Line(7, 16, 7, 13, kNavy);
  canvas.FillRect(12, 1, 7, 5, kYellow);  // the selected feature
  canvas.FrameRect(12, 1, 7, 5, kDarkGrey);
  return canvas.Picture();
}

// An arrow carrying a feature up onto the target version's bar.
Bitmap PostSelectedPicture() {
  PictureCanvas canvas(21, 22, kButtonFace);
  canvas.FillRect(2, 1, 17, 3, kNavy);  // the target version
  for (int x = 9; x <= 11; ++x) canvas.Line(x, 6, x, 16, kGreen);
  for (int d = 0; d <= 1; ++d) {
    canvas.Line(10, 5 + d, 5, 10 + d, kGreen);
    canvas.Line(10, 5 + d, 15, 10 + d, kGreen);
  }
  canvas.FillRect(7, 17, 7, 4, kYellow);  // the selected feature
  canvas.FrameRect(7, 17, 7, 4, kDarkGrey);
  return canvas.Picture();
}

// A red cross.
Bitmap MarkAsDeletedPicture() {
  PictureCanvas canvas(16, 16, kButtonFace);
  for (int d = 0; d <= 1; ++d) {
    canvas.Line(3 + d, 3, 12 + d, 12, kRed);
    canvas.Line(12 + d, 3, 3 + d, 12, kRed);
  }
  return canvas.Picture();
}

BitmapHandle HandleOf(const Bitmap& picture) { return reinterpret_cast<BitmapHandle>(&picture); }

}  // namespace

frmResources::frmResources()
    : reconcile_(ReconcileSelectedPicture()),
      post_(PostSelectedPicture()),
      mark_(MarkAsDeletedPicture()) {}

frmResources& frmResources::Instance() {
  static frmResources resources;
  return resources;
}

BitmapHandle frmResources::picReconcileSelected() const { return HandleOf(reconcile_); }
BitmapHandle frmResources::PicPostSelected() const { return HandleOf(post_); }
BitmapHandle frmResources::picMarkAsDeleted() const { return HandleOf(mark_); }

const Bitmap& frmResources::FromHandle(BitmapHandle handle) {
  const frmResources& resources = Instance();
  for (const Bitmap* picture : {&resources.reconcile_, &resources.post_, &resources.mark_})
    if (HandleOf(*picture) == handle) return *picture;
  throw platform::PlatformError("The bitmap handle " + std::to_string(handle) +
                                " is not one of the add-in's command pictures");
}

}  // namespace quillmark
