// The host behind the desktop window: host::Session on one version of a
// database, the add-in library loaded through the component loader with the
// Qt toolkit presenting its dialogs, and the add-in's version switch made
// through the library's entry points as any client makes it.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "host/component_library.h"
#include "host/session.h"
#include "quillmark/platform/ui.h"
#include "quillmark/version_switch/change_version_util.h"

namespace desktop {

struct HostOptions {
  std::string library;                   // the add-in library's path
  // Where the database was opened from; a preview opens a connection of its
  // own there. Empty: no preview.
  std::string location;
  std::filesystem::path registry_file;   // empty: the user's registry
};

class DesktopHost {
 public:
  DesktopHost(std::shared_ptr<geodb::Database> database, const std::string& version_name,
              const HostOptions& options);
  ~DesktopHost();

  host::Session& Session() { return *session_; }
  host::Editor& Editor() { return *session_->HostEditor(); }
  const std::shared_ptr<geodb::Database>& Database() const { return session_->Database(); }
  // The workspace the map's layers and tables read now (it changes with the
  // version switch).
  host::Ptr<host::platform::Object> MapWorkspace() const;
  std::string MapVersionName() const;
  // Moves the document to the version through the add-in's version switch
  // (which shows its own message when it cannot).
  void ChangeVersion(const std::string& version_name);

  // A host of its own, on a new connection to the same database (as the same
  // user) with the add-in loaded, on the version: what a preview runs the
  // command in, inside a transaction it rolls back, so that this host's
  // connection never sees the rolled-back work. Fails when the host was
  // made without a location.
  std::unique_ptr<host::Session> OpenPreviewSession(const std::string& version_name) const;
  bool CanPreview() const { return !options_.location.empty(); }

 private:
  HostOptions options_;
  std::shared_ptr<quillmark::platform::ui::Toolkit> toolkit_;
  std::unique_ptr<host::Session> session_;
  std::unique_ptr<host::ComponentLibrary> library_;
  host::Ptr<quillmark::IChangeVersionUtil> version_switch_;
};

}  // namespace desktop
