// Product structure (libps) and BOM windows and lines (libbom). Lines are
// made when their parent is first expanded, never ahead, so a structure of
// any depth or with a cycle costs only what a walk asks for.
#include <cstring>

#include "server_state.h"

using dudiv::host::bom_view_record;
using dudiv::host::bom_view_revision_record;
using dudiv::host::entity_kind;
using dudiv::host::itk_call;
using dudiv::host::line_record;
using dudiv::host::model_store;
using dudiv::host::serve;
using dudiv::host::server_state;
using dudiv::host::stand_in_status;
using dudiv::host::window_record;

namespace {

// The one attribute a line offers: the revision it shows.
constexpr int kRevisionAttribute = 1;
// Doubles as the name handed to the fault lookup when an attribute is read by number, so
// BOM_line_look_up_attribute and BOM_line_ask_attribute_tag present the same text to model.fault.
constexpr const char kRevisionAttributeName[] = "bl_revision";

}  // namespace

extern "C" {

// The output is cleared before anything can fail, so on an error after the null check the caller
// finds NULLTAG rather than a leftover tag.
int PS_ask_bom_view_of_bvr(tag_t bvr, tag_t* bom_view) {
  return serve(
      itk_call::PS_ask_bom_view_of_bvr, [&](server_state&, model_store& model) {
        if (bom_view == nullptr) return stand_in_status::kNullArgument;
        *bom_view = NULLTAG;
        // A nonzero result is returned as the call's own status; zero lets the call go on. Asking
        // before the tag is looked up means a matching fault wins over kInvalidTag.
        if (int fault = model.fault(itk_call::PS_ask_bom_view_of_bvr, bvr,
                                    nullptr, nullptr)) {
          return fault;
        }
        const bom_view_revision_record* record = model.bom_view_revision(bvr);
        if (record == nullptr) return stand_in_status::kInvalidTag;
        *bom_view = record->bom_view;
        return ITK_ok;
      });
}

int PS_ask_bom_view_type(tag_t bom_view, tag_t* view_type) {
  return serve(
      itk_call::PS_ask_bom_view_type, [&](server_state&, model_store& model) {
        if (view_type == nullptr) return stand_in_status::kNullArgument;
        *view_type = NULLTAG;
        // The record is fetched ahead of the fault check, unlike in PS_ask_bom_view_of_bvr,
        // because the fault lookup also takes the name of the view's type. An unknown view passes
        // a null name and is refused only afterwards.
        const bom_view_record* record = model.bom_view(bom_view);
        // The view_type of a bom_view_record must resolve in the model: the type record is
        // dereferenced here without a null check.
        const char* type_name =
            record != nullptr ? model.view_type(record->view_type)->name.c_str()
                              : nullptr;
        if (int fault = model.fault(itk_call::PS_ask_bom_view_type, bom_view,
                                    nullptr, type_name)) {
          return fault;
        }
        if (record == nullptr) return stand_in_status::kInvalidTag;
        *view_type = record->view_type;
        return ITK_ok;
      });
}

int PS_ask_view_type_name(tag_t view_type, char** view_type_name) {
  return serve(itk_call::PS_ask_view_type_name, [&](server_state& state,
                                                    model_store& model) {
    if (view_type_name == nullptr) return stand_in_status::kNullArgument;
    *view_type_name = nullptr;
    const dudiv::host::view_type_record* record = model.view_type(view_type);
    // The fault lookup gets the type's name and NULLTAG, so the view type's tag plays no part in
    // it.
    if (int fault =
            model.fault(itk_call::PS_ask_view_type_name, NULLTAG, nullptr,
                        record != nullptr ? record->name.c_str() : nullptr)) {
      return fault;
    }
    // Tested before the string is made, so state.accounting is asked for a string only when the
    // call is about to succeed.
    if (record == nullptr) return stand_in_status::kInvalidTag;
    *view_type_name = state.accounting.string(record->name);
    return ITK_ok;
  });
}

int BOM_create_window(tag_t* window) {
  return serve(itk_call::BOM_create_window, [&](server_state&,
                                                model_store& model) {
    if (window == nullptr) return stand_in_status::kNullArgument;
    *window = NULLTAG;
    if (int fault = model.fault(itk_call::BOM_create_window, NULLTAG, nullptr,
                                nullptr)) {
      return fault;
    }
    // The record goes in first because its tag is built from its index: the third window sits at
    // index 2, size 3 minus 1. Closing a window leaves its record in place, so the indexes of
    // later windows do not shift.
    model.windows.emplace_back();
    *window = model.add(entity_kind::window,
                        static_cast<std::uint32_t>(model.windows.size() - 1));
    // Balanced by the decrement in BOM_close_window.
    ++model.open_windows;
    return ITK_ok;
  });
}

int BOM_set_window_top_line_bvr(tag_t window, tag_t bvr, tag_t* top_bom_line) {
  return serve(itk_call::BOM_set_window_top_line_bvr, [&](server_state&,
                                                          model_store& model) {
    if (top_bom_line == nullptr) return stand_in_status::kNullArgument;
    *top_bom_line = NULLTAG;
    // The tag offered to the fault lookup is the bvr, not the window.
    if (int fault = model.fault(itk_call::BOM_set_window_top_line_bvr, bvr,
                                nullptr, nullptr)) {
      return fault;
    }
    window_record* record = model.window(window);
    const bom_view_revision_record* top = model.bom_view_revision(bvr);
    if (record == nullptr || top == nullptr)
      return stand_in_status::kInvalidTag;
    // Must follow the null test above, since it reads the record.
    if (!record->open) return stand_in_status::kWindowClosed;
    // The window takes its view type from the structure placed at its top. Calling again on an
    // open window replaces this value and appends another top line.
    record->view_type = top->view_type;
    line_record line;
    line.window = window;
    line.revision = top->revision;
    line.bom_view_revision = bvr;
    // Marks the line as the top of its window instead of an occurrence below a parent.
    line.child = line_record::kTopLine;
    model.lines.push_back(std::move(line));
    *top_bom_line = model.add(
        entity_kind::line, static_cast<std::uint32_t>(model.lines.size() - 1));
    return ITK_ok;
  });
}

int BOM_close_window(tag_t window) {
  return serve(itk_call::BOM_close_window,
               [&](server_state&, model_store& model) {
                 if (int fault = model.fault(itk_call::BOM_close_window,
                                             NULLTAG, nullptr, nullptr)) {
                   return fault;
                 }
                 window_record* record = model.window(window);
                 if (record == nullptr) return stand_in_status::kInvalidTag;
                 // A second close stops here, so open_windows drops once per window and not once
                 // per call.
                 if (!record->open) return stand_in_status::kWindowClosed;
                 record->open = false;
                 --model.open_windows;
                 return ITK_ok;
               });
}

int BOM_line_look_up_attribute(const char* attribute_name, int* attribute) {
  return serve(itk_call::BOM_line_look_up_attribute, [&](server_state&,
                                                         model_store& model) {
    if (attribute == nullptr || attribute_name == nullptr) {
      // Zero differs from kRevisionAttribute, so a caller that ignores the status does not hold a
      // usable attribute number.
      if (attribute != nullptr) *attribute = 0;
      return stand_in_status::kNullArgument;
    }
    *attribute = 0;
    if (int fault = model.fault(itk_call::BOM_line_look_up_attribute, NULLTAG,
                                nullptr, attribute_name)) {
      return fault;
    }
    // The match is exact and case-sensitive: "BL_Revision" yields kNoSuchAttribute and leaves the
    // output at 0.
    if (std::strcmp(attribute_name, kRevisionAttributeName) != 0) {
      return stand_in_status::kNoSuchAttribute;
    }
    *attribute = kRevisionAttribute;
    return ITK_ok;
  });
}

int BOM_line_ask_attribute_tag(tag_t bom_line, int attribute, tag_t* value) {
  return serve(itk_call::BOM_line_ask_attribute_tag, [&](server_state&,
                                                         model_store& model) {
    if (value == nullptr) return stand_in_status::kNullArgument;
    *value = NULLTAG;
    // Turns the number back into its name for the fault lookup; 1 gives "bl_revision", any other
    // number gives null.
    const char* attribute_name =
        attribute == kRevisionAttribute ? kRevisionAttributeName : nullptr;
    if (int fault = model.fault(itk_call::BOM_line_ask_attribute_tag, bom_line,
                                nullptr, attribute_name)) {
      return fault;
    }
    const line_record* line = model.line(bom_line);
    if (line == nullptr) return stand_in_status::kInvalidTag;
    // Comes after the line check, so a bad line with a bad attribute reports kInvalidTag.
    if (attribute != kRevisionAttribute)
      return stand_in_status::kNoSuchAttribute;
    *value = line->revision;
    return ITK_ok;
  });
}

int BOM_line_ask_child_lines(tag_t bom_line, int* count, tag_t** children) {
  return serve(itk_call::BOM_line_ask_child_lines,
               [&](server_state& state, model_store& model) {
                 // Each output is cleared on its own before the null test, so a caller who passes
                 // just one of the two still gets it reset.
                 if (count != nullptr) *count = 0;
                 if (children != nullptr) *children = nullptr;
                 if (count == nullptr || children == nullptr) {
                   return stand_in_status::kNullArgument;
                 }
                 if (int fault = model.fault(itk_call::BOM_line_ask_child_lines,
                                             bom_line, nullptr, nullptr)) {
                   return fault;
                 }
                 // The record is only tested, not kept, because expanding can add lines to the
                 // model and a held pointer might not survive that.
                 if (model.line(bom_line) == nullptr)
                   return stand_in_status::kInvalidTag;
                 // A line without children is a success with a count of 0, not an error.
                 const std::vector<tag_t>& lines = model.expand(bom_line);
                 *children = state.accounting.tags(lines);
                 *count = static_cast<int>(lines.size());
                 return ITK_ok;
               });
}

}  // extern "C"
