#include "host/component_registry.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>

#include <nlohmann/json.hpp>

#include "host/component_library.h"

namespace host {

using platform::PlatformError;

namespace {

constexpr const char* kRegistryFileName = "components.json";

const char* CategoryName(ComponentCategory category) {
  switch (category) {
    case ComponentCategory::kCommand: return "command";
    case ComponentCategory::kExtension: return "extension";
    case ComponentCategory::kOther: break;
  }
  return "other";
}

ComponentCategory CategoryFromName(const std::string& name) {
  if (name == "command") return ComponentCategory::kCommand;
  if (name == "extension") return ComponentCategory::kExtension;
  if (name == "other") return ComponentCategory::kOther;
  throw PlatformError("unknown category \"" + name + "\"");
}

// What a library's DllRegisterServer / DllUnregisterServer says, applied to
// a list of registrations.
class Registrar : public platform::ComponentRegistrar {
 public:
  Registrar(std::vector<RegisteredClass>& classes, std::string library)
      : classes_(classes), library_(std::move(library)) {}

  void RegisterClass(const platform::ClassRegistration& registration) override {
    UnregisterClass(registration.class_id);
    classes_.push_back({registration.class_id, registration.threading_model,
                        ComponentCategory::kOther, library_});
  }
  // Only the library's own entry of that class goes.
  void UnregisterClass(const std::string& class_id) override {
    std::erase_if(classes_, [&](const RegisteredClass& c) {
      return c.class_id == class_id && c.library == library_;
    });
  }

 private:
  std::vector<RegisteredClass>& classes_;
  std::string library_;
};

ComponentCategory CategoryOf(const Ptr<platform::Object>& object) {
  if (platform::offers<platform::Command>(object)) return ComponentCategory::kCommand;
  if (platform::offers<platform::Extension>(object)) return ComponentCategory::kExtension;
  return ComponentCategory::kOther;
}

}  // namespace

std::filesystem::path ComponentRegistry::DefaultFile() {
  std::filesystem::path config;
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg) {
    config = xdg;
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    config = std::filesystem::path(home) / ".config";
  } else {
    throw PlatformError("Neither XDG_CONFIG_HOME nor HOME is set: give the component registry's file");
  }
  return config / "cartoval" / kRegistryFileName;
}

std::string ComponentRegistry::LibraryKey(const std::string& library_path) {
  return std::filesystem::weakly_canonical(std::filesystem::absolute(library_path)).string();
}

ComponentRegistry::ComponentRegistry(std::filesystem::path file) : file_(std::move(file)) {
  if (!std::filesystem::exists(file_)) return;
  try {
    std::ifstream in(file_);
    if (!in) throw PlatformError("it cannot be opened");
    auto document = nlohmann::json::parse(in);
    for (const auto& entry : document.at("classes")) {
      classes_.push_back({entry.at("class_id").get<std::string>(),
                          entry.at("threading_model").get<std::string>(),
                          CategoryFromName(entry.at("category").get<std::string>()),
                          entry.at("library").get<std::string>()});
    }
  } catch (...) {
    throw PlatformError("The component registry " + file_.string() + " is not valid: " +
                        platform::DescribeException(std::current_exception()));
  }
}

std::vector<RegisteredClass> ComponentRegistry::ClassesOf(const std::string& library_path) const {
  std::string key = LibraryKey(library_path);
  std::vector<RegisteredClass> of;
  std::copy_if(classes_.begin(), classes_.end(), std::back_inserter(of),
               [&](const RegisteredClass& c) { return c.library == key; });
  return of;
}

void ComponentRegistry::RegisterLibrary(const std::string& library_path) {
  std::string key = LibraryKey(library_path);
  auto classes = classes_;
  std::erase_if(classes, [&](const RegisteredClass& c) { return c.library == key; });
  {
    ComponentLibrary library(key);
    Registrar registrar(classes, key);
    library.Register(registrar);
    for (auto& c : classes)
      if (c.library == key) c.category = CategoryOf(library.CreateInstance(c.class_id));
  }
  Save(classes);
  classes_ = std::move(classes);
}

void ComponentRegistry::UnregisterLibrary(const std::string& library_path) {
  std::string key = LibraryKey(library_path);
  auto classes = classes_;
  {
    ComponentLibrary library(key);
    Registrar registrar(classes, key);
    library.Unregister(registrar);
  }
  Save(classes);
  classes_ = std::move(classes);
}

void ComponentRegistry::Save(const std::vector<RegisteredClass>& classes) const {
  nlohmann::json entries = nlohmann::json::array();
  for (const auto& c : classes) {
    entries.push_back({{"class_id", c.class_id},
                       {"threading_model", c.threading_model},
                       {"category", CategoryName(c.category)},
                       {"library", c.library}});
  }
  nlohmann::json document = {{"classes", entries}};
  // Written beside the file and renamed over it, so a reader never sees half.
  std::error_code error;
  if (file_.has_parent_path()) std::filesystem::create_directories(file_.parent_path(), error);
  auto temporary = file_;
  temporary += ".tmp";
  {
    std::ofstream out(temporary, std::ios::trunc);
    out << document.dump(2) << '\n';
    if (!out) throw PlatformError("Cannot write the component registry " + temporary.string());
  }
  std::filesystem::rename(temporary, file_, error);
  if (error)
    throw PlatformError("Cannot write the component registry " + file_.string() + ": " +
                        error.message());
}

}  // namespace host
