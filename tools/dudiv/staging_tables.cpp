/*
 * Turns the values of the mapping preferences into table descriptions by running each value alone
 * through the transfer's own parser and noting which list it lands in. The entries that join a
 * list are then ordered by list, giving the insert's column order, and distinct_columns reduces
 * them to the names a table needs. The rest reads the site preferences directly, to name and
 * create the batch marker table and to report unusable values. No state is kept between calls, but
 * distinct_columns hands out pointers into the table it is given.
 */
#include "staging_tables.h"

#include <algorithm>
#include <functional>

#include "fixture_input.h"
#include "mapping/bom_mapping.h"
#include "mapping/column_mapping.h"
#include "mapping/routing_mapping.h"
#include "mapping/site_policy.h"

namespace dudiv::tool {
namespace {

// The list a value joins, as an index into the order in which the insert
// names the lists' columns; -1 for none. Each value goes through the
// transfer's own parser, alone, so the choice is the transfer's.
using classifier = std::function<int(const char* value)>;

// The mapping comes from a single value, so the first filled list is the one that value joined.
int index_of_filled(const mapping::list_order& lists) {
  int k = 0;
  for (const mapping::mapping_list* list : lists) {
    if (!list->empty()) return k;
    ++k;
  }
  return -1;
}

int part_list(const char* value) {
  mapping::column_mapping_t m = mapping::parse_column_mapping(1, &value);
  return index_of_filled(m.lists());
}

// In mapping::kBomLists' order; the C lists hold the child lines' values.
int bom_list(const char* value) {
  mapping::bom_column_mapping_t m;
  mapping::parse_bom_mapping(1, &value, &m);
  return index_of_filled(m.bom_lists());
}
// Indexes the array directly, so `list` must not be -1; make_table asks only for listed values.
bool bom_joined(int list) { return mapping::kBomLists[list].child; }

// I, R, M, L; the L list holds the linked items' values.
int routing_list(const char* value) {
  mapping::routing_mapping m = mapping::parse_routing_mapping(1, &value);
  return index_of_filled(m.lists());
}
// Compares addresses, not contents, so an empty mapping is enough to tell which index is the L
// list.
bool routing_joined(int list) {
  const mapping::routing_mapping m;
  return m.lists()[static_cast<std::size_t>(list)] == &m.l;
}

// Values classified 1, 0, -1, 0 all stay in `values` in that order, while `columns` gets the
// second, the fourth and then the first.
staging_table make_table(const char* name, const char* preference,
                         const std::vector<std::string>& values,
                         const classifier& classify,
                         const std::function<bool(int)>& joined) {
  staging_table table{name, preference, {}, {}};
  std::vector<std::pair<int, mapping_entry>> listed;
  for (const std::string& value : values) {
    mapping_entry entry;
    entry.value = value;
    int list = classify(value.c_str());
    mapping::mapping_pair pair = mapping::split_mapping_value(value);
    entry.property = pair.property;
    entry.column = pair.column;
    entry.listed = list >= 0;
    // The short circuit matters: `joined` uses the index to look up a list and can't take -1.
    entry.joined = entry.listed && joined(list);
    table.values.push_back(entry);
    if (entry.listed) listed.emplace_back(list, entry);
  }
  // The sort must be stable: only the list index is compared, and values of one list have to keep
  // their preference order.
  std::stable_sort(
      listed.begin(), listed.end(),
      [](const auto& a, const auto& b) { return a.first < b.first; });
  for (auto& [list, entry] : listed) table.columns.push_back(std::move(entry));
  return table;
}

}  // namespace

mapping_preferences read_mapping_preferences() {
  return transfer::read_mapping_values();
}

mapping::column_mapping_t part_mapping_of(const mapping_preferences& prefs) {
  return transfer::parse_mappings(prefs).part;
}

mapping::bom_column_mapping_t bom_mapping_of(const mapping_preferences& prefs) {
  return transfer::parse_mappings(prefs).bom;
}

mapping::routing_mapping routing_mapping_of(const mapping_preferences& prefs) {
  return transfer::parse_mappings(prefs).routing;
}

std::vector<staging_table> staging_tables(const mapping_preferences& prefs) {
  auto never = [](int) { return false; };
  return {make_table(names::kPartTable, names::kMappingPreference, prefs.part,
                     part_list, never),
          make_table(names::kBomTable, names::kBomMappingPreference, prefs.bom,
                     bom_list, bom_joined),
          make_table(names::kRoutingTable, names::kRoutingMappingPreference,
                     prefs.routing, routing_list, routing_joined)};
}

// The pointers refer to `table.columns`, so `table` must outlive the result and its columns must
// not change meanwhile.
std::vector<const mapping_entry*> distinct_columns(const staging_table& table) {
  std::vector<const mapping_entry*> out;
  for (const mapping_entry& entry : table.columns) {
    // A name that is no plain identifier never reaches a statement: the
    // transfer refuses the mapping.
    if (!mapping::is_plain_identifier(entry.column)) continue;
    bool seen = false;
    for (const char* fixed : kFixedColumns)
      seen = seen || same_column(entry.column, fixed);
    // Comparing with the kept entries lets the first spelling win: of NAME and name, only NAME
    // stays.
    for (const mapping_entry* kept : out)
      seen = seen || same_column(entry.column, kept->column);
    if (!seen) out.push_back(&entry);
  }
  return out;
}

const char* list_prefixes(std::string_view preference) {
  if (preference == names::kBomMappingPreference)
    return "FI, FR, FM, CI, CR, CM, CB or B";
  if (preference == names::kRoutingMappingPreference) return "I, R, M or L";
  return "I, R or M";
}

std::string ascii_lower(std::string_view name) {
  std::string out(name);
  for (std::size_t k = 0; k < out.size(); ++k) {
    unsigned char c = static_cast<unsigned char>(out[k]);
    if (c >= 0x80) {
      // A character beyond ASCII, whole: a GBK trail byte may look like a
      // letter.
      const std::size_t length = text::char_length(out, k);
      // The loop's own ++k makes the last step, so a two-byte character adds 1 here. The check
      // keeps a length of 0 from moving k backwards.
      if (length > 1) k += length - 1;
    } else if (c >= 'A' && c <= 'Z') {
      out[k] = static_cast<char>(c - 'A' + 'a');
    }
  }
  return out;
}

bool same_column(std::string_view a, std::string_view b) {
  return ascii_lower(mapping::sql_name(a)) == ascii_lower(mapping::sql_name(b));
}

std::string batch_table_name() {
  const std::vector<std::string> values =
      preference_values(names::kBatchTablePreference);
  // Only the first value counts, and an empty one gives "" on either path.
  if (values.empty() || !mapping::is_batch_table_name(values[0])) return "";
  return values[0];
}

std::string marker_create_table(const std::string& table,
                                const std::string& dialect) {
  // Any dialect other than "sqlserver" gets double quotes and TEXT columns.
  const bool sql_server = dialect == "sqlserver";
  auto quoted = [&](std::string name) {
    // PostgreSQL folds the inserts' unquoted names to lower case.
    if (dialect == "postgresql") name = ascii_lower(name);
    const char close = sql_server ? ']' : '"';
    std::string out(1, sql_server ? '[' : '"');
    // A closing quote inside the name is doubled: a]b becomes [a]]b] for SQL Server. Scanning
    // after the conversion to UTF-8 matters, since a GBK trail byte can equal ']' while UTF-8
    // bytes of such characters are all above ASCII.
    for (char c : utf8(name)) {
      out += c;
      if (c == close) out += c;
    }
    return out + close;
  };
  std::string sql = "CREATE TABLE " + quoted(table) + " (\n";
  for (const char* column : names::kBatchMarkerColumns) {
    sql += "  " + quoted(column) + (sql_server ? " NVARCHAR(400)" : " TEXT") +
           ",\n";
  }
  // Cuts the comma and line break after the last column, which relies on there being at least one
  // marker column.
  sql.erase(sql.size() - 2);
  return sql + "\n);\n";
}

std::vector<site_policy_finding> site_policy_findings() {
  std::vector<site_policy_finding> found;
  const std::vector<std::string> on_failure =
      preference_values(names::kOnFailurePreference);
  if (!on_failure.empty() && !mapping::failure_policy_named(on_failure[0])) {
    found.push_back({names::kOnFailurePreference, on_failure[0],
                     "is none of log, console and stop; the transfers take "
                     "log"});
  }
  const std::vector<std::string> per_trip =
      preference_values(names::kStatementsPerRoundTripPreference);
  if (!per_trip.empty() &&
      !mapping::statements_per_round_trip_named(per_trip[0])) {
    // The message below spells out 1000, so changing the limit stops the build until the text is
    // changed too.
    static_assert(mapping::kMostStatementsPerRoundTrip == 1000,
                  "the finding names the most");
    found.push_back({names::kStatementsPerRoundTripPreference, per_trip[0],
                     "is not a whole number from 1 to 1000; the transfers "
                     "send one statement per round trip"});
  }
  const std::vector<std::string> table =
      preference_values(names::kBatchTablePreference);
  // An empty table name counts as unset and gives no finding; the two checks above pass an empty
  // first value on to their parsers.
  if (!table.empty() && !table[0].empty() &&
      !mapping::is_batch_table_name(table[0])) {
    found.push_back({names::kBatchTablePreference, table[0],
                     "is not a plain identifier; no batch marker is written"});
  }
  return found;
}

}  // namespace dudiv::tool
