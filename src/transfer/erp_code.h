// Display values of two master-form choices as the ERP's codes.
#ifndef DUDIV_TRANSFER_ERP_CODE_H_
#define DUDIV_TRANSFER_ERP_CODE_H_

#include <string>
#include <string_view>

namespace dudiv::transfer {

// The marker translate_erp_code gives for a zr3_llfs or zr3_gylx display
// value its table does not hold. It is not a code.
inline constexpr std::string_view kNoErpCode = "-1";

// zr3_llfs and zr3_gylx display values (GBK, matched byte for byte as a
// whole) become their one-digit code or kNoErpCode; every other property's
// value is given unchanged. Stateless; any thread may call it.
std::string translate_erp_code(std::string_view property,
                               std::string_view display_value);

// Whether `property` is one that translate_erp_code translates.
bool has_erp_code_table(std::string_view property);

// What an item row holds for a master-form value, the one rule of every
// transfer: a property without display text (no value, an empty one, a
// read that delivered nothing) gives "", untranslated; any other display
// text gives translate_erp_code's result into *entry. False, *entry
// untouched, when a zr3_llfs or zr3_gylx display text has no ERP code: the
// row must then be held back, since the ERP would take a wrong code for a
// right one.
bool item_row_entry(std::string_view property, std::string_view display_value,
                    std::string* entry);

}  // namespace dudiv::transfer

#endif  // DUDIV_TRANSFER_ERP_CODE_H_
