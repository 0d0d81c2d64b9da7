// The command "Reconcile selected features": carries only the selected edits
// of the design version into one of its ancestors. It builds a temporary
// child version that keeps the selected inserts and updates (stamped
// "ASBUILT") and the deletes the user checks in the deleted-features tree,
// reconciles it with the target and hands over to "Quillmark.PostSelected".
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "quillmark/dialogs/frm_deleted.h"
#include "quillmark/frame/live_objects.h"
#include "quillmark/platform/collection.h"
#include "quillmark/platform/component.h"
#include "quillmark/platform/geodatabase.h"
#include "quillmark/platform/host.h"
#include "quillmark/platform/ui.h"
#include "quillmark/reconcile_selected/node_object.h"
#include "quillmark/reconcile_selected/selected_features.h"

namespace quillmark {

class ReconcileSelected : public platform::Command {
 public:
  using SelectedCollection = platform::KeyedCollection<std::shared_ptr<SelectedFeatures>>;
  using NodeCollection = platform::KeyedCollection<platform::Ptr<NodeObject>>;
  using AnnoExtCollection =
      platform::KeyedCollection<platform::Ptr<platform::AnnotationClassExtension>>;

  // Sets the shared build-status texts that the post command's filter reads.
  ReconcileSelected();
  ~ReconcileSelected() override;

  // Editing a versioned workspace with at least one feature selected.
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
  // The common creation steps, then the command's own deleted-features picker.
  void ICommand_OnCreate(const platform::Ptr<platform::Object>& hook) override;
  // One run: choose the target, record the selection, build and walk the
  // temporary version, reconcile it and run the post command. A step that
  // shows a failure ends the run early; annotation creation is always
  // switched back on and the view refreshed.
  void ICommand_OnClick() override;

  // Appends a node (top level when pParNode is nothing) with key "a" + sKey,
  // sText shortened to its second "."-field, image unchecked, and its
  // NodeObject in m_colNodes. Nothing after a failure.
  platform::ui::NodePtr AddNodeToTree(const platform::Ptr<platform::ObjectClass>& pObjClass,
                                      std::int32_t lID, const platform::ui::NodePtr& pParNode,
                                      const std::string& sKey, std::string sText, bool bIsClass,
                                      std::int32_t lRelFieldIndex = -1);

  // The state of the last run, kept until the next run replaces it. A
  // collection is nothing before the first run that got past the chooser.
  const std::shared_ptr<SelectedCollection>& Selected() const { return m_colSelected; }
  const std::shared_ptr<NodeCollection>& Nodes() const { return m_colNodes; }
  const std::shared_ptr<SelectedCollection>& Deletes() const { return m_colDeletes; }
  const std::shared_ptr<AnnoExtCollection>& AnnoExtensions() const { return m_colAnnoExt; }
  const std::shared_ptr<SelectedCollection>& Related() const { return m_colRelated; }
  std::int32_t NodeCount() const { return m_lNodeCount; }
  const platform::Ptr<platform::Version>& TargetVersion() const { return m_pTargetVersion; }
  frmDeleted* DeletedPicker() const { return m_frmDeleted.get(); }

 protected:
  // The rows (class ID, object ID) from where a descent started down to the
  // row being looked at; a row met again on it ends the descent there.
  using RowChain = std::vector<std::pair<std::int32_t, std::int32_t>>;

  // A modified class of the walk, opened in the temporary version (source)
  // and the target, in the order the walk handles it.
  struct WalkClass {
    std::string sName;
    std::int32_t lDatasetType = 0;
    platform::Ptr<platform::ObjectClass> pSource;
    platform::Ptr<platform::ObjectClass> pTarget;
    bool bOrphan = false;
  };
  // A difference of the design version from the target, as the walk found
  // it before changing any row.
  struct DesignEdit {
    std::string sClassName;
    std::int32_t lOID = 0;
    std::int32_t lKind = 0;  // kDifferenceInsert, ...Update or ...Delete
  };

  // The steps of a run. Each reports its own failures and returns normally;
  // the driver tells a failed step by the failures shown meanwhile.
  void MakeCollection();
  void CreateChildVersion();
  void EditChildVersion();
  void ReconcileVersion();

  // After the reconcile of the temporary version: a carried delete that lost
  // its conflict (the target's row is back in the result) takes back the
  // deletes of the rows the target composes with it, so the post never
  // removes dependents while their parent stays.
  void TakeBackLostCascades();
  // Re-creates, with the target's content, the rows the target composes
  // with pTargetRow (and so on down) that the temporary version lacks.
  void RestoreComposed(const platform::Ptr<platform::Row>& pTargetRow,
                       const platform::Ptr<platform::ObjectClass>& pTargetClass,
                       const platform::Ptr<platform::FeatureWorkspace>& pTemp,
                       bool& bInOperation, RowChain chain = {});
  // Re-creates row lOID in the temporary version's table with the content
  // the target holds, when the temporary version lacks it and the target
  // has it; opens an edit operation for the first row it re-creates.
  void RestoreFromTarget(const platform::Ptr<platform::Table>& pTempTable,
                         const platform::Ptr<platform::Table>& pTargetTable, std::int32_t lOID,
                         bool& bInOperation);
  // Before the post: true when every difference of the design from the
  // target is carried or still pending and the post changes no other row;
  // otherwise shows a failure that names the rows.
  bool CheckCarryPromise();
  // After the post, back on the design version sDesignName: drops the new
  // rows the run carried as their removal.
  void DropRemovedFromDesign(const std::string& sDesignName);

  // Decides, for every insert and update of every class, whether it is
  // carried, and records the design's differences, before any row changes;
  // then removes the selected rows marked "DELETED" with what the design
  // composes with them. Done first, the removals take exactly the rows the
  // design composes with them, never a row the rest of the walk sets back
  // under them, whatever the order of the classes.
  void DecideCarry(const platform::Ptr<platform::DataChanges>& pDataChanges,
                   const std::vector<WalkClass>& vecClasses);
  // Removes a selected row marked "DELETED"; a new one (lKind insert) is
  // recorded to be dropped from the design version after the post.
  void RemoveMarked(const platform::Ptr<platform::Row>& pRow, const std::string& sClassName,
                    std::int32_t lKind);

  // Inserts: selected ones stamped, the others deleted with the rows that
  // hang off them.
  void CheckInserts(const platform::Ptr<platform::DifferenceCursor>& pCursor,
                    std::int32_t lDatasetType,
                    const platform::Ptr<platform::ObjectClass>& pObjClass);
  // The selection recorded for a feature class of the walk, or nothing; a
  // table (any other dataset type) has none of its own. Fails when no run has
  // been recorded.
  std::shared_ptr<SelectedFeatures> SelectedOfClass(
      std::int32_t lDatasetType, const platform::Ptr<platform::ObjectClass>& pObjClass);
  // The first entry of colList for the class, or nothing.
  std::shared_ptr<SelectedFeatures> GetIDList(const SelectedCollection& colList,
                                              std::int32_t lClassID);
  bool SearchForSelected(const std::shared_ptr<SelectedFeatures>& pSelected,
                         const platform::Ptr<platform::Row>& pRow,
                         const platform::Ptr<platform::ObjectClass>& pObjClass, bool bTable);
  bool CheckForSelectedRelatedFeature(const platform::Ptr<platform::Row>& pRow,
                                      const platform::Ptr<platform::ObjectClass>& pObjClass);
  void DeleteUnselectedFeatures(const platform::Ptr<platform::ObjectSet>& pUnselected,
                                const platform::Ptr<platform::ObjectClass>& pObjClass);
  // Deletes, deepest first, the non-feature rows that hang off pRow and that
  // the target does not hold; composite dependents the target holds are set
  // back to its content instead.
  void RemoveRelated(const platform::Ptr<platform::Row>& pRow,
                     const platform::Ptr<platform::ObjectClass>& pObjClass, RowChain chain = {});

  // Updates: selected ones stamped (or deleted when marked "DELETED"), the
  // others reverted to the target's values.
  void CheckUpdates(const platform::Ptr<platform::DifferenceCursor>& pCursor,
                    std::int32_t lDatasetType,
                    const platform::Ptr<platform::ObjectClass>& pObjClass,
                    const platform::Ptr<platform::ObjectClass>& pTargetClass);
  bool RemoveObjects(const platform::Ptr<platform::Row>& pRow);
  // Copies the values and shape of row lOID of pSourceTable into pRow, then
  // writes lKeyValue at lKeyFieldIndex when both are given, and stores it.
  void UpdateRow(const platform::Ptr<platform::Row>& pRow,
                 const platform::Ptr<platform::Table>& pSourceTable, std::int32_t lOID,
                 std::int32_t lKeyValue, std::int32_t lKeyFieldIndex);

  // Switches off the automatic annotation of the classes hanging off pObjClass.
  void DisableAnnoAutoCreate(const platform::Ptr<platform::ObjectClass>& pObjClass);

  // Deletes: listed in the tree, chosen by the user, the others restored.
  void CheckDeletes(const platform::Ptr<platform::DifferenceCursor>& pCursor,
                    std::int32_t lDatasetType,
                    const platform::Ptr<platform::ObjectClass>& pObjClass);
  void RemoveNodeFromTree(std::int32_t lClassID, std::int32_t lOID);
  void AddRelatedToTree();
  // Tree mode hangs the listed dependent deletes of pRow beneath pParNode;
  // remove mode stamps and records the composite dependents of pRow.
  void GetRelatedForTree(const platform::Ptr<platform::Row>& pRow,
                         const platform::Ptr<platform::ObjectClass>& pObjClass,
                         const platform::ui::NodePtr& pParNode, bool bRemove, RowChain chain = {});
  void ProcessDeletes(const platform::Ptr<platform::FeatureWorkspace>& pTempWorkspace,
                      const platform::Ptr<platform::FeatureWorkspace>& pTargetWorkspace);
  void AddDeletedRows(const platform::ui::NodePtr& pNode,
                      const platform::Ptr<platform::FeatureWorkspace>& pTempWorkspace,
                      const platform::Ptr<platform::FeatureWorkspace>& pTargetWorkspace,
                      std::int32_t lParentOID);

  platform::Ptr<platform::Application> m_pApp;
  platform::Ptr<platform::Editor> m_pEditor;
  std::unique_ptr<frmDeleted> m_frmDeleted;
  platform::Ptr<platform::Version> m_pTargetVersion;
  std::shared_ptr<SelectedCollection> m_colSelected;
  std::shared_ptr<NodeCollection> m_colNodes;
  std::shared_ptr<SelectedCollection> m_colDeletes;
  std::shared_ptr<AnnoExtCollection> m_colAnnoExt;
  std::shared_ptr<SelectedCollection> m_colRelated;
  std::int32_t m_lNodeCount = 0;
  // The row nodes CheckDeletes lists under the class nodes, by class ID and
  // object ID, so RemoveNodeFromTree finds one without a scan of the tree.
  // Cleared with the tree.
  std::unordered_map<std::int64_t, platform::ui::NodePtr> m_mapListedRows;
  // The rows RemoveRelated set back to the target's content, by class ID and
  // object ID: they are no carried edit. Cleared when a walk starts.
  std::unordered_set<std::int64_t> m_setSetBack;
  // Whether each insert and update of the walk is carried, by class ID and
  // object ID, decided before the walk changed any row. Cleared when a walk
  // starts; a routine called outside a walk decides for itself.
  std::unordered_map<std::int64_t, bool> m_mapChosen;
  // Every difference of the design version from the target when the walk
  // started.
  std::vector<DesignEdit> m_vecDesignEdits;
  // The selected new rows marked "DELETED" that the walk removed: carried
  // as their removal, so the design version drops them after the post.
  std::vector<std::pair<std::string, std::int32_t>> m_vecDropped;
  // The rows each removal of the walk took with it (class name and object
  // ID of the removed row, then of the rows), so a removal that loses its
  // conflict takes them back. m_vecCascade collects them while one removal
  // runs.
  std::map<std::pair<std::string, std::int32_t>, std::vector<std::pair<std::string, std::int32_t>>>
      m_mapCascades;
  std::vector<std::pair<std::string, std::int32_t>> m_vecCascade;

 private:
  frame::LiveObject m_oLiveObject;
};

}  // namespace quillmark
