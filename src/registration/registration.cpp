// The library's three exported entry points. The server loads the library
// by its name "duDiv", calls duDiv_register_callbacks once, and later runs
// the module-initialisation exit, which registers the seven handlers.
#include <cstdio>

#include "registration/handlers.h"
#include "registration/itk.h"
#include "registration/names.h"
#include "text/gbk_texts.h"

// The three entry points are all that leaves the library.
#if defined(_WIN32)
#define DUDIV_EXPORT extern "C" __declspec(dllexport)
#else
#define DUDIV_EXPORT extern "C" __attribute__((visibility("default")))
#endif

DUDIV_EXPORT int USERSERVICE_custom_register_methods(int* decision,
                                                     va_list args);
DUDIV_EXPORT int CUST_init_module(int* decision, va_list args);
DUDIV_EXPORT int duDiv_register_callbacks();

namespace {

using namespace dudiv;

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
    {false, names::kStockHandler, names::kStockHandler, stock_send_erp, nullptr,
     gbk::kRegStockOk, gbk::kRegStockFail},
    {false, names::kRoutingHandler, names::kRoutingHandler, routing_send_erp,
     nullptr, gbk::kRegRoutingOk, gbk::kRegRoutingFail},
    {false, names::kBomHandler, names::kBomHandler, bom_send_erp, nullptr,
     gbk::kRegBomOk, gbk::kRegBomFail},
    {false, names::kSendEmailHandler, names::kSendEmailHandler, erp_send_email,
     nullptr, gbk::kRegEmailOk, gbk::kRegEmailFail},
    {false, names::kInvalidEmailHandler, names::kInvalidEmailHandler,
     erp_invalid_email, nullptr, gbk::kRegInvalidEmailOk,
     gbk::kRegInvalidEmailFail},
    {true, gbk::kUserJudgeName, names::kUserJudgeDescription, nullptr,
     erp_user_judge, gbk::kRegUserJudgeOk, gbk::kRegUserJudgeFail},
    {true, gbk::kRelationJudgeName, names::kRelationJudgeDescription, nullptr,
     erp_relation_judge, gbk::kRegRelationJudgeOk, gbk::kRegRelationJudgeFail},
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
