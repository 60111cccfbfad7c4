// The three staging tables as the transfers write them: for each, the
// mapping preference that names its columns and those columns in the order
// of the insert statements, each with the preference value it comes from.
// Both `staging-ddl` and `check` work from this.
#ifndef DUDIV_TOOLS_DUDIV_STAGING_TABLES_H_
#define DUDIV_TOOLS_DUDIV_STAGING_TABLES_H_

#include <string>
#include <string_view>
#include <vector>

#include "mapping/bom_mapping.h"
#include "mapping/column_mapping.h"
#include "mapping/routing_mapping.h"
#include "names/names.h"
#include "transfer/read_phases.h"

namespace dudiv::tool {

// The columns every insert names before the mapped ones.
inline constexpr const char* kFixedColumns[] = {names::kBatchIdColumn,
                                                names::kStatusColumn};

// One preference value as the transfer that reads it parses it (server text).
struct mapping_entry {
  std::string value;
  bool listed = false;  // joins one of the preference's lists
  std::string property;
  std::string column;
  // The value is a comma-joined list (one per child line, or per linked
  // item), so it can be much longer than one property value.
  bool joined = false;
};

struct staging_table {
  const char* name;
  const char* preference;  // the one that names its mapped columns
  // The entries that join a list, in the order of the insert's columns
  // (duplicates and empty column names included, as the insert has them).
  std::vector<mapping_entry> columns;
  // Every value of the preference, in preference order.
  std::vector<mapping_entry> values;
};

// The preferences' values (server text): DuDivMapping, DuDivBomMapping,
// DuDivRoutingMapping, as the transfers' read phases read them.
using mapping_preferences = transfer::mapping_values;

mapping_preferences read_mapping_preferences();

// The mappings as the transfers parse these values: the item master's
// (DuDivMapping), the BOM transfer's (DuDivMapping's I, R and M lists, then
// DuDivBomMapping's) and the routing transfer's.
mapping::column_mapping_t part_mapping_of(const mapping_preferences& prefs);
mapping::bom_column_mapping_t bom_mapping_of(const mapping_preferences& prefs);
mapping::routing_mapping routing_mapping_of(const mapping_preferences& prefs);

// PART_INFO_TABLE, BOM_TABLE, PROCESS_INFO_TABLE, in this order.
std::vector<staging_table> staging_tables(const mapping_preferences& prefs);

// The columns a table needs besides batch_id and status: the mapped ones
// in insert order, each once (the first time it is named), without empty
// names, names that are no plain identifier and the fixed columns.
std::vector<const mapping_entry*> distinct_columns(const staging_table& table);

// The CREATE TABLE statement `dudiv staging-ddl --dialect sqlite` prints
// for `table` (UTF-8).
std::string sqlite_create_table(const staging_table& table);

// The table DuDivBatchTable names (server text) when the transfers would
// write their marker rows into it; "" when unset or no plain identifier.
std::string batch_table_name();

// The CREATE TABLE statement of that table for `dialect` ("sqlserver",
// "postgresql", "sqlite"), every column text, as `dudiv staging-ddl`
// prints it (UTF-8).
std::string marker_create_table(const std::string& table,
                                const std::string& dialect);

// A value of DuDivOnFailure or DuDivBatchTable the transfers would not take,
// and why, as `dudiv check` reports it.
struct site_policy_finding {
  const char* preference;
  std::string value;  // server text
  const char* why;
};
std::vector<site_policy_finding> site_policy_findings();

// What a value must begin with to join a list of `preference`.
const char* list_prefixes(std::string_view preference);

// Column names (server text) compare as SQL Server's default collation and
// SQLite do: ASCII letters without regard to case, blanks around a name
// left out.
bool same_column(std::string_view a, std::string_view b);
// ASCII letters of a GBK text in lower case; the bytes of Chinese
// characters stay as they are.
std::string ascii_lower(std::string_view name);

}  // namespace dudiv::tool

#endif  // DUDIV_TOOLS_DUDIV_STAGING_TABLES_H_
