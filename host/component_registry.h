// The host's component registry: which library offers which public class,
// and which classes are commands or editor extensions. It lives in a JSON
// file the host owns; libraries write to it only through the registrar that
// DllRegisterServer / DllUnregisterServer receive.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "quillmark/platform/component.h"

namespace host {

enum class ComponentCategory { kCommand, kExtension, kOther };

struct RegisteredClass {
  std::string class_id;         // "Quillmark." + class name
  std::string threading_model;
  ComponentCategory category = ComponentCategory::kOther;
  std::string library;          // absolute path of the library that offers it
  bool operator==(const RegisteredClass&) const = default;
};

class ComponentRegistry {
 public:
  // $XDG_CONFIG_HOME/cartoval/components.json, or ~/.config/cartoval/...
  static std::filesystem::path DefaultFile();
  // The absolute path under which a library is recorded.
  static std::string LibraryKey(const std::string& library_path);

  // Reads file when it exists (an absent file is an empty registry); fails
  // naming the file when it cannot be read or is not a registry.
  explicit ComponentRegistry(std::filesystem::path file = DefaultFile());

  const std::filesystem::path& File() const { return file_; }
  // In order of registration.
  const std::vector<RegisteredClass>& Classes() const { return classes_; }
  std::vector<RegisteredClass> ClassesOf(const std::string& library_path) const;

  // Loads the library and lets DllRegisterServer record its classes; each
  // class is entered in its category by making one object of it and asking
  // for the Command and Extension facets. Registering again replaces the
  // library's entries. Saves the file when that changes it; on any failure
  // nothing changes.
  void RegisterLibrary(const std::string& library_path);
  // Loads the library and lets DllUnregisterServer remove its classes, then
  // saves the file when that changes it.
  void UnregisterLibrary(const std::string& library_path);

 private:
  static std::vector<RegisteredClass> Read(const std::filesystem::path& file);
  // Applies change to the registry. Nothing is written when it changes
  // nothing (so a folder that cannot be written does not matter then);
  // otherwise, under a lock shared by every process, it is applied again to
  // what the file holds by now and the result written.
  void Update(const std::function<void(std::vector<RegisteredClass>&)>& change);
  // Writes classes to the file (beside it first, then renamed over it).
  void Write(const std::vector<RegisteredClass>& classes) const;

  std::filesystem::path file_;
  std::vector<RegisteredClass> classes_;
};

}  // namespace host
