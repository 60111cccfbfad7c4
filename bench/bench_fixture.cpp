/*
 * Builds generated product structures as JSON fixtures and supplies the measuring, staging-table
 * and reporting helpers the benchmarks run on. A shape function such as wide or tree makes
 * revisions with part(), links them by key with children(), and returns the top key, which the
 * caller passes to text() as a workflow target. Figures go out through report(), which counts
 * missed goals in the one shared variable here; the benchmarks turn that count into their exit
 * status. The readings of memory, processor time and instructions come from the Linux kernel and
 * from malloc.
 */
#include "bench_fixture.h"

#include <sys/resource.h>

#include <linux/perf_event.h>
#include <malloc.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string_view>

#include "staging/odbc.h"
#include "stand_in.h"

extern "C" int duDiv_register_callbacks();

namespace dudiv::bench {
namespace {

using nlohmann::json;

// Raised in report() alone and without a lock, so figures are to be reported from one thread.
int g_missed = 0;

// Six digits are a minimum width, not a limit: 7 gives 000007, and 1234567 keeps all its digits.
std::string numbered(int n) {
  char text[16];
  std::snprintf(text, sizeof text, "%06d", n);
  return text;
}

// A /proc/self/status field in kB, as bytes; 0 when absent.
std::size_t status_bytes(std::string_view field) {
  // The colon check keeps a field from matching a longer name that begins with it. stoull skips
  // the blanks after the colon and stops before the unit, so a value of 1234 kB returns 1234 *
  // 1024 = 1263616.
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.compare(0, field.size(), field) == 0 &&
        line.size() > field.size() && line[field.size()] == ':')
      return std::stoull(line.substr(field.size() + 1)) * 1024;
  }
  return 0;
}

}  // namespace

// The counter makes every key unique within one structure. Keys carry the plain number and item
// ids the padded one: the eighth part has id 7, keys i7 and r7, and item id P-000007 (P7 when
// terse). The bare style returns early and has no master form.
std::string structure::part() {
  const int id = parts_++;
  const std::string n = std::to_string(id);
  const std::string code = "P-" + numbered(id);
  if (style_ == style::bare) {
    objects_["i" + n] = {{"class", "Item"}, {"props", {{"item_id", code}}}};
    objects_["r" + n] = {
        {"class", "PartRevision"},
        {"item", "i" + n},
        {"props", {{"item_revision_id", "A"}, {"object_string", code}}}};
    return "r" + n;
  }
  const bool terse = style_ == style::terse;
  const std::string id_text = terse ? "P" + n : code;
  const std::string name = terse ? "支架" : "支架" + numbered(id);
  objects_["i" + n] = {{"class", "Item"},
                       {"props",
                        {{"item_id", id_text},
                         {"object_name", name},
                         {"object_desc", terse ? "M8" : "钢制支架 40x20 M8"},
                         {"uom_tag", "PCS"}}}};
  objects_["f" + n] = {
      {"class", "PartRevisionMaster"},
      {"props",
       {{"zr3_llfs", "直接领料"},
        {"zr3_scbm",
         {{"display", terse ? "机加" : "机加车间"}, {"stored", "W01"}}}}}};
  objects_["r" + n] = {
      {"class", "PartRevision"},
      {"item", "i" + n},
      {"master_form", "f" + n},
      {"owner", "bench"},
      {"props",
       {{"item_revision_id", "A"},
        {"object_name", name},
        {"object_string", terse ? id_text + "/A" : code + "/A;1-" + name}}}};
  return "r" + n;
}

// Assigns the whole bom_views array, so a second call for the same parent replaces its first view.
// A revision listed twice gives two lines, and the keys are stored as given, with no check that
// they exist.
void structure::children(const std::string& parent,
                         const std::vector<std::string>& revisions) {
  const json line_props = {{"bl_quantity", "2"}, {"bl_sequence_no", "10"}};
  json lines = json::array();
  for (const std::string& rev : revisions)
    lines.push_back({{"rev", rev}, {"props", line_props}});
  objects_[parent]["bom_views"] = json::array(
      {{{"view_type", "view"}, {"top_line", line_props}, {"children", lines}}});
}

void structure::preference(const std::string& name,
                           const std::vector<std::string>& values) {
  preferences_[name] = values;
}

std::string structure::text(const std::vector<std::string>& targets,
                            const std::vector<std::string>& handlers) const {
  json doc = {{"login", "bench"},
              {"users", {"bench"}},
              {"objects", objects_},
              {"workflow", {{"targets", targets}, {"handlers", handlers}}}};
  // The preferences key is left out altogether when none was set, rather than written as an empty
  // object.
  if (!preferences_.empty()) doc["preferences"] = preferences_;
  return doc.dump();
}

// The loop starts at 1 because the top line counts: 5 lines are the top and 4 leaves.
std::string wide(structure& s, int lines) {
  const std::string top = s.part();
  std::vector<std::string> leaves;
  for (int k = 1; k < lines; ++k) leaves.push_back(s.part());
  s.children(top, leaves);
  return top;
}

// Needs at least one line, since front() and back() read the chain. The last part gets a view with
// no children, whereas the leaves of the other shapes have no view at all.
std::string deep(structure& s, int lines) {
  std::vector<std::string> chain;
  for (int k = 0; k < lines; ++k) chain.push_back(s.part());
  for (int k = 0; k + 1 < lines; ++k) s.children(chain[k], {chain[k + 1]});
  s.children(chain.back(), {});
  return chain.front();
}

std::string shared(structure& s, int lines) {
  constexpr int kPartsPerAssembly = 10;
  const std::string top = s.part();
  // Each sub-assembly's ten child lines are counted once, however often it is used. For 1,000
  // lines: 50 assemblies hold 500 lines, the top line is 1, and the remaining 499 are uses, dealt
  // out in turn so that each assembly appears about ten times.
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
  return top;
}

// With 25 lines and a fan-out of 10, the top gets 10 children (11 made), its first child 10 (21)
// and its second 4 (25). The fan-out must be at least 1, because the outer loop ends only when
// enough lines are made.
std::string tree(structure& s, int lines, int fan_out) {
  const std::string top = s.part();
  std::vector<std::string> level = {top};
  int made = 1;
  while (made < lines) {
    std::vector<std::string> next;
    for (const std::string& parent : level) {
      std::vector<std::string> kids;
      for (int k = 0; k < fan_out && made < lines; ++k, ++made)
        kids.push_back(s.part());
      // The line budget ran out within this level, so the parents left over stay leaves without a
      // view.
      if (kids.empty()) break;
      s.children(parent, kids);
      next.insert(next.end(), kids.begin(), kids.end());
    }
    level = std::move(next);
  }
  return top;
}

std::vector<std::string> plant_mapping() {
  return {"I.item_id=ITEM_CODE",     "I.object_name=ITEM_NAME",
          "I.object_desc=ITEM_SPEC", "I.uom_tag=UNIT",
          "R.item_revision_id=REV",  "R.object_string=REV_TEXT",
          "M.zr3_llfs=LLFS",         "M.zr3_scbm=DEPT"};
}

std::vector<std::string> plant_bom_mapping() {
  return {"FI.item_id=PARENT_CODE",  "FR.item_revision_id=PARENT_REV",
          "CI.item_id=CHILD_CODES",  "CR.item_revision_id=CHILD_REVS",
          "CM.zr3_scbm=CHILD_DEPTS", "B.bl_quantity=QTY",
          "B.bl_sequence_no=SEQ"};
}

namespace {
std::vector<std::string> columns_of(const std::vector<std::string>& values) {
  std::vector<std::string> columns;
  for (const std::string& value : values)
    columns.push_back(value.substr(value.find('=') + 1));
  return columns;
}
}  // namespace

std::vector<std::string> plant_part_columns() {
  return columns_of(plant_mapping());
}

std::vector<std::string> plant_bom_columns() {
  // The child columns come after the parent's, the B columns last, as the
  // statements name them.
  return columns_of(plant_bom_mapping());
}

// The last --repeat wins, and one with no value after it is ignored. Text that is not a number
// reads as 0 and becomes 1.
int repeat_option(int argc, char** argv, int fallback) {
  int repeat = fallback;
  for (int k = 1; k + 1 < argc; ++k)
    if (std::string_view(argv[k]) == "--repeat")
      repeat = std::atoi(argv[k + 1]);
  return std::max(repeat, 1);
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The end marker includes the line break, so the word start inside a statement does not cut it
// short. An entry whose end marker is absent is dropped and ends the search.
std::vector<std::string> logged_statements(const std::string& log) {
  static const std::string head = "insert sql:";
  static const std::string tail = " start\n";
  std::vector<std::string> statements;
  for (std::size_t at = log.find(head); at != std::string::npos;
       at = log.find(head, at)) {
    at += head.size();
    const std::size_t end = log.find(tail, at);
    if (end == std::string::npos) break;
    statements.push_back(log.substr(at, end - at));
    at = end + tail.size();
  }
  return statements;
}

void create_plant_tables(staging::odbc_connection& db) {
  auto create = [&db](const std::string& table,
                      const std::vector<std::string>& columns) {
    // Dropping first clears the rows and columns of an earlier run; the error is expected on a
    // database without the table.
    try {
      db.execute("drop table " + table);
    } catch (const staging::odbc_error&) {
      // not there yet
    }
    std::string sql = "create table " + table + " (batch_id text, status text";
    for (const std::string& column : columns) sql += ", " + column + " text";
    db.execute(sql + ")");
  };
  create("PART_INFO_TABLE", plant_part_columns());
  create("BOM_TABLE", plant_bom_columns());
}

long long plant_table_rows(staging::odbc_connection& db) {
  long long rows = 0;
  for (const char* table : {"PART_INFO_TABLE", "BOM_TABLE"}) {
    staging::odbc_result result =
        db.query(std::string("select count(*) from ") + table);
    if (!result.rows.empty() && result.rows[0][0])
      rows += std::atoll(result.rows[0][0]->c_str());
  }
  return rows;
}

// Resets the process-wide server, so the benchmarks call it before they load a fixture.
void register_library() {
  host::server& server = host::server::get();
  server.reset();
  host::capture_stdout([&server] {
    duDiv_register_callbacks();
    int decision = 0;
    server.run_exit("USER_gs_shell_init_module", &decision);
  });
}

std::size_t resident_bytes() { return status_bytes("VmRSS"); }
std::size_t peak_resident_bytes() { return status_bytes("VmHWM"); }

bool reset_peak_resident() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  // The stream buffers the write, so a refusal by the kernel shows in its state only after the
  // flush.
  clear.flush();
  return static_cast<bool>(clear);
}

std::size_t heap_in_use() {
  struct mallinfo2 info = mallinfo2();
  // Large blocks that malloc maps on their own are counted in hblkhd and not in uordblks, hence
  // the sum.
  return info.uordblks + info.hblkhd;
}

instruction_counter::instruction_counter() {
  perf_event_attr attr{};
  attr.size = sizeof attr;
  attr.type = PERF_TYPE_HARDWARE;
  attr.config = PERF_COUNT_HW_INSTRUCTIONS;
  // Opened stopped, so nothing counts until start() enables it.
  attr.disabled = 1;
  // Process 0 with processor -1 follows the calling thread on whichever processor it runs; other
  // threads are not counted.
  fd_ = static_cast<int>(::syscall(SYS_perf_event_open, &attr, 0, -1, -1, 0));
  if (fd_ < 0) {
    // Without the kernel's part where only user space may be counted.
    attr.exclude_kernel = 1;
    fd_ = static_cast<int>(::syscall(SYS_perf_event_open, &attr, 0, -1, -1, 0));
  }
}

instruction_counter::~instruction_counter() {
  if (fd_ >= 0) ::close(fd_);
}

void instruction_counter::start() {
  if (fd_ < 0) return;
  ::ioctl(fd_, PERF_EVENT_IOC_RESET, 0);
  ::ioctl(fd_, PERF_EVENT_IOC_ENABLE, 0);
}

// Returns 0 both when there is no counter and when the read fails, so callers ask available()
// first to tell a missing figure from a real one.
double instruction_counter::stop() {
  if (fd_ < 0) return 0;
  ::ioctl(fd_, PERF_EVENT_IOC_DISABLE, 0);
  long long count = 0;
  if (::read(fd_, &count, sizeof count) != sizeof count) return 0;
  return static_cast<double>(count);
}

std::string format(const char* fmt, ...) {
  // Longer text is cut to 511 characters; vsnprintf still ends it with a null.
  char text[512];
  va_list args;
  va_start(args, fmt);
  std::vsnprintf(text, sizeof text, fmt, args);
  va_end(args);
  return text;
}

void report(const std::string& what, const std::string& value,
            const std::string& goal, bool met) {
  // Without a goal the met argument has no effect, so such a figure can never count as missed.
  if (goal.empty()) {
    std::printf("  %-50s %16s\n", what.c_str(), value.c_str());
  } else {
    std::printf("  %-50s %16s   goal %-14s %s\n", what.c_str(), value.c_str(),
                goal.c_str(), met ? "PASS" : "MISS");
    if (!met) ++g_missed;
  }
  // Shows each figure as soon as it is known, even when the output goes to a pipe or a file.
  std::fflush(stdout);
}

int missed_goals() { return g_missed; }

// RUSAGE_SELF covers all threads of this process but not its children, so the work of a peer run
// as a child process is not included.
double cpu_clock::now() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

}  // namespace dudiv::bench
