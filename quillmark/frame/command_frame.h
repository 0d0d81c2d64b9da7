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

// Drops the editor's open operation, with everything it did, after a failure
// that an error report has already told the user about; a failure of the
// abort itself would add nothing to that report and is not shown.
void AbortOperationAfterReport(const platform::Ptr<platform::Editor>& pEditor);

}  // namespace quillmark::frame
