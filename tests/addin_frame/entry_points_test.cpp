// The four entry points of the built libquillmark.so, loaded as the host
// loads it (never linked), and the host's registration, creation, start-up
// and shutdown through them.
#include <dlfcn.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/component_library.h"
#include "host/component_registry.h"
#include "quillmark/version_switch/change_version_util.h"
#include "tests/support/workbench.h"

namespace {

namespace platform = quillmark::platform;
using platform::Ptr;
using ::testing::ElementsAre;
using ::testing::Pair;
using ::testing::UnorderedElementsAre;
using ::testing::UnorderedElementsAreArray;

// The tests below that go through RawLibrary loop over this list, while the host test at the end
// writes the same six IDs out again with their categories. A change to the public classes has to
// be made in both places.
const std::vector<std::string> kPublicClasses = {
    "Quillmark.ReconcileSelected", "Quillmark.ChangeVersionUtil", "Quillmark.NodeObject",
    "Quillmark.PostSelected",      "Quillmark.MarkAsDeleted",     "Quillmark.PostSelectedExt"};

// The library opened with dlopen and its entry points found by name, so the
// result codes can be seen as they are.
class RawLibrary {
 public:
  // RTLD_NOW resolves the library's undefined functions here, so a missing one fails in this
  // constructor and not in the middle of a test. RTLD_LOCAL keeps its symbols out of the global
  // scope, which leaves dlsym on this handle as the way in.
  RawLibrary() : handle_(dlopen(qm_test::QuillmarkLibrary().c_str(), RTLD_NOW | RTLD_LOCAL)) {
    if (!handle_) throw std::runtime_error(dlerror());
    // handle_ is declared last but set in the initializer list, so it is ready before Entry uses
    // it in the body.
    Register = Entry<platform::DllRegisterServerFn>("DllRegisterServer");
    Unregister = Entry<platform::DllUnregisterServerFn>("DllUnregisterServer");
    GetClassObject = Entry<platform::DllGetClassObjectFn>("DllGetClassObject");
    CanUnloadNow = Entry<platform::DllCanUnloadNowFn>("DllCanUnloadNow");
  }
  ~RawLibrary() {
    // Unloading while an object is alive would unmap the code its destructor needs, so the library
    // is asked first and otherwise stays mapped. Objects a test declares after its RawLibrary are
    // destroyed before this runs.
    if (CanUnloadNow() == platform::kOk) dlclose(handle_);
  }

  platform::DllRegisterServerFn Register;
  platform::DllUnregisterServerFn Unregister;
  platform::DllGetClassObjectFn GetClassObject;
  platform::DllCanUnloadNowFn CanUnloadNow;

 private:
  template <class Fn>
  Fn Entry(const char* name) {
    // The cast below is unchecked: dlsym knows names, not signatures, so Fn has to be the type the
    // library really exports. A missing name throws here instead of becoming a call through null.
    void* entry = dlsym(handle_, name);
    if (!entry) throw std::runtime_error(std::string("missing entry point ") + name);
    return reinterpret_cast<Fn>(entry);
  }
  void* handle_;
};

// Takes the place of the host's registrar and records the calls in order. Nothing is merged, so a
// class registered twice would appear twice and fail the comparison.
class RecordingRegistrar : public platform::ComponentRegistrar {
 public:
  void RegisterClass(const platform::ClassRegistration& r) override {
    registered.emplace_back(r.class_id, r.threading_model);
  }
  void UnregisterClass(const std::string& class_id) override { unregistered.push_back(class_id); }
  std::vector<std::pair<std::string, std::string>> registered;
  std::vector<std::string> unregistered;
};

TEST(EntryPoints, RegisterAndUnregisterTheSixPublicClassesForTheApartmentModel) {
  RawLibrary library;
  RecordingRegistrar registrar;
  ASSERT_EQ(library.Register(&registrar), platform::kOk);
  // The expected pairs are built from the shared list. The unordered matcher needs a one-to-one
  // match, so a missing, extra or repeated class fails while the order is left free.
  std::vector<std::pair<std::string, std::string>> expected;
  for (const auto& id : kPublicClasses) expected.emplace_back(id, "Apartment");
  EXPECT_THAT(registrar.registered, UnorderedElementsAreArray(expected));

  ASSERT_EQ(library.Unregister(&registrar), platform::kOk);
  EXPECT_THAT(registrar.unregistered, UnorderedElementsAreArray(kPublicClasses));

  // A null registrar has to come back as a result code; an exception must not leave the entry
  // point.
  EXPECT_EQ(library.Register(nullptr), platform::kFail);
  EXPECT_EQ(library.Unregister(nullptr), platform::kFail);
}

TEST(EntryPoints, HandOutAFactoryForEachPublicClassOnly) {
  RawLibrary library;
  for (const auto& id : kPublicClasses) {
    SCOPED_TRACE(id);
    platform::ClassFactory* factory = nullptr;
    ASSERT_EQ(library.GetClassObject(id.c_str(), &factory), platform::kOk);
    ASSERT_NE(factory, nullptr);
    // The second request has to give the same address, so a library that built a new factory per
    // call would fail. The unchecked result code is covered, because again starts as null and
    // factory is known not to be.
    platform::ClassFactory* again = nullptr;
    library.GetClassObject(id.c_str(), &again);
    EXPECT_EQ(again, factory);
  }
  // Private classes and forms, the bare class name, another prefix's case.
  for (const char* id : {"Quillmark.SelectedFeatures", "Quillmark.frmDeleted", "PostSelected",
                         "quillmark.PostSelected", ""}) {
    SCOPED_TRACE(id);
    // The pointer starts at a dummy non-null address that is never dereferenced. Finding null
    // afterwards proves that the refused call cleared the output itself.
    platform::ClassFactory* factory = reinterpret_cast<platform::ClassFactory*>(1);
    EXPECT_EQ(library.GetClassObject(id, &factory), platform::kClassNotAvailable);
    EXPECT_EQ(factory, nullptr);
  }
  // Null arguments are a plain failure, a different code from the one for an unknown class ID.
  EXPECT_EQ(library.GetClassObject(nullptr, nullptr), platform::kFail);
}

TEST(EntryPoints, ObjectsOfferTheirInterfacesUnderTheirIdentifiers) {
  host::ComponentLibrary library(qm_test::QuillmarkLibrary());
  for (const char* id :
       {"Quillmark.ReconcileSelected", "Quillmark.PostSelected", "Quillmark.MarkAsDeleted"}) {
    SCOPED_TRACE(id);
    auto command = platform::facet<platform::Command>(library.CreateInstance(id));
    // A command's name equals its class ID, so the loop variable serves as the expected value too.
    EXPECT_EQ(command->ICommand_Name(), id);
  }
  auto extension =
      platform::facet<platform::Extension>(library.CreateInstance("Quillmark.PostSelectedExt"));
  EXPECT_EQ(extension->IExtension_Name(), "Quillmark.PostSelectedExt");
  // This interface is declared by the add-in and not by the platform, so the check shows that a
  // client holding just the header can find it on an object made inside the library.
  EXPECT_TRUE(platform::offers<quillmark::IChangeVersionUtil>(
      library.CreateInstance("Quillmark.ChangeVersionUtil")));
  auto node = library.CreateInstance("Quillmark.NodeObject");
  // Offering neither interface fits the kOther category that the host test expects for this class.
  EXPECT_FALSE(platform::offers<platform::Command>(node));
  EXPECT_FALSE(platform::offers<platform::Extension>(node));
}

TEST(EntryPoints, TheLibraryMayBeUnloadedOnlyWhileNoObjectOfItIsAlive) {
  RawLibrary library;
  EXPECT_EQ(library.CanUnloadNow(), platform::kOk);
  for (const auto& id : kPublicClasses) {
    SCOPED_TRACE(id);
    platform::ClassFactory* factory = nullptr;
    ASSERT_EQ(library.GetClassObject(id.c_str(), &factory), platform::kOk);
    Ptr<platform::Object> object = factory->CreateInstance();
    // Two holders share one object, which shows that the library counts objects and not pointers:
    // the answer stays kFalse after the first reset and turns to kOk after the second.
    Ptr<platform::Object> second_holder = object;
    EXPECT_EQ(library.CanUnloadNow(), platform::kFalse);
    object.reset();
    EXPECT_EQ(library.CanUnloadNow(), platform::kFalse);
    second_holder.reset();
    // The factory pointer is still held here, so having fetched a factory does not keep the
    // library loaded.
    EXPECT_EQ(library.CanUnloadNow(), platform::kOk);
  }
}

TEST(EntryPoints, TheHostRegistersCreatesStartsAndShutsTheAddinDown) {
  const auto schema = nlohmann::json::parse(R"({"classes": [
    {"name": "Poles", "type": "feature", "geometry": "point", "feature_type": "simple",
     "fields": [{"name": "BUILDSTATUS", "type": "text"}]}]})");
  qm_test::Workbench bench(schema);
  // Declared outside the block so that the editor outlives the session and its extension list can
  // still be read after the close.
  Ptr<host::Editor> editor;
  {
    host::Session& session = bench.Open("DEFAULT");
    editor = session.HostEditor();
    EXPECT_THAT(session.App()->ComponentProblems(), ElementsAre());

    std::vector<std::pair<std::string, host::ComponentCategory>> registered;
    // Reads the registry back from its file, so the check covers what was written there and not
    // what the running session remembers.
    const host::ComponentRegistry registry(bench.RegistryFile());
    for (const auto& c : registry.Classes()) {
      registered.emplace_back(c.class_id, c.category);
      EXPECT_EQ(c.threading_model, "Apartment");
    }
    EXPECT_THAT(
        registered,
        UnorderedElementsAre(Pair("Quillmark.ReconcileSelected", host::ComponentCategory::kCommand),
                             Pair("Quillmark.PostSelected", host::ComponentCategory::kCommand),
                             Pair("Quillmark.MarkAsDeleted", host::ComponentCategory::kCommand),
                             Pair("Quillmark.PostSelectedExt", host::ComponentCategory::kExtension),
                             Pair("Quillmark.ChangeVersionUtil", host::ComponentCategory::kOther),
                             Pair("Quillmark.NodeObject", host::ComponentCategory::kOther)));
    // The counts follow the categories: three kCommand classes give three command bar items and
    // the one kExtension class gives one extension. The two kOther classes add to neither.
    EXPECT_EQ(session.App()->HostCommandBars()->Items().size(), 3u);
    EXPECT_EQ(editor->Extensions().size(), 1u);

    // Started with the editor: a feature made with the editor's tool is stamped.
    session.StartEditing();
    auto pole = session.CreateFeature("Poles", {{"SHAPE", qm_test::Point(1, 1)}});
    EXPECT_TRUE(pole->Value(pole->Fields()->FindField("BUILDSTATUS")).EqualsText("DESIGN"));
    // The row is let go before the close so that the test itself keeps nothing of the session's
    // data alive.
    pole.reset();
    bench.Close();
  }
  // Shut down and released: nothing of the library is alive any more.
  EXPECT_THAT(editor->Extensions(), ElementsAre());
  host::ComponentLibrary library(qm_test::QuillmarkLibrary());
  // An object left over from the session, such as an extension that was never released, would make
  // this false.
  EXPECT_TRUE(library.CanUnloadNow());

  host::ComponentRegistry registry(bench.RegistryFile());
  registry.UnregisterLibrary(qm_test::QuillmarkLibrary());
  // A new registry object reads the file again, which proves that the removal was saved and not
  // just made in memory.
  EXPECT_THAT(host::ComponentRegistry(bench.RegistryFile()).Classes(), ElementsAre());
}

}  // namespace
