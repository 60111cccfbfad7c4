#include "capture/capture.h"

namespace dudiv::capture {

std::vector<std::string> default_handlers() { return {}; }

result run(const request&) { return {}; }

}  // namespace dudiv::capture
