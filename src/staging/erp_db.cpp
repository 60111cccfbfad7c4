#include "staging/erp_db.h"

#include <new>
#include <string_view>

#include "staging/odbc.h"
#include "staging/odbc_driver.h"

namespace dudiv::staging {

std::string erp_connection_string(const erp_db_source& source) {
  return "Provider=SQLOLEDB.1;Persist Security Info=True;Initial Catalog=" +
         source.catalog + ";Data Source=" + source.data_source;
}

erp_db_connection::erp_db_connection() = default;
erp_db_connection::~erp_db_connection() = default;

namespace {

// Every failure, whatever its kind, becomes the result 1 and the handle's
// last error. odbc_error's message is scrubbed of credentials already.
template <typename Operation>
int guarded(erp_db_error* error, Operation&& operation) {
  error->config_position = -1;
  try {
    operation();
    error->sqlstate.clear();
    error->message.clear();
    return 0;
  } catch (const odbc_config_error& e) {
    error->sqlstate = e.sqlstate();
    error->message = e.message();
    error->config_position = e.position();
  } catch (const odbc_error& e) {
    error->sqlstate = e.sqlstate();
    error->message = e.message();
  } catch (const std::bad_alloc&) {
    error->sqlstate = "HY001";
    error->message = "memory allocation error";
  } catch (...) {
    error->sqlstate = "HY000";
    error->message = "general error";
  }
  return 1;
}

}  // namespace

int erp_db_connect(erp_db_connection& connection, const std::string& user_id,
                   const std::string& password, const erp_db_source& source) {
  return guarded(&connection.error_, [&] {
    connection.impl_.reset();
    connection.impl_ = std::make_unique<odbc_connection>(
        odbc_login{source.data_source, source.catalog, user_id, password});
  });
}

int erp_db_execute(erp_db_connection& connection, const std::string& sql) {
  if (connection.empty()) {
    connection.error_ = {"08003", "the connection is not open", -1};
    return 1;
  }
  return guarded(&connection.error_, [&] { connection.impl_->execute(sql); });
}

std::size_t erp_db_round_trip_limit(erp_db_connection& connection,
                                    std::size_t wanted) {
  if (connection.empty() || wanted <= 1) return 1;
  batching kind = batching::none;
  erp_db_error ignored;
  guarded(&ignored, [&] { kind = connection.impl_->batch_kind(); });
  return kind == batching::none ? 1 : wanted;
}

namespace {

erp_db_error error_of(const odbc_error& e) {
  return {e.sqlstate(), e.message(), -1};
}

// A refused statement's outcome always names a SQLSTATE: an empty one
// stands for a stored row.
erp_db_error refusal(erp_db_error error) {
  if (error.sqlstate.empty()) error.sqlstate = "HY000";
  return error;
}

std::vector<std::string_view> views(const std::vector<std::string>& texts,
                                    std::size_t from) {
  return std::vector<std::string_view>(
      texts.begin() + static_cast<std::ptrdiff_t>(from), texts.end());
}

}  // namespace

std::size_t erp_db_execute_group(erp_db_connection& connection,
                                 const std::vector<std::string>& statements,
                                 std::vector<erp_db_error>* outcomes) {
  const std::size_t count = statements.size();
  outcomes->assign(count, erp_db_error{});
  std::size_t refused = 0;
  auto one = [&](std::size_t k) {
    const int rc = erp_db_execute(connection, statements[k]);
    if (rc != 0) (*outcomes)[k] = refusal(connection.error_);
    refused += static_cast<std::size_t>(rc);
    return rc == 0;
  };
  auto rest_failed = [&](std::size_t from, const erp_db_error& error) {
    for (std::size_t k = from; k < count; ++k) (*outcomes)[k] = refusal(error);
    refused += count - from;
    connection.error_ = refusal(error);
  };
  const batching kind = erp_db_round_trip_limit(connection, count) > 1
                            ? connection.impl_->batch_kind()
                            : batching::none;
  if (kind == batching::none) {
    for (std::size_t k = 0; k < count; ++k) one(k);
    return refused;
  }
  if (kind == batching::all_or_nothing) {
    erp_db_error failed;
    if (guarded(&failed, [&] {
          connection.impl_->execute_all_or_nothing(views(statements, 0));
        }) == 0) {
      connection.error_ = {};
      return 0;
    }
    if (odbc_exchange_lost(failed.sqlstate)) {
      rest_failed(0, failed);
      return refused;
    }
    for (std::size_t k = 0; k < count; ++k) one(k);
    return refused;
  }
  std::size_t next = 0;
  bool alone = false;  // one per round trip, until a statement is stored
  while (next < count) {
    if (alone || count - next == 1) {
      alone = !one(next);
      ++next;
      continue;
    }
    batch_outcome batch;
    erp_db_error failed;
    if (guarded(&failed, [&] {
          batch = connection.impl_->execute_batch(views(statements, next));
        }) != 0) {
      // Nothing of it was sent (a statement with no form the driver takes,
      // no statement handle): each goes on its own, as it would have.
      for (std::size_t k = next; k < count; ++k) one(k);
      break;
    }
    const std::size_t answered = batch.answers.size();
    for (std::size_t j = 0; j < answered; ++j) {
      const batch_answer& answer = batch.answers[j];
      if (!answer.stored) {
        (*outcomes)[next + j] = refusal({answer.sqlstate, answer.message, -1});
        ++refused;
      }
    }
    if (batch.lost) {
      rest_failed(next + answered, error_of(*batch.lost));
      return refused;
    }
    if (answered == count - next) break;
    // The batch ended early. Ended at its first statement, it may not have
    // run at all (an error of the whole batch): the rest of the group goes
    // again one statement per round trip, that statement first.
    if (answered == 0 || (answered == 1 && !batch.answers[0].stored)) {
      if (answered == 1) {
        (*outcomes)[next] = {};
        --refused;
      }
      for (std::size_t k = next; k < count; ++k) one(k);
      break;
    }
    next += answered;
    alone = true;
  }
  connection.error_ = count > 0 ? (*outcomes)[count - 1] : erp_db_error{};
  return refused;
}

int erp_db_close(erp_db_connection& connection) {
  if (connection.empty()) return 1;
  // On a failure the handle keeps the connection; its destructor tries
  // once more.
  return guarded(&connection.error_, [&] {
    connection.impl_->close();
    connection.impl_.reset();
  });
}

std::string erp_db_connection::driver_name() const {
  return impl_ != nullptr ? impl_->driver_name() : std::string();
}

std::string erp_db_connection::driver_version() const {
  return impl_ != nullptr ? impl_->driver_version() : std::string();
}

}  // namespace dudiv::staging
