// The BOM transfer (zr_bom_send_erp): every target is walked first, then
// all PART_INFO_TABLE rows are written, then all BOM_TABLE rows.
#include "transfer/zr_erp_bom.h"

#include <cstdio>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "itk/itk_support.h"
#include "mapping/statement.h"
#include "names/names.h"
#include "registration/handlers.h"
#include "staging/erp_db.h"
#include "transfer/erp_code.h"
#include "transfer/transfer_frame.h"

namespace dudiv::transfer {
namespace {

// The lookup calls as a failure report names them.
constexpr char kListBvrs[] =
    " ITEM_rev_list_bom_view_revs( rev_tag, &bvr_count, &bvr_list )\n";
constexpr char kViewOfBvr[] =
    " PS_ask_bom_view_of_bvr(bvr_list[i], &bom_view)\n";
constexpr char kViewType[] = " PS_ask_bom_view_type(bom_view, &view_type)\n";
constexpr char kTypeName[] =
    " PS_ask_view_type_name(view_type, &view_type_name)\n";

// The console report of a failed BOM view lookup: the call, its status,
// the server's error text and where in this file the call is made.
void report_itk_failure(const char* call_text, int status, int line) {
  std::printf("%s", call_text);
  std::printf("  returns [%d]\n", status);
  // TC_printf may reach the console by another path than stdio's buffer.
  std::fflush(stdout);
  char* text = nullptr;
  EMH_ask_error_text(status, &text);
  TC_printf("  Teamcenter ERROR: [%s]\n", text != nullptr ? text : "");
  if (text != nullptr) MEM_free(text);
  std::printf("  in file [zr_erp_bom], line [%d]\n\n", line);
  std::fflush(stdout);
}

using itk::read_value;

// Display values of one list into `row`, each logged by its property name
// (`label`) and, when delivered, its value; `log` nullptr: unlogged.
void read_logged(tag_t object, const mapping::mapping_list& list,
                 const char* label, mapping::staging_row* row,
                 log::append_log* log, read_listener* listener) {
  for (const mapping::mapping_pair& pair : list) {
    read_value value = itk::read_property(object, pair.property, false);
    tell_read(listener, list, pair, object, pair.property, value.status,
              value.returned, value.text);
    if (log != nullptr) {
      log->write({label, log::log_safe(pair.property), "\n"});
      if (value.returned) log->write({"val:", log::log_safe(value.text), "\n"});
    }
    row->add(value.text);
  }
}

// The master form's values of the item row, as ERP codes. A value that its
// code table does not hold holds the row back: the ERP must not get a row
// whose code column is wrong or missing.
void read_form_values(const erp_codes& codes, tag_t revision, tag_t form,
                      const mapping::mapping_list& list,
                      mapping::staging_row* row, log::append_log& log,
                      read_listener* listener) {
  std::string entry;
  for (const mapping::mapping_pair& pair : list) {
    read_value value = itk::read_property(form, pair.property, false);
    tell_read(listener, list, pair, form, pair.property, value.status,
              value.returned, value.text);
    log.write({"form.dstr:", log::log_safe(pair.property), "\n"});
    if (item_row_entry(codes, pair.property, value.text, &entry)) {
      row->add(entry);
      continue;
    }
    if (listener != nullptr) listener->no_erp_code(revision, pair, value.text);
    if (!row->held_back()) {
      // Stored, as every transfer and the notice mail name a revision.
      row->hold_back(
          pair.property, value.text,
          itk::read_property(revision, names::kObjectString, true).text);
    }
  }
}

// The top line of `view` in a BOM window of its own (*window), or NULLTAG
// and no window.
tag_t open_top_line(tag_t view, tag_t* window) {
  tag_t top_line = NULLTAG;
  if (BOM_create_window(window) != ITK_ok) *window = NULLTAG;
  if (*window == NULLTAG) return NULLTAG;
  if (BOM_set_window_top_line_bvr(*window, view, &top_line) != ITK_ok ||
      top_line == NULLTAG) {
    BOM_close_window(*window);
    *window = NULLTAG;
    return NULLTAG;
  }
  return top_line;
}

}  // namespace

child_columns::child_columns(int count)
    : texts_(static_cast<std::size_t>(count < 0 ? 0 : count)) {}

void child_columns::next_line() {
  ++line_;
  column_ = 0;
}

void child_columns::skip(std::size_t columns) { column_ += columns; }

void child_columns::add(std::string_view value) {
  if (column_ < texts_.size()) {
    std::string& text = texts_[column_];
    if (line_ > 0) text += ',';
    text += value;
  }
  ++column_;
}

// A line being walked: its rows so far and the next child line to read.
struct bom_walk::line_frame {
  tag_t line = NULLTAG;
  tag_t revision = NULLTAG;
  mapping::staging_row item_row;
  mapping::staging_row bom_row;
  child_columns children_columns;
  itk::itk_block<tag_t> children;
  int child_count = 0;
  int next_child = 0;
};

bom_walk::bom_walk(const mapping::bom_column_mapping_t& mapping,
                   log::append_log& log, const erp_codes& codes)
    : mapping_(mapping), log_(log), codes_(codes) {}

bom_walk::~bom_walk() = default;

tag_t bom_walk::master_form(tag_t revision) const {
  return itk::first_secondary(revision, relation_);
}

void bom_walk::walk(tag_t top_line, tag_t revision) {
  if (visited_.count(revision) != 0) {
    if (listener_ != nullptr)
      listener_->line_reached(
          {top_line, revision, NULLTAG, false, 0, line_fate::already_walked});
    return;
  }
  if (listener_ != nullptr) walked_now_ = tag_set();
  GRM_find_relation_type(names::kMasterFormRelation, &relation_);
  BOM_line_look_up_attribute(names::kRevisionAttribute, &revision_attribute_);
  enter(top_line, revision);
  while (!path_.empty()) {
    line_frame& frame = path_.back();
    if (frame.next_child >= frame.child_count) {
      leave();
      continue;
    }
    const tag_t child_line = frame.children[frame.next_child];
    tag_t child_revision = NULLTAG;
    tag_t child_form = NULLTAG;
    read_child(frame, child_line, &child_revision, &child_form);
    ++frame.next_child;
    if (visited_.count(child_revision) != 0) {
      if (listener_ != nullptr) {
        const line_fate fate = walked_now_.count(child_revision) != 0
                                   ? line_fate::repeated
                                   : line_fate::already_walked;
        listener_->line_reached({child_line, child_revision, child_form, true,
                                 static_cast<int>(path_.size()), fate});
      }
      continue;
    }
    if (on_path_.count(child_revision) != 0) {
      if (listener_ != nullptr)
        listener_->line_reached({child_line, child_revision, child_form, true,
                                 static_cast<int>(path_.size()),
                                 line_fate::cycle});
      read_value name =
          itk::read_property(child_revision, names::kObjectString, false);
      log_.write({"cycle:", log::log_safe(name.text), "\n"});
      continue;
    }
    enter(child_line, child_revision);  // `frame` may move from here on
  }
}

// A line's own values, read before anything below it.
void bom_walk::enter(tag_t line, tag_t revision) {
  path_.emplace_back();
  line_frame& frame = path_.back();
  frame.line = line;
  frame.revision = revision;
  on_path_.insert(revision);
  // The events of one revision's reading reach the log in one write.
  log_.hold();

  tag_t item = NULLTAG;
  ITEM_ask_item_of_rev(revision, &item);
  const tag_t form = master_form(revision);
  BOM_line_ask_child_lines(line, &frame.child_count, frame.children.out());
  if (!frame.children || frame.child_count < 0) frame.child_count = 0;
  if (listener_ != nullptr)
    listener_->line_reached({line, revision, form, true,
                             static_cast<int>(path_.size()) - 1,
                             line_fate::descended});

  read_logged(item, mapping_.i, "item.dstr:", &frame.item_row, &log_,
              listener_);
  read_logged(revision, mapping_.r, "rev.dstr:", &frame.item_row, &log_,
              listener_);
  if (form != NULLTAG)
    read_form_values(codes_, revision, form, mapping_.m, &frame.item_row, log_,
                     listener_);

  read_logged(item, mapping_.fi, "fitem.dstr:", &frame.bom_row, &log_,
              listener_);
  read_logged(revision, mapping_.fr, "frev.dstr:", &frame.bom_row, &log_,
              listener_);
  if (form != NULLTAG)
    read_logged(form, mapping_.fm, "fform.dstr:", &frame.bom_row, &log_,
                listener_);

  frame.children_columns = child_columns(mapping_.child_column_count());
  log_.release();
}

// The child columns' entries of one child line of `parent`.
void bom_walk::read_child(line_frame& parent, tag_t child_line,
                          tag_t* child_revision, tag_t* child_form) {
  BOM_line_ask_attribute_tag(child_line, revision_attribute_, child_revision);
  tag_t item = NULLTAG;
  ITEM_ask_item_of_rev(*child_revision, &item);
  const tag_t form = master_form(*child_revision);
  *child_form = form;

  child_columns& columns = parent.children_columns;
  columns.next_line();
  auto add = [&](const mapping::mapping_list& list, tag_t object, bool stored) {
    for (const mapping::mapping_pair& pair : list) {
      const read_value value = itk::read_property(
          object, pair.property,
          stored && pair.property == names::kStoredCodeProperty);
      tell_read(listener_, list, pair, object, pair.property, value.status,
                value.returned, value.text);
      if (value.status != ITK_ok) log_.write("errorchild");
      columns.add(value.text);
    }
  };
  // The child lists in the order of the BOM row's columns (the same
  // order as bom_column_mapping_t::child_lists()).
  add(mapping_.ci, item, false);
  add(mapping_.cr, *child_revision, false);
  // A child without master form adds nothing to the CM columns (they keep
  // no entry for it, as they always have); the CB columns still get theirs.
  if (form != NULLTAG) {
    add(mapping_.cm, form, true);
  } else {
    columns.skip(mapping_.cm.size());
  }
  add(mapping_.cb, child_line, false);
}

mapping::staging_row bom_walk::line_values(tag_t line) {
  mapping::staging_row row;
  read_logged(line, mapping_.b, "", &row, nullptr, listener_);
  return row;
}

// A line whose subtree is done: the rest of its BOM row, then its rows.
void bom_walk::leave() {
  line_frame& frame = path_.back();
  log_.hold();
  for (const std::string& text : frame.children_columns.texts()) {
    log_.write({"cval:", log::log_safe(text), "\n"});
    frame.bom_row.add(text);
  }
  read_logged(frame.line, mapping_.b, "bom_dstr:", &frame.bom_row, &log_,
              listener_);
  log_.release();
  // The rows wait for every walk of the call: they keep only their text.
  frame.item_row.compact();
  frame.bom_row.compact();
  item_rows_.push_back(std::move(frame.item_row));
  bom_rows_.push_back(std::move(frame.bom_row));
  visited_.insert(frame.revision);
  on_path_.erase(frame.revision);
  if (listener_ != nullptr) {
    walked_now_.insert(frame.revision);
    listener_->row_made(names::kPartTable, frame.revision, item_rows_.back());
    listener_->row_made(names::kBomTable, frame.revision, bom_rows_.back());
    listener_->line_left({frame.line, frame.revision, NULLTAG, false,
                          static_cast<int>(path_.size()) - 1,
                          line_fate::descended});
  }
  path_.pop_back();
}

void bom_walk::walk_target(tag_t target) {
  const tag_t view = find_bom_view(target, listener_);
  tag_t window = NULLTAG;
  const tag_t top_line =
      view != NULLTAG ? open_top_line(view, &window) : NULLTAG;
  if (top_line != NULLTAG) {
    log_.write("start_cycle\n");
    walk(top_line, target);
    log_.write("end cycle\n");
  } else if (listener_ != nullptr) {
    listener_->line_reached(
        {NULLTAG, target, NULLTAG, false, 0,
         view != NULLTAG ? line_fate::no_window : line_fate::no_view});
  }
  if (window != NULLTAG) BOM_close_window(window);
}

namespace {

constexpr transfer_dialect kDialect{/*handler=*/names::kBomHandler,
                                    /*head=*/nullptr,
                                    /*connection_head_before_check=*/true,
                                    /*statement_length=*/false,
                                    /*statement_tail=*/" start\n",
                                    /*success=*/kStatementSuccess,
                                    /*error=*/kStatementError,
                                    /*end=*/"end111",
                                    /*log_closes_first=*/false};

class bom_transfer {
 public:
  explicit bom_transfer(tag_t task)
      : call_(task, kDialect), log_(call_.log()) {}
  int run();

 private:
  transfer_call call_;
  log::append_log& log_;
  mapping::bom_column_mapping_t mapping_;
};

int bom_transfer::run() {
  const itk::tag_list& targets = call_.targets();
  itk::pref_values mapping_pref =
      itk::ask_preference(names::kMappingPreference);
  itk::pref_values bom_pref = itk::ask_preference(names::kBomMappingPreference);
  itk::pref_values db_info = itk::ask_preference(names::kDbInfoPreference);

  // The parse itself logs nothing, so each preference's values are logged
  // (below) apart from it, and it may come before the connection: a mapping
  // that names a column no statement may hold ends the call before then.
  mapping_ = mapping::parse_bom_mappings(
      mapping_pref.count, mapping_pref.data(), bom_pref.count, bom_pref.data());
  if (!call_.open(db_info,
                  {{names::kMappingPreference, mapping_.item_lists()},
                   {names::kBomMappingPreference, mapping_.bom_lists()}}))
    return 1;
  log_.printf("prop_count:%d\n", mapping_pref.count);
  log_.printf("bom_prop_count%d\n", bom_pref.count);
  for (int k = 0; k < mapping_pref.count; ++k)
    log_.write({"prop:", log::log_safe(mapping_pref.at(k)), " \n"});
  for (int k = 0; k < bom_pref.count; ++k)
    log_.write({"bom_prop:", log::log_safe(bom_pref.at(k)), " \n"});
  bom_walk walk(mapping_, log_, call_.read_erp_codes());

  const std::string part_columns = mapping::build_column_part(
      names::kPartTable, mapping::mapped_columns(mapping_.item_lists()));
  const std::string bom_columns = mapping::build_column_part(
      names::kBomTable, mapping::mapped_columns(mapping_.bom_lists()));

  for (int k = 0; k < targets.count; ++k) {
    if (itk::is_transfer_target(targets[k])) walk.walk_target(targets[k]);
  }

  log_.printf("att_count:%d\n", targets.count);
  log_.printf("ivvec.size():%llu\n",
              static_cast<unsigned long long>(walk.item_rows().size()));
  for (const mapping::staging_row& row : walk.item_rows())
    call_.send_row(names::kPartTable, part_columns, row);
  log_.printf("bvvec.size():%llu\n",
              static_cast<unsigned long long>(walk.bom_rows().size()));
  for (const mapping::staging_row& row : walk.bom_rows())
    call_.send_row(names::kBomTable, bom_columns, row);
  log_.write("end insert\n");
  return call_.finish();
}

}  // namespace

tag_t find_bom_view(tag_t revision, read_listener* listener) {
  int count = 0;
  itk::itk_block<tag_t> bvrs;
  int status = ITEM_rev_list_bom_view_revs(revision, &count, bvrs.out());
  if (status != ITK_ok) report_itk_failure(kListBvrs, status, kListBvrsLine);
  if (status != ITK_ok || !bvrs || count < 0) count = 0;

  // The walk asks only until it has a match; a listener hears of every
  // view revision.
  std::vector<bom_view_read> read;
  tag_t match = NULLTAG;
  for (int i = 0; i < count && (match == NULLTAG || listener != nullptr); ++i) {
    // A failed step leaves this view revision unmatched; the later steps
    // are not asked about a view or type that was not delivered.
    const bool quiet = match != NULLTAG;
    itk::itk_block<char> name;
    tag_t bom_view = NULLTAG;
    tag_t view_type = NULLTAG;
    status = PS_ask_bom_view_of_bvr(bvrs[i], &bom_view);
    if (status != ITK_ok && !quiet)
      report_itk_failure(kViewOfBvr, status, kViewOfBvrLine);
    if (status == ITK_ok) {
      status = PS_ask_bom_view_type(bom_view, &view_type);
      if (status != ITK_ok && !quiet)
        report_itk_failure(kViewType, status, kViewTypeLine);
    }
    if (status == ITK_ok) {
      status = PS_ask_view_type_name(view_type, name.out());
      if (status != ITK_ok && !quiet)
        report_itk_failure(kTypeName, status, kTypeNameLine);
    }
    const bool taken = !quiet && status == ITK_ok && name &&
                       tc_strcmp(name.get(), names::kBomViewType) == 0;
    if (taken) match = bvrs[i];
    if (listener != nullptr)
      read.push_back(
          {status,
           status == ITK_ok && name ? std::string(name.get()) : std::string(),
           taken});
  }
  if (listener != nullptr) {
    listener->views_read({revision, count, &read});
  }
  return match;
}

tag_t find_bom_top_line(tag_t revision, tag_t* window) {
  *window = NULLTAG;
  const tag_t view = find_bom_view(revision, nullptr);
  return view != NULLTAG ? open_top_line(view, window) : NULLTAG;
}

}  // namespace dudiv::transfer

int bom_send_erp(EPM_action_message_t msg) {
  try {
    dudiv::transfer::bom_transfer transfer(msg.task);
    return transfer.run();
  } catch (...) {
    // Only memory exhaustion gets here; the destructors have released the
    // ITK blocks, closed the connection and the log.
    return 1;
  }
}
