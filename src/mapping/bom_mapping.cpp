#include "mapping/bom_mapping.h"

#include <string_view>
#include <utility>

namespace dudiv::mapping {

int bom_column_mapping_t::child_column_count() const {
  return static_cast<int>(ci.size() + cr.size() + cm.size() + cb.size());
}

int parse_bom_mapping(int count, const char* const* values,
                      bom_column_mapping_t* mapping) {
  parse_mapping_values(
      count, values,
      [mapping](std::string_view value) -> mapping_list* {
        if (value.empty()) return nullptr;
        if (value[0] == 'B') return &mapping->b;
        if (value.size() < 2) return nullptr;
        if (value[0] == 'F') {
          switch (value[1]) {
            case 'I':
              return &mapping->fi;
            case 'R':
              return &mapping->fr;
            case 'M':
              return &mapping->fm;
          }
        } else if (value[0] == 'C') {
          switch (value[1]) {
            case 'I':
              return &mapping->ci;
            case 'R':
              return &mapping->cr;
            case 'M':
              return &mapping->cm;
            case 'B':
              return &mapping->cb;
          }
        }
        return nullptr;
      },
      nullptr);
  return mapping->child_column_count();
}

bom_column_mapping_t parse_bom_mappings(int item_count,
                                        const char* const* item_values,
                                        int bom_count,
                                        const char* const* bom_values) {
  column_mapping_t irm = parse_column_mapping(item_count, item_values);
  bom_column_mapping_t mapping;
  mapping.i = std::move(irm.i);
  mapping.r = std::move(irm.r);
  mapping.m = std::move(irm.m);
  parse_bom_mapping(bom_count, bom_values, &mapping);
  return mapping;
}

}  // namespace dudiv::mapping
