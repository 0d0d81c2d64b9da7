/*
 * Builds a host session with the add-in library loaded and keeps a second handle on the library,
 * from which the version switch object is created. Dialogs go through a toolkit that reports the
 * latest step before it hands over to Qt. The map's workspace is looked up anew on each call, so
 * it follows a change of version without being stored here. A preview session shares the toolkit
 * and the options but opens a database connection of its own.
 */
#include "apps/desktop/desktop_host.h"

#include <stdexcept>

#include "apps/desktop/long_work.h"
#include "toolkit/qt/qt_toolkit.h"

namespace desktop {

namespace platform = quillmark::platform;

namespace {

// The Qt toolkit, telling long work's progress the latest step at each
// dialog and message box: the moments the add-in hands over to the window.
class SteppingToolkit : public platform::ui::Toolkit {
 public:
  void MessageBox(const std::string& text, const std::string& caption) override {
    ReportLatestStep();
    qt_.MessageBox(text, caption);
  }
  void RunModal(platform::ui::Form& form) override {
    ReportLatestStep();
    qt_.RunModal(form);
    // Reported again once the dialog has closed, since the work goes on from here and its status
    // may have changed meanwhile.
    ReportLatestStep();
  }
  void SetWaitCursor() override {
    ReportLatestStep();
    qt_.SetWaitCursor();
  }

 private:
  toolkit::QtToolkit qt_;
};

}  // namespace
using platform::facet;
using platform::facet_or_nothing;

// Members are built in the order the class declares them, so toolkit_ exists before session_ takes
// it into its options.
DesktopHost::DesktopHost(std::shared_ptr<geodb::Database> database, const std::string& version_name,
                         const HostOptions& options)
    : options_(options),
      toolkit_(std::make_shared<SteppingToolkit>()),
      session_(std::make_unique<host::Session>(
          std::move(database), version_name,
          host::SessionOptions{.registry_file = options.registry_file, .toolkit = toolkit_})) {
  session_->LoadComponentLibrary(options.library);
  library_ = std::make_unique<host::ComponentLibrary>(options.library);
  version_switch_ = facet<quillmark::IChangeVersionUtil>(
      library_->CreateInstance("Quillmark.ChangeVersionUtil"));
}

DesktopHost::~DesktopHost() {
  // The switch's code lives in the library: release it first.
  version_switch_.reset();
  library_.reset();
  session_.reset();
}

// Takes the first layer whose feature class has a workspace, then the first such standalone table,
// and falls back to the session's own workspace when the map offers neither.
host::Ptr<platform::Object> DesktopHost::MapWorkspace() const {
  const auto& map = session_->MainMap();
  for (const auto& layer : map->AllLayers())
    if (auto feature_layer = facet_or_nothing<platform::FeatureLayer>(layer))
      if (auto workspace = host::WorkspaceOf(feature_layer->FeatureClass())) return workspace;
  for (std::int32_t i = 0; i < map->StandaloneTableCount(); ++i)
    if (auto workspace = host::WorkspaceOf(map->StandaloneTable(i)->Table())) return workspace;
  return session_->Workspace();
}

// Empty when the map's workspace is not a version.
std::string DesktopHost::MapVersionName() const {
  auto version = facet_or_nothing<platform::Version>(MapWorkspace());
  return version ? version->VersionName() : std::string();
}

std::unique_ptr<host::Session> DesktopHost::OpenPreviewSession(const std::string& version_name) const {
  if (options_.location.empty()) throw std::runtime_error("the database's location is not known, so nothing can be previewed");
  auto session = std::make_unique<host::Session>(
      geodb::Database::Open(options_.location, {.user = Database()->User()}), version_name,
      host::SessionOptions{.registry_file = options_.registry_file, .toolkit = toolkit_});
  session->LoadComponentLibrary(options_.library);
  return session;
}

void DesktopHost::ChangeVersion(const std::string& version_name) {
  auto target = Database()->OpenVersionWorkspace(version_name);
  version_switch_->ChangeVersion(session_->App()->HostDocument(), MapWorkspace(), target);
}

}  // namespace desktop
