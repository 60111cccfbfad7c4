#include "accounting.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

namespace dudiv::host {

void* Accounting::allocate(std::size_t size) {
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block == nullptr) throw std::bad_alloc();
  try {
    live_.emplace(block, generation_);
  } catch (...) {
    std::free(block);
    throw;
  }
  ++outstanding_;
  return block;
}

char* Accounting::string(std::string_view text) {
  char* block = static_cast<char*>(allocate(text.size() + 1));
  if (!text.empty()) std::memcpy(block, text.data(), text.size());
  block[text.size()] = '\0';
  return block;
}

char** Accounting::strings(const std::vector<std::string>& texts) {
  if (texts.empty()) return nullptr;
  std::size_t pointers = texts.size() * sizeof(char*);
  std::size_t size = pointers;
  for (const std::string& text : texts) size += text.size() + 1;
  char* block = static_cast<char*>(allocate(size));
  char** list = reinterpret_cast<char**>(block);
  char* next = block + pointers;
  for (std::size_t k = 0; k < texts.size(); ++k) {
    list[k] = next;
    std::memcpy(next, texts[k].c_str(), texts[k].size() + 1);
    next += texts[k].size() + 1;
  }
  return list;
}

tag_t* Accounting::tags(const std::vector<tag_t>& tags) {
  if (tags.empty()) return nullptr;
  tag_t* block = static_cast<tag_t*>(allocate(tags.size() * sizeof(tag_t)));
  std::memcpy(block, tags.data(), tags.size() * sizeof(tag_t));
  return block;
}

void Accounting::release(void* block) {
  if (block == nullptr) return;
  auto found = live_.find(block);
  if (found == live_.end()) {
    ++bad_frees_;
    return;
  }
  if (found->second == generation_) --outstanding_;
  live_.erase(found);
  std::free(block);
}

void Accounting::restart() {
  ++generation_;
  outstanding_ = 0;
  bad_frees_ = 0;
  calls_.fill(0);
}

}  // namespace dudiv::host
