// The item master transfer (zr_stock_send_erp): one PART_INFO_TABLE row per
// target item revision, with the DuDivMapping properties of the revision's
// item, of the revision and of its master form.
//
// Every row is read before the first statement runs, so the rows of one call
// reach the database one after another at the end of the call. A master-form
// value that has no ERP code keeps its row from the database: the ERP would
// take a wrong code for a right one.
#include <string>
#include <vector>

#include "itk/itk_support.h"
#include "log/append_log.h"
#include "mapping/column_mapping.h"
#include "mapping/staging_row.h"
#include "mapping/statement.h"
#include "names/names.h"
#include "registration/handlers.h"
#include "staging/erp_db.h"
#include "transfer/erp_code.h"
#include "transfer/transfer_frame.h"
#include "transfer/transfer_reads.h"

namespace dudiv::transfer {
namespace {

constexpr transfer_dialect kDialect{/*handler=*/names::kStockHandler,
                                    /*head=*/"start\n",
                                    /*connection_head_before_check=*/false,
                                    /*statement_length=*/false,
                                    /*statement_tail=*/" start\n",
                                    /*success=*/kStatementSuccess,
                                    /*error=*/kStatementError,
                                    /*end=*/"end",
                                    /*log_closes_first=*/false};

class stock_transfer {
 public:
  explicit stock_transfer(tag_t task)
      : call_(task, kDialect), log_(call_.log()) {}

  int run();

 private:
  transfer_call call_;
  log::append_log& log_;
  tag_t relation_ = NULLTAG;
  mapping::column_mapping_t mapping_;
  erp_codes codes_;
};

int stock_transfer::run() {
  const itk::tag_list& targets = call_.targets();
  itk::pref_values mapping_pref =
      itk::ask_preference(names::kMappingPreference);
  itk::pref_values db_info = itk::ask_preference(names::kDbInfoPreference);
  // Parsed twice: the check logs nothing, the second parse logs every
  // value once the database answers.
  const mapping::column_mapping_t checked =
      mapping::parse_column_mapping(mapping_pref.count, mapping_pref.data());
  if (!call_.open(db_info, {{names::kMappingPreference, checked.lists()}}))
    return 1;
  relation_ = call_.master_form_relation();
  codes_ = call_.read_erp_codes();

  mapping_ = mapping::parse_column_mapping(
      mapping_pref.count, mapping_pref.data(),
      [this](const mapping::mapping_pair& pair) {
        log_.write({"dstr:", log::log_safe(pair.property), "\n"});
        log_.write({"estr:", log::log_safe(pair.column), "\n"});
      });
  const std::string column_part = mapping::build_column_part(
      names::kPartTable, mapping::mapped_columns(mapping_.lists()));

  const std::vector<mapping::staging_row> rows =
      read_item_master_rows(targets, mapping_, codes_, relation_, nullptr);

  log_.printf("ivvec.size():%llu\n",
              static_cast<unsigned long long>(rows.size()));
  log_.write("insert start\n");
  log_.printf("batch_id:%ld\n", static_cast<long>(call_.batch_id()));
  for (const mapping::staging_row& row : rows)
    call_.send_row(names::kPartTable, column_part, row);
  return call_.finish();
}

}  // namespace
}  // namespace dudiv::transfer

int stock_send_erp(EPM_action_message_t msg) {
  try {
    dudiv::transfer::stock_transfer transfer(msg.task);
    return transfer.run();
  } catch (...) {
    // Only memory exhaustion gets here; the workflow sees a failed transfer.
    return 1;
  }
}
