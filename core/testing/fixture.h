// Test support: archives for the C++ tests. A fixture is an SQL script of
// vPIC rows turned into an artifact by the project's archive builder; the real
// archive is the artifact `make data` builds from the bundled snapshot.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "db/db.h"

namespace kestrano::testing {

// An artifact held in 8-byte aligned memory, with a Db over it.
class Archive {
 public:
  explicit Archive(const std::vector<uint8_t>& bytes);
  const Db& db() const { return *db_; }
  const Db* operator->() const { return db_.get(); }
  const Db& operator*() const { return *db_; }

 private:
  friend const Archive& fresh_copy(const Archive& archive);
  std::vector<uint64_t> storage_;
  size_t size_ = 0;
  std::unique_ptr<Db> db_;
};

// Builds (or reuses a cached build of) an archive from SQL inserts run over
// an empty vPIC schema, with the given cover VIN list.
std::shared_ptr<Archive> fixture_from_sql(std::string_view sql,
                                          const std::vector<std::string>& cover_vins = {});

// The fixture script core/testdata/fixtures/<name>.sql.
std::shared_ptr<Archive> fixture(std::string_view name);

// A copy of `archive` under a Db that nothing has used yet, so with cold
// process-wide caches. Kept for the life of the process: those caches are
// found by the Db's address, which a later Db must not take over.
const Archive& fresh_copy(const Archive& archive);

// The real archive, or null when the build has none (tests then skip).
std::shared_ptr<Archive> real_archive();

// Reads a whole file; empty when it cannot be read.
std::vector<uint8_t> read_file(const std::string& path);

}  // namespace kestrano::testing
