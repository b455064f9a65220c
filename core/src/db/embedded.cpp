// EMBEDDED_DB: the handle over the artifact linked into this binary.
#include <atomic>
#include <memory>

#include "base/lazy_value.h"
#include "base/panic.h"
#include "db/db.h"

extern "C" {
// Defined by the embedded artifact object (an .incbin of the artifact file).
__attribute__((visibility("hidden"))) extern const uint8_t kestrano_artifact_start[];
__attribute__((visibility("hidden"))) extern const uint8_t kestrano_artifact_end[];
}

namespace kestrano {

namespace {

// Never destroyed: texts borrowed from it live until exit.
constinit std::atomic<const Db*> g_embedded_db{nullptr};

}  // namespace

const Db& embedded_db() {
  return publish_once(g_embedded_db, [] {
    return std::make_unique<const Db>(kestrano_artifact_start,
                                      static_cast<size_t>(kestrano_artifact_end -
                                                          kestrano_artifact_start));
  });
}

const Db& ensure_real_artifact() {
  const Db& db = embedded_db();
  if (db.wmis().empty()) KESTRANO_PANIC(std::string(PLACEHOLDER_ARTIFACT_MESSAGE));
  return db;
}

}  // namespace kestrano
