/*
 * Turns a request into a finished fixture. run fills a captured_model with the request and the
 * site's preferences, discover adds what it finds, and write_fixture makes the text, report and
 * keys from it. The model is the one state these steps share, so their order matters. A preference
 * that cannot be read is recorded there as a fault and the capture goes on.
 */
#include "capture/capture.h"

#include <utility>

#include "capture/captured_model.h"
#include "capture/discovery.h"
#include "capture/fixture_writer.h"
#include "itk/itk_support.h"
#include "names/names.h"
#include "text/server_texts.h"

namespace dudiv::capture {
namespace {

void read_preferences(captured_model& model) {
  for (const char* name : names::kSitePreferences) {
    int count = 0;
    itk::itk_block<char*> values;
    const int status = PREF_ask_char_values(name, &count, values.out());
    if (status != ITK_ok) {
      failed_call failed;
      failed.call = "PREF_ask_char_values";
      // Ties the fault to this one preference name.
      failed.has_name = true;
      failed.name = name;
      failed.status = status;
      model.fail(failed);
      continue;
    }
    if (count <= 0 || !values) continue;  // unset: left out
    std::vector<std::string> texts;
    // A null entry is kept as "" so that the values after it keep their index.
    for (int k = 0; k < count; ++k)
      texts.emplace_back(values[k] != nullptr ? values[k] : "");
    model.preferences.emplace_back(name, std::move(texts));
  }
}

}  // namespace

std::vector<std::string> default_handlers() {
  return {text::kUserJudgeName.get(), text::kRelationJudgeName.get(),
          names::kStockHandler,       names::kBomHandler,
          names::kRoutingHandler,     names::kSendEmailHandler,
          names::kInvalidEmailHandler};
}

result run(const request& what) {
  captured_model model;
  model.targets = what.targets;
  model.references = what.references;
  model.handlers = what.handlers.empty() ? default_handlers() : what.handlers;
  read_preferences(model);
  discover(model);
  written_fixture written = write_fixture(model);
  result out;
  out.fixture = std::move(written.json);
  out.report = std::move(written.report);
  out.keys = std::move(written.keys);
  out.objects = model.objects().size();
  out.bom_lines = model.line_count();
  out.faults = written.faults;
  return out;
}

}  // namespace dudiv::capture
