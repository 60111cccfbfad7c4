// `dudiv tree FIXTURE`: each target's product structure as the BOM
// transfer's walk sees it, and the rows that walk gives.
//
// The transfer's own bom_walk runs once over the targets with this command
// as its read_listener: each line, its fate and marks, its B values and the
// rows come from what the walk reads and makes, so they are what the
// handler would send. No database is read.
#include <cstdio>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "command.h"
#include "fixture_input.h"
#include "itk/itk_support.h"
#include "log/append_log.h"
#include "mapping/bom_mapping.h"
#include "mapping/column_mapping.h"
#include "mapping/staging_row.h"
#include "names/names.h"
#include "staging_tables.h"
#include "stand_in.h"
#include "transfer/read_listener.h"
#include "transfer/zr_erp_bom.h"

namespace dudiv::tool {
namespace {

// Lines this many levels below a target's own line or deeper are indented
// no further in the text, and nested no further in the JSON document.
constexpr std::size_t kIndentedLevels = 32;

struct tree_options {
  std::string fixture;
  std::string target;         // a fixture key (UTF-8)
  bool target_given = false;  // else the workflow's targets
  std::string charset;
  bool json = false;
};

// A BOM view revision the walk did not take: its view type's name (UTF-8),
// or the status of the lookup that failed on the way to it.
struct passed_view {
  std::string type;  // empty when status is not ITK_ok
  int status = ITK_ok;
};

// Which BOM view revision of a revision gives its child lines, as the line
// shows it.
struct shown_view {
  bool shown = false;  // the line says which, or that none
  bool found = false;  // one of view type "view"
  std::vector<passed_view> passed;
};

// One BOM line, in the order the walk reaches it (parents before their
// children), `depth` levels below the target's top line. Texts are UTF-8.
struct tree_line {
  int depth = 0;
  std::string key;    // the revision's fixture key
  std::string label;  // "<item id>/<revision id>"
  shown_view view;
  std::vector<std::pair<std::string, std::string>> b_values;
  std::vector<const char*> marks;  // how the walk took the line
  bool no_master_form = false;
};

// The line's marks as shown: how the walk took it, then what it lacks.
std::vector<const char*> marks_of(const tree_line& line) {
  std::vector<const char*> marks = line.marks;
  if (line.no_master_form) marks.push_back(transfer::kNoMasterFormMark);
  return marks;
}

struct tree_target {
  std::string key;
  std::vector<tree_line> lines;  // the first is the target's own
};

// A row of the walk and the revision it belongs to.
struct shown_row {
  std::string key;
  std::string label;
  std::vector<std::string> values;  // UTF-8
  bool held_back = false;
  std::string held_property;
  std::string held_value;
};

struct shown_table {
  const char* name;
  std::vector<std::string> columns;  // UTF-8
  std::vector<shown_row> rows;
};

struct tree_report {
  std::vector<tree_target> targets;
  std::vector<shown_table> tables;
  // Why the transfer would send none of the rows, when so.
  std::string rows_note;
};

// "BK-100/A"; the fixture key where the revision shows neither id.
std::string label_of(host::server& server, tag_t revision) {
  tag_t item = NULLTAG;
  ITEM_ask_item_of_rev(revision, &item);
  const std::string id =
      item != NULLTAG ? itk::ask_display_value(item, names::kItemId) : "";
  const std::string rev =
      itk::ask_display_value(revision, names::kItemRevisionId);
  if (id.empty() && rev.empty()) {
    const std::string key = server.key_of(revision);
    return key.empty() ? "?" : key;
  }
  return utf8(id) + "/" + utf8(rev);
}

// What the transfer's walk tells, as the tree shows it: the lines of each
// target in reading order and the rows in the order the walk makes them.
class tree_listener : public transfer::read_listener {
 public:
  tree_listener(host::server& server,
                const mapping::bom_column_mapping_t& mapping,
                transfer::bom_walk& walk, tree_report* report)
      : server_(server), mapping_(mapping), walk_(walk), report_(report) {}

  void begin_target(tree_target* tree) {
    tree_ = tree;
    open_.clear();
  }

  void views_read(const transfer::bom_views& views) override {
    views_revision_ = views.revision;
    views_ = shown_view{};
    views_count_ = views.count;
    for (const transfer::bom_view_read& view : *views.views) {
      if (view.taken) {
        views_.found = true;
      } else {
        views_.passed.push_back(
            {view.status == ITK_ok ? utf8(view.type) : "", view.status});
      }
    }
  }

  void line_reached(const transfer::bom_line& line) override {
    tree_line shown;
    shown.depth = line.depth;
    shown.key = server_.key_of(line.revision);
    shown.label = label_of(server_, line.revision);
    if (const char* mark = transfer::fate_mark(line.fate))
      shown.marks.push_back(mark);
    if (line.form_read) has_form_[line.revision] = line.master_form != NULLTAG;
    const auto form = has_form_.find(line.revision);
    shown.no_master_form = form != has_form_.end() && !form->second;
    const bool descended = line.fate == transfer::line_fate::descended;
    // A target says which view it was walked by (or that none), as the
    // walk looked it up; a line descended into below it, which view the
    // lookup would take, when its revision has BOM views at all.
    if (descended && line.depth > 0)
      transfer::find_bom_view(line.revision, this);
    if (views_revision_ == line.revision &&
        (line.fate != transfer::line_fate::already_walked) &&
        (line.depth == 0 || views_count_ > 0)) {
      shown.view = views_;
      shown.view.shown = true;
      // A view whose window did not open gave no lines: none was taken.
      if (line.fate == transfer::line_fate::no_window) shown.view.found = false;
    }
    views_revision_ = NULLTAG;
    tree_->lines.push_back(std::move(shown));
    if (descended) {
      open_.push_back(tree_->lines.size() - 1);
    } else if (line.line != NULLTAG) {
      // The walk reads no B value of a line it does not descend into; the
      // tree shows them as the walk reads them where it does.
      values_of_ = tree_->lines.size() - 1;
      walk_.line_values(line.line);
      values_of_ = kNone;
    }
  }

  void read(const transfer::property_read& read) override {
    if (read.list != &mapping_.b) return;
    const std::size_t at = values_of_ != kNone ? values_of_ : open_.back();
    tree_->lines[at].b_values.emplace_back(utf8(std::string(read.property)),
                                           utf8(std::string(read.value)));
  }

  void line_left(const transfer::bom_line&) override { open_.pop_back(); }

  void row_made(const char* table, tag_t revision,
                const mapping::staging_row& made) override {
    shown_row row;
    row.key = server_.key_of(revision);
    row.label = label_of(server_, revision);
    for (const std::string& value : made.values())
      row.values.push_back(utf8(value));
    if (made.held_back()) {
      row.held_back = true;
      row.held_property = utf8(made.held_property());
      row.held_value = utf8(made.held_value());
    }
    for (shown_table& shown : report_->tables)
      if (std::string(shown.name) == table)
        shown.rows.push_back(std::move(row));
  }

 private:
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

  host::server& server_;
  const mapping::bom_column_mapping_t& mapping_;
  transfer::bom_walk& walk_;
  tree_report* report_;
  tree_target* tree_ = nullptr;
  std::vector<std::size_t> open_;  // the lines descended into, top first
  std::size_t values_of_ = kNone;  // the line line_values() reads for
  tag_t views_revision_ = NULLTAG;
  int views_count_ = 0;
  shown_view views_;
  std::map<tag_t, bool> has_form_;  // of the revisions whose form was read
};

// The targets to show: --target's object, else the workflow's targets that
// pass the revision filter, in attachment order.
std::vector<tag_t> targets_of(host::server& server,
                              const tree_options& options) {
  std::vector<tag_t> targets;
  if (options.target_given) {
    const tag_t tag = server.tag_of(options.target);
    if (tag == NULLTAG) {
      throw refused("--target " + shown(options.target) +
                    ": names no object of the fixture");
    }
    if (!itk::is_transfer_target(tag)) {
      throw refused("--target " + shown(options.target) +
                    ": not an item revision the transfers take (class " +
                    shown_server(itk::ask_class_name(tag)) + ")");
    }
    targets.push_back(tag);
    return targets;
  }
  const itk::tag_list attached =
      itk::ask_root_attachments(server.task(), EPM_target_attachment);
  for (int k = 0; k < attached.count; ++k) {
    if (itk::is_transfer_target(attached[k])) targets.push_back(attached[k]);
  }
  return targets;
}

std::vector<std::string> utf8_columns(const mapping::list_order& lists) {
  std::vector<std::string> columns;
  for (const std::string& column : mapping::mapped_columns(lists))
    columns.push_back(utf8(column));
  return columns;
}

tree_report read_report(host::server& server, const tree_options& options) {
  const std::vector<tag_t> targets = targets_of(server, options);
  const mapping::bom_column_mapping_t mapping =
      bom_mapping_of(read_mapping_preferences());

  tree_report report;
  report.tables.push_back(
      {names::kPartTable, utf8_columns(mapping.item_lists()), {}});
  report.tables.push_back(
      {names::kBomTable, utf8_columns(mapping.bom_lists()), {}});
  log::append_log no_log;
  // The code tables as the transfer reads them; a value it leaves out is
  // only logged, and this walk has no log (dudiv check names it).
  transfer::bom_walk walk(mapping, no_log, site_erp_codes());
  tree_listener listener(server, mapping, walk, &report);
  walk.listen(&listener);
  // What the lookup of a top line reports on the console is kept off the
  // command's output: the target's line tells of it.
  host::capture_stdout([&] {
    for (const tag_t target : targets) {
      tree_target tree;
      tree.key = server.key_of(target);
      report.targets.push_back(std::move(tree));
      listener.begin_target(&report.targets.back());
      walk.walk_target(target);
    }
  });
  if (!mapping::unsafe_columns(mapping.all_lists()).empty()) {
    report.rows_note =
        "the transfer sends none of these rows: a mapped column name is no "
        "plain identifier (dudiv check names it)";
  }
  return report;
}

// ---- text --------------------------------------------------------------

std::string passed_text(const passed_view& view) {
  if (view.status != ITK_ok)
    return "view type not read (status " + std::to_string(view.status) + ")";
  return "\"" + shown(view.type) + "\"";
}

std::string view_text(const shown_view& view) {
  std::string text =
      view.found
          ? std::string("view \"") + names::kBomViewType + "\""
          : std::string("no BOM view of type \"") + names::kBomViewType + "\"";
  if (!view.passed.empty()) {
    text += " (passed over: ";
    for (std::size_t k = 0; k < view.passed.size(); ++k)
      text += (k == 0 ? "" : ", ") + passed_text(view.passed[k]);
    text += ")";
  }
  return text;
}

void render_line(std::ostringstream& out, const tree_line& line) {
  // Past the last indented level a line says its level instead, so that a
  // line costs the same however deep it lies.
  const std::size_t depth = static_cast<std::size_t>(line.depth);
  if (depth < kIndentedLevels) {
    out << std::string(2 * depth + 2, ' ');
  } else {
    out << std::string(2 * kIndentedLevels + 2, ' ') << "[" << depth << "] ";
  }
  out << shown(line.label);
  if (line.view.shown) out << "  " << view_text(line.view);
  if (!line.b_values.empty()) {
    out << " ";
    for (std::size_t k = 0; k < line.b_values.size(); ++k) {
      out << (k == 0 ? " " : ", ") << shown(line.b_values[k].first) << "="
          << shown(line.b_values[k].second);
    }
  }
  for (const char* mark : marks_of(line)) out << "  " << mark;
  out << "\n";
}

std::string render_text(const tree_report& report) {
  std::ostringstream out;
  if (report.targets.empty()) out << "no target to walk\n";
  for (const tree_target& target : report.targets) {
    out << "target " << shown(target.key) << "\n";
    for (const tree_line& line : target.lines) render_line(out, line);
  }
  for (const shown_table& table : report.tables) {
    std::size_t sent = 0;
    for (const shown_row& row : table.rows) sent += row.held_back ? 0 : 1;
    out << "\n" << table.name << ": " << plural(sent, "row");
    if (sent != table.rows.size())
      out << ", " << table.rows.size() - sent << " held back";
    out << "\n";
    std::size_t number = 0;
    for (const shown_row& row : table.rows) {
      if (row.held_back) {
        out << "  held back: " << shown(row.label) << ": no ERP code for "
            << shown(row.held_property) << "=" << shown(row.held_value) << "\n";
        continue;
      }
      out << "  " << ++number << ". " << shown(row.label) << ":";
      for (std::size_t k = 0; k < row.values.size(); ++k) {
        out << (k == 0 ? " " : ", ")
            << (k < table.columns.size() ? shown(table.columns[k]) : "?") << "="
            << shown(row.values[k]);
      }
      if (row.values.size() != table.columns.size()) {
        out << "  (" << plural(row.values.size(), "value") << " for "
            << plural(table.columns.size(), "column")
            << ": the database refuses it)";
      }
      out << "\n";
    }
  }
  if (!report.rows_note.empty()) out << "\n" << report.rows_note << "\n";
  return out.str();
}

// ---- JSON --------------------------------------------------------------

using ordered_json = nlohmann::ordered_json;

ordered_json line_json(const tree_line& line) {
  ordered_json j;
  j["key"] = line.key;
  j["line"] = line.label;
  if (line.view.shown) {
    ordered_json view;
    view["chosen"] = line.view.found ? ordered_json(names::kBomViewType)
                                     : ordered_json(nullptr);
    view["passed_over"] = ordered_json::array();
    for (const passed_view& passed : line.view.passed) {
      ordered_json p;
      if (passed.status == ITK_ok) {
        p["view_type"] = passed.type;
      } else {
        p["view_type"] = nullptr;
        p["status"] = passed.status;
      }
      view["passed_over"].push_back(std::move(p));
    }
    j["bom_view"] = std::move(view);
  }
  j["b"] = ordered_json::object();
  for (const auto& value : line.b_values) j["b"][value.first] = value.second;
  j["marks"] = ordered_json::array();
  for (const char* mark : marks_of(line)) j["marks"].push_back(mark);
  j["children"] = ordered_json::array();
  return j;
}

// The lines nested by depth down to kIndentedLevels - 1 levels below the
// top line; the deeper ones go flat into *deeper, in reading order, each
// with its level and its parent's index, and a line of the last nested
// level carries its own index for them. Only the path from the top line
// down to the line being placed is held, so siblings added later cannot
// move it.
ordered_json structure_json(const std::vector<tree_line>& lines,
                            ordered_json* deeper) {
  ordered_json top = line_json(lines.front());
  std::vector<ordered_json*> path{&top};
  std::vector<std::size_t> path_index{0};
  for (std::size_t k = 1; k < lines.size(); ++k) {
    const std::size_t depth = static_cast<std::size_t>(lines[k].depth);
    path_index.resize(depth);
    const std::size_t parent = path_index.back();
    path_index.push_back(k);
    ordered_json line = line_json(lines[k]);
    if (depth >= kIndentedLevels) {
      line.erase("children");
      line["depth"] = depth;
      line["index"] = k;
      line["parent"] = parent;
      deeper->push_back(std::move(line));
      continue;
    }
    if (depth == kIndentedLevels - 1) line["index"] = k;
    path.resize(depth);
    ordered_json& children = (*path.back())["children"];
    children.push_back(std::move(line));
    path.push_back(&children.back());
  }
  return top;
}

ordered_json render_json(const tree_report& report) {
  ordered_json doc;
  doc["targets"] = ordered_json::array();
  for (const tree_target& target : report.targets) {
    ordered_json t;
    t["key"] = target.key;
    ordered_json deeper = ordered_json::array();
    t["structure"] = structure_json(target.lines, &deeper);
    if (!deeper.empty()) t["deeper"] = std::move(deeper);
    doc["targets"].push_back(std::move(t));
  }
  ordered_json rows = ordered_json::object();
  for (const shown_table& table : report.tables) {
    ordered_json list = ordered_json::array();
    for (const shown_row& row : table.rows) {
      ordered_json r;
      r["key"] = row.key;
      r["line"] = row.label;
      ordered_json values = ordered_json::object();
      for (std::size_t k = 0; k < row.values.size() && k < table.columns.size();
           ++k)
        values[table.columns[k]] = row.values[k];
      r["values"] = std::move(values);
      if (row.values.size() != table.columns.size()) {
        r["value_count"] = row.values.size();
        r["column_count"] = table.columns.size();
      }
      if (row.held_back) {
        r["held_back"] = {{"property", row.held_property},
                          {"value", row.held_value}};
      }
      list.push_back(std::move(r));
    }
    rows[table.name] = std::move(list);
  }
  doc["rows"] = std::move(rows);
  if (!report.rows_note.empty()) doc["rows_note"] = report.rows_note;
  return doc;
}

int execute(const tree_options& options) {
  apply_server_charset(options.charset);
  host::server& server = host::server::get();
  load_fixture(server, options.fixture);
  const tree_report report = read_report(server, options);
  if (options.json) {
    const std::string doc = render_json(report).dump(
        2, ' ', false, ordered_json::error_handler_t::replace);
    print(doc);
    print("\n");
  } else {
    print(render_text(report));
  }
  std::fflush(stdout);
  return kExitOk;
}

}  // namespace

command add_tree_command(CLI::App& dudiv) {
  auto options = std::make_shared<tree_options>();
  CLI::App* tree = dudiv.add_subcommand(
      "tree",
      "show each target's product structure as the BOM transfer walks it, "
      "and the rows the walk gives");
  tree->add_option("FIXTURE", options->fixture,
                   "the fixture whose workflow targets are walked")
      ->required();
  tree->add_option("--target", options->target,
                   "walk only this object, by its fixture key (UTF-8)")
      ->type_name("KEY")
      ->each([options](const std::string&) { options->target_given = true; });
  tree->add_flag("--json", options->json,
                 "print one JSON document instead of text");
  add_server_charset_option(tree, &options->charset);
  return {
      tree, [options] { return execute(*options); },
      "Usage: dudiv tree FIXTURE [--target KEY] [--json] "
      "[--server-charset GBK|UTF-8]\n"
      "\n"
      "Prints, in UTF-8, for each target of the fixture's workflow that is an "
      "item\nrevision (or only for --target KEY), its structure as "
      "zr_bom_send_erp walks it,\none line per BOM line, two spaces more per "
      "level (from 32 levels below the\ntarget on, as much as the 32nd and "
      "\"[<level>] \" before the line): item id and\nrevision, the BOM view "
      "whose child lines were taken and those passed over,\nthe line's "
      "DuDivBomMapping B values, and marks:\n"
      "  repeated        the revision had its rows earlier in this target's "
      "walk;\n                  this line adds only its child columns to the "
      "parent's row\n"
      "  already walked  the revision had its rows from an earlier target\n"
      "  cycle           the revision contains itself; not descended into "
      "again\n"
      "  no master form  the revision has no IMAN_master_form: its rows lack "
      "the M\n                  and FM values, its parent's CM columns its "
      "entry\n"
      "  no BOM window   a target whose view window did not open (a fault)\n"
      "Then the rows the transfer's own walk gives, in insert order: "
      "PART_INFO_TABLE,\nthen BOM_TABLE, one line each, \"n. <item id>/"
      "<revision>: COLUMN=value, ...\",\nvalues as the statements carry them. "
      "No database is read. --json nests the\nlines 31 levels deep at most; "
      "the deeper ones follow flat in the target's\n\"deeper\" list "
      "(docs/commands.md).\n"
      "\n"
      "Exit status: 0 when shown; 2 for a refused command line or fixture "
      "(an\n--target KEY that names no object, or no item revision)."};
}

}  // namespace dudiv::tool
