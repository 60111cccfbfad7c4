// The staging connection's values. The input is the four DuDivDbInfo values
// that matter (data source, catalog, user id, password), separated by
// newlines.
//
// Whatever they hold, for every driver and both routes, each value either
// reaches its own attribute whole, goes as SQLConnect's argument or as the
// catalog attribute, or is refused naming its position; no value adds or
// changes an attribute, and a driver that does not undo braces gets none
// from a value.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "staging/odbc_driver.h"

namespace {

using dudiv::staging::driver_kind;

// The attributes of a connection text as a driver that undoes braces
// (`braces`) or one that does not reads it.
std::multimap<std::string, std::string> attributes_of(const std::string& text,
                                                      bool braces) {
  std::multimap<std::string, std::string> out;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t eq = text.find('=', at);
    if (eq == std::string::npos) break;
    std::string key = text.substr(at, eq - at);
    std::string value;
    at = eq + 1;
    if (braces && at < text.size() && text[at] == '{') {
      ++at;
      while (at < text.size()) {
        if (text[at] == '}') {
          if (at + 1 < text.size() && text[at + 1] == '}') {
            value += '}';
            at += 2;
            continue;
          }
          ++at;
          break;
        }
        value += text[at++];
      }
    } else {
      std::size_t end = text.find(';', at);
      if (end == std::string::npos) end = text.size();
      value = text.substr(at, end - at);
      at = end;
    }
    out.emplace(std::move(key), std::move(value));
    if (at < text.size() && text[at] == ';') ++at;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> values;
  for (std::size_t start = 0; values.size() < 4;) {
    const std::size_t end = input.find('\n', start);
    values.emplace_back(input.substr(start, end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  values.resize(4);
  const dudiv::staging::odbc_login login{values[0], values[1], values[2],
                                         values[3]};
  // Position in DuDivDbInfo of each attribute's value.
  const std::map<std::string, const std::string*> expected = {
      {"DSN", &login.data_source},
      {"Server", &login.data_source},
      {"Database", &login.catalog},
      {"UID", &login.user_id},
      {"PWD", &login.password}};
  for (driver_kind kind :
       {driver_kind::sql_server, driver_kind::freetds, driver_kind::postgresql,
        driver_kind::sqlite, driver_kind::other}) {
    for (bool dsn : {true, false}) {
      dudiv::staging::odbc_connection_plan plan;
      try {
        plan = dudiv::staging::plan_connection(login, dsn, kind, "Driver X");
      } catch (const dudiv::staging::odbc_config_error& e) {
        FUZZ_CHECK(
            e.position() == 0 || (e.position() >= 2 && e.position() <= 4),
            "a refused value's position");
        continue;
      }
      if (plan.sqlconnect) {
        FUZZ_CHECK(dsn && plan.dsn == login.data_source && plan.text.empty(),
                   "SQLConnect gets the data source name as it is");
        continue;
      }
      const bool braces =
          kind == driver_kind::sql_server || kind == driver_kind::postgresql;
      std::size_t own = 0;
      for (const auto& [key, value] : attributes_of(plan.text, braces)) {
        if (key == "Driver") {
          FUZZ_CHECK(!dsn && value == (braces ? "Driver X" : "{Driver X}"),
                     "the driver's own name");
          continue;
        }
        if (key == "TDS_Version" || key == "Timeout" || key == "NoCreat") {
          continue;
        }
        auto found = expected.find(key);
        FUZZ_CHECK(found != expected.end(), "no attribute a value added");
        FUZZ_CHECK(value == *found->second, "a value reaches its attribute");
        ++own;
      }
      FUZZ_CHECK(own <= 4, "at most the four values");
      FUZZ_CHECK(plan.catalog.empty() || plan.catalog == login.catalog,
                 "the catalog attribute");
    }
  }
  return 0;
}
