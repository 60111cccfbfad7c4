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

#include "registration/handlers.h"
#include "registration/names.h"
#include "staging/column_mapping.h"
#include "staging/erp_db.h"
#include "transfer/append_log.h"
#include "transfer/erp_code.h"
#include "transfer/itk_support.h"
#include "transfer/staging_row.h"
#include "transfer/transfer_frame.h"

namespace dudiv {
namespace {

constexpr char kObjectString[] = "object_string";

class stock_transfer {
 public:
  explicit stock_transfer(tag_t task)
      : call_(task, names::kStockHandler), log_(call_.log()) {}

  int run();

 private:
  staging_row read_row(tag_t revision) const;

  transfer_call call_;
  append_log& log_;
  tag_t relation_ = NULLTAG;
  staging::column_mapping_t mapping_;
};

int stock_transfer::run() {
  log_.write("start\n");
  const tag_list& targets = call_.targets();
  pref_values mapping_pref = ask_preference(names::kMappingPreference);
  pref_values db_info = ask_preference(names::kDbInfoPreference);
  if (!transfer_call::db_info_usable(db_info)) return 1;
  {
    const staging::column_mapping_t columns =
        staging::parse_column_mapping(mapping_pref.count, mapping_pref.data());
    if (!call_.columns_usable(names::kMappingPreference,
                              {&columns.i, &columns.r, &columns.m}))
      return 1;
  }
  if (!call_.open_staging(db_info)) return 1;
  relation_ = call_.master_form_relation();

  mapping_ = staging::parse_column_mapping(
      mapping_pref.count, mapping_pref.data(),
      [this](const staging::mapping_pair& pair) {
        log_.write({"dstr:", log_safe(pair.property), "\n"});
        log_.write({"estr:", log_safe(pair.column), "\n"});
      });
  const std::string column_part = staging::build_column_part(
      names::kPartTable,
      staging::mapped_columns({&mapping_.i, &mapping_.r, &mapping_.m}));

  std::vector<staging_row> rows;
  for (int k = 0; k < targets.count; ++k) {
    if (is_transfer_target(targets[k])) rows.push_back(read_row(targets[k]));
  }

  log_.printf("ivvec.size():%llu\n",
              static_cast<unsigned long long>(rows.size()));
  log_.write("insert start\n");
  log_.printf("batch_id:%ld\n", static_cast<long>(call_.batch_id()));
  for (const staging_row& row : rows)
    call_.run_row(names::kPartTable, column_part, row);

  call_.release_targets();
  mapping_pref.values.reset();
  db_info.values.reset();
  call_.close_connection();
  log_.write("end");
  log_.close();
  return 0;
}

staging_row stock_transfer::read_row(tag_t revision) const {
  staging_row row;
  tag_t item = NULLTAG;
  ITEM_ask_item_of_rev(revision, &item);
  const tag_t form = first_secondary(revision, relation_);

  for (const staging::mapping_pair& pair : mapping_.i)
    row.add(ask_first_displayable(item, pair.property.c_str()));
  for (const staging::mapping_pair& pair : mapping_.r)
    row.add(ask_first_displayable(revision, pair.property.c_str()));
  // Without a master form the row has no M values at all; the database
  // then refuses its statement, which names the M columns.
  if (form == NULLTAG) return row;

  std::string display;
  std::string entry;
  for (const staging::mapping_pair& pair : mapping_.m) {
    ask_first_displayable(form, pair.property.c_str(), &display);
    if (item_row_entry(pair.property, display, &entry)) {
      row.add(entry);
    } else if (!row.held_back()) {
      row.hold_back(pair.property, display,
                    ask_string_value(revision, kObjectString));
    }
  }
  return row;
}

}  // namespace
}  // namespace dudiv

int stock_send_erp(EPM_action_message_t msg) {
  try {
    dudiv::stock_transfer transfer(msg.task);
    return transfer.run();
  } catch (...) {
    // Only memory exhaustion gets here; the workflow sees a failed transfer.
    return 1;
  }
}
