// The editor extension that stamps every newly created feature "DESIGN".
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "quillmark/frame/live_objects.h"
#include "quillmark/platform/component.h"
#include "quillmark/platform/host.h"

namespace quillmark {

class PostSelectedExt : public platform::Extension,
                        public platform::EditorEvents,
                        public std::enable_shared_from_this<PostSelectedExt> {
 public:
  // IExtension
  std::string IExtension_Name() override;
  // Keeps initializationData as the editor and subscribes to its events;
  // fails back to the host when it is not an editor.
  void IExtension_Startup(const platform::Ptr<platform::Object>& initializationData) override;
  // Unsubscribes and releases the editor.
  void IExtension_Shutdown() override;

  // The editor's feature-creation notification: writes "DESIGN" into the
  // feature's build-status field while the editor creates it.
  void OnCreateFeature(const platform::Ptr<platform::Object>& obj) override;

  // The position of the build-status field of obj when it is a feature, -1
  // when it is not (or the class has no such field), 0 after a failure.
  std::int32_t FindBuildStatusIndex(platform::Ptr<platform::Object>& obj);

 private:
  platform::Ptr<platform::Editor> m_pEditor;
  frame::LiveObject m_oLiveObject;
};

}  // namespace quillmark
