// What the transfers' read phases tell a listener: each property read and
// its outcome, each BOM line's fate, each row made, each master-form value
// without ERP code, the routing's linked items and list lengths.
//
// The handlers run without a listener (a null pointer: one branch per
// event, nothing else); `dudiv tree` and `dudiv check` run the same reads
// with one, so what they show is what the transfers do. A listener is an
// in-process interface of the core: the library exports nothing of it, and
// it is no part of the report the library makes to the stand-in's observer.
// Events come on the reading thread, in reading order; what they point to
// lives only for the call.
#ifndef DUDIV_TRANSFER_READ_LISTENER_H_
#define DUDIV_TRANSFER_READ_LISTENER_H_

#include <string>
#include <string_view>
#include <vector>

#include "itk/itk.h"
#include "mapping/column_mapping.h"
#include "mapping/staging_row.h"

namespace dudiv::transfer {

// How a property read ended.
enum class read_outcome {
  found,    // ITK_ok, a value delivered
  missing,  // ITK_ok, no value delivered
  failed,   // another status
};

// One read of a mapped property (or of a name the transfer reads for
// itself, such as the linked items' object_name: then `pair` is that of
// the mapping value it serves).
struct property_read {
  const mapping::mapping_list* list;  // the list `pair` is in
  const mapping::mapping_pair* pair;
  tag_t object;
  std::string_view property;
  read_outcome outcome;
  int status;
  std::string_view value;  // as delivered; "" when none
};

// How the BOM walk takes a line.
enum class line_fate {
  descended,       // its child lines follow, then the revision's rows
  repeated,        // its revision had its rows earlier in this target's walk
  already_walked,  // its revision had its rows from an earlier target
  cycle,           // its revision is above it: not descended into again
  no_view,         // a target without a BOM view of type "view": no walk
  no_window,       // a target whose BOM window did not open (a fault)
};

// The mark `dudiv tree` shows for a fate; nullptr for those it shows
// otherwise (descended: no mark; no view: the view's own text).
inline const char* fate_mark(line_fate fate) {
  switch (fate) {
    case line_fate::repeated:
      return "repeated";
    case line_fate::already_walked:
      return "already walked";
    case line_fate::cycle:
      return "cycle";
    case line_fate::no_window:
      return "no BOM window";
    case line_fate::descended:
    case line_fate::no_view:
      break;
  }
  return nullptr;
}
// The mark of a line whose revision has no master form.
inline constexpr char kNoMasterFormMark[] = "no master form";

// One BOM line as the walk reaches it: a parent before its children,
// siblings in order, a target's own line first (depth 0).
struct bom_line {
  tag_t line;  // NULLTAG for a target that gave no top line
  tag_t revision;
  tag_t master_form;  // NULLTAG: none, or not read
  bool form_read;     // not for a target the walk passes over or had walked
  int depth;
  line_fate fate;
};

// One BOM view revision of a revision, as the top line's lookup reads it.
struct bom_view_read {
  int status;        // of the first step that failed, else ITK_ok
  std::string type;  // the view type's name, when read
  bool taken;        // the first of type "view"
};

// The BOM view revisions of a revision, as the lookup read them.
struct bom_views {
  tag_t revision;
  int count;  // listed; 0 when the list was not delivered
  const std::vector<bom_view_read>* views;
};

// The values of one routing revision's master form that fix its rows.
struct routing_lists {
  tag_t revision;
  tag_t form;  // NULLTAG: none, no rows
  int rows;    // the first M property's count of values
  // Per M value in list order, its property's count of values.
  const std::vector<int>* m_counts;
  int linked_entries;  // zr3_lywl's count of values; -1 when not read
};

class read_listener {
 public:
  virtual ~read_listener() = default;

  virtual void read(const property_read&) {}

  // The BOM walk.
  virtual void views_read(const bom_views&) {}
  virtual void line_reached(const bom_line&) {}
  // A line descended into, after every line below it and its rows.
  virtual void line_left(const bom_line&) {}

  // A row made, in the order the transfer sends (or holds back) it.
  virtual void row_made(const char* /*table*/, tag_t /*revision*/,
                        const mapping::staging_row&) {}
  // A master-form value of an item row without ERP code: every one, not
  // only the first, which holds the row back.
  virtual void no_erp_code(tag_t /*revision*/, const mapping::mapping_pair&,
                           std::string_view /*display*/) {}

  // The routing transfer.
  // One id of zr3_lywl's entry `entry`, looked up by ITEM_find (for each L
  // value in turn): `latest` is the found item's latest revision.
  virtual void linked_item(int /*entry*/, std::string_view /*id*/,
                           bool /*found*/, tag_t /*latest*/) {}
  virtual void routing_read(const routing_lists&) {}
};

// Tells `listener`, when there is one, of one read.
inline void tell_read(read_listener* listener,
                      const mapping::mapping_list& list,
                      const mapping::mapping_pair& pair, tag_t object,
                      std::string_view property, int status, bool delivered,
                      std::string_view value) {
  if (listener == nullptr) return;
  const read_outcome outcome = status != ITK_ok ? read_outcome::failed
                               : delivered      ? read_outcome::found
                                                : read_outcome::missing;
  listener->read({&list, &pair, object, property, outcome, status, value});
}

}  // namespace dudiv::transfer

#endif  // DUDIV_TRANSFER_READ_LISTENER_H_
