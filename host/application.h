// The map-editing application: one map document, the status bar, the editor
// (found as the extension "korvelEditor.editor"), and the components of the
// registered libraries, which it creates, starts and finally releases.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "host/component_library.h"
#include "host/component_registry.h"
#include "host/document.h"
#include "host/editor.h"

namespace host {

// The status bar: the message of each pane, and every message set, in order.
class StatusBar : public virtual platform::StatusBar {
 public:
  struct Record {
    std::int32_t pane;
    std::string text;
  };
  void SetMessage(std::int32_t pane, const std::string& text) override;
  // The pane's message; empty when none was set.
  std::string Message(std::int32_t pane) override;
  const std::vector<Record>& History() const { return history_; }

 private:
  std::map<std::int32_t, std::string> messages_;
  std::vector<Record> history_;
};

class Application : public virtual platform::Application,
                    public std::enable_shared_from_this<Application> {
  struct Token {};

 public:
  // A new application with an empty document, and with its editor unless
  // told otherwise (a host without the editor extension). Registers the
  // creatable classes of the database engine and of the host
  // ("TablePairSet").
  static Ptr<Application> Create(bool with_editor = true);
  Application(Token, bool with_editor);
  // Shuts down (see Shutdown). While components hold the application it
  // stays alive, so call Shutdown when done with it.
  ~Application() override;

  // ---- Application ---------------------------------------------------------------
  Ptr<platform::Document> Document() override { return document_; }
  Ptr<platform::StatusBar> StatusBar() override { return status_bar_; }
  // The editor for "korvelEditor.editor" (nothing in a host without it);
  // nothing for anything else.
  Ptr<platform::Object> FindExtension(const platform::Identifier& id) override;

  const Ptr<MapDocument>& HostDocument() const { return document_; }
  // Nothing in a host without the editor.
  const Ptr<Editor>& HostEditor() const { return editor_; }
  const Ptr<CommandBars>& HostCommandBars() const { return document_->HostCommandBars(); }
  const Ptr<host::StatusBar>& HostStatusBar() const { return status_bar_; }

  // ---- components ------------------------------------------------------------------
  // For the registered classes of one library: creates each command once,
  // calls its ICommand_OnCreate with this application and puts it in the
  // command bars; has the editor create and start each extension (a host
  // without the editor starts none). Each library is loaded once. A class that fails is left out and
  // recorded in ComponentProblems; the others go on.
  void StartComponents(const ComponentRegistry& registry, const std::string& library_path);
  // One line per failure of a component: "class id: description".
  const std::vector<std::string>& ComponentProblems() const { return problems_; }

  // Ends an open edit session without saving, shuts the extensions down,
  // releases every command and extension, and unloads each library that
  // answers DllCanUnloadNow with kOk. The application stays usable without
  // components. Safe to call more than once.
  void Shutdown();

 private:
  void StartClasses(const std::vector<RegisteredClass>& classes);
  ComponentLibrary& Library(const std::string& path);

  Ptr<MapDocument> document_;
  Ptr<host::StatusBar> status_bar_;
  Ptr<Editor> editor_;
  std::vector<std::unique_ptr<ComponentLibrary>> libraries_;
  std::vector<std::string> problems_;
  std::set<std::string> started_;  // class IDs
};

}  // namespace host
