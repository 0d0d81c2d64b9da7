/*
 * Scripted answers, kept per form name, drive each form's model in place of a user; queued ones
 * are used up in order before the standing one is tried.
 */
#include "toolkit/scripted/scripted_toolkit.h"

#include "quillmark/platform/object.h"

namespace toolkit {

void ScriptedToolkit::AddAnswer(const std::string& form_name, Answer answer) {
  answers_[form_name].push_back(std::move(answer));
}

void ScriptedToolkit::SetStandingAnswer(const std::string& form_name, Answer answer) {
  standing_[form_name] = std::move(answer);
}

bool ScriptedToolkit::HasAnswer(const std::string& form_name) const {
  auto it = answers_.find(form_name);
  return (it != answers_.end() && !it->second.empty()) || standing_.count(form_name);
}

// Both lists are emptied together so their indexes still match; showings and the wait cursor count
// stay.
void ScriptedToolkit::ClearMessages() {
  messages_.clear();
  captions_.clear();
}

void ScriptedToolkit::MessageBox(const std::string& text, const std::string& caption) {
  messages_.push_back(text);
  captions_.push_back(caption);
  if (on_message) on_message(text);
}

void ScriptedToolkit::RunModal(ui::Form& form) {
  // Recorded before the lookup, so a showing that fails for want of an answer is listed too.
  showings_.push_back(form.Name());
  Answer answer;
  auto queued = answers_.find(form.Name());
  if (queued != answers_.end() && !queued->second.empty()) {
    answer = std::move(queued->second.front());
    // Removed before it runs, so an answer that shows the same form again gets the next one.
    queued->second.pop_front();
  } else if (auto standing = standing_.find(form.Name()); standing != standing_.end()) {
    answer = standing->second;
  } else {
    throw quillmark::platform::PlatformError("No answer was given for the dialog \"" +
                                             form.Caption() + "\"");
  }
  answer(form);
  if (form.Visible()) form.CloseBox();
}

}  // namespace toolkit
