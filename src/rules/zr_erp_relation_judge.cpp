// Change-notice reference rule "引用带更改通知单": the workflow goes on only
// when a dataset whose name holds "ECN" is among the root task's references.
#include "registration/handlers.h"
#include "transfer/itk_support.h"

namespace {

EPM_decision_t judge(tag_t task) {
  dudiv::tag_list references =
      dudiv::ask_root_attachments(task, EPM_reference_attachment);
  for (int k = 0; k < references.count; ++k) {
    std::string class_name = dudiv::ask_class_name(references[k]);
    if (!dudiv::contains(class_name, "Dataset") &&
        !dudiv::contains(class_name, "dataset")) {
      continue;
    }
    if (dudiv::contains(dudiv::ask_string_value(references[k], "object_name"),
                        "ECN")) {
      return EPM_go;
    }
  }
  return EPM_nogo;
}

}  // namespace

EPM_decision_t erp_relation_judge(EPM_rule_message_t msg) {
  try {
    return judge(msg.task);
  } catch (...) {
    return EPM_nogo;
  }
}
