// A staging connection runs all its statements on one statement handle:
// whatever a statement leaves behind (a result set, a rejection) does not
// reach the next one, on PostgreSQL and on SQLite.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "mapping/column_mapping.h"
#include "mapping/statement.h"
#include "staging/odbc.h"
#include "support/harness.h"
#include "support/staging_env.h"
#include "support/transfer_case.h"

namespace dudiv::testing {
namespace {

constexpr const char* kTable = "dudiv_reuse_test";

class StatementReuse : public staging_test {
 protected:
  void SetUp() override {
    staging_test::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    db_->create_staging_table(kTable, {"VALUE"});
  }
  void TearDown() override {
    if (db_ && db_->connected()) db_->drop_table(kTable);
  }

  static std::string insert_of(const std::string& gbk_value) {
    return mapping::build_statement(
        mapping::build_column_part(kTable, {"VALUE"}),
        mapping::build_value_list(7, {gbk_value}));
  }
};

TEST_P(StatementReuse, EachStatementStartsClean) {
  staging::odbc_connection connection(
      staging::odbc_login{info_[0], info_[4], info_[2], info_[3]});
  // A result set left unread, a rejected statement, a result set again:
  // each insert after them still runs.
  connection.execute("select 1 union all select 2");
  connection.execute(insert_of("first"));
  EXPECT_THROW(connection.execute("insert into no_such_table values('x')"),
               staging::odbc_error);
  connection.execute(insert_of(gbk("直接领料")));
  connection.execute(std::string("select * from ") + kTable);
  connection.execute(insert_of("it's"));
  staging::odbc_result counted =
      connection.query(std::string("select count(*) from ") + kTable);
  connection.execute(insert_of("last"));
  connection.close();

  ASSERT_EQ(counted.rows.size(), 1u);
  EXPECT_EQ(counted.rows[0][0].value_or(""), "3");
  std::vector<std::string> values;
  for (const text_row& row : db_->table_rows(kTable))
    values.push_back(row.at(2).value_or("<NULL>"));
  EXPECT_EQ(values,
            (std::vector<std::string>{"first", "直接领料", "it's", "last"}));
}

INSTANTIATE_TEST_SUITE_P(Databases, StatementReuse,
                         ::testing::ValuesIn(kEveryDatabase),
                         driver_kind_test_name);

}  // namespace
}  // namespace dudiv::testing
