// libgdalio_plugin.so: the import and export behind the Transfer interface.
#include "gdalio/transfer.h"

namespace gdalio {

namespace {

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
};

}  // namespace

}  // namespace gdalio

extern "C" __attribute__((visibility("default"))) const gdalio::Transfer* GdalioTransfer() {
  static const gdalio::GdalTransfer transfer;
  return &transfer;
}
