// The command "Post selected features": posts the temporary "_Temp" version
// to the version it was last reconciled with, deletes it, and brings the
// design version (its parent) up to date with that target.
#pragma once

#include <cstdint>
#include <string>

#include "quillmark/frame/live_objects.h"
#include "quillmark/platform/component.h"
#include "quillmark/platform/geodatabase.h"
#include "quillmark/platform/host.h"

namespace quillmark {

class PostSelected : public platform::Command {
 public:
  ~PostSelected() override;

  // Editing a versioned workspace whose name holds "_Temp" and that can post.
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
  void ICommand_OnClick() override;

  // Drops the conflicts of rows that the design version marked deleted and
  // the post deleted from the target; true when some class still has
  // conflicts (false after a failure).
  bool FilterConflicts(platform::Ptr<platform::VersionEdit>& pVersionEdit);
  // Removes from the class's conflicting rows those whose build status, as
  // the version stood before the reconcile, is the deleted value and that
  // the version last reconciled with no longer holds.
  void DesignDelete(platform::Ptr<platform::ConflictClass>& pConflictClass,
                    platform::Ptr<platform::VersionEdit>& pVersionEdit);

 private:
  platform::Ptr<platform::Application> m_pApp;
  platform::Ptr<platform::Editor> m_pEditor;
  frame::LiveObject m_oLiveObject;
};

}  // namespace quillmark
