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

bool item_row_entry(std::string_view property, std::string_view display_value,
                    std::string* entry) {
  if (display_value.empty()) {
    entry->clear();
    return true;
  }
  std::string code = translate_erp_code(property, display_value);
  if (has_erp_code_table(property) && code == kNoErpCode) return false;
  *entry = std::move(code);
  return true;
}

}  // namespace dudiv::transfer
