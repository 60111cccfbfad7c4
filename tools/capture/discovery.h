// The discovery: what the seven handlers read from the targets and
// references, found by their own reads. The transfers' read phases run
// with a listener of capture's (transfer/read_phases.h), which records each
// object and property read, each BOM view and line the walk takes (and
// reads the lines' properties in every form while their window is open),
// and each linked item; the mail and rule handlers' reads follow their own
// filters (notify/notice_mail.h, rules/rule_reads.h).
//
// Then the completion: each object found gets what a handler may read of
// it besides: its class, its item or revisions, its master forms, the
// properties that name it.
#ifndef DUDIV_CAPTURE_DISCOVERY_H_
#define DUDIV_CAPTURE_DISCOVERY_H_

#include "capture/captured_model.h"

namespace dudiv::capture {

// Fills `model` from model.targets, model.references and model.handlers
// (server text), in a logged-in session.
void discover(captured_model& model);

}  // namespace dudiv::capture

#endif  // DUDIV_CAPTURE_DISCOVERY_H_
