// What the two rule handlers read of the workflow's attachments, for the
// rules themselves and for a capture of what they read.
//
// The ownership rule reads names::kOwningUser (a tag) of every target that
// passes itk::is_transfer_target and compares it with POM_get_user's user;
// the reference rule reads names::kObjectName (stored) of every reference
// that is_dataset.
#ifndef DUDIV_RULES_RULE_READS_H_
#define DUDIV_RULES_RULE_READS_H_

#include "itk/itk.h"

namespace dudiv::rules {

// Whether the reference rule looks at `object`: its class name holds
// "Dataset" or "dataset".
bool is_dataset(tag_t object);

}  // namespace dudiv::rules

#endif  // DUDIV_RULES_RULE_READS_H_
