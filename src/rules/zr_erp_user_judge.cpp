// Ownership rule "对象拥有所有权": the workflow goes on only when every item
// revision among the root task's targets is owned by the logged-in user.
#include <cstdint>

#include "itk/itk_support.h"
#include "log/call_log.h"
#include "names/names.h"
#include "registration/handlers.h"
#include "text/server_texts.h"

namespace dudiv::rules {
namespace {

EPM_decision_t judge(tag_t task) {
  dudiv::itk::tag_list targets =
      dudiv::itk::ask_root_attachments(task, EPM_target_attachment);
  dudiv::itk::itk_block<char> user_name;
  tag_t user = NULLTAG;
  POM_get_user(user_name.out(), &user);
  for (int k = 0; k < targets.count; ++k) {
    if (!dudiv::itk::is_transfer_target(targets[k])) continue;
    tag_t owner = NULLTAG;
    // An owner that cannot be read is not the user's: the check fails
    // closed. Ownership is the very user object, compared by tag.
    if (AOM_ask_value_tag(targets[k], names::kOwningUser, &owner) != ITK_ok ||
        owner == NULLTAG || owner != user) {
      return EPM_nogo;
    }
  }
  return EPM_go;
}

}  // namespace
}  // namespace dudiv::rules

EPM_decision_t erp_user_judge(EPM_rule_message_t msg) {
  EPM_decision_t decision = EPM_nogo;
  try {
    const std::int64_t started = dudiv::log::now_milliseconds();
    decision = dudiv::rules::judge(msg.task);
    dudiv::log::record_rule_call(dudiv::text::kUserJudgeName.get(), started,
                                 decision == EPM_go,
                                 static_cast<int>(decision));
  } catch (...) {
    // Out of memory: the decision stands, only its record is lost.
  }
  return decision;
}
