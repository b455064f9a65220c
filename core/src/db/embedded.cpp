// EMBEDDED_DB: the handle over the artifact linked into this binary.
#include <new>

#include "db/db.h"
#include "db/panic.h"

extern "C" {
// Defined by the embedded artifact object (an .incbin of the artifact file).
__attribute__((visibility("hidden"))) extern const uint8_t kestrano_artifact_start[];
__attribute__((visibility("hidden"))) extern const uint8_t kestrano_artifact_end[];
}

namespace kestrano {

const Db& embedded_db() {
  // Created once, never destroyed: texts borrowed from it live until exit.
  static const Db* const db = new Db(kestrano_artifact_start,
                                     static_cast<size_t>(kestrano_artifact_end - kestrano_artifact_start));
  return *db;
}

const Db& ensure_real_artifact() {
  const Db& db = embedded_db();
  if (db.wmis().empty()) KESTRANO_PANIC(std::string(PLACEHOLDER_ARTIFACT_MESSAGE));
  return db;
}

}  // namespace kestrano
