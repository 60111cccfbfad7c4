#include "mapping/staging_row.h"

#include <cstring>
#include <limits>
#include <stdexcept>
#include <utility>

#include "mapping/statement.h"

namespace dudiv::mapping {
namespace {

constexpr std::size_t kFirstRoom = 64;

}  // namespace

void staging_row::make_room(std::size_t bytes) {
  if (bytes <= room_ - size_) return;
  if (bytes > std::numeric_limits<std::uint32_t>::max() - size_)
    throw std::length_error("staging row too long");
  // Doubling keeps a row of many values linear to build.
  std::size_t room =
      room_ < kFirstRoom / 2 ? kFirstRoom : 2 * std::size_t{room_};
  if (room < size_ + bytes) room = size_ + bytes;
  if (room > std::numeric_limits<std::uint32_t>::max())
    room = std::numeric_limits<std::uint32_t>::max();
  std::unique_ptr<char[]> grown(new char[room]);
  if (size_ != 0) std::memcpy(grown.get(), text_.get(), size_);
  text_ = std::move(grown);
  room_ = static_cast<std::uint32_t>(room);
}

void staging_row::add(std::string_view value) {
  const std::size_t bytes = 1 + sql_literal_size(value);
  make_room(bytes);
  char* out = text_.get() + size_;
  *out++ = ',';
  write_sql_literal(value, out);
  size_ += static_cast<std::uint32_t>(bytes);
  ++count_;
}

void staging_row::compact() {
  if (room_ == size_) return;
  std::unique_ptr<char[]> exact(size_ != 0 ? new char[size_] : nullptr);
  if (size_ != 0) std::memcpy(exact.get(), text_.get(), size_);
  text_ = std::move(exact);
  room_ = size_;
}

void staging_row::hold_back(std::string_view property,
                            std::string_view display_value,
                            std::string_view revision) {
  if (held_ == nullptr)
    held_.reset(new held{std::string(property), std::string(display_value),
                         std::string(revision)});
}

void staging_row::value_list(std::int32_t batch_id, std::string* out) const {
  out->clear();
  append_sql_literal(std::to_string(batch_id), out);
  out->push_back(',');
  append_sql_literal(std::to_string(kRowStatus), out);
  if (size_ != 0) out->append(text_.get(), size_);
  out->push_back(')');
}

std::vector<std::string> staging_row::values() const {
  std::vector<std::string> out;
  out.reserve(static_cast<std::size_t>(count_));
  // Each value is ",'" then its text with every quote doubled, then "'".
  std::size_t at = 0;
  while (at < size_) {
    at += 2;  // the comma and the opening quote
    std::string value;
    while (at < size_) {
      const char c = text_[at++];
      if (c != '\'') {
        value.push_back(c);
      } else if (at < size_ && text_[at] == '\'') {
        value.push_back('\'');
        ++at;
      } else {
        break;  // the closing quote
      }
    }
    out.push_back(std::move(value));
  }
  return out;
}

}  // namespace dudiv::mapping
