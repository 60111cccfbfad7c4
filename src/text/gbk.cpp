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
    return append(in, in_len, out);
  }

  // Converts the whole input to the end of *out.
  bool append(const char* in, std::size_t in_len, std::string* out) {
    if (!ok()) return false;
    // A conversion that failed before may have left a partial state.
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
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

class gbk_converter::conversion : public Converter {
 public:
  using Converter::Converter;
};

gbk_converter::gbk_converter() = default;

gbk_converter::~gbk_converter() {
  delete utf16_;
  delete utf8_;
}

namespace {

// GBK is ASCII below 0x80. A byte from 0x81 to 0xFE leads a two-byte
// character whose second byte may lie in the ASCII range, so a run of
// non-ASCII text takes that byte with it; 0x80 and 0xFF stand alone and
// are left to the conversion to accept or refuse.
template <typename Ascii, typename Other>
bool by_runs(std::string_view in, Ascii ascii, Other other) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(in.data());
  const std::size_t n = in.size();
  std::size_t at = 0;
  while (at < n) {
    std::size_t start = at;
    while (at < n && bytes[at] < 0x80) ++at;
    if (at > start) ascii(in.data() + start, at - start);
    if (at == n) break;
    start = at;
    while (at < n && bytes[at] >= 0x80)
      at += bytes[at] >= 0x81 && bytes[at] <= 0xFE ? 2 : 1;
    if (at > n) at = n;  // a lead byte at the end: the conversion refuses it
    if (!other(in.data() + start, at - start)) return false;
  }
  return true;
}

}  // namespace

bool gbk_converter::to_utf16(std::string_view in, std::u16string* out) {
  out->clear();
  out->reserve(in.size());
  std::string units;
  return by_runs(
      in,
      [out](const char* ascii, std::size_t length) {
        for (std::size_t k = 0; k < length; ++k)
          out->push_back(static_cast<char16_t>(ascii[k]));
      },
      [this, out, &units](const char* run, std::size_t length) {
        if (utf16_ == nullptr) utf16_ = new conversion("UTF-16LE", kGbk);
        units.clear();
        if (!utf16_->append(run, length, &units)) return false;
        const std::size_t first = out->size();
        out->resize(first + units.size() / 2);
        std::memcpy(out->data() + first, units.data(),
                    (out->size() - first) * 2);
        return true;
      });
}

bool gbk_converter::to_utf8(std::string_view in, std::string* out) {
  out->clear();
  out->reserve(in.size() + in.size() / 2);
  return by_runs(
      in,
      [out](const char* ascii, std::size_t length) {
        out->append(ascii, length);
      },
      [this, out](const char* run, std::size_t length) {
        if (utf8_ == nullptr) utf8_ = new conversion("UTF-8", kGbk);
        return utf8_->append(run, length, out);
      });
}

bool contains(std::string_view text, std::string_view part) {
  const std::size_t n = text.size();
  if (part.size() > n) return false;
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  for (std::size_t at = 0; at + part.size() <= n;) {
    if (text.compare(at, part.size(), part) == 0) return true;
    at += bytes[at] >= 0x81 && bytes[at] <= 0xFE ? 2 : 1;
  }
  return false;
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
