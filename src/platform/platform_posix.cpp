#include <dlfcn.h>

#include "platform/platform.h"

namespace dudiv::platform {

void* find_process_function(const char* name) {
  return dlsym(RTLD_DEFAULT, name);
}

}  // namespace dudiv::platform
