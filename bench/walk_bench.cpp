// Times the BOM structure walk over generated structures of 1,000, 10,000
// and 100,000 BOM lines, wide, deep and with shared sub-assemblies, through
// the stand-in and without a database, and prints the time per line and how
// it grows from 10,000 to 100,000 lines. The walk is linear, so ten times
// the lines should cost about ten times the time; the instructions per line
// show it without the noise of the machine.
//
//   dudiv_bench_walk [--repeat N]
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "bench_fixture.h"
#include "log/append_log.h"
#include "mapping/staging_row.h"
#include "stand_in.h"
#include "transfer/zr_erp_bom.h"

namespace {

using namespace dudiv::bench;

constexpr double kGoalRatio = 12.0;

dudiv::mapping::bom_column_mapping_t bench_mapping() {
  dudiv::mapping::bom_column_mapping_t mapping;
  mapping.i = {{"item_id", "ITEM_CODE"}};
  mapping.r = {{"item_revision_id", "REV"}};
  mapping.fi = {{"item_id", "PARENT"}};
  mapping.ci = {{"item_id", "CHILDREN"}};
  mapping.b = {{"bl_quantity", "QTY"}};
  return mapping;
}

constexpr int kSizes = 3;
constexpr int kLines[kSizes] = {1000, 10000, 100000};

struct timing {
  double best = 1e30;         // seconds
  double instructions = -1;   // of the last walk; -1: not counted
  std::size_t revisions = 0;  // rows the walk appended
};

// The three structures of one shape side by side in one model, walked in
// turn `repeat` times, so that every size meets the same model and the same
// moments of load on the machine. The best time of each.
void time_walks(std::string (*build)(structure&, int), int repeat,
                timing (&out)[kSizes]) {
  dudiv::host::server& server = dudiv::host::server::get();
  std::string tops[kSizes];
  {
    structure fixture;
    for (int k = 0; k < kSizes; ++k) tops[k] = build(fixture, kLines[k]);
    server.load_fixture_text(
        fixture.text(std::vector<std::string>(tops, tops + kSizes)),
        "bench.json");
  }
  const dudiv::mapping::bom_column_mapping_t mapping = bench_mapping();
  // The log's formatting is part of the walk's cost; the disk is not.
  dudiv::log::append_log log("/dev/null");
  instruction_counter counter;
  for (int r = 0; r < repeat; ++r) {
    for (int k = 0; k < kSizes; ++k) {
      const tag_t target = server.tag_of(tops[k]);
      dudiv::transfer::bom_walk walk(mapping, log);
      stopwatch clock;
      const bool last = r + 1 == repeat;  // warm: code, pages, heap
      if (last) counter.start();
      tag_t window = NULLTAG;
      const tag_t top_line =
          dudiv::transfer::find_bom_top_line(target, &window);
      walk.walk(top_line, target);
      if (window != NULLTAG) BOM_close_window(window);
      out[k].best = std::min(out[k].best, clock.seconds());
      if (last && counter.available()) out[k].instructions = counter.stop();
      out[k].revisions = walk.item_rows().size();
    }
  }
  if (server.outstanding_blocks() != 0 || server.open_bom_windows() != 0)
    std::fprintf(stderr, "leak: %zu blocks, %zu windows\n",
                 server.outstanding_blocks(), server.open_bom_windows());
}

}  // namespace

int main(int argc, char** argv) {
  const int repeat = repeat_option(argc, argv, 3);

  struct shape {
    const char* name;
    std::string (*build)(structure&, int);
  };
  const shape shapes[] = {{"wide", wide}, {"deep", deep}, {"shared", shared}};

  std::printf(
      "BOM walk, best of %d (stand-in, no database, log to /dev/null)\n",
      repeat);
  for (const shape& s : shapes) {
    timing t[kSizes];
    time_walks(s.build, repeat, t);
    for (int k = 0; k < kSizes; ++k) {
      report(format("%s, %d lines (%zu revisions walked)", s.name, kLines[k],
                    t[k].revisions),
             format("%.2f ms  %.2f us/line", t[k].best * 1e3,
                    t[k].best / kLines[k] * 1e6));
    }
    // Instructions do not vary with the load on the machine: a linear walk
    // keeps them flat per line even where the caches let the time per line
    // grow.
    if (t[0].instructions >= 0) {
      report(
          format("%s: instructions per line, 1k / 10k / 100k", s.name),
          format("%.0f / %.0f / %.0f", t[0].instructions / kLines[0],
                 t[1].instructions / kLines[1], t[2].instructions / kLines[2]));
    }
    const double ratio = t[1].best > 0 ? t[2].best / t[1].best : 0;
    report(format("%s: 100k lines / 10k lines", s.name), format("%.2f", ratio),
           format("<= %.0f", kGoalRatio), ratio <= kGoalRatio);
  }
  // A missed goal shows as MISS and in the exit status.
  return missed_goals() == 0 ? 0 : 1;
}
