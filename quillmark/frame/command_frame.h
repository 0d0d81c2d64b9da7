// What every command does when the host creates it.
#pragma once

#include "quillmark/platform/host.h"

namespace quillmark::frame {

// The identifier of the host's editor extension.
inline constexpr const char* kEditorIdentifier = "korvelEditor.editor";

// The category under which the host lists every command of the add-in.
inline constexpr const char* kCommandCategory = "Developer Samples";

// The common steps of ICommand_OnCreate: keeps hook as the application and
// finds the editor extension (nothing when the host has none).
void OnCreateCommon(const platform::Ptr<platform::Object>& hook,
                    platform::Ptr<platform::Application>& m_pApp,
                    platform::Ptr<platform::Editor>& m_pEditor);

}  // namespace quillmark::frame
