/*
 * Ties a document, a status bar and an optional editor to components loaded from shared libraries.
 * Starting goes over the given classes twice, commands before extensions, creating each object
 * through its library and handing it to the command bars or the editor. A component that throws
 * becomes a line in the problem list, and the loop goes on. Shutdown takes things down by
 * dependence: edit session, extensions, commands, and last the libraries whose code those objects
 * run.
 */
#include "host/application.h"

#include "geodb/database.h"
#include "host/table_pairs.h"
#include "quillmark/platform/codes.h"

namespace host {

void StatusBar::SetMessage(std::int32_t pane, const std::string& text) {
  messages_[pane] = text;
  history_.push_back({pane, text});
}

std::string StatusBar::Message(std::int32_t pane) {
  auto it = messages_.find(pane);
  return it == messages_.end() ? std::string() : it->second;
}

Ptr<Application> Application::Create(bool with_editor) {
  geodb::RegisterCreatableClasses();
  RegisterTablePairSet();
  return std::make_shared<Application>(Token{}, with_editor);
}

// document_ is declared before editor_, so it is already built when the editor receives it.
Application::Application(Token, bool with_editor)
    : document_(std::make_shared<MapDocument>()),
      status_bar_(std::make_shared<host::StatusBar>()),
      editor_(with_editor ? std::make_shared<Editor>(document_) : nullptr) {}

Application::~Application() { Shutdown(); }

Ptr<platform::Object> Application::FindExtension(const platform::Identifier& id) {
  if (editor_ && id.Value() == Editor::kIdentifier) return editor_;
  return nullptr;
}

ComponentLibrary& Application::Library(const std::string& path) {
  // Paths are compared as plain text, so two spellings of one file give two entries. Entries are
  // held by pointer, so a returned reference survives the vector growing.
  for (const auto& library : libraries_)
    if (library->Path() == path) return *library;
  libraries_.push_back(std::make_unique<ComponentLibrary>(path));
  return *libraries_.back();
}

void Application::StartComponents(const ComponentRegistry& registry,
                                  const std::string& library_path) {
  StartClasses(registry.ClassesOf(library_path));
}

void Application::StartClasses(const std::vector<RegisteredClass>& classes) {
  // Commands first, so that extensions start in a host whose tools exist.
  for (ComponentCategory category : {ComponentCategory::kCommand, ComponentCategory::kExtension}) {
    for (const auto& c : classes) {
      if (c.category != category) continue;
      // Editor extensions are the editor's to create; without it there are none.
      if (category == ComponentCategory::kExtension && !editor_) continue;
      // Each class is started once, however often its library is loaded.
      if (!started_.insert(c.class_id).second) continue;
      // The ID is already in started_ here, so a class that throws is not tried again until
      // Shutdown clears the set.
      try {
        auto object = Library(c.library).CreateInstance(c.class_id);
        if (category == ComponentCategory::kCommand) {
          auto command = platform::facet<platform::Command>(object);
          // shared_from_this needs the application to be owned by a shared_ptr, as Create makes
          // it.
          command->ICommand_OnCreate(shared_from_this());
          HostCommandBars()->Add(command);
        } else {
          editor_->StartExtension(object);
        }
      } catch (...) {
        problems_.push_back(c.class_id + ": " +
                            platform::DescribeException(std::current_exception()));
      }
    }
  }
}

void Application::Shutdown() {
  if (editor_ && editor_->EditState() == platform::kEditStateEditing) {
    try {
      editor_->StopEditing(false);
    } catch (...) {
      problems_.push_back("Ending the edit session: " +
                          platform::DescribeException(std::current_exception()));
    }
  }
  if (editor_) {
    for (const auto& failure : editor_->ShutdownExtensions())
      problems_.push_back("Shutting an extension down: " + failure);
  }
  // Commands must go before libraries_.clear(), since each library decides whether to unload at
  // the moment it is destroyed.
  HostCommandBars()->Clear();
  started_.clear();
  // Every object of the libraries is released now (unless someone else still
  // holds one, and then its library refuses to unload).
  libraries_.clear();
}

}  // namespace host
