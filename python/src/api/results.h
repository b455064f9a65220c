// Decode results as Python dicts, in the fixed key order of the result
// shapes: the attributes shape (flat_result_to_dict), the full shape
// (decode_result_to_dict) and one element (element_to_dict). The five archive
// texts of an element come from the calling thread's ElementStringCache, so
// repeated elements cost reference-count increments, not new strings.
// All three need the interpreter lock and return an empty Ref with an
// exception set when storing into a dict or list fails.
#pragma once

#include "binding/py.h"
#include "decode/types.h"

namespace kestrano::py {

Ref flat_result_to_dict(const FlatResult& result);
Ref decode_result_to_dict(const DecodeResult& result);
Ref element_to_dict(const DecodedElement& element);

// The thread-exit destructor of the calling thread's ElementStringCache:
// marks it destroyed, releases its strings (deferred when the lock is not
// held) and frees it. A later use on the same thread panics.
void release_element_string_cache();

}  // namespace kestrano::py
