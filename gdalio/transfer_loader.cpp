/*
 * Loads the plugin, looks up its entry point and keeps the interface it answers. The mutex makes
 * concurrent first calls load it once. A failed load stores nothing, so a later call tries again.
 */
#include <dlfcn.h>

#include <mutex>

#include "gdalio/transfer.h"

namespace gdalio {

const Transfer& LoadTransfer(const std::string& plugin_path) {
  static std::mutex mutex;
  static const Transfer* loaded = nullptr;
  std::lock_guard lock(mutex);
  if (loaded) return *loaded;
  // Never unloaded: GDAL keeps its drivers registered for the whole process.
  void* handle = dlopen(plugin_path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    // dlerror clears the message it returns, so it is called once.
    const char* why = dlerror();
    throw TransferError("Cannot load the GDAL plugin " + plugin_path + ": " +
                        (why ? why : "unknown reason"));
  }
  auto entry = reinterpret_cast<TransferEntryFn>(dlsym(handle, kTransferEntry));
  if (!entry) {
    dlclose(handle);
    throw TransferError("The GDAL plugin " + plugin_path + " does not export " + kTransferEntry);
  }
  loaded = entry();
  return *loaded;
}

}  // namespace gdalio
