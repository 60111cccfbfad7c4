// dudiv_tds_peer: a small TDS server on 127.0.0.1 that the FreeTDS ODBC
// driver logs in to and sends its statements to, in place of the SQL
// Server a site's staging database runs on. It records every SQL batch and
// answers each of its statements as done (or refused, or never, as told),
// as SQL Server would, so that the library's
// production path can be tested where no SQL Server can run. POSIX only.
#include <CLI/CLI.hpp>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <list>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>

#include "peer_os.h"
#include "session.h"
#include "tables.h"

namespace {

using dudiv::tds_peer::peer_options;
using dudiv::tds_peer::peer_socket;

// run() turns the command line into one peer_options, checks it, opens the record file and sets up
// the stop flag before it binds, then prints the port and gives each accepted socket a thread that
// calls serve(). Those threads share the options, the recorder and the stop flag by reference, so
// run() joins them before its locals go. A refused option or input file leaves through refuse()
// with status 2; a failed listen returns 1.
constexpr char kName[] = "dudiv_tds_peer";

// How often the wait for a connection looks at the stop flag.
constexpr int kAcceptTickMs = 100;

// A text as it may reach the terminal: control characters escaped, so
// that no option value can end or forge a line.
std::string shown(const std::string& text) {
  std::string out;
  // Bytes are taken as unsigned so that UTF-8 bytes from 0x80 up compare above 0x20 and pass
  // through unchanged; as a signed char they would be negative and be escaped as control
  // characters.
  for (unsigned char c : text) {
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7F) {
      // An escape such as \x1B takes four characters and the terminator, so eight bytes are enough
      // for any byte value.
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

// Ends the process at once, so code after a call may rely on the checked condition. std::exit
// unwinds no stack: locals of run() are not destroyed, which is acceptable because no session
// thread exists yet at any call.
[[noreturn]] void refuse(const std::string& what) {
  std::fprintf(stderr, "%s: %s (see %s --help)\n", kName, shown(what).c_str(),
               kName);
  std::exit(2);
}

constexpr char kAbout[] =
    "dudiv_tds_peer: a TDS server on 127.0.0.1 for tests of the staging\n"
    "transfers through FreeTDS, in place of SQL Server. It answers the\n"
    "pre-login (no encryption) and any LOGIN7 (TDS 7.4, the login's\n"
    "database), then answers each statement of each SQL batch with DONE,\n"
    "one row (DONE_MORE on all but the last), and records it. A batch's\n"
    "statements are its text split at each ';' outside quotes, brackets\n"
    "and comments (a line break does not split). It keeps no data: a query\n"
    "gets no rows.";

constexpr char kFooter[] =
    "Standard output: the first line is \"port N\", the port it listens on.\n"
    "\n"
    "Record file: one JSON object per line, flushed per line:\n"
    "  {\"connection\": N, \"user\": ..., \"database\": ...,\n"
    "   \"login_database\": ..., \"tds_version\": \"7.4\", \"statement\": "
    "...}\n"
    "      for each SQL batch (UTF-8); a batch of several statements also\n"
    "      has \"statements\": [{\"statement\": ..., \"outcome\": ...}, ...],\n"
    "      the outcome \"done\" (with \"rows\"), \"error\" or \"batch ended\"\n"
    "      (with \"error\", its number) or \"not run\"; and\n"
    "  {..., \"procedure\": ..., \"parameters\": {...}}  for each RPC.\n"
    "\"database\" is the connection's current one: the login's, or what a\n"
    "USE batch chose (\"master\" for a login that names none);\n"
    "\"login_database\" is what the login named. The password is never\n"
    "recorded.\n"
    "\n"
    "It stops on SIGTERM or SIGINT. Exit status: 0 when stopped, 2 for a\n"
    "refused command line, 1 when it cannot listen.";

// The whole file, or a refusal naming the option and the file.
std::string file_text(const char* option, const std::string& path) {
  // With an error_code the check returns false for a missing or unreachable path instead of
  // throwing. A directory or a pipe is not opened either, so each of these ends in the same
  // refusal below.
  std::error_code error;
  std::ifstream in;
  if (std::filesystem::is_regular_file(path, error))
    in.open(path, std::ios::binary);
  if (!in.is_open()) refuse(std::string(option) + ": cannot read " + path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

int run(int argc, char** argv) {
  CLI::App app{kAbout, kName};
  app.footer(kFooter);
  app.failure_message(CLI::FailureMessage::simple);
  int port = 0;
  std::string record_path;
  std::string tables_path;
  // Kept apart from options.stall_after, which is optional: there, no value means never stall,
  // while 0 means stall right after the login.
  unsigned long stall_after = 0;
  peer_options options;
  app.add_option("--port", port,
                 "the port on 127.0.0.1 to listen on; 0 (the default): a "
                 "free one")
      ->check(CLI::Range(0, 65535))
      ->type_name("N");
  app.add_option("--record", record_path,
                 "the file to record every batch in (made anew)")
      ->type_name("FILE");
  // Without allow_extra_args(false) a vector option would go on taking the arguments that follow
  // it; with it, each TEXT needs its own --fail-on. The same holds for the three options after
  // this one.
  app.add_option("--fail-on", options.fail_on,
                 "a statement that holds TEXT gets error 2627 (a duplicate "
                 "key, SQLSTATE 23000) and a DONE with DONE_ERROR; the "
                 "batch's other statements are answered; repeat for several")
      ->type_name("TEXT")
      ->allow_extra_args(false);
  app.add_option("--end-batch-on", options.end_batch_on,
                 "a statement that holds TEXT gets error 245 (a conversion "
                 "error, SQLSTATE 22018), which ends its batch: a DONE with "
                 "DONE_ERROR, and nothing for the statements after it; "
                 "repeat for several")
      ->type_name("TEXT")
      ->allow_extra_args(false);
  app.add_option("--refuse-batch-on", options.refuse_batch_on,
                 "a batch with a statement that holds TEXT gets error 207 "
                 "(an unknown column, SQLSTATE 42S22) before any of it runs: "
                 "one DONE with DONE_ERROR for the whole batch; repeat for "
                 "several")
      ->type_name("TEXT")
      ->allow_extra_args(false);
  app.add_option("--drop-on", options.drop_on,
                 "at a statement that holds TEXT, the answers to the "
                 "statements before it are sent and the connection is "
                 "closed, as a server lost in the middle of a batch; repeat "
                 "for several")
      ->type_name("TEXT")
      ->allow_extra_args(false);
  // The wait is made in session::reply(), which the login answers do not go through, so a large
  // delay does not slow the login. The upper bound of 600000 is ten minutes.
  app.add_option("--delay", options.delay_ms,
                 "wait MS milliseconds before each answer to a batch or RPC, "
                 "as a server that far away would (default 0)")
      ->type_name("MS")
      ->check(CLI::Range(0UL, 600000UL));
  CLI::Option* stall =
      app.add_option("--stall-after", stall_after,
                     "answer the first N SQL batches of each connection (the "
                     "driver's own, such as USE, count), then read nothing "
                     "more and keep the connection open")
          ->type_name("N")
          ->check(CLI::Range(0UL, 1000000000UL));
  app.add_flag("--drip", options.drip,
               "send each login answer one byte every half second");
  app.add_option("--tables", tables_path,
                 "CREATE TABLE statements (dudiv staging-ddl --dialect "
                 "sqlserver) whose columns sp_columns (SQLColumns) lists; "
                 "without it every table is missing")
      ->type_name("FILE");
  app.add_option("--collation", options.collation,
                 "the database's default collation, as the collation "
                 "queries answer it (default Chinese_PRC_CI_AS); a column's "
                 "COLLATE clause in --tables gives its own")
      ->type_name("NAME");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // CLI11 reports --help as a ParseError too, with a success code; app.exit() prints the help
    // and returns 0. Real errors go to refuse(), so they exit with 2 rather than with CLI11's own
    // codes.
    if (e.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success))
      return app.exit(e);
    refuse(e.what());
  }
  // Copied when the option was given, whatever its value, so that an explicit --stall-after 0 is
  // not mistaken for the default.
  if (stall->count() > 0) options.stall_after = stall_after;
  // An empty TEXT is in every statement.
  const struct {
    // A reference, so the check reads the vectors that parse() filled without copying them.
    const std::vector<std::string>& texts;
    const char* refusal;
  } matched[] = {
      {options.fail_on, "--fail-on: an empty TEXT would refuse every batch"},
      {options.end_batch_on,
       "--end-batch-on: an empty TEXT would end every batch"},
      {options.refuse_batch_on,
       "--refuse-batch-on: an empty TEXT would refuse every batch"},
      {options.drop_on, "--drop-on: an empty TEXT would drop every connection"},
  };
  for (const auto& option : matched)
    for (const std::string& text : option.texts)
      if (text.empty()) refuse(option.refusal);
  if (!tables_path.empty()) {
    try {
      // Parsed before the port is opened, so a bad file is refused before a client can connect. An
      // unreadable file does not reach the catch: file_text() exits by itself.
      options.tables =
          dudiv::tds_peer::parse_tables(file_text("--tables", tables_path));
    } catch (const std::runtime_error& e) {
      refuse("--tables: " + tables_path + ": " + e.what());
    }
  }
  // Declared before the recorder and the threads that write through it, so the file is closed
  // after the last of them has been joined. Without --record it stays null, fclose is not called,
  // and recorder::write_line() returns at once.
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> record_file(nullptr,
                                                              &std::fclose);
  if (!record_path.empty()) {
    record_file.reset(std::fopen(record_path.c_str(), "w"));
    if (!record_file)
      refuse("--record: cannot write " + record_path + ": " +
             std::strerror(errno));
  }
  // One recorder serves all connections; its mutex keeps lines from different threads from mixing.
  dudiv::tds_peer::recorder record(record_file.get());

  // Must come before the first session thread, and comes before the port is announced, so a caller
  // that has read the port can already stop the peer with a signal.
  const std::atomic<bool>& stop = dudiv::tds_peer::watch_stop_signals();

  int bound = 0;
  std::string why;
  peer_socket listener = peer_socket::listen_on_loopback(port, &bound, &why);
  if (!listener.is_open()) {
    std::fprintf(stderr, "%s: cannot listen on 127.0.0.1:%d: %s\n", kName, port,
                 why.c_str());
    return 1;
  }
  std::printf("port %d\n", bound);
  // Standard output to a pipe is buffered in full, so without the flush a test waiting for the
  // port line would block.
  std::fflush(stdout);

  // A thread per connection; finished ones are joined as new ones come.
  struct running {
    std::thread thread;
    // Held by both this entry and the thread's lambda, so the flag lives as long as either needs
    // it, wherever the entry is moved.
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::list<running> sessions;
  unsigned long connections = 0;
  // The accept wait ends after at most 100 ms, so a stop signal is noticed within about that time
  // even when nobody connects.
  while (!stop) {
    peer_socket client = listener.accept_within(kAcceptTickMs);
    if (!client.is_open()) continue;
    for (auto it = sessions.begin(); it != sessions.end();) {
      // The flag is the last thing a thread sets, so this join returns almost at once and does not
      // hold up the new client.
      if (*it->done) {
        it->thread.join();
        it = sessions.erase(it);
      } else {
        ++it;
      }
    }
    auto done = std::make_shared<std::atomic<bool>>(false);
    // Numbers start at 1 and follow the order of acceptance; they are the "connection" value in
    // the record.
    const unsigned long number = ++connections;
    // The socket is moved into the lambda, which must be mutable to move it on into serve(). The
    // number is captured by value because the loop's variable ends with this round.
    sessions.push_back({std::thread([client = std::move(client), number,
                                     &options, &record, &stop, done]() mutable {
                          dudiv::tds_peer::serve(std::move(client), number,
                                                 options, &record, stop);
                          *done = true;
                        }),
                        done});
  }
  // No new connection waits in the backlog while the sessions end.
  listener.close();
  // Each session's reads, pauses and holds look at the stop flag about every 100 ms, so waiting
  // sessions end soon after the signal. The joins must precede the return, since the threads still
  // use options, record and the file.
  for (running& s : sessions) s.thread.join();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception& e) {
    // Exceptions that run() does not handle end here with status 1; the text is escaped because it
    // may quote a path or an option.
    std::fprintf(stderr, "%s: %s\n", kName, shown(e.what()).c_str());
    return 1;
  }
}
