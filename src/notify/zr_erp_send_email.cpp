#include "registration/handlers.h"

int erp_send_email(EPM_action_message_t /*msg*/) { return 0; }
