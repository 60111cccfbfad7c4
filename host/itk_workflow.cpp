// The workflow services (libepm) and exit registration (libtccore): the
// handler and exit tables of the server, the two tasks and their
// attachments.
#include <string>

#include "server_state.h"

namespace dudiv::host {
namespace {

int register_handler(itk_call call, const char* name, const char* description,
                     handler_kind kind, EPM_action_handler_t action,
                     EPM_rule_handler_t rule) {
  return serve(call, [&](server_state& state, model_store& model) {
    if (name == nullptr) return stand_in_status::kNullArgument;
    // A registration concerns no object and no property, so a fault rule restricted to either one
    // cannot match here. A rule restricted by name is compared with the handler name.
    if (int fault = model.fault(call, NULLTAG, nullptr, name)) return fault;
    handler_registration registration;
    registration.kind = kind;
    registration.name = name;
    registration.description = description != nullptr ? description : "";
    registration.action = action;
    registration.rule = rule;
    // A second registration of a name replaces the first, in its place.
    for (handler_registration& known : state.handlers) {
      // The name alone is the key, not the kind. Registering a rule handler under the name of an
      // action handler therefore replaces the action, and run_handler finds at most one entry per
      // name.
      if (known.name == registration.name) {
        known = std::move(registration);
        return ITK_ok;
      }
    }
    state.handlers.push_back(std::move(registration));
    return ITK_ok;
  });
}

}  // namespace
}  // namespace dudiv::host

using dudiv::host::handler_kind;
using dudiv::host::itk_call;
using dudiv::host::model_store;
using dudiv::host::serve;
using dudiv::host::server_state;
using dudiv::host::stand_in_status;

extern "C" {

int EPM_register_action_handler(const char* handler_name,
                                const char* handler_description,
                                EPM_action_handler_t function) {
  return dudiv::host::register_handler(itk_call::EPM_register_action_handler,
                                       handler_name, handler_description,
                                       handler_kind::action, function, nullptr);
}

int EPM_register_rule_handler(const char* handler_name,
                              const char* handler_description,
                              EPM_rule_handler_t function) {
  return dudiv::host::register_handler(itk_call::EPM_register_rule_handler,
                                       handler_name, handler_description,
                                       handler_kind::rule, nullptr, function);
}

// Gives the same answer for the root task and the sub-task, so a handler started on either one
// reaches the attachments through it.
int EPM_ask_root_task(tag_t task, tag_t* root_task) {
  return serve(itk_call::EPM_ask_root_task,
               [&](server_state&, model_store& model) {
                 if (root_task == nullptr)
                   return stand_in_status::kNullArgument;
                 *root_task = NULLTAG;
                 // The output is already NULLTAG at this point, so a caller that ignores the
                 // returned status still sees no task after a fault or a bad tag.
                 if (int fault = model.fault(itk_call::EPM_ask_root_task, task,
                                             nullptr, nullptr)) {
                   return fault;
                 }
                 if (!model.is_task(task)) return stand_in_status::kInvalidTag;
                 *root_task = model.root_task;
                 return ITK_ok;
               });
}

int EPM_ask_attachments(tag_t task, int attachment_type, int* count,
                        tag_t** attachments) {
  return serve(itk_call::EPM_ask_attachments,
               [&](server_state& state, model_store& model) {
                 // Each output is cleared on its own before the null check. A call with one null
                 // pointer fails, but the other output is still left at zero or null.
                 if (count != nullptr) *count = 0;
                 if (attachments != nullptr) *attachments = nullptr;
                 if (count == nullptr || attachments == nullptr) {
                   return stand_in_status::kNullArgument;
                 }
                 if (int fault = model.fault(itk_call::EPM_ask_attachments,
                                             task, nullptr, nullptr)) {
                   return fault;
                 }
                 if (!model.is_task(task)) return stand_in_status::kInvalidTag;
                 // Attachments belong to the root task; a sub-task has none of
                 // its own.
                 if (task != model.root_task) return ITK_ok;
                 // Stays null for an attachment type other than target or reference. That case is
                 // a success with a count of 0 and a null array, not an error.
                 const std::vector<tag_t>* list = nullptr;
                 if (attachment_type == EPM_target_attachment)
                   list = &model.targets;
                 if (attachment_type == EPM_reference_attachment)
                   list = &model.references;
                 if (list == nullptr) return ITK_ok;
                 *attachments = state.accounting.tags(*list);
                 *count = static_cast<int>(list->size());
                 return ITK_ok;
               });
}

// Exits are appended even when the name is already there, unlike handlers. Two exits under one
// name both run, in order of registration, and run_exit returns the status of the last one.
int CUSTOM_register_exit(const char* context, const char* base_ext_name,
                         CUSTOM_EXIT_ftn_t user_ext_func) {
  return serve(itk_call::CUSTOM_register_exit,
               [&](server_state& state, model_store& model) {
                 if (base_ext_name == nullptr)
                   return stand_in_status::kNullArgument;
                 // Fault rules see the exit name as the name of the call; the context is not
                 // passed on, so a rule cannot select by library.
                 if (int fault = model.fault(itk_call::CUSTOM_register_exit,
                                             NULLTAG, nullptr, base_ext_name)) {
                   return fault;
                 }
                 dudiv::host::exit_registration exit;
                 // A null context is accepted and stored as an empty library name; only the exit
                 // name is required.
                 exit.library = context != nullptr ? context : "";
                 exit.exit_name = base_ext_name;
                 exit.function = user_ext_func;
                 state.exits.push_back(std::move(exit));
                 return ITK_ok;
               });
}

}  // extern "C"
