// The read phases of the item master and routing transfers: what the
// handlers read between open() and their first send_row(), apart from the
// frame, so that `dudiv check` runs the same reads with a read_listener and
// no database. The BOM transfer's read phase is its walk (zr_erp_bom.h).
//
// Each belongs to one call on one thread; a null listener is the handlers'.
#ifndef DUDIV_TRANSFER_TRANSFER_READS_H_
#define DUDIV_TRANSFER_TRANSFER_READS_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "itk/itk_support.h"
#include "log/append_log.h"
#include "mapping/column_mapping.h"
#include "mapping/routing_mapping.h"
#include "mapping/staging_row.h"
#include "transfer/erp_code.h"
#include "transfer/read_listener.h"

namespace dudiv::transfer {

// zr_stock_send_erp: one PART_INFO_TABLE row per target revision that
// passes the revision filter, in attachment order: the item's, the
// revision's and the master form's first display values, the last as ERP
// codes (a value without code holds the row back). Without master form
// the row has no M values. `relation` is the master-form relation.
std::vector<mapping::staging_row> read_item_master_rows(
    const itk::tag_list& targets, const mapping::column_mapping_t& mapping,
    const erp_codes& codes, tag_t relation, read_listener* listener);
// The same over `count` targets at `targets`.
std::vector<mapping::staging_row> read_item_master_rows(
    const tag_t* targets, int count, const mapping::column_mapping_t& mapping,
    const erp_codes& codes, tag_t relation, read_listener* listener);

// A routing revision: its class name holds ZR3_GYLX and passes the
// revision filter.
bool is_routing_revision(tag_t object);

// One column of a routing revision: an entry per row. A column made while
// the row count was still 0 has no elements and reads empty in every row.
using entry_column = std::vector<std::string>;

// What one routing revision contributes, held until its rows are written.
struct routing_values {
  tag_t revision = NULLTAG;
  std::int32_t m_count = 0;  // its rows
  std::vector<std::string> i;
  std::vector<std::string> r;
  std::vector<entry_column> m;
  std::vector<entry_column> l;
};

// zr_routing_send_erp's reads of one routing revision and its rows.
class routing_reader {
 public:
  routing_reader(const mapping::routing_mapping& mapping, tag_t relation,
                 log::append_log& log, read_listener* listener)
      : mapping_(mapping),
        relation_(relation),
        log_(log),
        listener_(listener) {}

  // The item's and revision's display values, then the first master
  // form's lists, each logged as the transfer logs them.
  routing_values read_revision(tag_t revision);
  // Row `k` (below values.m_count) of a revision read.
  mapping::staging_row row(const routing_values& values, int k) const;

 private:
  std::string linked_value(int k, std::string_view entry,
                           const mapping::mapping_pair& pair);

  const mapping::routing_mapping& mapping_;
  tag_t relation_;
  log::append_log& log_;
  read_listener* listener_;
};

}  // namespace dudiv::transfer

#endif  // DUDIV_TRANSFER_TRANSFER_READS_H_
