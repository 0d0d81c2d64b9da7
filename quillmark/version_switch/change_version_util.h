// Moves the open map document from one version of a workspace to another.
#pragma once

#include <string>

#include "quillmark/frame/live_objects.h"
#include "quillmark/platform/geodatabase.h"
#include "quillmark/platform/host.h"

namespace quillmark {

// The version switch as clients outside the library see it: they create
// "Quillmark.ChangeVersionUtil" through the component entry points and call
// it through this facet.
class IChangeVersionUtil : public virtual platform::Object {
 public:
  QM_FACET(IChangeVersionUtil);
  // Shows its message and raises the switch error number on any failure.
  virtual void ChangeVersionByName(platform::Ptr<platform::MapDocument> pCartovalDoc,
                                   platform::Ptr<platform::Object> pOldWorkspace,
                                   std::string sVersionName) = 0;
  // Shows its message on any failure and returns normally.
  virtual void ChangeVersion(const platform::Ptr<platform::MapDocument>& pCartovalDoc,
                             const platform::Ptr<platform::Object>& pOldWorkspace,
                             const platform::Ptr<platform::Object>& pNewWorkspace) = 0;
};

class ChangeVersionUtil : public IChangeVersionUtil {
 public:
  void ChangeVersionByName(platform::Ptr<platform::MapDocument> pCartovalDoc,
                           platform::Ptr<platform::Object> pOldWorkspace,
                           std::string sVersionName) override;
  void ChangeVersion(const platform::Ptr<platform::MapDocument>& pCartovalDoc,
                     const platform::Ptr<platform::Object>& pOldWorkspace,
                     const platform::Ptr<platform::Object>& pNewWorkspace) override;

 private:
  // True when the workspace offers WorkspaceEdit and is being edited.
  static bool IsWorkspaceBeingEdited(const platform::Ptr<platform::Object>& pWorkspace);

  // Re-point the layers (group layers included) and the stand-alone tables
  // of one map that read the old version, recording every replaced table.
  void ChangeFeatureLayers(const platform::Ptr<platform::Map>& pMap,
                           const platform::Ptr<platform::Object>& pOldWorkspace,
                           const platform::Ptr<platform::Object>& pNewWorkspace,
                           const platform::Ptr<platform::TablePairSet>& pTablePairs);
  void ChangeTables(const platform::Ptr<platform::StandaloneTableCollection>& pStandaloneTables,
                    const platform::Ptr<platform::Object>& pOldWorkspace,
                    const platform::Ptr<platform::Object>& pNewWorkspace,
                    const platform::Ptr<platform::TablePairSet>& pTablePairs);

  // The join step of a layer or stand-alone table that shows a table view:
  // a shown table that switches itself gets its join applied again.
  void ChangeJoinedTable(const platform::Ptr<platform::Object>& pLayerOrTable,
                         const platform::Ptr<platform::Object>& pOldWorkspace,
                         const platform::Ptr<platform::Object>& pNewWorkspace,
                         const platform::Ptr<platform::TablePairSet>& pTablePairs);
  // Asks a dataset that can switch versions by itself to do so and records
  // it as its own pair; false when it cannot (or the switch failed).
  bool ChangeVersionAwareDataset(const platform::Ptr<platform::Dataset>& pDataset,
                                 const platform::Ptr<platform::Object>& pOldWorkspace,
                                 const platform::Ptr<platform::Object>& pNewWorkspace,
                                 const platform::Ptr<platform::TablePairSet>& pTablePairs);
  void RestoreLayerJoin(const platform::Ptr<platform::LayerJoin>& pLayerJoin,
                        const platform::Ptr<platform::JoinedTable>& pJoinedTable);
  // The class of the dataset's name in the workspace, or nothing.
  platform::Ptr<platform::Table> OpenTableByName(const platform::Ptr<platform::Object>& pWorkspace,
                                                 const platform::Ptr<platform::Dataset>& pDataset);
  // Tells the map of every recorded replacement, feature classes as such.
  void NotifyTablePairs(const platform::Ptr<platform::MapChangeNotifier>& pNotifier,
                        const platform::Ptr<platform::TablePairEnumeration>& pTablePairs);

  frame::LiveObject m_oLiveObject;
};

}  // namespace quillmark
