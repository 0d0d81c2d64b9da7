// The command "Mark selected as deleted": marks the selected features
// "DELETED" in one edit operation instead of deleting them.
#pragma once

#include <cstdint>
#include <string>

#include "quillmark/frame/live_objects.h"
#include "quillmark/platform/component.h"
#include "quillmark/platform/host.h"

namespace quillmark {

class MarkAsDeleted : public platform::Command {
 public:
  ~MarkAsDeleted() override;

  // Editing, with at least one feature selected.
  bool ICommand_Enabled() override;
  bool ICommand_Checked() override;
  std::string ICommand_Name() override;
  std::string ICommand_Caption() override;
  std::string ICommand_Tooltip() override;
  std::string ICommand_Message() override;
  std::string ICommand_HelpFile() override;
  std::int32_t ICommand_HelpContextID() override;
  platform::BitmapHandle ICommand_Bitmap() override;
  std::string ICommand_Category() override;
  void ICommand_OnCreate(const platform::Ptr<platform::Object>& hook) override;
  // Writes "DELETED" into every selected feature that has the build-status
  // field, as the edit operation "Flag as deleted", and redraws their area.
  // A failure part-way is reported and aborts the operation.
  void ICommand_OnClick() override;

 private:
  platform::Ptr<platform::Application> m_pApp;
  platform::Ptr<platform::Editor> m_pEditor;
  frame::LiveObject m_oLiveObject;
};

}  // namespace quillmark
