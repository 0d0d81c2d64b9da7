// The engine's internals, in layers; each layer uses only those above it:
//   storage/           the backend interface, the transaction helpers and one
//                      folder per backend; knows nothing of the engine (no
//                      catalog, no platform objects).
//   model/             plain values: the catalog, the row codec, lineages and
//                      read views, resolved version ids; uses storage/ for its
//                      id and record types only.
//   engine/            the engine core (Engine): owns the storage, follows the
//                      catalog, resolves versions and rows (image cache),
//                      hands out object IDs, writes states and versions
//                      (versions.h: create, delete and head moves with their
//                      history and notice) and reclaims, given the states its
//                      Database holds; uses storage/ and model/.
//   operations/        differences and merge; use engine/ and model/.
//   platform_objects/  the objects callers reach through the platform
//                      interfaces (workspaces and their registry, classes,
//                      rows, relationships, DataChanges) and what they share
//                      per Database (DatabaseObjects); use everything above.
//   database_impl/     DatabaseImpl, the public Database: opening, the schema,
//                      transactions and the clean-up after a rolled-back one,
//                      the version records, vacuum; uses everything above.
// Outside geodb/ only the public set is visible: database.h, failure.h,
// geometry.h, json_input.h, names.h, location_secrets.h and the platform
// interfaces.
#pragma once

#ifndef GEODB_ENGINE_INTERNALS
#error "geodb engine internals: outside geodb/ include geodb/database.h and the platform interfaces"
#endif
