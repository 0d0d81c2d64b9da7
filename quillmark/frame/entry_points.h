// The four entry points through which the host registers the add-in's public
// classes, creates their objects and learns whether it may unload the library.
// Signatures as in quillmark/platform/component.h.
#pragma once

#include <cstdint>

#include "quillmark/platform/component.h"

extern "C" {
// Writes the registration of the six public classes, "Quillmark." + class
// name, apartment threading model.
std::int32_t DllRegisterServer(quillmark::platform::ComponentRegistrar* registrar);
// Removes that registration.
std::int32_t DllUnregisterServer(quillmark::platform::ComponentRegistrar* registrar);
// The factory of a public class, or kClassNotAvailable.
std::int32_t DllGetClassObject(const char* class_id, quillmark::platform::ClassFactory** factory);
// kOk when no object of the library is alive, kFalse otherwise.
std::int32_t DllCanUnloadNow();
}
