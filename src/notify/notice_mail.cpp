#include "notify/notice_mail.h"

#include <string>

#include "names/names.h"
#include "text/server_texts.h"

namespace dudiv::notify {

void send_notice_mail(tag_t target, const itk::pref_values& receiver_ids,
                      log::append_log* log) {
  const std::string subject =
      itk::ask_string_value(target, names::kObjectString) +
      text::kMailMarker.get();

  tag_t envelope = NULLTAG;
  MAIL_create_envelope(subject.c_str(), "", &envelope);

  int added = 0;
  for (int k = 0; k < receiver_ids.count; ++k) {
    const char* id = receiver_ids.values[k];
    tag_t user = NULLTAG;
    if (SA_find_user2(id != nullptr ? id : "", &user) != ITK_ok) {
      user = NULLTAG;
    }
    if (user != NULLTAG) {
      MAIL_add_envelope_receiver(envelope, user);
      ++added;
    }
    if (log != nullptr) log->printf("user:%u\n", user);
  }

  AOM_set_value_tags(envelope, "contents", 1, &target);

  if (added == 0) return;
  // A refused send must not read as a delivered notice in the log; the
  // workflow itself goes on either way.
  const int status = MAIL_send_envelope(envelope);
  if (log != nullptr) {
    log->write(status == ITK_ok ? "send success\n" : "send error\n");
  }
}

}  // namespace dudiv::notify
