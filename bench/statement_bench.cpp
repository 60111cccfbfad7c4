// Statement building: insert statements per second for rows of 10, 50 and
// 200 columns, the way a transfer builds them. Each value is added to a
// staging row as the walk adds it (quotes doubled), then the row's value
// list is composed into the call's reused buffer and joined with the column
// part into the statement, as the statement loop does before each insert.
//
//   dudiv_bench_statements [--statements N]
//
// The goal: at least 100,000 statements per second at every width, that is
// at most 10 us per statement, which keeps building below a tenth of what
// the bare database client takes per insert on the machines measured
// (docs/performance.md).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_fixture.h"
#include "mapping/column_mapping.h"
#include "mapping/staging_row.h"
#include "mapping/statement.h"

namespace {

using namespace dudiv;
using namespace dudiv::bench;

constexpr double kGoalPerSecond = 100000;
constexpr std::int32_t kBatchId = 1700000000;

// Column k of a plant row: codes, GBK names, quantities and descriptions in
// turn, every tenth description with a quote to double.
std::vector<std::string> row_values(int columns, int row) {
  static const std::string name = "\xD6\xA7\xBC\xDC";  // "支架"
  static const std::string sample =
      "\xB8\xD6\xD6\xC6\xD6\xA7\xBC\xDC 40x20 M8";  // "钢制支架 40x20 M8"
  std::vector<std::string> values;
  for (int k = 0; k < columns; ++k) {
    switch (k % 4) {
      case 0:
        values.push_back(format("P-%06d", row + k));
        break;
      case 1:
        values.push_back(name + format("%06d", row));
        break;
      case 2:
        values.push_back(format("%d", k));
        break;
      default:
        values.push_back(k % 10 == 3 ? sample + " 5'" : sample);
    }
  }
  return values;
}

std::vector<std::string> column_names(int columns) {
  std::vector<std::string> names;
  for (int k = 0; k < columns; ++k) names.push_back(format("COLUMN_%03d", k));
  return names;
}

}  // namespace

int main(int argc, char** argv) {
  int statements = 200000;
  for (int k = 1; k + 1 < argc; k += 2)
    if (std::string(argv[k]) == "--statements")
      statements = std::max(1, std::atoi(argv[k + 1]));

  std::printf("Statement building, best of 3 runs of %d statements\n",
              statements);
  for (int columns : {10, 50, 200}) {
    // A few distinct rows, so that values are not all alike.
    std::vector<std::vector<std::string>> rows;
    for (int r = 0; r < 16; ++r) rows.push_back(row_values(columns, r));
    const std::string column_part =
        mapping::build_column_part("PART_INFO_TABLE", column_names(columns));
    std::string value_list;
    value_list.reserve(500);

    double best = 1e30;
    std::size_t bytes = 0;
    for (int run = 0; run < 3; ++run) {
      bytes = 0;
      stopwatch clock;
      for (int s = 0; s < statements; ++s) {
        mapping::staging_row row;
        for (const std::string& value : rows[s % rows.size()]) row.add(value);
        row.compact();
        row.value_list(kBatchId, &value_list);
        const std::string sql =
            mapping::build_statement(column_part, value_list);
        bytes += sql.size();
      }
      best = std::min(best, clock.seconds());
    }
    const double per_second = statements / best;
    report(format("%d columns (%zu B per statement)", columns,
                  bytes / static_cast<std::size_t>(statements)),
           format("%.0f /s  %.2f us", per_second, best / statements * 1e6),
           format(">= %.0f /s", kGoalPerSecond), per_second >= kGoalPerSecond);
  }
  return missed_goals() == 0 ? 0 : 1;
}
