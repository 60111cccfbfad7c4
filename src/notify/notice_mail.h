// The notice mail of one target revision, shared by the transfer notice
// (zr_erp_send_email) and the invalidation notice (zr_erp_invalid_email).
#ifndef DUDIV_NOTIFY_NOTICE_MAIL_H_
#define DUDIV_NOTIFY_NOTICE_MAIL_H_

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "itk/itk.h"
#include "itk/itk_support.h"
#include "log/append_log.h"
#include "names/names.h"

namespace dudiv::notify {

// A target the transfer notice mails about: a revision (the revision
// filter) of the site's ZR3_GCGGTZD type. The invalidation notice takes
// every target that passes itk::is_transfer_target.
bool is_notice_target(tag_t object);

// One envelope for `target`: subject its object_string followed by the
// "(ERP传递)" marker, no message text, the users that `receiver_ids` name
// (looked up anew for this target, in order), and the target as its only
// contents. Sent only when at least one receiver was found.
//
// With a log, every id leaves "user:%u\n" (0 for an id that names no user)
// and a sent envelope "send success\n", or "send error\n" when the mail
// service refused it. Without one nothing is written.
//
// Gives the target's object_string and whether a mail went out (*sent:
// 0 none, 1 sent, -1 refused), for the call record.
std::string send_notice_mail(tag_t target, const itk::pref_values& receiver_ids,
                             log::append_log* log, int* sent);

// What one mail handler call did, for its record in DUDIV_CALL_LOG.
struct mail_tally {
  std::vector<std::string> targets;  // the object_strings read
  long sent = 0;
  long refused = 0;
  void add(std::string target, int sent_state) {
    targets.push_back(std::move(target));
    if (sent_state > 0) ++sent;
    if (sent_state < 0) ++refused;
  }
};
void record_mail_call(const char* handler, std::int64_t started_ms,
                      const mail_tally& tally);

}  // namespace dudiv::notify

#endif  // DUDIV_NOTIFY_NOTICE_MAIL_H_
