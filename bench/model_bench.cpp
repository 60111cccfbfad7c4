// The stand-in's model of a generated plant structure: how long a fixture of
// 1,000 / 10,000 / 100,000 BOM lines takes to load, and the heap bytes the
// loaded model holds per BOM line. The bytes are malloc's own count of the
// heap in use (mallinfo2) before and after the load, with the fixture's text
// made before the first reading, so they are the model's alone; the peak
// resident memory of the load (JSON text and parse included) is shown beside.
//
//   dudiv_bench_model [--repeat N]
#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "bench_fixture.h"
#include "stand_in.h"

namespace {

using namespace dudiv;
using namespace dudiv::bench;

constexpr double kGoalBytesPerLine = 1024;
// Time per line at ten times the lines over that of the smaller: a load
// that grew with the square of its size would give ten.
constexpr double kGoalGrowth = 2.0;

struct measured {
  double seconds = 0;  // best of the rounds
  double model_bytes = 0;
  std::size_t fixture_bytes = 0;
  std::size_t peak_above = 0;
};

measured measure(int lines, int repeat) {
  measured m;
  std::string fixture;
  {
    structure s(structure::style::plant);
    const std::string top = tree(s, lines, 10);
    s.preference("DuDivMapping", plant_mapping());
    s.preference("DuDivBomMapping", plant_bom_mapping());
    fixture = s.text({top}, {"zr_bom_send_erp"});
  }
  m.fixture_bytes = fixture.size();
  host::server& server = host::server::get();
  for (int round = 0; round < repeat; ++round) {
    server.reset();
    malloc_trim(0);
    const std::size_t heap_before = heap_in_use();
    const std::size_t resident_before = resident_bytes();
    const bool peak_reset = reset_peak_resident();
    stopwatch clock;
    server.load_fixture_text(fixture, "bench.json");
    const double seconds = clock.seconds();
    const std::size_t heap_after = heap_in_use();
    const std::size_t peak = peak_resident_bytes();
    if (round == 0 || seconds < m.seconds) m.seconds = seconds;
    m.model_bytes =
        static_cast<double>(heap_after) - static_cast<double>(heap_before);
    if (peak_reset && peak > resident_before)
      m.peak_above = std::max(m.peak_above, peak - resident_before);
  }
  server.reset();
  return m;
}

}  // namespace

int main(int argc, char** argv) {
  const int repeat = repeat_option(argc, argv, 3);
  register_library();
  std::printf(
      "Stand-in model of a plant tree (ten child lines per assembly), "
      "load best of %d\n",
      repeat);
  const int sizes[] = {1000, 10000, 100000};
  std::vector<measured> results;
  for (int lines : sizes) {
    const measured m = measure(lines, repeat);
    results.push_back(m);
    const double n = lines;
    report(format("%d lines: fixture text", lines),
           format("%.1f MB", static_cast<double>(m.fixture_bytes) / 1e6));
    report(
        format("%d lines: load", lines),
        format("%.1f ms  %.2f us/line", m.seconds * 1e3, m.seconds * 1e6 / n));
    report(format("%d lines: peak resident above, while loading", lines),
           format("%.1f MB", static_cast<double>(m.peak_above) / 1e6));
    report(format("%d lines: model's heap per BOM line", lines),
           format("%.0f B", m.model_bytes / n),
           format("<= %.0f", kGoalBytesPerLine),
           m.model_bytes / n <= kGoalBytesPerLine);
  }
  for (std::size_t k = 1; k < results.size(); ++k) {
    const double growth = (results[k].seconds / sizes[k]) /
                          (results[k - 1].seconds / sizes[k - 1]);
    report(format("load per line, %dk lines / %dk lines", sizes[k] / 1000,
                  sizes[k - 1] / 1000),
           format("%.2f", growth), format("<= %.1f", kGoalGrowth),
           growth <= kGoalGrowth);
  }
  return missed_goals() == 0 ? 0 : 1;
}
