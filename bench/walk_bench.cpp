// Times the BOM structure walk over generated structures of 1,000, 10,000
// and 100,000 BOM lines, through the stand-in and without a database, and
// prints how the time grows from 10,000 to 100,000 lines. The walk is
// linear, so ten times the lines should cost about ten times the time.
//
//   dudiv_bench_walk [--repeat N]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "stand_in.h"
#include "transfer/append_log.h"
#include "transfer/staging_row.h"
#include "transfer/zr_erp_bom.h"

namespace {

using nlohmann::json;

constexpr double kGoalRatio = 12.0;

// A fixture under construction: parts with an item and a revision each.
class structure {
 public:
  std::string part() {
    const std::string n = std::to_string(parts_++);
    objects_["i" + n] = {{"class", "Item"}, {"props", {{"item_id", "P-" + n}}}};
    objects_["r" + n] = {
        {"class", "PartRevision"},
        {"item", "i" + n},
        {"props", {{"item_revision_id", "A"}, {"object_string", "P-" + n}}}};
    return "r" + n;
  }
  void children(const std::string& parent,
                const std::vector<std::string>& revisions) {
    json lines = json::array();
    for (const std::string& rev : revisions)
      lines.push_back({{"rev", rev}, {"props", {{"bl_quantity", "1"}}}});
    objects_[parent]["bom_views"] =
        json::array({{{"view_type", "view"},
                      {"top_line", {{"bl_quantity", "1"}}},
                      {"children", lines}}});
  }
  std::string text(const std::string& top) const {
    json doc = {{"login", "bench"},
                {"users", {"bench"}},
                {"objects", objects_},
                {"workflow", {{"targets", {top}}}}};
    return doc.dump();
  }

 private:
  int parts_ = 0;
  json objects_ = json::object();
};

// One top line with lines - 1 distinct leaf parts below it.
std::string wide(int lines) {
  structure s;
  const std::string top = s.part();
  std::vector<std::string> leaves;
  for (int k = 1; k < lines; ++k) leaves.push_back(s.part());
  s.children(top, leaves);
  return s.text(top);
}

// A chain: every part holds the next one.
std::string deep(int lines) {
  structure s;
  std::vector<std::string> chain;
  for (int k = 0; k < lines; ++k) chain.push_back(s.part());
  for (int k = 0; k + 1 < lines; ++k) s.children(chain[k], {chain[k + 1]});
  s.children(chain.back(), {});
  return s.text(chain.front());
}

// Half of the lines are top-level lines that share a few sub-assemblies of
// ten parts each: a sub-assembly is walked once, its later lines are only
// listed in the top line's child column.
std::string shared(int lines) {
  constexpr int kPartsPerAssembly = 10;
  structure s;
  const std::string top = s.part();
  const int assemblies = std::max(1, lines / (2 * kPartsPerAssembly));
  std::vector<std::string> subs;
  for (int a = 0; a < assemblies; ++a) {
    std::string sub = s.part();
    std::vector<std::string> leaves;
    for (int k = 0; k < kPartsPerAssembly; ++k) leaves.push_back(s.part());
    s.children(sub, leaves);
    subs.push_back(sub);
  }
  std::vector<std::string> uses;
  const int top_lines = lines - 1 - assemblies * kPartsPerAssembly;
  for (int k = 0; k < top_lines; ++k) uses.push_back(subs[k % assemblies]);
  s.children(top, uses);
  return s.text(top);
}

dudiv::bom_column_mapping_t bench_mapping() {
  dudiv::bom_column_mapping_t mapping;
  mapping.i = {{"item_id", "ITEM_CODE"}};
  mapping.r = {{"item_revision_id", "REV"}};
  mapping.fi = {{"item_id", "PARENT"}};
  mapping.ci = {{"item_id", "CHILDREN"}};
  mapping.b = {{"bl_quantity", "QTY"}};
  return mapping;
}

// Seconds for one walk of the loaded structure, the best of `repeat`.
double time_walk(const std::string& fixture, int repeat, std::size_t* rows) {
  dudiv::host::Server& server = dudiv::host::Server::get();
  server.load_fixture_text(fixture, "bench.json");
  const tag_t target = server.tag_of("r0");
  const dudiv::bom_column_mapping_t mapping = bench_mapping();
  // The log's formatting is part of the walk's cost; the disk is not.
  dudiv::append_log log("/dev/null");
  double best = 1e30;
  for (int r = 0; r < repeat; ++r) {
    std::vector<dudiv::staging_row> item_rows;
    std::vector<dudiv::staging_row> bom_rows;
    dudiv::visited_revisions visited;
    const auto start = std::chrono::steady_clock::now();
    tag_t window = NULLTAG;
    const tag_t top = dudiv::find_bom_top_line(target, &window);
    dudiv::walk_bom_line(top, target, mapping, &item_rows, &bom_rows, &visited,
                         1, log);
    if (window != NULLTAG) BOM_close_window(window);
    const auto stop = std::chrono::steady_clock::now();
    best = std::min(best, std::chrono::duration<double>(stop - start).count());
    *rows = item_rows.size();
  }
  if (server.outstanding_blocks() != 0 || server.open_bom_windows() != 0)
    std::fprintf(stderr, "leak: %zu blocks, %zu windows\n",
                 server.outstanding_blocks(), server.open_bom_windows());
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  int repeat = 3;
  for (int k = 1; k + 1 < argc; ++k)
    if (std::strcmp(argv[k], "--repeat") == 0) repeat = std::atoi(argv[k + 1]);
  if (repeat < 1) repeat = 1;

  struct shape {
    const char* name;
    std::function<std::string(int)> build;
  };
  const shape shapes[] = {{"wide", wide}, {"deep", deep}, {"shared", shared}};
  const int sizes[] = {1000, 10000, 100000};

  std::printf("BOM walk, best of %d (no database)\n", repeat);
  std::printf("%-8s %12s %12s %12s %10s\n", "shape", "1k lines", "10k lines",
              "100k lines", "100k/10k");
  bool within_goal = true;
  for (const shape& s : shapes) {
    double seconds[3];
    std::size_t rows[3];
    for (int k = 0; k < 3; ++k)
      seconds[k] = time_walk(s.build(sizes[k]), repeat, &rows[k]);
    const double ratio = seconds[1] > 0 ? seconds[2] / seconds[1] : 0;
    within_goal = within_goal && ratio <= kGoalRatio;
    std::printf("%-8s %10.2fms %10.2fms %10.2fms %10.2f  (goal <= %.0f)%s\n",
                s.name, seconds[0] * 1e3, seconds[1] * 1e3, seconds[2] * 1e3,
                ratio, kGoalRatio, ratio <= kGoalRatio ? "" : "  MISSED");
    std::printf("%-8s %12zu %12zu %12zu  revisions walked\n", "", rows[0],
                rows[1], rows[2]);
  }
  // A missed goal shows in the table; timings on a busy machine are no
  // reason to fail a build.
  (void)within_goal;
  return 0;
}
