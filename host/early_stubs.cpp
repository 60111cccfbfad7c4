// First link-only version of the stand-in: every service answers with a
// failure until the model behind it is in place.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "stand_in.h"

namespace {
// Returned by the service stubs in place of a result. It is not 0, so a caller that tests for 0
// takes its failure path.
constexpr int kNotYet = 515001;
}

extern "C" {
int EPM_register_action_handler(const char*, const char*,
                                EPM_action_handler_t) {
  return kNotYet;
}
int EPM_register_rule_handler(const char*, const char*, EPM_rule_handler_t) {
  return kNotYet;
}
// Outputs are cleared although the call fails, so a caller that ignores the status reads NULLTAG
// and not an uninitialised tag. A null output pointer is accepted.
int EPM_ask_root_task(tag_t, tag_t* root) {
  if (root) *root = NULLTAG;
  return kNotYet;
}
// Count and list are cleared together: a loop over the result runs zero times, and passing the
// null list to MEM_free does nothing.
int EPM_ask_attachments(tag_t, int, int* count, tag_t** list) {
  if (count) *count = 0;
  if (list) *list = nullptr;
  return kNotYet;
}
int CUSTOM_register_exit(const char*, const char*, CUSTOM_EXIT_ftn_t) {
  return kNotYet;
}
int TCTYPE_ask_object_type(tag_t, tag_t* type) {
  if (type) *type = NULLTAG;
  return kNotYet;
}
// The name goes into the caller's own buffer, unlike the char** outputs, so it is ended at its
// first byte and there is nothing to free.
int TCTYPE_ask_class_name(tag_t, char* name) {
  if (name) *name = '\0';
  return kNotYet;
}
int AOM_ask_value_string(tag_t, const char*, char** v) {
  if (v) *v = nullptr;
  return kNotYet;
}
int AOM_ask_value_tag(tag_t, const char*, tag_t* v) {
  if (v) *v = NULLTAG;
  return kNotYet;
}
int AOM_UIF_ask_value(tag_t, const char*, char** v) {
  if (v) *v = nullptr;
  return kNotYet;
}
int AOM_ask_displayable_values(tag_t, const char*, int* n, char*** v) {
  if (n) *n = 0;
  if (v) *v = nullptr;
  return kNotYet;
}
int AOM_set_value_tags(tag_t, const char*, int, const tag_t*) {
  return kNotYet;
}
int GRM_find_relation_type(const char*, tag_t* t) {
  if (t) *t = NULLTAG;
  return kNotYet;
}
int GRM_list_secondary_objects_only(tag_t, tag_t, int* n, tag_t** l) {
  if (n) *n = 0;
  if (l) *l = nullptr;
  return kNotYet;
}
int ITEM_ask_item_of_rev(tag_t, tag_t* t) {
  if (t) *t = NULLTAG;
  return kNotYet;
}
int ITEM_find(const char*, int* n, tag_t** l) {
  if (n) *n = 0;
  if (l) *l = nullptr;
  return kNotYet;
}
int ITEM_ask_latest_rev(tag_t, tag_t* t) {
  if (t) *t = NULLTAG;
  return kNotYet;
}
int ITEM_rev_list_bom_view_revs(tag_t, int* n, tag_t** l) {
  if (n) *n = 0;
  if (l) *l = nullptr;
  return kNotYet;
}
int PS_ask_bom_view_of_bvr(tag_t, tag_t* t) {
  if (t) *t = NULLTAG;
  return kNotYet;
}
int PS_ask_bom_view_type(tag_t, tag_t* t) {
  if (t) *t = NULLTAG;
  return kNotYet;
}
int PS_ask_view_type_name(tag_t, char** n) {
  if (n) *n = nullptr;
  return kNotYet;
}
int BOM_create_window(tag_t* w) {
  if (w) *w = NULLTAG;
  return kNotYet;
}
int BOM_set_window_top_line_bvr(tag_t, tag_t, tag_t* t) {
  if (t) *t = NULLTAG;
  return kNotYet;
}
int BOM_close_window(tag_t) { return kNotYet; }
int BOM_line_look_up_attribute(const char*, int* a) {
  if (a) *a = 0;
  return kNotYet;
}
int BOM_line_ask_attribute_tag(tag_t, int, tag_t* t) {
  if (t) *t = NULLTAG;
  return kNotYet;
}
int BOM_line_ask_child_lines(tag_t, int* n, tag_t** l) {
  if (n) *n = 0;
  if (l) *l = nullptr;
  return kNotYet;
}
int PREF_ask_char_values(const char*, int* n, char*** v) {
  if (n) *n = 0;
  if (v) *v = nullptr;
  return kNotYet;
}
int MAIL_create_envelope(const char*, const char*, tag_t* e) {
  if (e) *e = NULLTAG;
  return kNotYet;
}
int MAIL_add_envelope_receiver(tag_t, tag_t) { return kNotYet; }
int MAIL_send_envelope(tag_t) { return kNotYet; }
int EMH_ask_error_text(int, char** t) {
  if (t) *t = nullptr;
  return kNotYet;
}
// Prints to standard output and keeps no copy, so tc_printf_texts stays empty. The result is 0,
// not the number of characters printed.
int TC_printf(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  std::vprintf(format, ap);
  va_end(ap);
  return 0;
}
int SA_find_user2(const char*, tag_t* u) {
  if (u) *u = NULLTAG;
  return kNotYet;
}
int POM_get_user(char** n, tag_t* u) {
  if (n) *n = nullptr;
  if (u) *u = NULLTAG;
  return kNotYet;
}
// Null is settled before strcmp, which may not be given one. Two nulls are equal and a null sorts
// before a text: (null, "a") gives -1, ("a", null) gives 1.
int tc_strcmp(const char* a, const char* b) {
  if (a == nullptr || b == nullptr) return a == b ? 0 : (a ? 1 : -1);
  return std::strcmp(a, b);
}
// Plain free without bookkeeping, which is why the block counts below are constants.
void MEM_free(void* p) { std::free(p); }
}

namespace dudiv::host {

// The accessors return references, so these lists have to outlive the call. No function here adds
// to them, and they stay empty.
struct Server::State {
  std::vector<ExitRegistration> exits;
  std::vector<HandlerRegistration> handlers;
  std::vector<std::string> texts;
};

Server::Server() : state_(new State) {}
// Created on the first call and not deleted, so the reference stays valid even while static
// objects are destroyed at exit.
Server& Server::get() {
  static Server* server = new Server;
  return *server;
}
// Throws instead of leaving an empty server, so a test that needs a fixture stops at the load. The
// text has the form of a loader refusal: file, JSON path, reason.
void Server::load_fixture_file(const std::string& path) {
  throw FixtureError(path + ": $: the stand-in cannot load fixtures yet");
}
void Server::load_fixture_text(const std::string&, const std::string& name) {
  throw FixtureError(name + ": $: the stand-in cannot load fixtures yet");
}
void Server::reset() {}
void Server::set_preference(const std::string&,
                            const std::vector<std::string>&) {}
void Server::add_fault(const Fault&) {}
const std::vector<ExitRegistration>& Server::exits() const {
  return state_->exits;
}
const std::vector<HandlerRegistration>& Server::handlers() const {
  return state_->handlers;
}
// The result is -1 for any name, and the int behind the pointer is not written.
int Server::run_exit(const std::string&, int*) { return -1; }
tag_t Server::task() const { return NULLTAG; }
tag_t Server::root_task() const { return NULLTAG; }
std::vector<std::string> Server::workflow_handlers() const { return {}; }
// Any name is unknown here, in keeping with the empty list from workflow_handlers.
HandlerRun Server::run_handler(const std::string& name) {
  throw std::out_of_range(name);
}
tag_t Server::tag_of(const std::string&) const { return NULLTAG; }
std::string Server::key_of(tag_t) const { return {}; }
std::string Server::user_id_of(tag_t) const { return {}; }
std::size_t Server::outstanding_blocks() const { return 0; }
std::size_t Server::open_bom_windows() const { return 0; }
std::size_t Server::bad_frees() const { return 0; }
std::size_t Server::calls(const std::string&) const { return 0; }
const std::vector<std::string>& Server::tc_printf_texts() const {
  return state_->texts;
}
std::vector<Mail> Server::outbox() const { return {}; }

// Runs the function without redirecting anything: its text goes to the real standard output and
// the returned string is empty.
std::string capture_stdout(const std::function<void()>& fn) {
  fn();
  return {};
}

}  // namespace dudiv::host
