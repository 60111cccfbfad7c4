// Capture of standard output for the console text of handlers and
// registration (platform::output_capture redirects descriptor 1 itself, so
// text written by printf, TC_printf or a plain write is seen alike and in
// order).
#include "platform/platform.h"
#include "stand_in.h"

namespace dudiv::host {

std::string capture_stdout(const std::function<void()>& fn) {
  platform::output_capture capture;
  fn();
  return capture.finish();
}

}  // namespace dudiv::host
