// The names of the ITK services the stand-in defines, for call counting and
// fault injection. Owned by the stand-in; read by every host/ file.
#ifndef DUDIV_HOST_ITK_CALLS_H_
#define DUDIV_HOST_ITK_CALLS_H_

#include <cstddef>
#include <string_view>

namespace dudiv::host {

// X(name, can_fail): can_fail is false for the calls that return no status
// a fault could replace.
#define DUDIV_HOST_ITK_CALLS(X)            \
  X(ITK_initialize_text_services, true)    \
  X(ITK_init_module, true)                 \
  X(ITK_exit_module, true)                 \
  X(EPM_register_action_handler, true)     \
  X(EPM_register_rule_handler, true)       \
  X(EPM_ask_root_task, true)               \
  X(EPM_ask_attachments, true)             \
  X(CUSTOM_register_exit, true)            \
  X(TCTYPE_ask_object_type, true)          \
  X(TCTYPE_ask_class_name, true)           \
  X(AOM_ask_value_string, true)            \
  X(AOM_ask_value_tag, true)               \
  X(AOM_UIF_ask_value, true)               \
  X(AOM_ask_displayable_values, true)      \
  X(AOM_set_value_tags, true)              \
  X(GRM_find_relation_type, true)          \
  X(GRM_list_secondary_objects_only, true) \
  X(ITEM_ask_item_of_rev, true)            \
  X(ITEM_find, true)                       \
  X(ITEM_ask_latest_rev, true)             \
  X(ITEM_rev_list_bom_view_revs, true)     \
  X(ITEM_find_rev, true)                   \
  X(AE_find_dataset, true)                 \
  X(PS_ask_bom_view_of_bvr, true)          \
  X(PS_ask_bom_view_type, true)            \
  X(PS_ask_view_type_name, true)           \
  X(BOM_create_window, true)               \
  X(BOM_set_window_top_line_bvr, true)     \
  X(BOM_close_window, true)                \
  X(BOM_line_look_up_attribute, true)      \
  X(BOM_line_ask_attribute_tag, true)      \
  X(BOM_line_ask_child_lines, true)        \
  X(PREF_ask_char_values, true)            \
  X(MAIL_create_envelope, true)            \
  X(MAIL_add_envelope_receiver, true)      \
  X(MAIL_send_envelope, true)              \
  X(EMH_ask_error_text, true)              \
  X(TC_printf, true)                       \
  X(SA_find_user2, true)                   \
  X(SA_ask_user_identifier2, true)         \
  X(POM_get_user, true)                    \
  X(tc_strcmp, false)                      \
  X(MEM_free, false)

enum class itk_call : int {
#define DUDIV_HOST_CALL_ENUM(name, can_fail) name,
  DUDIV_HOST_ITK_CALLS(DUDIV_HOST_CALL_ENUM)
#undef DUDIV_HOST_CALL_ENUM
};

#define DUDIV_HOST_CALL_COUNT(name, can_fail) +1
constexpr std::size_t kCallCount =
    0 DUDIV_HOST_ITK_CALLS(DUDIV_HOST_CALL_COUNT);
#undef DUDIV_HOST_CALL_COUNT

std::string_view call_name(itk_call call);
// False when `name` is no ITK service of the stand-in.
bool find_call(std::string_view name, itk_call* call);
bool call_can_fail(itk_call call);

}  // namespace dudiv::host

#endif  // DUDIV_HOST_ITK_CALLS_H_
