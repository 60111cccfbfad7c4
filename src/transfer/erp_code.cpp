#include "transfer/erp_code.h"

#include <utility>

#include "text/gbk_texts.h"

namespace dudiv {
namespace {

struct code_row {
  std::string_view display;
  std::string_view code;
};

// Material issue method.
constexpr code_row kLlfs[] = {
    {gbk::kLlfsDirect, "0"},
    {gbk::kLlfsIndirect, "1"},
};

// Supply type, in the order the values are tested.
constexpr code_row kGylx[] = {
    {gbk::kGylxReceiptBackflush, "1"}, {gbk::kGylxVirtual, "3"},
    {gbk::kGylxDirectSupply, "4"},     {gbk::kGylxOperationBackflush, "2"},
    {gbk::kGylxRequisition, "0"},
};

template <std::size_t N>
std::string look_up(const code_row (&table)[N], std::string_view display) {
  for (const code_row& row : table)
    if (row.display == display) return std::string(row.code);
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

}  // namespace dudiv
