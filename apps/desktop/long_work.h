// Long work (a command of the add-in, a save, a preview) run without
// freezing the window. The host, the add-in and the engine are used by one
// thread at a time: the work runs on a worker thread while the window's
// thread only draws (the map shows its last picture, the panels their own
// copies) and keeps every input away from the application's windows; each dialog or message
// box the work shows is handed to the window's thread while the worker
// waits for it (toolkit/qt). A progress dialog with the latest step's text
// appears once the work takes longer than a moment; the step is read at each
// such hand-off (a dialog, a message box, a command beginning), on the
// work's own thread, the only one that uses the host meanwhile.
//
// There is no Cancel while the work runs: a command, a save or a post
// cannot stop half-way without leaving part of it saved; the add-in's own
// dialogs cancel where that is safe (the target chooser, before anything
// is changed).
#pragma once

#include <QString>

#include <functional>
#include <string>

class QWidget;

namespace desktop {

// Runs work and returns when it has ended, throwing its failure on, with a
// progress dialog over window. Input to the windows is held back meanwhile. latest_step answers the text of the
// step under way (the host's status bar), empty when there is none. Called
// from inside other long work, it runs work directly.
void RunLongWork(QWidget* window, const QString& title, const std::function<void()>& work,
                 std::function<std::string()> latest_step = {});

// From inside long work, on its thread: shows the latest step (nothing when
// there is none), or the step given.
void ReportLatestStep();
void ReportStep(const std::string& step);

}  // namespace desktop
