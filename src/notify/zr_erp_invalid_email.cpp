#include "registration/handlers.h"

int erp_invalid_email(EPM_action_message_t /*msg*/) { return 0; }
