#include "fixture_input.h"

#include <exception>
#include <filesystem>
#include <optional>
#include <system_error>

#include "command.h"
#include "itk/itk.h"
#include "names/names.h"
#include "platform/platform.h"
#include "text/char_class.h"

namespace fs = std::filesystem;

namespace dudiv::tool {

void print(const std::string& text) {
  platform::write_standard_stream(platform::standard_stream::output, text);
}

void print_error(const std::string& text) {
  platform::write_standard_stream(platform::standard_stream::error, text);
}

void load_fixture(host::server& server, const std::string& path) {
  std::error_code error;
  // With an error_code, a path that cannot be examined gives false instead of throwing, so it is
  // refused like a missing file or a directory.
  if (!fs::is_regular_file(fs::u8path(path), error)) {
    throw refused(shown(path) + ": no such fixture file");
  }
  try {
    server.load_fixture_file(path);
  } catch (const host::fixture_error& e) {
    std::string message = e.what();
    // The path is put in front only when the message does not already contain the file's name, so
    // the name is not given twice.
    if (message.find(fs::u8path(path).filename().u8string()) ==
        std::string::npos) {
      message = path + ": " + message;
    }
    throw refused(shown(message));
  } catch (const std::exception& e) {
    throw refused(shown(path + ": " + e.what()));
  }
}

std::vector<std::string> preference_values(const char* name) {
  int count = 0;
  char** values = nullptr;
  // Both outputs start empty and the status is not looked at: a call that leaves them alone yields
  // an empty list.
  PREF_ask_char_values(name, &count, &values);
  std::vector<std::string> out;
  for (int k = 0; values != nullptr && k < count; ++k) {
    // A null entry becomes an empty string rather than being skipped, so the positions still match
    // the preference's.
    out.emplace_back(values[k] != nullptr ? values[k] : "");
  }
  if (values != nullptr) MEM_free(values);
  return out;
}

std::vector<const char*> pointers(const std::vector<std::string>& values) {
  std::vector<const char*> out;
  out.reserve(values.size());
  for (const std::string& value : values) out.push_back(value.c_str());
  return out;
}

transfer::erp_codes site_erp_codes(const erp_code_refusal& refused) {
  const std::vector<std::string> values =
      preference_values(names::kErpCodesPreference);
  const std::vector<const char*> texts = pointers(values);
  transfer::erp_codes::refusal heard;
  // An empty std::function throws when called, so `heard` is filled only when there is a callback
  // to pass on to.
  if (refused) {
    heard = [&](int position, const char* why) {
      // `position` counts from zero and indexes `values`, which gives the callback the original
      // text.
      refused(values[static_cast<std::size_t>(position)], why);
    };
  }
  return transfer::erp_codes::parse(static_cast<int>(texts.size()),
                                    texts.data(), heard);
}

bool user_exists(const std::string& user_id) {
  tag_t user = NULLTAG;
  // Both tests are needed: a call can succeed and still leave the tag null when nobody is found.
  return SA_find_user2(user_id.c_str(), &user) == ITK_ok && user != NULLTAG;
}

std::string utf8(const std::string& server_text) {
  return text::server_to_utf8_lossy(server_text);
}

void add_server_charset_option(CLI::App* app, std::string* name) {
  app->add_option("--server-charset", *name,
                  "the server's character set, GBK or UTF-8 (also "
                  "DUDIV_SERVER_CHARSET; default GBK)")
      ->type_name("NAME");
}

text::charset apply_server_charset(const std::string& option) {
  std::optional<text::charset> set;
  // An empty option counts as not given and falls back to the variable; a non-empty one wins
  // without the variable being read.
  if (!option.empty()) {
    set = text::charset_named(option);
    if (!set) {
      throw refused("--server-charset " + shown(option) +
                    ": must be GBK or UTF-8");
    }
  } else {
    const std::optional<std::string> value =
        platform::environment(text::kCharsetVariable);
    set = text::charset_named(value ? std::optional<std::string_view>(*value)
                                    : std::nullopt);
    if (!set) {
      throw refused(std::string(text::kCharsetVariable) + "=" + shown(*value) +
                    ": must be GBK or UTF-8");
    }
  }
  text::set_server_charset(*set);
  // Writes back the set's own name, whatever spelling was given, so that later readers of the
  // variable agree with the set applied above.
  platform::set_environment(text::kCharsetVariable, text::charset_name(*set));
  return *set;
}

std::string shown(std::string_view text) {
  std::string out;
  text::append_escaped(text::charset::utf8, text::destination::terminal, text,
                       &out);
  return out;
}

std::string shown_server(std::string_view server_text) {
  return shown(utf8(std::string(server_text)));
}

// Only adds an "s", so the noun must form its plural that way; zero gives "0 rows".
std::string plural(std::size_t n, const char* noun) {
  return std::to_string(n) + " " + noun + (n == 1 ? "" : "s");
}

}  // namespace dudiv::tool
