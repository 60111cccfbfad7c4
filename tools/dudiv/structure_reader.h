// The product structure below a target, read as the BOM transfer's walk
// (src/transfer/zr_erp_bom.cpp) reads it, for the commands that show or
// check what that walk does: the top line of the first BOM view revision
// whose view type is "view" (transfer::find_bom_top_line), the child lines
// in order, each line's revision by bl_revision, a revision's master form by
// IMAN_master_form. As in the walk, a revision is descended into once per
// reader, through whichever target or line reaches it first, and a
// revision below itself is not descended into again.
//
// `dudiv tree` and `dudiv check` each make one reader for the targets they
// walk, on the command's thread, after the fixture is loaded. The visitor
// belongs to the caller; the reader only hands it the lines.
#ifndef DUDIV_TOOLS_DUDIV_STRUCTURE_READER_H_
#define DUDIV_TOOLS_DUDIV_STRUCTURE_READER_H_

#include <cstddef>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "itk/itk_support.h"

namespace dudiv::tool {

// The view type whose BOM view revision gives the child lines.
inline constexpr char kTopViewType[] = "view";

// A BOM view revision the walk did not take: its view type's name, or the
// status of the lookup that failed on the way to it.
struct passed_view {
  std::string type;  // server text; empty when status is not ITK_ok
  int status = ITK_ok;
};

// A revision's BOM view revisions as find_bom_top_line reads them.
struct view_choice {
  int count = 0;       // listed; 0 when the list was not delivered
  bool found = false;  // one of type "view" (the first such is taken)
  std::vector<passed_view> passed;  // the others, in order
};

// How the walk takes a line.
enum class line_walk {
  descended,       // its child lines follow, then the revision's rows
  repeated,        // descended into earlier in this target's walk
  already_walked,  // descended into in an earlier target's walk
  cycle,           // the revision is above the line: not descended into
  no_view,         // a target without a BOM view of type "view": no walk
  no_window,       // a target whose BOM window did not open (a fault)
};

inline constexpr std::size_t kNoParent = static_cast<std::size_t>(-1);

// One line of a target's structure.
struct structure_line {
  tag_t line = NULLTAG;  // NULLTAG for a target that gave no top line
  tag_t revision = NULLTAG;
  tag_t master_form = NULLTAG;     // NULLTAG: the revision has none
  int depth = 0;                   // levels below the target's own line
  std::size_t index = 0;           // in this target's lines, in reading order
  std::size_t parent = kNoParent;  // the parent line's index
  line_walk walk = line_walk::descended;
  // The revision's BOM views, read where the walk takes one: for the lines
  // descended into and for a target without top line.
  bool view_read = false;
  view_choice view;
};

// What a caller does with the lines. The walk keeps its own stack, so a
// visitor is called for structures of any depth without recursion.
class structure_visitor {
 public:
  virtual ~structure_visitor() = default;
  // Each line as the walk reaches it: a parent before its children,
  // siblings in order, the target's own line first.
  virtual void reached(const structure_line& line) = 0;
  // A line descended into, after every line below it. The walk gives the
  // revision's rows here, so the calls come in the rows' order.
  virtual void left(const structure_line& line) = 0;
};

class structure_reader {
 public:
  structure_reader();
  structure_reader(const structure_reader&) = delete;
  structure_reader& operator=(const structure_reader&) = delete;

  // Hands the lines of `target`'s structure to `visitor`. What the lookup
  // of the top line reports on the console is kept off the command's
  // output: the target's line tells of it.
  void walk(tag_t target, structure_visitor& visitor);

  // `revision`'s master form (IMAN_master_form); NULLTAG when none.
  tag_t master_form(tag_t revision) const;

 private:
  struct frame {
    structure_line line;
    itk::itk_block<tag_t> children;
    int child_count = 0;
    int next_child = 0;
  };

  structure_line line_of(tag_t line, tag_t revision, int depth,
                         std::size_t parent);
  void enter(structure_line line, structure_visitor& visitor);

  tag_t relation_ = NULLTAG;
  int revision_attribute_ = 0;
  int target_number_ = 0;
  std::size_t lines_ = 0;  // of the target being walked
  // Revisions descended into, and the target whose walk did it.
  std::unordered_map<tag_t, int> walked_in_;
  std::unordered_set<tag_t> on_path_;
  std::vector<frame> path_;
};

// The BOM view revisions of `revision` as find_bom_top_line reads them,
// without its console report of a failed lookup.
view_choice choose_view(tag_t revision);

}  // namespace dudiv::tool

#endif  // DUDIV_TOOLS_DUDIV_STRUCTURE_READER_H_
