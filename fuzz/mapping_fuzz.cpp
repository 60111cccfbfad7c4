// Mapping preferences and insert statement text. The input is a list of
// mapping values, one per line; the first four bytes are the batch id.
//
// Whatever the values hold, the parse keeps each kept value's names as the
// value format reads them, every statement's value list reads back as
// exactly the values that went in (no value can end its literal early), and
// a column name that passes as a plain identifier stays one name of the
// column list.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "mapping/bom_mapping.h"
#include "mapping/column_mapping.h"
#include "mapping/staging_row.h"
#include "mapping/statement.h"

namespace {

using dudiv::mapping::mapping_list;
using dudiv::mapping::mapping_pair;

// Reads "'a','b',...)" back into its values; false when the text is not
// exactly a list of SQL string literals closed by ")".
bool read_value_list(std::string_view text, std::vector<std::string>* out) {
  std::size_t k = 0;
  for (;;) {
    if (k >= text.size() || text[k] != '\'') return false;
    ++k;
    std::string value;
    for (;;) {
      if (k >= text.size()) return false;
      if (text[k] == '\'') {
        if (k + 1 < text.size() && text[k + 1] == '\'') {
          value += '\'';
          k += 2;
          continue;
        }
        ++k;
        break;
      }
      value += text[k++];
    }
    out->push_back(std::move(value));
    if (k >= text.size()) return false;
    if (text[k] == ')') return k + 1 == text.size();
    if (text[k] != ',') return false;
    ++k;
  }
}

// The names a value gives: the property from the first "." to the first
// "=", the column after the first "=".
void check_split(std::string_view value, const mapping_pair& pair) {
  std::size_t eq = value.find('=');
  std::string_view head = value.substr(0, eq);
  std::size_t dot = head.find('.');
  std::string_view property =
      dot == std::string_view::npos ? std::string_view() : head.substr(dot + 1);
  std::string_view column =
      eq == std::string_view::npos ? std::string_view() : value.substr(eq + 1);
  FUZZ_CHECK(pair.property == property, "property name");
  FUZZ_CHECK(pair.column == column, "column name");
}

void check_statement(std::int32_t batch_id,
                     const std::vector<std::string>& columns,
                     const std::vector<std::string>& row) {
  const std::string part =
      dudiv::mapping::build_column_part("PART_INFO_TABLE", columns);
  const std::string head = "insert into PART_INFO_TABLE(batch_id,status";
  FUZZ_CHECK(part.compare(0, head.size(), head) == 0, "column part head");
  FUZZ_CHECK(
      part.size() >= 9 && part.compare(part.size() - 9, 9, ") values(") == 0,
      "column part end");

  const std::string values = dudiv::mapping::build_value_list(batch_id, row);
  std::vector<std::string> read;
  FUZZ_CHECK(read_value_list(values, &read), "value list reads back");
  FUZZ_CHECK(read.size() == row.size() + 2, "value count");
  FUZZ_CHECK(read[0] == std::to_string(batch_id), "batch id");
  FUZZ_CHECK(read[1] == "0", "status");
  for (std::size_t k = 0; k < row.size(); ++k)
    FUZZ_CHECK(read[k + 2] == row[k], "value");

  dudiv::mapping::staging_row staged;
  for (const std::string& value : row) staged.add(value);
  std::string staged_values = "stale text";
  staged.value_list(batch_id, &staged_values);
  FUZZ_CHECK(staged_values == values, "staging row value list");
  FUZZ_CHECK(dudiv::mapping::build_statement(part, values) == part + values,
             "statement");
}

// A column the transfer lets into its statement is one name there: the
// column list of its statement, split at its commas, gives back exactly the
// columns; and a name with an ASCII character that is neither a letter, a
// digit nor "_" (outside a GBK character, and but for blanks around it)
// never passes.
void check_identifiers(const std::vector<std::string>& columns) {
  std::vector<std::string> kept;
  for (const std::string& column : columns) {
    const bool plain = dudiv::mapping::is_plain_identifier(column);
    if (!plain) continue;
    const std::string_view name = dudiv::mapping::sql_name(column);
    const std::size_t before =
        static_cast<std::size_t>(name.data() - column.data());
    FUZZ_CHECK(column.find_first_not_of(' ') == before &&
                   column.find_last_not_of(' ') == before + name.size() - 1,
               "only blanks around the name");
    for (std::size_t k = 0; k < name.size(); ++k) {
      const unsigned char c = static_cast<unsigned char>(name[k]);
      if (c >= 0x81 && c <= 0xFE) {
        FUZZ_CHECK(k + 1 < name.size(), "a lead byte has its trail byte");
        const unsigned char trail = static_cast<unsigned char>(name[k + 1]);
        FUZZ_CHECK(trail >= 0x40 && trail != 0x7F && trail != 0xFF,
                   "a GBK trail byte");
        ++k;
        continue;
      }
      FUZZ_CHECK(c >= 0x80 || c == '_' || (c >= '0' && c <= '9' && k > 0) ||
                     (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'),
                 "a plain identifier's ASCII characters");
    }
    kept.push_back(column);
  }
  const std::string part = dudiv::mapping::build_column_part("T", kept);
  const std::string head = "insert into T(batch_id,status";
  std::string list = part.substr(head.size(), part.size() - head.size() - 9);
  std::vector<std::string> read;
  for (std::size_t at = 0; at < list.size();) {
    FUZZ_CHECK(list[at] == ',', "a comma before each column");
    const std::size_t next = list.find(',', at + 1);
    read.push_back(list.substr(
        at + 1, next == std::string::npos ? std::string::npos : next - at - 1));
    at = next == std::string::npos ? list.size() : next;
  }
  FUZZ_CHECK(read == kept, "the column list reads back as the columns");
}

std::size_t pairs_in(const dudiv::mapping::list_order& lists) {
  std::size_t n = 0;
  for (const mapping_list* list : lists) n += list->size();
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  std::uint32_t raw = 0;
  std::size_t head = size < 4 ? size : 4;
  std::memcpy(&raw, data, head);
  const auto batch_id = static_cast<std::int32_t>(raw);
  std::string_view input(reinterpret_cast<const char*>(data) + head,
                         size - head);

  std::vector<std::string> values;
  for (std::size_t start = 0;;) {
    std::size_t end = input.find('\n', start);
    values.emplace_back(input.substr(start, end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  std::vector<const char*> pointers;
  for (const std::string& value : values) pointers.push_back(value.c_str());
  // A preference value ends at its first NUL, as a C string does.
  std::vector<std::string> seen;
  for (const char* value : pointers) seen.emplace_back(value);
  const int count = static_cast<int>(pointers.size());

  std::size_t observed = 0;
  dudiv::mapping::column_mapping_t irm = dudiv::mapping::parse_column_mapping(
      count, pointers.data(), [&](const mapping_pair& pair) {
        FUZZ_CHECK(observed < seen.size(), "observer calls");
        check_split(seen[observed], pair);
        ++observed;
      });
  FUZZ_CHECK(observed == seen.size(), "every value observed");
  std::size_t irm_values = 0;
  for (const std::string& value : seen)
    if (!value.empty() &&
        (value[0] == 'I' || value[0] == 'R' || value[0] == 'M'))
      ++irm_values;
  FUZZ_CHECK(pairs_in(irm.lists()) == irm_values, "I, R, M");

  dudiv::mapping::bom_column_mapping_t bom;
  int child_columns =
      dudiv::mapping::parse_bom_mapping(count, pointers.data(), &bom);
  FUZZ_CHECK(
      static_cast<std::size_t>(child_columns) == pairs_in(bom.child_lists()),
      "child column count");
  FUZZ_CHECK(pairs_in(bom.bom_lists()) <= seen.size(), "BOM pairs");

  std::vector<std::string> columns =
      dudiv::mapping::mapped_columns(irm.lists());
  // The values of a row are as arbitrary as the names: use both.
  std::vector<std::string> row;
  for (const mapping_pair& pair : irm.i) row.push_back(pair.property);
  for (const std::string& value : seen) row.push_back(value);
  check_statement(batch_id, columns, row);
  check_identifiers(columns);
  check_identifiers(seen);
  return 0;
}
