/*
 * Turns display texts of form choices into ERP codes and decides what an item row holds for them.
 * parse() fills `site_` from preference values; code() asks that map first and goes to
 * translate_erp_code() only for a property the map does not name. item_row_entry() sits on top: it
 * settles empty texts itself and reports a missing code as false.
 */
#include "transfer/erp_code.h"

#include <utility>

#include "text/server_texts.h"

namespace dudiv::transfer {
namespace {

struct code_row {
  text::fixed_text display;
  std::string_view code;
};

// Material issue method.
constexpr code_row kLlfs[] = {
    {text::kLlfsDirect, "0"},
    {text::kLlfsIndirect, "1"},
};

// Supply type, in the order the values are tested.
constexpr code_row kGylx[] = {
    {text::kGylxReceiptBackflush, "1"}, {text::kGylxVirtual, "3"},
    {text::kGylxDirectSupply, "4"},     {text::kGylxOperationBackflush, "2"},
    {text::kGylxRequisition, "0"},
};

// Tests the rows in order, whole text against whole text, and gives the marker kNoErpCode when
// none matches.
template <std::size_t N>
std::string look_up(const code_row (&table)[N], std::string_view display) {
  // Display values are the server's text: compared in its character set.
  const text::charset set = text::server_charset();
  for (const code_row& row : table)
    if (std::string_view(row.display.in(set)) == display)
      return std::string(row.code);
  return std::string(kNoErpCode);
}

}  // namespace

bool has_erp_code_table(std::string_view property) {
  return property == "zr3_llfs" || property == "zr3_gylx";
}

std::string translate_erp_code(std::string_view property,
                               std::string_view display_value) {
  if (property == "zr3_llfs") return look_up(kLlfs, display_value);
  if (property == "zr3_gylx") return look_up(kGylx, display_value);
  return std::string(display_value);
}

erp_codes erp_codes::parse(int count, const char* const* values,
                           const refusal& refused) {
  erp_codes codes;
  auto refuse = [&](int k, const char* why) {
    if (refused) refused(k, why);
  };
  for (int k = 0; k < count; ++k) {
    // A null array or entry reads as empty text and is refused below for its missing ':'.
    const std::string_view value =
        values != nullptr && values[k] != nullptr ? values[k] : "";
    // Property names hold no ':'; a display text may hold '=' but a code
    // does not: the last '=' ends the display text.
    const std::size_t colon = value.find(':');
    // In "p:a=b=7" the colon is at 1 and the last '=' at 5, which gives the display text "a=b" and
    // the code "7".
    const std::size_t equals = value.rfind('=');
    // Only a value that passes every test creates a table in `site_`, so a property whose values
    // are all refused keeps its built-in one. The tests also leave `equals` greater than colon +
    // 1, so the substr lengths below cannot wrap.
    if (colon == std::string_view::npos) {
      refuse(k, "no ':' after the property");
    } else if (equals == std::string_view::npos || equals < colon) {
      refuse(k, "no '=' before the code");
    } else if (colon == 0) {
      refuse(k, "no property before ':'");
    } else if (equals == colon + 1) {
      refuse(k, "no display value between ':' and '='");
    } else if (equals + 1 == value.size()) {
      refuse(k, "no code after '='");
    } else {
      // The first value for a display text counts, as the built-in tables
      // are tested in order.
      codes.site_[std::string(value.substr(0, colon))].emplace(
          std::string(value.substr(colon + 1, equals - colon - 1)),
          std::string(value.substr(equals + 1)));
    }
  }
  return codes;
}

bool erp_codes::translates(std::string_view property) const {
  return site_.find(property) != site_.end() || has_erp_code_table(property);
}

std::optional<std::string> erp_codes::code(
    std::string_view property, std::string_view display_value) const {
  const auto table = site_.find(property);
  if (table != site_.end()) {
    const auto row = table->second.find(display_value);
    // A display text missing from the site's table has no code, even if the built-in table holds
    // it.
    if (row == table->second.end()) return std::nullopt;
    return row->second;
  }
  std::string code = translate_erp_code(property, display_value);
  // The marker counts only for a property with a table; another property's own value "-1" is
  // returned unchanged.
  if (has_erp_code_table(property) && code == kNoErpCode) return std::nullopt;
  return code;
}

bool item_row_entry(const erp_codes& codes, std::string_view property,
                    std::string_view display_value, std::string* entry) {
  // Tested before the lookup, since a translated property's table has no code for "" and the row
  // would be held back.
  if (display_value.empty()) {
    entry->clear();
    return true;
  }
  std::optional<std::string> code = codes.code(property, display_value);
  if (!code) return false;
  *entry = std::move(*code);
  return true;
}

}  // namespace dudiv::transfer
