/*
 * Mails a notice about one object to the users listed by id, and writes the call log's record of a
 * mail handler's call. The envelope is created first, then given its receivers and the object, and
 * sent only if some user was found. The outcome goes back through *sent: 1 for sent, -1 for
 * refused, 0 for not attempted.
 */
#include "notify/notice_mail.h"

#include <string>

#include "log/call_log.h"
#include "names/names.h"
#include "text/server_texts.h"

namespace dudiv::notify {

bool is_notice_target(tag_t object) {
  const std::string class_name = itk::ask_class_name(object);
  return itk::contains(class_name, "ZR3_GCGGTZD") &&
         itk::is_transfer_class(class_name);
}

std::string send_notice_mail(tag_t target, const itk::pref_values& receiver_ids,
                             log::append_log* log, int* sent) {
  *sent = 0;
  const std::string name = itk::ask_string_value(target, names::kObjectString);
  const std::string subject = name + text::kMailMarker.get();

  tag_t envelope = NULLTAG;
  MAIL_create_envelope(subject.c_str(), "", &envelope);

  int added = 0;
  for (int k = 0; k < receiver_ids.count; ++k) {
    const char* id = receiver_ids.values[k];
    tag_t user = NULLTAG;
    if (SA_find_user2(id != nullptr ? id : "", &user) != ITK_ok) {
      // Whatever a failed lookup left here is discarded, so the id is skipped but still logged,
      // with the null tag.
      user = NULLTAG;
    }
    if (user != NULLTAG) {
      MAIL_add_envelope_receiver(envelope, user);
      ++added;
    }
    if (log != nullptr) log->printf("user:%u\n", user);
  }

  AOM_set_value_tags(envelope, "contents", 1, &target);

  // With no receiver *sent stays 0, which keeps this case apart from a refusal.
  if (added == 0) return name;
  // A refused send must not read as a delivered notice in the log; the
  // workflow itself goes on either way.
  const int status = MAIL_send_envelope(envelope);
  if (log != nullptr) {
    log->write(status == ITK_ok ? "send success\n" : "send error\n");
  }
  *sent = status == ITK_ok ? 1 : -1;
  return name;
}

void record_mail_call(const char* handler, std::int64_t started_ms,
                      const mail_tally& tally) {
  // Without a call log path no record is built.
  if (!log::call_log_path()) return;
  log::json_record record = log::call_record_head(handler, started_ms);
  // The result is 0 even when mails were refused; only mails_refused shows that.
  record.texts("targets", tally.targets)
      .number("mails_sent", tally.sent)
      .number("mails_refused", tally.refused)
      .number("result", 0);
  log::append_call_record(record.line());
}

}  // namespace dudiv::notify
