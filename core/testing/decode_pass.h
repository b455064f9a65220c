// For tests only: one decode pass of a VIN, with the WMI, VIN key and
// descriptor read from the VIN as decode_vin reads them.
#pragma once

#include <string>

#include "pass/run_decode_pass.h"
#include "vin/vin.h"

namespace kestrano::testing {

// Runs the pass `input` describes; its wmi, vin_key and descriptor are
// replaced by those of input.vin, and the pass has a cache of its own.
inline PassResult run_pass_of_vin(const Db& db, PassInput input) {
  const std::string wmi = wmi_of(input.vin);
  const std::string vin_key = vin_key_of(input.vin);
  const std::string descriptor = descriptor_of(input.vin);
  input.wmi = wmi;
  input.vin_key = vin_key;
  input.descriptor = descriptor;
  SchemaMatchCache cache;
  return run_decode_pass(db, input, cache);
}

}  // namespace kestrano::testing
