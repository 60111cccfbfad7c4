// The linked items of a routing entry: one zr3_lywl value names the items
// whose values fill the entry's L columns, item ids separated by ",".
//
// Both functions are pure; they hold no ITK state.
#ifndef DUDIV_TRANSFER_ROUTING_LINKS_H_
#define DUDIV_TRANSFER_ROUTING_LINKS_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace dudiv::transfer {

// The item ids of one zr3_lywl entry, in order. Every "," ends a piece, so
// "A,,B" gives A, "" and B and ",A" gives "" and A; the text after the last
// "," is a piece only when it is not empty ("A," gives A alone). An empty
// entry names nothing.
std::vector<std::string> split_linked_ids(std::string_view entry);

// Adds what piece `piece` (counted from 0) of an entry yielded to the
// entry's linked value: piece 0 as it is, every later one after a ",". A
// piece that yields nothing is not added, so a value whose first piece found
// no item begins with ",".
void append_linked_value(std::size_t piece, std::string_view value,
                         std::string* linked_value);

}  // namespace dudiv::transfer

#endif  // DUDIV_TRANSFER_ROUTING_LINKS_H_
