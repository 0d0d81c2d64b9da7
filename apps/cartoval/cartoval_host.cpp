/*
 * Opens a host session for a command-line run and settles the dialogs raised in it. RunModal tries
 * the answer registered under the form's name, then the interactive toolkit if there is one, and
 * otherwise throws an error naming the option to give. An answer must therefore be set before its
 * dialog is shown. Failures leave as exceptions, but the toolkit also records them, so a caller
 * can still tell what happened if the exception is caught on the way.
 */
#include "apps/cartoval/cartoval_host.h"

#include <signal.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <iostream>

#include "apps/cartoval/commands.h"
#include "apps/cartoval/dialog_answers.h"
#include "quillmark/platform/geodatabase.h"
#include "toolkit/console/console_toolkit.h"

namespace cartoval {

namespace platform = quillmark::platform;

namespace {

std::string OptionAnswering(const std::string& form_name) {
  if (form_name == kChooserForm) return "--target NAME or --cancel";
  if (form_name == kPickerForm) return "--post-deletes none|all|CLASS:OID[,OID...]";
  return "an answer";
}

volatile std::sig_atomic_t g_interrupted = 0;
void OnInterrupt(int) { g_interrupted = 1; }

// While a dialog waits on the terminal, Ctrl-C ends its input instead of the
// program: the read is interrupted (no restart), the dialog sees the end of
// its input, and the run ends without posting.
class InterruptEndsInput {
 public:
  InterruptEndsInput() {
    // Cleared before the handler is installed; a Ctrl-C left over from an earlier dialog would
    // otherwise make this one count as interrupted.
    g_interrupted = 0;
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    sigaction(SIGINT, &action, &previous_);
  }
  ~InterruptEndsInput() { sigaction(SIGINT, &previous_, nullptr); }
  InterruptEndsInput(const InterruptEndsInput&) = delete;
  InterruptEndsInput& operator=(const InterruptEndsInput&) = delete;

 private:
  struct sigaction previous_ {};
};

}  // namespace

CommandLineToolkit::CommandLineToolkit(std::ostream& out, std::shared_ptr<ui::Toolkit> interactive)
    : out_(out), interactive_(std::move(interactive)) {}

void CommandLineToolkit::SetAnswer(const std::string& form_name,
                                   toolkit::ScriptedToolkit::Answer answer) {
  scripted_.SetStandingAnswer(form_name, std::move(answer));
}

void CommandLineToolkit::MessageBox(const std::string& text, const std::string& /*caption*/) {
  messages_.push_back(text);
  out_ << "[Quillmark] " << text << std::endl;
}

void CommandLineToolkit::RunModal(ui::Form& form) {
  showings_.push_back(form.Name());
  try {
    if (scripted_.HasAnswer(form.Name())) return scripted_.RunModal(form);
  } catch (...) {
    answer_failed_ = true;
    throw;
  }
  if (interactive_) {
    {
      // The inner block restores the previous SIGINT action before the error is thrown;
      // g_interrupted keeps its value, so the message below can still tell Ctrl-C from ended
      // input.
      InterruptEndsInput interrupt;
      interactive_->RunModal(form);
      if (!g_interrupted && std::cin.good()) return;
    }
    // The console took the end of input for the close box, which counts as
    // OK in the picker: the run must not go on as if the user had answered.
    input_ended_at_ = form.Caption();
    // End of file is sticky in both the C++ stream and C stdio, so both are cleared; otherwise a
    // later dialog would see ended input at once.
    std::cin.clear();
    std::clearerr(stdin);
    throw platform::PlatformError(std::string(g_interrupted ? "Ctrl-C was pressed" : "The input ended") +
                                  " at the dialog \"" + form.Caption() + "\"; nothing is posted");
  }
  // Set here and when a scripted answer throws; ended input is recorded in input_ended_at_
  // instead.
  answer_failed_ = true;
  throw platform::PlatformError("The dialog \"" + form.Caption() + "\" needs an answer: give " +
                                OptionAnswering(form.Name()));
}

std::shared_ptr<ui::Toolkit> InteractiveToolkit() {
  // With piped or redirected input this gives null, so RunModal fails on an unanswered dialog
  // rather than reading from the pipe.
  if (isatty(STDIN_FILENO)) return std::make_shared<toolkit::ConsoleToolkit>(std::cin, std::cout);
  return nullptr;
}

std::unique_ptr<host::Session> OpenHost(const Context& context,
                                        std::shared_ptr<geodb::Database> database,
                                        const std::string& version_name,
                                        std::shared_ptr<ui::Toolkit> toolkit) {
  const std::string library = context.LibraryPath();
  auto session = std::make_unique<host::Session>(
      std::move(database), version_name,
      host::SessionOptions{.registry_file = context.registry, .toolkit = std::move(toolkit)});
  session->LoadComponentLibrary(library);
  // Component problems don't stop the session from being returned; they go to standard error,
  // apart from output such as JSON.
  for (const auto& problem : session->App()->ComponentProblems())
    std::cerr << "cartoval: warning: " << problem << "\n";
  return session;
}

std::string EditedVersionName(const host::Session& session) {
  auto workspace = session.HostEditor()->EditWorkspace();
  if (!workspace) return {};
  return platform::facet<platform::Version>(workspace)->VersionName();
}

}  // namespace cartoval
