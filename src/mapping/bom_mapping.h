// DuDivMapping and DuDivBomMapping as the BOM transfer reads them. The
// transfer and the `dudiv` command (which derives the staging tables and
// checks the preferences) read them through this one definition.
#ifndef DUDIV_MAPPING_BOM_MAPPING_H_
#define DUDIV_MAPPING_BOM_MAPPING_H_

#include "mapping/column_mapping.h"

namespace dudiv::mapping {

// Each list in preference order; the walk reads only the property names.
struct bom_column_mapping_t {
  mapping_list i;   // item row: the revision's item
  mapping_list r;   // item row: the revision
  mapping_list m;   // item row: the master form, ERP-coded
  mapping_list fi;  // BOM row, the parent: its item
  mapping_list fr;  // BOM row, the parent: the revision
  mapping_list fm;  // BOM row, the parent: its master form
  mapping_list ci;  // child columns: each child line's item
  mapping_list cr;  // child columns: each child line's revision
  mapping_list cm;  // child columns: each child's master form
  mapping_list cb;  // child columns: each child line itself
  mapping_list b;   // BOM row: the parent's own BOM line

  // The comma-joined columns: CI, CR, CM and CB pairs together.
  int child_column_count() const;

  // The lists in the order their tables' inserts name the columns:
  // PART_INFO_TABLE's (I, R, M), BOM_TABLE's (kBomLists' order), the child
  // columns among them, and all of them.
  list_order item_lists() const { return {&i, &r, &m}; }
  list_order bom_lists() const;
  list_order child_lists() const { return {&ci, &cr, &cm, &cb}; }
  list_order all_lists() const;
};

// DuDivBomMapping's lists by prefix, in BOM_TABLE's column order: the
// parent's item, revision, master form, the child columns, the parent's
// own line. "B" takes any second character.
struct bom_list_prefix {
  const char* prefix;
  mapping_list bom_column_mapping_t::*list;
  bool child;  // a comma-joined child column
};
inline constexpr bom_list_prefix kBomLists[] = {
    {"FI", &bom_column_mapping_t::fi, false},
    {"FR", &bom_column_mapping_t::fr, false},
    {"FM", &bom_column_mapping_t::fm, false},
    {"CI", &bom_column_mapping_t::ci, true},
    {"CR", &bom_column_mapping_t::cr, true},
    {"CM", &bom_column_mapping_t::cm, true},
    {"CB", &bom_column_mapping_t::cb, true},
    {"B", &bom_column_mapping_t::b, false},
};

// Fills the BOM lists from DuDivBomMapping values (prefix FI, FR, FM, CI,
// CR, CM, CB, or B with any second character; others are left out) and
// gives child_column_count().
int parse_bom_mapping(int count, const char* const* values,
                      bom_column_mapping_t* mapping);

// DuDivMapping's I, R and M lists into `mapping`, then DuDivBomMapping's.
bom_column_mapping_t parse_bom_mappings(int item_count,
                                        const char* const* item_values,
                                        int bom_count,
                                        const char* const* bom_values);

}  // namespace dudiv::mapping

#endif  // DUDIV_MAPPING_BOM_MAPPING_H_
