// The platform seam: everything the library and the stand-in do that
// differs between Linux and Windows lives behind these functions, one
// implementation file per platform (platform_posix.cpp,
// platform_windows.cpp). No other file of the tree includes a platform
// header.
//
// Every function is thread-safe and keeps no state between calls.
#ifndef DUDIV_PLATFORM_PLATFORM_H_
#define DUDIV_PLATFORM_PLATFORM_H_

namespace dudiv::platform {

// A function that the process's executable or one of its loaded libraries
// exports under `name`; nullptr when none does.
void* find_process_function(const char* name);

}  // namespace dudiv::platform

#endif  // DUDIV_PLATFORM_PLATFORM_H_
