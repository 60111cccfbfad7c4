#include "text/gbk.h"

#include <iconv.h>

#include <cerrno>
#include <cstring>

namespace dudiv::text {
namespace {

// Code page 936 as Windows defines it; glibc names it CP936 (GBK plus the
// euro sign at 0x80).
constexpr const char* kGbk = "CP936";

class Converter {
 public:
  Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
  ~Converter() {
    if (ok()) iconv_close(cd_);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;
  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

  // Converts the whole input; false on an invalid or unconvertible sequence.
  bool run(const char* in, std::size_t in_len, std::string* out) {
    out->clear();
    if (!ok()) return false;
    char* src = const_cast<char*>(in);
    std::size_t left = in_len;
    char buffer[4096];
    while (left > 0) {
      char* dst = buffer;
      std::size_t room = sizeof buffer;
      std::size_t rc = iconv(cd_, &src, &left, &dst, &room);
      out->append(buffer, static_cast<std::size_t>(dst - buffer));
      if (rc == static_cast<std::size_t>(-1) && errno != E2BIG) return false;
      // glibc counts irreversible conversions in rc; with //TRANSLIT absent
      // they do not occur, but refuse them should a table produce one.
      if (rc != static_cast<std::size_t>(-1) && rc > 0) return false;
    }
    char* dst = buffer;
    std::size_t room = sizeof buffer;
    if (iconv(cd_, nullptr, nullptr, &dst, &room) ==
        static_cast<std::size_t>(-1))
      return false;
    out->append(buffer, static_cast<std::size_t>(dst - buffer));
    return true;
  }

 private:
  iconv_t cd_;
};

}  // namespace

bool utf8_to_gbk(std::string_view in, std::string* out) {
  Converter c(kGbk, "UTF-8");
  return c.run(in.data(), in.size(), out);
}

bool gbk_to_utf8(std::string_view in, std::string* out) {
  Converter c("UTF-8", kGbk);
  return c.run(in.data(), in.size(), out);
}

bool gbk_to_utf16(std::string_view in, std::u16string* out) {
  Converter c("UTF-16LE", kGbk);
  std::string bytes;
  if (!c.run(in.data(), in.size(), &bytes)) return false;
  out->assign(bytes.size() / 2, u'\0');
  std::memcpy(out->data(), bytes.data(), out->size() * 2);
  return true;
}

bool utf16_to_gbk(std::u16string_view in, std::string* out) {
  Converter c(kGbk, "UTF-16LE");
  return c.run(reinterpret_cast<const char*>(in.data()), in.size() * 2, out);
}

std::string gbk_to_utf8_lossy(std::string_view in) {
  std::string out;
  if (gbk_to_utf8(in, &out)) return out;
  out.clear();
  Converter c("UTF-8", kGbk);
  std::size_t i = 0;
  while (i < in.size()) {
    std::size_t len = static_cast<unsigned char>(in[i]) < 0x80 ? 1 : 2;
    if (i + len > in.size()) len = 1;
    std::string piece;
    if (c.run(in.data() + i, len, &piece)) {
      out += piece;
      i += len;
    } else {
      out += "\xEF\xBF\xBD";
      i += 1;
    }
  }
  return out;
}

}  // namespace dudiv::text
