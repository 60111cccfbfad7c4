// The three transfers' read phases driven without a connection, as `dudiv
// check` and dudiv-capture run them: the mapping preferences read and
// parsed as the transfers parse them, then the item master's rows, one BOM
// walk over every target that passes the revision filter and the routing
// reader over the routing revisions, each with a listener that hears every
// read. The handlers themselves run their phases through their own frames.
//
// One call on one thread, in a session the caller holds.
#ifndef DUDIV_TRANSFER_READ_PHASES_H_
#define DUDIV_TRANSFER_READ_PHASES_H_

#include <string>
#include <vector>

#include "itk/itk.h"
#include "mapping/bom_mapping.h"
#include "mapping/column_mapping.h"
#include "mapping/routing_mapping.h"
#include "transfer/erp_code.h"
#include "transfer/read_listener.h"

namespace dudiv::transfer {

// The values (server text) of DuDivMapping, DuDivBomMapping and
// DuDivRoutingMapping, as PREF_ask_char_values gives them; none when unset.
struct mapping_values {
  std::vector<std::string> part;
  std::vector<std::string> bom;
  std::vector<std::string> routing;
};
mapping_values read_mapping_values();

// The mappings as each transfer parses those values: the item master's,
// the BOM transfer's (DuDivMapping's I, R and M lists, then
// DuDivBomMapping's) and the routing transfer's.
struct transfer_mappings {
  mapping::column_mapping_t part;
  mapping::bom_column_mapping_t bom;
  mapping::routing_mapping routing;
};
transfer_mappings parse_mappings(const mapping_values& values);

enum class read_phase { item_master, bom, routing };

// Which phases a workflow's handlers (registered names, server text) run.
struct read_phase_set {
  bool item_master = false;
  bool bom = false;
  bool routing = false;
  bool any() const { return item_master || bom || routing; }
};
read_phase_set phases_of(const std::vector<std::string>& handlers);

// A read_listener that also hears where the phases are.
class read_phase_listener : public read_listener {
 public:
  // Before the first read of `phase`.
  virtual void phase_begins(read_phase /*phase*/) {}
  // Before the routing reader reads `revision` (a routing revision).
  virtual void routing_revision(tag_t /*revision*/) {}
};

// Runs the chosen phases in the order item master, BOM, routing, over
// `targets` (the workflow's, in order) with `mappings` and `codes`. What
// the BOM walk's lookup of a top line reports of a failed call goes to the
// console, as in the handler. `listener` is required.
void run_read_phases(const std::vector<tag_t>& targets,
                     const transfer_mappings& mappings, const erp_codes& codes,
                     read_phase_set phases, read_phase_listener* listener);

}  // namespace dudiv::transfer

#endif  // DUDIV_TRANSFER_READ_PHASES_H_
