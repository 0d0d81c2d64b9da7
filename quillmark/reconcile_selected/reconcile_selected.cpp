/*
 * Runs the command from the button click to the hand-over to the post command. A click collects
 * the ancestors that may be posted into, lets the user pick the target, replaces the collections
 * of the previous run and then goes through the steps in a fixed order: record the selection,
 * create the child version, edit it, reconcile it. The steps take no arguments and pass their
 * results through the members, so none of them can run before the click has set those up. Each
 * step catches and reports its own failures, so the driver learns of them from the count of
 * failures shown.
 */
#include "quillmark/reconcile_selected/reconcile_selected.h"

#include <memory>

#include "quillmark/dialogs/frm_resources.h"
#include "quillmark/dialogs/frm_version_to_post_to.h"
#include "quillmark/frame/bas_module.h"
#include "quillmark/frame/command_frame.h"
#include "quillmark/frame/error_report.h"
#include "quillmark/platform/codes.h"
#include "quillmark/reconcile_selected/walk_support.h"

namespace quillmark {

using namespace platform;
using reconcile::KeyOf;

namespace {
constexpr const char* kReconcileCaption = "Reconcile selected features";
constexpr const char* kReconcileTitle = "Reconcile Selected Features";
// ReconcileVersion looks the command up by this text at run time, so a mismatch with the
// registered identifier appears as its "Could not find" message and not as a build error.
constexpr const char* kPostSelectedIdentifier = "Quillmark.PostSelected";
}  // namespace

ReconcileSelected::ReconcileSelected() {
  g_sBuildStatusField = "BUILDSTATUS";
  g_sDeletedValue = "DELETED";
}

// Fixes the order of release, editor first. Left to the language, members would go in reverse
// order of declaration, with the editor and the application last.
ReconcileSelected::~ReconcileSelected() {
  m_pEditor.reset();
  m_colSelected.reset();
  m_pApp.reset();
  m_frmDeleted.reset();
  m_colNodes.reset();
  m_colDeletes.reset();
  m_colAnnoExt.reset();
  m_pTargetVersion.reset();
  m_colRelated.reset();
}

bool ReconcileSelected::ICommand_Enabled() {
  QM_ROUTINE("ReconcileSelected_Enabled - ");
  bool result = false;
  try {
    // Checked first, so the workspace and the selection are asked for only while an edit session
    // is running. A failure in any check is reported and leaves the command disabled.
    if (QM(Must(m_pEditor)->EditState()) != kEditStateEditing) return result;
    if (!QM(offers<VersionedWorkspace>(m_pEditor->EditWorkspace()))) return result;
    if (QM(m_pEditor->SelectionCount()) <= 0) return result;
    result = true;
  } catch (...) {
    QM_REPORT();
  }
  return result;
}

bool ReconcileSelected::ICommand_Checked() { return false; }
std::string ReconcileSelected::ICommand_Name() { return "Quillmark.ReconcileSelected"; }
std::string ReconcileSelected::ICommand_Caption() { return kReconcileCaption; }
std::string ReconcileSelected::ICommand_Tooltip() { return kReconcileTitle; }
std::string ReconcileSelected::ICommand_Message() { return kReconcileTitle; }
std::string ReconcileSelected::ICommand_HelpFile() { return {}; }
std::int32_t ReconcileSelected::ICommand_HelpContextID() { return 0; }
BitmapHandle ReconcileSelected::ICommand_Bitmap() {
  return frmResources::Instance().picReconcileSelected();
}
std::string ReconcileSelected::ICommand_Category() { return frame::kCommandCategory; }

void ReconcileSelected::ICommand_OnCreate(const Ptr<Object>& hook) {
  frame::OnCreateCommon(hook, m_pApp, m_pEditor);
  m_frmDeleted = std::make_unique<frmDeleted>();
}

void ReconcileSelected::ICommand_OnClick() {
  QM_ROUTINE("ReconcileSelected_OnClick - ");
  try {
    // The chooser lives for this run only.
    frmVersionToPostTo frmChooser;
    QM(frmChooser.lstVersion.Clear());

    // Every ancestor of the design version that the user may post into
    // (its own, and public ones), the design version itself not.
    Ptr<Object> pEditWorkspace = QM(Must(m_pEditor)->EditWorkspace());
    Ptr<Version> pDesignVersion = QM(facet<Version>(pEditWorkspace));
    Ptr<VersionInfo> pVersionInfo = QM(Must(pDesignVersion->VersionInfo()));
    std::string sRefused;
    // Climbs one parent at a time until there is none, so the list runs from the nearest ancestor
    // to the root. With design D below A below R, and A protected, the list holds R and sRefused
    // holds "A".
    while (Ptr<VersionInfo> pParent = QM(pVersionInfo->Parent())) {
      pVersionInfo = pParent;
      if (QM(pVersionInfo->IsEditable()))
        QM(frmChooser.lstVersion.AddItem(pVersionInfo->VersionName()));
      else
        sRefused += (sRefused.empty() ? "" : ", ") + pVersionInfo->VersionName();
    }
    // Nothing is changed when there is nowhere to post.
    if (QM(frmChooser.lstVersion.ListCount()) == 0 && !sRefused.empty()) {
      QM(frame::ShowMessage("You may post into none of the ancestors of " + pDesignVersion->VersionName() +
                            ": their owners protect them (" + sRefused + ")."));
      return;
    }

    QM(frmChooser.ShowModal());
    // No member has been assigned yet, so a cancel keeps the state of the previous run.
    if (frmChooser.m_bCancel) return;

    // The text is read from the form's list, so this must come before the form is unloaded.
    const std::string sTargetName = QM(frmChooser.lstVersion.Text());
    Ptr<VersionedWorkspace> pVersionedWorkspace = QM(facet<VersionedWorkspace>(pEditWorkspace));
    // No entry selected (or the chooser closed by its close box) names no version.
    m_pTargetVersion =
        sTargetName.empty() ? nullptr : QM(pVersionedWorkspace->FindVersion(sTargetName));
    QM(frmChooser.Unload());
    if (!m_pTargetVersion) {
      QM(frame::ShowMessage("Could not find selected version!!!"));
      return;
    }

    // New collections replace the old ones instead of clearing them, so a caller that copied a
    // pointer from an accessor keeps the previous run's data intact.
    m_colSelected = std::make_shared<SelectedCollection>();
    m_colNodes = std::make_shared<NodeCollection>();
    m_colDeletes = std::make_shared<SelectedCollection>();
    m_colAnnoExt = std::make_shared<AnnoExtCollection>();
    m_colRelated = std::make_shared<SelectedCollection>();

    // A step that showed a failure (its own or of anything it called) ends
    // the chain of steps; annotation creation and the view are still restored.
    bool bFailed = false;
    // Compares the failure count around the step, since a step returns normally even when it
    // failed. If the count goes from 3 to 4, bFailed is set and the remaining steps return at
    // once.
    const auto RunStep = [this, &bFailed](void (ReconcileSelected::*Step)()) {
      if (bFailed) return;
      const auto lShownBefore = frame::FailuresShown();
      (this->*Step)();
      bFailed = frame::FailuresShown() != lShownBefore;
    };
    RunStep(&ReconcileSelected::MakeCollection);
    RunStep(&ReconcileSelected::CreateChildVersion);
    RunStep(&ReconcileSelected::EditChildVersion);

    // Outside RunStep, so that it also happens after a failed step, and ahead of the reconcile.
    // Items count from 1.
    const std::int32_t lAnnoCount = QM(m_colAnnoExt->Count());
    for (std::int32_t i = 1; i <= lAnnoCount; ++i)
      QM(facet<AnnotationClassExtension>(m_colAnnoExt->Item(i))->SetAutoCreate(true));

    // Called directly: it reports its own failures and returns, so the refresh below still
    // follows.
    if (!bFailed) QM(ReconcileVersion());

    QM(Must(facet<MapDocument>(Must(m_pApp)->Document())->ActiveView())->Refresh());
  } catch (...) {
    QM_REPORT();
  }
}

void ReconcileSelected::MakeCollection() {
  QM_ROUTINE("ReconcileSelected_MakeCollection - ");
  try {
    SelectedCollection& colSelected =
        QM(reconcile::Existing(m_colSelected, reconcile::kNoRunRecorded));
    // Read from where the editor hands the enumeration over, without a reset.
    Ptr<EnumFeature> pEnumFeature = QM(Must(Must(m_pEditor)->EditSelection()));
    Ptr<Feature> pFeature = QM(pEnumFeature->Next());
    while (pFeature) {
      const std::int32_t lClassID = QM(Must(pFeature->Class())->ObjectClassID());
      const std::int32_t lOID = QM(pFeature->OID());
      std::shared_ptr<SelectedFeatures> pSelected;
      // Groups the selection by class, because object IDs are unique only within one. Features
      // (12, 5), (30, 5) and (12, 9) give two entries: class 12 with 5 and 9, class 30 with 5.
      if (colSelected.Count() > 0) pSelected = colSelected.Find(KeyOf(lClassID));
      if (!pSelected) {
        pSelected = std::make_shared<SelectedFeatures>();
        QM(pSelected->SetObjectClassID(lClassID));
        QM(pSelected->Add(lOID));
        QM(colSelected.Add(pSelected, KeyOf(lClassID)));
      } else {
        // pSelected shares the object held in the collection, so the ID lands in the stored entry
        // without adding it again.
        QM(pSelected->Add(lOID));
      }
      pFeature = QM(pEnumFeature->Next());
    }
  } catch (...) {
    QM_REPORT();
  }
}

void ReconcileSelected::ReconcileVersion() {
  QM_ROUTINE("ReconcileSelected_ReconcileVersion - ");
  try {
    Ptr<Object> pTempWorkspace = QM(Must(m_pEditor)->EditWorkspace());
    Ptr<VersionEdit> pVersionEdit = QM(facet<VersionEdit>(pTempWorkspace));
    // The editor must be on the temporary version here, whose parent is the design version and not
    // the target. The name is taken now because the post moves the editor off the temporary
    // version.
    const std::string sDesignName = QM(
        Must(Must(facet<Version>(pTempWorkspace)->VersionInfo())->Parent())->VersionName());
    // The result is kept until the two checks below are done, as they are needed with or without
    // conflicts.
    const bool bConflicts = QM(pVersionEdit->Reconcile(Must(m_pTargetVersion)->VersionName()));
    // Comes before CheckCarryPromise, so that the check judges the rows as they stand after the
    // restores.
    QM(TakeBackLostCascades());
    // Returns without a message of its own, since the check has already shown which rows broke the
    // promise.
    if (!QM(CheckCarryPromise())) return;
    if (bConflicts) {
      QM(frame::ShowMessage(
          "Conflicts were returned by the reconcile.  You need to resolve the conflicts and then "
          "run the post process command."));
      return;
    }
    Identifier pID;
    pID.SetValue(kPostSelectedIdentifier);
    Ptr<CommandItem> pItem =
        QM(Must(Must(Must(m_pApp)->Document())->CommandBars())->Find(pID, false, false));
    if (!pItem) {
      QM(frame::ShowMessage("Could not find PostSelected command!!!"));
      return;
    }
    QM(pItem->Execute());
    // Must follow the post: it works on the design version, to which the editor has returned by
    // then.
    QM(DropRemovedFromDesign(sDesignName));
  } catch (...) {
    QM_REPORT();
  }
}

}  // namespace quillmark
