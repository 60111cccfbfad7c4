// One staging row of a transfer: its values, kept as they were added, each
// after its length, in one owned block, so that a call holding many rows
// holds little more than their text.
//
// The BOM transfer holds every row of a structure until all walks are done
// (a 100,000-line structure is 200,000 rows), and its values are often a
// few bytes each, so the fixed cost of a row is what counts: the row itself
// is one pointer; its block begins with one word (the bytes of the values,
// whether the block has room beyond them, whether the row is held back),
// and each value's length takes one byte below 128 bytes. A finished row
// gives back the room it reserved for further values (compact()).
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
  staging_row(staging_row&& other) noexcept = default;
  staging_row& operator=(staging_row&& other) noexcept;
  ~staging_row();

  // Throws std::length_error when the row's values would pass 1 GiB.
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
  bool held_back() const;
  const std::string& held_property() const { return held_record()->property; }
  const std::string& held_value() const { return held_record()->value; }
  const std::string& held_revision() const { return held_record()->revision; }

  // The value list of the row's insert statement, into *out (cleared first):
  // the same text build_value_list gives for these values.
  void value_list(std::int32_t batch_id, std::string* out) const;

  // The values as added. For the `dudiv` command and the host's observer,
  // which show the rows; the statement is built by value_list.
  std::vector<std::string> values() const;

 private:
  struct held {
    std::string property;
    std::string value;
    std::string revision;
  };
  std::uint32_t word() const;
  void set_word(std::uint32_t word);
  held* held_record() const;
  // Where the values begin: after the word, and the held record's address
  // when there is one.
  std::size_t values_at() const;
  // A new block of `prefix` bytes before the values and `room` for them,
  // with the word, the held record's address and the values moved over.
  void reallocate(std::size_t prefix, std::size_t room);
  void free_block();  // the held record with it

  std::unique_ptr<char[]> block_;
};

}  // namespace dudiv::mapping

#endif  // DUDIV_MAPPING_STAGING_ROW_H_
