// Transfer notice "zr_erp_send_email": one notice mail per revision of the
// site's ZR3_GCGGTZD type among the root task's targets, traced in the mail
// log.
#include <string>
#include <utility>

#include "itk/itk_support.h"
#include "log/append_log.h"
#include "log/call_log.h"
#include "notify/notice_mail.h"
#include "registration/handlers.h"

namespace dudiv::notify {
namespace {

void send_email(tag_t task, mail_tally* tally) {
  dudiv::log::append_log log(dudiv::log::mail_log_path());
  log.write("start\n");

  dudiv::itk::pref_values receiver_ids =
      dudiv::itk::ask_preference(dudiv::names::kMailReceiverPreference);
  log.write("load pref success\n");

  dudiv::itk::tag_list targets =
      dudiv::itk::ask_root_attachments(task, EPM_target_attachment);
  log.printf("att_count:%d\n", targets.count);

  for (int k = 0; k < targets.count; ++k) {
    if (!is_notice_target(targets[k])) continue;
    int sent = 0;
    std::string name =
        dudiv::notify::send_notice_mail(targets[k], receiver_ids, &log, &sent);
    tally->add(std::move(name), sent);
  }

  log.write("end");
  log.close();
}

}  // namespace
}  // namespace dudiv::notify

int erp_send_email(EPM_action_message_t msg) {
  try {
    const std::int64_t started = dudiv::log::now_milliseconds();
    dudiv::notify::mail_tally tally;
    dudiv::notify::send_email(msg.task, &tally);
    dudiv::notify::record_mail_call(dudiv::names::kSendEmailHandler, started,
                                    tally);
  } catch (...) {
    // The workflow goes on whatever became of the mails.
  }
  return 0;
}
