// Small owners and readers over the ITK calls that every handler makes.
//
// ITK hands out lists and strings that the caller must pass to MEM_free;
// itk_block<T> does that on every way out. The readers follow the handlers'
// rule for data reads: a status is not examined, and a value that is not
// delivered is the empty string (or an empty list, or NULLTAG).
#ifndef DUDIV_ITK_ITK_SUPPORT_H_
#define DUDIV_ITK_ITK_SUPPORT_H_

#include <string>
#include <string_view>

#include "itk/itk.h"
#include "text/server_text.h"

namespace dudiv::itk {

// Owns one block handed out by ITK.
template <typename T>
class itk_block {
 public:
  itk_block() = default;
  ~itk_block() { reset(); }
  itk_block(const itk_block&) = delete;
  itk_block& operator=(const itk_block&) = delete;
  itk_block(itk_block&& other) noexcept : ptr_(other.ptr_) {
    other.ptr_ = nullptr;
  }
  itk_block& operator=(itk_block&& other) noexcept {
    if (this != &other) {
      reset();
      ptr_ = other.ptr_;
      other.ptr_ = nullptr;
    }
    return *this;
  }

  // For the out-argument of an ITK call; releases what was held.
  T** out() {
    reset();
    return &ptr_;
  }
  T* get() const { return ptr_; }
  T& operator[](int k) const { return ptr_[k]; }
  explicit operator bool() const { return ptr_ != nullptr; }
  void reset() {
    if (ptr_ != nullptr) MEM_free(ptr_);
    ptr_ = nullptr;
  }

 private:
  T* ptr_ = nullptr;
};

// A list of tags and its count, as EPM_ask_attachments and the like give.
struct tag_list {
  int count = 0;
  itk_block<tag_t> tags;
  tag_t operator[](int k) const { return tags[k]; }
};

// A preference's values (PREF_ask_char_values). Unset or unreadable: none.
struct pref_values {
  int count = 0;
  itk_block<char*> values;
  const char* const* data() const { return values.get(); }
  std::string_view at(int k) const {
    return values[k] != nullptr ? std::string_view(values[k]) : "";
  }
};

pref_values ask_preference(const char* name);

// The attachments of the root task of `task` (attachment type 1 or 3).
tag_list ask_root_attachments(tag_t task, int attachment_type);

// The class name of the object's type; "" when not delivered.
std::string ask_class_name(tag_t object);

// Substring test on server text (class names, object names),
// case-sensitive and character-aware (text::contains).
inline bool contains(std::string_view text, std::string_view part) {
  return text::contains(text, part);
}

// The revision filter: an item revision the handlers work on. The class
// name holds "Revision" or "revision" and none of "Master", "master",
// "BOM", "bom".
bool is_transfer_class(std::string_view class_name);
bool is_transfer_target(tag_t object);

// The first object related to `revision` by `relation`; NULLTAG when none.
tag_t first_secondary(tag_t revision, tag_t relation);
// Every object related to `primary` by `relation`, in relation order.
tag_list ask_secondaries(tag_t primary, tag_t relation);

// One property read that keeps what the call said: its status, and whether
// a value was delivered at all (`returned`; `text` is then "" or the value).
struct read_value {
  std::string text;
  bool returned = false;
  int status = ITK_ok;
};
// AOM_ask_value_string (`stored`) or AOM_UIF_ask_value.
read_value read_property(tag_t object, const std::string& property,
                         bool stored);

// Every display value of a property (AOM_ask_displayable_values): count 0
// when none was delivered.
struct display_values {
  int status = ITK_ok;
  int count = 0;
  itk_block<char*> values;
  std::string_view at(int k) const {
    return values[k] != nullptr ? std::string_view(values[k]) : "";
  }
};
display_values ask_display_values(tag_t object, const char* property);

// First display value of AOM_ask_displayable_values; "" when none.
std::string ask_first_displayable(tag_t object, const char* property);
// The same, telling a value that was given (possibly "") from none: false,
// and *value "", when the call gave no display value.
// *status, when given, gets the call's status.
bool ask_first_displayable(tag_t object, const char* property,
                           std::string* value, int* status = nullptr);
// AOM_UIF_ask_value; "" when not delivered. *status gets the call's status.
std::string ask_display_value(tag_t object, const char* property,
                              int* status = nullptr);
// The same, telling a value that was given from none (false, *value "").
bool ask_display_value(tag_t object, const char* property, std::string* value,
                       int* status);
// AOM_ask_value_string; "" when not delivered.
std::string ask_string_value(tag_t object, const char* property,
                             int* status = nullptr);

}  // namespace dudiv::itk

#endif  // DUDIV_ITK_ITK_SUPPORT_H_
