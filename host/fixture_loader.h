// The fixture loader: one UTF-8 JSON text to a complete model_store, every text
// converted to GBK. The format is docs/fixture-format.md.
//
// Called by server::load_fixture_*; builds a model of its own and touches no
// shared state, so a refused fixture changes nothing.
#ifndef DUDIV_HOST_FIXTURE_LOADER_H_
#define DUDIV_HOST_FIXTURE_LOADER_H_

#include <memory>
#include <string>
#include <string_view>

#include "model.h"

namespace dudiv::host {

// Throws fixture_error, "FILE: $.json.path: what is wrong", with `file_name`
// as FILE.
std::unique_ptr<model_store> load_fixture(std::string_view json,
                                          const std::string& file_name);

}  // namespace dudiv::host

#endif  // DUDIV_HOST_FIXTURE_LOADER_H_
