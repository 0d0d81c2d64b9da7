// The engine's internals, in layers; each layer uses only those above it:
//   storage/     the backend interface, the transaction helpers and one folder
//                per backend; knows nothing of the engine (no catalog, no facets).
//   model/       plain values: the catalog, the row codec, lineages and read
//                views, resolved version ids; uses storage/ for its id and
//                record types only.
//   core/        DatabaseImpl: owns the storage, follows the catalog, resolves
//                versions and rows (image cache), hands out object IDs and
//                writes states; uses storage/ and model/. It also owns what
//                the facets share per Database (their WorkspaceRegistry, the
//                per-class field objects of facets/fields.h); only its
//                public-interface methods (opening workspaces, DataChanges,
//                the rolled-back clean-up) call into facets/.
//   operations/  differences and merge; use core/ and model/.
//   facets/      the platform objects (workspaces and their registry, classes,
//                rows, relationships, DataChanges); use everything above.
// Outside geodb/ only the public set is visible: database.h, failure.h,
// geometry.h, json_input.h, names.h, shown_location.h and the platform
// interfaces.
#pragma once

#ifndef GEODB_ENGINE_INTERNALS
#error "geodb engine internals: outside geodb/ include geodb/database.h and the platform interfaces"
#endif
