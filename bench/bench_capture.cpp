// Times a capture (capture::run, the engine of dudiv-capture) of generated
// structures of 1,000, 10,000 and 100,000 BOM lines through the stand-in,
// with the seven handlers and a plant's mappings: every line read as the
// BOM walk reads it, every revision, item and master form, and the fixture
// written. A tree of distinct parts (ten child lines per assembly) and one
// whose sub-assemblies are used many times. The capture is linear in its
// lines, so ten times the lines should cost about ten times the time.
//
//   dudiv_bench_capture [--repeat N]
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "bench_fixture.h"
#include "capture/capture.h"
#include "stand_in.h"

namespace {

using namespace dudiv::bench;

// Ten times the lines: ten times the instructions, and up to twice the
// time per line as the model and the fixture outgrow the caches. A
// capture that looks each object up among those before it takes about a
// hundred times.
constexpr double kGoalRatio = 20.0;

constexpr int kSizes = 3;
constexpr int kLines[kSizes] = {1000, 10000, 100000};

struct timing {
  double best = 1e30;        // seconds
  double instructions = -1;  // of the last capture; -1: not counted
  std::size_t lines = 0;
  std::size_t objects = 0;
  std::size_t bytes = 0;  // of the fixture
};

std::string tree_of_ten(structure& s, int lines) { return tree(s, lines, 10); }

// Each size in a model of its own, as a site captures one structure at a
// time; the best of `repeat` captures.
timing time_capture(std::string (*build)(structure&, int), int lines,
                    int repeat) {
  dudiv::host::server& server = dudiv::host::server::get();
  std::string top;
  {
    structure fixture(structure::style::plant);
    top = build(fixture, lines);
    fixture.preference("DuDivMapping", plant_mapping());
    fixture.preference("DuDivBomMapping", plant_bom_mapping());
    fixture.preference("DuDivMailReceiver", {"bench"});
    fixture.preference("DuDivDbInfo",
                       {"staging", "", "erp", "secret", "STAGING"});
    server.load_fixture_text(fixture.text({top}), "bench.json");
  }
  dudiv::capture::request what;
  what.targets = {server.tag_of(top)};
  timing t;
  instruction_counter counter;
  for (int r = 0; r < repeat; ++r) {
    const bool last = r + 1 == repeat;  // warm: code, pages, heap
    stopwatch clock;
    if (last) counter.start();
    const dudiv::capture::result captured = dudiv::capture::run(what);
    if (last && counter.available()) t.instructions = counter.stop();
    t.best = std::min(t.best, clock.seconds());
    t.lines = captured.bom_lines;
    t.objects = captured.objects;
    t.bytes = captured.fixture.size();
  }
  if (server.outstanding_blocks() != 0 || server.open_bom_windows() != 0)
    std::fprintf(stderr, "leak: %zu blocks, %zu windows\n",
                 server.outstanding_blocks(), server.open_bom_windows());
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  const int repeat = repeat_option(argc, argv, 3);

  struct shape {
    const char* name;
    std::string (*build)(structure&, int);
  };
  const shape shapes[] = {{"tree", tree_of_ten}, {"shared", shared}};

  register_library();
  std::printf(
      "Capture, best of %d (stand-in, seven handlers, fixture kept in "
      "memory)\n",
      repeat);
  for (const shape& s : shapes) {
    timing t[kSizes];
    for (int k = 0; k < kSizes; ++k) {
      t[k] = time_capture(s.build, kLines[k], repeat);
      report(format("%s, %d lines (%zu lines, %zu objects captured, %zu KiB)",
                    s.name, kLines[k], t[k].lines, t[k].objects,
                    t[k].bytes / 1024),
             format("%.2f ms  %.2f us/line", t[k].best * 1e3,
                    t[k].best / kLines[k] * 1e6));
    }
    // Instructions do not vary with the load on the machine: a linear
    // capture keeps them flat per line where the caches let the time per
    // line grow.
    if (t[0].instructions >= 0) {
      report(
          format("%s: instructions per line, 1k / 10k / 100k", s.name),
          format("%.0f / %.0f / %.0f", t[0].instructions / kLines[0],
                 t[1].instructions / kLines[1], t[2].instructions / kLines[2]));
    }
    for (int k = 1; k < kSizes; ++k) {
      const double ratio = t[k - 1].best > 0 ? t[k].best / t[k - 1].best : 0;
      report(format("%s: %dk lines / %dk lines", s.name, kLines[k] / 1000,
                    kLines[k - 1] / 1000),
             format("%.2f", ratio), format("<= %.0f", kGoalRatio),
             ratio <= kGoalRatio);
    }
  }
  // A missed goal shows as MISS and in the exit status.
  return missed_goals() == 0 ? 0 : 1;
}
