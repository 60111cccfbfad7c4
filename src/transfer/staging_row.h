// One staging row of a transfer: its values, kept as the SQL string
// literals they become, so a call holding many rows holds little more than
// their text.
//
// The literals live in one heap block with a small header; the row object
// itself is two pointers. The BOM transfer holds every row of a structure
// until all walks are done (a 100,000-line structure is 200,000 rows), so
// a finished row gives back the room it reserved for further values
// (compact()).
#ifndef DUDIV_TRANSFER_STAGING_ROW_H_
#define DUDIV_TRANSFER_STAGING_ROW_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace dudiv {

class staging_row {
 public:
  staging_row() = default;
  staging_row(staging_row&&) noexcept = default;
  staging_row& operator=(staging_row&&) noexcept = default;

  void add(std::string_view value);
  int size() const;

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

 private:
  struct block;  // header, then ",'v1','v2',..."
  struct block_free {
    void operator()(block* b) const noexcept;
  };
  void reserve_more(std::size_t bytes);

  std::unique_ptr<block, block_free> block_;
  struct held {
    std::string property;
    std::string value;
    std::string revision;
  };
  std::unique_ptr<held> held_;
};

}  // namespace dudiv

#endif  // DUDIV_TRANSFER_STAGING_ROW_H_
