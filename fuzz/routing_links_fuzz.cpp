// The zr3_lywl splitting of the routing transfer. The input is one entry.
//
// The pieces hold no ",", joined by "," they give the entry back (less one
// trailing ","), and the linked value built from them piece by piece is the
// same join.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "transfer/routing_links.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  std::string_view entry(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string> ids = dudiv::transfer::split_linked_ids(entry);

  std::size_t commas = 0;
  for (char c : entry) commas += c == ',' ? 1 : 0;
  const bool open_end = !entry.empty() && entry.back() != ',';
  FUZZ_CHECK(ids.size() == commas + (open_end ? 1 : 0), "piece count");

  std::string joined;
  std::string linked;
  for (std::size_t k = 0; k < ids.size(); ++k) {
    FUZZ_CHECK(ids[k].find(',') == std::string::npos, "a piece holds ','");
    if (k > 0) joined += ',';
    joined += ids[k];
    dudiv::transfer::append_linked_value(k, ids[k], &linked);
  }
  if (!entry.empty() && entry.back() == ',') joined += ',';
  FUZZ_CHECK(joined == entry, "the pieces give the entry back");
  if (!entry.empty() && entry.back() == ',') joined.pop_back();
  FUZZ_CHECK(linked == joined, "linked value of every piece");
  return 0;
}
