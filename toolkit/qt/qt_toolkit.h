// The Qt Widgets toolkit: every form becomes a modal, fixed-size tool window
// whose widgets feed the user's clicks and keys into the form's model, and
// message boxes become QMessageBox windows with an OK button only.
// A QApplication must exist while the toolkit is used. Called from another
// thread, each call is handed to the application's thread and waited for.
#pragma once

#include <memory>
#include <string>

#include "quillmark/platform/ui.h"

namespace toolkit {

class QtToolkit : public quillmark::platform::ui::Toolkit {
 public:
  QtToolkit();
  ~QtToolkit() override;

  void MessageBox(const std::string& text, const std::string& caption) override;
  // Shows the form as a QDialog until a handler or the close box hides it;
  // a failure of a handler ends the showing and is thrown on from here.
  void RunModal(quillmark::platform::ui::Form& form) override;
  // The wait cursor stays until the pointer next moves anywhere.
  void SetWaitCursor() override;

 private:
  static void ShowMessageBox(const std::string& text, const std::string& caption);
  class WaitCursor;
  std::unique_ptr<WaitCursor> wait_cursor_;
};

}  // namespace toolkit
