// ERP code translation. The first byte chooses the property (zr3_llfs,
// zr3_gylx, or the rest of the first line as a name of its own), the rest
// is the display value, GBK bytes of any kind (the server in GBK).
//
// A translated property gives one of its codes or the no-code marker, and
// a code only for a display value of its table; translating the value once
// more gives the same; any other property's value comes back unchanged.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "text/server_texts.h"
#include "transfer/erp_code.h"

namespace {

namespace text = dudiv::text;

struct code_row {
  std::string_view display;
  std::string_view code;
};

// The tables as the ERP defines them.
constexpr code_row kLlfs[] = {{text::kLlfsDirect.gbk, "0"},
                              {text::kLlfsIndirect.gbk, "1"}};
constexpr code_row kGylx[] = {{text::kGylxRequisition.gbk, "0"},
                              {text::kGylxReceiptBackflush.gbk, "1"},
                              {text::kGylxOperationBackflush.gbk, "2"},
                              {text::kGylxVirtual.gbk, "3"},
                              {text::kGylxDirectSupply.gbk, "4"}};

template <std::size_t N>
std::string_view expected(const code_row (&table)[N],
                          std::string_view display) {
  for (const code_row& row : table)
    if (row.display == display) return row.code;
  return dudiv::transfer::kNoErpCode;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  if (size == 0) return 0;
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::string property;
  std::string_view display = rest;
  switch (data[0] % 4) {
    case 0:
      property = "zr3_llfs";
      break;
    case 1:
      property = "zr3_gylx";
      break;
    default: {
      std::size_t line = rest.find('\n');
      property = std::string(rest.substr(0, line));
      display = line == std::string_view::npos ? std::string_view()
                                               : rest.substr(line + 1);
    }
  }

  const std::string code =
      dudiv::transfer::translate_erp_code(property, display);
  const bool table = dudiv::transfer::has_erp_code_table(property);
  FUZZ_CHECK(table == (property == "zr3_llfs" || property == "zr3_gylx"),
             "which properties are translated");
  if (!table) {
    FUZZ_CHECK(code == display, "untranslated value unchanged");
    return 0;
  }
  const std::string_view want = property == "zr3_llfs"
                                    ? expected(kLlfs, display)
                                    : expected(kGylx, display);
  FUZZ_CHECK(code == want, "code of the display value");
  // A code is no display value of its own table.
  FUZZ_CHECK(dudiv::transfer::translate_erp_code(property, code) ==
                 dudiv::transfer::kNoErpCode,
             "a code translated again");
  return 0;
}
