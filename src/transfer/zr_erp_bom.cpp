#include "registration/handlers.h"

int bom_send_erp(EPM_action_message_t /*msg*/) { return 0; }
