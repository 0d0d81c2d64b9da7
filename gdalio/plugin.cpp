// libgdalio_plugin.so: the import, export, working copies and selection files behind the Transfer interface.
#include "gdalio/transfer.h"

namespace gdalio {

namespace {

// Holds no state: each method passes its arguments unchanged to the free function of the same
// name, and exceptions pass through as they are. The gdalio:: in the calls is needed, since inside
// the class the plain name would find the member itself.
class GdalTransfer final : public Transfer {
 public:
  std::vector<ImportedLayer> Import(geodb::Database& database, const std::string& source,
                                    const ImportOptions& options) const override {
    return gdalio::Import(database, source, options);
  }
  std::vector<ExportedClass> Export(geodb::Database& database, const std::string& version,
                                    const std::string& destination,
                                    const ExportOptions& options) const override {
    return gdalio::Export(database, version, destination, options);
  }
  std::vector<ExportedClass> Checkout(geodb::Database& database, const std::string& database_identifier,
                                      const std::string& version, const std::string& destination,
                                      const CheckoutOptions& options) const override {
    return gdalio::Checkout(database, database_identifier, version, destination, options);
  }
  std::unique_ptr<WorkingCopy> OpenWorkingCopy(const std::string& path, bool read_only) const override {
    return gdalio::OpenWorkingCopy(path, read_only);
  }
  SelectedRows ReadSelectedRows(const std::string& path, const std::vector<SelectionClass>& classes) const override {
    return gdalio::ReadSelectedRows(path, classes);
  }
};

}  // namespace

}  // namespace gdalio

// C linkage keeps the name unmangled, so dlsym finds it under kTransferEntry, and default
// visibility exports it even from a library built with hidden symbols. The object is a static, so
// callers borrow the pointer and never delete it.
extern "C" __attribute__((visibility("default"))) const gdalio::Transfer* GdalioTransfer() {
  static const gdalio::GdalTransfer transfer;
  return &transfer;
}
