// The routing transfer (zr_routing_send_erp): every routing revision among
// the targets becomes one PROCESS_INFO_TABLE row per entry of its master
// form. The form holds a routing's entries as parallel multi-valued
// properties; entry k of every list belongs to row k.
//
// A row joins the item's and the revision's values (the same in every row),
// entry k of each mapped form property and, through zr3_lywl, values of the
// items that entry k names. The rows of a revision are written as soon as it
// has been read, before the next target is looked at.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "itk/itk_support.h"
#include "log/append_log.h"
#include "mapping/column_mapping.h"
#include "mapping/routing_mapping.h"
#include "mapping/staging_row.h"
#include "mapping/statement.h"
#include "names/names.h"
#include "registration/handlers.h"
#include "staging/erp_db.h"
#include "transfer/transfer_frame.h"
#include "transfer/transfer_reads.h"

namespace dudiv::transfer {
namespace {

constexpr transfer_dialect kDialect{/*handler=*/names::kRoutingHandler,
                                    /*head=*/"start\n",
                                    /*connection_head_before_check=*/false,
                                    /*statement_length=*/true,
                                    /*statement_tail=*/" \n",
                                    /*success=*/kRoutingSuccess,
                                    /*error=*/kRoutingError,
                                    /*end=*/"end1",
                                    /*log_closes_first=*/true};

class routing_transfer {
 public:
  explicit routing_transfer(tag_t task)
      : call_(task, kDialect), log_(call_.log()) {}

  int run();

 private:
  void write_rows(const routing_reader& reader, const routing_values& values);

  transfer_call call_;
  log::append_log& log_;
  mapping::routing_mapping mapping_;
  std::string column_part_;
};

int routing_transfer::run() {
  const itk::tag_list& targets = call_.targets();
  itk::pref_values mapping_pref =
      itk::ask_preference(names::kRoutingMappingPreference);
  itk::pref_values db_info = itk::ask_preference(names::kDbInfoPreference);
  mapping_ =
      mapping::parse_routing_mapping(mapping_pref.count, mapping_pref.data());
  if (!call_.open(db_info,
                  {{names::kRoutingMappingPreference, mapping_.lists()}}))
    return 1;
  routing_reader reader(mapping_, call_.master_form_relation(), log_, nullptr);

  column_part_ = mapping::build_column_part(
      names::kRoutingTable, mapping::mapped_columns(mapping_.lists()));

  log_.printf("att_count:%d\n", targets.count);
  log_.write("insert start\n");
  log_.printf("batch_id:%ld\n", static_cast<long>(call_.batch_id()));
  for (int k = 0; k < targets.count; ++k) {
    if (!is_routing_revision(targets[k])) continue;
    write_rows(reader, reader.read_revision(targets[k]));
  }
  log_.write("end insert");
  return call_.finish();
}

void routing_transfer::write_rows(const routing_reader& reader,
                                  const routing_values& values) {
  log_.write("insert start\n");
  log_.printf("m_count:%d\n", values.m_count);
  for (int row = 0; row < values.m_count; ++row)
    call_.send_row(names::kRoutingTable, column_part_, reader.row(values, row));
  log_.write("insert end");
}

}  // namespace
}  // namespace dudiv::transfer

int routing_send_erp(EPM_action_message_t msg) {
  try {
    dudiv::transfer::routing_transfer transfer(msg.task);
    return transfer.run();
  } catch (...) {
    // Only memory exhaustion gets here; the transfer's destructors have
    // closed the connection and the log.
    return 1;
  }
}
