// DuDivRoutingMapping: the lists of the routing transfer. The transfer and
// the `dudiv` command (which derives the staging table and checks the
// preference) read the preference through this one definition.
#ifndef DUDIV_MAPPING_ROUTING_MAPPING_H_
#define DUDIV_MAPPING_ROUTING_MAPPING_H_

#include "mapping/column_mapping.h"

namespace dudiv::mapping {

// The I, R and M lists of DuDivMapping's form and the L list of the linked
// items' properties, each in preference order.
struct routing_mapping {
  mapping::column_mapping_t irm;
  mapping::mapping_list l;

  // PROCESS_INFO_TABLE's columns: I, R, M, L.
  list_order lists() const { return {&irm.i, &irm.r, &irm.m, &l}; }
};

// First character I, R, M or L (case-sensitive); other values are left
// out.
routing_mapping parse_routing_mapping(int count, const char* const* values);

}  // namespace dudiv::mapping

#endif  // DUDIV_MAPPING_ROUTING_MAPPING_H_
