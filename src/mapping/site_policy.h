// The site preferences about how a transfer sends and ends:
// DuDivOnFailure, what a call that did not send every row does about it;
// DuDivBatchTable, the table of the row that marks a batch as finished for
// the ERP; DuDivStatementsPerRoundTrip, how many statements may share a
// round trip to the database. Read here so that the transfers and `dudiv
// check` take them alike.
#ifndef DUDIV_MAPPING_SITE_POLICY_H_
#define DUDIV_MAPPING_SITE_POLICY_H_

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace dudiv::mapping {

// log: the transfer log says it alone (and the result stays 0). console:
// one console line as well. stop: the line, and the handler gives 1.
enum class failure_policy { log, console, stop };

// The policy a DuDivOnFailure value names ("log", "console" or "stop", as
// written); an unset preference is `log`. nullopt for any other value.
std::optional<failure_policy> failure_policy_named(
    std::optional<std::string_view> value);

// The most statements one round trip may carry.
inline constexpr std::size_t kMostStatementsPerRoundTrip = 1000;

// DuDivStatementsPerRoundTrip: a whole number from 1 to
// kMostStatementsPerRoundTrip, in decimal digits alone; an unset
// preference is 1. nullopt for any other value.
std::optional<std::size_t> statements_per_round_trip_named(
    std::optional<std::string_view> value);

// Whether DuDivBatchTable's value may stand in a statement as a table name:
// a plain identifier by the column names' rule, not empty.
bool is_batch_table_name(std::string_view table);

// What the marker row of one call holds, each as the text stored.
struct batch_marker {
  std::string batch_id;
  std::string handler;
  std::string tables;  // the staging tables written, comma-separated
  std::string inserts;
  std::string failed;
  std::string held_back;
  std::string started_at;  // ISO 8601, UTC, milliseconds
  std::string finished_at;
  std::string host;
  std::string process_id;
};

// "insert into <table>(batch_id,handler,...,process_id) values('..',...)".
std::string build_marker_statement(std::string_view table,
                                   const batch_marker& marker);

}  // namespace dudiv::mapping

#endif  // DUDIV_MAPPING_SITE_POLICY_H_
