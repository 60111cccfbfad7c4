// The fixture file dudiv-capture writes: whole or not at all. The text goes
// to a new file beside the output (same folder, a temporary name no other
// file holds), flushed to the disk, then renamed over the output in one
// step, so that a reader never sees half a fixture and a failed capture
// leaves the earlier file as it was. Never through a link.
#ifndef DUDIV_CAPTURE_OUTPUT_FILE_H_
#define DUDIV_CAPTURE_OUTPUT_FILE_H_

#include <string>

namespace dudiv::capture {

// Throws refused, naming --output and the path, when the path is a link
// (whatever it points to) or a folder: checked before the login, so that
// a capture does not run to be thrown away.
void check_output(const std::string& path);

// Writes `text` as the file `path` (UTF-8 path) as above. Throws refused as
// check_output does, failed naming the file and why when it cannot be
// written; the temporary file it made is removed then, and nothing else.
void write_output(const std::string& path, const std::string& text);

}  // namespace dudiv::capture

#endif  // DUDIV_CAPTURE_OUTPUT_FILE_H_
