// One staging row of a transfer: its values, kept as the SQL string
// literals they become, so a call holding many rows holds little more than
// their text.
#ifndef DUDIV_TRANSFER_STAGING_ROW_H_
#define DUDIV_TRANSFER_STAGING_ROW_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace dudiv {

class staging_row {
 public:
  void add(std::string_view value);
  int size() const { return count_; }

  // Marks the row as one that must not reach the ERP: a master-form value
  // without an ERP code. Only the first such value is kept.
  void hold_back(std::string_view property, std::string_view display_value);
  bool held_back() const { return held_ != nullptr; }
  const std::string& held_property() const { return held_->property; }
  const std::string& held_value() const { return held_->value; }

  // The value list of the row's insert statement, into *out (cleared first):
  // the same text build_value_list gives for these values.
  void value_list(std::int32_t batch_id, std::string* out) const;

 private:
  struct held {
    std::string property;
    std::string value;
  };
  std::string literals_;  // ",'v1','v2',..."
  int count_ = 0;
  std::unique_ptr<held> held_;
};

}  // namespace dudiv

#endif  // DUDIV_TRANSFER_STAGING_ROW_H_
