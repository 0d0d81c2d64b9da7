// The target-version chooser: a sorted list of version names, OK and Cancel.
#pragma once

#include "quillmark/platform/ui.h"

namespace quillmark {

class frmVersionToPostTo : public platform::ui::Form {
 public:
  frmVersionToPostTo();

  platform::ui::Label& Label1;
  platform::ui::ListBox& lstVersion;
  platform::ui::CommandButton& cmdOK;
  platform::ui::CommandButton& cmdCancel;

  bool m_bCancel = false;  // true when the user closed the dialog with Cancel
};

}  // namespace quillmark
