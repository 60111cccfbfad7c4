/*
 * Sorts the values of a routing preference into four lists, giving the shared parser a chooser
 * that points into the result being built.
 */
#include "mapping/routing_mapping.h"

#include <string_view>

namespace dudiv::mapping {

routing_mapping parse_routing_mapping(int count, const char* const* values) {
  routing_mapping mapping;
  mapping::parse_mapping_values(
      count, values,
      [&mapping](std::string_view value) -> mapping::mapping_list* {
        // An empty value has no first character, so this test must precede value[0].
        if (value.empty()) return nullptr;
        switch (value[0]) {
          case 'I':
            return &mapping.irm.i;
          case 'R':
            return &mapping.irm.r;
          case 'M':
            return &mapping.irm.m;
          case 'L':
            return &mapping.l;
          default:
            return nullptr;
        }
      },
      nullptr);
  return mapping;
}

}  // namespace dudiv::mapping
