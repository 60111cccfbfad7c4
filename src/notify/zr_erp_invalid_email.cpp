// Invalidation notice "zr_erp_invalid_email": one notice mail per item
// revision among the root task's targets, whatever its type. It keeps no
// log.
#include "notify/notice_mail.h"
#include "registration/handlers.h"
#include "transfer/itk_support.h"

namespace {

void send_invalid_email(tag_t task) {
  dudiv::pref_values receiver_ids =
      dudiv::ask_preference(dudiv::names::kMailReceiverPreference);
  dudiv::tag_list targets =
      dudiv::ask_root_attachments(task, EPM_target_attachment);
  for (int k = 0; k < targets.count; ++k) {
    if (!dudiv::is_transfer_target(targets[k])) continue;
    dudiv::send_notice_mail(targets[k], receiver_ids, nullptr);
  }
}

}  // namespace

int erp_invalid_email(EPM_action_message_t msg) {
  try {
    send_invalid_email(msg.task);
  } catch (...) {
    // The workflow goes on whatever became of the mails.
  }
  return 0;
}
