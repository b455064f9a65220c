// Decode results as Python dicts, in the fixed key order of the result
// shapes: the attributes shape (flat_result_to_dict), the full shape
// (decode_result_to_dict) and one element (element_to_dict); and the list of
// a batch's dicts in order. Every text that decodes repeat (element texts,
// variable names, archive texts, long composed texts) comes from the calling
// thread's StrCache (str_cache.h), so it costs a reference-count increment,
// not a new string.
// All need the interpreter lock and return an empty Ref with an exception set
// when storing into a dict fails (the objects built so far are released).
#pragma once

#include <vector>

#include "binding/py.h"
#include "record/decode_result.h"

namespace kestrano::py {

Ref flat_result_to_dict(const FlatResult& result);
Ref decode_result_to_dict(const DecodeResult& result);
Ref element_to_dict(const DecodedElement& element);

// The list of dicts of a batch, dict k from results[k]. Results are read a
// few ahead of the one being converted, so that the conversion rarely waits
// for memory. Pending signal handlers run every 2,048 dicts; when one
// raises, the list built so far is released and its exception is left set.
Ref flat_results_to_list(const std::vector<FlatResult>& results);
Ref decode_results_to_list(const std::vector<DecodeResult>& results);

}  // namespace kestrano::py
