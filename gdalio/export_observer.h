// The export as the working copy's checkout uses it: the object ID becomes
// each layer's feature-ID column (named as the object-ID field, no separate
// field), and an observer sees every row written, inside the destination's
// transaction, to record its own tables beside the layers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <gdal_priv.h>

#include "gdalio/class_layout.h"
#include "gdalio/export.h"
#include "quillmark/platform/geodatabase.h"

namespace gdalio {

class ExportObserver {
 public:
  virtual ~ExportObserver() = default;
  virtual void ClassStarted(GDALDataset& output, const std::string& class_name, const ClassLayout& layout,
                            const quillmark::platform::Ptr<quillmark::platform::Table>& table) = 0;
  virtual void RowWritten(GDALDataset& output, std::int32_t oid, const LayoutValues& values) = 0;
  // After the last class, before the destination is closed.
  virtual void Finishing(GDALDataset& output) = 0;
  // Just before the destination is closed, after Finishing or a failure:
  // statements the observer prepared on the destination's connection must
  // be finalized here, or GDAL cannot close that connection.
  virtual void Closing() noexcept = 0;
};

std::vector<ExportedClass> ExportObserved(geodb::Database& database, const std::string& version,
                                          const std::string& destination, const ExportOptions& options,
                                          ExportObserver& observer);

}  // namespace gdalio
