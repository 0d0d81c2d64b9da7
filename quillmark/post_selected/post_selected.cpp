#include "quillmark/post_selected/post_selected.h"

#include <memory>
#include <string>
#include <vector>

#include "quillmark/dialogs/frm_resources.h"
#include "quillmark/frame/bas_module.h"
#include "quillmark/frame/command_frame.h"
#include "quillmark/frame/error_report.h"
#include "quillmark/platform/codes.h"
#include "quillmark/version_switch/change_version_util.h"

namespace quillmark {

using namespace platform;

namespace {
constexpr const char* kTempMarker = "_Temp";
}  // namespace

PostSelected::~PostSelected() {
  m_pEditor.reset();
  m_pApp.reset();
}

bool PostSelected::ICommand_Enabled() {
  QM_ROUTINE("PostSelected_Enabled - ");
  bool result = false;
  try {
    if (QM(Must(m_pEditor)->EditState()) != kEditStateEditing) return result;
    Ptr<Object> pWorkspace = QM(m_pEditor->EditWorkspace());
    if (!QM(offers<VersionedWorkspace>(pWorkspace))) return result;
    // Case-sensitive, anywhere in the name: "area_Temp2" counts, "_TEMP" not.
    const std::string sVersionName = QM(facet<Version>(pWorkspace)->VersionName());
    if (sVersionName.find(kTempMarker) == std::string::npos) return result;
    if (!QM(facet<VersionEdit>(pWorkspace)->CanPost())) return result;
    result = true;
  } catch (...) {
    QM_REPORT();
  }
  return result;
}

bool PostSelected::ICommand_Checked() { return false; }
std::string PostSelected::ICommand_Name() { return "Quillmark.PostSelected"; }
std::string PostSelected::ICommand_Caption() { return "Post selected features"; }
std::string PostSelected::ICommand_Tooltip() { return "Post Selected Features"; }
std::string PostSelected::ICommand_Message() { return "Post Selected Features"; }
std::string PostSelected::ICommand_HelpFile() { return {}; }
std::int32_t PostSelected::ICommand_HelpContextID() { return 0; }
BitmapHandle PostSelected::ICommand_Bitmap() { return frmResources::Instance().PicPostSelected(); }
std::string PostSelected::ICommand_Category() { return frame::kCommandCategory; }

void PostSelected::ICommand_OnCreate(const Ptr<Object>& hook) {
  frame::OnCreateCommon(hook, m_pApp, m_pEditor);
}

void PostSelected::ICommand_OnClick() {
  QM_ROUTINE("PostSelected_OnClick - ");
  try {
    // The temporary version being edited.
    Ptr<Object> pEditWorkspace = QM(Must(m_pEditor)->EditWorkspace());
    Ptr<VersionedWorkspace> pVersionedWorkspace = QM(facet<VersionedWorkspace>(pEditWorkspace));
    Ptr<VersionEdit> pVersionEdit = QM(facet<VersionEdit>(pEditWorkspace));
    Ptr<Version> pVersion = QM(facet<Version>(pEditWorkspace));

    // The target is whatever the temporary version was last reconciled with.
    const std::string sTargetName = QM(Must(pVersionEdit->LastReconciledVersion())->VersionName());
    QM(pVersionEdit->Post(sTargetName));

    // A version without a parent fails here, before the look-up.
    Ptr<VersionInfo> pParentInfo = QM(Must(Must(pVersion->VersionInfo())->Parent()));
    Ptr<Version> pParentVersion = QM(pVersionedWorkspace->FindVersion(pParentInfo->VersionName()));
    if (!pParentVersion) {
      QM(frame::ShowMessage("Could not find parent version of current edit version!!!"));
      return;
    }

    QM(m_pEditor->StopEditing(true));
    auto pChangeVersion = QM(std::make_shared<ChangeVersionUtil>());
    const auto lShownBefore = frame::FailuresShown();
    QM(pChangeVersion->ChangeVersionByName(facet<MapDocument>(Must(m_pApp)->Document()),
                                           facet<FeatureWorkspace>(pEditWorkspace),
                                           pParentVersion->VersionName()));
    // A switch that only reported its failure may have left layers or tables
    // on the temporary version: it stays, already posted, for the user to
    // delete once nothing reads it.
    if (frame::FailuresShown() != lShownBefore)
      QM(frame::ShowMessage("The temporary version " + pVersion->VersionName() +
                            " was left in place: switching the map back to the design version "
                            "failed."));
    else
      QM(pVersion->Delete());
    QM(m_pEditor->StartEditing(facet<Workspace>(pParentVersion)));

    Ptr<VersionEdit> pParentEdit = QM(facet<VersionEdit>(pParentVersion));
    if (QM(pParentEdit->Reconcile(sTargetName))) {
      if (QM(FilterConflicts(pParentEdit))) {
        // The reconcile stays unsaved; the user resolves what is left.
        QM(frame::ShowMessage(
            "Conflicts were detected during the reconcile of the design with the target!!!"));
      } else {
        QM(m_pEditor->StopEditing(true));
        QM(m_pEditor->StartEditing(facet<Workspace>(pParentVersion)));
      }
    }
    QM(Must(facet<MapDocument>(m_pApp->Document())->ActiveView())->Refresh());
  } catch (...) {
    QM_REPORT();
  }
}

bool PostSelected::FilterConflicts(Ptr<VersionEdit>& pVersionEdit) {
  QM_ROUTINE("FilterConflicts - ");
  bool bHasConflicts = false;
  try {
    Ptr<EnumConflictClass> pEnumConflictClass = QM(Must(Must(pVersionEdit)->ConflictClasses()));
    QM(pEnumConflictClass->Reset());
    Ptr<ConflictClass> pConflictClass = QM(pEnumConflictClass->Next());
    while (pConflictClass) {
      QM(DesignDelete(pConflictClass, pVersionEdit));
      // Every class is filtered; HasConflicts is asked until one answers true.
      if (!bHasConflicts && QM(pConflictClass->HasConflicts())) bHasConflicts = true;
      pConflictClass = QM(pEnumConflictClass->Next());
    }
  } catch (...) {
    QM_REPORT();
    bHasConflicts = false;
  }
  return bHasConflicts;
}

void PostSelected::DesignDelete(Ptr<ConflictClass>& pConflictClass,
                                Ptr<VersionEdit>& pVersionEdit) {
  QM_ROUTINE("DesignDelete - ");
  try {
    Ptr<SelectionSet> pConflictingRows = QM(Must(Must(pConflictClass)->ConflictingRows()));
    if (QM(pConflictingRows->Count()) == 0) return;

    // The rows as the design version left them: a row that the target
    // deleted is still there, with its own marking.
    Ptr<FeatureWorkspace> pFeatureWorkspace =
        QM(facet<FeatureWorkspace>(Must(pVersionEdit)->VersionBeforeReconcile()));
    const std::string sClassName = QM(facet<Dataset>(pConflictClass)->Name());
    Ptr<Table> pTable = QM(pFeatureWorkspace->OpenTable(sClassName));
    if (!pTable) {
      QM(frame::ShowMessage("Count not retrieve table in DesignDelete routine for some reason!!!"));
      return;
    }
    // The target as saved now, as the reconcile met it (its workspace reads
    // as of its last refresh, which may be older than the post). A marked
    // row is an expected conflict only when the post deleted it there; when
    // the target still holds it, the reconcile took the target's row over
    // the mark.
    Ptr<Version> pTargetVersion = QM(Must(pVersionEdit->LastReconciledVersion()));
    QM(pTargetVersion->RefreshVersion());
    Ptr<Table> pTargetTable =
        QM(Must(facet<FeatureWorkspace>(pTargetVersion)->OpenTable(sClassName)));

    Ptr<EnumIDs> pEnumIDs = QM(Must(pConflictingRows->IDs()));
    QM(pEnumIDs->Reset());
    std::int32_t lID = QM(pEnumIDs->Next());
    std::vector<std::int32_t> lRemoveIDs;
    while (lID > 0) {
      // A row the design version deleted carries no mark: its conflict with
      // the target's change stays.
      Ptr<Row> pRow = QM(RowIfHeld(pTable, lID));
      const std::int32_t lIndex =
          pRow ? QM(Must(pRow->Fields())->FindField(g_sBuildStatusField)) : -1;
      // A field at position 0 counts as missing; null is never the value.
      if (lIndex > 0 && QM(pRow->Value(lIndex)).EqualsText(g_sDeletedValue) &&
          !QM(RowIfHeld(pTargetTable, lID)))
        QM(lRemoveIDs.push_back(lID));
      lID = QM(pEnumIDs->Next());
    }
    if (!lRemoveIDs.empty())
      QM(pConflictingRows->RemoveList(static_cast<std::int32_t>(lRemoveIDs.size()),
                                      lRemoveIDs.data()));
  } catch (...) {
    QM_REPORT();
  }
}

}  // namespace quillmark
