/*
 * Puts a SQLite file behind an ODBC data source for the length of one command. staging_file_of
 * turns the option's value into an absolute path and refuses what later steps could not use. The
 * constructor then sets up the driver, points the server's database preference at the data source,
 * and opens a connection of its own to make missing tables and note missing columns. The
 * environment must be set before that connection, since the driver manager finds the data source
 * through it. The settings folder lasts as long as the object, so the object has to outlive the
 * handlers' connections.
 */
#include "private_staging.h"

#include <chrono>
#include <exception>
#include <filesystem>
#include <system_error>

#include "command.h"
#include "fixture_input.h"
#include "names/names.h"
#include "platform/platform.h"
#include "staging/odbc.h"
#include "staging/odbc_driver.h"
#include "text/server_text.h"

namespace fs = std::filesystem;

namespace dudiv::tool {
namespace {

constexpr char kScheme[] = "sqlite:";

#if !defined(_WIN32)
constexpr char kSqliteDriverFile[] = "libsqlite3odbc.so";
constexpr char kPrivateDriver[] = "dudiv-sqlite";

// The SQLite ODBC driver's library: where the dynamic loader finds it,
// else in the driver folders Debian and a build from source use.
std::string sqlite_driver_file() {
  // The loader's own answer wins, so a driver on its search path is taken before the fixed folders
  // are tried.
  std::string found = platform::loader_library_file(kSqliteDriverFile);
  if (!found.empty()) return found;
  std::vector<fs::path> folders;
  std::error_code error;
  // Covers multiarch folders without naming an architecture: the entry /usr/lib/x86_64-linux-gnu
  // gives /usr/lib/x86_64-linux-gnu/odbc. Entries that are plain files give paths that fail the
  // test below. If /usr/lib cannot be opened, the loop has no turns.
  for (const auto& entry : fs::directory_iterator("/usr/lib", error))
    folders.push_back(entry.path() / "odbc");
  for (const char* folder :
       {"/usr/lib/odbc", "/usr/lib64", "/usr/local/lib/odbc", "/usr/local/lib"})
    folders.emplace_back(folder);
  for (const fs::path& folder : folders) {
    const fs::path file = folder / kSqliteDriverFile;
    // A missing file is simply false here, so the search goes on to the next folder.
    if (fs::is_regular_file(file, error)) return file.u8string();
  }
  return "";
}

// A new folder of the command's own under the temporary folder, only the
// user's to read.
fs::path make_settings_folder() {
  std::error_code error;
  const fs::path temp = fs::temp_directory_path(error);
  if (error) throw failed("--staging: no temporary folder: " + error.message());
  // Only the last six digits of the clock go into the name, and each try adds one to them. With
  // process 4321 and a stamp ending in 999999, the first name is dudiv-odbc-4321-999999 and the
  // second dudiv-odbc-4321-0.
  const auto stamp = static_cast<unsigned long long>(
      std::chrono::steady_clock::now().time_since_epoch().count());
  for (int n = 0; n < 100; ++n) {
    const fs::path folder =
        temp / ("dudiv-odbc-" + std::to_string(platform::process_id()) + "-" +
                std::to_string((stamp + static_cast<unsigned>(n)) % 1000000));
    // create_directory refuses what is there, a link included.
    if (fs::create_directory(folder, error)) {
      // Replaces the mode the umask left with owner-only access before any file is written into
      // the folder.
      fs::permissions(folder, fs::perms::owner_all, error);
      // A folder whose access cannot be narrowed is not used: it is removed, and the search ends
      // in the error below instead of trying another name.
      if (error) {
        fs::remove(folder, error);
        break;
      }
      return folder;
    }
  }
  throw failed("--staging: cannot make a folder for the ODBC settings in " +
               shown(temp.u8string()));
}

// Written under another name first and renamed into place, never through
// a link.
void write_setting(const fs::path& file, const std::string& text) {
  // In the same folder as the target, so the rename stays within one file system: odbc.ini is
  // first written as .odbc.ini.new.
  const fs::path temporary =
      file.parent_path() / ("." + file.filename().u8string() + ".new");
  std::string why;
  if (!platform::write_new_file(temporary.u8string(), text, &why) ||
      !platform::replace_file(temporary.u8string(), file.u8string(), &why)) {
    // A separate error, so that a failed clean-up does not replace the reason in why.
    std::error_code error;
    fs::remove(temporary, error);
    throw failed("--staging: cannot write " + shown(file.u8string()) + ": " +
                 shown(why));
  }
}

// A line break in a value would start another line of the .ini file.
bool fits_ini(const std::string& value) {
  return value.find_first_of("\r\n") == std::string::npos;
}
#endif

// The environment belongs to the whole process, so what is set here also holds for the code the
// command loads and runs.
void set_variable(const char* name, const std::string& value) {
  if (!platform::set_environment(name, value))
    throw failed(std::string("--staging: cannot set ") + name);
}

}  // namespace

void add_staging_option(CLI::App* app, std::string* value) {
  app->add_option("--staging", *value,
                  "use the SQLite database FILE as the staging database, "
                  "through a data source of dudiv's own, instead of the "
                  "fixture's DuDivDbInfo; the tables the mappings describe "
                  "are made when missing")
      ->type_name("sqlite:FILE");
}

std::string staging_file_of(const std::string& value) {
  if (value.empty()) return "";
  // sizeof counts the closing NUL, hence the - 1: the prefix is 7 characters. "sqlite:a.db" leaves
  // "a.db", while "sqlite:" alone is refused for having no file.
  if (value.compare(0, sizeof kScheme - 1, kScheme) != 0 ||
      value.size() == sizeof kScheme - 1)
    throw refused("--staging: '" + shown(value) +
                  "' is not sqlite:FILE (the one kind of database it takes)");
  // Relative paths are taken from the current folder, and dots are folded by text alone: in /work,
  // "sqlite:x/../a.db" becomes /work/a.db.
  const fs::path file =
      fs::absolute(fs::u8path(value.substr(sizeof kScheme - 1)))
          .lexically_normal();
  std::error_code error;
  // A file that does not exist yet passes, because is_directory is then false.
  if (fs::is_directory(file, error))
    throw refused("--staging: " + shown(file.u8string()) + " is a folder");
  // The converted text is dropped; only whether the conversion works matters. The constructor
  // converts the path again and relies on this test.
  std::string server_form;
  if (!text::utf8_to_server(file.u8string(), &server_form))
    throw refused("--staging: " + shown(file.u8string()) + " has no " +
                  text::charset_name(text::server_charset()) + " form");
#if !defined(_WIN32)
  // The path becomes the Database= line of odbc.ini.
  if (!fits_ini(file.u8string()))
    throw refused("--staging: " + shown(file.u8string()) +
                  " holds a line break");
#endif
  return file.u8string();
}

private_staging::private_staging(host::server& server, const std::string& file,
                                 const std::vector<staging_table>& tables)
    : file_(file) {
#if defined(_WIN32)
  if (!staging::odbc_driver_known(kWindowsSqliteDriver))
    throw failed(std::string("--staging needs the SQLite ODBC driver \"") +
                 kWindowsSqliteDriver +
                 "\" installed (docs/commands.md names it); it is not");
  set_variable(names::kOdbcDriverVariable, kWindowsSqliteDriver);
#else
  const std::string driver = sqlite_driver_file();
  // A driver path with a line break counts as no driver, since it could not be written as one
  // Driver= line.
  if (driver.empty() || !fits_ini(driver))
    throw failed(std::string("--staging needs the SQLite ODBC driver (") +
                 kSqliteDriverFile +
                 ", Debian's libsqliteodbc); it is not installed");
  const fs::path folder = make_settings_folder();
  settings_ = folder.u8string();
  // The two files are linked by name: odbc.ini's Driver= names the section that odbcinst.ini
  // defines here, and that section holds the library's path.
  write_setting(folder / "odbcinst.ini", std::string("[") + kPrivateDriver +
                                             "]\nDriver=" + driver + "\n");
  write_setting(folder / "odbc.ini", std::string("[") + kPrivateDataSource +
                                         "]\nDriver=" + kPrivateDriver +
                                         "\nDatabase=" + file + "\n");
  // ODBCSYSINI takes the folder that holds odbcinst.ini, ODBCINI the odbc.ini file itself.
  set_variable("ODBCSYSINI", settings_);
  set_variable("ODBCINI", (folder / "odbc.ini").u8string());
#endif

  std::string catalog;
  text::utf8_to_server(file, &catalog);
  server.set_preference(names::kDbInfoPreference,
                        {kPrivateDataSource, "", "", "", catalog});

  std::error_code error;
  // SQLite creates a missing database file but not the folder it lies in.
  fs::create_directories(fs::u8path(file).parent_path(), error);
  try {
    staging::odbc_connection connection(
        staging::odbc_login{kPrivateDataSource, catalog, "", ""});
    for (const staging_table& table : tables) {
      const std::vector<staging::odbc_column> columns =
          connection.columns(table.name);
      // No columns is taken to mean no such table. A table made here comes from the same
      // description, so it skips the comparison.
      if (columns.empty()) {
        connection.execute(sqlite_create_table(table));
        made_.push_back(utf8(table.name));
        continue;
      }
      // The fixed columns come first, then the mapped ones, and the differences are reported in
      // that order. Extra columns in the file's table are not reported.
      std::vector<std::string> wanted(std::begin(kFixedColumns),
                                      std::end(kFixedColumns));
      for (const mapping_entry* entry : distinct_columns(table))
        wanted.emplace_back(mapping::sql_name(entry->column));
      for (const std::string& name : wanted) {
        bool there = false;
        for (const staging::odbc_column& column : columns)
          there = there || same_column(column.name, name);
        if (!there)
          differences_.push_back(shown_server(table.name) + " has no column " +
                                 shown_server(name));
      }
    }
    // Closed inside the try, so that an ODBC error raised by closing would be reported like the
    // others.
    connection.close();
  } catch (const staging::odbc_config_error& e) {
    throw failed("--staging: " + shown(file) + ": " +
                 shown_server(e.message()));
  } catch (const staging::odbc_error& e) {
    throw failed("--staging: " + shown(file) + ": " + shown(e.sqlstate()) +
                 " " + shown_server(e.message()));
  }
}

// Deletes the two files before the folder, because fs::remove takes only an empty folder; one that
// holds anything else stays. The error argument keeps a failed removal from throwing out of the
// destructor.
private_staging::~private_staging() {
  if (settings_.empty()) return;
  std::error_code error;
  const fs::path folder = fs::u8path(settings_);
  fs::remove(folder / "odbcinst.ini", error);
  fs::remove(folder / "odbc.ini", error);
  fs::remove(folder, error);
}

}  // namespace dudiv::tool
