// The folder that receives a run's transfer log and mail log.
#ifndef DUDIV_TOOLS_DUDIV_OUT_DIR_H_
#define DUDIV_TOOLS_DUDIV_OUT_DIR_H_

#include <string>

namespace dudiv::tool {

// `chosen`: the folder to use, created when missing (an existing one is
// used as it is: the logs append). Empty: a new folder under the current
// one, dudiv-out-YYYYmmdd-HHMMSS, with -2, -3, ... when that exists.
// Returns the absolute path. Throws refused when `chosen` is not a folder,
// failed when a folder cannot be created.
std::string prepare_out_dir(const std::string& chosen);

}  // namespace dudiv::tool

#endif  // DUDIV_TOOLS_DUDIV_OUT_DIR_H_
