// Invalidation notice "zr_erp_invalid_email": one notice mail per item
// revision among the root task's targets, whatever its type. It keeps no
// log.
#include <string>
#include <utility>

#include "itk/itk_support.h"
#include "log/call_log.h"
#include "notify/notice_mail.h"
#include "registration/handlers.h"

namespace dudiv::notify {
namespace {

void send_invalid_email(tag_t task, mail_tally* tally) {
  dudiv::itk::pref_values receiver_ids =
      dudiv::itk::ask_preference(dudiv::names::kMailReceiverPreference);
  dudiv::itk::tag_list targets =
      dudiv::itk::ask_root_attachments(task, EPM_target_attachment);
  for (int k = 0; k < targets.count; ++k) {
    if (!dudiv::itk::is_transfer_target(targets[k])) continue;
    int sent = 0;
    std::string name = dudiv::notify::send_notice_mail(targets[k], receiver_ids,
                                                       nullptr, &sent);
    tally->add(std::move(name), sent);
  }
}

}  // namespace
}  // namespace dudiv::notify

int erp_invalid_email(EPM_action_message_t msg) {
  try {
    const std::int64_t started = dudiv::log::now_milliseconds();
    dudiv::notify::mail_tally tally;
    dudiv::notify::send_invalid_email(msg.task, &tally);
    dudiv::notify::record_mail_call(dudiv::names::kInvalidEmailHandler, started,
                                    tally);
  } catch (...) {
    // The workflow goes on whatever became of the mails.
  }
  return 0;
}
