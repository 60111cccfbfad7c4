#include "registration/handlers.h"

int routing_send_erp(EPM_action_message_t /*msg*/) { return 0; }
