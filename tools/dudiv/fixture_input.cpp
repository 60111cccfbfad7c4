#include "fixture_input.h"

#include <exception>
#include <filesystem>
#include <system_error>

#include "command.h"
#include "registration/itk.h"
#include "text/gbk.h"

namespace fs = std::filesystem;

namespace dudiv::tool {

void load_fixture(host::Server& server, const std::string& path) {
  std::error_code error;
  if (!fs::is_regular_file(path, error)) {
    throw refused(path + ": no such fixture file");
  }
  try {
    server.load_fixture_file(path);
  } catch (const host::FixtureError& e) {
    std::string message = e.what();
    if (message.find(fs::path(path).filename().string()) == std::string::npos) {
      message = path + ": " + message;
    }
    throw refused(message);
  } catch (const std::exception& e) {
    throw refused(path + ": " + e.what());
  }
}

std::vector<std::string> preference_values(const char* name) {
  int count = 0;
  char** values = nullptr;
  PREF_ask_char_values(name, &count, &values);
  std::vector<std::string> out;
  for (int k = 0; values != nullptr && k < count; ++k) {
    out.emplace_back(values[k] != nullptr ? values[k] : "");
  }
  if (values != nullptr) MEM_free(values);
  return out;
}

bool user_exists(const std::string& user_id) {
  tag_t user = NULLTAG;
  return SA_find_user2(user_id.c_str(), &user) == ITK_ok && user != NULLTAG;
}

std::string utf8(const std::string& gbk_text) {
  return text::gbk_to_utf8_lossy(gbk_text);
}

}  // namespace dudiv::tool
