#include "staging_rows.h"

#include <fstream>
#include <string_view>

#include <nlohmann/json.hpp>

#include "staging/odbc.h"
#include "text/gbk.h"

namespace dudiv::tool {
namespace {

std::string gbk_or_empty(const std::string& utf8_text) {
  std::string out;
  return text::utf8_to_gbk(utf8_text, &out) ? out : std::string();
}

bool is_batch_char(char c) { return (c >= '0' && c <= '9') || c == '-'; }

// The outcome lines of the statements in a call's transfer log. The frame
// (item master, BOM) writes "insert sql success"/"insert sql error", the
// routing transfer "insert success"/"insert error"; a row held back for a
// missing ERP code shows "insert sql skipped: ...". Each is a line of its
// own, so only whole lines count: a row value cannot pass for one.
struct outcome_counts {
  std::size_t run = 0;
  std::size_t failed = 0;
  std::size_t skipped = 0;
};

outcome_counts count_outcomes(const std::string& log_gbk) {
  static const std::string kSkipped = "insert sql skipped: ";
  outcome_counts counts;
  std::size_t begin = 0;
  for (std::size_t end = log_gbk.find('\n'); end != std::string::npos;
       begin = end + 1, end = log_gbk.find('\n', begin)) {
    std::string_view line(log_gbk.data() + begin, end - begin);
    if (line == "insert sql success" || line == "insert success") {
      ++counts.run;
    } else if (line == "insert sql error" || line == "insert error") {
      ++counts.run;
      ++counts.failed;
    } else if (line.substr(0, kSkipped.size()) == kSkipped) {
      ++counts.skipped;
    }
  }
  return counts;
}

std::string utf8(const std::string& gbk_text) {
  return text::gbk_to_utf8_lossy(gbk_text);
}

// A driver's message goes out only without the credentials in it.
std::string scrubbed(std::string message, const staging_source& source) {
  for (const std::string* secret : {&source.password, &source.user_id}) {
    if (secret->empty()) continue;
    for (std::size_t at = message.find(*secret); at != std::string::npos;
         at = message.find(*secret, at)) {
      message.replace(at, secret->size(), "***");
    }
  }
  return message;
}

}  // namespace

staging_source staging_source_of(const std::string& fixture_path) {
  staging_source source;
  std::ifstream in(fixture_path, std::ios::binary);
  nlohmann::json doc = nlohmann::json::parse(in, nullptr, false);
  if (!doc.is_object()) return source;
  auto prefs = doc.find("preferences");
  if (prefs == doc.end() || !prefs->is_object()) return source;
  auto info = prefs->find("DuDivDbInfo");
  if (info == prefs->end() || !info->is_array() || info->empty()) {
    return source;
  }
  auto value = [&info](std::size_t k) {
    return k < info->size() && (*info)[k].is_string()
               ? gbk_or_empty((*info)[k].get<std::string>())
               : std::string();
  };
  source.configured = true;
  source.data_source = value(0);
  source.user_id = value(2);
  source.password = value(3);
  source.catalog = value(4);
  return source;
}

bool is_transfer_handler(const std::string& handler) {
  return handler == "zr_stock_send_erp" || handler == "zr_bom_send_erp" ||
         handler == "zr_routing_send_erp";
}

std::vector<logged_insert> logged_inserts(const std::string& log_gbk) {
  static const std::string kLine = "insert sql:insert into ";
  static const std::string kValues = " values('";
  std::vector<logged_insert> found;
  for (std::size_t at = log_gbk.find(kLine); at != std::string::npos;
       at = log_gbk.find(kLine, at + 1)) {
    std::size_t table_begin = at + kLine.size();
    std::size_t table_end = log_gbk.find('(', table_begin);
    std::size_t line_end = log_gbk.find('\n', table_begin);
    if (table_end == std::string::npos || table_end > line_end) continue;
    std::size_t values = log_gbk.find(kValues, table_end);
    if (values == std::string::npos || values > line_end) continue;
    std::size_t batch_begin = values + kValues.size();
    std::size_t batch_end = batch_begin;
    while (batch_end < log_gbk.size() && is_batch_char(log_gbk[batch_end])) {
      ++batch_end;
    }
    if (batch_end == batch_begin || batch_end >= log_gbk.size() ||
        log_gbk[batch_end] != '\'') {
      continue;
    }
    logged_insert insert{log_gbk.substr(table_begin, table_end - table_begin),
                         log_gbk.substr(batch_begin, batch_end - batch_begin)};
    bool seen = false;
    for (const logged_insert& f : found) {
      seen = seen || (f.table == insert.table && f.batch_id == insert.batch_id);
    }
    if (!seen) found.push_back(insert);
  }
  return found;
}

rows_report read_back_rows(const std::string& log_gbk,
                           const staging_source& source, shown_rows* shown) {
  rows_report report;
  outcome_counts counts = count_outcomes(log_gbk);
  report.inserts = counts.run;
  report.failed_inserts = counts.failed;
  report.skipped_inserts = counts.skipped;
  std::vector<logged_insert> inserts = logged_inserts(log_gbk);
  for (const logged_insert& insert : inserts) {
    bool seen = false;
    for (const std::string& id : report.batch_ids)
      seen = seen || id == insert.batch_id;
    if (!seen) report.batch_ids.push_back(insert.batch_id);
  }
  if (inserts.empty()) {
    report.note = counts.skipped == 0
                      ? "none (the transfer log shows no insert)"
                      : "none (the transfer log shows no insert; " +
                            std::to_string(counts.skipped) +
                            " skipped: no ERP code)";
    return report;
  }
  if (!source.configured) {
    report.note = "no DuDivDbInfo to read the rows back from";
    return report;
  }
  try {
    staging::odbc_connection connection(staging::odbc_login{
        source.data_source, source.catalog, source.user_id, source.password});
    for (const logged_insert& insert : inserts) {
      // The batch id is digits and a sign; the table name is the one the
      // handler itself wrote into.
      staging::odbc_result result =
          connection.query("select * from " + insert.table +
                           " where batch_id='" + insert.batch_id + "'");
      table_rows table;
      table.table = utf8(insert.table);
      for (const std::string& column : result.columns) {
        table.columns.push_back(utf8(column));
      }
      std::size_t& earlier = (*shown)[{insert.table, insert.batch_id}];
      for (std::size_t k = earlier; k < result.rows.size(); ++k) {
        const staging::odbc_row& row = result.rows[k];
        std::vector<std::optional<std::string>> values;
        for (const std::optional<std::string>& value : row) {
          values.push_back(value ? std::optional<std::string>(utf8(*value))
                                 : std::nullopt);
        }
        table.rows.push_back(std::move(values));
      }
      earlier = result.rows.size();
      report.tables.push_back(std::move(table));
    }
    connection.close();
  } catch (const staging::odbc_error& e) {
    report.note = "cannot read the rows back: " +
                  utf8(scrubbed(e.sqlstate() + " " + e.message(), source));
  } catch (const std::exception& e) {
    report.note =
        "cannot read the rows back: " + utf8(scrubbed(e.what(), source));
  }
  return report;
}

}  // namespace dudiv::tool
