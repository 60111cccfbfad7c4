// What the benchmarks share: generated product structures as stand-in
// fixtures, the mapping a plant typically configures, the library registered
// with the stand-in, memory readings of the process, and one line per figure
// with its goal.
#ifndef DUDIV_BENCH_BENCH_FIXTURE_H_
#define DUDIV_BENCH_BENCH_FIXTURE_H_

#include <chrono>
#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace dudiv::staging {
class odbc_connection;
}

namespace dudiv::bench {

// A fixture under construction. Each part is an item "i<n>", a revision
// "r<n>" and, in the plant and terse styles, a master form "f<n>".
class structure {
 public:
  // bare: the few properties the walk benchmark maps. plant: the texts a
  // plant's parts carry (Chinese names, a material-issue method, a
  // department), so that rows, statements and GBK text are realistic.
  // terse: the plant's properties with values of a few bytes each.
  enum class style { bare, plant, terse };
  explicit structure(style s = style::bare) : style_(s) {}

  std::string part();  // the new revision's key
  // The BOM view "view" of `parent`, one child line per entry of `revisions`.
  void children(const std::string& parent,
                const std::vector<std::string>& revisions);
  void preference(const std::string& name,
                  const std::vector<std::string>& values);
  // The fixture (UTF-8 JSON) with `targets` as the workflow's targets and
  // `handlers` as its handlers.
  std::string text(const std::vector<std::string>& targets,
                   const std::vector<std::string>& handlers = {}) const;
  int parts() const { return parts_; }

 private:
  style style_;
  int parts_ = 0;
  nlohmann::json objects_ = nlohmann::json::object();
  nlohmann::json preferences_ = nlohmann::json::object();
};

// The generated shapes: the key of the top revision; `lines` counts every
// BOM line of the structure, the top line included.
// One top line with lines - 1 distinct leaf parts below it.
std::string wide(structure& s, int lines);
// A chain: every part holds the next one.
std::string deep(structure& s, int lines);
// Half of the lines are top-level lines that share sub-assemblies of ten
// parts each, so most lines show a revision walked before.
std::string shared(structure& s, int lines);
// A tree of `lines` distinct revisions, each assembly holding `fan_out`
// child lines, filled level by level.
std::string tree(structure& s, int lines, int fan_out);

// DuDivMapping and DuDivBomMapping as a plant configures them: eight
// PART_INFO_TABLE columns (an ERP-coded one among them) and seven BOM_TABLE
// columns, three of them child columns.
std::vector<std::string> plant_mapping();
std::vector<std::string> plant_bom_mapping();
// Their column names, for creating the staging tables.
std::vector<std::string> plant_part_columns();
std::vector<std::string> plant_bom_columns();

// PART_INFO_TABLE and BOM_TABLE created anew with the plant's columns (all
// text), and the number of rows both hold.
void create_plant_tables(staging::odbc_connection& db);
long long plant_table_rows(staging::odbc_connection& db);

// `--repeat N` of a benchmark's command line (at least 1), else `fallback`.
int repeat_option(int argc, char** argv, int fallback);

// A file's bytes; "" when it cannot be read.
std::string read_file(const std::string& path);
// The statements a BOM or item master transfer ran, in order, as its
// transfer log shows them ("insert sql:<statement> start").
std::vector<std::string> logged_statements(const std::string& log);

// Registers the library with the stand-in as a server start does.
void register_library();

// Process memory from /proc/self/status, in bytes.
std::size_t resident_bytes();       // VmRSS
std::size_t peak_resident_bytes();  // VmHWM
// Lets the peak start again from what is resident now; false when the
// kernel does not offer it.
bool reset_peak_resident();
// Heap bytes in use (malloc's own count).
std::size_t heap_in_use();

class stopwatch {
 public:
  stopwatch() : start_(std::chrono::steady_clock::now()) {}
  double seconds() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() -
                                         start_)
        .count();
  }

 private:
  std::chrono::steady_clock::time_point start_;
};

// The processor time (user and kernel) this process spends while it runs:
// what the machine's other work and a shared host's stolen time do not add
// to. With SQLite all of a statement's work is in this process.
class cpu_clock {
 public:
  cpu_clock() : start_(now()) {}
  double seconds() const { return now() - start_; }

 private:
  static double now();
  double start_;
};

// Instructions this thread retires (user and kernel) while started, from
// the processor's own counter: a figure that load on the machine does not
// move. available() is false where the kernel does not offer it.
class instruction_counter {
 public:
  instruction_counter();
  ~instruction_counter();
  instruction_counter(const instruction_counter&) = delete;
  instruction_counter& operator=(const instruction_counter&) = delete;
  bool available() const { return fd_ >= 0; }
  void start();
  double stop();  // instructions since start()

 private:
  int fd_ = -1;
};

// One figure: "<what>  <value>  goal <goal>  PASS|MISS". An empty goal
// prints the figure alone (a measurement the goals are computed from).
void report(const std::string& what, const std::string& value,
            const std::string& goal = "", bool met = true);
std::string format(const char* fmt, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

// The number of missed goals reported so far.
int missed_goals();

}  // namespace dudiv::bench

#endif  // DUDIV_BENCH_BENCH_FIXTURE_H_
