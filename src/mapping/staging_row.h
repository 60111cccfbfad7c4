// One staging row of a transfer: its values, kept as the SQL string
// literals they become (",'v1','v2',..."), so a call holding many rows
// holds little more than their text.
//
// The BOM transfer holds every row of a structure until all walks are done
// (a 100,000-line structure is 200,000 rows), so a finished row gives back
// the room it reserved for further values (compact()), and the row itself
// is one owned buffer and its sizes.
#ifndef DUDIV_MAPPING_STAGING_ROW_H_
#define DUDIV_MAPPING_STAGING_ROW_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace dudiv::mapping {

class staging_row {
 public:
  staging_row() = default;
  staging_row(staging_row&&) noexcept = default;
  staging_row& operator=(staging_row&&) noexcept = default;

  void add(std::string_view value);
  int size() const { return count_; }

  // Gives back the room reserved for further values. Values may still be
  // added afterwards.
  void compact();

  // Marks the row as one that must not reach the ERP: a master-form value
  // without an ERP code, on the revision `revision` (its object_string).
  // Only the first such value is kept.
  void hold_back(std::string_view property, std::string_view display_value,
                 std::string_view revision);
  bool held_back() const { return held_ != nullptr; }
  const std::string& held_property() const { return held_->property; }
  const std::string& held_value() const { return held_->value; }
  const std::string& held_revision() const { return held_->revision; }

  // The value list of the row's insert statement, into *out (cleared first):
  // the same text build_value_list gives for these values.
  void value_list(std::int32_t batch_id, std::string* out) const;

  // The values as added, read back from their literals. For the `dudiv`
  // command, which shows the rows a walk holds; a transfer never asks.
  std::vector<std::string> values() const;

 private:
  void make_room(std::size_t bytes);

  // ",'v1','v2',...": size_ bytes of room_ in use.
  std::unique_ptr<char[]> text_;
  std::uint32_t size_ = 0;
  std::uint32_t room_ = 0;
  int count_ = 0;
  struct held {
    std::string property;
    std::string value;
    std::string revision;
  };
  std::unique_ptr<held> held_;
};

}  // namespace dudiv::mapping

#endif  // DUDIV_MAPPING_STAGING_ROW_H_
