#include "mapping/column_mapping.h"

#include <algorithm>

#include "names/names.h"
#include "text/server_text.h"

namespace dudiv::mapping {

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

std::vector<std::string> mapped_columns(
    std::initializer_list<const mapping_list*> lists) {
  std::vector<std::string> columns;
  for (const mapping_list* list : lists)
    for (const mapping_pair& pair : *list) columns.push_back(pair.column);
  return columns;
}

bool is_plain_identifier(std::string_view column) {
  if (column.empty()) return false;
  const auto* bytes = reinterpret_cast<const unsigned char*>(column.data());
  for (std::size_t at = 0; at < column.size();) {
    const unsigned char c = bytes[at];
    if (c >= 0x80) {
      // A character beyond ASCII, whole: a GBK trail byte may lie in the
      // ASCII range.
      const std::size_t length = text::char_length(column, at);
      if (length == 0) return false;
      at += length;
      continue;
    }
    const bool letter =
        (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
    const bool digit = c >= '0' && c <= '9';
    if (!letter && !(digit && at > 0)) return false;
    ++at;
  }
  return true;
}

std::vector<const mapping_pair*> unsafe_columns(
    std::initializer_list<const mapping_list*> lists) {
  std::vector<const mapping_pair*> unsafe;
  for (const mapping_list* list : lists)
    for (const mapping_pair& pair : *list)
      if (!pair.column.empty() && !is_plain_identifier(pair.column))
        unsafe.push_back(&pair);
  std::stable_sort(unsafe.begin(), unsafe.end(),
                   [](const mapping_pair* a, const mapping_pair* b) {
                     return a->position < b->position;
                   });
  return unsafe;
}

}  // namespace dudiv::mapping
