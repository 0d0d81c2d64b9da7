/*
 * Fills an SQLite R*-tree by writing its node, rowid and parent tables directly, and separately
 * edits single entries through the tree's own table. PackedSpatialIndex first has the empty index
 * made and its triggers dropped, keeping their SQL; Build then reads the boxes sorted by x, writes
 * them as leaves slice by slice, packs the leaves' boxes level by level and writes the root last.
 * The boxes NodeWriter returns for one level are the cells of the next, so a child has its number
 * before a parent refers to it. SpatialIndexEntries shares none of that state, only the outward
 * rounding of boxes.
 */
#include "gdalio/gpkg_spatial_index.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "gdalio/gpkg_sql.h"
#include "gdalio/ogr_mapping.h"

namespace gdalio {

namespace {

// The R*-tree keeps single-precision boxes that hold the exact ones: its
// lower bounds rounded down, its upper bounds up.
float Down(double value) {
  // The cast rounds to the nearest float, which may lie on the wrong side of the value. For 0.1 it
  // gives about 0.1000000015, so Down steps to the next lower float, about 0.0999999940, while Up
  // keeps the cast. A value that a float holds exactly passes through both unchanged.
  float rounded = static_cast<float>(value);
  return rounded > value ? std::nextafter(rounded, -std::numeric_limits<float>::infinity()) : rounded;
}
float Up(double value) {
  float rounded = static_cast<float>(value);
  return rounded < value ? std::nextafter(rounded, std::numeric_limits<float>::infinity()) : rounded;
}

// A cell of a node: a feature ID in a leaf, a child node's number above.
struct Cell {
  std::int64_t id;
  float min_x, max_x, min_y, max_y;
  // Twice the true centre: the halving is left out because the sums are only compared with each
  // other. Build's ORDER BY uses the same sum.
  float CenterX() const { return min_x + max_x; }
  float CenterY() const { return min_y + max_y; }
};

// Needs at least one cell, since the first one seeds the box. The bounds are already rounded
// outward, so taking their minima and maxima needs no further rounding.
Cell Enclosing(std::int64_t id, const Cell* first, const Cell* last) {
  Cell box{id, first->min_x, first->max_x, first->min_y, first->max_y};
  for (const Cell* cell = first; cell != last; ++cell) {
    box.min_x = std::min(box.min_x, cell->min_x);
    box.max_x = std::max(box.max_x, cell->max_x);
    box.min_y = std::min(box.min_y, cell->min_y);
    box.max_y = std::max(box.max_y, cell->max_y);
  }
  return box;
}

// Fills from the last byte back, taking the low byte each time: 300 in two bytes becomes 01 2C.
// The string must already reach at + size.
void PutBigEndian(std::string& bytes, std::size_t at, std::uint64_t value, int size) {
  for (int i = size - 1; i >= 0; --i, value >>= 8) bytes[at + static_cast<std::size_t>(i)] = static_cast<char>(value & 0xff);
}

// Writes the index's nodes: each node a blob of the size the index was
// made with (a 2-byte depth, used in the root only, a 2-byte cell count,
// then cells of an 8-byte ID and four 4-byte floats, all big-endian), with
// the parent of every node but the root and the leaf of every feature.
class NodeWriter {
 public:
  NodeWriter(sqlite3* db, const std::string& index, const std::string& where)
      : size_(NodeSize(db, index, where)),
        insert_node_(db, "INSERT INTO " + SqlName(index + "_node") + " (nodeno, data) VALUES (?1, ?2)", where),
        update_root_(db, "UPDATE " + SqlName(index + "_node") + " SET data = ?2 WHERE nodeno = ?1", where),
        insert_parent_(db, "INSERT INTO " + SqlName(index + "_parent") + " (nodeno, parentnode) VALUES (?1, ?2)",
                       where),
        insert_rowid_(db, "INSERT INTO " + SqlName(index + "_rowid") + " (rowid, nodeno) VALUES (?1, ?2)", where) {}

  // Four bytes of header, then 24 per cell: a node of 1228 bytes holds 51 cells.
  std::size_t CellsPerNode() const { return (size_ - 4) / 24; }

  // Writes cells [first, last) as a node (the root, of that depth, when
  // depth >= 0); answers the box holding them under the node's number.
  Cell Write(const Cell* first, const Cell* last, bool leaf, int depth = -1) {
    // Number 1 is the root, whose row already exists and is updated below; other nodes take fresh
    // numbers and are inserted.
    const std::int64_t number = depth >= 0 ? 1 : next_number_++;
    // The blob has the full node size even when few cells are written; the unused tail stays zero,
    // and the cell count tells where the cells end.
    std::string bytes(size_, '\0');
    PutBigEndian(bytes, 0, static_cast<std::uint64_t>(std::max(depth, 0)), 2);
    PutBigEndian(bytes, 2, static_cast<std::uint64_t>(last - first), 2);
    std::size_t at = 4;
    for (const Cell* cell = first; cell != last; ++cell, at += 24) {
      PutBigEndian(bytes, at, static_cast<std::uint64_t>(cell->id), 8);
      const float coordinates[] = {cell->min_x, cell->max_x, cell->min_y, cell->max_y};
      for (int i = 0; i < 4; ++i) {
        std::uint32_t bits = 0;
        // The float's bit pattern is stored, not its value converted to an integer: 1.0 goes out
        // as 3F 80 00 00.
        std::memcpy(&bits, &coordinates[i], sizeof bits);
        PutBigEndian(bytes, at + 8 + 4 * static_cast<std::size_t>(i), bits, 4);
      }
      // Both statements take the cell's ID first and this node's number second: a feature and its
      // leaf, or a child node and its parent.
      SqliteStatement& link = leaf ? insert_rowid_ : insert_parent_;
      sqlite3_bind_int64(*link, 1, cell->id);
      sqlite3_bind_int64(*link, 2, number);
      link.Run();
    }
    SqliteStatement& node = depth >= 0 ? update_root_ : insert_node_;
    sqlite3_bind_int64(*node, 1, number);
    // SQLite takes its own copy, because Run resets the statement without a new binding and bytes
    // is gone once this method returns.
    sqlite3_bind_blob(*node, 2, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
    node.Run();
    return Enclosing(number, first, last);
  }

  // Packs cells into nodes, sort-tile-recursive: sorted by x into slices of
  // whole nodes, each slice by y; answers the nodes' boxes.
  std::vector<Cell> Pack(std::vector<Cell>& cells, bool leaf) {
    const std::size_t per_node = CellsPerNode();
    // Rounded up, so a remainder gets a node of its own. With 51 cells per node, 197 cells need 4
    // nodes, hence 2 slices of up to 102 cells, which are cut into 2 nodes each.
    const std::size_t nodes = (cells.size() + per_node - 1) / per_node;
    const std::size_t per_slice = per_node * static_cast<std::size_t>(std::ceil(std::sqrt(nodes)));
    std::sort(cells.begin(), cells.end(), [](const Cell& a, const Cell& b) { return a.CenterX() < b.CenterX(); });
    std::vector<Cell> packed;
    for (std::size_t start = 0; start < cells.size(); start += per_slice)
      PackSlice(cells.data() + start, cells.data() + std::min(cells.size(), start + per_slice), leaf, packed);
    return packed;
  }

  // One slice: sorted by y, cut into full nodes.
  void PackSlice(Cell* first, Cell* last, bool leaf, std::vector<Cell>& packed) {
    // Reorders the caller's cells in place. A slice is a whole number of nodes long except for the
    // last one, so only the last node of a level can be partly filled.
    std::sort(first, last, [](const Cell& a, const Cell& b) { return a.CenterY() < b.CenterY(); });
    const auto per_node = static_cast<std::ptrdiff_t>(CellsPerNode());
    for (Cell* node = first; node < last; node += per_node)
      packed.push_back(Write(node, std::min(last, node + per_node), leaf));
  }

 private:
  static std::size_t NodeSize(sqlite3* db, const std::string& index, const std::string& where) {
    SqliteStatement root(db, "SELECT length(data) FROM " + SqlName(index + "_node") + " WHERE nodeno = 1", where);
    const std::int64_t size = root.Step() ? sqlite3_column_int64(*root, 0) : 0;
    // A node must hold at least two cells; with one, Pack would return as many boxes as it was
    // given and Build's loop over the levels would never end.
    if (size < 4 + 24 * 2) root.Fail();
    return static_cast<std::size_t>(size);
  }

  std::size_t size_;
  std::int64_t next_number_ = 2;
  SqliteStatement insert_node_, update_root_, insert_parent_, insert_rowid_;
};

}  // namespace

PackedSpatialIndex::PackedSpatialIndex(GDALDataset& dataset, OGRLayer& layer, const std::string& where)
    : dataset_(dataset),
      table_(layer.GetName()),
      geometry_column_(layer.GetGeometryColumn()),
      fid_column_(layer.GetFIDColumn()),
      index_table_("rtree_" + table_ + "_" + geometry_column_),
      where_(where + ": cannot build its spatial index") {
  char* sql = sqlite3_mprintf("SELECT CreateSpatialIndex(%Q, %Q)", table_.c_str(), geometry_column_.c_str());
  // The call may return no result set even when it succeeds, so the error state decides. It is
  // cleared first so that an earlier error is not taken for this one.
  CPLErrorReset();
  OGRLayer* result = dataset_.ExecuteSQL(sql, nullptr, nullptr);
  sqlite3_free(sql);
  if (result != nullptr) dataset_.ReleaseResultSet(result);
  if (CPLGetLastErrorType() == CE_Failure)
    throw TransferError(where + ": GDAL cannot create its spatial index" + GdalErrorSuffix());
  sqlite3* db = SqliteHandle(dataset_, where_);
  SqliteStatement triggers(db,
                     "SELECT name, sql FROM sqlite_master WHERE type = 'trigger' AND tbl_name = ?1 AND "
                     "substr(name, 1, ?2) = ?3",
                     where_);
  const std::string prefix = index_table_ + "_";
  sqlite3_bind_text(*triggers, 1, table_.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_int64(*triggers, 2, static_cast<std::int64_t>(prefix.size()));
  sqlite3_bind_text(*triggers, 3, prefix.c_str(), -1, SQLITE_TRANSIENT);
  std::vector<std::string> names;
  while (triggers.Step()) {
    names.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(*triggers, 0)));
    triggers_.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(*triggers, 1)));
  }
  // Dropped only after the query has run to its end, so the schema does not change while it is
  // being read.
  for (const auto& name : names) SqliteStatement(db, "DROP TRIGGER " + SqlName(name), where_).Run();
}

void PackedSpatialIndex::Build(const ProgressFn& progress) {
  sqlite3* db = SqliteHandle(dataset_, where_);
  const std::string geometry = SqlName(geometry_column_);
  // Shared by the count and the query for the boxes, so that both see the same rows: the count
  // decides the slice size and whether the root is itself a leaf.
  const std::string present = " FROM " + SqlName(table_) + " WHERE " + geometry + " IS NOT NULL AND NOT ST_IsEmpty(" +
                              geometry + ")";
  NodeWriter writer(db, index_table_, where_);
  const std::size_t per_node = writer.CellsPerNode();
  SqliteStatement count(db, "SELECT count(*)" + present, where_);
  count.Step();
  const auto features = static_cast<std::size_t>(sqlite3_column_int64(*count, 0));
  if (features > 0) {
    // The features' boxes come sorted by x from SQLite's sorter, one slice
    // of leaves at a time in memory.
    const std::size_t leaves = (features + per_node - 1) / per_node;
    // With 51 cells per node, 1000 features need 20 leaves; the root of 20 rounds up to 5, so a
    // slice holds 255 features and there are four, the last with 235.
    const std::size_t per_slice = per_node * static_cast<std::size_t>(std::ceil(std::sqrt(leaves)));
    SqliteStatement boxes(db,
                    "SELECT " + SqlName(fid_column_) + ", ST_MinX(" + geometry + "), ST_MaxX(" + geometry +
                        "), ST_MinY(" + geometry + "), ST_MaxY(" + geometry + ")" + present + " ORDER BY ST_MinX(" +
                        geometry + ") + ST_MaxX(" + geometry + ")",
                    where_);
    std::vector<Cell> slice, level;
    std::size_t placed = 0;
    const auto flush = [&] {
      placed += slice.size();
      // All the features fit in one node, so the slice is the whole layer and becomes the root, a
      // leaf at depth 0. level then stays empty and no upper level is written.
      if (features <= per_node) {
        writer.Write(slice.data(), slice.data() + slice.size(), /*leaf=*/true, /*depth=*/0);
      } else {
        writer.PackSlice(slice.data(), slice.data() + slice.size(), /*leaf=*/true, level);
      }
      slice.clear();
      if (progress)
        progress(ProgressStep{"indexing", table_, static_cast<std::int64_t>(placed), static_cast<std::int64_t>(features)});
    };
    while (boxes.Step()) {
      slice.push_back({sqlite3_column_int64(*boxes, 0), Down(sqlite3_column_double(*boxes, 1)),
                       Up(sqlite3_column_double(*boxes, 2)), Down(sqlite3_column_double(*boxes, 3)),
                       Up(sqlite3_column_double(*boxes, 4))});
      // A full slice is written at once and emptied, so a layer that ends exactly on a slice
      // boundary leaves nothing for the flush after the loop.
      if (slice.size() == per_slice) flush();
    }
    if (!slice.empty()) flush();
    // Upper levels until the root holds them all.
    int depth = 1;
    // Leaves are depth 0, so a root directly above them is depth 1. With 51 cells per node, 10000
    // features make 197 leaves, packed into 4 nodes, and the root over these has depth 2.
    for (; level.size() > per_node; ++depth) level = writer.Pack(level, /*leaf=*/false);
    if (!level.empty()) writer.Write(level.data(), level.data() + level.size(), /*leaf=*/false, depth);
  }
  // Runs for a layer without boxes too, whose root then stays as it was created.
  for (const auto& sql : triggers_) SqliteStatement(db, sql, where_).Run();
}

SpatialIndexEntries::SpatialIndexEntries(GDALDataset& dataset, OGRLayer& layer, const std::string& where) {
  const char* geometry_column = layer.GetGeometryColumn();
  // Returning early leaves both statements unset, which turns Remove and Put into no-ops.
  if (geometry_column == nullptr || *geometry_column == '\0') return;
  const std::string table = layer.GetName();
  const std::string index = "rtree_" + table + "_" + geometry_column;
  const std::string at = where + ": cannot keep its spatial index";
  sqlite3* db = SqliteHandle(dataset, at);
  // GDAL's record of the index, and the index's table itself.
  SqliteStatement registered(db,
                             "SELECT count(*) FROM gpkg_extensions e, sqlite_master m WHERE e.extension_name = "
                             "'gpkg_rtree_index' AND lower(e.table_name) = lower(?1) AND lower(e.column_name) = "
                             "lower(?2) AND m.type = 'table' AND m.name = ?3",
                             at);
  sqlite3_bind_text(*registered, 1, table.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(*registered, 2, geometry_column, -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(*registered, 3, index.c_str(), -1, SQLITE_TRANSIENT);
  if (!registered.Step() || sqlite3_column_int64(*registered, 0) == 0) return;
  // These go through the R*-tree's own table, so SQLite splits and merges the nodes itself, unlike
  // the direct writes of NodeWriter.
  remove_.emplace(db, "DELETE FROM " + SqlName(index) + " WHERE id = ?1", at);
  put_.emplace(db, "INSERT INTO " + SqlName(index) + " (id, minx, maxx, miny, maxy) VALUES (?1, ?2, ?3, ?4, ?5)", at);
}

void SpatialIndexEntries::Remove(std::int64_t fid) {
  if (!remove_) return;
  sqlite3_bind_int64(**remove_, 1, fid);
  remove_->Run();
}

void SpatialIndexEntries::Put(std::int64_t fid, const OGRGeometry* geometry) {
  // The old entry goes first, even when the new geometry is null or empty, so no outdated box
  // remains and the insert does not meet an existing ID. Removing an ID that has no entry changes
  // nothing.
  Remove(fid);
  if (!put_ || geometry == nullptr || geometry->IsEmpty()) return;
  OGREnvelope box;
  geometry->getEnvelope(&box);
  sqlite3_bind_int64(**put_, 1, fid);
  sqlite3_bind_double(**put_, 2, Down(box.MinX));
  sqlite3_bind_double(**put_, 3, Up(box.MaxX));
  sqlite3_bind_double(**put_, 4, Down(box.MinY));
  sqlite3_bind_double(**put_, 5, Up(box.MaxY));
  put_->Run();
}

}  // namespace gdalio
