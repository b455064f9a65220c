// The fork generation counter (see fork_generation.h).
#include "base/fork_generation.h"

#include <pthread.h>

namespace kestrano {
namespace fork_detail {

constinit std::atomic<uint64_t> generation{0};

namespace {

void enter_child() { generation.store(generation.load() + 1); }

// Registered while the library is loaded, before any of its caches or
// threads exist, so no fork can come before it.
const bool registered = pthread_atfork(nullptr, nullptr, &enter_child) == 0;

}  // namespace
}  // namespace fork_detail
}  // namespace kestrano
