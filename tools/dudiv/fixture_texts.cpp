#include "fixture_texts.h"

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <unordered_set>
#include <utility>

#include "fixture_input.h"
#include "names/names.h"
#include "text/server_text.h"

namespace dudiv::tool {
namespace {

// As the loader's refusals show a path: of one deeper than twice this many
// steps, the first and last steps around the number left out.
constexpr std::size_t kShownSteps = 20;
constexpr std::size_t kLongestStep = 200;  // bytes of a key in a path

constexpr char kPreferences[] = "preferences";
constexpr char kObjects[] = "objects";

// A key as a step of a path, cut at a character's start when it is long.
std::string key_text(const std::string& key) {
  if (key.size() <= kLongestStep) return shown(key);
  std::size_t end = kLongestStep;
  while (end > 0 && (static_cast<unsigned char>(key[end]) & 0xC0) == 0x80)
    --end;
  return shown(key.substr(0, end)) + "...";
}

// The SAX reader: the path is the stack of open containers, and a path is
// put into words only for a text that has no form.
class text_scan {
 public:
  explicit text_scan(fixture_texts* out)
      : out_(out), set_(text::charset_name(text::server_charset())) {}

  bool null() { return scalar(); }
  bool boolean(bool) { return scalar(); }
  bool number_integer(nlohmann::json::number_integer_t) { return scalar(); }
  bool number_unsigned(nlohmann::json::number_unsigned_t) { return scalar(); }
  bool number_float(nlohmann::json::number_float_t, const std::string&) {
    return scalar();
  }
  bool binary(nlohmann::json::binary_t&) { return scalar(); }
  bool string(std::string& value) {
    begin_value();
    if (!in_preferences()) {
      note(&rest_, path(open_.size()), value);
    } else if (open_.size() == 3 && !open_[2].object) {
      // A value of a preference's list; other shapes the load refuses.
      const std::string name = shown(open_[1].key);
      note(&preferences_,
           open_[1].key == names::kDbInfoPreference
               ? name + ": value " + std::to_string(open_[2].elements - 1)
               : name + ": " + shown(value),
           value);
    }
    return true;
  }
  bool start_object(std::size_t) {
    begin_value();
    open_.emplace_back();
    open_.back().object = true;
    return true;
  }
  bool key(std::string& key) {
    open_container& object = open_.back();
    if (object.keys == 1) {
      object.seen = std::make_unique<std::unordered_set<std::string>>();
      object.seen->insert(object.key);
    }
    // The load refuses a key given twice before any text.
    if (object.seen && !object.seen->insert(key).second) return false;
    ++object.keys;
    if (open_.size() == 2 && open_[0].object && open_[0].key == kObjects)
      out_->object_keys.push_back(key);
    if (!in_preferences() || open_.size() == 2)
      note(&rest_, path(open_.size() - 1) + " key " + key_text(key), key);
    object.key = std::move(key);
    return true;
  }
  bool end_object() {
    open_.pop_back();
    return true;
  }
  bool start_array(std::size_t) {
    begin_value();
    open_.emplace_back();
    return true;
  }
  bool end_array() {
    open_.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string&,
                   const nlohmann::detail::exception&) {
    return false;
  }

  void finish() {
    out_->without_form = std::move(preferences_);
    out_->without_form.insert(out_->without_form.end(), rest_.begin(),
                              rest_.end());
  }

 private:
  struct open_container {
    bool object = false;
    std::size_t elements = 0;  // of a list: begun so far
    std::size_t keys = 0;      // of an object: read so far
    std::string key;           // of an object: of the value being read
    // Of an object: its keys, kept from its second key on; most objects of
    // a fixture have one key or none.
    std::unique_ptr<std::unordered_set<std::string>> seen;
  };

  bool scalar() {
    begin_value();
    return true;
  }
  void begin_value() {
    if (!open_.empty() && !open_.back().object) ++open_.back().elements;
  }
  // Within $.preferences, an object: there only the preferences' names and
  // the values of their lists are read.
  bool in_preferences() const {
    return open_.size() >= 2 && open_[0].object &&
           open_[0].key == kPreferences && open_[1].object;
  }

  std::string step(std::size_t k) const {
    return open_[k].object ? "." + key_text(open_[k].key)
                           : "[" + std::to_string(open_[k].elements - 1) + "]";
  }
  // The path of the value being read in open container `depth`.
  std::string path(std::size_t depth) const {
    std::string out = "$";
    if (depth <= 2 * kShownSteps) {
      for (std::size_t k = 0; k < depth; ++k) out += step(k);
      return out;
    }
    for (std::size_t k = 0; k < kShownSteps; ++k) out += step(k);
    out += "...(" + std::to_string(depth - 2 * kShownSteps) + " levels)...";
    for (std::size_t k = depth - kShownSteps; k < depth; ++k) out += step(k);
    return out;
  }

  void note(std::vector<std::string>* lines, const std::string& where,
            const std::string& utf8_text) {
    const std::size_t at = text::first_without_form(utf8_text);
    if (at != 0) {
      lines->push_back(where + ": has no " + set_ + " form (character " +
                       std::to_string(at) + ")");
    }
  }

  fixture_texts* out_;
  const std::string set_;
  std::vector<open_container> open_;
  std::vector<std::string> preferences_;
  std::vector<std::string> rest_;
};

}  // namespace

fixture_texts read_fixture_texts(const std::string& path) {
  std::ifstream in(std::filesystem::u8path(path), std::ios::binary);
  if (!in) return {};
  std::ostringstream text;
  text << in.rdbuf();
  const std::string json = text.str();
  fixture_texts result;
  text_scan scan(&result);
  if (!nlohmann::json::sax_parse(json, &scan)) return {};
  scan.finish();
  result.read = true;
  return result;
}

}  // namespace dudiv::tool
