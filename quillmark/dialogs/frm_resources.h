// The hidden resource form that keeps the three command pictures alive for
// the library's whole life: one handle each, the same at every request.
#pragma once

#include "quillmark/platform/component.h"
#include "quillmark/platform/ui.h"

namespace quillmark {

class frmResources {
 public:
  // Loaded on the first request of any command, kept until unload.
  static frmResources& Instance();

  platform::BitmapHandle picReconcileSelected() const;  // 21 x 22, 24 bits
  platform::BitmapHandle PicPostSelected() const;       // 21 x 22, 24 bits
  platform::BitmapHandle picMarkAsDeleted() const;      // 16 x 16, 24 bits

  // The picture behind a handle this form handed out.
  static const platform::ui::Bitmap& FromHandle(platform::BitmapHandle handle);

 private:
  frmResources();
  platform::ui::Bitmap reconcile_, post_, mark_;
};

}  // namespace quillmark
