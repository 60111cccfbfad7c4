// Change-notice reference rule "引用带更改通知单": the workflow goes on only
// when a dataset whose name holds "ECN" is among the root task's references.
#include <cstdint>

#include "itk/itk_support.h"
#include "log/call_log.h"
#include "names/names.h"
#include "registration/handlers.h"
#include "rules/rule_reads.h"
#include "text/server_texts.h"

namespace dudiv::rules {
namespace {

EPM_decision_t judge(tag_t task) {
  dudiv::itk::tag_list references =
      dudiv::itk::ask_root_attachments(task, EPM_reference_attachment);
  for (int k = 0; k < references.count; ++k) {
    if (!is_dataset(references[k])) continue;
    if (dudiv::itk::contains(
            dudiv::itk::ask_string_value(references[k], names::kObjectName),
            "ECN")) {
      return EPM_go;
    }
  }
  return EPM_nogo;
}

}  // namespace
}  // namespace dudiv::rules

EPM_decision_t erp_relation_judge(EPM_rule_message_t msg) {
  EPM_decision_t decision = EPM_nogo;
  try {
    const std::int64_t started = dudiv::log::now_milliseconds();
    decision = dudiv::rules::judge(msg.task);
    dudiv::log::record_rule_call(dudiv::text::kRelationJudgeName.get(), started,
                                 decision == EPM_go,
                                 static_cast<int>(decision));
  } catch (...) {
    // Out of memory: the decision stands, only its record is lost.
  }
  return decision;
}
