/*
 * Translates between the bytes of TDS messages and the peer's requests and answers. Incoming
 * payloads are read through `reader`, which throws protocol_error when a field runs past the end;
 * outgoing tokens are built as strings, which `packets` cuts to size and gives headers. Text is
 * UTF-8 inside the peer and UTF-16LE on the wire, with one conversion function for each direction.
 * batch_text and parse_rpc need the connection's TDS version, which parse_login7 reads, so the
 * login has to come first.
 */
#include "tds_wire.h"

#include <algorithm>
#include <cstdio>

namespace dudiv::tds_peer {
namespace {

void put_u8(std::string* out, std::uint8_t v) {
  out->push_back(static_cast<char>(v));
}
// Low byte first: 0x0102 goes out as 02 01. The wider writers are built from the two-byte ones.
void put_u16le(std::string* out, std::uint16_t v) {
  put_u8(out, static_cast<std::uint8_t>(v));
  put_u8(out, static_cast<std::uint8_t>(v >> 8));
}
void put_u16be(std::string* out, std::uint16_t v) {
  put_u8(out, static_cast<std::uint8_t>(v >> 8));
  put_u8(out, static_cast<std::uint8_t>(v));
}
void put_u32le(std::string* out, std::uint32_t v) {
  put_u16le(out, static_cast<std::uint16_t>(v));
  put_u16le(out, static_cast<std::uint16_t>(v >> 16));
}
void put_u32be(std::string* out, std::uint32_t v) {
  put_u16be(out, static_cast<std::uint16_t>(v >> 16));
  put_u16be(out, static_cast<std::uint16_t>(v));
}
void put_u64le(std::string* out, std::uint64_t v) {
  put_u32le(out, static_cast<std::uint32_t>(v));
  put_u32le(out, static_cast<std::uint32_t>(v >> 32));
}

// A length-prefixed UTF-16 text: B_VARCHAR (a byte of characters) or
// US_VARCHAR (two bytes), cut to what the prefix can count.
void put_b_varchar(std::string* out, std::string_view utf8) {
  std::string units = utf16le_of_utf8(utf8);
  // Two bytes a unit, so 255 units are 510 bytes. The prefix counts units, not bytes: "abc" is 3
  // followed by six bytes.
  units.resize(std::min<std::size_t>(units.size(), 255 * 2));
  put_u8(out, static_cast<std::uint8_t>(units.size() / 2));
  out->append(units);
}
void put_us_varchar(std::string* out, std::string_view utf8) {
  std::string units = utf16le_of_utf8(utf8);
  units.resize(std::min<std::size_t>(units.size(), 65535 * 2));
  put_u16le(out, static_cast<std::uint16_t>(units.size() / 2));
  out->append(units);
}

// A token with a two-byte length of what follows it.
std::string with_length(std::uint8_t token, const std::string& body) {
  std::string out;
  put_u8(&out, token);
  put_u16le(&out, static_cast<std::uint16_t>(body.size()));
  out.append(body);
  return out;
}

// Chinese_PRC_CI_AS: code page 936, as a staging database is made.
constexpr unsigned char kCollation[5] = {0x04, 0x08, 0xD0, 0x00, 0x00};

// Reads a message front to back; every read past its end is a protocol
// error.
class reader {
 public:
  // Keeps a view, not a copy, so the message must outlive the reader.
  explicit reader(std::string_view bytes) : bytes_(bytes) {}
  std::size_t left() const { return bytes_.size() - at_; }
  std::size_t at() const { return at_; }
  std::string_view take(std::size_t n) {
    // Compared with what is left, not by adding n to at_, which could wrap for a huge n.
    if (n > left()) throw protocol_error("a message ends early");
    std::string_view piece = bytes_.substr(at_, n);
    at_ += n;
    return piece;
  }
  std::uint8_t u8() { return static_cast<std::uint8_t>(take(1)[0]); }
  std::uint16_t u16le() {
    std::string_view b = take(2);
    // Goes through unsigned char, because a signed char of 0x80 or more would spread its sign over
    // the high bits.
    return static_cast<std::uint16_t>(static_cast<unsigned char>(b[0]) |
                                      static_cast<unsigned char>(b[1]) << 8);
  }
  std::uint32_t u32le() {
    // Read in a statement of its own: the operands of "|" may be evaluated in either order, which
    // could swap the halves.
    std::uint32_t low = u16le();
    return low | static_cast<std::uint32_t>(u16le()) << 16;
  }
  std::uint64_t u64le() {
    std::uint64_t low = u32le();
    return low | static_cast<std::uint64_t>(u32le()) << 32;
  }

 private:
  std::string_view bytes_;
  std::size_t at_ = 0;
};

// Expects a code point that is no surrogate; utf8_of_utf16le replaces those first. U+4E2D takes
// the three-byte form, E4 B8 AD.
void append_utf8(std::string* out, char32_t c) {
  if (c < 0x80) {
    out->push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (c >> 6)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (c >> 12)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (c >> 18)));
    out->push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

void append_utf16le(std::string* out, char32_t c) {
  if (c >= 0x10000) {
    // U+1F600 leaves 0xF600, whose upper ten bits make D83D and lower ten DE00.
    c -= 0x10000;
    put_u16le(out, static_cast<std::uint16_t>(0xD800 + (c >> 10)));
    put_u16le(out, static_cast<std::uint16_t>(0xDC00 + (c & 0x3FF)));
  } else {
    put_u16le(out, static_cast<std::uint16_t>(c));
  }
}

// A LOGIN7 text: its offset and length (in characters) at `field`.
std::string login_text(std::string_view payload, std::size_t field) {
  // The offset found at `field` counts from the start of the message, so each text gets a reader
  // of its own.
  reader r(payload);
  r.take(field);
  const std::size_t offset = r.u16le();
  const std::size_t chars = r.u16le();
  // The first test keeps the subtraction in the second from wrapping.
  if (offset > payload.size() || chars * 2 > payload.size() - offset)
    throw protocol_error("a LOGIN7 text lies outside the message");
  return utf8_of_utf16le(payload.substr(offset, chars * 2));
}

// Leaves out the ALL_HEADERS that TDS 7.2 and later put before a batch's
// text or an RPC's name.
void skip_all_headers(reader* r, std::uint32_t tds_version) {
  if (tds_version < 0x72000000) return;
  // The total includes its own four bytes, so 4 means no headers and 22 leaves 18 to skip.
  const std::uint32_t total = r->u32le();
  if (total < 4 || total - 4 > r->left())
    throw protocol_error("an ALL_HEADERS length is out of range");
  r->take(total - 4);
}

std::string integer_text(std::string_view bytes) {
  // Expects one to eight little-endian bytes; parameter_value catches a length of zero beforehand.
  // FE FF gives 0xFFFE, whose bit 15 is set, so the upper 48 bits are filled and the text is -2.
  std::uint64_t v = 0;
  for (std::size_t k = bytes.size(); k-- > 0;)
    v = v << 8 | static_cast<unsigned char>(bytes[k]);
  // Sign-extended from the value's own width.
  const unsigned bits = static_cast<unsigned>(bytes.size() * 8);
  // A full 64-bit value needs no filling, and shifting by 64 would be undefined.
  if (bits < 64 && (v >> (bits - 1)) != 0) v |= ~std::uint64_t{0} << bits;
  return std::to_string(static_cast<std::int64_t>(v));
}

// One RPC parameter's value, after its TYPE_INFO.
std::optional<std::string> parameter_value(reader* r) {
  // Has to consume the parameter exactly, since parse_rpc reads the next one from where this
  // stops. nullopt stands for NULL.
  const std::uint8_t type = r->u8();
  switch (type) {
    case 0x30:  // TINYINT
      return std::to_string(r->u8());
    case 0x32:  // BIT
      return std::to_string(r->u8());
    case 0x34:  // SMALLINT
      return integer_text(r->take(2));
    case 0x38:  // INT
      return integer_text(r->take(4));
    case 0x7F:  // BIGINT
      return integer_text(r->take(8));
    case 0x26:    // INTN
    case 0x68: {  // BITN
      r->u8();    // its size
      const std::uint8_t length = r->u8();
      if (length == 0) return std::nullopt;
      // A one-byte integer is a TINYINT, which has no sign: FF is 255, where integer_text would
      // give -1.
      if (type == 0x68 || length == 1)
        return std::to_string(static_cast<unsigned char>(r->take(1)[0]));
      return integer_text(r->take(length));
    }
    case 0xE7:    // NVARCHAR
    case 0xEF:    // NCHAR
    case 0xA7:    // VARCHAR
    case 0xAF: {  // CHAR
      const bool wide = type == 0xE7 || type == 0xEF;
      const std::uint16_t max_length = r->u16le();
      r->take(5);  // the collation
      std::string bytes;
      if (max_length == 0xFFFF) {
        // (MAX): partly length-prefixed chunks up to a chunk of none.
        const std::uint64_t total = r->u64le();
        // All ones marks NULL. Any other total is not relied on, as the chunks themselves say
        // where the value ends.
        if (total == ~std::uint64_t{0}) return std::nullopt;
        for (std::uint32_t chunk; (chunk = r->u32le()) != 0;)
          bytes.append(r->take(chunk));
      } else {
        const std::uint16_t length = r->u16le();
        // 0xFFFF marks NULL, while a length of 0 is an empty text.
        if (length == 0xFFFF) return std::nullopt;
        bytes = std::string(r->take(length));
      }
      // Decoded only once joined, since a chunk may end inside a character. VARCHAR and CHAR bytes
      // are passed on as they came.
      return wide ? utf8_of_utf16le(bytes) : bytes;
    }
    default: {
      char hex[8];
      std::snprintf(hex, sizeof hex, "0x%02X", type);
      // The layout of an unknown type does not tell where its value ends, so nothing after it
      // could be read either.
      throw protocol_error(std::string("an RPC parameter of type ") + hex +
                           ", which the peer does not read");
    }
  }
}

std::string done_like(std::uint8_t token, std::uint16_t status,
                      std::uint16_t command, std::uint64_t rows) {
  // The three DONE tokens share this layout of 13 bytes, 1 + 2 + 2 + 8; being fixed, it needs no
  // length field.
  std::string out;
  put_u8(&out, token);
  put_u16le(&out, status);
  put_u16le(&out, command);
  put_u64le(&out, rows);
  return out;
}

std::string message_token(std::uint8_t token, const server_message& m) {
  std::string body;
  put_u32le(&body, static_cast<std::uint32_t>(m.number));
  put_u8(&body, m.state);
  put_u8(&body, m.severity);
  put_us_varchar(&body, m.text);
  put_b_varchar(&body, m.server);
  put_b_varchar(&body, m.procedure);
  put_u32le(&body, static_cast<std::uint32_t>(m.line));
  return with_length(token, body);
}

}  // namespace

std::string utf8_of_utf16le(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  const std::size_t units = bytes.size() / 2;
  auto unit = [&bytes](std::size_t k) {
    return static_cast<char32_t>(static_cast<unsigned char>(bytes[2 * k]) |
                                 static_cast<unsigned char>(bytes[2 * k + 1])
                                     << 8);
  };
  for (std::size_t k = 0; k < units; ++k) {
    char32_t c = unit(k);
    // The bound is tested before unit(k + 1) is read. D83D DE00 joins to 0x10000 + 0xF400 + 0x200
    // = U+1F600, and the extra step passes over the second half.
    if (c >= 0xD800 && c < 0xDC00 && k + 1 < units && unit(k + 1) >= 0xDC00 &&
        unit(k + 1) < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (unit(k + 1) - 0xDC00);
      ++k;
    } else if (c >= 0xD800 && c < 0xE000) {
      c = 0xFFFD;
    }
    append_utf8(&out, c);
  }
  // A single byte left at the end shows up as U+FFFD and is not dropped.
  if (bytes.size() % 2 != 0) append_utf8(&out, 0xFFFD);
  return out;
}

std::string utf16le_of_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size() * 2);
  for (std::size_t k = 0; k < text.size();) {
    const unsigned char lead = static_cast<unsigned char>(text[k]);
    // 0 marks a byte that cannot begin a character: 80 to BF only continue one, C0 and C1 would be
    // overlong, and F5 up would lie past U+10FFFF.
    std::size_t length = lead < 0x80   ? 1
                         : lead < 0xC2 ? 0
                         : lead < 0xE0 ? 2
                         : lead < 0xF0 ? 3
                         : lead < 0xF5 ? 4
                                       : 0;
    char32_t c = length == 1   ? lead
                 : length == 2 ? lead & 0x1F
                 : length == 3 ? lead & 0x0F
                               : lead & 0x07;
    // Tested first, so the loop reads no byte beyond the text.
    bool good = length != 0 && k + length <= text.size();
    for (std::size_t j = 1; good && j < length; ++j) {
      const unsigned char next = static_cast<unsigned char>(text[k + j]);
      good = (next & 0xC0) == 0x80;
      c = c << 6 | (next & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are no UTF-8.
    good = good && !(length == 3 && c < 0x800) &&
           !(length == 4 && (c < 0x10000 || c > 0x10FFFF)) &&
           !(c >= 0xD800 && c < 0xE000);
    if (!good) {
      append_utf16le(&out, 0xFFFD);
      // Only the lead byte is given up, so what follows is read afresh: E4 41 gives U+FFFD and
      // then "A".
      ++k;
      continue;
    }
    append_utf16le(&out, c);
    k += length;
  }
  return out;
}

// Needs at least four readable bytes. The length is big-endian, unlike most numbers here, and
// counts the header too, as `packets` writes it.
packet_header header_of(const unsigned char* bytes) {
  packet_header h;
  h.type = bytes[0];
  h.status = bytes[1];
  h.length = static_cast<std::uint16_t>(bytes[2] << 8 | bytes[3]);
  return h;
}

std::string packets(std::uint8_t type, std::string_view payload,
                    std::uint16_t spid, std::size_t packet_size,
                    bool ends_message) {
  // Smaller sizes are raised to 512, so taking off the header cannot wrap. With its eight bytes
  // gone 504 are left, and a payload of 1000 goes out as 504 and 496.
  const std::size_t room =
      std::max<std::size_t>(packet_size, 512) - kHeaderSize;
  std::string out;
  // Starts at 1 in each call and, being one byte, goes from 255 to 0.
  std::uint8_t number = 1;
  std::size_t at = 0;
  // Runs at least once, so an empty payload still gives a packet that can end the message.
  do {
    const std::size_t n = std::min(room, payload.size() - at);
    const bool last = at + n == payload.size();
    put_u8(&out, type);
    // With ends_message false no packet carries the mark, and a later call can go on with the same
    // message.
    put_u8(&out, last && ends_message ? kEndOfMessage : 0);
    put_u16be(&out, static_cast<std::uint16_t>(n + kHeaderSize));
    put_u16be(&out, spid);
    put_u8(&out, number++);
    put_u8(&out, 0);
    out.append(payload.substr(at, n));
    at += n;
  } while (at < payload.size());
  return out;
}

login_request parse_login7(std::string_view payload) {
  // The fixed fields up to the last offset the peer reads (the database's).
  if (payload.size() < 72)
    throw protocol_error("a LOGIN7 message shorter than its fixed fields");
  reader r(payload);
  login_request login;
  r.u32le();  // its length
  login.tds_version = r.u32le();
  login.packet_size = r.u32le();
  // Each field is four bytes, an offset and a length, so the last one, at 68, ends at the 72
  // checked above.
  login.host = login_text(payload, 36);
  login.user = login_text(payload, 40);
  // 44: the password, neither decoded nor kept.
  login.app = login_text(payload, 48);
  login.server = login_text(payload, 52);
  login.library = login_text(payload, 60);
  login.language = login_text(payload, 64);
  login.database = login_text(payload, 68);
  return login;
}

// A number not listed comes back in hexadecimal, 0x72000000 as "0x72000000", so the result is
// never empty.
std::string version_name(std::uint32_t tds_version) {
  switch (tds_version) {
    case 0x70000000:
      return "7.0";
    case 0x71000000:
    case 0x71000001:
      return "7.1";
    case 0x72090002:
      return "7.2";
    case 0x730A0003:
      return "7.3A";
    case 0x730B0003:
      return "7.3B";
    case 0x74000004:
      return "7.4";
    default: {
      char hex[16];
      std::snprintf(hex, sizeof hex, "0x%08X", tds_version);
      return hex;
    }
  }
}

std::string prelogin_answer() {
  // Option tokens with offset and length (big-endian, from the message's
  // start), 0xFF, then the options' data.
  struct option {
    std::uint8_t token;
    std::string data;
  };
  std::string version;
  put_u32be(&version, 0x0B000000);  // 11.0, build 0
  put_u16be(&version, 0);
  const option options[] = {
      {0x00, version},
      {0x01, std::string(1, '\x02')},  // ENCRYPT_NOT_SUP
      {0x02, std::string(1, '\0')},    // no instance name
      {0x03, std::string()},           // no thread id
      {0x04, std::string(1, '\0')},    // no MARS
  };
  std::string head;
  std::string data;
  // Five bytes an option plus the closing 0xFF make 26. The data then begin at 26, 32, 33, 34 and
  // 34, as the fourth option is empty and takes no room.
  const std::size_t start = std::size(options) * 5 + 1;
  for (const option& o : options) {
    put_u8(&head, o.token);
    // data.size() gives this option's offset only until its own data is appended below.
    put_u16be(&head, static_cast<std::uint16_t>(start + data.size()));
    put_u16be(&head, static_cast<std::uint16_t>(o.data.size()));
    data.append(o.data);
  }
  put_u8(&head, 0xFF);
  return head + data;
}

std::string batch_text(std::string_view payload, std::uint32_t tds_version) {
  reader r(payload);
  skip_all_headers(&r, tds_version);
  return utf8_of_utf16le(r.take(r.left()));
}

rpc_request parse_rpc(std::string_view payload, std::uint32_t tds_version) {
  reader r(payload);
  skip_all_headers(&r, tds_version);
  rpc_request rpc;
  // 0xFFFF is no length: it says that a procedure number follows in place of a name.
  const std::uint16_t name_length = r.u16le();
  if (name_length == 0xFFFF)
    rpc.procedure_id = r.u16le();
  else
    rpc.procedure = utf8_of_utf16le(r.take(std::size_t{name_length} * 2));
  r.u16le();  // option flags
  // No count is sent, so parameters go on until the message is used up. An unnamed one has a name
  // length of 0.
  while (r.left() > 0) {
    rpc_parameter p;
    const std::uint8_t name_chars = r.u8();
    // A batch flag (0x80, or 0xFF from 7.2) would start a second call.
    if (name_chars == 0x80 || name_chars == 0xFF || name_chars == 0xFE)
      throw protocol_error("an RPC batch of several calls");
    p.name = utf8_of_utf16le(r.take(std::size_t{name_chars} * 2));
    r.u8();  // status flags
    p.value = parameter_value(&r);
    rpc.parameters.push_back(std::move(p));
  }
  return rpc;
}

// The new value goes before the old one. Fits only changes whose values are text, since raw bytes
// would be altered by the conversion to UTF-16.
std::string envchange_token(std::uint8_t type, std::string_view new_value,
                            std::string_view old_value) {
  std::string body;
  put_u8(&body, type);
  put_b_varchar(&body, new_value);
  put_b_varchar(&body, old_value);
  return with_length(0xE3, body);
}

// The version goes out high byte first, 0x74000004 as 74 00 00 04, whereas parse_login7 reads the
// client's low byte first.
std::string loginack_token(std::uint32_t tds_version,
                           std::string_view server_program) {
  std::string body;
  put_u8(&body, 1);  // SQL_TSQL
  // The only big-endian version of the protocol.
  put_u32be(&body, tds_version);
  put_b_varchar(&body, server_program);
  put_u32be(&body, 0x0B000000);  // 11.0.0.0
  return with_length(0xAD, body);
}

std::string done_token(std::uint16_t status, std::uint16_t command,
                       std::uint64_t rows) {
  return done_like(0xFD, status, command, rows);
}

// Closes the answer to an RPC, after the result sets, each ended by a doneinproc_token, and the
// return_status_token.
std::string doneproc_token(std::uint16_t status, std::uint64_t rows) {
  return done_like(0xFE, status, 0x00E0, rows);
}

std::string doneinproc_token(std::uint16_t status, std::uint64_t rows) {
  return done_like(0xFF, status, kCommandSelect, rows);
}

std::string return_status_token(std::int32_t status) {
  std::string out;
  put_u8(&out, 0x79);
  put_u32le(&out, static_cast<std::uint32_t>(status));
  return out;
}

std::string error_token(const server_message& message) {
  return message_token(0xAA, message);
}

// Gives only the column descriptions and the rows; the DONE token that ends them is the caller's
// to add.
std::string result_set(const std::vector<result_column>& columns,
                       const std::vector<std::vector<result_value>>& rows) {
  constexpr std::uint16_t kTextBytes = 8000;  // NVARCHAR(4000)
  std::string out;
  put_u8(&out, 0x81);
  put_u16le(&out, static_cast<std::uint16_t>(columns.size()));
  for (const result_column& c : columns) {
    put_u32le(&out, 0);       // user type
    put_u16le(&out, 0x0001);  // nullable
    if (c.type == column_type::nvarchar) {
      put_u8(&out, 0xE7);
      put_u16le(&out, kTextBytes);
      out.append(reinterpret_cast<const char*>(kCollation), sizeof kCollation);
    } else {
      // The nullable form of an integer: each value carries its own length, and a length of 0 says
      // NULL.
      put_u8(&out, 0x26);  // INTN
      put_u8(&out, c.type == column_type::smallint ? 2 : 4);
    }
    put_b_varchar(&out, c.name);
  }
  for (const std::vector<result_value>& row : rows) {
    put_u8(&out, 0xD1);
    for (std::size_t k = 0; k < columns.size(); ++k) {
      // A row shorter than the columns is filled up with NULL and values beyond them are left out,
      // because the client reads exactly one value per column.
      const result_value& v = k < row.size() ? row[k] : std::nullopt;
      if (columns[k].type == column_type::nvarchar) {
        if (!v) {
          put_u16le(&out, 0xFFFF);
          continue;
        }
        std::string units = utf16le_of_utf8(*v);
        // Cut to the size declared in the column description. The length written next is in bytes,
        // not in characters as in put_us_varchar.
        units.resize(std::min<std::size_t>(units.size(), kTextBytes));
        put_u16le(&out, static_cast<std::uint16_t>(units.size()));
        out.append(units);
      } else if (!v) {
        put_u8(&out, 0);
      } else {
        // Throws std::invalid_argument on a text that does not start with a number. As a smallint,
        // "-9" goes out as 02 F7 FF.
        const long long n = std::stoll(*v);
        if (columns[k].type == column_type::smallint) {
          put_u8(&out, 2);
          put_u16le(&out, static_cast<std::uint16_t>(n));
        } else {
          put_u8(&out, 4);
          put_u32le(&out, static_cast<std::uint32_t>(n));
        }
      }
    }
  }
  return out;
}

}  // namespace dudiv::tds_peer
