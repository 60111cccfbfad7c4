// `--staging sqlite:FILE` of `run` and `check`: the run's staging database
// is a SQLite file of the user's, reached through a data source of the
// command's own, so that a fixture can be run and checked offline without
// any ODBC settings of the user's.
//
// On Linux the command writes odbcinst.ini (the SQLite ODBC driver by its
// library file) and odbc.ini (the data source kPrivateDataSource) into a
// folder it makes for the purpose, points ODBCSYSINI and ODBCINI at them
// and removes them when done. On Windows the driver manager's settings live
// in the registry, which the command leaves alone: the data source is then
// no DSN, and DUDIV_ODBC_DRIVER names the installed SQLite ODBC driver
// (kWindowsSqliteDriver), which must be there.
//
// The fixture's DuDivDbInfo is replaced by {kPrivateDataSource, "", "", "",
// FILE}, and the tables the fixture's mappings describe are made in FILE
// when missing; a table there that lacks a column they name is reported,
// never changed, so that the run shows what the database does with it.
//
// Called by run_command.cpp and check_command.cpp only.
#ifndef DUDIV_TOOLS_DUDIV_PRIVATE_STAGING_H_
#define DUDIV_TOOLS_DUDIV_PRIVATE_STAGING_H_

#include <memory>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "staging_tables.h"
#include "stand_in.h"

namespace dudiv::tool {

inline constexpr char kPrivateDataSource[] = "dudiv-staging";
inline constexpr char kWindowsSqliteDriver[] = "SQLite3 ODBC Driver";

// --staging sqlite:FILE on a subcommand.
void add_staging_option(CLI::App* app, std::string* value);

// The database file of an option's value (absolute, UTF-8); "" for an
// empty value. Throws refused for a value that is not sqlite:FILE, names a
// folder, or a file the server's character set cannot hold.
std::string staging_file_of(const std::string& value);

class private_staging {
 public:
  // Replaces DuDivDbInfo in `server`'s model, writes the settings and
  // makes the missing tables of `tables` in `file` (and its folder when
  // missing). Throws failed naming what it could not do.
  private_staging(host::server& server, const std::string& file,
                  const std::vector<staging_table>& tables);
  ~private_staging();
  private_staging(const private_staging&) = delete;
  private_staging& operator=(const private_staging&) = delete;

  const std::string& file() const { return file_; }
  // The tables made, by name.
  const std::vector<std::string>& made() const { return made_; }
  // One line per table of the file that differs from the mappings:
  // "<table> has no column <name>" (UTF-8, escaped).
  const std::vector<std::string>& differences() const { return differences_; }

 private:
  std::string file_;
  std::string settings_;  // the folder of the settings; "" on Windows
  std::vector<std::string> made_;
  std::vector<std::string> differences_;
};

}  // namespace dudiv::tool

#endif  // DUDIV_TOOLS_DUDIV_PRIVATE_STAGING_H_
