/*
 * Reads the mapped property values of item revisions from Teamcenter and arranges them as staging
 * rows for the part and routing tables. The item master path makes one row per accepted target in
 * a single pass. The routing path has two steps: read_revision gathers a revision's values into a
 * routing_values, then row cuts the row of one index out of it without asking the server again.
 * Both take item values first, then the revision's, then the master form's. An optional listener
 * is told of the reads and rows; its presence does not change what a row holds.
 */
#include "transfer/transfer_reads.h"

#include <utility>

#include "names/names.h"
#include "transfer/routing_links.h"

namespace dudiv::transfer {
namespace {

// Values are added without their column names, so the order of the lists (I, R, M) and of the
// pairs inside them is what ties a value to its column.
mapping::staging_row read_item_master_row(
    const mapping::column_mapping_t& mapping, const erp_codes& codes,
    tag_t relation, tag_t revision, read_listener* listener) {
  mapping::staging_row row;
  tag_t item = NULLTAG;
  ITEM_ask_item_of_rev(revision, &item);
  const tag_t form = itk::first_secondary(revision, relation);

  std::string display;
  int status = ITK_ok;
  // Leaves its result in the shared `display` and `status`, so each value must be used before the
  // next call.
  auto read = [&](const mapping::mapping_list& list,
                  const mapping::mapping_pair& pair, tag_t object) {
    const bool given = itk::ask_first_displayable(object, pair.property.c_str(),
                                                  &display, &status);
    tell_read(listener, list, pair, object, pair.property, status, given,
              display);
  };
  for (const mapping::mapping_pair& pair : mapping.i) {
    read(mapping.i, pair, item);
    // Added whether or not a value was delivered; skipping one would shift every later value by a
    // column.
    row.add(display);
  }
  for (const mapping::mapping_pair& pair : mapping.r) {
    read(mapping.r, pair, revision);
    row.add(display);
  }
  // Without a master form the row has no M values at all; the database
  // then refuses its statement, which names the M columns.
  if (form == NULLTAG) return row;

  std::string entry;
  for (const mapping::mapping_pair& pair : mapping.m) {
    read(mapping.m, pair, form);
    // A value without a code adds nothing to the row, but the loop goes on so that the listener
    // hears of every such value. With M values A, B and C where only A has a code, the row gets
    // A's entry, is held back with B, and C is only reported.
    if (item_row_entry(codes, pair.property, display, &entry)) {
      row.add(entry);
      continue;
    }
    if (listener != nullptr) listener->no_erp_code(revision, pair, display);
    if (!row.held_back()) {
      row.hold_back(pair.property, display,
                    itk::ask_string_value(revision, names::kObjectString));
    }
  }
  return row;
}

// A row outside the column reads as empty; the cast turns a negative row into a huge index, which
// fails the same test. The view points into `column` and must not outlive it.
std::string_view element(const entry_column& column, int row) {
  return static_cast<std::size_t>(row) < column.size()
             ? std::string_view(column[row])
             : std::string_view();
}

}  // namespace

std::vector<mapping::staging_row> read_item_master_rows(
    const itk::tag_list& targets, const mapping::column_mapping_t& mapping,
    const erp_codes& codes, tag_t relation, read_listener* listener) {
  return read_item_master_rows(targets.tags.get(), targets.count, mapping,
                               codes, relation, listener);
}

std::vector<mapping::staging_row> read_item_master_rows(
    const tag_t* targets, int count, const mapping::column_mapping_t& mapping,
    const erp_codes& codes, tag_t relation, read_listener* listener) {
  std::vector<mapping::staging_row> rows;
  for (int k = 0; k < count; ++k) {
    // Refused targets leave no gap, so an index into the result need not match the index in
    // `targets`.
    if (!itk::is_transfer_target(targets[k])) continue;
    rows.push_back(
        read_item_master_row(mapping, codes, relation, targets[k], listener));
    if (listener != nullptr)
      listener->row_made(names::kPartTable, targets[k], rows.back());
  }
  return rows;
}

bool is_routing_revision(tag_t object) {
  std::string class_name = itk::ask_class_name(object);
  return itk::contains(class_name, names::kRoutingClassPart) &&
         itk::is_transfer_class(class_name);
}

routing_values routing_reader::read_revision(tag_t revision) {
  routing_values values;
  values.revision = revision;
  tag_t item = NULLTAG;
  ITEM_ask_item_of_rev(revision, &item);
  itk::tag_list forms = itk::ask_secondaries(revision, relation_);

  std::string read;
  int status = ITK_ok;
  for (const mapping::mapping_pair& pair : mapping_.irm.i) {
    const bool given =
        itk::ask_display_value(item, pair.property.c_str(), &read, &status);
    tell_read(listener_, mapping_.irm.i, pair, item, pair.property, status,
              given, read);
    values.i.push_back(read);
  }
  for (const mapping::mapping_pair& pair : mapping_.irm.r) {
    const bool given =
        itk::ask_display_value(revision, pair.property.c_str(), &read, &status);
    tell_read(listener_, mapping_.irm.r, pair, revision, pair.property, status,
              given, read);
    values.r.push_back(read);
  }

  const tag_t form = forms.count > 0 ? forms[0] : NULLTAG;
  std::vector<int> m_counts;
  // Stays -1 when there is no form or no L mapping, which the listener can tell from a list that
  // was read and had 0 entries.
  int linked_entries = -1;
  if (form != NULLTAG) {
    for (const mapping::mapping_pair& pair : mapping_.irm.m) {
      const char* property = pair.property.c_str();
      log_.write({"dstr:", log::log_safe(pair.property), " start,\n"});
      itk::display_values found = itk::ask_display_values(form, property);
      tell_read(listener_, mapping_.irm.m, pair, form, pair.property,
                found.status, found.count > 0,
                found.count > 0 ? found.at(0) : std::string_view());
      if (listener_ != nullptr) m_counts.push_back(found.count);
      // The first property with values fixes the routing's row count.
      if (values.m_count == 0) values.m_count = found.count;
      // With value counts 0, 3, 5 and 2, m_count becomes 3 at the second property: the columns get
      // 0, 3, 3 and 3 elements, the third loses two values and the fourth ends with an empty one.
      entry_column column(static_cast<std::size_t>(values.m_count));
      for (int k = 0; k < values.m_count && k < found.count; ++k)
        column[k] = std::string(found.at(k));
      values.m.push_back(std::move(column));
      log_.write({"dstr:", log::log_safe(pair.property), " recorded,\n"});
    }
    log_.write("end form\n");

    // Must follow the M loop, which settles m_count. Entry k of the linked list belongs to row k;
    // entries past m_count are not looked up, and with m_count 0 none are.
    for (const mapping::mapping_pair& pair : mapping_.l) {
      log_.write({"dstr:", log::log_safe(pair.property), " start\n"});
      itk::display_values entries =
          itk::ask_display_values(form, names::kLinkedItemsProperty);
      linked_entries = entries.count;
      entry_column column(static_cast<std::size_t>(values.m_count));
      for (int k = 0; k < values.m_count && k < entries.count; ++k)
        column[k] = linked_value(k, entries.at(k), pair);
      values.l.push_back(std::move(column));
      log_.write("ldvec end\n");
    }
  }
  // Sent without a form too; the pointer to m_counts is good only during this call.
  if (listener_ != nullptr)
    listener_->routing_read(
        {revision, form, values.m_count, &m_counts, linked_entries});
  return values;
}

// Resolves each id in the entry to the latest revision of its item and joins the values read there
// into one text.
std::string routing_reader::linked_value(int k, std::string_view entry,
                                         const mapping::mapping_pair& pair) {
  const std::string& property = pair.property;
  std::string value;
  const std::vector<std::string> ids = split_linked_ids(entry);
  for (std::size_t piece = 0; piece < ids.size(); ++piece) {
    tag_t latest = NULLTAG;
    {
      int found = 0;
      itk::itk_block<tag_t> items;
      ITEM_find(ids[piece].c_str(), &found, items.out());
      // An id without an item is skipped but still uses up its index: if the second of three ids
      // is missing, append_linked_value is called with pieces 0 and 2.
      if (found <= 0 || !items) {
        if (listener_ != nullptr)
          listener_->linked_item(k, ids[piece], false, NULLTAG);
        continue;
      }
      log_.write({"zr3_lywl:", log::log_safe(ids[piece]), " item found\n"});
      ITEM_ask_latest_rev(items[0], &latest);
      if (listener_ != nullptr)
        listener_->linked_item(k, ids[piece], true, latest);
    }
    itk::tag_list forms = itk::ask_secondaries(latest, relation_);
    std::string read;
    int status = ITK_ok;
    // The name comes from the revision itself and needs no form; other properties come from its
    // first form, and without one the id adds nothing.
    if (property == names::kObjectName) {
      const bool given =
          itk::ask_display_value(latest, names::kObjectName, &read, &status);
      tell_read(listener_, mapping_.l, pair, latest, names::kObjectName, status,
                given, read);
      log_.write({"object_name:", log::log_safe(read)});
      append_linked_value(piece, read, &value);
    } else if (forms.count > 0) {
      const bool given =
          itk::ask_display_value(forms[0], property.c_str(), &read, &status);
      tell_read(listener_, mapping_.l, pair, forms[0], property, status, given,
                read);
      log_.write({log::log_safe(property), ":", log::log_safe(read), "\n"});
      append_linked_value(piece, read, &value);
    }
  }
  return value;
}

mapping::staging_row routing_reader::row(const routing_values& values,
                                         int k) const {
  mapping::staging_row staged;
  for (const std::string& value : values.i) staged.add(value);
  for (const std::string& value : values.r) staged.add(value);
  for (const entry_column& column : values.m) staged.add(element(column, k));
  for (const entry_column& column : values.l) staged.add(element(column, k));
  if (listener_ != nullptr)
    listener_->row_made(names::kRoutingTable, values.revision, staged);
  return staged;
}

}  // namespace dudiv::transfer
