#include "quillmark/frame/command_frame.h"

namespace quillmark::frame {

void OnCreateCommon(const platform::Ptr<platform::Object>& hook,
                    platform::Ptr<platform::Application>& m_pApp,
                    platform::Ptr<platform::Editor>& m_pEditor) {
  m_pApp = platform::facet<platform::Application>(hook);
  platform::Identifier pID;
  pID.SetValue(kEditorIdentifier);
  // Nothing when the host has no editor; an extension of another kind fails.
  platform::Ptr<platform::Object> pExtension = m_pApp->FindExtension(pID);
  m_pEditor = pExtension ? platform::facet<platform::Editor>(pExtension) : nullptr;
}

void AbortOperationAfterReport(const platform::Ptr<platform::Editor>& pEditor) {
  try {
    pEditor->AbortOperation();
  } catch (...) {
    // The report already shown tells the user that the step failed.
  }
}

}  // namespace quillmark::frame
