// One client connection of the peer, from PRELOGIN to the client's last
// packet: the login answered, every SQL batch recorded and answered one
// result per statement (or refused, or left unanswered, as the options
// say). main() runs one per
// connection, each on a thread of its own.
#ifndef DUDIV_TOOLS_TDS_PEER_SESSION_H_
#define DUDIV_TOOLS_TDS_PEER_SESSION_H_

#include <atomic>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "peer_os.h"
#include "tables.h"

namespace dudiv::tds_peer {

// What every session does alike; set once by main() before the first
// connection.
struct peer_options {
  std::vector<std::string> fail_on;  // UTF-8 texts
  // A statement holding one ends its batch, as a conversion error does.
  std::vector<std::string> end_batch_on;
  // A batch with a statement holding one fails whole before any of it
  // runs, as one naming an unknown column does.
  std::vector<std::string> refuse_batch_on;
  // At a statement holding one, the answers before it are sent and the
  // connection is closed.
  std::vector<std::string> drop_on;
  // Milliseconds each answer to a batch or RPC waits before it is sent.
  unsigned long delay_ms = 0;
  std::optional<unsigned long> stall_after;
  bool drip = false;
  std::vector<table> tables;
  // The database's default collation, as DATABASEPROPERTYEX gives it.
  std::string collation = "Chinese_PRC_CI_AS";
};

// The record file: one JSON object per line, each written whole and
// flushed, from any session.
class recorder {
 public:
  // No file: nothing is recorded.
  explicit recorder(std::FILE* file) : file_(file) {}
  void write_line(const std::string& json);

 private:
  std::mutex mutex_;
  std::FILE* file_;
};

// Serves the connection `client` (closed at the end) until the client goes,
// `stop` is set, or the client breaks the protocol (reported on standard
// error). `number` counts the peer's connections from 1.
// The statements of a batch: its text split at each ';' outside quotes,
// brackets and comments, each one trimmed, empty ones left out. A line
// break does not split: a statement may span lines.
std::vector<std::string> split_statements(const std::string& text);

void serve(peer_socket client, unsigned long number,
           const peer_options& options, recorder* record,
           const std::atomic<bool>& stop);

}  // namespace dudiv::tds_peer

#endif  // DUDIV_TOOLS_TDS_PEER_SESSION_H_
