// The mapping preferences: how their values name properties and columns.
//
// A mapping value reads "<prefix>.<property>=<column>": the prefix chooses a
// list, the property name runs from the first "." to the first "=", the
// column name is everything after the first "=". The parser is shared by the
// three transfers; each passes its own chooser of lists (one letter for
// DuDivMapping, two characters for DuDivBomMapping, an L list for routings).
//
// Every function here is pure: callers own what they pass and get.
#ifndef DUDIV_MAPPING_COLUMN_MAPPING_H_
#define DUDIV_MAPPING_COLUMN_MAPPING_H_

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace dudiv::mapping {

struct mapping_pair {
  std::string property;
  std::string column;
  int position = -1;  // of the value in its preference, from 0
};
using mapping_list = std::vector<mapping_pair>;

// Lists in the order an insert names their columns.
using list_order = std::vector<const mapping_list*>;

// DuDivMapping parsed: properties of the item, the revision, the master form.
struct column_mapping_t {
  mapping_list i;
  mapping_list r;
  mapping_list m;

  // PART_INFO_TABLE's columns: I, R, M.
  list_order lists() const { return {&i, &r, &m}; }
};

// Reads the property and column names of one value; the prefix is not read.
mapping_pair split_mapping_value(std::string_view value);

// Gives the list a value joins, or nullptr when it joins none.
using list_chooser = std::function<mapping_list*(std::string_view value)>;
// Sees the two names of every value, kept or not, in preference order.
using pair_observer = std::function<void(const mapping_pair&)>;

// Parses `count` values in order, appending each kept pair to its list.
void parse_mapping_values(int count, const char* const* values,
                          const list_chooser& choose,
                          const pair_observer& observe);

// DuDivMapping: first character I, R or M (case-sensitive).
column_mapping_t parse_column_mapping(int count, const char* const* values,
                                      const pair_observer& observe = nullptr);

// The column names of `lists`, list after list, each in its own order.
std::vector<std::string> mapped_columns(const list_order& lists);

// The name `column` stands for in SQL: without the blanks before and after
// it, which a statement may hold around a name (the statements keep the
// column as written).
std::string_view sql_name(std::string_view column);

// Whether `column` may stand in an insert statement as a column name: its
// sql_name() is a plain identifier of letters, digits and "_", beginning
// with a letter or "_". Beyond ASCII, letters, combining marks and digits of
// the server's character set count (text::class_of: Chinese, Japanese,
// Korean, Latin, Greek, Cyrillic, fullwidth letters and digits), a mark or
// digit not first; punctuation, symbols, spaces, controls and format
// characters do not, fullwidth or not. No such name can change what a
// statement does, nor show as another. The empty name (a value without
// "=") is not one; it leaves the column list with an empty entry, which
// every database refuses, and is let through as the mapping's own fault.
bool is_plain_identifier(std::string_view column);

// The kept pairs of `lists` whose column names are neither empty nor plain
// identifiers, in list order.
std::vector<const mapping_pair*> unsafe_columns(const list_order& lists);

}  // namespace dudiv::mapping

#endif  // DUDIV_MAPPING_COLUMN_MAPPING_H_
