// Memory of a 100,000-line BOM transfer: the peak resident memory of one
// zr_bom_send_erp call over a generated tree of 100,000 distinct revisions
// (200,000 rows, run against SQLite), above what the loaded stand-in model
// already holds; and, from the walk alone, the heap bytes the call holds per
// row until its inserts, against the bytes of the row values themselves,
// for the plant's texts and for the same properties with values of a few
// bytes each (where a row's fixed cost weighs most).
//
//   dudiv_bench_memory [--lines N] [--work DIR] [--sqlite-dir DIR]
//
// SQLite is that of scripts/test-env (DIR/env.sh exported). Without it the
// peak is measured over the walk alone.
#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench_fixture.h"
#include "mapping/column_mapping.h"
#include "staging/odbc.h"
#include "stand_in.h"
#include "transfer/zr_erp_bom.h"

namespace {

using namespace dudiv;
using namespace dudiv::bench;

constexpr double kGoalRatio = 3.0;
constexpr char kHandler[] = "zr_bom_send_erp";

double megabytes(double bytes) { return bytes / (1024.0 * 1024.0); }

mapping::bom_column_mapping_t parsed_plant_mapping() {
  std::vector<std::string> irm = plant_mapping();
  std::vector<std::string> bom = plant_bom_mapping();
  std::vector<const char*> irm_values, bom_values;
  for (const std::string& v : irm) irm_values.push_back(v.c_str());
  for (const std::string& v : bom) bom_values.push_back(v.c_str());
  return mapping::parse_bom_mappings(
      static_cast<int>(irm_values.size()), irm_values.data(),
      static_cast<int>(bom_values.size()), bom_values.data());
}

std::size_t value_bytes(const mapping::staging_row& row) {
  std::size_t bytes = 0;
  for (const std::string& value : row.values()) bytes += value.size();
  return bytes;
}

// The walk of the loaded structure from `top`, and what its rows and
// visited revisions hold on the heap, per row, against the rows' value
// bytes. `walked` is told when the walk is done and its rows still held.
void measure_rows(const std::string& fixture, const std::string& top,
                  const std::function<void()>& walked) {
  host::server& server = host::server::get();
  const mapping::bom_column_mapping_t plant = parsed_plant_mapping();
  const tag_t target = server.tag_of(top);
  log::append_log no_log;  // the walk's log costs no memory

  const std::size_t before_walk = heap_in_use();
  auto walk = std::make_unique<transfer::bom_walk>(plant, no_log);
  tag_t window = NULLTAG;
  const tag_t top_line = transfer::find_bom_top_line(target, &window);
  walk->walk(top_line, target);
  const std::size_t after_walk = heap_in_use();
  walked();

  std::vector<mapping::staging_row>& item_rows = walk->item_rows();
  std::vector<mapping::staging_row>& bom_rows = walk->bom_rows();
  std::size_t rows = item_rows.size() + bom_rows.size();
  std::size_t text = 0;
  for (const mapping::staging_row& row : item_rows) text += value_bytes(row);
  for (const mapping::staging_row& row : bom_rows) text += value_bytes(row);

  // What the rows hold is what their release gives back; likewise the
  // visited revisions, which go with the walk. The rest of the walk's
  // growth is the stand-in's.
  std::vector<mapping::staging_row>().swap(item_rows);
  std::vector<mapping::staging_row>().swap(bom_rows);
  const std::size_t after_rows = heap_in_use();
  walk.reset();
  const std::size_t after_visited = heap_in_use();
  if (window != NULLTAG) BOM_close_window(window);

  const double row_bytes = static_cast<double>(after_walk - after_rows);
  const double visited_bytes = static_cast<double>(after_rows - after_visited);
  const double held = row_bytes + visited_bytes;
  const double n = static_cast<double>(rows);
  const std::string label = fixture + ": ";
  report(label + "rows held by the call", format("%zu", rows));
  report(label + "value bytes per row",
         format("%.1f B", static_cast<double>(text) / n));
  report(label + "rows' heap per row", format("%.1f B", row_bytes / n));
  report(label + "visited revisions' heap per row",
         format("%.1f B", visited_bytes / n));
  report(label + "stand-in's BOM lines during the walk",
         format("%.1f MB", megabytes(static_cast<double>(after_walk) -
                                     static_cast<double>(before_walk) - held)));
  const double ratio = held / static_cast<double>(text);
  report(label + "bytes held per row / value bytes", format("%.2f", ratio),
         format("<= %.1f", kGoalRatio), ratio <= kGoalRatio);
}

}  // namespace

int main(int argc, char** argv) {
  int lines = 100000;
  std::string work, sqlite_dir;
  for (int k = 1; k + 1 < argc; k += 2) {
    const std::string flag = argv[k];
    if (flag == "--lines") lines = std::max(2, std::atoi(argv[k + 1]));
    if (flag == "--work") work = argv[k + 1];
    if (flag == "--sqlite-dir") sqlite_dir = argv[k + 1];
  }
  if (work.empty())
    work = (std::filesystem::temp_directory_path() /
            ("dudiv-bench-" + std::to_string(::getpid())))
               .string();
  std::filesystem::create_directories(work);
  if (sqlite_dir.empty())
    sqlite_dir = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : work;
  const std::string sqlite_file =
      sqlite_dir + "/dudiv-bench-memory-" + std::to_string(::getpid()) + ".db";
  const char* sqlite_dsn = std::getenv("DUDIV_TEST_SQLITE_DSN");
  const bool with_db = sqlite_dsn != nullptr && *sqlite_dsn != '\0';

  register_library();
  host::server& server = host::server::get();
  std::string top;
  {
    structure s(structure::style::plant);
    top = tree(s, lines, 10);
    s.preference("DuDivMapping", plant_mapping());
    s.preference("DuDivBomMapping", plant_bom_mapping());
    if (with_db)
      s.preference("DuDivDbInfo", {sqlite_dsn, "", "", "", sqlite_file});
    server.load_fixture_text(s.text({top}, {kHandler}), "bench.json");
  }
  // What the fixture's text and parse left behind goes back to the system,
  // so that the peak below is the transfer's own.
  malloc_trim(0);
  const std::size_t model = resident_bytes();
  const bool peak_reset = reset_peak_resident();

  std::printf("BOM transfer memory: %d distinct revisions, %d rows%s\n", lines,
              2 * lines, with_db ? " (SQLite)" : " (walk only, no database)");
  report("resident with the stand-in model loaded",
         format("%.1f MB", megabytes(static_cast<double>(model))));

  auto report_peak = [&](const char* what) {
    const std::size_t peak = peak_resident_bytes();
    report(what, peak_reset
                     ? format("%.1f MB", megabytes(static_cast<double>(
                                             peak > model ? peak - model : 0)))
                     : std::string("not measurable"));
  };
  if (with_db) {
    const std::string log = work + "/memory-testlog.log";
    std::filesystem::remove(log);
    ::setenv("DUDIV_TRANSFER_LOG", log.c_str(), 1);
    long long stored = -1;
    double seconds = 0;
    try {
      staging::odbc_connection db(
          staging::odbc_login{sqlite_dsn, sqlite_file, "", ""});
      create_plant_tables(db);
      stopwatch clock;
      host::handler_run run = server.run_handler(kHandler);
      seconds = clock.seconds();
      if (run.result != 0)
        std::fprintf(stderr, "handler result %d\n", run.result);
      stored = plant_table_rows(db);
    } catch (const staging::odbc_error& e) {
      std::fprintf(stderr, "SQLite: %s\n", e.what());
    }
    report("handler call: walk, inserts, log to a file",
           format("%.1f s", seconds));
    report("rows stored", format("%lld", stored), format("%d", 2 * lines),
           stored == 2LL * lines);
    report_peak("peak resident above the model");
    std::filesystem::remove(log);
    std::filesystem::remove(sqlite_file);
  }

  // Without a database the walk is what the call holds memory for.
  measure_rows("plant texts", top, [&] {
    if (!with_db) report_peak("peak resident above the model (walk)");
  });

  {
    structure s(structure::style::terse);
    top = tree(s, lines, 10);
    server.load_fixture_text(s.text({top}, {kHandler}), "bench-terse.json");
  }
  malloc_trim(0);
  measure_rows("short values", top, [] {});
  return missed_goals() == 0 ? 0 : 1;
}
