// Long work (a command of the add-in, a save, a preview) run without
// freezing the window. The host, the add-in and the engine are used by one
// thread at a time: the work runs on a worker thread while the window's
// thread only draws (the map shows its last picture, the panels their own
// copies) and keeps every input to the window away; each dialog or message
// box the work shows is handed to the window's thread while the worker
// waits for it (toolkit/qt). A progress dialog with the latest step's text
// appears once the work takes longer than a moment.
//
// There is no Cancel while the work runs: a command, a save or a post
// cannot stop half-way without leaving part of it saved; the add-in's own
// dialogs cancel where that is safe (the target chooser, before anything
// is changed).
#pragma once

#include <QString>

#include <functional>

class QWidget;

namespace desktop {

// Runs work and returns when it has ended, throwing its failure on. Input
// to window is held back meanwhile. Called from inside other long work, it
// runs work directly.
void RunLongWork(QWidget* window, const QString& title, const std::function<void()>& work);

// From inside long work (any thread): shows text as the step under way.
void ShowProgress(const QString& text);

}  // namespace desktop
