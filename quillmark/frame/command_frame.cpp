#include "quillmark/frame/command_frame.h"

namespace quillmark::frame {

void OnCreateCommon(const platform::Ptr<platform::Object>& hook,
                    platform::Ptr<platform::Application>& m_pApp,
                    platform::Ptr<platform::Editor>& m_pEditor) {
  m_pApp = platform::facet<platform::Application>(hook);
  platform::Identifier pID;
  pID.SetValue(kEditorIdentifier);
  m_pEditor = platform::facet_or_nothing<platform::Editor>(m_pApp->FindExtension(pID));
}

}  // namespace quillmark::frame
