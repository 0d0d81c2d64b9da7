/*
 * Shows message boxes, forms and a busy cursor through Qt. Both modal calls return only when their
 * window is finished, and RunModal passes on a failure that FormDialog::Run rethrows. The busy
 * cursor has no matching call to end it: it lasts until the mouse moves or the toolkit is
 * destroyed.
 */
#include "toolkit/qt/qt_toolkit.h"

#include <QApplication>
#include <QEvent>
#include <QMessageBox>

#include "toolkit/qt/form_dialog.h"

namespace toolkit {

namespace ui = quillmark::platform::ui;

// Holds the override cursors it set and takes them all back at the first
// mouse move the application sees.
class QtToolkit::WaitCursor : public QObject {
 public:
  ~WaitCursor() override { Restore(); }

  void Set() {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // Qt stacks override cursors, so each call is counted, but the filter is installed only with
    // the first.
    if (pushed_++ == 0) qApp->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::MouseMove) Restore();
    // The move itself is passed on to its target.
    return QObject::eventFilter(watched, event);
  }

 private:
  void Restore() {
    if (pushed_ == 0) return;
    for (; pushed_ > 0; --pushed_) QApplication::restoreOverrideCursor();
    if (qApp) qApp->removeEventFilter(this);
  }
  int pushed_ = 0;
};

QtToolkit::QtToolkit() : wait_cursor_(std::make_unique<WaitCursor>()) {}
// Defined here, where WaitCursor is complete, as unique_ptr needs to delete it.
QtToolkit::~QtToolkit() = default;

void QtToolkit::MessageBox(const std::string& text, const std::string& caption) {
  QMessageBox box;
  box.setWindowTitle(QString::fromStdString(caption));
  box.setTextFormat(Qt::PlainText);
  box.setText(QString::fromStdString(text));
  box.setIcon(QMessageBox::NoIcon);
  box.setStandardButtons(QMessageBox::Ok);
  box.setWindowModality(Qt::ApplicationModal);
  box.exec();
}

void QtToolkit::RunModal(ui::Form& form) {
  FormDialog dialog(form);
  dialog.Run();
}

void QtToolkit::SetWaitCursor() { wait_cursor_->Set(); }

}  // namespace toolkit
