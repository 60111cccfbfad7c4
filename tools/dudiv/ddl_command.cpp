// `dudiv staging-ddl FIXTURE`: the CREATE TABLE statements of the staging
// tables that the fixture's mapping preferences describe.
#include <cstdio>
#include <memory>
#include <string>

#include "command.h"
#include "fixture_input.h"
#include "mapping/column_mapping.h"
#include "staging_tables.h"

namespace dudiv::tool {
namespace {

// Chosen once per run; it decides the quoting, the case of names and the column types.
enum class dialect { sql_server, postgresql, sqlite };

struct ddl_options {
  std::string fixture;
  // Must be set before the option is added, because capture_default_str() takes the default shown
  // in the help from it.
  std::string dialect = "sqlserver";
  std::string charset;
};

// Every other name falls through to SQL Server; the option's IsMember check lets only "sqlserver"
// get that far.
dialect dialect_of(const std::string& name) {
  if (name == "postgresql") return dialect::postgresql;
  if (name == "sqlite") return dialect::sqlite;
  return dialect::sql_server;
}

// Puts a name between the dialect's delimiters and doubles each closing one inside it, so the name
// cannot end early: a]b becomes [a]]b] on SQL Server and stays "a]b" elsewhere.
std::string quoted(const std::string& name, dialect d) {
  const char open = d == dialect::sql_server ? '[' : '"';
  const char close = d == dialect::sql_server ? ']' : '"';
  std::string out(1, open);
  for (char c : name) {
    out += c;
    if (c == close) out += c;
  }
  out += close;
  return out;
}

// PostgreSQL folds the unquoted names of the handlers' inserts to lower
// case, so its tables carry the folded names.
std::string table_name(const std::string& gbk_name, dialect d) {
  // The conversion to UTF-8 comes before the quoting: the second byte of a GBK character can equal
  // "]", and doubling it would break the character. In UTF-8 no byte of a multibyte character is
  // ASCII.
  return quoted(
      utf8(d == dialect::postgresql ? ascii_lower(gbk_name) : gbk_name), d);
}

const char* integer_type(dialect d) {
  return d == dialect::sql_server ? "INT" : "INTEGER";
}

// Only SQL Server tells a joined list from a single value; TEXT serves both on the other two.
const char* text_type(const mapping_entry& entry, dialect d) {
  if (d != dialect::sql_server) return "TEXT";
  return entry.joined ? "NVARCHAR(MAX)" : "NVARCHAR(400)";
}

// Builds one statement, fixed columns first and mapped columns after. Each name goes through
// table_name(), columns too, so that folding and quoting are the same throughout.
std::string create_table(const staging_table& table, dialect d) {
  std::string sql = "CREATE TABLE " + table_name(table.name, d) + " (\n";
  for (const char* fixed : kFixedColumns) {
    sql += "  " + table_name(fixed, d) + " " + integer_type(d) + ",\n";
  }
  // distinct_columns() gives the entries to write, so a column name that several mappings share
  // does not appear twice in the statement.
  for (const mapping_entry* entry : distinct_columns(table)) {
    sql += "  " + table_name(std::string(mapping::sql_name(entry->column)), d) +
           " " + text_type(*entry, d) + ",\n";
  }
  // Every column line was added with a comma and a newline, and the closing parenthesis may not
  // follow a comma. Cutting two characters turns "[x] INT,\n" into "[x] INT"; a change to that
  // line ending must change this count.
  sql.erase(sql.size() - 2);  // the last column's ",\n"
  sql += "\n);\n";
  return sql;
}

// Collects all statements in one string and prints at the end, so a refusal thrown on the way
// leaves no partial script on standard output.
int execute(const ddl_options& options) {
  // Comes before the load and before any name is converted, since both depend on the server's
  // character set.
  apply_server_charset(options.charset);
  host::server& server = host::server::get();
  load_fixture(server, options.fixture);
  const dialect d = dialect_of(options.dialect);
  std::string out;
  for (const staging_table& table :
       staging_tables(read_mapping_preferences())) {
    // Each statement ends with a newline, so one more before every statement but the first leaves
    // a blank line between them.
    out += (out.empty() ? "" : "\n") + create_table(table, d);
  }
  const std::string marker = batch_table_name();
  // An empty name means no marker table. marker_create_table() takes the dialect as the option's
  // text, not as the enum.
  if (!marker.empty())
    out += "\n" + marker_create_table(marker, options.dialect);
  print(out);
  std::fflush(stdout);
  return kExitOk;
}

}  // namespace

// Shares create_table() with the command, so its callers get the same statement that --dialect
// sqlite prints.
std::string sqlite_create_table(const staging_table& table) {
  return create_table(table, dialect::sqlite);
}

command add_staging_ddl_command(CLI::App& dudiv) {
  // CLI11 keeps references to these fields and fills them when it parses, after this function has
  // returned. The shared pointer captured by the returned lambda keeps them alive until the
  // command runs.
  auto options = std::make_shared<ddl_options>();
  CLI::App* ddl = dudiv.add_subcommand(
      "staging-ddl",
      "print the CREATE TABLE statements of the staging tables a fixture's "
      "mapping preferences describe");
  ddl->add_option("FIXTURE", options->fixture,
                  "the fixture whose DuDivMapping, DuDivBomMapping and "
                  "DuDivRoutingMapping name the columns")
      ->required();
  ddl->add_option("--dialect", options->dialect,
                  "the database to write for: sqlserver (the production "
                  "staging database), postgresql or sqlite")
      ->type_name("DIALECT")
      ->check(CLI::IsMember({"sqlserver", "postgresql", "sqlite"}))
      ->capture_default_str();
  add_server_charset_option(ddl, &options->charset);
  return {
      ddl, [options] { return execute(*options); },
      "Usage: dudiv staging-ddl FIXTURE [--dialect sqlserver|postgresql|"
      "sqlite]\n"
      "\n"
      "Prints, in UTF-8, one CREATE TABLE statement each for PART_INFO_TABLE,\n"
      "BOM_TABLE and PROCESS_INFO_TABLE, each ending with \";\". Their columns "
      "are\nbatch_id and status, then the columns the mapping preferences "
      "name, in the\norder the transfers write them:\n"
      "  PART_INFO_TABLE     DuDivMapping I, R, M\n"
      "  BOM_TABLE           DuDivBomMapping FI, FR, FM, CI, CR, CM, CB, B\n"
      "  PROCESS_INFO_TABLE  DuDivRoutingMapping I, R, M, L\n"
      "A column named twice in one table is written once, the first time it "
      "is\nnamed; a value without a column name or that joins no list adds "
      "none\n(`dudiv check` reports both).\n"
      "When DuDivBatchTable names a table, a fourth statement makes it: the\n"
      "batch marker's ten columns (batch_id, handler, tables, inserts, "
      "failed,\nheld_back, started_at, finished_at, host, process_id), "
      "all text.\n"
      "\n"
      "Types: batch_id and status are integer columns (INT, INTEGER): the\n"
      "transfers write them as quoted digits, which all three databases "
      "convert.\nEvery mapped column is Unicode text: NVARCHAR(400) on SQL "
      "Server, and\nNVARCHAR(MAX) for the comma-joined lists (CI, CR, CM, CB: "
      "one "
      "value per child\nline; L: one per linked item); TEXT on PostgreSQL and "
      "SQLite.\n"
      "\n"
      "Names are quoted for the dialect: [name] on SQL Server (\"]\" "
      "doubled),\n"
      "\"name\" on PostgreSQL and SQLite ('\"' doubled). The transfers' "
      "inserts name\ntables and columns unquoted, which PostgreSQL folds to "
      "lower case, so\nthe PostgreSQL names are written in lower case.\n"
      "\n"
      "Exit status: 0 when printed; 2 for a refused command line or fixture."};
}

}  // namespace dudiv::tool
