/*
 * Sorts the values of the two mapping preferences into the lists of one bom_column_mapping_t. Item
 * values go through parse_column_mapping() and BOM values are matched against kBomLists, the table
 * that also fixes the order of bom_lists(), so parsing and column order cannot drift apart.
 */
#include "mapping/bom_mapping.h"

#include <string_view>
#include <utility>

namespace dudiv::mapping {

int bom_column_mapping_t::child_column_count() const {
  return static_cast<int>(ci.size() + cr.size() + cm.size() + cb.size());
}

list_order bom_column_mapping_t::bom_lists() const {
  list_order lists;
  for (const bom_list_prefix& named : kBomLists)
    lists.push_back(&(this->*named.list));
  return lists;
}

list_order bom_column_mapping_t::all_lists() const {
  list_order lists = item_lists();
  for (const mapping_list* list : bom_lists()) lists.push_back(list);
  return lists;
}

int parse_bom_mapping(int count, const char* const* values,
                      bom_column_mapping_t* mapping) {
  parse_mapping_values(
      count, values,
      [mapping](std::string_view value) -> mapping_list* {
        // The first matching prefix wins: "CB.x=Y" goes to cb and "BX.x=Y" to b. A value shorter
        // than the prefix simply does not match, and one that matches none is dropped.
        for (const bom_list_prefix& named : kBomLists) {
          const std::string_view prefix(named.prefix);
          if (value.substr(0, prefix.size()) == prefix)
            return &(mapping->*named.list);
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
