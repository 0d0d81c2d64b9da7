// The engine's internals, in layers; each layer uses only those above it:
//   storage/     the backend interface, the transaction helpers and one folder
//                per backend; knows nothing of the engine (no catalog, no facets).
//   model/       plain values: the catalog, the row codec, lineages and read
//                views; uses storage/ for its id and record types only.
//   core/        DatabaseImpl: the storage owner, catalog sync, row resolution
//                and its image cache, object IDs, writing states, and the
//                workspaces it hands out (forward-declared, owned, not used).
//   operations/  differences and merge; use core/ and model/.
//   facets/      the platform objects (workspaces, classes, rows, relationships,
//                DataChanges); use everything above.
// Outside geodb/ only the public set is visible: database.h, geometry.h,
// json_input.h, names.h, shown_location.h and the platform interfaces.
#pragma once

#ifndef GEODB_ENGINE_INTERNALS
#error "geodb engine internals: outside geodb/ include geodb/database.h and the platform interfaces"
#endif
