#include "saved_run.h"

#include <dtl/dtl.hpp>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <system_error>

#include "command.h"
#include "fixture_input.h"
#include "names/names.h"
#include "platform/platform.h"

namespace fs = std::filesystem;

namespace dudiv::tool {
namespace {

constexpr char kRegistrationFile[] = "00-registration.txt";
constexpr char kManifestFile[] = "dudiv-manifest.txt";

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || is_digit(c) ||
         c == '_' || c == '-' || c == '.';
}

// Whether a save writes files of this name: the two logs, and
// "<two or more digits>-<name>.txt".
bool is_saved_name(const std::string& name) {
  if (name == names::kTransferLogFile || name == names::kMailLogFile)
    return true;
  std::size_t digits = 0;
  while (digits < name.size() && is_digit(name[digits])) ++digits;
  const std::string suffix = ".txt";
  if (digits < 2 || digits >= name.size() || name[digits] != '-' ||
      name.size() < digits + 1 + suffix.size() ||
      name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
    return false;
  return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(digits),
                     name.end(), is_name_char);
}

// Every occurrence of the decimal `number` that is a whole number (no digit
// either side) as `placeholder`.
void replace_number(std::string* text, const std::string& number,
                    const std::string& placeholder) {
  for (std::size_t at = text->find(number); at != std::string::npos;) {
    const std::size_t end = at + number.size();
    if ((at > 0 && is_digit((*text)[at - 1])) ||
        (end < text->size() && is_digit((*text)[end]))) {
      at = text->find(number, at + 1);
      continue;
    }
    text->replace(at, number.size(), placeholder);
    at = text->find(number, at + placeholder.size());
  }
}

// Every occurrence of a folder that is a path of its own (not the middle of
// a longer name: /tmp in /var/tmp2) as its placeholder, longest folder
// first, so that one inside another is not cut short.
void replace_folders(std::string* text,
                     std::vector<std::pair<std::string, std::string>> folders) {
  std::stable_sort(folders.begin(), folders.end(),
                   [](const auto& a, const auto& b) {
                     return a.first.size() > b.first.size();
                   });
  for (const auto& [folder, placeholder] : folders) {
    // A root or an empty folder would match every path.
    if (folder.size() < 2 ||
        folder.find_first_not_of("/\\:.") == std::string::npos)
      continue;
    for (std::size_t at = text->find(folder); at != std::string::npos;) {
      const std::size_t end = at + folder.size();
      const bool inside =
          (at > 0 && (is_name_char((*text)[at - 1]) || (*text)[at - 1] == '/' ||
                      (*text)[at - 1] == '\\')) ||
          (end < text->size() && is_name_char((*text)[end]));
      if (inside) {
        at = text->find(folder, at + 1);
        continue;
      }
      text->replace(at, folder.size(), placeholder);
      at = text->find(folder, at + placeholder.size());
    }
  }
}

// The lines of a text, without their line breaks; a last line without a
// break counts as a line.
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t end = text.find('\n', begin);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(begin, end - begin));
    begin = end + 1;
  }
  return lines;
}

// Builds one file: a line per call, indented by two blanks a level.
class file_text {
 public:
  void line(int depth, const std::string& text) {
    text_ += text.empty() ? "" : std::string(2 * depth, ' ') + text;
    text_ += '\n';
  }
  // `key: value`, the value escaped; no blank after the colon for an empty
  // value, so that no line ends in one.
  void field(int depth, const std::string& key, const std::string& value) {
    line(depth, value.empty() ? key + ":" : key + ": " + shown(value));
  }
  void console(int depth, const std::string& console) {
    if (console.empty()) {
      line(depth, "console: nothing");
      return;
    }
    line(depth, "console:");
    for (const std::string& text : split_lines(console))
      line(depth + 1, shown(text));
  }
  std::string& text() { return text_; }

 private:
  std::string text_;
};

std::string joined(const std::vector<std::string>& texts) {
  std::string out;
  for (const std::string& t : texts) out += (out.empty() ? "" : ", ") + t;
  return out;
}

// The library the server would load by its name shows as that name, the
// same on both platforms; any other file as its path.
std::string library_shown(const std::string& file) {
  const std::string name = fs::u8path(file).filename().u8string();
  return name == platform::library_file_name() ? "duDiv" : file;
}

// What names a row within its file: its table, the first mapped column's
// value and, when earlier rows of the table share that value (a routing's
// operations), its ordinal among them.
std::string row_key(const table_rows& table,
                    const std::vector<std::string>& row,
                    std::map<std::string, int>* seen) {
  // batch_id and status come first in every row.
  constexpr std::size_t kFirstMapped = 2;
  std::string key = shown(table.table);
  if (row.size() > kFirstMapped && table.columns.size() > kFirstMapped) {
    key += " " + shown(table.columns[kFirstMapped]) + "=" +
           shown(row[kFirstMapped]);
  }
  const int ordinal = ++(*seen)[key];
  if (ordinal > 1) key += " #" + std::to_string(ordinal);
  return key;
}

std::string registration_text(const registration_report& reg) {
  file_text f;
  f.field(0, "library", library_shown(reg.library));
  f.field(0, "duDiv_register_callbacks", std::to_string(reg.entry_result));
  f.field(0, "USER_gs_shell_init_module", std::to_string(reg.result));
  f.field(0, "decision", std::to_string(reg.decision));
  f.console(0, reg.console);
  if (reg.handlers.empty()) {
    f.line(0, "handlers: none registered");
  } else {
    f.line(0, "handlers:");
    for (const registered_handler& h : reg.handlers)
      f.line(1, shown(h.name) + ": " + h.kind + ", " + shown(h.description));
  }
  return f.text();
}

void rows_text(file_text& f, const rows_report& rows,
               const std::vector<std::string>& batch_ids) {
  f.line(0, "rows:");
  f.field(1, "batch ids", joined(batch_ids));
  f.field(1, "inserts", std::to_string(rows.inserts));
  f.field(1, "failed", std::to_string(rows.failed.size()));
  f.field(1, "held back", std::to_string(rows.held_back.size()));
  std::map<std::string, int> keys;  // per key, the rows that had it
  for (const table_rows& table : rows.tables) {
    f.line(1, shown(table.table) + ": " + std::to_string(table.rows.size()) +
                  (table.rows.size() == 1 ? " row" : " rows"));
    // Rows, like failed inserts and mails below, carry no number: a row
    // more near the top then shows as its own lines, not as every later
    // row renumbered.
    for (const auto& row : table.rows) {
      f.line(2, "row: " + row_key(table, row, &keys));
      for (std::size_t c = 0; c < row.size(); ++c) {
        const std::string column =
            c < table.columns.size() ? table.columns[c] : std::to_string(c);
        f.field(3, shown(column), row[c]);
      }
    }
  }
  if (!rows.note.empty()) f.field(1, "note", rows.note);
  if (rows.failed.empty()) {
    f.line(0, "failed inserts: none");
  } else {
    f.line(0, "failed inserts:");
    for (const failed_insert& failed : rows.failed) {
      f.line(1, "failed insert:");
      f.field(2, "table", failed.table);
      f.field(2, "sqlstate", failed.sqlstate);
      f.field(2, "reason", failed.reason);
      f.field(2, "statement", failed.statement);
    }
  }
  if (rows.held_back.empty()) {
    f.line(0, "held back: none");
  } else {
    f.line(0, "held back (no ERP code):");
    for (const held_back_row& held : rows.held_back) {
      f.line(1, "held back row:");
      f.field(2, "table", held.table);
      f.field(2, "revision", held.revision);
      f.field(2, "property", held.property);
      f.field(2, "value", held.value);
    }
  }
}

std::string run_text(const run_report& run,
                     const std::vector<std::string>& batch_ids) {
  file_text f;
  f.field(0, "handler", run.handler);
  f.field(0, "kind", run.kind);
  if (run.kind == "rule") {
    f.field(0, "decision", decision_text(run.decision));
  } else {
    f.field(0, "result", std::to_string(run.result));
  }
  f.console(0, run.console);
  if (run.rows) rows_text(f, *run.rows, batch_ids);
  if (run.mails.empty()) {
    f.line(0, "mails: none");
  } else {
    f.line(0, "mails:");
    for (const mail_report& mail : run.mails) {
      std::vector<std::string> receivers;
      for (const std::string& id : mail.receivers)
        receivers.push_back(shown(id));
      std::vector<std::string> contents;
      for (const std::string& key : mail.contents)
        contents.push_back(shown(key));
      f.line(1, "mail:");
      f.field(2, "subject", mail.subject);
      f.field(2, "sent", mail.sent ? "yes" : "no");
      // Already escaped one by one: a comma in an id stays visible as such.
      f.line(2, receivers.empty() ? "to: no receiver"
                                  : "to: " + joined(receivers));
      f.line(2,
             contents.empty() ? "contents:" : "contents: " + joined(contents));
      f.field(2, "text", mail.text);
    }
  }
  f.line(0, "leaks:");
  f.field(1, "memory blocks outstanding", std::to_string(run.leaked_memory));
  f.field(1, "BOM windows open", std::to_string(run.open_bom_windows));
  f.field(1, "bad MEM_frees", std::to_string(run.bad_frees));
  return f.text();
}

// A log part (UTF-8) line by line, each line escaped.
std::string log_text(const std::string& log) {
  std::string out;
  for (const std::string& line : split_lines(log)) out += shown(line) + "\n";
  return out;
}

// The mail log's "user:<tag>" lines with the tag as its placeholder (0
// names no user and stays).
void replace_tags(std::string* log, const run_placeholders& placeholders) {
  if (!placeholders.tag) return;
  std::string out;
  for (const std::string& line : split_lines(*log)) {
    const std::string head = "user:";
    const std::string number =
        line.rfind(head, 0) == 0 ? line.substr(head.size()) : "";
    if (!number.empty() && number.size() <= 19 && number != "0" &&
        std::all_of(number.begin(), number.end(), is_digit)) {
      out += head + placeholders.tag(std::stoull(number)) + "\n";
    } else {
      out += line + "\n";
    }
  }
  *log = std::move(out);
}

// The batch ids a transfer run took, in order of first appearance: the ones
// its statements and held-back rows carried, then any its log part names
// (a call that sent nothing still logs its batch id).
std::vector<int> batch_ids_of(const run_report& run) {
  std::vector<int> ids;
  auto add = [&ids](int id) {
    if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
  };
  if (run.rows) {
    for (int id : run.rows->batch_ids) add(id);
  }
  const std::string head = "batch_id:";
  for (const std::string& line : split_lines(run.transfer_log_part)) {
    if (line.rfind(head, 0) != 0) continue;
    const std::string number = line.substr(head.size());
    if (number.empty() || number.size() > 10 ||
        !std::all_of(number.begin() + (number[0] == '-' ? 1 : 0), number.end(),
                     is_digit))
      continue;
    try {
      add(std::stoi(number));
    } catch (const std::exception&) {
      // Not a batch id the transfer could have taken.
    }
  }
  return ids;
}

// A file of a saved folder, read without following a link.
void read_saved_file(const fs::path& path, std::string* text) {
  std::string why;
  if (!platform::read_regular_file(path.u8string(), text, &why))
    throw failed("cannot read " + shown(path.u8string()) + ": " + shown(why));
}

// The manifest's text for the names a save wrote.
std::string manifest_text(const std::set<std::string>& names) {
  std::string text =
      "# The files dudiv run --save wrote into this folder: a later --save\n"
      "# replaces and removes only these, --expect compares these.\n";
  for (const std::string& name : names) text += name + "\n";
  return text;
}

// What a folder of a saved run holds. Refuses (naming the option and the
// folder) a folder that is a link or holds one, and a manifest that names
// anything but a file a save writes.
struct saved_folder {
  bool has_manifest = false;
  std::string manifest;  // its text, as read
  // The files of the earlier save: the manifest's names; without a
  // manifest, a folder saved before manifests existed (it holds
  // 00-registration.txt, which every save wrote) has the files of a saved
  // name taken as the save's, any other folder none.
  std::set<std::string> files;
  std::set<std::string> present;  // the regular files of a saved name
};

saved_folder read_saved_folder(const std::string& option,
                               const std::string& folder) {
  const fs::path dir = fs::u8path(folder);
  const std::string named = option + " " + shown(folder);
  // "link/" would name what the link names, not the link.
  const fs::path itself = dir.has_filename() ? dir : dir.parent_path();
  if (platform::is_link(itself.u8string()))
    throw refused(named +
                  ": is a link; a saved run is never reached through "
                  "one");
  saved_folder saved;
  std::error_code error;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir, error)) {
    const std::string name = entry.path().filename().u8string();
    if (platform::is_link(entry.path().u8string()))
      throw refused(named + ": holds a link, " + shown(name) +
                    "; a saved run is never read or written through one");
    if (is_saved_name(name) && entry.is_regular_file(error))
      saved.present.insert(name);
  }
  if (error) {
    throw failed("cannot list the folder " + shown(folder) + ": " +
                 error.message());
  }
  const fs::path manifest = dir / kManifestFile;
  saved.has_manifest = fs::exists(fs::symlink_status(manifest, error));
  if (!saved.has_manifest) {
    if (saved.present.count(kRegistrationFile) != 0)
      saved.files = saved.present;
    return saved;
  }
  read_saved_file(manifest, &saved.manifest);
  std::size_t number = 0;
  for (std::string line : split_lines(saved.manifest)) {
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    if (!is_saved_name(line)) {
      throw refused(named + ": " + kManifestFile + " line " +
                    std::to_string(number) +
                    " names no file a save writes: " + shown(line));
    }
    saved.files.insert(line);
  }
  return saved;
}

// Writes `text` under a temporary name beside `path` (one no other save
// holds) and returns that name. Throws failed when the file cannot be
// written; nothing is left then.
fs::path write_beside(const fs::path& path, const std::string& text) {
  for (int n = 1; n <= 100; ++n) {
    const fs::path temporary =
        path.parent_path() / fs::u8path("." + path.filename().u8string() +
                                        ".dudiv-tmp-" + std::to_string(n));
    std::string why;
    if (platform::write_new_file(temporary.u8string(), text, &why))
      return temporary;
    std::error_code error;
    if (fs::exists(fs::symlink_status(temporary, error))) continue;
    throw failed("cannot write " + shown(temporary.u8string()) + ": " +
                 shown(why));
  }
  throw failed("cannot write beside " + shown(path.u8string()) +
               ": every temporary name is taken");
}

// The lines of a file for its diff, each escaped: a saved file edited by
// hand may hold anything, and its lines reach the terminal.
std::vector<std::string> shown_lines(const std::string& text) {
  std::vector<std::string> lines = split_lines(text);
  for (std::string& line : lines) line = shown(line);
  return lines;
}

// "\r\n" as "\n": a checkout may have turned the line ends into CRLF.
std::string without_carriage_returns(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t k = 0; k < text.size(); ++k) {
    if (text[k] == '\r' && k + 1 < text.size() && text[k + 1] == '\n') continue;
    out += text[k];
  }
  return out;
}

// The `row:` line of the row that holds line `k` of a saved file (a field
// of it, or itself), without its indent; "" when line `k` is no row's.
std::string row_of_line(const std::vector<std::string>& lines, std::size_t k) {
  const std::string row = std::string(4, ' ') + "row: ";
  const std::string field(6, ' ');
  for (std::size_t at = std::min(k + 1, lines.size()); at-- > 0;) {
    if (lines[at].rfind(row, 0) == 0) return lines[at].substr(4);
    if (lines[at].rfind(field, 0) != 0) return "";
  }
  return "";
}

// Each hunk header followed by the row its first change is in, as a diff
// of code names the function: `@@ -12,7 +12,7 @@ row: BOM_TABLE ...`.
std::string with_row_headings(const std::string& hunks,
                              const std::vector<std::string>& old_lines,
                              const std::vector<std::string>& new_lines) {
  std::vector<std::string> lines = split_lines(hunks);
  for (std::size_t h = 0; h < lines.size(); ++h) {
    long old_start = 0;
    long new_start = 0;
    if (std::sscanf(lines[h].c_str(), "@@ -%ld,%*d +%ld,", &old_start,
                    &new_start) != 2)
      continue;
    std::size_t lead = 0;
    while (h + 1 + lead < lines.size() && !lines[h + 1 + lead].empty() &&
           lines[h + 1 + lead][0] == ' ')
      ++lead;
    const bool old_side = old_start > 0;
    const std::vector<std::string>& side = old_side ? old_lines : new_lines;
    const long start = old_side ? old_start : new_start;
    if (start <= 0) continue;
    const std::string heading =
        row_of_line(side, static_cast<std::size_t>(start - 1) + lead);
    if (!heading.empty()) lines[h] += " " + heading;
  }
  std::string out;
  for (const std::string& line : lines) out += line + "\n";
  return out;
}

std::string unified_diff(const std::string& old_name,
                         const std::vector<std::string>& old_lines,
                         const std::string& new_name,
                         const std::vector<std::string>& new_lines) {
  dtl::Diff<std::string, std::vector<std::string>> diff(old_lines, new_lines);
  // Long logs: the slower path that keeps less in memory.
  if (old_lines.size() + new_lines.size() > 100000) diff.onHuge();
  diff.compose();
  diff.composeUnifiedHunks();
  std::ostringstream hunks;
  diff.printUnifiedFormat(hunks);
  std::string text = hunks.str();
  // An empty side's range is "0,0" in a unified diff; dtl writes "1,0".
  if (old_lines.empty() && text.rfind("@@ -1,0 ", 0) == 0)
    text.replace(0, 8, "@@ -0,0 ");
  if (new_lines.empty()) {
    const std::size_t at = text.find(" +1,0 @@");
    if (at != std::string::npos && at < text.find('\n'))
      text.replace(at, 8, " +0,0 @@");
  }
  text = with_row_headings(text, old_lines, new_lines);
  // Lines alike, bytes not: only the break after the last line differs.
  if (text.empty())
    text = "\\ the files differ only in their last line break\n";
  return "--- " + old_name + "\n+++ " + new_name + "\n" + text;
}

}  // namespace

std::string file_name_part(const std::string& name,
                           const std::string& description) {
  const bool plain =
      !name.empty() && std::all_of(name.begin(), name.end(), is_name_char);
  std::string part = plain ? name : description;
  for (char& c : part) {
    if (!is_name_char(c)) c = '_';
  }
  return part.empty() ? "handler" : part;
}

std::vector<saved_file> render_saved_run(const report& r,
                                         const run_placeholders& placeholders) {
  std::vector<saved_file> files;
  files.push_back({kRegistrationFile, registration_text(r.registration)});

  // The description of each registered name, for the file names.
  std::map<std::string, std::string> descriptions;
  for (const registered_handler& h : r.registration.handlers)
    descriptions.emplace(h.name, h.description);
  const std::size_t width =
      std::max<std::size_t>(2, std::to_string(r.runs.size()).size());

  std::string transfer_log;
  std::string mail_log;
  int batches = 0;
  for (std::size_t k = 0; k < r.runs.size(); ++k) {
    const run_report& run = r.runs[k];
    // A placeholder per batch id of each call, so that two calls of one
    // second (one batch id) and of two seconds save the same.
    std::vector<std::pair<std::string, std::string>> ids;
    std::vector<std::string> shown_ids;
    for (int id : batch_ids_of(run)) {
      ids.emplace_back(std::to_string(id),
                       "<batch-" + std::to_string(++batches) + ">");
      shown_ids.push_back(ids.back().second);
    }
    std::string text = run_text(run, shown_ids);
    // The log parts are joined as they are before being split into lines: a
    // call's last text may run on into the next call's first, as in the log.
    std::string log = run.transfer_log_part;
    for (const auto& [number, placeholder] : ids) {
      replace_number(&text, number, placeholder);
      replace_number(&log, number, placeholder);
    }
    transfer_log += log;
    mail_log += run.mail_log_part;

    std::string number = std::to_string(k + 1);
    number.insert(0, width - number.size(), '0');
    const auto description = descriptions.find(run.handler);
    files.push_back(
        {number + "-" +
             file_name_part(run.handler, description != descriptions.end()
                                             ? description->second
                                             : std::string()) +
             ".txt",
         std::move(text)});
  }
  files.push_back({names::kTransferLogFile, log_text(transfer_log)});
  std::string mails = log_text(mail_log);
  replace_tags(&mails, placeholders);
  files.push_back({names::kMailLogFile, std::move(mails)});
  for (saved_file& file : files)
    replace_folders(&file.text, placeholders.folders);
  std::sort(
      files.begin(), files.end(),
      [](const saved_file& a, const saved_file& b) { return a.name < b.name; });
  return files;
}

void check_run_folder(const std::string& option, const std::string& folder,
                      bool must_exist) {
  std::error_code error;
  const fs::path path = fs::u8path(folder);
  const bool exists = fs::exists(fs::symlink_status(path, error));
  if (exists && !platform::is_link(folder) && !fs::is_directory(path, error)) {
    throw refused(option + " " + shown(folder) +
                  ": exists and is not a folder");
  }
  if (!exists && must_exist) {
    throw refused(option + " " + shown(folder) + ": no such folder");
  }
  if (exists) read_saved_folder(option, folder);
}

void check_out_folder(const std::string& out, const std::string& option,
                      const std::string& folder) {
  std::error_code error;
  const fs::path approved = fs::weakly_canonical(fs::u8path(folder), error);
  if (error) return;
  // No --out: the logs' folder is made in the current one.
  const fs::path logs = fs::weakly_canonical(
      out.empty() ? fs::current_path(error) : fs::u8path(out), error);
  if (error) return;
  auto a = approved.begin();
  auto l = logs.begin();
  for (; a != approved.end() && l != logs.end(); ++a, ++l) {
    if (a->empty()) break;  // a trailing separator
    if (*a != *l) return;
  }
  if (a != approved.end() && !a->empty()) return;
  throw refused((out.empty()
                     ? std::string("the output folder would be made in ") +
                           shown(fs::current_path(error).u8string())
                     : "--out " + shown(out)) +
                ", inside the " + option + " folder " + shown(folder) +
                ", whose files are the approved run's; choose --out elsewhere");
}

save_outcome save_run(const std::string& folder,
                      const std::vector<saved_file>& files) {
  check_run_folder("--save", folder, false);
  const fs::path dir = fs::u8path(folder);
  std::error_code error;
  fs::create_directories(dir, error);
  if (error) {
    throw failed("cannot create the folder " + shown(folder) + ": " +
                 error.message());
  }
  save_outcome outcome;
  fs::path full = fs::absolute(dir, error);
  outcome.folder = (error ? dir : full).lexically_normal().u8string();
  const saved_folder earlier = read_saved_folder("--save", folder);

  std::set<std::string> written;
  for (const saved_file& file : files) {
    written.insert(file.name);
    if (earlier.present.count(file.name) != 0 &&
        earlier.files.count(file.name) == 0) {
      throw failed("--save " + shown(folder) + ": " + shown(file.name) +
                   " is no file of an earlier save (" + kManifestFile +
                   " does not list it); move it away to save here");
    }
  }

  // Everything that changed is written aside first: a save that fails
  // (a full disk) leaves the earlier one whole.
  std::vector<std::pair<fs::path, fs::path>> ready;  // temporary, final
  auto discard = [&ready] {
    std::error_code ignored;
    for (const auto& [temporary, final_path] : ready)
      fs::remove(temporary, ignored);
  };
  try {
    for (const saved_file& file : files) {
      const fs::path path = dir / fs::u8path(file.name);
      // An unchanged file keeps its time, as a tool over the folder expects.
      std::string text;
      std::string why;
      if (earlier.present.count(file.name) != 0 &&
          platform::read_regular_file(path.u8string(), &text, &why) &&
          text == file.text)
        continue;
      ready.emplace_back(write_beside(path, file.text), path);
    }
    const std::string manifest = manifest_text(written);
    if (!earlier.has_manifest || earlier.manifest != manifest) {
      const fs::path path = dir / kManifestFile;
      ready.emplace_back(write_beside(path, manifest), path);
    }
  } catch (...) {
    discard();
    throw;
  }
  // The manifest comes last: until then the earlier one still lists what
  // is there.
  while (!ready.empty()) {
    std::string why;
    const fs::path final_path = ready.front().second;
    if (!platform::replace_file(ready.front().first.u8string(),
                                final_path.u8string(), &why)) {
      discard();
      throw failed("cannot replace " + shown(final_path.u8string()) + ": " +
                   shown(why));
    }
    ready.erase(ready.begin());
  }

  std::vector<std::string> stale;
  for (const std::string& name : earlier.files)
    if (written.count(name) == 0 && earlier.present.count(name) != 0)
      stale.push_back(name);
  for (const std::string& name : stale) {
    const fs::path path = dir / fs::u8path(name);
    if (!fs::remove(path, error) || error) {
      throw failed("cannot remove " + shown(path.u8string()));
    }
    outcome.removed.push_back(name);
  }
  return outcome;
}

std::vector<file_difference> compare_saved_run(
    const std::string& folder, const std::vector<saved_file>& files) {
  const fs::path dir = fs::u8path(folder);
  const saved_folder listed = read_saved_folder("--expect", folder);
  // The files the save wrote; one of them since removed shows as missing.
  std::map<std::string, std::string> saved;
  for (const std::string& name : listed.files) {
    if (listed.present.count(name) == 0) continue;
    std::string text;
    read_saved_file(dir / fs::u8path(name), &text);
    saved[name] = without_carriage_returns(text);
  }
  std::map<std::string, const std::string*> run;
  for (const saved_file& file : files) run[file.name] = &file.text;

  std::string prefix = shown(folder);
  if (!prefix.empty() && prefix.back() != '/' && prefix.back() != '\\')
    prefix += '/';
  std::set<std::string> either;
  for (const auto& [name, text] : saved) either.insert(name);
  for (const auto& [name, text] : run) either.insert(name);

  std::vector<file_difference> differences;
  for (const std::string& name : either) {
    const auto old_file = saved.find(name);
    const auto new_file = run.find(name);
    const bool has_old = old_file != saved.end();
    const bool has_new = new_file != run.end();
    if (has_old && has_new && old_file->second == *new_file->second) continue;
    differences.push_back(
        {name, unified_diff(has_old ? prefix + name : "/dev/null",
                            has_old ? shown_lines(old_file->second)
                                    : std::vector<std::string>(),
                            has_new ? "run/" + name : "/dev/null",
                            has_new ? shown_lines(*new_file->second)
                                    : std::vector<std::string>())});
  }
  return differences;
}

}  // namespace dudiv::tool
