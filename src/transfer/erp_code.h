// Display values of master-form choices as the ERP's codes: the built-in
// tables of zr3_llfs and zr3_gylx, and a site's own tables from
// DuDivErpCodes.
#ifndef DUDIV_TRANSFER_ERP_CODE_H_
#define DUDIV_TRANSFER_ERP_CODE_H_

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace dudiv::transfer {

// The marker translate_erp_code gives for a zr3_llfs or zr3_gylx display
// value its table does not hold. It is not a code.
inline constexpr std::string_view kNoErpCode = "-1";

// zr3_llfs and zr3_gylx display values (server text, matched byte for byte
// as a whole) become their one-digit code or kNoErpCode; every other
// property's value is given unchanged. Stateless; any thread may call it.
std::string translate_erp_code(std::string_view property,
                               std::string_view display_value);

// Whether `property` is one that translate_erp_code translates.
bool has_erp_code_table(std::string_view property);

// The code tables of one handler call: DuDivErpCodes' values
// "property:display=code" (server text), and the built-in tables for every
// property they do not name. A property the preference names gets the
// preference's table alone. Immutable once parsed; any thread may read it.
class erp_codes {
 public:
  // The built-in tables only: an unset DuDivErpCodes.
  erp_codes() = default;

  // A value that is no "property:display=code" is left out; `refused` hears
  // of it with its position and why (a text without the value).
  using refusal = std::function<void(int position, const char* why)>;
  static erp_codes parse(int count, const char* const* values,
                         const refusal& refused = nullptr);

  // Whether `property`'s values are translated: by the preference's table
  // or a built-in one.
  bool translates(std::string_view property) const;
  // The code of `display_value`; nullopt when the property's table does not
  // hold it. A property without a table gives the value unchanged.
  std::optional<std::string> code(std::string_view property,
                                  std::string_view display_value) const;

 private:
  // property -> display value -> code
  std::map<std::string, std::map<std::string, std::string, std::less<>>,
           std::less<>>
      site_;
};

// What an item row holds for a master-form value, the one rule of every
// transfer: a property without display text (no value, an empty one, a
// read that delivered nothing) gives "", untranslated; any other display
// text gives its code (or the text itself, for a property without a table)
// into *entry. False, *entry untouched, when a translated property's
// display text has no code: the row must then be held back, since the ERP
// would take a wrong code for a right one.
bool item_row_entry(const erp_codes& codes, std::string_view property,
                    std::string_view display_value, std::string* entry);

}  // namespace dudiv::transfer

#endif  // DUDIV_TRANSFER_ERP_CODE_H_
