// One showing of a ui::Form as a QDialog. The widgets mirror the form's
// controls (geometry from twips, captions, tab order); every user action is
// passed to the model, after which the widgets are brought up to date and
// the showing ends once the model has hidden the form. Widgets are named as
// their controls; tree items carry their node's image index (Qt::UserRole)
// and key (Qt::UserRole + 1).
#pragma once

#include <QDialog>

#include <exception>
#include <functional>
#include <map>
#include <vector>

#include "quillmark/platform/ui.h"

namespace toolkit {

class FormDialog : public QDialog {
 public:
  explicit FormDialog(quillmark::platform::ui::Form& form);

  // Runs the modal showing; rethrows a failure raised by a handler.
  void Run();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QWidget* Present(quillmark::platform::ui::Control& control);
  QWidget* PresentTree(quillmark::platform::ui::TreeView& tree);
  void Forward(const std::function<void()>& model_call);

  quillmark::platform::ui::Form& form_;
  std::vector<std::function<void()>> refreshers_;  // one per presented control
  std::map<QObject*, quillmark::platform::ui::TreeView*> tree_models_;  // key events
  std::exception_ptr failure_;
};

}  // namespace toolkit
