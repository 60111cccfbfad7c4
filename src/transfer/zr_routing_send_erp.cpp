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
#include "transfer/routing_links.h"
#include "transfer/transfer_frame.h"

namespace dudiv::transfer {
namespace {

constexpr char kRoutingClassPart[] = "ZR3_GYLX";
constexpr char kLinkedItemsProperty[] = "zr3_lywl";
constexpr char kObjectName[] = "object_name";

constexpr transfer_dialect kDialect{
    names::kRoutingHandler, "start\n",     false,  true, " \n",
    kRoutingSuccess,        kRoutingError, "end1", true};

bool is_routing_revision(tag_t object) {
  std::string class_name = itk::ask_class_name(object);
  return itk::contains(class_name, kRoutingClassPart) &&
         itk::is_transfer_class(class_name);
}

// All display values of a property (AOM_ask_displayable_values).
struct display_values {
  int count = 0;
  itk::itk_block<char*> values;
  std::string_view at(int k) const {
    return values[k] != nullptr ? std::string_view(values[k]) : "";
  }
};

display_values ask_display_values(tag_t object, const char* property) {
  display_values list;
  AOM_ask_displayable_values(object, property, &list.count, list.values.out());
  if (!list.values || list.count < 0) list.count = 0;
  return list;
}

// The objects related to `primary` by the master-form relation.
itk::tag_list ask_master_forms(tag_t primary, tag_t relation) {
  itk::tag_list forms;
  GRM_list_secondary_objects_only(primary, relation, &forms.count,
                                  forms.tags.out());
  if (!forms.tags || forms.count < 0) forms.count = 0;
  return forms;
}

// One column of a revision: an entry per row. A column made while the row
// count was still 0 has no elements and reads empty in every row.
using entry_column = std::vector<std::string>;

std::string_view element(const entry_column& column, int row) {
  return static_cast<std::size_t>(row) < column.size()
             ? std::string_view(column[row])
             : std::string_view();
}

// What one routing revision contributes, held until its rows are written.
struct routing_values {
  std::int32_t m_count = 0;
  std::vector<std::string> i;
  std::vector<std::string> r;
  std::vector<entry_column> m;
  std::vector<entry_column> l;
};

class routing_transfer {
 public:
  explicit routing_transfer(tag_t task)
      : call_(task, kDialect), log_(call_.log()) {}

  int run();

 private:
  routing_values read_revision(tag_t revision);
  std::string linked_value(std::string_view entry, const std::string& property);
  void write_rows(const routing_values& values);

  transfer_call call_;
  log::append_log& log_;
  tag_t relation_ = NULLTAG;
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
  if (!call_.open(db_info, {{names::kRoutingMappingPreference,
                             {&mapping_.irm.i, &mapping_.irm.r, &mapping_.irm.m,
                              &mapping_.l}}}))
    return 1;
  relation_ = call_.master_form_relation();

  column_part_ = mapping::build_column_part(
      names::kRoutingTable,
      mapping::mapped_columns(
          {&mapping_.irm.i, &mapping_.irm.r, &mapping_.irm.m, &mapping_.l}));

  log_.printf("att_count:%d\n", targets.count);
  log_.write("insert start\n");
  log_.printf("batch_id:%ld\n", static_cast<long>(call_.batch_id()));
  for (int k = 0; k < targets.count; ++k) {
    if (!is_routing_revision(targets[k])) continue;
    write_rows(read_revision(targets[k]));
  }
  log_.write("end insert");
  return call_.finish();
}

routing_values routing_transfer::read_revision(tag_t revision) {
  routing_values values;
  tag_t item = NULLTAG;
  ITEM_ask_item_of_rev(revision, &item);
  itk::tag_list forms = ask_master_forms(revision, relation_);

  for (const mapping::mapping_pair& pair : mapping_.irm.i)
    values.i.push_back(itk::ask_display_value(item, pair.property.c_str()));
  for (const mapping::mapping_pair& pair : mapping_.irm.r)
    values.r.push_back(itk::ask_display_value(revision, pair.property.c_str()));

  if (forms.count == 0) return values;
  const tag_t form = forms[0];

  for (const mapping::mapping_pair& pair : mapping_.irm.m) {
    const char* property = pair.property.c_str();
    log_.write({"dstr:", log::log_safe(pair.property), " start,\n"});
    display_values found = ask_display_values(form, property);
    // The first property with values fixes the routing's row count.
    if (values.m_count == 0) values.m_count = found.count;
    entry_column column(static_cast<std::size_t>(values.m_count));
    for (int k = 0; k < values.m_count && k < found.count; ++k)
      column[k] = std::string(found.at(k));
    values.m.push_back(std::move(column));
    log_.write({"dstr:", log::log_safe(pair.property), " recorded,\n"});
  }
  log_.write("end form\n");

  for (const mapping::mapping_pair& pair : mapping_.l) {
    log_.write({"dstr:", log::log_safe(pair.property), " start\n"});
    display_values entries = ask_display_values(form, kLinkedItemsProperty);
    entry_column column(static_cast<std::size_t>(values.m_count));
    for (int k = 0; k < values.m_count && k < entries.count; ++k)
      column[k] = linked_value(entries.at(k), pair.property);
    values.l.push_back(std::move(column));
    log_.write("ldvec end\n");
  }
  return values;
}

std::string routing_transfer::linked_value(std::string_view entry,
                                           const std::string& property) {
  std::string value;
  const std::vector<std::string> ids = split_linked_ids(entry);
  for (std::size_t piece = 0; piece < ids.size(); ++piece) {
    tag_t latest = NULLTAG;
    {
      int found = 0;
      itk::itk_block<tag_t> items;
      ITEM_find(ids[piece].c_str(), &found, items.out());
      if (found <= 0 || !items) continue;
      log_.write({"zr3_lywl:", log::log_safe(ids[piece]), " item found\n"});
      ITEM_ask_latest_rev(items[0], &latest);
    }
    itk::tag_list forms = ask_master_forms(latest, relation_);
    if (property == kObjectName) {
      std::string name = itk::ask_display_value(latest, kObjectName);
      log_.write({"object_name:", log::log_safe(name)});
      append_linked_value(piece, name, &value);
    } else if (forms.count > 0) {
      std::string read = itk::ask_display_value(forms[0], property.c_str());
      log_.write({log::log_safe(property), ":", log::log_safe(read), "\n"});
      append_linked_value(piece, read, &value);
    }
  }
  return value;
}

void routing_transfer::write_rows(const routing_values& values) {
  log_.write("insert start\n");
  log_.printf("m_count:%d\n", values.m_count);
  for (int row = 0; row < values.m_count; ++row) {
    mapping::staging_row staged;
    for (const std::string& value : values.i) staged.add(value);
    for (const std::string& value : values.r) staged.add(value);
    for (const entry_column& column : values.m)
      staged.add(element(column, row));
    for (const entry_column& column : values.l)
      staged.add(element(column, row));
    call_.send_row(names::kRoutingTable, column_part_, staged);
  }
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
