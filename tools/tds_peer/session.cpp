#include "session.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <thread>
#include <utility>

#include "tds_wire.h"

namespace dudiv::tds_peer {
namespace {

// The session number every answer carries: a client that sees none asks
// for it with a query of its own.
constexpr std::uint16_t kSpid = 51;
constexpr char kServerName[] = "DUDIV-TDS-PEER";
// As SQL Server names itself in its login answer: drivers report it as the
// database product (SQL_DBMS_NAME).
constexpr char kProgram[] = "Microsoft SQL Server";
// Bigger messages are refused rather than held in memory.
constexpr std::size_t kMaxMessage = std::size_t{64} << 20;
// Bytes that are no UTF-8 (a VARCHAR parameter's) are recorded as U+FFFD.
constexpr auto kReplaceBadText = nlohmann::json::error_handler_t::replace;
// How often a wait looks at the stop flag.
constexpr int kTickMs = 100;

// The socket of one client: reads that give up when the peer stops, and
// whole writes.
class connection {
 public:
  connection(peer_socket socket, const std::atomic<bool>& stop)
      : socket_(std::move(socket)), stop_(stop) {}

  // False when the client went, the peer stops or the socket fails.
  bool read_exact(char* out, std::size_t n) {
    while (n > 0) {
      const bool ready = socket_.readable_within(kTickMs);
      if (stop_) return false;
      if (!ready) continue;
      const std::ptrdiff_t got = socket_.receive_some(out, n);
      if (got <= 0) return false;
      out += got;
      n -= static_cast<std::size_t>(got);
    }
    return true;
  }

  // The next message, its packets joined; false as for read_exact.
  bool read_message(std::uint8_t* type, std::string* payload) {
    payload->clear();
    for (bool first = true;; first = false) {
      unsigned char head[kHeaderSize];
      if (!read_exact(reinterpret_cast<char*>(head), sizeof head)) return false;
      const packet_header h = header_of(head);
      if (h.length < kHeaderSize)
        throw protocol_error("a packet shorter than its header");
      if (first) *type = h.type;
      const std::size_t n = h.length - kHeaderSize;
      if (payload->size() + n > kMaxMessage)
        throw protocol_error("a message of more than 64 MiB");
      const std::size_t at = payload->size();
      payload->resize(at + n);
      if (!read_exact(payload->data() + at, n)) return false;
      if (h.status & kEndOfMessage) return true;
    }
  }

  bool send(std::string_view bytes) { return socket_.send_all(bytes); }

  // One byte every half second: a server, or a device between, that
  // drips.
  bool drip(std::string_view bytes) {
    for (char byte : bytes) {
      if (!send(std::string_view(&byte, 1))) return false;
      for (int tick = 0; tick < 500 / kTickMs; ++tick) {
        if (stop_) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(kTickMs));
      }
    }
    return true;
  }

  // Waits `ms` milliseconds, less when the peer stops; false then.
  bool pause(unsigned long ms) {
    const auto until =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      if (stop_) return false;
      const auto left = until - std::chrono::steady_clock::now();
      if (left <= std::chrono::steady_clock::duration::zero()) return true;
      std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
          left, std::chrono::milliseconds(kTickMs)));
    }
  }

  // Reads nothing more, and keeps the socket open until the client closes
  // its side or the peer stops.
  void hold() {
    while (!stop_) {
      if (socket_.closed_within(kTickMs)) return;
    }
  }

 private:
  peer_socket socket_;
  const std::atomic<bool>& stop_;
};

std::string ascii_lower(std::string text) {
  for (char& c : text)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The database a "USE name" batch names; nullopt for any other batch.
std::optional<std::string> used_database(const std::string& text) {
  std::size_t k = 0;
  auto blank = [&text](std::size_t at) {
    return at < text.size() &&
           std::isspace(static_cast<unsigned char>(text[at]));
  };
  while (blank(k)) ++k;
  if (ascii_lower(text.substr(k, 3)) != "use" || !blank(k + 3))
    return std::nullopt;
  k += 3;
  while (blank(k)) ++k;
  std::string name;
  if (k < text.size() && text[k] == '[') {
    for (++k; k < text.size(); ++k) {
      if (text[k] == ']') {
        if (k + 1 < text.size() && text[k + 1] == ']') {
          name.push_back(']');
          ++k;
          continue;
        }
        break;
      }
      name.push_back(text[k]);
    }
  } else {
    while (k < text.size() && !blank(k) && text[k] != ';')
      name.push_back(text[k++]);
  }
  if (name.empty()) return std::nullopt;
  return name;
}

const std::optional<std::string>* parameter(const rpc_request& rpc,
                                            const char* name) {
  for (const rpc_parameter& p : rpc.parameters)
    if (ascii_lower(p.name) == name) return &p.value;
  return nullptr;
}

class session {
 public:
  session(connection* c, unsigned long number, const peer_options& options,
          recorder* record)
      : c_(*c), number_(number), options_(options), record_(*record) {}

  void run() {
    std::uint8_t type = 0;
    std::string payload;
    if (!c_.read_message(&type, &payload)) return;
    if (type == kPrelogin) {
      if (!c_.send(packets(kTabularResult, prelogin_answer(), kSpid, 4096)))
        return;
      if (!c_.read_message(&type, &payload)) return;
    }
    if (type != kLogin7) throw protocol_error("no LOGIN7 after the pre-login");
    login_ = parse_login7(payload);
    // The obfuscated password is in there: gone before anything else.
    std::fill(payload.begin(), payload.end(), '\0');
    database_ = login_.database.empty() ? "master" : login_.database;
    packet_size_ =
        login_.packet_size == 0
            ? 4096
            : std::clamp<std::size_t>(login_.packet_size, 512, 32767);
    const std::string answer =
        envchange_token(kEnvDatabase, database_, "master") +
        loginack_token(kTds74, kProgram) +
        envchange_token(kEnvPacketSize, std::to_string(packet_size_),
                        std::to_string(packet_size_)) +
        done_token(kDoneFinal, 0, 0);
    const std::string bytes =
        packets(kTabularResult, answer, kSpid, packet_size_);
    if (!(options_.drip ? c_.drip(bytes) : c_.send(bytes))) return;

    unsigned long answered = 0;
    for (;;) {
      if (options_.stall_after && answered >= *options_.stall_after) {
        c_.hold();
        return;
      }
      if (!c_.read_message(&type, &payload)) return;
      bool sent = true;
      switch (type) {
        case kSqlBatch:
          sent = batch(batch_text(payload, login_.tds_version));
          ++answered;
          break;
        case kRpc:
          sent = rpc(parse_rpc(payload, login_.tds_version));
          break;
        case kAttention:
          // Whatever it cancels has been answered already.
          sent = reply(done_token(kDoneAttention, 0, 0));
          break;
        default: {
          char hex[8];
          std::snprintf(hex, sizeof hex, "0x%02X", type);
          throw protocol_error(std::string("a message of type ") + hex +
                               ", which the peer does not answer");
        }
      }
      if (!sent) return;
    }
  }

 private:
  bool reply(const std::string& tokens) {
    if (options_.delay_ms > 0 && !c_.pause(options_.delay_ms)) return false;
    return c_.send(packets(kTabularResult, tokens, kSpid, packet_size_));
  }

  nlohmann::ordered_json record_head() const {
    nlohmann::ordered_json line;
    line["connection"] = number_;
    line["user"] = login_.user;
    line["database"] = database_;
    line["login_database"] = login_.database;
    line["tds_version"] = version_name(login_.tds_version);
    return line;
  }

  // One statement's answer: the tokens before its DONE, the DONE's
  // fields (DONE_MORE is the batch's to add), and what the record says of
  // it.
  struct answer {
    std::string tokens;
    std::uint16_t status = kDoneFinal;
    std::uint16_t command = kCommandInsert;
    std::uint64_t rows = 0;
    std::string outcome;  // "done", "error", "batch ended"
    std::int32_t error = 0;
  };

  static server_message message(std::int32_t number, std::uint8_t state,
                                std::uint8_t severity, std::string text) {
    server_message m;
    m.number = number;
    m.state = state;
    m.severity = severity;
    m.text = std::move(text);
    m.server = kServerName;
    return m;
  }

  static bool holds_any(const std::string& text,
                        const std::vector<std::string>& parts) {
    for (const std::string& part : parts)
      if (text.find(part) != std::string::npos) return true;
    return false;
  }

  // A statement refused with error `number`: its ERROR and a DONE with
  // DONE_ERROR.
  static answer refused(const char* outcome, std::int32_t number,
                        std::uint8_t severity, std::string text) {
    answer a;
    a.outcome = outcome;
    a.error = number;
    a.tokens = error_token(message(number, 1, severity, std::move(text)));
    a.status = kDoneError;
    return a;
  }

  answer statement(const std::string& text) {
    // A duplicate key ends the statement alone (level 14).
    if (holds_any(text, options_.fail_on))
      return refused("error", 2627, 14,
                     "Violation of PRIMARY KEY constraint 'PK_STAGING'. "
                     "Cannot insert duplicate key in object 'dbo.STAGING'.");
    // A conversion error ends the whole batch (level 16).
    if (holds_any(text, options_.end_batch_on))
      return refused("batch ended", 245, 16,
                     "Conversion failed when converting the nvarchar value "
                     "'N/A' to data type int.");
    answer a;
    a.outcome = "done";
    if (std::optional<std::string> used = used_database(text)) {
      const std::string old = database_;
      database_ = *used;
      a.tokens = envchange_token(kEnvDatabase, database_, old);
      a.command = kCommandUse;
      return a;
    }
    if (text.find("COLLATIONPROPERTY") != std::string::npos) {
      a.tokens = collations(text, &a.rows);
      a.status = kDoneCount;
      a.command = kCommandSelect;
      return a;
    }
    a.status = kDoneCount;
    a.rows = 1;
    return a;
  }

  // SQL Server's answer to a batch: a result per statement, each DONE but
  // the last with DONE_MORE; a statement's error and the batch goes on,
  // unless the error ends the batch, whose statements after it then get
  // nothing.
  bool batch(const std::string& text) {
    nlohmann::ordered_json line = record_head();
    line["statement"] = text;
    std::vector<std::string> statements = split_statements(text);
    // A batch of one is answered for its whole text, as it came.
    if (statements.size() <= 1) statements = {text};
    std::string tokens;
    nlohmann::ordered_json outcomes = nlohmann::ordered_json::array();
    bool ended = false;
    // An error of the whole batch (an unknown column found while it is
    // compiled): nothing of it runs.
    bool refused = false;
    for (const std::string& statement : statements)
      refused = refused || holds_any(statement, options_.refuse_batch_on);
    if (refused) {
      tokens = error_token(message(207, 1, 16, "Invalid column name 'N/A'.")) +
               done_token(kDoneError, kCommandInsert, 0);
      line["error"] = 207;
      ended = true;
    }
    bool dropped = false;
    for (std::size_t k = 0; k < statements.size(); ++k) {
      nlohmann::ordered_json outcome;
      outcome["statement"] = statements[k];
      if (!ended && holds_any(statements[k], options_.drop_on)) {
        // The answers so far leave, the connection goes before the rest.
        outcome["outcome"] = "dropped";
        dropped = ended = true;
      }
      if (ended) {
        if (!outcome.contains("outcome")) outcome["outcome"] = "not run";
        outcomes.push_back(outcome);
        continue;
      }
      answer a = statement(statements[k]);
      ended = a.outcome == "batch ended";
      const bool more = !ended && k + 1 < statements.size();
      tokens +=
          a.tokens + done_token(static_cast<std::uint16_t>(
                                    more ? a.status | kDoneMore : a.status),
                                a.command, a.rows);
      outcome["outcome"] = a.outcome;
      if (a.error != 0) {
        outcome["error"] = a.error;
      } else {
        outcome["rows"] = a.rows;
      }
      outcomes.push_back(outcome);
    }
    // A batch of one is recorded as it always was.
    if (statements.size() > 1 || refused || dropped)
      line["statements"] = outcomes;
    record_.write_line(line.dump(-1, ' ', false, kReplaceBadText));
    if (dropped) {
      // What was answered, in a message that never ends.
      if (!tokens.empty() &&
          !(options_.delay_ms == 0 || c_.pause(options_.delay_ms)))
        return false;
      if (!tokens.empty())
        c_.send(packets(kTabularResult, tokens, kSpid, packet_size_,
                        /*ends_message=*/false));
      return false;
    }
    return reply(tokens);
  }

  // The two collation queries the peer answers, told apart by what they
  // read: the database's default, or the text columns' own: the result
  // set, and its row count in `count`.
  std::string collations(const std::string& text, std::uint64_t* count) {
    std::vector<result_column> columns;
    std::vector<std::vector<result_value>> rows;
    if (text.find("INFORMATION_SCHEMA.COLUMNS") != std::string::npos) {
      columns = collation_columns();
      rows = collation_rows(options_.tables, options_.collation);
    } else {
      columns = {{"collation_name", column_type::nvarchar},
                 {"code_page", column_type::integer}};
      const std::optional<long> page = code_page_of(options_.collation);
      rows.push_back(
          {options_.collation,
           page ? result_value(std::to_string(*page)) : std::nullopt});
    }
    *count = rows.size();
    return result_set(columns, rows);
  }

  bool rpc(const rpc_request& call) {
    nlohmann::ordered_json line = record_head();
    line["procedure"] = call.procedure.empty()
                            ? "#" + std::to_string(call.procedure_id)
                            : call.procedure;
    nlohmann::ordered_json parameters = nlohmann::ordered_json::object();
    for (const rpc_parameter& p : call.parameters)
      parameters[p.name] = p.value ? nlohmann::ordered_json(*p.value)
                                   : nlohmann::ordered_json(nullptr);
    line["parameters"] = parameters;
    record_.write_line(line.dump(-1, ' ', false, kReplaceBadText));

    std::string name = ascii_lower(call.procedure);
    name.erase(0,
               name.rfind('.') == std::string::npos ? 0 : name.rfind('.') + 1);
    if (name != "sp_columns") {
      return reply(error_token(message(2812, 62, 16,
                                       "Could not find stored procedure '" +
                                           call.procedure + "'.")) +
                   doneproc_token(kDoneError, 0));
    }
    const std::optional<std::string>* table = parameter(call, "@table_name");
    const std::optional<std::string>* owner = parameter(call, "@table_owner");
    const std::optional<std::string>* catalog =
        parameter(call, "@table_qualifier");
    const std::optional<std::string>* column = parameter(call, "@column_name");
    std::vector<std::vector<result_value>> rows;
    const bool here = (catalog == nullptr || !*catalog ||
                       ascii_lower(**catalog) == ascii_lower(database_)) &&
                      (owner == nullptr || !*owner || like("dbo", **owner));
    if (here && table != nullptr && *table) {
      rows =
          sp_columns_rows(options_.tables, database_, **table,
                          column != nullptr && *column ? &**column : nullptr);
    }
    return reply(result_set(sp_columns_columns(), rows) +
                 doneinproc_token(kDoneMore | kDoneCount, rows.size()) +
                 return_status_token(0) + doneproc_token(kDoneFinal, 0));
  }

  connection& c_;
  unsigned long number_;
  const peer_options& options_;
  recorder& record_;
  login_request login_;
  std::string database_;
  std::size_t packet_size_ = 4096;
};

}  // namespace

std::vector<std::string> split_statements(const std::string& text) {
  std::vector<std::string> out;
  auto keep = [&out](std::string piece) {
    const std::size_t first = piece.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return;
    piece.erase(piece.find_last_not_of(" \t\r\n") + 1);
    out.push_back(piece.substr(first));
  };
  std::string piece;
  for (std::size_t k = 0; k < text.size(); ++k) {
    const char c = text[k];
    // Quotes, brackets and comments are copied whole; a doubled closing
    // quote or bracket is part of the text, as SQL Server reads it.
    const char* close = c == '\''                                   ? "'"
                        : c == '"'                                  ? "\""
                        : c == '['                                  ? "]"
                        : c == '-' && text.compare(k, 2, "--") == 0 ? "\n"
                        : c == '/' && text.compare(k, 2, "/*") == 0 ? "*/"
                                                                    : nullptr;
    if (close == nullptr) {
      if (c == ';') {
        keep(std::move(piece));
        piece.clear();
      } else {
        piece.push_back(c);
      }
      continue;
    }
    const bool doubles = close[1] == '\0' && *close != '\n';
    std::size_t end = k + (close[1] == '\0' ? 1 : 2);
    for (;;) {
      end = text.find(close, end);
      if (end == std::string::npos) break;
      if (doubles && end + 1 < text.size() && text[end + 1] == *close) {
        end += 2;
        continue;
      }
      end += std::char_traits<char>::length(close);
      break;
    }
    if (end == std::string::npos) end = text.size();
    piece.append(text, k, end - k);
    k = end - 1;
  }
  keep(std::move(piece));
  return out;
}

void recorder::write_line(const std::string& json) {
  if (file_ == nullptr) return;
  std::lock_guard<std::mutex> lock(mutex_);
  std::fputs(json.c_str(), file_);
  std::fputc('\n', file_);
  std::fflush(file_);
}

void serve(peer_socket client, unsigned long number,
           const peer_options& options, recorder* record,
           const std::atomic<bool>& stop) {
  connection c(std::move(client), stop);
  try {
    session(&c, number, options, record).run();
  } catch (const std::exception& e) {
    // The texts are the peer's own, never the client's bytes.
    std::fprintf(stderr, "dudiv_tds_peer: connection %lu: %s\n", number,
                 e.what());
  }
}

}  // namespace dudiv::tds_peer
