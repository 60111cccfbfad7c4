// The captured model written as a fixture (docs/fixture-format.md): each
// object under a key made of what was read of it, each property in the
// fixture's form of what its three reads gave, the structure the walk
// took as BOM views and lines, the failed calls as faults and their error
// texts, and the report a person reads.
#ifndef DUDIV_CAPTURE_FIXTURE_WRITER_H_
#define DUDIV_CAPTURE_FIXTURE_WRITER_H_

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "capture/captured_model.h"

namespace dudiv::capture {

struct written_fixture {
  std::string json;                 // UTF-8, pretty, ending in "\n"
  std::vector<std::string> report;  // UTF-8, escaped for a terminal
  std::map<tag_t, std::string> keys;
  std::size_t properties = 0;
  std::size_t faults = 0;
};

// Gives every object its key, then writes the fixture. May add faults to
// `model` (a property read that failed alone) and ask the server for the
// failing statuses' error texts.
written_fixture write_fixture(captured_model& model);

}  // namespace dudiv::capture

#endif  // DUDIV_CAPTURE_FIXTURE_WRITER_H_
