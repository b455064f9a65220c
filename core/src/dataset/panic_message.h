// The text of a caught panic, for the "panic while decoding: {}" errors that
// the dataset readers return instead of letting an exception escape.
#pragma once

#include <exception>
#include <string>

namespace kestrano {

// A Panic's message or another exception's what(); "no message" otherwise.
std::string panic_message(const std::exception_ptr& payload);

}  // namespace kestrano
