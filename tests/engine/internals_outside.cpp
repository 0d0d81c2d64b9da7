// A caller outside the engine that includes an internal header: this must not
// compile (see the test GeodbInternals.StayInsideTheEngine).
#include "geodb/storage/storage.h"
