#include "quillmark/build_status/mark_as_deleted.h"

#include <memory>

#include "quillmark/build_status/build_status.h"
#include "quillmark/dialogs/frm_resources.h"
#include "quillmark/frame/command_frame.h"
#include "quillmark/frame/error_report.h"
#include "quillmark/platform/codes.h"

namespace quillmark {

using namespace platform;

namespace {
constexpr const char* kMarkAsDeletedText = "Mark selected as deleted";
constexpr const char* kOperationLabel = "Flag as deleted";
}  // namespace

MarkAsDeleted::~MarkAsDeleted() {
  m_pEditor.reset();
  m_pApp.reset();
}

bool MarkAsDeleted::ICommand_Enabled() {
  QM_ROUTINE("MarkAsDeleted_Enabled - ");
  bool result = false;
  try {
    if (QM(Must(m_pEditor)->EditState()) != kEditStateEditing) return result;
    if (QM(m_pEditor->SelectionCount()) == 0) return result;
    result = true;
  } catch (...) {
    QM_REPORT();
  }
  return result;
}

bool MarkAsDeleted::ICommand_Checked() { return false; }
std::string MarkAsDeleted::ICommand_Name() { return "Quillmark.MarkAsDeleted"; }
std::string MarkAsDeleted::ICommand_Caption() { return kMarkAsDeletedText; }
std::string MarkAsDeleted::ICommand_Tooltip() { return kMarkAsDeletedText; }
std::string MarkAsDeleted::ICommand_Message() { return kMarkAsDeletedText; }
std::string MarkAsDeleted::ICommand_HelpFile() { return {}; }
std::int32_t MarkAsDeleted::ICommand_HelpContextID() { return 0; }
BitmapHandle MarkAsDeleted::ICommand_Bitmap() {
  return frmResources::Instance().picMarkAsDeleted();
}
std::string MarkAsDeleted::ICommand_Category() { return frame::kCommandCategory; }

void MarkAsDeleted::ICommand_OnCreate(const Ptr<Object>& hook) {
  frame::OnCreateCommon(hook, m_pApp, m_pEditor);
}

void MarkAsDeleted::ICommand_OnClick() {
  QM_ROUTINE("MarkAsDeleted_OnClick - ");
  bool bInOperation = false;
  try {
    QM(Must(m_pEditor)->StartOperation());
    QM(bInOperation = true);
    Ptr<EnumFeature> pEnumFeature = QM(Must(m_pEditor->EditSelection()));
    Ptr<Feature> pFeature = QM(pEnumFeature->Next());
    // The area of the marked features; nothing until the first one.
    Ptr<Envelope> pEnvelope;
    while (pFeature) {
      const std::int32_t lIndex = QM(Must(pFeature->Fields())->FindField(kBuildStatusField));
      // A field at position 0 counts as missing: such features are skipped.
      if (lIndex > 0) {
        QM(pFeature->SetValue(lIndex, Value(kBuildStatusDeleted)));
        QM(pFeature->Store());
        // A feature without a shape is marked but adds no area to redraw.
        Ptr<Geometry> pShape = QM(pFeature->Shape());
        Ptr<Envelope> pShapeEnvelope = QM(pShape ? pShape->Envelope() : nullptr);
        if (pShapeEnvelope && !pEnvelope) {
          // A copy of its own, so the union never changes the shape's envelope.
          QM(pEnvelope = std::make_shared<Envelope>(*pShapeEnvelope));
        } else if (pShapeEnvelope) {
          QM(pEnvelope->Union(*pShapeEnvelope));
        }
      }
      pFeature = QM(pEnumFeature->Next());
    }
    QM(m_pEditor->StopOperation(kOperationLabel));
    QM(bInOperation = false);
    QM(facet<ActiveView>(m_pEditor->Map())->PartialRefresh(kViewGeography, nullptr, pEnvelope));
  } catch (...) {
    QM_REPORT();
    // An operation left open would swallow the user's next edits; the
    // half-done marking is dropped with it.
    if (bInOperation) frame::AbortOperationAfterReport(m_pEditor);
  }
}

}  // namespace quillmark
