/*
 * Expands the header's call list into a table in the same order as the enum, so a call's value is
 * its index there. Lookups by call index straight in; lookup by name scans, leaving *call
 * untouched on a miss.
 */
#include "itk_calls.h"

namespace dudiv::host {
namespace {

struct call_info {
  std::string_view name;
  bool can_fail;
};

constexpr call_info kCalls[] = {
#define DUDIV_HOST_CALL_INFO(name, can_fail) {#name, can_fail},
    DUDIV_HOST_ITK_CALLS(DUDIV_HOST_CALL_INFO)
#undef DUDIV_HOST_CALL_INFO
};

}  // namespace

std::string_view call_name(itk_call call) {
  return kCalls[static_cast<int>(call)].name;
}

bool find_call(std::string_view name, itk_call* call) {
  for (std::size_t k = 0; k < kCallCount; ++k) {
    if (kCalls[k].name == name) {
      *call = static_cast<itk_call>(k);
      return true;
    }
  }
  return false;
}

bool call_can_fail(itk_call call) {
  return kCalls[static_cast<int>(call)].can_fail;
}

}  // namespace dudiv::host
