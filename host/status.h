// The statuses the stand-in's ITK services return besides ITK_ok.
//
// Fixture faults return the status they name; these are the stand-in's own.
// docs/fixture-format.md lists them for fixture authors.
#ifndef DUDIV_HOST_STATUS_H_
#define DUDIV_HOST_STATUS_H_

namespace dudiv::host {

// Members of one struct, so that each reads as a status where it is used
// (stand_in_status::kInvalidTag).
struct stand_in_status {
  // A tag that names nothing, or not the kind of thing the call takes (a BOM
  // line of a closed window counts as nothing).
  static constexpr int kInvalidTag = 515001;
  // A NULL where the call needs a name or somewhere to put its result.
  static constexpr int kNullArgument = 515002;
  // No user is logged in (the fixture has no "login").
  static constexpr int kNoLogin = 515003;
  // ITK_init_module: the user id names no user of the fixture.
  static constexpr int kUnknownUser = 515004;
  // The object has no property of that name.
  static constexpr int kNoSuchProperty = 39014;
  // A tag read of a property that holds no reference.
  static constexpr int kNotAReference = 39015;
  // A property the call cannot set.
  static constexpr int kNotSettable = 39016;
  // GRM_find_relation_type: no relation type of that name.
  static constexpr int kNoSuchRelationType = 35010;
  // BOM_line_look_up_attribute / BOM_line_ask_attribute_tag: no such attribute.
  static constexpr int kNoSuchAttribute = 46010;
  // BOM_set_window_top_line_bvr / BOM_close_window on a closed window.
  static constexpr int kWindowClosed = 46011;
  // The stand-in itself failed (out of memory).
  static constexpr int kInternal = 515099;
};

}  // namespace dudiv::host

#endif  // DUDIV_HOST_STATUS_H_
