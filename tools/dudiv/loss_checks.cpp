#include "loss_checks.h"

#include <algorithm>
#include <iterator>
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
#include "text/server_text.h"
#include "transfer/erp_code.h"
#include "transfer/read_listener.h"
#include "transfer/read_phases.h"
#include "transfer/transfer_reads.h"

namespace dudiv::tool {
namespace {

// A UTF-8 text with every full-width form (U+FF01 to U+FF5E, the
// ideographic space U+3000) as its ASCII character, or (`to_full`) the
// other way round.
std::string width_changed(const std::string& text, bool to_full) {
  std::string out;
  for (std::size_t k = 0; k < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[k]);
    // The ideographic space lies outside the block of the other full-width forms, so its three
    // bytes are matched on their own.
    if (!to_full && c == 0xE3 && text.compare(k, 3, "\xE3\x80\x80") == 0) {
      out += ' ';
      k += 3;
    } else if (!to_full && c == 0xEF && k + 2 < text.size()) {
      // Decodes a three-byte UTF-8 character: EF BC A1 is U+FF21, and less 0xFEE0 that is 0x41,
      // "A".
      const unsigned cp =
          ((c & 0x0Fu) << 12) |
          ((static_cast<unsigned char>(text[k + 1]) & 0x3Fu) << 6) |
          (static_cast<unsigned char>(text[k + 2]) & 0x3Fu);
      if (cp >= 0xFF01 && cp <= 0xFF5E) {
        out += static_cast<char>(cp - 0xFEE0);
      } else {
        // Other characters that begin with EF are copied whole, so that their later bytes are not
        // looked at as starts.
        out.append(text, k, 3);
      }
      k += 3;
    } else if (to_full && c >= 0x20 && c < 0x7F) {
      // A blank needs its own case: 0x20 + 0xFEE0 would be U+FF00, which is not the ideographic
      // space. "A" becomes U+FF21, and the three appends below write it as EF BC A1.
      const unsigned cp = c == 0x20 ? 0x3000u : c + 0xFEE0u;
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
      ++k;
    } else {
      // Copies one byte at a time. A longer UTF-8 character still comes through intact, since its
      // following bytes lie between 0x80 and 0xBF and match no branch above.
      out += text[k++];
    }
  }
  return out;
}

// Changes ASCII letters only; the bytes of longer UTF-8 characters are all above 0x7F and stay as
// they are.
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
  // The code table is asked for one exact text at a time, so likely variants are made in UTF-8,
  // turned into server text and looked up. The order of the list decides: the first variant with a
  // code is the one named.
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
    // A variant equal to the display text is the very value that was found to have no code.
    if (candidate.text == display) continue;
    std::string server;
    // A variant that the server's character set cannot hold is passed over.
    if (!text::utf8_to_server(candidate.text, &server)) continue;
    if (codes.code(property, server))
      return " (its code table holds " + shown("\"" + candidate.text + "\"") +
             ": they differ only in " + candidate.differs + ")";
  }
  return "";
}

// A property the object does not have, as the stand-in answers it.
constexpr int kNoSuchProperty = host::stand_in_status::kNoSuchProperty;

// The preferences whose values are checked, in the order they are
// reported.
enum class checked_preference { part, bom, routing };
// Indexed by checked_preference through index_of, so the order here must follow the enumerators.
const char* const kPreferences[] = {names::kMappingPreference,
                                    names::kBomMappingPreference,
                                    names::kRoutingMappingPreference};

std::size_t index_of(checked_preference preference) {
  return static_cast<std::size_t>(preference);
}

// Strips blanks and tabs at both ends; a text of nothing else gives an empty string.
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
  // A set, so that an object read several times counts once in "none of the n".
  std::set<tag_t> read;
  bool carried = false;
};

// The transfers' own read phases run with this listener, no database and
// no log: what they read, look up and make is checked as it comes.
class transfer_reader : public transfer::read_phase_listener {
 public:
  // Keeps a reference and no copy: the caller's keys must outlive the reader.
  explicit transfer_reader(const std::vector<std::string>& object_keys)
      : object_keys_(object_keys) {}

  // Meant for one call per reader, as it moves the report out.
  loss_report run();

 private:
  // Which preference a list is of, and what its reads are made on.
  struct list_kind {
    checked_preference preference;
    const char* kind;
  };

  void phase_begins(transfer::read_phase phase) override;
  void routing_revision(tag_t revision) override;
  void read(const transfer::property_read& read) override;
  void views_read(const transfer::bom_views& views) override;
  void line_reached(const transfer::bom_line& line) override;
  void row_made(const char* table, tag_t revision,
                const mapping::staging_row& row) override;
  void no_erp_code(tag_t revision, const mapping::mapping_pair& pair,
                   std::string_view display) override;
  void linked_item(int entry, std::string_view id, bool found,
                   tag_t latest) override;
  void routing_read(const transfer::routing_lists& lists) override;

  void linked_read(const transfer::property_read& read);
  void check_lengths(const transfer::routing_lists& lists);

  // A read of `pair` (of preference `preference`) on `object`.
  void note(checked_preference preference, const mapping::mapping_pair& pair,
            const char* kind, tag_t object, int status);
  // Nothing leaves the program here: it records how long the value is, for length_findings.
  void send(const char* table, const std::string& column,
            const std::string& value, std::size_t row);
  std::size_t row_of(tag_t revision);
  std::string label(tag_t revision);
  void add(const std::string& first, const std::string& value_server,
           const std::string& what);
  void add_line(const std::string& line);
  std::string value_of(checked_preference preference,
                       const mapping::mapping_pair& pair);
  const std::vector<std::string>& item_ids();

  const std::vector<std::string>& object_keys_;
  loss_report report_;
  std::set<std::string> lines_seen_;
  // The preference values as they were read, so that a pair's position leads back to the text a
  // finding quotes.
  std::vector<std::string> preferences_[std::size(kPreferences)];
  // Keyed by preference and then by position, which is why run can report missing properties in
  // preference order by walking the map.
  std::map<std::pair<checked_preference, int>, property_use> uses_;
  transfer::erp_codes codes_;
  bool runs_stock_ = false;
  bool runs_routing_ = false;

  // The three references below point into this object. Assigning to it in run keeps them valid,
  // and its lists keep the addresses that kinds_ is keyed by.
  transfer::transfer_mappings mappings_;
  const mapping::column_mapping_t& part_ = mappings_.part;
  const mapping::bom_column_mapping_t& bom_ = mappings_.bom;
  const mapping::routing_mapping& routing_ = mappings_.routing;
  // The lists being read, by the transfer reading them.
  std::map<const mapping::mapping_list*, list_kind> kinds_;
  // Which lists make up a row of each table in the current phase; row_made needs them to name the
  // columns.
  std::map<std::string, mapping::list_order> table_lists_;

  int last_views_count_ = 0;
  // The routing revision being read: its linked items' findings, which
  // come before those of the values read through them.
  std::vector<std::string> unlinked_, linked_;
  // Set by routing_revision and used by linked_item, which is not told the revision it belongs to.
  tag_t routing_revision_ = NULLTAG;
  std::string linked_id_;
  tag_t linked_latest_ = NULLTAG;

  std::map<tag_t, std::size_t> rows_;
  bool ids_known_ = false;
  std::vector<std::string> ids_;
};

loss_report transfer_reader::run() {
  host::server& server = host::server::get();
  const transfer::read_phase_set phases =
      transfer::phases_of(server.workflow_handlers());
  runs_stock_ = phases.item_master;
  runs_routing_ = phases.routing;
  // Without a transfer among the workflow's handlers nothing would be read, so the report is
  // empty.
  if (!phases.any()) return std::move(report_);

  const transfer::mapping_values prefs = transfer::read_mapping_values();
  preferences_[index_of(checked_preference::part)] = prefs.part;
  preferences_[index_of(checked_preference::bom)] = prefs.bom;
  preferences_[index_of(checked_preference::routing)] = prefs.routing;
  mappings_ = transfer::parse_mappings(prefs);
  // The values the transfers leave out are check_command's to report.
  codes_ = site_erp_codes();

  const itk::tag_list targets =
      itk::ask_root_attachments(server.task(), EPM_target_attachment);
  const std::vector<tag_t> target_tags(targets.tags.get(),
                                       targets.tags.get() + targets.count);
  // What the lookup of a top line reports on the console is kept off the
  // command's output: its finding tells of it.
  host::capture_stdout([&] {
    // The phases get mappings_ itself: the lists in their callbacks are recognised by address, so
    // a copy passed here would match nothing in kinds_.
    transfer::run_read_phases(target_tags, mappings_, codes_, phases, this);
  });

  // The properties no object of their kind has, before what was found on
  // single objects, in preference order.
  std::vector<std::string> lines;
  // One object with the property is enough to drop the line: a property that only some revisions
  // have is no mistake in the preference.
  for (const auto& [key, use] : uses_) {
    if (use.read.empty() || use.carried) continue;
    // The pair is put together again from the record, with its position, so that value_of can find
    // the original preference value.
    const mapping::mapping_pair pair{use.property, use.column, key.second};
    const std::size_t n = use.read.size();
    lines.push_back(std::string(kPreferences[index_of(key.first)]) + ": " +
                    shown_server(value_of(key.first, pair)) + ": " +
                    (n == 1 ? std::string("the one ") + use.kind +
                                  " the transfers read does not have"
                            : "none of the " + plural(n, use.kind) +
                                  " the transfers read has") +
                    " the property " + shown_server(use.property) + ": " +
                    shown_server(use.column) + " is written empty");
  }
  // The callbacks have already filled report_.lines during the read, so the lines made here are
  // placed in front and the joined list put back.
  lines.insert(lines.end(), report_.lines.begin(), report_.lines.end());
  report_.lines = std::move(lines);
  return std::move(report_);
}

// Replaces both tables for each phase. The same mapping value sits in different lists in different
// phases, and a row of names::kPartTable has other columns in the BOM transfer than in the item
// master transfer.
void transfer_reader::phase_begins(transfer::read_phase phase) {
  switch (phase) {
    case transfer::read_phase::item_master:
      kinds_ = {{&part_.i, {checked_preference::part, "item"}},
                {&part_.r, {checked_preference::part, "revision"}},
                {&part_.m, {checked_preference::part, "master form"}}};
      table_lists_ = {{names::kPartTable, part_.lists()}};
      break;
    case transfer::read_phase::bom:
      // The first three lists come from the part preference although the BOM transfer reads them,
      // so their findings name that preference. The others are told apart as parent, child or
      // line, which gives the finding its wording.
      kinds_ = {{&bom_.i, {checked_preference::part, "item"}},
                {&bom_.r, {checked_preference::part, "revision"}},
                {&bom_.m, {checked_preference::part, "master form"}},
                {&bom_.fi, {checked_preference::bom, "parent item"}},
                {&bom_.fr, {checked_preference::bom, "parent revision"}},
                {&bom_.fm, {checked_preference::bom, "parent master form"}},
                {&bom_.ci, {checked_preference::bom, "child item"}},
                {&bom_.cr, {checked_preference::bom, "child revision"}},
                {&bom_.cm, {checked_preference::bom, "child master form"}},
                {&bom_.cb, {checked_preference::bom, "child BOM line"}},
                {&bom_.b, {checked_preference::bom, "BOM line"}}};
      table_lists_ = {{names::kPartTable, bom_.item_lists()},
                      {names::kBomTable, bom_.bom_lists()}};
      break;
    case transfer::read_phase::routing:
      // routing_.l is left out on purpose: read sends its reads to linked_read before it looks in
      // this map.
      kinds_ = {
          {&routing_.irm.i, {checked_preference::routing, "routing item"}},
          {&routing_.irm.r, {checked_preference::routing, "routing revision"}},
          {&routing_.irm.m,
           {checked_preference::routing, "routing master form"}}};
      table_lists_ = {{names::kRoutingTable, routing_.lists()}};
      break;
  }
}

void transfer_reader::routing_revision(tag_t revision) {
  routing_revision_ = revision;
}

void transfer_reader::read(const transfer::property_read& read) {
  // The list is recognised by its address, not its content. Reads through linked items are
  // reported item by item and do not enter the count per property that note keeps.
  if (read.list == &routing_.l) {
    linked_read(read);
    return;
  }
  const auto kind = kinds_.find(read.list);
  // A list without an entry for this phase is not checked.
  if (kind == kinds_.end()) return;
  note(kind->second.preference, *read.pair, kind->second.kind, read.object,
       read.status);
}

// ---- zr_bom_send_erp: the structures below the targets ------------------

void transfer_reader::views_read(const transfer::bom_views& views) {
  // Kept for line_reached, which needs to know whether the structure is missing or has views of
  // another type.
  last_views_count_ = views.count;
}

void transfer_reader::line_reached(const transfer::bom_line& line) {
  // Lines with any other fate bring no finding here.
  if (line.fate != transfer::line_fate::no_view &&
      line.fate != transfer::line_fate::no_window)
    return;
  // Views of another type are reported in any case, since a structure exists and is not written.
  // With no view at all the part is lost only if no other transfer takes it: nothing is reported
  // when the item master transfer runs, or when the routing transfer runs and this is a routing
  // revision.
  if (last_views_count_ > 0) {
    add(names::kBomHandler, label(line.revision),
        "no BOM view of type view (" +
            std::string(last_views_count_ == 1 ? "its BOM view is"
                                               : "its BOM views are") +
            " of another type): the BOM transfer passes it over and "
            "writes none of its structure");
  } else if (!runs_stock_ &&
             !(runs_routing_ && transfer::is_routing_revision(line.revision))) {
    // Without any structure it is a part of its own; the item master
    // or routing transfer writes it when the workflow runs them.
    add(names::kBomHandler, label(line.revision),
        "no BOM view of type view: the BOM transfer passes it over, and "
        "no other transfer of the workflow writes it");
  }
}

// ---- the rows and values of every transfer --------------------------------

void transfer_reader::row_made(const char* table, tag_t revision,
                               const mapping::staging_row& row) {
  // The row number is taken before the test for a held-back row, so a revision that sends nothing
  // still has its label in the report.
  const std::size_t index = row_of(revision);
  // A held-back row sends nothing.
  if (row.held_back()) return;
  // Columns and values are matched by position, so the lists must be those the row was made from;
  // the loop ends with the shorter of the two.
  const std::vector<std::string> columns =
      mapping::mapped_columns(table_lists_[table]);
  const std::vector<std::string> values = row.values();
  for (std::size_t k = 0; k < values.size() && k < columns.size(); ++k)
    send(table, columns[k], values[k], index);
}

void transfer_reader::no_erp_code(tag_t revision,
                                  const mapping::mapping_pair& pair,
                                  std::string_view display_view) {
  const std::string display(display_view);
  // The held-back row itself gives no lengths in row_made, so this line is what tells of it, with
  // a near match from the code table where there is one.
  add(names::kMappingPreference, value_of(checked_preference::part, pair),
      shown_server(label(revision)) + " shows " + shown_server(display) +
          " for " + shown_server(pair.property) + ", which has no ERP code" +
          near_code(codes_, pair.property, display) +
          ": its PART_INFO_TABLE row is held back");
}

// ---- zr_routing_send_erp: the routing revisions ---------------------------

// An id of an entry that names no item.
void transfer_reader::linked_item(int entry, std::string_view id_view,
                                  bool found, tag_t latest) {
  const std::string id(id_view);
  // Remembered for found ids as well: the reads that follow go through this item, and linked_read
  // names it and its latest revision.
  linked_id_ = id;
  linked_latest_ = latest;
  if (found || id.empty()) return;  // an empty id names nothing, means nothing
  std::string near;
  // The lookup is exact, so a known id that differs only in blanks around it or in case is offered
  // as a hint. Both sides are compared in lower case, and the blanks are taken off the fixture's
  // entry.
  const std::string folded = ascii_lower(trimmed(id));
  for (const std::string& known : item_ids()) {
    if (ascii_lower(known) != folded) continue;
    const bool blanks = trimmed(id) != id;
    // Compares without the blanks, so the two differences are told apart: " ab-1" against the
    // known AB-1 has both, "ab-1" only the case, and " AB-1" only the blanks.
    const bool cased = trimmed(id) != known;
    near = " (" + shown_server(known) +
           (cased && blanks ? " in another case and without the blanks"
            : blanks        ? " without the blanks"
                            : " in another case") +
           ")";
    break;
  }
  const tag_t revision = routing_revision_;
  // Held back until routing_read, so that ids without an item stand before the findings on values
  // read through the others.
  unlinked_.push_back(finding(names::kLinkedItemsProperty, "\"" + id + "\"",
                              "no item has exactly this id" + near +
                                  ": entry " + std::to_string(entry) + " of " +
                                  shown_server(label(revision)) +
                                  " links nothing for it"));
}

// A value read through a linked item: of its latest revision (object_name)
// or of that revision's master form.
void transfer_reader::linked_read(const transfer::property_read& read) {
  const mapping::mapping_pair& pair = *read.pair;
  const std::string what = "item " + shown_server(linked_id_);
  const std::string value = value_of(checked_preference::routing, pair);
  // object_name is read on the linked item's latest revision, so a null object means that the item
  // has no revision. The other properties are read on that revision's master form, where only a
  // missing property brings a line.
  if (pair.property == names::kObjectName) {
    if (read.object == NULLTAG) {
      linked_.push_back(finding(names::kRoutingMappingPreference, value,
                                what + " has no revision: its entries in " +
                                    shown_server(pair.column) + " stay empty"));
    } else if (read.status == kNoSuchProperty) {
      linked_.push_back(finding(
          names::kRoutingMappingPreference, value,
          shown_server(label(read.object)) + " (the latest revision of " +
              what + ") has no " + shown_server(pair.property) +
              ": its entries in " + shown_server(pair.column) + " stay empty"));
    }
    return;
  }
  if (read.status == kNoSuchProperty) {
    linked_.push_back(
        finding(names::kRoutingMappingPreference, value,
                "the master form of " + shown_server(label(linked_latest_)) +
                    " (the latest revision of " + what + ") has no " +
                    shown_server(pair.property) + ": its entries in " +
                    shown_server(pair.column) + " stay empty"));
  }
}

void transfer_reader::routing_read(const transfer::routing_lists& lists) {
  // Goes through add_line, so a line that comes up again is reported once. Both lists are emptied
  // afterwards, or the next routing revision would report this one's findings too.
  for (const std::string& line : unlinked_) add_line(line);
  for (const std::string& line : linked_) add_line(line);
  unlinked_.clear();
  linked_.clear();
  // Without a master form there are no lists whose lengths could differ.
  if (lists.form != NULLTAG) check_lengths(lists);
}

// The lists the rows are made of, which the transfer cuts or pads to the
// first M property's count. A zr3_lywl shorter than the rows reads as
// entries that name no item, as an empty entry does: only a longer one
// loses links.
void transfer_reader::check_lengths(const transfer::routing_lists& lists) {
  const tag_t revision = lists.revision;
  const int rows = lists.rows;
  std::vector<std::pair<std::string, std::size_t>> lengths;
  for (std::size_t k = 0;
       k < routing_.irm.m.size() && k < lists.m_counts->size(); ++k) {
    const std::string& property = routing_.irm.m[k].property;
    // A property mapped to several columns has one list, so it is named and compared once.
    bool known = false;
    for (const auto& length : lengths)
      known = known || length.first == property;
    if (!known)
      lengths.emplace_back(property,
                           static_cast<std::size_t>((*lists.m_counts)[k]));
  }
  const std::size_t row_count = static_cast<std::size_t>(rows);
  // Comparing with the first length is enough to find a difference. With no lengths at all the
  // loop does not run, so front() is not reached on an empty vector.
  bool unequal = false;
  for (const auto& length : lengths)
    unequal = unequal || length.second != lengths.front().second;
  // A negative count of linked entries is left out of the comparison.
  if (!routing_.l.empty() && lists.linked_entries >= 0) {
    const std::size_t links = static_cast<std::size_t>(lists.linked_entries);
    if (links > row_count) {
      lengths.emplace_back(names::kLinkedItemsProperty, links);
      unequal = true;
    }
  }
  if (!unequal) return;
  // With 3 rows and lists of 3, 2 and 5 entries both flags are set: the list of 2 gives an empty
  // value in the third row, and the last two entries of the list of 5 are dropped.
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

void transfer_reader::note(checked_preference preference,
                           const mapping::mapping_pair& pair, const char* kind,
                           tag_t object, int status) {
  if (object == NULLTAG) return;  // nothing was there to read
  // One record per preference value, as the position tells two values apart even when they name
  // the same property.
  property_use& use = uses_[{preference, pair.position}];
  if (use.carried) return;  // the objects are counted only for the report
  use.kind = kind;
  use.property = pair.property;
  use.column = pair.column;
  use.read.insert(object);
  // Every status but kNoSuchProperty counts as having the property, so a read that failed in
  // another way does not make the mapping look wrong.
  use.carried = status != kNoSuchProperty;
}

void transfer_reader::send(const char* table, const std::string& column,
                           const std::string& value, std::size_t row) {
  sent_value sent;
  // Three lengths are kept because the database is not known yet: unit_of later picks bytes,
  // characters or UTF-16 units by driver and column type.
  sent.bytes = value.size();
  // The step is at least one byte, so the loop moves on even where char_length gives 0. An "A"
  // followed by a two-byte character counts as 3 bytes and 2 characters.
  for (std::size_t k = 0; k < value.size();
       k += std::max<std::size_t>(1, text::char_length(value, k)))
    ++sent.characters;
  std::u16string units;
  // A value that does not convert to UTF-16 is counted by its characters instead.
  sent.utf16_units =
      text::server_to_utf16(value, &units) ? units.size() : sent.characters;
  sent.row = row;
  // The column is stored in lower case because length_findings looks it up that way; the table's
  // name is kept as it is.
  report_.sent[table][ascii_lower(column)].push_back(sent);
}

// Gives each revision one place in row_labels, made at first use. Values store this index, so
// labels must not be removed or reordered.
std::size_t transfer_reader::row_of(tag_t revision) {
  const auto found = rows_.find(revision);
  if (found != rows_.end()) return found->second;
  report_.row_labels.push_back(label(revision));
  rows_.emplace(revision, report_.row_labels.size() - 1);
  return report_.row_labels.size() - 1;
}

std::string transfer_reader::label(tag_t revision) {
  // Prefers the object's display text and falls back on its fixture key, so that an object without
  // an object_string can still be found by the reader.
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
  add_line(finding(first, value_server, what));
}

void transfer_reader::add_line(const std::string& line) {
  // insert tells whether the line is new: a repeated one is dropped, and the first keeps its
  // place.
  if (lines_seen_.insert(line).second) report_.lines.push_back(line);
}

std::string transfer_reader::value_of(checked_preference preference,
                                      const mapping::mapping_pair& pair) {
  const std::vector<std::string>& values = preferences_[index_of(preference)];
  // A position outside the preference's values falls back on "property=column" put together from
  // the pair.
  return pair.position >= 0 &&
                 static_cast<std::size_t>(pair.position) < values.size()
             ? values[static_cast<std::size_t>(pair.position)]
             : pair.property + "=" + pair.column;
}

// The ids ITEM_find would find: of the fixture's objects that are no
// revision, the stored item_id.
const std::vector<std::string>& transfer_reader::item_ids() {
  if (ids_known_) return ids_;
  // Set before the search, so that a fixture without items is not searched again for each unknown
  // id.
  ids_known_ = true;
  const host::server& server = host::server::get();
  for (const std::string& key : object_keys_) {
    const tag_t object = server.tag_of(key);
    if (object == NULLTAG) continue;
    tag_t item = NULLTAG;
    ITEM_ask_item_of_rev(object, &item);
    // An object that belongs to an item is a revision, and its item_id is not taken as an item's
    // own.
    if (item != NULLTAG) continue;
    int status = ITK_ok;
    const std::string id =
        itk::ask_string_value(object, names::kItemId, &status);
    if (status == ITK_ok) ids_.push_back(id);
  }
  return ids_;
}

// How a database counts a column's length, where it bounds it.
enum class length_unit { none, characters, utf16_units, bytes };

length_unit unit_of(const staging::odbc_column& column,
                    staging::driver_kind kind) {
  // A size that is missing, zero or negative sets no bound to check against.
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
      // A character outside the Basic Multilingual Plane takes two UTF-16 units, so five of them
      // fill an nvarchar(10).
      if (type == "nvarchar" || type == "nchar")
        return length_unit::utf16_units;
      // varchar and char are bounded in bytes here, unlike in PostgreSQL, so the same text may fit
      // one database and not the other.
      if (type == "varchar" || type == "char") return length_unit::bytes;
      return length_unit::none;
    case staging::driver_kind::sqlite:  // keeps a value of any length
    case staging::driver_kind::other:   // its rules are not known here
      break;
  }
  return length_unit::none;
}

}  // namespace

// The one form of a finding, "<first>: <value>: <what>". Only the value is converted from server
// text here, so the other two must come ready to print.
std::string finding(const std::string& first, const std::string& value_server,
                    const std::string& what) {
  return first + ": " + shown_server(value_server) + ": " + what;
}

loss_report read_as_the_transfers(const std::vector<std::string>& object_keys) {
  transfer_reader reader(object_keys);
  return reader.run();
}

std::vector<std::string> length_findings(const loss_report& report,
                                         const staging_table& table,
                                         const mapping_entry& entry,
                                         const staging::odbc_column& column,
                                         staging::driver_kind kind) {
  const length_unit unit = unit_of(column, kind);
  // An unbounded column, a table without rows and a column that got no value each give no finding.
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
    // A value exactly as long as the limit fits.
    if (length(value) <= limit) continue;
    ++longer;
    // The strict comparison keeps the first of several equally long values. With a limit of 10 and
    // lengths 8, 12, 15 and 15, three values are longer and the first 15 is the one named.
    if (longest == nullptr || length(value) > length(*longest))
      longest = &value;
  }
  if (longest == nullptr) return {};
  // UTF-16 units are called characters in the text too, though a rare character may count as two.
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
