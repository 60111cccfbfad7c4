// `dudiv check FIXTURE`: what in the fixture's site preferences would make
// a transfer fail or lose data, found before anything is deployed.
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "collation_check.h"
#include "command.h"
#include "fixture_input.h"
#include "fixture_texts.h"
#include "loss_checks.h"
#include "mapping/column_mapping.h"
#include "platform/platform.h"
#include "private_staging.h"
#include "staging/odbc.h"
#include "staging/odbc_driver.h"
#include "staging_tables.h"
#include "text/server_text.h"

namespace dudiv::tool {
namespace {

constexpr int kDbInfoValues = 5;

struct check_options {
  std::string fixture;
  std::string charset;
  std::string staging;  // --staging sqlite:FILE
  bool json = false;
};

// One line each: "<preference>: <value>: <what is wrong>", UTF-8, and the
// same as an object of --json. The kind is the check's that found it.
class findings {
 public:
  void kind(const char* kind) { kind_ = kind; }
  void add(const std::string& preference, const std::string& value_gbk,
           const std::string& what) {
    entries_.push_back(
        entry_of(finding(preference, value_gbk, what), preference, &value_gbk));
  }
  void add_line(const std::string& line) {
    entries_.push_back(
        entry_of(line, line.substr(0, line.find(": ")), nullptr));
  }
  bool empty() const { return entries_.empty(); }
  const nlohmann::ordered_json& json() const { return entries_; }
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    for (const auto& entry : entries_) out.push_back(entry["text"]);
    return out;
  }

 private:
  // The value is the preference's at `position` when it is one of its
  // values; else what the finding is about (a revision, a table, an id).
  // DuDivDbInfo's values may be credentials: none is named.
  nlohmann::ordered_json entry_of(const std::string& line,
                                  const std::string& first,
                                  const std::string* value_gbk) const {
    nlohmann::ordered_json entry;
    entry["kind"] = kind_;
    const bool preference = is_preference(first);
    entry["preference"] =
        preference ? nlohmann::ordered_json(first) : nlohmann::ordered_json();
    std::string value;
    if (value_gbk != nullptr) {
      value = shown_server(*value_gbk);
    } else {
      const std::size_t begin = line.find(": ");
      const std::size_t end =
          begin == std::string::npos ? begin : line.find(": ", begin + 2);
      if (end != std::string::npos)
        value = line.substr(begin + 2, end - begin - 2);
    }
    nlohmann::ordered_json position;
    nlohmann::ordered_json object;
    if (first == names::kDbInfoPreference) {
      value.clear();
    } else if (!value.empty()) {
      if (preference) {
        const std::vector<std::string> values =
            preference_values(first.c_str());
        for (std::size_t k = 0; k < values.size() && position.is_null(); ++k)
          if (shown_server(values[k]) == value) position = k;
      }
      if (position.is_null()) object = value;
    }
    entry["position"] = position;
    entry["object"] = object;
    entry["subject"] = first;
    entry["text"] = line;
    return entry;
  }

  static bool is_preference(const std::string& name) {
    for (const char* known :
         {names::kMappingPreference, names::kBomMappingPreference,
          names::kRoutingMappingPreference, names::kDbInfoPreference,
          names::kMailReceiverPreference, names::kErpCodesPreference})
      if (name == known) return true;
    return false;
  }

  const char* kind_ = "mapping";
  nlohmann::ordered_json entries_ = nlohmann::ordered_json::array();
};

// What was found, as lines or as one JSON document.
int print_findings(const check_options& options, text::charset set,
                   const findings& found) {
  if (options.json) {
    nlohmann::ordered_json doc;
    doc["charset"] = text::charset_name(set);
    doc["findings"] = found.json();
    print((doc.dump(2, ' ', false,
                    nlohmann::ordered_json::error_handler_t::replace) +
           "\n"));
  } else {
    for (const std::string& line : found.lines()) print(line + "\n");
  }
  std::fflush(stdout);
  return found.empty() ? kExitOk : kExitFailed;
}

bool names_transfer_handler(const std::vector<std::string>& handlers) {
  for (const std::string& name : handlers) {
    if (names::is_transfer_handler(name)) return true;
  }
  return false;
}

void check_values(const staging_table& table, findings* out) {
  for (const mapping_entry& entry : table.values) {
    if (!entry.listed) {
      out->add(table.preference, entry.value,
               std::string("joins no list (a value begins with ") +
                   list_prefixes(table.preference) + ")");
      continue;
    }
    if (entry.property.empty()) {
      out->add(table.preference, entry.value,
               "no property name (between the first \".\" and the first "
               "\"=\")");
    }
    if (entry.column.empty()) {
      out->add(table.preference, entry.value,
               "no column name (after the first \"=\")");
    } else if (!mapping::is_plain_identifier(entry.column)) {
      out->add(table.preference, entry.value,
               "the column name is not a plain identifier (letters, digits "
               "and \"_\", beginning with a letter or \"_\", blanks only "
               "around it): the transfer refuses the whole mapping");
    }
  }
  // In the order of the insert's columns: the second naming is the fault.
  std::vector<const mapping_entry*> named;
  for (const mapping_entry& entry : table.columns) {
    if (entry.column.empty()) continue;
    bool twice = false;
    for (const char* fixed : kFixedColumns)
      twice = twice || same_column(entry.column, fixed);
    for (const mapping_entry* earlier : named)
      twice = twice || same_column(entry.column, earlier->column);
    if (twice) {
      out->add(table.preference, entry.value,
               "the column " + shown_server(entry.column) +
                   " is named twice in " + table.name);
    } else {
      named.push_back(&entry);
    }
  }
}

// A table is in use when a transfer writes it: PART_INFO_TABLE by the item
// master and BOM transfers, BOM_TABLE by the BOM transfer, and
// PROCESS_INFO_TABLE only when DuDivRoutingMapping gives the routing rows.
bool in_use(const staging_table& table, const mapping_preferences& prefs) {
  if (table.preference == std::string(names::kMappingPreference))
    return !prefs.part.empty() || !prefs.bom.empty();
  if (table.preference == std::string(names::kBomMappingPreference))
    return !prefs.bom.empty();
  return !prefs.routing.empty();
}

enum class name_match { any_case, folded_lower, exact };

// How the database resolves the inserts' unquoted names: SQL Server (by its
// default collation) and SQLite without regard to case, PostgreSQL by
// folding them to lower case.
name_match match_of(staging::driver_kind kind) {
  switch (kind) {
    case staging::driver_kind::postgresql:
      return name_match::folded_lower;
    case staging::driver_kind::sqlite:
    case staging::driver_kind::freetds:
    case staging::driver_kind::sql_server:
      return name_match::any_case;
    case staging::driver_kind::other:
      break;
  }
  return name_match::exact;
}

// The column the inserts' name `mapped_name` reaches (blanks around it
// aside); nullptr for none.
const staging::odbc_column* find_column(
    const std::vector<staging::odbc_column>& columns,
    const std::string& mapped_name, name_match match) {
  const std::string name(mapping::sql_name(mapped_name));
  for (const staging::odbc_column& column : columns) {
    switch (match) {
      case name_match::any_case:
        if (same_column(column.name, name)) return &column;
        break;
      case name_match::folded_lower:
        if (column.name == ascii_lower(name)) return &column;
        break;
      case name_match::exact:
        if (column.name == name) return &column;
        break;
    }
  }
  return nullptr;
}

std::string named_collation(const collation& c) {
  return shown_server(c.name) + " (code page " +
         (c.code_page ? std::to_string(*c.code_page) : std::string("none")) +
         ")";
}

// SQL Server keeps the statements' Chinese text only where both the
// database's default collation and a char or varchar column's own have a
// code page that holds it.
void check_collations(staging::odbc_connection& connection,
                      const std::vector<staging_table>& tables,
                      const mapping_preferences& prefs, findings* out) {
  out->kind("collation");
  try {
    const collation database = database_collation(connection);
    if (database.code_page && !holds_chinese(*database.code_page)) {
      out->add_line(
          std::string(names::kDbInfoPreference) +
          ": the staging database's collation " + named_collation(database) +
          " cannot hold Chinese text: SQL Server reads every statement's "
          "values in it, so each Chinese character arrives as \"?\" in every "
          "column (make the database COLLATE Chinese_PRC_CI_AS)");
    }
    const std::vector<text_column> columns = text_columns(connection);
    for (const staging_table& table : tables) {
      if (!in_use(table, prefs)) continue;
      for (const mapping_entry* entry : distinct_columns(table)) {
        for (const text_column& c : columns) {
          if (!same_column(c.table, table.name) ||
              !same_column(c.column, entry->column) || !c.of.code_page ||
              holds_chinese(*c.of.code_page))
            continue;
          out->add(table.preference, entry->value,
                   std::string(table.name) + "." + shown_server(c.column) +
                       " is " + shown_server(c.type) + " in the collation " +
                       named_collation(c.of) +
                       ", which cannot hold Chinese text: each Chinese "
                       "character arrives as \"?\" (make it NVARCHAR, or "
                       "give it a collation such as Chinese_PRC_CI_AS)");
        }
      }
    }
  } catch (const staging::odbc_error& e) {
    out->add_line(std::string(names::kDbInfoPreference) +
                  ": the staging database's collations cannot be read: " +
                  shown(e.sqlstate()));
  }
  out->kind("database");
}

void compare_tables(staging::odbc_connection& connection,
                    const std::vector<staging_table>& tables,
                    const mapping_preferences& prefs, const loss_report& losses,
                    findings* out) {
  const name_match match = match_of(connection.kind());
  for (const staging_table& table : tables) {
    if (!in_use(table, prefs)) continue;
    std::vector<staging::odbc_column> columns;
    try {
      columns = connection.columns(table.name);
    } catch (const staging::odbc_error& e) {
      out->add(table.preference, table.name,
               "its columns cannot be listed: " + e.sqlstate());
      continue;
    }
    if (columns.empty()) {
      out->add(table.preference, table.name,
               "no such table in the staging database");
      continue;
    }
    for (const char* fixed : kFixedColumns) {
      if (find_column(columns, fixed, match) == nullptr) {
        out->add(table.preference, fixed,
                 std::string(table.name) + " has no column " + fixed);
      }
    }
    for (const mapping_entry* entry : distinct_columns(table)) {
      const staging::odbc_column* column =
          find_column(columns, entry->column, match);
      if (column == nullptr) {
        out->add(
            table.preference, entry->value,
            std::string(table.name) + " has no column " + utf8(entry->column));
        continue;
      }
      for (const std::string& line :
           length_findings(losses, table, *entry, *column, connection.kind())) {
        out->kind("length");
        out->add_line(line);
        out->kind("database");
      }
    }
  }
  if (connection.dbms_name() == kSqlServerProduct)
    check_collations(connection, tables, prefs, out);
  const std::string marker = batch_table_name();
  if (marker.empty()) return;
  std::vector<staging::odbc_column> columns;
  try {
    columns = connection.columns(marker);
  } catch (const staging::odbc_error& e) {
    out->add(names::kBatchTablePreference, marker,
             "its columns cannot be listed: " + e.sqlstate());
    return;
  }
  if (columns.empty()) {
    out->add(names::kBatchTablePreference, marker,
             "no such table in the staging database");
    return;
  }
  for (const char* column : names::kBatchMarkerColumns) {
    if (find_column(columns, column, match) == nullptr)
      out->add(names::kBatchTablePreference, marker,
               utf8(marker) + " has no column " + column);
  }
}

// Whether a driver's message says that it found no host of the name it
// was given (FreeTDS, psqlODBC, the resolver's own words).
bool no_such_host(const std::string& message) {
  for (const char* words :
       {"Unknown host", "could not translate host name",
        "Name or service not known", "nodename nor servname"})
    if (message.find(words) != std::string::npos) return true;
  return false;
}

// The cause of a failed connection when it can be told, with its hint, as
// the first line of standard error says it; "" when it cannot.
std::string connection_cause(const std::string& sqlstate, bool dsn,
                             const std::string& driver,
                             const std::string& message) {
  const std::string named = "\"" + shown_server(driver) + "\"";
  if (!dsn && !staging::odbc_driver_known(driver))
    return "no such driver: value 0 of DuDivDbInfo is no DSN, and the "
           "driver " +
           named +
           " it would go to is not installed (install it, or name another "
           "in DUDIV_ODBC_DRIVER)";
  if (!dsn && no_such_host(message))
    return "no data source and no host of that name: value 0 of "
           "DuDivDbInfo is no DSN the driver manager knows, and the driver " +
           named +
           " finds no host by that name (define the DSN, give the server's "
           "address, or check offline with --staging sqlite:FILE)";
  if (sqlstate == "IM002" || sqlstate == "IM003")
    return "no such driver: the driver " + named +
           " is not installed or does not load";
  if (sqlstate == "28000")
    return "the login was refused: the server refused the user id or the "
           "password (values 2 and 3 of DuDivDbInfo)";
  if (sqlstate == "HYT00" || sqlstate == "HYT01")
    return "the server is not answering: nothing answered within the login "
           "time-out (DUDIV_DB_LOGIN_TIMEOUT): a wrong address or port, a "
           "firewall, or the server is down";
  return "";
}

// What the common causes of a failed connection look like: a driver the
// driver manager does not have, then by SQLSTATE; "" where the state says
// nothing more.
std::string connection_hint(const std::string& sqlstate, bool dsn,
                            const std::string& driver,
                            const std::string& message) {
  const std::string named = "\"" + shown_server(driver) + "\"";
  if (!dsn && no_such_host(message) && staging::odbc_driver_known(driver))
    return "value 0 is no DSN the driver manager knows, and the driver " +
           named +
           " finds no host of that name: define the DSN, or give the "
           "server's address";
  // A DSN may name its driver's library directly: only a driver named for
  // a server address must be installed under its name.
  if (!dsn && !staging::odbc_driver_known(driver))
    return "value 0 is no DSN the driver manager knows, so it was taken as a "
           "server address for the driver " +
           named +
           ", which is not installed: add the DSN, or install the driver "
           "(DUDIV_ODBC_DRIVER names another)";
  if (sqlstate == "IM002")
    return "the driver manager does not find the DSN's driver " + named;
  if (sqlstate == "IM003" || sqlstate == "01000")
    return "the driver " + named +
           " does not load: install it again, or correct its library's path "
           "in the driver manager's settings";
  if (sqlstate == "HYT00" || sqlstate == "HYT01")
    return "no answer within the login time-out (DUDIV_DB_LOGIN_TIMEOUT): a "
           "wrong address or port, a firewall, or the server is down";
  if (sqlstate == "28000")
    return "the server refused the user id or the password (values 2 and 3)";
  if (sqlstate == "08001" || sqlstate == "08S01")
    return "the server was not reached or refused the login: check the "
           "address and port, that the server runs and takes connections "
           "from here, the user id and password (values 2 and 3) and the "
           "catalog (value 4)";
  if (sqlstate == "08004" || sqlstate == "42000")
    return "the server refused the login or the catalog (values 2, 3 and 4)";
  return "";
}

void check_database(const std::vector<std::string>& db_info,
                    const std::vector<staging_table>& tables,
                    const mapping_preferences& prefs, const loss_report& losses,
                    findings* out, std::string* cause) {
  const staging::odbc_login login{db_info[0], db_info[4], db_info[2],
                                  db_info[3]};
  try {
    // A SQLite file that does not exist is not made: a check leaves
    // nothing behind, and a missing file is a database not reachable.
    staging::odbc_connection connection(login, /*create_database=*/false);
    compare_tables(connection, tables, prefs, losses, out);
    connection.close();
  } catch (const staging::odbc_config_error& e) {
    out->add_line(std::string(names::kDbInfoPreference) + ": " + e.message());
  } catch (const staging::odbc_error& e) {
    // The state first, as scripts match it; then the driver tried, where
    // to, the likely cause and the driver's own words (the odbc layer has
    // taken the user id and password out of them).
    std::string line =
        std::string(names::kDbInfoPreference) +
        ": staging database not reachable: " + shown(e.sqlstate());
    std::error_code error;
    const std::string catalog = utf8(login.catalog);
    std::string driver;
    const bool dsn = staging::odbc_dsn_known(login.data_source);
    std::string hint;
    if (staging::odbc_driver_for(login.data_source, &driver) ==
            staging::driver_kind::sqlite &&
        !catalog.empty() &&
        !std::filesystem::exists(std::filesystem::u8path(catalog), error) &&
        !error) {
      // For SQLite the catalog is the database file.
      line += " (no database file " + shown(catalog) + ")";
    } else {
      hint = connection_hint(e.sqlstate(), dsn, driver, e.message());
      *cause = connection_cause(e.sqlstate(), dsn, driver, e.message());
    }
    line += "; driver \"" + shown_server(driver) + "\", " +
            (dsn ? "DSN " : "server ") + shown_server(login.data_source);
    if (!hint.empty()) line += ": " + hint;
    if (!e.message().empty())
      line += "; the driver says: " + shown_server(e.message());
    out->add_line(line);
  } catch (const std::exception&) {
    out->add_line(std::string(names::kDbInfoPreference) +
                  ": staging database not reachable: a value is not valid "
                  "text");
  }
}

int execute(const check_options& options) {
  // Before the variable is set for the library.
  const bool chosen = !options.charset.empty() ||
                      platform::environment(text::kCharsetVariable).has_value();
  const text::charset set = apply_server_charset(options.charset);
  const std::string staging_file = staging_file_of(options.staging);
  // Said once, beside the findings, when nobody chose it: whether a text
  // has a form depends on it. A refused fixture has none, and gets the one
  // line `run` gives it.
  auto say_charset = [set, chosen] {
    if (chosen) return;
    print_error(std::string("dudiv check: the server's character set is "
                            "taken as ") +
                text::charset_name(set) + "\n");
  };
  host::server& server = host::server::get();
  // Read apart from the load, which refuses at the first text without a
  // form; JSON the load refuses as such goes to the load unread.
  const fixture_texts texts = read_fixture_texts(options.fixture);
  if (!texts.without_form.empty()) {
    // The stand-in cannot hold the fixture: nothing else can be checked.
    say_charset();
    findings unheld;
    unheld.kind("no_form");
    for (const std::string& line : texts.without_form) unheld.add_line(line);
    return print_findings(options, set, unheld);
  }
  load_fixture(server, options.fixture);

  findings found;
  std::string cause;  // of a failed connection, when it can be told
  const mapping_preferences prefs = read_mapping_preferences();
  const std::vector<staging_table> tables = staging_tables(prefs);
  // Its differences from the mappings are found below, as for any database.
  std::unique_ptr<private_staging> staging;
  if (!staging_file.empty())
    staging = std::make_unique<private_staging>(server, staging_file, tables);
  const std::vector<std::string> db_info =
      preference_values(names::kDbInfoPreference);
  const bool transfers = !prefs.part.empty() || !prefs.bom.empty() ||
                         !prefs.routing.empty() ||
                         names_transfer_handler(server.workflow_handlers());

  // The values themselves may be credentials: only their number shows.
  found.kind("db_info");
  if (db_info.size() < static_cast<std::size_t>(kDbInfoValues) &&
      (transfers || !db_info.empty())) {
    found.add_line(std::string(names::kDbInfoPreference) + ": " +
                   plural(db_info.size(), "value") +
                   ": a transfer needs five (data source, unread, user id, "
                   "password, catalog)");
  }
  found.kind("mapping");
  for (const staging_table& table : tables) check_values(table, &found);
  found.kind("mail_receiver");
  for (const std::string& id :
       preference_values(names::kMailReceiverPreference)) {
    if (!user_exists(id))
      found.add(names::kMailReceiverPreference, id, "names no user");
  }
  // The transfers leave a malformed value out and say so only in their log,
  // where it is seen after the rows have gone out coded without it.
  found.kind("erp_codes");
  site_erp_codes([&found](const std::string& value, const char* why) {
    found.add(names::kErpCodesPreference, value,
              std::string("left out (") + why + ")");
  });
  found.kind("site_policy");
  for (const site_policy_finding& f : site_policy_findings())
    found.add(f.preference, f.value, f.why);
  const loss_report losses = read_as_the_transfers(texts.object_keys);
  found.kind("loss");
  for (const std::string& line : losses.lines) found.add_line(line);
  if (db_info.size() >= static_cast<std::size_t>(kDbInfoValues)) {
    found.kind("database");
    check_database(db_info, tables, prefs, losses, &found, &cause);
  }
  // The cause first, where a person looks: the findings may be many.
  if (!cause.empty()) print_error("dudiv check: " + cause + "\n");
  say_charset();
  return print_findings(options, set, found);
}

}  // namespace

command add_check_command(CLI::App& dudiv) {
  auto options = std::make_shared<check_options>();
  CLI::App* check = dudiv.add_subcommand(
      "check",
      "report what in a fixture's preferences would make a transfer fail or "
      "lose data");
  check
      ->add_option("FIXTURE", options->fixture,
                   "the fixture whose site preferences and users are checked")
      ->required();
  add_server_charset_option(check, &options->charset);
  add_staging_option(check, &options->staging);
  check->add_flag("--json", options->json,
                  "print the findings as one JSON document instead of lines");
  return {
      check, [options] { return execute(*options); },
      "Usage: dudiv check FIXTURE [--server-charset GBK|UTF-8] [--staging "
      "sqlite:FILE]\n"
      "\n"
      "Prints one line per finding, in UTF-8:\n"
      "  <preference>: <value>: <what is wrong>\n"
      "and nothing when it finds nothing. It reports:\n"
      "  - DuDivMapping, DuDivBomMapping, DuDivRoutingMapping values that join "
      "no\n    list (DuDivMapping: I, R, M; DuDivBomMapping: FI, FR, FM, CI, "
      "CR, CM, CB,\n    B; DuDivRoutingMapping: I, R, M, L), values without a "
      "property or a column\n    name, and a column named twice in one "
      "table (batch_id and status\n    included);\n"
      "  - a DuDivDbInfo with fewer than five values (when a mapping is set "
      "or the\n    workflow runs a transfer); only the number of values is "
      "shown, never\n    a value;\n"
      "  - DuDivMailReceiver ids that name no user;\n"
      "  - DuDivErpCodes values that the transfers leave out (no\n"
      "    property:display=code): \"DuDivErpCodes: <value>: left out "
      "(<why>)\";\n"
      "  - what the workflow's transfers would lose without a word, reading "
      "the\n    fixture as they do (their targets and what lies below them): "
      "a mapped\n    property that no object it is read on has; an L property "
      "that a linked\n    item's latest revision (object_name) or its master "
      "form lacks; a\n    zr3_lywl id that names no item exactly (and the item "
      "it names in another\n    case); a master-form value without an ERP "
      "code (its row is held back);\n    routing lists of unequal length; a "
      "zr_bom_send_erp target without a\n    BOM view of type view;\n"
      "  - when DuDivDbInfo is complete, the staging database as the "
      "transfers\n    reach it (same four values, same login time-out): a "
      "database that\n    cannot be reached (\"DuDivDbInfo: staging database "
      "not reachable:\n    <SQLSTATE>; driver ...\", with the driver tried, "
      "the "
      "DSN or server, a hint\n    and the driver's message), tables or mapped "
      "columns that it lacks (SQL\n    Server and SQLite match names without "
      "regard to case, PostgreSQL as it\n    folds them to lower case, other "
      "databases exactly), and values longer\n    than their column where the "
      "database bounds it (SQL Server and\n    PostgreSQL character columns of "
      "a declared length). A SQLite database\n    file that does not exist "
      "counts as not reachable and is not created.\n"
      "  - on SQL Server, a database collation, and mapped CHAR and VARCHAR\n"
      "    columns' collations, whose code page cannot hold Chinese text\n"
      "    (neither 936 nor 65001): its characters would arrive as \"?\".\n"
      "\n"
      "--json prints {\"charset\", \"findings\": [{\"kind\", \"preference\", "
      "\"position\",\n\"object\", \"subject\", \"text\"}]} instead "
      "(docs/commands.md).\n"
      "\n"
      "Exit status: 0 when it found nothing; 1 when it found something (an\n"
      "unreachable database included: a transfer would fail); 2 for a refused\n"
      "command line or fixture."};
}

}  // namespace dudiv::tool
