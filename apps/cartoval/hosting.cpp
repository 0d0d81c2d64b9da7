/*
 * Opens the host session that a command works in and settles how dialogs raised there get
 * answered. A form is matched first with the answers set beforehand, then passed to the
 * interactive toolkit if there is one, and otherwise fails with a hint at the option to give.
 * Answers therefore have to be set before the form comes up.
 */
#include "apps/cartoval/hosting.h"

#include <unistd.h>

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

}  // namespace

CommandLineToolkit::CommandLineToolkit(std::ostream& out, std::shared_ptr<ui::Toolkit> interactive)
    : out_(out), interactive_(std::move(interactive)) {}

void CommandLineToolkit::SetAnswer(const std::string& form_name,
                                   toolkit::ScriptedToolkit::Answer answer) {
  scripted_.SetStandingAnswer(form_name, std::move(answer));
}

void CommandLineToolkit::MessageBox(const std::string& text, const std::string& /*caption*/) {
  out_ << "[Quillmark] " << text << std::endl;
}

void CommandLineToolkit::RunModal(ui::Form& form) {
  try {
    if (scripted_.HasAnswer(form.Name())) return scripted_.RunModal(form);
  } catch (...) {
    // The flag outlasts the exception, so the failure stays on record even if the code that raised
    // the dialog catches the error.
    answer_failed_ = true;
    throw;
  }
  if (interactive_) return interactive_->RunModal(form);
  answer_failed_ = true;
  throw platform::PlatformError("The dialog \"" + form.Caption() + "\" needs an answer: give " +
                                OptionAnswering(form.Name()));
}

std::shared_ptr<ui::Toolkit> InteractiveToolkit() {
  // Without a terminal on standard input, as in a pipe, the result is null, and a form with no set
  // answer then fails instead of waiting for input.
  if (isatty(STDIN_FILENO)) return std::make_shared<toolkit::ConsoleToolkit>(std::cin, std::cout);
  return nullptr;
}

std::unique_ptr<host::Session> OpenHost(const Context& context,
                                        std::shared_ptr<geodb::Database> database,
                                        const std::string& version_name,
                                        std::shared_ptr<ui::Toolkit> toolkit) {
  // Asked for first, so that a failure here comes before any session is opened.
  const std::string library = context.LibraryPath();
  auto session = std::make_unique<host::Session>(
      std::move(database), version_name,
      host::SessionOptions{.registry_file = context.registry, .toolkit = std::move(toolkit)});
  session->LoadComponentLibrary(library);
  // Problems with components are warnings on standard error: the session is still returned, and
  // standard output keeps to the command's own results.
  for (const auto& problem : session->App()->ComponentProblems())
    std::cerr << "cartoval: warning: " << problem << "\n";
  return session;
}

// Gives an empty name when no workspace is being edited.
std::string EditedVersionName(const host::Session& session) {
  auto workspace = session.HostEditor()->EditWorkspace();
  if (!workspace) return {};
  return platform::facet<platform::Version>(workspace)->VersionName();
}

}  // namespace cartoval
