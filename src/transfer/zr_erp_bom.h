// The BOM transfer (zr_bom_send_erp) and the walk through a product
// structure that feeds it.
//
// For every distinct revision below the target revisions, targets included,
// the walk collects one PART_INFO_TABLE row (values of the item, revision
// and master form) and one BOM_TABLE row (the revision as parent, the
// comma-joined values of its child lines, values of its own BOM line). Rows
// come out in post-order: children before their parents, siblings in the
// order of the child lines.
#ifndef DUDIV_TRANSFER_ZR_ERP_BOM_H_
#define DUDIV_TRANSFER_ZR_ERP_BOM_H_

#include <unordered_set>
#include <vector>

#include "registration/itk.h"
#include "staging/column_mapping.h"
#include "transfer/append_log.h"
#include "transfer/staging_row.h"
#include "transfer/tag_set.h"

namespace dudiv {

// DuDivMapping (i, r, m) and DuDivBomMapping (the seven others), each list
// in preference order. The walk reads only the property names.
struct bom_column_mapping_t {
  staging::mapping_list i;   // item row: the revision's item
  staging::mapping_list r;   // item row: the revision
  staging::mapping_list m;   // item row: the master form, ERP-coded
  staging::mapping_list fi;  // BOM row, the parent: its item
  staging::mapping_list fr;  // BOM row, the parent: the revision
  staging::mapping_list fm;  // BOM row, the parent: its master form
  staging::mapping_list ci;  // child columns: each child line's item
  staging::mapping_list cr;  // child columns: each child line's revision
  staging::mapping_list cm;  // child columns: each child's master form
  staging::mapping_list b;   // BOM row: the parent's own BOM line
};

// Fills the BOM lists from DuDivBomMapping values (prefix FI, FR, FM, CI,
// CR, CM, or B with any second character; others are left out) and gives
// the number of child columns (CI, CR and CM pairs together).
int parse_bom_mapping(int count, const char* const* values,
                      bom_column_mapping_t* mapping);

// Revisions whose rows a handler call already holds; shared by all walks of
// the call, so that each revision gets its rows once.
using visited_revisions = tag_set;

// The top line of the first BOM view revision of `revision` whose view type
// is named "view", in a BOM window of its own, which *window receives and
// the caller closes with BOM_close_window once the walk is done. NULLTAG
// (and no window) when there is no such view. Failed lookups are reported
// on the console and the search goes on.
tag_t find_bom_top_line(tag_t revision, tag_t* window);

// Walks `line`, which shows `revision`, and every line below it, appending
// the rows of each revision not yet visited. Progress goes to `log`. The
// walk keeps its own stack, so the depth of a structure is bounded by
// memory only; a revision that contains itself is not descended into again
// (the log shows "cycle:<object_string>").
void walk_bom_line(tag_t line, tag_t revision,
                   const bom_column_mapping_t& mapping,
                   std::vector<staging_row>* item_rows,
                   std::vector<staging_row>* bom_rows,
                   visited_revisions* visited, int child_column_count,
                   append_log& log);

}  // namespace dudiv

#endif  // DUDIV_TRANSFER_ZR_ERP_BOM_H_
