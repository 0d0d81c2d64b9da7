// The versions window: the database's version tree, with the version the
// map shows in bold; create a child of the selected version, delete it, or
// move the map to it.
#pragma once

#include <QDialog>

#include <functional>
#include <memory>
#include <string>

#include "geodb/database.h"

class QTreeWidget;

namespace desktop {

class VersionsWindow : public QDialog {
 public:
  struct Callbacks {
    std::function<std::string()> map_version;                // the version the map shows
    std::function<void(const std::string&)> change_version;  // move the map to it
  };
  VersionsWindow(std::shared_ptr<geodb::Database> database, Callbacks callbacks,
                 QWidget* parent = nullptr);

  // Reads the versions again.
  void Refresh();
  // The full name of the selected version; empty when none is.
  std::string SelectedVersion() const;
  void SelectVersion(const std::string& full_name);

  // The buttons' actions on the selected version (the name of a new child
  // is asked for in a dialog unless given).
  void CreateChild(const std::string& name = {});
  void DeleteSelected();
  void ChangeToSelected();

 private:
  void Guarded(const std::function<void()>& action);

  std::shared_ptr<geodb::Database> database_;
  Callbacks callbacks_;
  QTreeWidget* tree_ = nullptr;
};

}  // namespace desktop
