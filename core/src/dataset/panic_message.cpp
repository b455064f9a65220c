// The text of a caught panic.
#include "dataset/panic_message.h"

#include "base/panic.h"

namespace kestrano {

std::string panic_message(const std::exception_ptr& payload) {
  if (!payload) return "no message";
  try {
    std::rethrow_exception(payload);
  } catch (const Panic& p) {
    return p.message();
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
  }
  return "no message";
}

}  // namespace kestrano
