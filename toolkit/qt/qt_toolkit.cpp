#include "toolkit/qt/qt_toolkit.h"

#include <QApplication>
#include <QEvent>
#include <QMessageBox>
#include <QThread>

#include <exception>
#include <functional>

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
  // With the application gone (a toolkit outliving it) there is nothing to
  // take back.
  void Restore() {
    if (pushed_ == 0) return;
    if (!qApp) {
      pushed_ = 0;
      return;
    }
    for (; pushed_ > 0; --pushed_) QApplication::restoreOverrideCursor();
    qApp->removeEventFilter(this);
  }
  int pushed_ = 0;
};

namespace {

// Runs fn on the application's thread, which owns every widget: directly
// when called there, otherwise handed over and waited for (a host may run
// long work on a worker thread while the window stays drawn), with its
// failure thrown on to the caller.
void OnApplicationThread(const std::function<void()>& fn) {
  if (QThread::currentThread() == qApp->thread()) {
    fn();
    return;
  }
  std::exception_ptr failure;
  QMetaObject::invokeMethod(
      qApp,
      [&] {
        try {
          fn();
        } catch (...) {
          failure = std::current_exception();
        }
      },
      Qt::BlockingQueuedConnection);
  if (failure) std::rethrow_exception(failure);
}

}  // namespace

QtToolkit::QtToolkit() : wait_cursor_(std::make_unique<WaitCursor>()) {}
// Defined here, where WaitCursor is complete, as unique_ptr needs to delete it.
QtToolkit::~QtToolkit() = default;

void QtToolkit::MessageBox(const std::string& text, const std::string& caption) {
  OnApplicationThread([&] { ShowMessageBox(text, caption); });
}

void QtToolkit::ShowMessageBox(const std::string& text, const std::string& caption) {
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
  OnApplicationThread([&] {
    FormDialog dialog(form);
    dialog.Run();
  });
}

void QtToolkit::SetWaitCursor() {
  OnApplicationThread([&] { wait_cursor_->Set(); });
}

}  // namespace toolkit
