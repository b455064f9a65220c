// The module's allocator: the global operator new/delete, replaced inside this
// module only (the version script keeps these symbols private), serve every
// C++ allocation of the module from mimalloc. C malloc stays libc's.
//
// mimalloc is loaded with dlopen(RTLD_LOCAL) rather than linked: its shared
// library exports C++ operators of its own, and linking it would put them in
// this module's symbol scope, where the shared C++ runtime that RE2 brings
// along would bind to them — and other extensions loaded later (numpy) would
// then free memory across allocators. Loaded locally, only the pointers taken
// here reach it. Without the library every allocation falls back to malloc;
// the choice is made once, before the first allocation, and never changes.
#include <dlfcn.h>

#include <cstddef>
#include <cstdlib>
#include <new>

namespace {

using MallocFn = void* (*)(std::size_t);
using AlignedFn = void* (*)(std::size_t, std::size_t);
using FreeFn = void (*)(void*);

void* libc_aligned(std::size_t size, std::size_t alignment) {
  void* p = nullptr;
  if (alignment < sizeof(void*)) alignment = sizeof(void*);
  return posix_memalign(&p, alignment, size == 0 ? 1 : size) == 0 ? p : nullptr;
}

struct Allocator {
  MallocFn allocate = std::malloc;
  AlignedFn allocate_aligned = libc_aligned;
  FreeFn release = std::free;
};

Allocator load_allocator() {
  Allocator a;
  void* lib = dlopen(KESTRANO_MIMALLOC_SONAME, RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) return a;
  auto allocate = reinterpret_cast<MallocFn>(dlsym(lib, "mi_malloc"));
  auto allocate_aligned = reinterpret_cast<AlignedFn>(dlsym(lib, "mi_malloc_aligned"));
  auto release = reinterpret_cast<FreeFn>(dlsym(lib, "mi_free"));
  if (allocate == nullptr || allocate_aligned == nullptr || release == nullptr) return a;
  return Allocator{allocate, allocate_aligned, release};
}

const Allocator& allocator() {
  static const Allocator a = load_allocator();
  return a;
}

void* allocate_or_throw(std::size_t n) {
  while (true) {
    if (void* p = allocator().allocate(n == 0 ? 1 : n)) return p;
    std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) throw std::bad_alloc();
    handler();
  }
}

void* allocate_aligned_or_throw(std::size_t n, std::align_val_t a) {
  while (true) {
    if (void* p = allocator().allocate_aligned(n == 0 ? 1 : n, static_cast<std::size_t>(a)))
      return p;
    std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) throw std::bad_alloc();
    handler();
  }
}

void release(void* p) noexcept {
  if (p != nullptr) allocator().release(p);
}

}  // namespace

void* operator new(std::size_t n) { return allocate_or_throw(n); }
void* operator new[](std::size_t n) { return allocate_or_throw(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  try {
    return allocate_or_throw(n);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t n, const std::nothrow_t& t) noexcept { return operator new(n, t); }
void* operator new(std::size_t n, std::align_val_t a) { return allocate_aligned_or_throw(n, a); }
void* operator new[](std::size_t n, std::align_val_t a) { return allocate_aligned_or_throw(n, a); }
void* operator new(std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  try {
    return allocate_aligned_or_throw(n, a);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t n, std::align_val_t a, const std::nothrow_t& t) noexcept {
  return operator new(n, a, t);
}
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete(void* p, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { release(p); }
