/*
 * Splits an entry's text into item ids and joins the values found for them into one
 * comma-separated text.
 */
#include "transfer/routing_links.h"

namespace dudiv::transfer {

std::vector<std::string> split_linked_ids(std::string_view entry) {
  std::vector<std::string> ids;
  std::string piece;
  for (char c : entry) {
    if (c == ',') {
      ids.push_back(std::move(piece));
      // A moved-from string's content is unspecified; clear() makes it empty for the next id.
      piece.clear();
    } else {
      piece.push_back(c);
    }
  }
  if (!piece.empty()) ids.push_back(std::move(piece));
  return ids;
}

void append_linked_value(std::size_t piece, std::string_view value,
                         std::string* linked_value) {
  if (piece > 0) linked_value->push_back(',');
  linked_value->append(value);
}

}  // namespace dudiv::transfer
