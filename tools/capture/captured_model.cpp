/*
 * Keeps what a capture reads, each thing once: an object per tag, a property per name, a fault per
 * distinct call, a user per id. Each is looked up before it is appended, so a repeat changes
 * nothing and the order of first sight stays. The server is reached only through
 * read_property_forms.
 */
#include "capture/captured_model.h"

#include "itk/itk_support.h"

namespace dudiv::capture {

property_reads read_property_forms(tag_t object, const std::string& name) {
  property_reads reads;
  reads.name = name;
  {
    const itk::display_values values =
        itk::ask_display_values(object, name.c_str());
    reads.display_status = values.status;
    for (int k = 0; k < values.count; ++k)
      reads.display.emplace_back(values.at(k));
  }
  reads.ui = itk::ask_display_value(object, name.c_str(), &reads.ui_status);
  reads.stored =
      itk::ask_string_value(object, name.c_str(), &reads.stored_status);
  return reads;
}

// The name alone decides, so a read that failed is not tried again.
void property_set::read(tag_t owner, const std::string& name) {
  // An object has the few properties its mappings name: a short list.
  for (const property_reads& known : props_)
    if (known.name == name) return;
  props_.push_back(read_property_forms(owner, name));
}

object_record& captured_model::add(tag_t tag) {
  const auto found = index_.find(tag);
  if (found != index_.end()) return objects_[found->second];
  // Taken before the record is appended, so the size is its index: 0 for the first object.
  index_.emplace(tag, objects_.size());
  objects_.emplace_back();
  objects_.back().tag = tag;
  return objects_.back();
}

object_record* captured_model::find(tag_t tag) {
  const auto found = index_.find(tag);
  return found != index_.end() ? &objects_[found->second] : nullptr;
}

const object_record* captured_model::find(tag_t tag) const {
  const auto found = index_.find(tag);
  return found != index_.end() ? &objects_[found->second] : nullptr;
}

const line_record* captured_model::find_line(tag_t tag) const {
  const auto found = lines_.find(tag);
  return found != lines_.end() ? &found->second : nullptr;
}

void captured_model::fail(failed_call call) {
  // The "p" and "n" prefixes keep an absent field, "-", apart from an empty one, "p", or one that
  // holds "-", "p-".
  std::string key = call.call + '\n' + std::to_string(call.object) + '\n' +
                    (call.has_property ? "p" + call.property : "-") + '\n' +
                    (call.has_name ? "n" + call.name : "-") + '\n' +
                    std::to_string(call.status);
  if (!fault_keys_.insert(std::move(key)).second) return;
  faults_.push_back(std::move(call));
}

void captured_model::add_user(const std::string& id) {
  if (user_set_.insert(id).second) users_.push_back(id);
}

}  // namespace dudiv::capture
