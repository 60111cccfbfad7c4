// The library's three exported entry points. The server loads the library
// by its name "duDiv", calls duDiv_register_callbacks once, and later runs
// the module-initialisation exit, which registers the seven handlers.
#include <cstdio>

#include "registration/handlers.h"
#include "registration/itk.h"
#include "text/gbk_texts.h"

#define DUDIV_EXPORT extern "C" __attribute__((visibility("default")))

DUDIV_EXPORT int USERSERVICE_custom_register_methods(int* decision,
                                                     va_list args);
DUDIV_EXPORT int CUST_init_module(int* decision, va_list args);
DUDIV_EXPORT int duDiv_register_callbacks();

namespace {

struct HandlerRow {
  bool rule;
  const char* name;
  const char* description;
  EPM_action_handler_t action;
  EPM_rule_handler_t rule_fn;
  const char* line_ok;
  const char* line_failed;
};

// Workflow templates name the handlers by these names; the order is the
// order of the console lines a site sees at start-up.
const HandlerRow kHandlers[] = {
    {false, "zr_stock_send_erp", "zr_stock_send_erp", stock_send_erp, nullptr,
     dudiv::gbk::kRegStockOk, dudiv::gbk::kRegStockFail},
    {false, "zr_routing_send_erp", "zr_routing_send_erp", routing_send_erp,
     nullptr, dudiv::gbk::kRegRoutingOk, dudiv::gbk::kRegRoutingFail},
    {false, "zr_bom_send_erp", "zr_bom_send_erp", bom_send_erp, nullptr,
     dudiv::gbk::kRegBomOk, dudiv::gbk::kRegBomFail},
    {false, "zr_erp_send_email", "zr_erp_send_email", erp_send_email, nullptr,
     dudiv::gbk::kRegEmailOk, dudiv::gbk::kRegEmailFail},
    {false, "zr_erp_invalid_email", "zr_erp_invalid_email", erp_invalid_email,
     nullptr, dudiv::gbk::kRegInvalidEmailOk, dudiv::gbk::kRegInvalidEmailFail},
    {true, dudiv::gbk::kUserJudgeName, "zr_erp_user_judge", nullptr,
     erp_user_judge, dudiv::gbk::kRegUserJudgeOk,
     dudiv::gbk::kRegUserJudgeFail},
    {true, dudiv::gbk::kRelationJudgeName, "zr_erp_relation_judge", nullptr,
     erp_relation_judge, dudiv::gbk::kRegRelationJudgeOk,
     dudiv::gbk::kRegRelationJudgeFail},
};

}  // namespace

int USERSERVICE_custom_register_methods(int* /*decision*/, va_list /*args*/) {
  return ITK_ok;
}

int CUST_init_module(int* decision, va_list /*args*/) {
  *decision = ALL_CUSTOMIZATIONS;
  int status = ITK_ok;
  for (const HandlerRow& row : kHandlers) {
    status = row.rule ? EPM_register_rule_handler(row.name, row.description,
                                                  row.rule_fn)
                      : EPM_register_action_handler(row.name, row.description,
                                                    row.action);
    std::fputs(status == ITK_ok ? row.line_ok : row.line_failed, stdout);
  }
  // Only the last registration decides the result; the others show in
  // their console lines.
  return status;
}

int duDiv_register_callbacks() {
  CUSTOM_register_exit("duDiv", "USERSERVICE_register_methods",
                       USERSERVICE_custom_register_methods);
  return CUSTOM_register_exit("duDiv", "USER_gs_shell_init_module",
                              CUST_init_module);
}
