// The bytes of the TDS protocol the peer speaks (MS-TDS, as SQL Server 2012
// and later speak it to a client that asks for TDS 7.4): packets, the
// pre-login and LOGIN7 messages, SQL batches, RPC requests and the tokens
// of the peer's answers. Pure functions over byte strings, no sockets; used
// by the peer's sessions (session.cpp) only.
#ifndef DUDIV_TOOLS_TDS_PEER_TDS_WIRE_H_
#define DUDIV_TOOLS_TDS_PEER_TDS_WIRE_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace dudiv::tds_peer {

// A message that does not follow the protocol: the session ends.
class protocol_error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Packet types (the first byte of a packet's header).
inline constexpr std::uint8_t kSqlBatch = 0x01;
inline constexpr std::uint8_t kRpc = 0x03;
inline constexpr std::uint8_t kTabularResult = 0x04;
inline constexpr std::uint8_t kAttention = 0x06;
inline constexpr std::uint8_t kLogin7 = 0x10;
inline constexpr std::uint8_t kPrelogin = 0x12;

inline constexpr std::size_t kHeaderSize = 8;
// The status bit of a message's last packet.
inline constexpr std::uint8_t kEndOfMessage = 0x01;
// The version this peer answers with: TDS 7.4.
inline constexpr std::uint32_t kTds74 = 0x74000004;

// DONE status bits.
inline constexpr std::uint16_t kDoneFinal = 0x0000;
inline constexpr std::uint16_t kDoneMore = 0x0001;
inline constexpr std::uint16_t kDoneError = 0x0002;
inline constexpr std::uint16_t kDoneCount = 0x0010;
inline constexpr std::uint16_t kDoneAttention = 0x0020;

// Text forms. UTF-16LE bytes to UTF-8: a unit that is no character (a lone
// surrogate) becomes U+FFFD, so the result is always valid UTF-8.
std::string utf8_of_utf16le(std::string_view bytes);
// UTF-8 to UTF-16LE bytes; bytes that are no UTF-8 become U+FFFD.
std::string utf16le_of_utf8(std::string_view text);

// The fields of a packet header.
struct packet_header {
  std::uint8_t type = 0;
  std::uint8_t status = 0;
  std::uint16_t length = 0;  // header included
};
packet_header header_of(const unsigned char* bytes);

// `payload` as packets of at most `packet_size` bytes each (headers
// included), the last one marked as the end of the message unless
// `ends_message` is false (a message cut off, as by a lost connection).
std::string packets(std::uint8_t type, std::string_view payload,
                    std::uint16_t spid, std::size_t packet_size,
                    bool ends_message = true);

// What a LOGIN7 message says, less the password: the peer neither keeps
// nor decodes it.
struct login_request {
  std::uint32_t tds_version = 0;
  std::uint32_t packet_size = 0;
  std::string host;  // UTF-8
  std::string user;
  std::string app;
  std::string server;
  std::string library;
  std::string language;
  std::string database;
};
login_request parse_login7(std::string_view payload);
// "7.4", "7.3B" and the like for a known version, else its hex form.
std::string version_name(std::uint32_t tds_version);

// The answer to a client's PRELOGIN: version, encryption not supported,
// no instance, no thread id, no MARS.
std::string prelogin_answer();

// The text of an SQL batch (UTF-8), its ALL_HEADERS left out.
std::string batch_text(std::string_view payload, std::uint32_t tds_version);

// An RPC request: the procedure's name (or its well-known id) and each
// parameter's name and value as text; a value that is not text or a whole
// number is kept empty.
struct rpc_parameter {
  std::string name;
  std::optional<std::string> value;  // nullopt: NULL
};
struct rpc_request {
  std::string procedure;  // "" when called by id
  std::uint16_t procedure_id = 0;
  std::vector<rpc_parameter> parameters;
};
rpc_request parse_rpc(std::string_view payload, std::uint32_t tds_version);

// ---- tokens of the peer's answers ------------------------------------
std::string envchange_token(std::uint8_t type, std::string_view new_value,
                            std::string_view old_value);
inline constexpr std::uint8_t kEnvDatabase = 1;
inline constexpr std::uint8_t kEnvPacketSize = 4;
std::string loginack_token(std::uint32_t tds_version,
                           std::string_view server_program);
std::string done_token(std::uint16_t status, std::uint16_t command,
                       std::uint64_t rows);
std::string doneproc_token(std::uint16_t status, std::uint64_t rows);
std::string doneinproc_token(std::uint16_t status, std::uint64_t rows);
std::string return_status_token(std::int32_t status);
// ERROR (0xAA): number, state, class, message, server,
// procedure and line.
struct server_message {
  std::int32_t number = 0;
  std::uint8_t state = 1;
  std::uint8_t severity = 16;
  std::string text;  // UTF-8
  std::string server;
  std::string procedure;
  std::int32_t line = 1;
};
std::string error_token(const server_message& message);

// A result set of NVARCHAR and INT columns: COLMETADATA, then a ROW token
// per row.
enum class column_type { nvarchar, smallint, integer };
struct result_column {
  std::string name;
  column_type type = column_type::nvarchar;
};
using result_value = std::optional<std::string>;  // integers as digits
std::string result_set(const std::vector<result_column>& columns,
                       const std::vector<std::vector<result_value>>& rows);

// The current command numbers of DONE tokens.
inline constexpr std::uint16_t kCommandSelect = 0xC1;
inline constexpr std::uint16_t kCommandInsert = 0xC3;
inline constexpr std::uint16_t kCommandUse = 0x00;

}  // namespace dudiv::tds_peer

#endif  // DUDIV_TOOLS_TDS_PEER_TDS_WIRE_H_
