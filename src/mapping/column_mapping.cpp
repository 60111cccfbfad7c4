/*
 * Turns preference values into property and column pairs, sorted into lists, and checks the column
 * names for use in SQL. parse_mapping_values() splits each value and lets the caller's chooser
 * pick the list, so other mappings can reuse it with their own prefixes. The remaining functions
 * read the finished lists.
 */
#include "mapping/column_mapping.h"

#include <algorithm>
#include <optional>

#include "names/names.h"
#include "text/char_class.h"
#include "text/server_text.h"

namespace dudiv::mapping {

// The first '.' ends the prefix, which is dropped, and the first '=' starts the column; later ones
// are kept as text. "I.a.b=C=D" gives property "a.b" and column "C=D", while "I=a.b" gives an
// empty property and column "a.b". Going byte by byte works in GBK too, whose trail bytes start at
// 0x40, above both signs.
mapping_pair split_mapping_value(std::string_view value) {
  mapping_pair pair;
  bool dot_seen = false;
  bool eq_seen = false;
  for (char c : value) {
    if (eq_seen) {
      pair.column += c;
    } else if (c == '=') {
      eq_seen = true;
    } else if (dot_seen) {
      pair.property += c;
    } else if (c == '.') {
      dot_seen = true;
    }
  }
  return pair;
}

void parse_mapping_values(int count, const char* const* values,
                          const list_chooser& choose,
                          const pair_observer& observe) {
  for (int k = 0; k < count; ++k) {
    std::string_view value = values[k] != nullptr ? values[k] : "";
    mapping_pair pair = split_mapping_value(value);
    pair.position = k;
    // The observer sees every pair, even one that no list takes, and must run before the pair is
    // moved away.
    if (observe) observe(pair);
    if (mapping_list* list = choose(value)) list->push_back(std::move(pair));
  }
}

column_mapping_t parse_column_mapping(int count, const char* const* values,
                                      const pair_observer& observe) {
  column_mapping_t mapping;
  parse_mapping_values(
      count, values,
      [&mapping](std::string_view value) -> mapping_list* {
        if (value.empty()) return nullptr;
        switch (value[0]) {
          case 'I':
            return &mapping.i;
          case 'R':
            return &mapping.r;
          case 'M':
            return &mapping.m;
          default:
            return nullptr;
        }
      },
      observe);
  return mapping;
}

std::vector<std::string> mapped_columns(const list_order& lists) {
  std::vector<std::string> columns;
  for (const mapping_list* list : lists)
    for (const mapping_pair& pair : *list) columns.push_back(pair.column);
  return columns;
}

// Trims spaces alone, not tabs; a name of nothing but spaces gives an empty view.
std::string_view sql_name(std::string_view column) {
  const std::size_t first = column.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  return column.substr(first, column.find_last_not_of(' ') - first + 1);
}

bool is_plain_identifier(std::string_view column) {
  const std::string_view name = sql_name(column);
  if (name.empty()) return false;
  const text::charset set = text::server_charset();
  for (std::size_t at = 0; at < name.size();) {
    // Character by character: a GBK trail byte may lie in the ASCII range.
    std::size_t length = 0;
    const std::optional<char32_t> c =
        text::code_point_at(set, name, at, &length);
    if (!c) return false;
    const text::char_class kind = text::class_of(*c);
    const bool letter = kind == text::char_class::letter || *c == '_';
    // An underscore passes whatever its class. Anything else that is not a letter is refused in
    // first place, and a character of class other is refused everywhere.
    if (!letter && (at == 0 || kind == text::char_class::other)) return false;
    at += length;
  }
  return true;
}

std::vector<const mapping_pair*> unsafe_columns(const list_order& lists) {
  // The pointers lead into the caller's lists, which must outlive the result and not grow
  // meanwhile. Empty columns are left out.
  std::vector<const mapping_pair*> unsafe;
  for (const mapping_list* list : lists)
    for (const mapping_pair& pair : *list)
      if (!pair.column.empty() && !is_plain_identifier(pair.column))
        unsafe.push_back(&pair);
  // Positions count from 0 within each preference, so pairs from two preferences can tie; the
  // stable sort keeps those in list order.
  std::stable_sort(unsafe.begin(), unsafe.end(),
                   [](const mapping_pair* a, const mapping_pair* b) {
                     return a->position < b->position;
                   });
  return unsafe;
}

}  // namespace dudiv::mapping
