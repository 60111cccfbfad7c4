/*
 * Walks a target's BOM depth first on an explicit stack of frames and reports lines to a visitor.
 * walk() places the target's own line, then its loop either takes the next child of the innermost
 * frame or, when none is left, pops that frame. enter() pushes a frame for each line descended
 * into. on_path_ holds the revisions of the open frames and reveals cycles, while walked_in_ keeps
 * the finished ones across targets.
 */
#include "structure_reader.h"

#include <utility>

#include "names/names.h"
#include "stand_in.h"
#include "transfer/zr_erp_bom.h"

namespace dudiv::tool {
namespace {

constexpr char kRevisionAttribute[] = "bl_revision";

}  // namespace

view_choice choose_view(tag_t revision) {
  view_choice choice;
  int count = 0;
  itk::itk_block<tag_t> bvrs;
  const int listed = ITEM_rev_list_bom_view_revs(revision, &count, bvrs.out());
  // A zero count keeps the loop from indexing a list that was not delivered.
  if (listed != ITK_ok || !bvrs || count < 0) count = 0;
  choice.count = count;
  for (int i = 0; i < count; ++i) {
    // As in find_bom_top_line, a failed step leaves the view revision
    // unmatched and the later steps unasked.
    tag_t bom_view = NULLTAG;
    tag_t view_type = NULLTAG;
    itk::itk_block<char> name;
    int status = PS_ask_bom_view_of_bvr(bvrs[i], &bom_view);
    if (status == ITK_ok) status = PS_ask_bom_view_type(bom_view, &view_type);
    if (status == ITK_ok) status = PS_ask_view_type_name(view_type, name.out());
    const bool match =
        status == ITK_ok && name && tc_strcmp(name.get(), kTopViewType) == 0;
    // Only the first match is taken: for types "view", "x", "view" the count is 3 and passed holds
    // "x" and the second "view".
    if (match && !choice.found) {
      choice.found = true;
      continue;
    }
    passed_view passed;
    passed.status = status;
    if (status == ITK_ok) passed.type = name ? name.get() : "";
    choice.passed.push_back(std::move(passed));
  }
  return choice;
}

structure_reader::structure_reader() {
  GRM_find_relation_type(names::kMasterFormRelation, &relation_);
  BOM_line_look_up_attribute(kRevisionAttribute, &revision_attribute_);
}

tag_t structure_reader::master_form(tag_t revision) const {
  return itk::first_secondary(revision, relation_);
}

structure_line structure_reader::line_of(tag_t line, tag_t revision, int depth,
                                         std::size_t parent) {
  structure_line l;
  l.line = line;
  l.revision = revision;
  l.master_form = master_form(revision);
  l.depth = depth;
  // Lines not descended into use up an index too, so a parent's index is always below its
  // children's.
  l.index = lines_++;
  l.parent = parent;
  return l;
}

void structure_reader::enter(structure_line line, structure_visitor& visitor) {
  line.walk = line_walk::descended;
  line.view = choose_view(line.revision);
  line.view_read = true;
  path_.emplace_back();
  frame& f = path_.back();
  f.line = std::move(line);
  on_path_.insert(f.line.revision);
  BOM_line_ask_child_lines(f.line.line, &f.child_count, f.children.out());
  // With no children the frame is popped on the loop's next turn, so left() still follows
  // reached().
  if (!f.children || f.child_count < 0) f.child_count = 0;
  visitor.reached(f.line);
}

void structure_reader::walk(tag_t target, structure_visitor& visitor) {
  ++target_number_;
  lines_ = 0;
  tag_t window = NULLTAG;
  tag_t top_line = NULLTAG;
  host::capture_stdout(
      [&] { top_line = transfer::find_bom_top_line(target, &window); });
  structure_line top = line_of(top_line, target, 0, kNoParent);
  if (top_line == NULLTAG) {
    top.view = choose_view(target);
    top.view_read = true;
    top.walk = top.view.found ? line_walk::no_window : line_walk::no_view;
    visitor.reached(top);
  } else if (walked_in_.count(target) != 0) {
    top.walk = line_walk::already_walked;
    visitor.reached(top);
  } else {
    enter(std::move(top), visitor);
  }

  while (!path_.empty()) {
    frame& f = path_.back();
    if (f.next_child >= f.child_count) {
      // Recorded only once all lines below are done; until then on_path_ alone knows the revision.
      walked_in_.emplace(f.line.revision, target_number_);
      on_path_.erase(f.line.revision);
      // Moved out first because pop_back() destroys the frame that f refers to.
      const structure_line done = std::move(f.line);
      path_.pop_back();
      visitor.left(done);
      continue;
    }
    // Advanced before any descent, so the loop resumes at the next sibling.
    const tag_t child_line = f.children[f.next_child++];
    tag_t child = NULLTAG;
    BOM_line_ask_attribute_tag(child_line, revision_attribute_, &child);
    structure_line line =
        line_of(child_line, child, f.line.depth + 1, f.line.index);
    const auto walked_before = walked_in_.find(child);
    if (walked_before != walked_in_.end()) {
      // If target 1 holds B twice, the second B is repeated; a B below target 2 is already_walked.
      line.walk = walked_before->second == target_number_
                      ? line_walk::repeated
                      : line_walk::already_walked;
      visitor.reached(line);
    } else if (on_path_.count(child) != 0) {
      // In A > B > A the lower A lands here, as the upper A's frame is still open.
      line.walk = line_walk::cycle;
      visitor.reached(line);
    } else {
      enter(std::move(line), visitor);  // `f` may move from here on
    }
  }
  // Closed after the loop because the child lines belong to this window.
  if (window != NULLTAG) BOM_close_window(window);
}

}  // namespace dudiv::tool
