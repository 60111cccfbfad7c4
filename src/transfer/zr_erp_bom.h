// The BOM transfer (zr_bom_send_erp) and the walk through a product
// structure that feeds it.
//
// For every distinct revision below the target revisions, targets included,
// the walk collects one PART_INFO_TABLE row (values of the item, revision
// and master form) and one BOM_TABLE row (the revision as parent, the
// comma-joined values of its child lines, values of its own BOM line). Rows
// come out in post-order: children before their parents, siblings in the
// order of the child lines.
//
// A bom_walk belongs to one handler call on one thread; the bench, fuzz and
// test programs drive it as the handler does, and `dudiv tree` and `dudiv
// check` with a read_listener (read_listener.h) that hears every read, line
// and row.
#ifndef DUDIV_TRANSFER_ZR_ERP_BOM_H_
#define DUDIV_TRANSFER_ZR_ERP_BOM_H_

#include <string>
#include <string_view>
#include <vector>

#include "itk/itk.h"
#include "log/append_log.h"
#include "mapping/bom_mapping.h"
#include "mapping/staging_row.h"
#include "transfer/erp_code.h"
#include "transfer/read_listener.h"
#include "transfer/tag_set.h"

namespace dudiv::transfer {

// The console report of a failed BOM view lookup names where in
// zr_erp_bom the call is made: these lines, whatever the file's layout.
inline constexpr int kListBvrsLine = 406;
inline constexpr int kViewOfBvrLine = 415;
inline constexpr int kViewTypeLine = 419;
inline constexpr int kTypeNameLine = 423;

// The top line of the first BOM view revision of `revision` whose view type
// is named "view", in a BOM window of its own, which *window receives and
// the caller closes with BOM_close_window once the walk is done. NULLTAG
// (and no window) when there is no such view. Failed lookups are reported
// on the console and the search goes on.
tag_t find_bom_top_line(tag_t revision, tag_t* window);

// The first BOM view revision of `revision` whose view type is "view", as
// find_bom_top_line looks it up (and reports a failed step); NULLTAG when
// none. `listener` hears what was read of every view revision.
tag_t find_bom_view(tag_t revision, read_listener* listener = nullptr);

// The child columns of one parent's BOM row (CI, CR, CM, CB): per column,
// the entries of its child lines joined with commas. Every entry but those
// of the first child line follows a comma. A child without master form
// adds no entry to the CM columns, comma included (skip()), so those
// columns may hold fewer entries than there are lines; the others hold one
// per line.
class child_columns {
 public:
  explicit child_columns(int count = 0);
  // The next child line's entries begin: columns are filled from the
  // first again.
  void next_line();
  // The entry of the current line in the next column.
  void add(std::string_view value);
  // The next `columns` columns get no entry of the current line.
  void skip(std::size_t columns);
  const std::vector<std::string>& texts() const { return texts_; }

 private:
  std::vector<std::string> texts_;
  int line_ = -1;
  std::size_t column_ = 0;
};

// Walks structures and holds their rows until the call writes them. Every
// revision gets its rows once per walk object, however many targets or
// lines show it.
class bom_walk {
 public:
  // `codes` translates the master forms' values of the item rows; the
  // built-in tables by default.
  bom_walk(const mapping::bom_column_mapping_t& mapping, log::append_log& log,
           const erp_codes& codes = erp_codes());
  ~bom_walk();
  bom_walk(const bom_walk&) = delete;
  bom_walk& operator=(const bom_walk&) = delete;

  // Walks `line`, which shows `revision`, and every line below it. The walk
  // keeps its own stack, so the depth of a structure is bounded by memory
  // only; a revision that contains itself is not descended into again (the
  // log shows "cycle:<object_string>").
  void walk(tag_t line, tag_t revision);

  // What the transfer does for one target: its top line (find_bom_top_line),
  // the walk between "start_cycle" and "end cycle" in the log, and the
  // window's close. A target without top line is passed over.
  void walk_target(tag_t target);

  // Tells `listener` of every read, line and row from here on; nullptr
  // (the handler's way) for none.
  void listen(read_listener* listener) { listener_ = listener; }

  // The B values of `line` as the walk reads those of a line it descends
  // into, unlogged: for a tool that shows the lines the walk takes
  // without descending. The listener hears the reads.
  mapping::staging_row line_values(tag_t line);

  std::vector<mapping::staging_row>& item_rows() { return item_rows_; }
  std::vector<mapping::staging_row>& bom_rows() { return bom_rows_; }
  std::size_t revisions_visited() const { return visited_.size(); }

 private:
  struct line_frame;
  void enter(tag_t line, tag_t revision);
  void read_child(line_frame& parent, tag_t child_line, tag_t* child_revision,
                  tag_t* child_form);
  void leave();
  tag_t master_form(tag_t revision) const;

  const mapping::bom_column_mapping_t& mapping_;
  log::append_log& log_;
  erp_codes codes_;
  std::vector<mapping::staging_row> item_rows_;
  std::vector<mapping::staging_row> bom_rows_;
  tag_set visited_;
  // The lines from the top line down to the one being read, and their
  // revisions, so that a revision containing itself is seen at once.
  std::vector<line_frame> path_;
  tag_set on_path_;
  tag_t relation_ = NULLTAG;
  int revision_attribute_ = 0;
  read_listener* listener_ = nullptr;
  // With a listener only: the revisions of this walk() call, which tell a
  // repeated line from one walked for an earlier target.
  tag_set walked_now_;
};

}  // namespace dudiv::transfer

#endif  // DUDIV_TRANSFER_ZR_ERP_BOM_H_
