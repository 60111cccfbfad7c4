/*
 * Renders one finished report in two forms without changing it. render_text writes indented
 * sections for a person, passing most strings through shown and aligning tables by terminal width.
 * render_json builds a document from the same fields with the strings as they are, leaving the
 * escaping to the JSON library. In both, a run's kind decides whether its decision or its result
 * is given, and optional parts are left out when they are absent.
 */
#include "report.h"

#include "fixture_input.h"
#include "names/names.h"

#include <algorithm>
#include <limits>
#include <sstream>

namespace dudiv::tool {
namespace {

// Columns a UTF-8 text takes on a terminal: East Asian wide characters
// take two, so the tables stay aligned around Chinese names.
std::size_t display_width(const std::string& s) {
  // Decodes each character by hand: the lead byte gives the length and the top bits, and each
  // following byte adds six bits. The bytes E4 B8 AD give 4, then 0x138, then 0x4E2D, which is in
  // a wide range and counts 2. A stray continuation byte counts as one column.
  std::size_t width = 0;
  for (std::size_t k = 0; k < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[k]);
    char32_t cp = c;
    std::size_t len = 1;
    if (c >= 0xF0) {
      len = 4;
      cp = c & 0x07;
    } else if (c >= 0xE0) {
      len = 3;
      cp = c & 0x0F;
    } else if (c >= 0xC0) {
      len = 2;
      cp = c & 0x1F;
    }
    // The second condition stops at the end of a text cut within a character. k may then pass the
    // end, which simply ends the outer loop.
    for (std::size_t j = 1; j < len && k + j < s.size(); ++j) {
      cp = (cp << 6) | (static_cast<unsigned char>(s[k + j]) & 0x3F);
    }
    k += len;
    // Control characters add no width.
    if (cp < 0x20) continue;
    bool wide =
        (cp >= 0x1100 && cp <= 0x115F) || (cp >= 0x2E80 && cp <= 0xA4CF) ||
        (cp >= 0xAC00 && cp <= 0xD7A3) || (cp >= 0xF900 && cp <= 0xFAFF) ||
        (cp >= 0xFE30 && cp <= 0xFE4F) || (cp >= 0xFF00 && cp <= 0xFF60) ||
        (cp >= 0xFFE0 && cp <= 0xFFE6) || (cp >= 0x20000 && cp <= 0x3FFFD);
    width += wide ? 2 : 1;
  }
  return width;
}

// Pads by columns, not bytes: two Chinese characters are 6 bytes but 4 columns, so a width of 6
// adds 2 blanks.
std::string pad(const std::string& s, std::size_t width) {
  std::size_t w = display_width(s);
  // The test also keeps width - w, which is unsigned, from wrapping round; a text that is too long
  // is returned uncut.
  return w >= width ? s : s + std::string(width - w, ' ');
}

// Prints a table with its columns aligned, each line indented.
void print_table(std::ostringstream& out, const std::string& indent,
                 std::vector<std::vector<std::string>> lines) {
  // Cells go through shown before they are measured, so the widths are those of the text printed.
  // lines is a copy, so the caller's cells stay as they were.
  for (auto& line : lines)
    for (std::string& cell : line) cell = shown(cell);
  std::vector<std::size_t> widths;
  for (const auto& line : lines) {
    // Rows may differ in length, so the widths grow to the longest row seen.
    widths.resize(std::max(widths.size(), line.size()), 0);
    for (std::size_t c = 0; c < line.size(); ++c) {
      widths[c] = std::max(widths[c], display_width(line[c]));
    }
  }
  for (const auto& line : lines) {
    std::string text = indent;
    for (std::size_t c = 0; c < line.size(); ++c) {
      // The last cell of a line gets no padding, which avoids trailing blanks. With widths 4 and
      // 9, "ab" takes 4 columns and 2 more as the gap before the next cell.
      text += c + 1 < line.size() ? pad(line[c], widths[c]) + "  " : line[c];
    }
    out << text << "\n";
  }
}

// Console text, one output line per line, indented; a text that does not
// end in a line break is still shown whole.
void print_console(std::ostringstream& out, const std::string& console) {
  if (console.empty()) {
    out << "  console: nothing\n";
    return;
  }
  out << "  console:\n";
  // getline drops the line breaks and makes no extra line of a final one: both "a\nb" and "a\nb\n"
  // print two lines, while an empty line in the middle is kept.
  std::istringstream lines(console);
  for (std::string line; std::getline(lines, line);) {
    out << "    " << shown(line) << "\n";
  }
}

std::string joined(const std::vector<std::string>& texts) {
  std::string out;
  for (const std::string& t : texts)
    out += (out.empty() ? "" : ", ") + shown(t);
  return out;
}

// Zero takes the plural, as in "0 rows".
std::string count(std::size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// Prints one heading chosen by how the call went, then whatever tables, note, failures and
// held-back rows the report has. The parts after the heading do not depend on which heading was
// chosen.
void print_rows(std::ostringstream& out, const rows_report& rows) {
  std::string batches;
  for (int id : rows.batch_ids) {
    batches += (batches.empty() ? "" : ", ") + std::to_string(id);
  }
  std::string counts = count(rows.inserts, "insert", "inserts") + ", " +
                       std::to_string(rows.failed.size()) + " failed";
  // Held-back rows are mentioned only when there are some, unlike failures, which are counted even
  // at 0.
  if (!rows.held_back.empty())
    counts += ", " + std::to_string(rows.held_back.size()) + " held back";
  // Tested first, because a call without a connection may also have no inserts and would otherwise
  // read as one that had nothing to send.
  if (rows.connection_failed) {
    out << "  rows: none (the staging connection failed: "
        << shown(rows.connection_sqlstate.empty() ? "no SQLSTATE"
                                                  : rows.connection_sqlstate)
        << (rows.connection_reason.empty() ? "" : " ")
        << shown(rows.connection_reason) << ")\n";
  } else if (rows.inserts == 0 && rows.held_back.empty()) {
    // Held-back rows alone lead to the other branch, so a call that sent nothing but held back two
    // rows shows "0 inserts, 0 failed, 2 held back".
    out << "  rows: none (no statement was sent)\n";
  } else {
    out << "  rows (batch " << batches << "; " << counts << "):\n";
  }
  for (const table_rows& table : rows.tables) {
    out << "    " << shown(table.table) << ": "
        << count(table.rows.size(), "row", "rows") << "\n";
    // The column names become the table's first line, so they are aligned with the values but not
    // included in the row count above.
    std::vector<std::vector<std::string>> lines{table.columns};
    for (const auto& row : table.rows) {
      lines.push_back(row);
    }
    print_table(out, "      ", lines);
  }
  // Follows the tables because it explains rows that are missing from them.
  if (!rows.note.empty()) out << "    " << shown(rows.note) << "\n";
  if (!rows.failed.empty()) {
    out << "  failed inserts:\n";
    for (const failed_insert& f : rows.failed) {
      out << "    " << shown(f.table) << ": " << shown(f.sqlstate) << " "
          << shown(f.reason) << "\n";
      out << "      " << shown(f.statement) << "\n";
    }
  }
  if (!rows.held_back.empty()) {
    out << "  held back (no ERP code):\n";
    for (const held_back_row& h : rows.held_back) {
      out << "    " << shown(h.table) << ": " << shown(h.revision) << ": "
          << shown(h.property) << "=" << shown(h.value) << "\n";
    }
  }
}

void print_mails(std::ostringstream& out,
                 const std::vector<mail_report>& mails) {
  if (mails.empty()) {
    out << "  mails: none\n";
    return;
  }
  out << "  mails:\n";
  for (const mail_report& mail : mails) {
    out << "    \"" << shown(mail.subject) << "\" "
        << (mail.sent ? "sent" : "not sent") << "\n";
    // An empty list is spelled out, so that a mail without receivers is not mistaken for a gap in
    // the output.
    out << "      to: "
        << (mail.receivers.empty() ? "no receiver" : joined(mail.receivers))
        << "\n";
    out << "      contents: " << joined(mail.contents) << "\n";
    if (!mail.text.empty()) out << "      text: " << shown(mail.text) << "\n";
  }
}

// A transfer's rows, counts, failures and held-back rows (docs/commands.md
// names the keys).
void rows_json(const rows_report& rows, nlohmann::ordered_json* item) {
  using nlohmann::ordered_json;
  // Starts as an empty object, so a call without rows gives {} and not null.
  ordered_json tables = ordered_json::object();
  for (const table_rows& table : rows.tables) {
    // A table's rows under another column list join the same list.
    ordered_json& list = tables[table.table];
    // Indexing with a new name creates a null value, which becomes an array here. A table listed
    // without rows therefore still appears, as [].
    if (list.is_null()) list = ordered_json::array();
    for (const auto& row : table.rows) {
      ordered_json values = ordered_json::object();
      // Stops at the shorter of the two lists: a row short of values lacks the keys of its last
      // columns, and a value without a column name is left out.
      for (std::size_t c = 0; c < row.size() && c < table.columns.size(); ++c) {
        // A number, as in batch_ids, whenever it is one.
        if (table.columns[c] == names::kBatchIdColumn && !row[c].empty() &&
            row[c].size() <= 10 &&
            row[c].find_first_not_of("0123456789") == std::string::npos &&
            std::stoll(row[c]) <= std::numeric_limits<int>::max()) {
          // At most ten digits keep stoll within range, and the limit test keeps the cast within
          // int: "2147483647" becomes a number, while "2147483648" stays text. Signs and blanks
          // are not digits, so "-1" stays text too.
          values[table.columns[c]] = static_cast<int>(std::stoll(row[c]));
        } else {
          values[table.columns[c]] = row[c];
        }
      }
      list.push_back(std::move(values));
    }
  }
  ordered_json failed = ordered_json::array();
  for (const failed_insert& f : rows.failed) {
    // Each inner pair starts with a string, which makes the JSON library read the braces as an
    // object and not as an array of arrays.
    failed.push_back({{"table", f.table},
                      {"statement", f.statement},
                      {"sqlstate", f.sqlstate},
                      {"reason", f.reason}});
  }
  ordered_json held = ordered_json::array();
  for (const held_back_row& h : rows.held_back) {
    held.push_back({{"table", h.table},
                    {"revision", h.revision},
                    {"property", h.property},
                    {"value", h.value}});
  }
  (*item)["batch_ids"] = rows.batch_ids;
  (*item)["rows"] = std::move(tables);
  (*item)["inserts"] = rows.inserts;
  (*item)["failed"] = std::move(failed);
  (*item)["held_back"] = std::move(held);
  // These last keys are written only when they apply, so a reader has to test for rows_note and
  // connection_failed before using them.
  if (!rows.note.empty()) (*item)["rows_note"] = rows.note;
  if (rows.connection_failed) {
    (*item)["connection_failed"] = {{"sqlstate", rows.connection_sqlstate},
                                    {"reason", rows.connection_reason}};
  }
}

}  // namespace

// Puts words only to the three values it knows; another value, such as 7, is returned as the bare
// number. render_json does not use this and writes the number alone.
std::string decision_text(int decision) {
  switch (decision) {
    case 2:
      return "2 (go on)";
    case 0:
      return "0 (stop)";
    case 1:
      return "1 (undecided)";
    default:
      return std::to_string(decision);
  }
}

// Builds the whole text in memory and returns it, printing nothing itself. The sections after the
// first begin with an empty line of their own, so leaving one out leaves no gap.
std::string render_text(const report& r) {
  std::ostringstream out;
  const registration_report& reg = r.registration;
  out << "Registration of " << shown(reg.library) << "\n";
  out << "  duDiv_register_callbacks: " << reg.entry_result
      << "; USER_gs_shell_init_module: " << reg.result << ", decision "
      << reg.decision << "\n";
  print_console(out, reg.console);
  if (reg.handlers.empty()) {
    out << "  handlers: none registered\n";
  } else {
    out << "  handlers:\n";
    // The headings are an ordinary first line, so print_table counts them when it sets the widths.
    std::vector<std::vector<std::string>> lines{
        {"name", "kind", "description"}};
    for (const registered_handler& h : reg.handlers) {
      lines.push_back({h.name, h.kind, h.description});
    }
    print_table(out, "    ", lines);
  }

  if (r.staging) {
    out << "\nStaging database " << shown(r.staging->file)
        << " (SQLite, through dudiv's own data source)\n";
    if (!r.staging->made.empty())
      out << "  made: " << joined(r.staging->made) << "\n";
    // Printed without shown, because the report holds these lines already escaped.
    for (const std::string& line : r.staging->differences)
      out << "  differs from the mappings: " << line << "\n";
  }

  for (const run_report& run : r.runs) {
    out << "\n" << shown(run.handler) << " (" << run.kind << ")\n";
    // Only the field that belongs to the kind is shown; the other keeps its default 0, which for a
    // decision would read as "stop".
    if (run.kind == "rule") {
      out << "  decision: " << decision_text(run.decision) << "\n";
    } else {
      out << "  result: " << run.result << "\n";
    }
    print_console(out, run.console);
    // Holds a value for transfer handlers only, so other handlers get no rows section at all, not
    // even "rows: none".
    if (run.rows) print_rows(out, *run.rows);
    print_mails(out, run.mails);
    out << "  accounting: "
        << count(run.leaked_memory, "memory block", "memory blocks")
        << " outstanding, "
        << count(run.open_bom_windows, "BOM window", "BOM windows") << " open";
    // The outstanding blocks and open windows are printed even at 0, but bad frees only when there
    // were some.
    if (run.bad_frees != 0) {
      out << ", " << count(run.bad_frees, "bad MEM_free", "bad MEM_frees");
    }
    out << "\n";
  }

  out << "\nLogs\n";
  // Set only when the run chose the log folder itself, since the user cannot otherwise know where
  // it is.
  if (!r.made_out.empty())
    out << "  folder:       " << shown(r.made_out)
        << " (made for this run: no --out was given)\n";
  out << "  transfer log: " << shown(r.transfer_log) << "\n";
  out << "  mail log:     " << shown(r.mail_log) << "\n";
  out << "  call record:  " << shown(r.call_log) << "\n";
  return out.str();
}

// ordered_json keeps keys in the order they are added, so the order of the statements here is the
// order in the output; moving one moves its key.
nlohmann::ordered_json render_json(const report& r) {
  using nlohmann::ordered_json;
  const registration_report& reg = r.registration;
  // Made an array at once, so that no handlers gives [] and not null.
  ordered_json handlers = ordered_json::array();
  for (const registered_handler& h : reg.handlers) {
    handlers.push_back(
        {{"name", h.name}, {"kind", h.kind}, {"description", h.description}});
  }
  ordered_json doc;
  doc["registration"] = {{"result", reg.result},
                         {"entry_result", reg.entry_result},
                         {"decision", reg.decision},
                         {"console", reg.console},
                         {"handlers", handlers}};
  // The key is missing altogether when no staging database was given. The differences are the same
  // escaped lines the text output prints.
  if (r.staging) {
    doc["staging"] = {{"file", r.staging->file},
                      {"made", r.staging->made},
                      {"differences", r.staging->differences}};
  }
  ordered_json runs = ordered_json::array();
  for (const run_report& run : r.runs) {
    ordered_json item;
    item["handler"] = run.handler;
    item["kind"] = run.kind;
    // A run has either the key decision or the key result, never both, so a reader should look at
    // kind first.
    if (run.kind == "rule") {
      item["decision"] = run.decision;
    } else {
      item["result"] = run.result;
    }
    item["console"] = run.console;
    ordered_json mails = ordered_json::array();
    for (const mail_report& mail : run.mails) {
      mails.push_back({{"subject", mail.subject},
                       {"text", mail.text},
                       {"receivers", mail.receivers},
                       {"contents", mail.contents},
                       {"sent", mail.sent}});
    }
    // Adds its keys straight to the run's object, so they stand between console and mails instead
    // of under a key of their own.
    if (run.rows) rows_json(*run.rows, &item);
    item["mails"] = mails;
    // Written for every run, zeros included, so a reader can compare the numbers without testing
    // for the key.
    item["leaks"] = {{"memory", run.leaked_memory},
                     {"bom_windows", run.open_bom_windows}};
    runs.push_back(std::move(item));
  }
  doc["runs"] = runs;
  // Present only when the run made the log folder itself, as in the text output.
  if (!r.made_out.empty()) doc["made_out"] = r.made_out;
  doc["transfer_log"] = r.transfer_log;
  doc["mail_log"] = r.mail_log;
  doc["call_log"] = r.call_log;
  return doc;
}

}  // namespace dudiv::tool
