#include "loss_checks.h"

#include <algorithm>
#include <set>
#include <string_view>
#include <utility>

#include "fixture_input.h"
#include "itk/itk_support.h"
#include "mapping/bom_mapping.h"
#include "mapping/column_mapping.h"
#include "mapping/routing_mapping.h"
#include "names/names.h"
#include "stand_in.h"
#include "status.h"
#include "structure_reader.h"
#include "text/server_text.h"
#include "transfer/erp_code.h"
#include "transfer/routing_links.h"
#include "transfer/zr_erp_bom.h"

namespace dudiv::tool {
namespace {

// A UTF-8 text with every full-width form (U+FF01 to U+FF5E, the
// ideographic space U+3000) as its ASCII character, or (`to_full`) the
// other way round.
std::string width_changed(const std::string& text, bool to_full) {
  std::string out;
  for (std::size_t k = 0; k < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[k]);
    if (!to_full && c == 0xE3 && text.compare(k, 3, "\xE3\x80\x80") == 0) {
      out += ' ';
      k += 3;
    } else if (!to_full && c == 0xEF && k + 2 < text.size()) {
      const unsigned cp =
          ((c & 0x0Fu) << 12) |
          ((static_cast<unsigned char>(text[k + 1]) & 0x3Fu) << 6) |
          (static_cast<unsigned char>(text[k + 2]) & 0x3Fu);
      if (cp >= 0xFF01 && cp <= 0xFF5E) {
        out += static_cast<char>(cp - 0xFEE0);
      } else {
        out.append(text, k, 3);
      }
      k += 3;
    } else if (to_full && c >= 0x20 && c < 0x7F) {
      const unsigned cp = c == 0x20 ? 0x3000u : c + 0xFEE0u;
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
      ++k;
    } else {
      out += text[k++];
    }
  }
  return out;
}

std::string ascii_cased(std::string text, bool upper) {
  for (char& c : text) {
    if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

std::string trimmed(std::string_view text);  // below

// Why a display value without code is no typing slip of the table's: the
// table's display text it matches but for blanks around it, case or
// full-width forms, as " (...)" for the finding; "" when none matches.
std::string near_code(const transfer::erp_codes& codes,
                      const std::string& property,
                      const std::string& display_server) {
  const std::string display = utf8(display_server);
  const std::string bare = trimmed(display);
  const struct {
    std::string text;
    const char* differs;
  } candidates[] = {
      {bare, "surrounding blanks"},
      {bare + " ", "surrounding blanks"},
      {" " + bare, "surrounding blanks"},
      {" " + bare + " ", "surrounding blanks"},
      {ascii_cased(bare, false), "case"},
      {ascii_cased(bare, true), "case"},
      {width_changed(bare, false), "full-width forms"},
      {width_changed(bare, true), "full-width forms"},
  };
  for (const auto& candidate : candidates) {
    if (candidate.text == display) continue;
    std::string server;
    if (!text::utf8_to_server(candidate.text, &server)) continue;
    if (codes.code(property, server))
      return " (its code table holds " + shown("\"" + candidate.text + "\"") +
             ": they differ only in " + candidate.differs + ")";
  }
  return "";
}

// The names the transfers look for, spelt as they spell them.
constexpr char kRoutingClassPart[] = "ZR3_GYLX";
constexpr char kLinkedItemsProperty[] = "zr3_lywl";
constexpr char kObjectName[] = "object_name";
constexpr char kStoredValueProperty[] = "zr3_scbm";
constexpr char kItemId[] = "item_id";

// A property the object does not have, as the stand-in answers it.
constexpr int kNoSuchProperty = host::stand_in_status::kNoSuchProperty;

// The preferences whose values are checked, in the order they are
// reported.
enum preference_index { kPart = 0, kBom = 1, kRouting = 2 };
const char* const kPreferences[] = {names::kMappingPreference,
                                    names::kBomMappingPreference,
                                    names::kRoutingMappingPreference};

// One property read by the call the transfer makes for it.
struct read_result {
  int status = ITK_ok;
  std::string text;                 // list reads: the first value
  std::vector<std::string> values;  // list reads only
};

// AOM_UIF_ask_value: the display text.
read_result ask_display(tag_t object, const std::string& property) {
  read_result r;
  itk::itk_block<char> text;
  r.status = AOM_UIF_ask_value(object, property.c_str(), text.out());
  if (text) r.text = text.get();
  return r;
}

// AOM_ask_value_string: the stored value.
read_result ask_stored(tag_t object, const std::string& property) {
  read_result r;
  itk::itk_block<char> text;
  r.status = AOM_ask_value_string(object, property.c_str(), text.out());
  if (text) r.text = text.get();
  return r;
}

// AOM_ask_displayable_values: every display value.
read_result ask_list(tag_t object, const std::string& property) {
  read_result r;
  int count = 0;
  itk::itk_block<char*> values;
  r.status = AOM_ask_displayable_values(object, property.c_str(), &count,
                                        values.out());
  if (!values || count < 0) count = 0;
  for (int k = 0; k < count; ++k)
    r.values.emplace_back(values[k] != nullptr ? values[k] : "");
  if (count > 0 && values[0] != nullptr) r.text = values[0];
  return r;
}

bool is_routing_revision(tag_t object) {
  const std::string class_name = itk::ask_class_name(object);
  return itk::contains(class_name, kRoutingClassPart) &&
         itk::is_transfer_class(class_name);
}

std::string trimmed(std::string_view text) {
  const std::size_t begin = text.find_first_not_of(" \t");
  if (begin == std::string_view::npos) return std::string();
  const std::size_t end = text.find_last_not_of(" \t");
  return std::string(text.substr(begin, end - begin + 1));
}

// A mapping value read on one kind of object: the objects read, and
// whether any of them has the property.
struct property_use {
  const char* kind = "";
  std::string property;
  std::string column;
  std::set<tag_t> read;
  bool carried = false;
};

class transfer_reader : private structure_visitor {
 public:
  explicit transfer_reader(const std::vector<std::string>& object_keys)
      : object_keys_(object_keys) {}

  loss_report read();

 private:
  // A BOM line descended into: its revision's rows being gathered.
  struct bom_frame {
    tag_t line = NULLTAG;
    std::size_t row = 0;
    std::vector<std::pair<std::string, std::string>> bom_values;
    transfer::child_columns children_columns;
  };

  void read_stock(const itk::tag_list& targets);
  void read_bom(const itk::tag_list& targets);
  // The structure's lines, as structure_reader hands them over.
  void reached(const structure_line& line) override;
  void left(const structure_line& line) override;
  void enter(const structure_line& line);
  void read_child(bom_frame& parent, const structure_line& child);
  void read_routing(const itk::tag_list& targets);
  void read_routing_revision(tag_t revision);
  std::string linked_value(std::string_view entry,
                           const mapping::mapping_pair& pair);
  void check_links(tag_t revision, const read_result& entries, int rows);
  void check_lengths(tag_t revision, tag_t form, int rows);

  // A read of `pair` (of preference `preference`) on `object`.
  void note(int preference, const mapping::mapping_pair& pair, const char* kind,
            tag_t object, int status);
  // The PART_INFO_TABLE row of `revision` as its transfer sends it, each
  // value read with `ask` (the item master transfer's first display value,
  // the BOM walk's display text); false when the row is held back.
  using reader = read_result (*)(tag_t, const std::string&);
  bool item_row(const mapping::mapping_list& i, const mapping::mapping_list& r,
                const mapping::mapping_list& m, reader ask, tag_t item,
                tag_t revision, tag_t form,
                std::vector<std::pair<std::string, std::string>>* values);
  // One master-form value of an item row: false when it has no ERP code.
  bool item_entry(const mapping::mapping_pair& pair, tag_t revision,
                  const std::string& display, std::string* entry);
  void send(const char* table, const std::string& column,
            const std::string& value, std::size_t row);
  std::size_t row_of(tag_t revision);
  std::string label(tag_t revision);
  void add(const std::string& first, const std::string& value_server,
           const std::string& what);
  std::string value_of(int preference, const mapping::mapping_pair& pair);
  const std::vector<std::string>& item_ids();

  const std::vector<std::string>& object_keys_;
  loss_report report_;
  std::set<std::string> lines_seen_;
  std::vector<std::string> preferences_[3];
  std::map<std::pair<int, int>, property_use> uses_;
  transfer::erp_codes codes_;
  bool runs_stock_ = false;
  bool runs_routing_ = false;

  mapping::column_mapping_t part_;
  mapping::bom_column_mapping_t bom_;
  mapping::routing_mapping routing_;

  // The BOM walk: one over all targets, as the transfer's, so that each
  // revision is read once; also where every master form is found.
  structure_reader structure_;
  std::vector<bom_frame> path_;

  std::map<tag_t, std::size_t> rows_;
  bool ids_known_ = false;
  std::vector<std::string> ids_;
};

loss_report transfer_reader::read() {
  host::server& server = host::server::get();
  bool bom = false;
  for (const std::string& handler : server.workflow_handlers()) {
    runs_stock_ = runs_stock_ || handler == names::kStockHandler;
    bom = bom || handler == names::kBomHandler;
    runs_routing_ = runs_routing_ || handler == names::kRoutingHandler;
  }
  if (!runs_stock_ && !bom && !runs_routing_) return std::move(report_);

  const mapping_preferences prefs = read_mapping_preferences();
  preferences_[kPart] = prefs.part;
  preferences_[kBom] = prefs.bom;
  preferences_[kRouting] = prefs.routing;
  part_ = part_mapping_of(prefs);
  bom_ = bom_mapping_of(prefs);
  routing_ = routing_mapping_of(prefs);
  // The values the transfers leave out are check_command's to report.
  codes_ = site_erp_codes();

  const itk::tag_list targets =
      itk::ask_root_attachments(server.task(), EPM_target_attachment);
  if (runs_stock_) read_stock(targets);
  if (bom) read_bom(targets);
  if (runs_routing_) read_routing(targets);

  // The properties no object of their kind has, before what was found on
  // single objects, in preference order.
  std::vector<std::string> lines;
  for (const auto& [key, use] : uses_) {
    if (use.read.empty() || use.carried) continue;
    const mapping::mapping_pair pair{use.property, use.column, key.second};
    const std::size_t n = use.read.size();
    lines.push_back(std::string(kPreferences[key.first]) + ": " +
                    shown_server(value_of(key.first, pair)) + ": " +
                    (n == 1 ? std::string("the one ") + use.kind +
                                  " the transfers read does not have"
                            : "none of the " + plural(n, use.kind) +
                                  " the transfers read has") +
                    " the property " + shown_server(use.property) + ": " +
                    shown_server(use.column) + " is written empty");
  }
  lines.insert(lines.end(), report_.lines.begin(), report_.lines.end());
  report_.lines = std::move(lines);
  return std::move(report_);
}

// ---- zr_stock_send_erp: the target revisions ------------------------------

void transfer_reader::read_stock(const itk::tag_list& targets) {
  for (int k = 0; k < targets.count; ++k) {
    const tag_t revision = targets[k];
    if (!itk::is_transfer_target(revision)) continue;
    tag_t item = NULLTAG;
    ITEM_ask_item_of_rev(revision, &item);
    const tag_t form = structure_.master_form(revision);
    const std::size_t row = row_of(revision);
    std::vector<std::pair<std::string, std::string>> values;
    const bool held_back = !item_row(part_.i, part_.r, part_.m, ask_list, item,
                                     revision, form, &values);
    // A held-back row sends nothing.
    if (held_back) continue;
    for (const auto& [column, value] : values)
      send(names::kPartTable, column, value, row);
  }
}

// ---- zr_bom_send_erp: the structures below the targets ------------------

void transfer_reader::read_bom(const itk::tag_list& targets) {
  for (int k = 0; k < targets.count; ++k) {
    if (itk::is_transfer_target(targets[k])) structure_.walk(targets[k], *this);
  }
}

void transfer_reader::reached(const structure_line& line) {
  if (line.walk == line_walk::no_view || line.walk == line_walk::no_window) {
    if (line.view.count > 0) {
      add(names::kBomHandler, label(line.revision),
          "no BOM view of type view (" +
              std::string(line.view.count == 1 ? "its BOM view is"
                                               : "its BOM views are") +
              " of another type): the BOM transfer passes it over and "
              "writes none of its structure");
    } else if (!runs_stock_ &&
               !(runs_routing_ && is_routing_revision(line.revision))) {
      // Without any structure it is a part of its own; the item master
      // or routing transfer writes it when the workflow runs them.
      add(names::kBomHandler, label(line.revision),
          "no BOM view of type view: the BOM transfer passes it over, and "
          "no other transfer of the workflow writes it");
    }
    return;
  }
  // Every child line adds its entries to its parent's row, whether or not
  // its own revision is descended into.
  if (line.parent != kNoParent) read_child(path_.back(), line);
  if (line.walk == line_walk::descended) enter(line);
}

void transfer_reader::enter(const structure_line& line) {
  const tag_t revision = line.revision;
  path_.emplace_back();
  bom_frame& frame = path_.back();
  frame.line = line.line;
  frame.row = row_of(revision);

  tag_t item = NULLTAG;
  ITEM_ask_item_of_rev(revision, &item);
  const tag_t form = line.master_form;

  // The item row.
  std::vector<std::pair<std::string, std::string>> values;
  const bool held_back = !item_row(bom_.i, bom_.r, bom_.m, ask_display, item,
                                   revision, form, &values);
  if (!held_back) {
    for (const auto& [column, value] : values)
      send(names::kPartTable, column, value, frame.row);
  }

  // The BOM row's own values.
  for (const mapping::mapping_pair& pair : bom_.fi) {
    const read_result r = ask_display(item, pair.property);
    note(kBom, pair, "parent item", item, r.status);
    frame.bom_values.emplace_back(pair.column, r.text);
  }
  for (const mapping::mapping_pair& pair : bom_.fr) {
    const read_result r = ask_display(revision, pair.property);
    note(kBom, pair, "parent revision", revision, r.status);
    frame.bom_values.emplace_back(pair.column, r.text);
  }
  if (form != NULLTAG) {
    for (const mapping::mapping_pair& pair : bom_.fm) {
      const read_result r = ask_display(form, pair.property);
      note(kBom, pair, "parent master form", form, r.status);
      frame.bom_values.emplace_back(pair.column, r.text);
    }
  }
  frame.children_columns = transfer::child_columns(bom_.child_column_count());
}

void transfer_reader::read_child(bom_frame& parent,
                                 const structure_line& child) {
  const tag_t child_line = child.line;
  const tag_t child_revision = child.revision;
  tag_t item = NULLTAG;
  ITEM_ask_item_of_rev(child_revision, &item);
  const tag_t form = child.master_form;

  transfer::child_columns& columns = parent.children_columns;
  columns.next_line();
  for (const mapping::mapping_pair& pair : bom_.ci) {
    const read_result r = ask_display(item, pair.property);
    note(kBom, pair, "child item", item, r.status);
    columns.add(r.text);
  }
  for (const mapping::mapping_pair& pair : bom_.cr) {
    const read_result r = ask_display(child_revision, pair.property);
    note(kBom, pair, "child revision", child_revision, r.status);
    columns.add(r.text);
  }
  if (form != NULLTAG) {
    for (const mapping::mapping_pair& pair : bom_.cm) {
      const read_result r = pair.property == kStoredValueProperty
                                ? ask_stored(form, pair.property)
                                : ask_display(form, pair.property);
      note(kBom, pair, "child master form", form, r.status);
      columns.add(r.text);
    }
  } else {
    columns.skip(bom_.cm.size());
  }
  for (const mapping::mapping_pair& pair : bom_.cb) {
    const read_result r = ask_display(child_line, pair.property);
    note(kBom, pair, "child BOM line", child_line, r.status);
    columns.add(r.text);
  }
}

void transfer_reader::left(const structure_line&) {
  bom_frame& frame = path_.back();
  std::size_t k = 0;
  const std::vector<std::string>& texts = frame.children_columns.texts();
  for (const mapping::mapping_list* list :
       {&bom_.ci, &bom_.cr, &bom_.cm, &bom_.cb}) {
    for (const mapping::mapping_pair& pair : *list) {
      if (k < texts.size())
        frame.bom_values.emplace_back(pair.column, texts[k]);
      ++k;
    }
  }
  for (const mapping::mapping_pair& pair : bom_.b) {
    const read_result r = ask_display(frame.line, pair.property);
    note(kBom, pair, "BOM line", frame.line, r.status);
    frame.bom_values.emplace_back(pair.column, r.text);
  }
  for (const auto& [column, value] : frame.bom_values)
    send(names::kBomTable, column, value, frame.row);
  path_.pop_back();
}

// ---- zr_routing_send_erp: the routing revisions ---------------------------

void transfer_reader::read_routing(const itk::tag_list& targets) {
  for (int k = 0; k < targets.count; ++k) {
    if (is_routing_revision(targets[k])) read_routing_revision(targets[k]);
  }
}

void transfer_reader::read_routing_revision(tag_t revision) {
  tag_t item = NULLTAG;
  ITEM_ask_item_of_rev(revision, &item);
  const tag_t form = structure_.master_form(revision);
  const std::size_t row = row_of(revision);

  std::vector<std::pair<std::string, std::string>> fixed;
  for (const mapping::mapping_pair& pair : routing_.irm.i) {
    const read_result r = ask_display(item, pair.property);
    note(kRouting, pair, "routing item", item, r.status);
    fixed.emplace_back(pair.column, r.text);
  }
  for (const mapping::mapping_pair& pair : routing_.irm.r) {
    const read_result r = ask_display(revision, pair.property);
    note(kRouting, pair, "routing revision", revision, r.status);
    fixed.emplace_back(pair.column, r.text);
  }
  if (form == NULLTAG) return;

  // The first M property with values fixes the number of rows.
  int rows = 0;
  std::vector<std::pair<std::string, std::vector<std::string>>> entries;
  for (const mapping::mapping_pair& pair : routing_.irm.m) {
    read_result r = ask_list(form, pair.property);
    note(kRouting, pair, "routing master form", form, r.status);
    if (rows == 0) rows = static_cast<int>(r.values.size());
    entries.emplace_back(pair.column, std::move(r.values));
  }
  if (!routing_.l.empty()) {
    const read_result links = ask_list(form, kLinkedItemsProperty);
    check_links(revision, links, rows);
    for (const mapping::mapping_pair& pair : routing_.l) {
      std::vector<std::string> column;
      for (int k = 0; k < rows && k < static_cast<int>(links.values.size());
           ++k)
        column.push_back(linked_value(links.values[k], pair));
      entries.emplace_back(pair.column, std::move(column));
    }
  }
  check_lengths(revision, form, rows);

  for (int k = 0; k < rows; ++k) {
    for (const auto& [column, value] : fixed)
      send(names::kRoutingTable, column, value, row);
    for (const auto& [column, values] : entries) {
      send(names::kRoutingTable, column,
           static_cast<std::size_t>(k) < values.size() ? values[k] : "", row);
    }
  }
}

std::string transfer_reader::linked_value(std::string_view entry,
                                          const mapping::mapping_pair& pair) {
  std::string value;
  const std::vector<std::string> ids = transfer::split_linked_ids(entry);
  for (std::size_t piece = 0; piece < ids.size(); ++piece) {
    tag_t latest = NULLTAG;
    {
      int found = 0;
      itk::itk_block<tag_t> items;
      ITEM_find(ids[piece].c_str(), &found, items.out());
      if (found <= 0 || !items) continue;
      ITEM_ask_latest_rev(items[0], &latest);
    }
    const std::string what = "item " + shown_server(ids[piece]);
    if (pair.property == kObjectName) {
      const read_result r = ask_display(latest, kObjectName);
      if (latest == NULLTAG) {
        add(names::kRoutingMappingPreference, value_of(kRouting, pair),
            what + " has no revision: its entries in " +
                shown_server(pair.column) + " stay empty");
      } else if (r.status == kNoSuchProperty) {
        add(names::kRoutingMappingPreference, value_of(kRouting, pair),
            shown_server(label(latest)) + " (the latest revision of " + what +
                ") has no " + shown_server(pair.property) +
                ": its entries in " + shown_server(pair.column) +
                " stay empty");
      }
      transfer::append_linked_value(piece, r.text, &value);
      continue;
    }
    const tag_t form = structure_.master_form(latest);
    if (form == NULLTAG) continue;
    const read_result r = ask_display(form, pair.property);
    if (r.status == kNoSuchProperty) {
      add(names::kRoutingMappingPreference, value_of(kRouting, pair),
          "the master form of " + shown_server(label(latest)) +
              " (the latest revision of " + what + ") has no " +
              shown_server(pair.property) + ": its entries in " +
              shown_server(pair.column) + " stay empty");
    }
    transfer::append_linked_value(piece, r.text, &value);
  }
  return value;
}

// The ids of the entries that the rows read which name no item.
void transfer_reader::check_links(tag_t revision, const read_result& entries,
                                  int rows) {
  for (int k = 0; k < rows && k < static_cast<int>(entries.values.size());
       ++k) {
    for (const std::string& id :
         transfer::split_linked_ids(entries.values[k])) {
      if (id.empty()) continue;  // names nothing, and means nothing
      int found = 0;
      itk::itk_block<tag_t> items;
      ITEM_find(id.c_str(), &found, items.out());
      if (found > 0 && items) continue;
      std::string near;
      const std::string folded = ascii_lower(trimmed(id));
      for (const std::string& known : item_ids()) {
        if (ascii_lower(known) != folded) continue;
        const bool blanks = trimmed(id) != id;
        const bool cased = trimmed(id) != known;
        near = " (" + shown_server(known) +
               (cased && blanks ? " in another case and without the blanks"
                : blanks        ? " without the blanks"
                                : " in another case") +
               ")";
        break;
      }
      add(kLinkedItemsProperty, "\"" + id + "\"",
          "no item has exactly this id" + near + ": entry " +
              std::to_string(k) + " of " + shown_server(label(revision)) +
              " links nothing for it");
    }
  }
}

// The lists the rows are made of, which the transfer cuts or pads to the
// first M property's count. A zr3_lywl shorter than the rows reads as
// entries that name no item, as an empty entry does: only a longer one
// loses links.
void transfer_reader::check_lengths(tag_t revision, tag_t form, int rows) {
  std::vector<std::pair<std::string, std::size_t>> lengths;
  auto measure = [&](const std::string& property) {
    for (const auto& known : lengths)
      if (known.first == property) return;
    lengths.emplace_back(property, ask_list(form, property).values.size());
  };
  for (const mapping::mapping_pair& pair : routing_.irm.m)
    measure(pair.property);
  const std::size_t row_count = static_cast<std::size_t>(rows);
  bool unequal = false;
  for (const auto& length : lengths)
    unequal = unequal || length.second != lengths.front().second;
  if (!routing_.l.empty()) {
    const std::size_t links =
        ask_list(form, kLinkedItemsProperty).values.size();
    if (links > row_count) {
      lengths.emplace_back(kLinkedItemsProperty, links);
      unequal = true;
    }
  }
  if (!unequal) return;
  bool shorter = false;
  bool longer = false;
  std::string listed;
  for (const auto& [property, length] : lengths) {
    shorter = shorter || length < row_count;
    longer = longer || length > row_count;
    listed += (listed.empty() ? "" : ", ") + shown_server(property) + " " +
              std::to_string(length);
  }
  std::string what =
      "the lists of its master form differ in length (" + listed +
      "): it gets " +
      (rows == 0 ? std::string("no row") : plural(row_count, "row"));
  if (shorter) what += ", the shorter lists give empty values";
  if (longer)
    what += std::string(shorter ? " and" : ",") +
            " the rest of the longer ones is left out";
  add(names::kRoutingMappingPreference, label(revision), what);
}

// ---- what every transfer shares --------------------------------------------

void transfer_reader::note(int preference, const mapping::mapping_pair& pair,
                           const char* kind, tag_t object, int status) {
  if (object == NULLTAG) return;  // nothing was there to read
  property_use& use = uses_[{preference, pair.position}];
  if (use.carried) return;  // the objects are counted only for the report
  use.kind = kind;
  use.property = pair.property;
  use.column = pair.column;
  use.read.insert(object);
  use.carried = status != kNoSuchProperty;
}

bool transfer_reader::item_row(
    const mapping::mapping_list& i, const mapping::mapping_list& r,
    const mapping::mapping_list& m, reader ask, tag_t item, tag_t revision,
    tag_t form, std::vector<std::pair<std::string, std::string>>* values) {
  for (const mapping::mapping_pair& pair : i) {
    const read_result read = ask(item, pair.property);
    note(kPart, pair, "item", item, read.status);
    values->emplace_back(pair.column, read.text);
  }
  for (const mapping::mapping_pair& pair : r) {
    const read_result read = ask(revision, pair.property);
    note(kPart, pair, "revision", revision, read.status);
    values->emplace_back(pair.column, read.text);
  }
  if (form == NULLTAG) return true;
  bool sent = true;
  std::string entry;
  for (const mapping::mapping_pair& pair : m) {
    const read_result read = ask(form, pair.property);
    note(kPart, pair, "master form", form, read.status);
    if (item_entry(pair, revision, read.text, &entry)) {
      values->emplace_back(pair.column, entry);
    } else {
      sent = false;
    }
  }
  return sent;
}

bool transfer_reader::item_entry(const mapping::mapping_pair& pair,
                                 tag_t revision, const std::string& display,
                                 std::string* entry) {
  if (transfer::item_row_entry(codes_, pair.property, display, entry))
    return true;
  add(names::kMappingPreference, value_of(kPart, pair),
      shown_server(label(revision)) + " shows " + shown_server(display) +
          " for " + shown_server(pair.property) + ", which has no ERP code" +
          near_code(codes_, pair.property, display) +
          ": its PART_INFO_TABLE row is held back");
  return false;
}

void transfer_reader::send(const char* table, const std::string& column,
                           const std::string& value, std::size_t row) {
  sent_value sent;
  sent.bytes = value.size();
  for (std::size_t k = 0; k < value.size();
       k += std::max<std::size_t>(1, text::char_length(value, k)))
    ++sent.characters;
  std::u16string units;
  sent.utf16_units =
      text::server_to_utf16(value, &units) ? units.size() : sent.characters;
  sent.row = row;
  report_.sent[table][ascii_lower(column)].push_back(sent);
}

std::size_t transfer_reader::row_of(tag_t revision) {
  const auto found = rows_.find(revision);
  if (found != rows_.end()) return found->second;
  report_.row_labels.push_back(label(revision));
  rows_.emplace(revision, report_.row_labels.size() - 1);
  return report_.row_labels.size() - 1;
}

std::string transfer_reader::label(tag_t revision) {
  std::string name = itk::ask_display_value(revision, names::kObjectString);
  if (name.empty()) {
    // The fixture key is UTF-8; the label is server text.
    text::utf8_to_server(host::server::get().key_of(revision), &name);
  }
  return name;
}

void transfer_reader::add(const std::string& first,
                          const std::string& value_server,
                          const std::string& what) {
  std::string line = finding(first, value_server, what);
  if (lines_seen_.insert(line).second) report_.lines.push_back(line);
}

std::string transfer_reader::value_of(int preference,
                                      const mapping::mapping_pair& pair) {
  const std::vector<std::string>& values = preferences_[preference];
  return pair.position >= 0 &&
                 static_cast<std::size_t>(pair.position) < values.size()
             ? values[static_cast<std::size_t>(pair.position)]
             : pair.property + "=" + pair.column;
}

// The ids ITEM_find would find: of the fixture's objects that are no
// revision, the stored item_id.
const std::vector<std::string>& transfer_reader::item_ids() {
  if (ids_known_) return ids_;
  ids_known_ = true;
  const host::server& server = host::server::get();
  for (const std::string& key : object_keys_) {
    const tag_t object = server.tag_of(key);
    if (object == NULLTAG) continue;
    tag_t item = NULLTAG;
    ITEM_ask_item_of_rev(object, &item);
    if (item != NULLTAG) continue;
    const read_result id = ask_stored(object, kItemId);
    if (id.status == ITK_ok) ids_.push_back(id.text);
  }
  return ids_;
}

// How a database counts a column's length, where it bounds it.
enum class length_unit { none, characters, utf16_units, bytes };

length_unit unit_of(const staging::odbc_column& column,
                    staging::driver_kind kind) {
  if (!column.size || *column.size <= 0) return length_unit::none;
  const std::string type = ascii_lower(column.type_name);
  switch (kind) {
    case staging::driver_kind::postgresql:
      // varchar(n) and char(n) count characters; text is not bounded.
      if (type == "varchar" || type == "bpchar" || type == "char" ||
          type == "character varying" || type == "character")
        return length_unit::characters;
      return length_unit::none;
    case staging::driver_kind::sql_server:
    case staging::driver_kind::freetds:
      // A (max) column gives 0 or more than any bounded one holds.
      if (*column.size > 8000) return length_unit::none;
      if (type == "nvarchar" || type == "nchar")
        return length_unit::utf16_units;
      if (type == "varchar" || type == "char") return length_unit::bytes;
      return length_unit::none;
    case staging::driver_kind::sqlite:  // keeps a value of any length
    case staging::driver_kind::other:   // its rules are not known here
      break;
  }
  return length_unit::none;
}

}  // namespace

std::string finding(const std::string& first, const std::string& value_server,
                    const std::string& what) {
  return first + ": " + shown_server(value_server) + ": " + what;
}

loss_report read_as_the_transfers(const std::vector<std::string>& object_keys) {
  transfer_reader reader(object_keys);
  return reader.read();
}

std::vector<std::string> length_findings(const loss_report& report,
                                         const staging_table& table,
                                         const mapping_entry& entry,
                                         const staging::odbc_column& column,
                                         staging::driver_kind kind) {
  const length_unit unit = unit_of(column, kind);
  if (unit == length_unit::none) return {};
  const auto in_table = report.sent.find(table.name);
  if (in_table == report.sent.end()) return {};
  const auto values = in_table->second.find(ascii_lower(entry.column));
  if (values == in_table->second.end()) return {};
  const std::size_t limit = static_cast<std::size_t>(*column.size);
  std::size_t longer = 0;
  const sent_value* longest = nullptr;
  auto length = [unit](const sent_value& v) {
    return unit == length_unit::bytes         ? v.bytes
           : unit == length_unit::utf16_units ? v.utf16_units
                                              : v.characters;
  };
  for (const sent_value& value : values->second) {
    if (length(value) <= limit) continue;
    ++longer;
    if (longest == nullptr || length(value) > length(*longest))
      longest = &value;
  }
  if (longest == nullptr) return {};
  const char* units = unit == length_unit::bytes ? "byte" : "character";
  const std::string what =
      std::string(table.name) + "." + shown_server(entry.column) + " (" +
      shown_server(column.type_name) + ") holds " + plural(limit, units) +
      "; " +
      (longer == 1 ? "1 value is" : std::to_string(longer) + " values are") +
      " longer, the longest " + plural(length(*longest), units) + " (" +
      shown_server(report.row_labels[longest->row]) + ")";
  return {finding(table.preference, entry.value, what)};
}

}  // namespace dudiv::tool
