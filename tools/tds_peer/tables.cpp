/*
 * Reads CREATE TABLE statements into table descriptions and answers catalog questions from them as
 * rows of text values. parse_tables has words_of cut the text into words, then walks them with one
 * index and a bracket depth. sp_columns_rows picks tables and columns with `like`; collation_rows
 * takes the char, varchar and text columns and finds their code page with code_page_of. Each row
 * builder has a partner listing the result's columns, and the two must keep the same order, since
 * result_set pairs them by position.
 */
#include "tables.h"

#include <cctype>
#include <cstdlib>
#include <stdexcept>

namespace dudiv::tds_peer {
namespace {

// UTF-16 units of a UTF-8 text: every character the staging names use is
// one unit, so "_" matches one character.
std::u16string units_of(std::string_view utf8) {
  // Bad UTF-8 becomes U+FFFD there, so the byte count is always even and halving it loses nothing.
  const std::string bytes = utf16le_of_utf8(utf8);
  std::u16string units(bytes.size() / 2, u'\0');
  for (std::size_t k = 0; k < units.size(); ++k)
    units[k] = static_cast<char16_t>(
        static_cast<unsigned char>(bytes[2 * k]) |
        static_cast<unsigned char>(bytes[2 * k + 1]) << 8);
  return units;
}

char16_t folded(char16_t c) {
  return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c;
}

// Matches the text from t on against the pattern from p on. Only a "%" recurses, trying each place
// where the rest could begin.
bool like_units(const std::u16string& text, std::size_t t,
                const std::u16string& pattern, std::size_t p) {
  while (p < pattern.size()) {
    const char16_t c = pattern[p];
    if (c == u'%') {
      // Going up to text.size() itself lets "%" match nothing, so "ab%" matches "ab". For "%b" on
      // "ab", from = 0 fails on "a" and from = 1 matches.
      for (std::size_t from = t; from <= text.size(); ++from)
        if (like_units(text, from, pattern, p + 1)) return true;
      return false;
    }
    // Whatever else the pattern holds needs one character, so a used-up text fails here and
    // text[t] below is in range.
    if (t == text.size()) return false;
    if (c == u'[') {
      const std::size_t close = pattern.find(u']', p + 1);
      // A "[" that is never closed falls through and is compared as an ordinary character.
      if (close != std::string::npos) {
        std::size_t k = p + 1;
        const bool negated = k < close && pattern[k] == u'^';
        if (negated) ++k;
        bool in = false;
        for (; k < close; ++k) {
          // A range needs a character on both sides of the "-" inside the brackets: [a-f] is a
          // range, [a-] means "a" or "-".
          if (k + 2 < close && pattern[k + 1] == u'-') {
            in = in || (folded(text[t]) >= folded(pattern[k]) &&
                        folded(text[t]) <= folded(pattern[k + 2]));
            k += 2;
          } else {
            in = in || folded(text[t]) == folded(pattern[k]);
          }
        }
        // Fails when a plain set lacks the character or a negated one holds it. Wildcards in a set
        // are literal: a[_]b matches a_b but not axb.
        if (in == negated) return false;
        ++t;
        p = close + 1;
        continue;
      }
    }
    if (c != u'_' && folded(c) != folded(text[t])) return false;
    ++t;
    ++p;
  }
  return t == text.size();
}

// The DDL as words: bracketed or double-quoted names, plain words, and
// "(", ")", ",", ";" on their own.
struct word {
  std::string text;
  // Tells a name from a keyword: [primary] can name a column, while primary begins a constraint.
  bool quoted = false;
};

std::vector<word> words_of(std::string_view ddl) {
  std::vector<word> out;
  std::size_t k = 0;
  while (k < ddl.size()) {
    const char c = ddl[k];
    if (std::isspace(static_cast<unsigned char>(c))) {
      ++k;
    } else if (c == '-' && k + 1 < ddl.size() && ddl[k + 1] == '-') {
      while (k < ddl.size() && ddl[k] != '\n') ++k;
    } else if (c == '[' || c == '"') {
      const char end = c == '[' ? ']' : '"';
      std::string name;
      for (++k;; ++k) {
        if (k >= ddl.size()) throw std::runtime_error("a name is not closed");
        // [a]]b] gives a]b: the first "]" has another after it and is kept, the last has none and
        // ends the name.
        if (ddl[k] == end) {
          // A doubled closing mark stands for itself.
          if (k + 1 < ddl.size() && ddl[k + 1] == end) {
            name.push_back(end);
            ++k;
            continue;
          }
          ++k;
          break;
        }
        name.push_back(ddl[k]);
      }
      out.push_back({name, true});
    } else if (c == '(' || c == ')' || c == ',' || c == ';') {
      out.push_back({std::string(1, c), false});
      ++k;
    } else {
      // A dot does not end a plain word, so dbo.X is one word, while [dbo].[X] gives three: dbo, a
      // plain "." and X.
      std::string plain;
      while (k < ddl.size() &&
             !std::isspace(static_cast<unsigned char>(ddl[k])) &&
             std::string_view("()[],;\"").find(ddl[k]) == std::string::npos)
        plain.push_back(ddl[k++]);
      out.push_back({plain, false});
    }
  }
  return out;
}

std::string lower(std::string text) {
  for (char& c : text)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// `plain` must be in lower case, since only the word is folded. A quoted word is never a keyword
// or a mark.
bool is(const word& w, const char* plain) {
  return !w.quoted && lower(w.text) == plain;
}

// SQL types as ODBC numbers them (SQL_INTEGER, SQL_WVARCHAR, ...).
int odbc_type(const std::string& type) {
  if (type == "int") return 4;
  if (type == "smallint") return 5;
  if (type == "bigint") return -5;
  if (type == "nvarchar") return -9;
  if (type == "nchar") return -8;
  if (type == "varchar") return 12;
  if (type == "char") return 1;
  if (type == "text") return -1;
  if (type == "ntext") return -10;
  return 12;
}

}  // namespace

bool like(std::string_view text, std::string_view pattern) {
  return like_units(units_of(text), 0, units_of(pattern), 0);
}

std::vector<table> parse_tables(std::string_view ddl) {
  const std::vector<word> w = words_of(ddl);
  std::vector<table> tables;
  std::size_t k = 0;
  // Past the end this gives an empty unquoted word, which equals no keyword, so looking ahead
  // needs no bounds check.
  auto at = [&w, &k](std::size_t ahead) -> const word& {
    static const word none;
    return k + ahead < w.size() ? w[k + ahead] : none;
  };
  while (k < w.size()) {
    // Words outside a CREATE TABLE are passed over one by one, so other statements may stand
    // between the tables.
    if (!(is(at(0), "create") && is(at(1), "table"))) {
      ++k;
      continue;
    }
    k += 2;
    table t;
    // A qualified name ("dbo.X", [dbo].[X]): its last name.
    if (at(0).text.empty()) throw std::runtime_error("a table has no name");
    t.name = at(0).text;
    if (!at(0).quoted && t.name.find('.') != std::string::npos)
      t.name.erase(0, t.name.rfind('.') + 1);
    ++k;
    // Each turn moves on to the part after the next dot, so [db].[dbo].[X] ends as X.
    while (is(at(0), ".") && !at(1).text.empty()) {
      t.name = at(1).text;
      k += 2;
    }
    if (!is(at(0), "("))
      throw std::runtime_error("table " + t.name + ": no column list");
    ++k;
    // One for the "(" just passed. The comma in DECIMAL(10,2) comes at depth 2 and so starts no
    // column.
    int depth = 1;
    bool column_start = true;
    while (k < w.size() && depth > 0) {
      const word& x = at(0);
      if (is(x, "(")) {
        ++depth;
      } else if (is(x, ")")) {
        --depth;
      } else if (is(x, ",") && depth == 1) {
        column_start = true;
      } else if (column_start && depth == 1) {
        // The column is read by looking ahead from its first word; k then steps over the same
        // words, which only keep `depth` right.
        column_start = false;
        table_column c;
        c.name = x.text;
        if (k + 1 < w.size()) c.type = lower(w[k + 1].text);
        std::size_t after = k + 2;
        // Only a single word in brackets is a length. NVARCHAR(400) gives 400 and moves `after`
        // past the ")", where COLLATE may stand; DECIMAL(10,2) has a comma at k + 4 and keeps
        // length 0.
        if (k + 4 < w.size() && is(w[k + 2], "(") && is(w[k + 4], ")")) {
          const std::string n = lower(w[k + 3].text);
          c.length = n == "max" ? -1 : std::atol(n.c_str());
          after = k + 5;
        }
        if (after + 1 < w.size() && is(w[after], "collate"))
          c.collation = w[after + 1].text;
        // Constraints of the table itself are not columns.
        if (!is(x, "constraint") && !is(x, "primary") && !is(x, "unique") &&
            !is(x, "foreign") && !is(x, "check"))
          t.columns.push_back(c);
      }
      ++k;
    }
    if (depth != 0)
      throw std::runtime_error("table " + t.name + ": no closing \")\"");
    tables.push_back(std::move(t));
  }
  return tables;
}

std::optional<long> code_page_of(std::string_view collation) {
  const std::string name = lower(std::string(collation));
  auto begins = [&name](const char* head) { return name.rfind(head, 0) == 0; };
  // Tested before the prefixes, because a UTF-8 collation begins like the others:
  // Latin1_General_100_CI_AS_SC_UTF8 is 65001, not 1252.
  if (name.find("_utf8") != std::string::npos) return 65001;
  if (begins("chinese_prc") || begins("chinese_simplified")) return 936;
  if (begins("chinese_taiwan") || begins("chinese_traditional") ||
      begins("chinese_hong_kong"))
    return 950;
  if (begins("japanese")) return 932;
  if (begins("korean")) return 949;
  if (begins("cyrillic")) return 1251;
  if (begins("latin1_general") || begins("sql_latin1_general_cp1_") ||
      begins("french") || begins("german") || begins("modern_spanish"))
    return 1252;
  return std::nullopt;
}

std::vector<result_column> collation_columns() {
  using t = column_type;
  return {{"TABLE_NAME", t::nvarchar},
          {"COLUMN_NAME", t::nvarchar},
          {"DATA_TYPE", t::nvarchar},
          {"COLLATION_NAME", t::nvarchar},
          {"code_page", t::integer}};
}

std::vector<std::vector<result_value>> collation_rows(
    const std::vector<table>& tables, const std::string& database_collation) {
  std::vector<std::vector<result_value>> rows;
  for (const table& t : tables) {
    for (const table_column& c : t.columns) {
      // Only these types store text in the collation's code page; nchar, nvarchar and ntext hold
      // UTF-16.
      if (c.type != "char" && c.type != "varchar" && c.type != "text") continue;
      const std::string collation =
          c.collation.empty() ? database_collation : c.collation;
      const std::optional<long> page = code_page_of(collation);
      rows.push_back(
          {t.name, c.name, c.type, collation,
           page ? result_value(std::to_string(*page)) : std::nullopt});
    }
  }
  return rows;
}

std::vector<result_column> sp_columns_columns() {
  using t = column_type;
  return {{"TABLE_QUALIFIER", t::nvarchar},
          {"TABLE_OWNER", t::nvarchar},
          {"TABLE_NAME", t::nvarchar},
          {"COLUMN_NAME", t::nvarchar},
          {"DATA_TYPE", t::smallint},
          {"TYPE_NAME", t::nvarchar},
          {"PRECISION", t::integer},
          {"LENGTH", t::integer},
          {"SCALE", t::smallint},
          {"RADIX", t::smallint},
          {"NULLABLE", t::smallint},
          {"REMARKS", t::nvarchar},
          {"COLUMN_DEF", t::nvarchar},
          {"SQL_DATA_TYPE", t::smallint},
          {"SQL_DATETIME_SUB", t::smallint},
          {"CHAR_OCTET_LENGTH", t::integer},
          {"ORDINAL_POSITION", t::integer},
          {"IS_NULLABLE", t::nvarchar},
          {"SS_DATA_TYPE", t::smallint}};
}

std::vector<std::vector<result_value>> sp_columns_rows(
    const std::vector<table>& tables, const std::string& database,
    std::string_view table_pattern, const std::string* column_pattern) {
  std::vector<std::vector<result_value>> rows;
  for (const table& t : tables) {
    if (!like(t.name, table_pattern)) continue;
    long position = 0;
    for (const table_column& c : t.columns) {
      // Counted before the column pattern is applied, so ORDINAL_POSITION is the place in the
      // table, not in the answer.
      ++position;
      if (column_pattern != nullptr && !like(c.name, *column_pattern)) continue;
      const bool integer =
          c.type == "int" || c.type == "smallint" || c.type == "bigint";
      const bool wide = !c.type.empty() && c.type[0] == 'n';
      // NVARCHAR(400) gives precision 400 and 800 bytes, VARCHAR(400) 400 and 400, INT 10 and 4; a
      // MAX length, held as -1, gives 0 for both.
      const long precision = integer        ? (c.type == "int" ? 10 : 5)
                             : c.length < 0 ? 0
                                            : c.length;
      const long bytes =
          integer ? (c.type == "int" ? 4 : 2) : precision * (wide ? 2 : 1);
      const std::string type = std::to_string(odbc_type(c.type));
      // Must follow sp_columns_columns value by value. NULLABLE and IS_NULLABLE are fixed, since
      // parse_tables keeps no NOT NULL.
      rows.push_back(
          {database, std::string("dbo"), t.name, c.name, type, c.type,
           std::to_string(precision), std::to_string(bytes),
           integer ? result_value("0") : std::nullopt,
           integer ? result_value("10") : std::nullopt, std::string("1"),
           std::nullopt, std::nullopt, type, std::nullopt,
           integer ? std::nullopt : result_value(std::to_string(bytes)),
           std::to_string(position), std::string("YES"),
           std::string(integer ? "38" : "39")});
    }
  }
  return rows;
}

}  // namespace dudiv::tds_peer
