// A batch program's session, preferences, error texts, the console, users
// and the utilities (libtccore, libtc, libsa, libpom, libfclasses,
// libbase_utils).
#include <cstdio>
#include <cstring>
#include <string>

#include "server_state.h"

using dudiv::host::itk_call;
using dudiv::host::model_store;
using dudiv::host::serve;
using dudiv::host::server_state;
using dudiv::host::stand_in_status;

namespace {

// Formats in two passes, one to measure and one to write. The second pass uses up args, so the
// caller can't read them again and only has va_end left to do.
std::string format_text(const char* format, va_list args) {
  va_list measure;
  // vsnprintf consumes the list it is given, so measuring works on a copy and leaves args intact
  // for the real pass.
  va_copy(measure, args);
  int size = std::vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  // A negative size is a formatting error and 0 an empty result; both come back as an empty
  // string.
  if (size <= 0) return std::string();
  // One extra byte holds the terminator that vsnprintf writes, and the resize below drops it:
  // "a%d" with 12 measures 3, uses a buffer of 4 and ends as the 3 characters "a12".
  std::string text(static_cast<std::size_t>(size) + 1, '\0');
  std::vsnprintf(text.data(), text.size(), format, args);
  text.resize(static_cast<std::size_t>(size));
  return text;
}

}  // namespace

extern "C" {

int ITK_initialize_text_services(int) {
  return serve(itk_call::ITK_initialize_text_services,
               [&](server_state&, model_store& model) {
                 // There is nothing to set up, so the fault lookup's result is the status itself;
                 // it is 0 when no fault applies.
                 return model.fault(itk_call::ITK_initialize_text_services,
                                    NULLTAG, nullptr, nullptr);
               });
}

int ITK_init_module(const char* user_id, const char*, const char*) {
  // Any password and group log in: the stand-in holds no credentials, and
  // the password is never part of any text it gives back.
  return serve(itk_call::ITK_init_module,
               [&](server_state&, model_store& model) {
                 if (user_id == nullptr) return stand_in_status::kNullArgument;
                 if (int fault = model.fault(itk_call::ITK_init_module, NULLTAG,
                                             nullptr, user_id)) {
                   return fault;
                 }
                 auto found = model.user_by_id.find(user_id);
                 if (found == model.user_by_id.end()) {
                   // Keeps the reason for EMH_ask_error_text, which the caller can ask next with
                   // the kUnknownUser status. A refused login leaves login_user as it was.
                   model.refused_login_text =
                       std::string("No user has the id '") + user_id + "'.";
                   return stand_in_status::kUnknownUser;
                 }
                 // This is the session's whole login state: POM_get_user reads it and
                 // ITK_exit_module resets it.
                 model.login_user = found->second;
                 return ITK_ok;
               });
}

int ITK_exit_module(logical) {
  return serve(itk_call::ITK_exit_module,
               [&](server_state&, model_store& model) {
                 if (int fault = model.fault(itk_call::ITK_exit_module, NULLTAG,
                                             nullptr, nullptr)) {
                   return fault;
                 }
                 // Cleared only once the fault check has passed, so a failed exit leaves the user
                 // logged in.
                 model.login_user = NULLTAG;
                 return ITK_ok;
               });
}

int PREF_ask_char_values(const char* pref_name, int* num, char*** values) {
  return serve(itk_call::PREF_ask_char_values, [&](server_state& state,
                                                   model_store& model) {
    if (num != nullptr) *num = 0;
    if (values != nullptr) *values = nullptr;
    if (pref_name == nullptr || num == nullptr || values == nullptr) {
      return stand_in_status::kNullArgument;
    }
    if (int fault = model.fault(itk_call::PREF_ask_char_values, NULLTAG,
                                nullptr, pref_name)) {
      return fault;
    }
    auto found = model.preferences.find(pref_name);
    // An unset preference is not an error; the caller sees ITK_ok with no values, the same count
    // as for a preference with an empty list.
    if (found == model.preferences.end()) return ITK_ok;
    *values = state.accounting.strings(found->second);
    *num = static_cast<int>(found->second.size());
    return ITK_ok;
  });
}

int EMH_ask_error_text(int error_status, char** text) {
  return serve(itk_call::EMH_ask_error_text,
               [&](server_state& state, model_store& model) {
                 if (text == nullptr) return stand_in_status::kNullArgument;
                 *text = nullptr;
                 if (int fault = model.fault(itk_call::EMH_ask_error_text,
                                             NULLTAG, nullptr, nullptr)) {
                   return fault;
                 }
                 // Texts set up in the model come first, then the detail of the last refused
                 // login, then a generic one: status 42 with no entry reads "Error 42 occurred."
                 auto found = model.error_texts.find(error_status);
                 if (found != model.error_texts.end()) {
                   *text = state.accounting.string(found->second);
                 } else if (error_status == stand_in_status::kUnknownUser &&
                            !model.refused_login_text.empty()) {
                   *text = state.accounting.string(model.refused_login_text);
                 } else {
                   *text = state.accounting.string(
                       "Error " + std::to_string(error_status) + " occurred.");
                 }
                 return ITK_ok;
               });
}

int TC_printf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  // The status is held until va_end has run. The returns inside the lambda leave only the lambda,
  // so the argument list is closed on those paths too.
  int result =
      serve(itk_call::TC_printf, [&](server_state& state, model_store& model) {
        if (format == nullptr) return stand_in_status::kNullArgument;
        if (int fault =
                model.fault(itk_call::TC_printf, NULLTAG, nullptr, nullptr)) {
          return fault;
        }
        // Formatted after the null and fault checks, so a failing call neither prints nor records
        // anything.
        std::string text = format_text(format, args);
        // Through stdout's own buffer, so the text keeps its place among the
        // caller's printf output.
        std::fwrite(text.data(), 1, text.size(), stdout);
        // Recorded after the write because the move empties text. The call then returns a status,
        // not the character count printf would give.
        state.tc_printf_texts.push_back(std::move(text));
        return ITK_ok;
      });
  va_end(args);
  return result;
}

int SA_find_user2(const char* user_id, tag_t* user) {
  return serve(itk_call::SA_find_user2, [&](server_state&, model_store& model) {
    if (user == nullptr || user_id == nullptr) {
      if (user != nullptr) *user = NULLTAG;
      return stand_in_status::kNullArgument;
    }
    *user = NULLTAG;
    if (int fault =
            model.fault(itk_call::SA_find_user2, NULLTAG, nullptr, user_id)) {
      return fault;
    }
    auto found = model.user_by_id.find(user_id);
    // An unknown id gives ITK_ok with NULLTAG, unlike ITK_init_module, which answers the same id
    // with kUnknownUser.
    if (found != model.user_by_id.end()) *user = found->second;
    return ITK_ok;
  });
}

int SA_ask_user_identifier2(tag_t user, char** user_id) {
  return serve(itk_call::SA_ask_user_identifier2,
               [&](server_state& state, model_store& model) {
                 if (user_id == nullptr) return stand_in_status::kNullArgument;
                 *user_id = nullptr;
                 // Looked up first so that the fault check can be given the user's id; an invalid
                 // tag passes null and is reported after it.
                 const dudiv::host::user_record* record = model.user(user);
                 if (int fault = model.fault(
                         itk_call::SA_ask_user_identifier2, NULLTAG, nullptr,
                         record != nullptr ? record->id.c_str() : nullptr)) {
                   return fault;
                 }
                 if (record == nullptr) return stand_in_status::kInvalidTag;
                 *user_id = state.accounting.string(record->id);
                 return ITK_ok;
               });
}

int POM_get_user(char** user_name, tag_t* user) {
  return serve(
      itk_call::POM_get_user, [&](server_state& state, model_store& model) {
        if (user_name != nullptr) *user_name = nullptr;
        if (user != nullptr) *user = NULLTAG;
        if (user_name == nullptr || user == nullptr)
          return stand_in_status::kNullArgument;
        if (int fault = model.fault(itk_call::POM_get_user, NULLTAG, nullptr,
                                    nullptr)) {
          return fault;
        }
        // After ITK_exit_module the login is NULLTAG, which has no user record, so the call ends
        // in kNoLogin. On success user_name receives the user's id.
        const dudiv::host::user_record* login = model.user(model.login_user);
        if (login == nullptr) return stand_in_status::kNoLogin;
        *user_name = state.accounting.string(login->id);
        *user = model.login_user;
        return ITK_ok;
      });
}

int tc_strcmp(const char* s1, const char* s2) {
  // The comparison leaves the lambda through this variable, because what the lambda returns is a
  // status and not the order of the strings.
  int result = 0;
  serve(itk_call::tc_strcmp, [&](server_state&, model_store&) {
    if (s1 == nullptr || s2 == nullptr) {
      // Null is ordered before any string: two nulls give 0, a null s1 gives -1 and a null s2
      // gives 1. std::strcmp must not be given a null pointer.
      result = s1 == s2 ? 0 : (s1 == nullptr ? -1 : 1);
    } else {
      result = std::strcmp(s1, s2);
    }
    return ITK_ok;
  });
  return result;
}

void MEM_free(void* ptr) {
  serve(itk_call::MEM_free, [&](server_state& state, model_store&) {
    // Strings and arrays returned by the other calls come from this same accounting object, so it
    // is the one that must take them back. No fault is looked up, as the call has no status to
    // return.
    state.accounting.release(ptr);
    return ITK_ok;
  });
}

}  // extern "C"
