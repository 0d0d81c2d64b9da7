// The import, export, working copies and selection files as one narrow interface, offered by the GDAL plugin
// (libgdalio_plugin.so). A program that imports or exports only sometimes
// loads the plugin when it needs it, so its other work never pays for loading
// and relocating GDAL and the hundred libraries GDAL pulls in.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "gdalio/export.h"
#include "gdalio/import.h"
#include "gdalio/selection_file.h"
#include "gdalio/working_copy.h"

namespace gdalio {

class Transfer {
 public:
  // As gdalio::Import and gdalio::Export.
  virtual std::vector<ImportedLayer> Import(geodb::Database& database, const std::string& source,
                                            const ImportOptions& options) const = 0;
  virtual std::vector<ExportedClass> Export(geodb::Database& database, const std::string& version,
                                            const std::string& destination,
                                            const ExportOptions& options) const = 0;
  // As gdalio::Checkout and gdalio::OpenWorkingCopy.
  virtual std::vector<ExportedClass> Checkout(geodb::Database& database, const std::string& database_identifier,
                                              const std::string& version, const std::string& destination,
                                              const CheckoutOptions& options) const = 0;
  virtual std::unique_ptr<WorkingCopy> OpenWorkingCopy(const std::string& path, bool read_only) const = 0;
  // As gdalio::ReadSelectedRows.
  virtual SelectedRows ReadSelectedRows(const std::string& path, const std::vector<SelectionClass>& classes) const = 0;

 protected:
  ~Transfer() = default;
};

// The plugin's one entry point, looked up by this name.
extern "C" {
using TransferEntryFn = const Transfer* (*)();
inline constexpr const char* kTransferEntry = "GdalioTransfer";
}

// Loads the plugin at plugin_path (once per process: later calls answer the
// same interface) and answers its Transfer; fails with a TransferError naming
// the plugin and the loader's reason.
const Transfer& LoadTransfer(const std::string& plugin_path);

}  // namespace gdalio
