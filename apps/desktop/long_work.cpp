#include "apps/desktop/long_work.h"

#include <QApplication>
#include <QEvent>
#include <QEventLoop>
#include <QPointer>
#include <QProgressDialog>
#include <QThread>
#include <QTimer>
#include <QWidget>

#include <exception>
#include <thread>

namespace desktop {

namespace {

// The progress dialog of the work under way; only the window's thread
// touches it.
QPointer<QProgressDialog> shown_progress;
bool work_under_way = false;
// Set while work runs, read on the work's thread only.
std::function<std::string()> latest_step_of_work;

// Holds back input to every window of the application (the main window,
// the versions window, the progress dialog itself) except the dialog the
// work shows: the modal dialog on top, and a popup of it (a list opened
// from it).
class InputBlocker : public QObject {
 public:
  InputBlocker() { qApp->installEventFilter(this); }
  ~InputBlocker() override { qApp->removeEventFilter(this); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    switch (event->type()) {
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonRelease:
      case QEvent::MouseButtonDblClick:
      case QEvent::Wheel:
      case QEvent::KeyPress:
      case QEvent::KeyRelease:
      case QEvent::Shortcut:
      case QEvent::ShortcutOverride:
      case QEvent::Close: {
        auto* widget = qobject_cast<QWidget*>(watched);
        return widget && !ShownByTheWork(widget->window());
      }
      default:
        return false;
    }
  }

 private:
  static bool ShownByTheWork(const QWidget* window) {
    if (window == QApplication::activePopupWidget()) return true;
    const QWidget* modal = QApplication::activeModalWidget();
    return modal && modal == window && modal != shown_progress.data();
  }
};

constexpr int kProgressDelayMs = 300;

}  // namespace

void RunLongWork(QWidget* window, const QString& title, const std::function<void()>& work,
                 std::function<std::string()> latest_step) {
  if (work_under_way || QThread::currentThread() != qApp->thread()) {
    work();
    return;
  }
  work_under_way = true;
  latest_step_of_work = std::move(latest_step);
  InputBlocker blocker;
  QProgressDialog progress(title, QString(), 0, 0, window);
  progress.setObjectName(QStringLiteral("longWorkProgress"));
  progress.setWindowTitle(title);
  progress.setWindowModality(Qt::ApplicationModal);
  progress.setMinimumDuration(0);
  progress.setCancelButton(nullptr);
  progress.setAutoClose(false);
  progress.setAutoReset(false);
  progress.hide();
  shown_progress = &progress;
  QTimer appear;
  appear.setSingleShot(true);
  QObject::connect(&appear, &QTimer::timeout, &progress, [&progress] { progress.show(); });
  appear.start(kProgressDelayMs);

  QEventLoop loop;
  std::exception_ptr failure;
  std::thread worker([&] {
    try {
      work();
    } catch (...) {
      failure = std::current_exception();
    }
    QMetaObject::invokeMethod(&loop, [&loop] { loop.quit(); }, Qt::QueuedConnection);
  });
  loop.exec(QEventLoop::AllEvents);
  worker.join();
  appear.stop();
  shown_progress = nullptr;
  latest_step_of_work = nullptr;
  work_under_way = false;
  if (failure) std::rethrow_exception(failure);
}

void ReportLatestStep() {
  if (latest_step_of_work) ReportStep(latest_step_of_work());
}

void ReportStep(const std::string& step) {
  if (step.empty()) return;
  QMetaObject::invokeMethod(
      qApp,
      [text = QString::fromStdString(step)] {
        if (shown_progress) shown_progress->setLabelText(text);
      },
      Qt::QueuedConnection);
}

}  // namespace desktop
