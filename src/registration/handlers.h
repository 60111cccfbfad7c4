// The seven workflow handlers of duDiv. Each is defined in the file of its
// subsystem; registration (registration.cpp) is the only caller that hands
// them to the workflow engine. None of them lets an exception escape.
#ifndef DUDIV_REGISTRATION_HANDLERS_H_
#define DUDIV_REGISTRATION_HANDLERS_H_

#include "itk/itk.h"

#ifdef __cplusplus
extern "C" {
#endif

int stock_send_erp(EPM_action_message_t msg);     // zr_stock_send_erp
int routing_send_erp(EPM_action_message_t msg);   // zr_routing_send_erp
int bom_send_erp(EPM_action_message_t msg);       // zr_bom_send_erp
int erp_send_email(EPM_action_message_t msg);     // zr_erp_send_email
int erp_invalid_email(EPM_action_message_t msg);  // zr_erp_invalid_email
EPM_decision_t erp_user_judge(EPM_rule_message_t msg);
EPM_decision_t erp_relation_judge(EPM_rule_message_t msg);

#ifdef __cplusplus
}
#endif

#endif  // DUDIV_REGISTRATION_HANDLERS_H_
