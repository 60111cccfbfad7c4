// The library's three exported entry points. The server loads the library
// by its name "duDiv", calls duDiv_register_callbacks once, and later runs
// the module-initialisation exit, which registers the seven handlers.
#include <cstdio>
#include <optional>
#include <string>

#include "itk/itk.h"
#include "names/names.h"
#include "platform/platform.h"
#include "registration/handlers.h"
#include "text/server_text.h"
#include "text/server_texts.h"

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

namespace dudiv::registration {
namespace {

struct handler_row {
  bool rule;
  text::fixed_text name;  // the same bytes in both character sets but two
  const char* description;
  EPM_action_handler_t action;
  EPM_rule_handler_t rule_fn;
  text::fixed_text line_ok;
  text::fixed_text line_failed;
};

constexpr text::fixed_text ascii(const char* name) { return {name, name}; }

// Workflow templates name the handlers by these names; the order is the
// order of the console lines a site sees at start-up.
const handler_row kHandlers[] = {
    {false, ascii(names::kStockHandler), names::kStockHandler, stock_send_erp,
     nullptr, text::kRegStockOk, text::kRegStockFail},
    {false, ascii(names::kRoutingHandler), names::kRoutingHandler,
     routing_send_erp, nullptr, text::kRegRoutingOk, text::kRegRoutingFail},
    {false, ascii(names::kBomHandler), names::kBomHandler, bom_send_erp,
     nullptr, text::kRegBomOk, text::kRegBomFail},
    {false, ascii(names::kSendEmailHandler), names::kSendEmailHandler,
     erp_send_email, nullptr, text::kRegEmailOk, text::kRegEmailFail},
    {false, ascii(names::kInvalidEmailHandler), names::kInvalidEmailHandler,
     erp_invalid_email, nullptr, text::kRegInvalidEmailOk,
     text::kRegInvalidEmailFail},
    {true, text::kUserJudgeName, names::kUserJudgeDescription, nullptr,
     erp_user_judge, text::kRegUserJudgeOk, text::kRegUserJudgeFail},
    {true, text::kRelationJudgeName, names::kRelationJudgeDescription, nullptr,
     erp_relation_judge, text::kRegRelationJudgeOk,
     text::kRegRelationJudgeFail},
};

// The server's character set, read once, before anything registers: every
// text the handlers hold from then on is in it.
void choose_charset() {
  std::optional<text::charset> set = text::charset::gbk;
  try {
    const std::optional<std::string> value =
        platform::environment(text::kCharsetVariable);
    set = text::charset_named(value ? std::optional<std::string_view>(*value)
                                    : std::nullopt);
  } catch (...) {
    set = text::charset::gbk;
  }
  if (!set) {
    std::fputs(names::kCharsetRefused, stdout);
    set = text::charset::gbk;
  }
  text::set_server_charset(*set);
}

}  // namespace
}  // namespace dudiv::registration

int USERSERVICE_custom_register_methods(int* /*decision*/, va_list /*args*/) {
  return ITK_ok;
}

int CUST_init_module(int* decision, va_list /*args*/) {
  *decision = ALL_CUSTOMIZATIONS;
  int status = ITK_ok;
  for (const dudiv::registration::handler_row& row :
       dudiv::registration::kHandlers) {
    status = row.rule ? EPM_register_rule_handler(row.name.get(),
                                                  row.description, row.rule_fn)
                      : EPM_register_action_handler(
                            row.name.get(), row.description, row.action);
    std::fputs(status == ITK_ok ? row.line_ok.get() : row.line_failed.get(),
               stdout);
  }
  // Only the last registration decides the result; the others show in
  // their console lines.
  return status;
}

int duDiv_register_callbacks() {
  dudiv::registration::choose_charset();
  CUSTOM_register_exit("duDiv", "USERSERVICE_register_methods",
                       USERSERVICE_custom_register_methods);
  return CUSTOM_register_exit("duDiv", "USER_gs_shell_init_module",
                              CUST_init_module);
}
