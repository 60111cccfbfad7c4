// The ITK services duDiv calls, declared by this project.
//
// These declarations follow the names, argument orders and types of the
// Teamcenter server's C interface, so that a site build against the vendor's
// SDK replaces this include and nothing else. In this tree the stand-in
// server (host/) defines every function below over an in-memory model.
//
// Every call returns an int status, 0 on success (ITK_ok). Lists and strings
// handed out through pointer arguments belong to the caller, who releases
// each with one MEM_free call (a list of strings is one block).
#ifndef DUDIV_ITK_ITK_H_
#define DUDIV_ITK_ITK_H_

#if defined(DUDIV_ITK_HEADER)
// A site build against the vendor's SDK (cmake -DDUDIV_ITK=sdk): the site's
// own header, which includes the SDK's ITK headers, stands here instead.
#include DUDIV_ITK_HEADER
#else

#include <stdarg.h>

#if defined(_WIN32) && defined(DUDIV_HOST_BUILD)
#define DUDIV_ITK_API __declspec(dllexport)
#elif defined(_WIN32)
#define DUDIV_ITK_API __declspec(dllimport)
#elif defined(DUDIV_HOST_BUILD)
#define DUDIV_ITK_API __attribute__((visibility("default")))
#else
#define DUDIV_ITK_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef unsigned int tag_t;
#define NULLTAG ((tag_t)0)
#define ITK_ok 0

/* The server's truth value (a byte). */
typedef char logical;

/* Longest class name TCTYPE_ask_class_name writes, without its NUL. */
#define TCTYPE_class_name_size_c 32

/* ---- a batch program's session (libtccore) ----------------------------
 * Only dudiv-capture, a program of its own, logs in; the library runs in a
 * session the server has opened. */

/* The options of ITK_initialize_text_services: a batch program's text
 * services, with no user interface. */
#define ITK_BATCH_TEXT_MODE 0

DUDIV_ITK_API int ITK_initialize_text_services(int options);
DUDIV_ITK_API int ITK_init_module(const char* user_id, const char* password,
                                  const char* group);
DUDIV_ITK_API int ITK_exit_module(logical ignore_unsaved_stuff);

/* ---- workflow (libepm) ---------------------------------------------- */

#define EPM_target_attachment 1
#define EPM_reference_attachment 3

typedef enum EPM_decision_e {
  EPM_nogo = 0,
  EPM_undecided = 1,
  EPM_go = 2
} EPM_decision_t;

typedef int EPM_action_t;
typedef int EPM_state_t;
typedef struct TC_argument_list_s TC_argument_list_t;

typedef struct EPM_action_message_s {
  tag_t task;
  EPM_action_t action;
  EPM_state_t proposed_state;
  TC_argument_list_t* arguments;
  void* data;
} EPM_action_message_t;

typedef struct EPM_rule_message_s {
  tag_t task;
  EPM_action_t proposed_action;
  TC_argument_list_t* arguments;
  tag_t tag;
} EPM_rule_message_t;

typedef int (*EPM_action_handler_t)(EPM_action_message_t);
typedef EPM_decision_t (*EPM_rule_handler_t)(EPM_rule_message_t);

DUDIV_ITK_API int EPM_register_action_handler(const char* handler_name,
                                              const char* handler_description,
                                              EPM_action_handler_t function);
DUDIV_ITK_API int EPM_register_rule_handler(const char* handler_name,
                                            const char* handler_description,
                                            EPM_rule_handler_t function);
DUDIV_ITK_API int EPM_ask_root_task(tag_t task, tag_t* root_task);
DUDIV_ITK_API int EPM_ask_attachments(tag_t task, int attachment_type,
                                      int* count, tag_t** attachments);

/* ---- customization exits, types, properties (libtccore) -------------- */

/* Exit decision that lets the server run every exit registered for a point. */
#define ALL_CUSTOMIZATIONS 2

typedef int (*CUSTOM_EXIT_ftn_t)(int* decision, va_list args);

DUDIV_ITK_API int CUSTOM_register_exit(const char* context,
                                       const char* base_ext_name,
                                       CUSTOM_EXIT_ftn_t user_ext_func);

DUDIV_ITK_API int TCTYPE_ask_object_type(tag_t object, tag_t* type);
/* class_name: a buffer of TCTYPE_class_name_size_c + 1 bytes. */
DUDIV_ITK_API int TCTYPE_ask_class_name(tag_t type, char* class_name);

DUDIV_ITK_API int AOM_ask_value_string(tag_t object, const char* prop_name,
                                       char** value);
DUDIV_ITK_API int AOM_ask_value_tag(tag_t object, const char* prop_name,
                                    tag_t* value);
DUDIV_ITK_API int AOM_UIF_ask_value(tag_t object, const char* prop_name,
                                    char** display_value);
DUDIV_ITK_API int AOM_ask_displayable_values(tag_t object,
                                             const char* prop_name, int* num,
                                             char*** display_values);
DUDIV_ITK_API int AOM_set_value_tags(tag_t object, const char* prop_name,
                                     int num, const tag_t* values);

DUDIV_ITK_API int GRM_find_relation_type(const char* relation_type_name,
                                         tag_t* relation_type);
DUDIV_ITK_API int GRM_list_secondary_objects_only(tag_t primary_object,
                                                  tag_t relation_type,
                                                  int* count,
                                                  tag_t** secondary_objects);

DUDIV_ITK_API int ITEM_ask_item_of_rev(tag_t rev, tag_t* item);
DUDIV_ITK_API int ITEM_find(const char* item_id, int* n_items, tag_t** items);
DUDIV_ITK_API int ITEM_ask_latest_rev(tag_t item, tag_t* rev);
DUDIV_ITK_API int ITEM_rev_list_bom_view_revs(tag_t rev, int* count,
                                              tag_t** bvrs);
/* The revision rev_id of the item item_id; NULLTAG when there is none. */
DUDIV_ITK_API int ITEM_find_rev(const char* item_id, const char* rev_id,
                                tag_t* rev);

/* ---- datasets (libae) --------------------------------------------------- */

/* The dataset of that name (the latest, when several); NULLTAG when none. */
DUDIV_ITK_API int AE_find_dataset(const char* dataset_name, tag_t* dataset);

/* ---- product structure (libps) ---------------------------------------- */

DUDIV_ITK_API int PS_ask_bom_view_of_bvr(tag_t bvr, tag_t* bom_view);
DUDIV_ITK_API int PS_ask_bom_view_type(tag_t bom_view, tag_t* view_type);
DUDIV_ITK_API int PS_ask_view_type_name(tag_t view_type, char** view_type_name);

/* ---- BOM windows and lines (libbom) ----------------------------------- */

DUDIV_ITK_API int BOM_create_window(tag_t* window);
DUDIV_ITK_API int BOM_set_window_top_line_bvr(tag_t window, tag_t bvr,
                                              tag_t* top_bom_line);
DUDIV_ITK_API int BOM_close_window(tag_t window);
DUDIV_ITK_API int BOM_line_look_up_attribute(const char* attribute_name,
                                             int* attribute);
DUDIV_ITK_API int BOM_line_ask_attribute_tag(tag_t bom_line, int attribute,
                                             tag_t* value);
DUDIV_ITK_API int BOM_line_ask_child_lines(tag_t bom_line, int* count,
                                           tag_t** children);

/* ---- preferences, mail, errors, console (libtc) ------------------------ */

DUDIV_ITK_API int PREF_ask_char_values(const char* pref_name, int* num,
                                       char*** values);

DUDIV_ITK_API int MAIL_create_envelope(const char* subject, const char* message,
                                       tag_t* envelope);
DUDIV_ITK_API int MAIL_add_envelope_receiver(tag_t envelope, tag_t receiver);
DUDIV_ITK_API int MAIL_send_envelope(tag_t envelope);

DUDIV_ITK_API int EMH_ask_error_text(int status, char** text);
DUDIV_ITK_API int TC_printf(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

/* ---- users (libsa, libpom) -------------------------------------------- */

DUDIV_ITK_API int SA_find_user2(const char* user_id, tag_t* user);
/* The id of a user (what SA_find_user2 finds it by). */
DUDIV_ITK_API int SA_ask_user_identifier2(tag_t user, char** user_id);
DUDIV_ITK_API int POM_get_user(char** user_name, tag_t* user);

/* ---- utilities (libfclasses, libbase_utils) ----------------------------- */

DUDIV_ITK_API int tc_strcmp(const char* s1, const char* s2);
DUDIV_ITK_API void MEM_free(void* ptr);

#ifdef __cplusplus
}
#endif

#endif  // DUDIV_ITK_HEADER

#endif  // DUDIV_ITK_ITK_H_
