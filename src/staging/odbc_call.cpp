/*
 * Builds the trace lines of ODBC calls and reads diagnostic records. The template odbc_door::call
 * runs the driver call first, then has its arguments put into an odbc_call_args, and hands both to
 * write, which composes one line and passes it to the odbc_trace that the connection's doors
 * share. Diagnostics come from diag_record, whose read_record goes through door.call again and so
 * leaves trace lines of its own on a tracing door. For that reason write reads a failed call's
 * records through a second door that has no trace.
 */
#include "staging/odbc_call.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "log/append_log.h"
#include "log/call_log.h"
#include "names/names.h"
#include "platform/platform.h"
#include "text/char_class.h"
#include "text/server_text.h"

namespace dudiv::staging {

// diag_record casts SQLWCHAR buffers to char16_t, so headers whose SQLWCHAR has four bytes must
// stop the build here.
static_assert(sizeof(SQLWCHAR) == sizeof(char16_t),
              "ODBC wide text must be UTF-16");

// One open trace file. Its mutex keeps the lines of threads that share this object from mixing;
// odbc_trace_open makes a new object, with its own mutex, each time it succeeds.
class odbc_trace {
 public:
  explicit odbc_trace(const std::string& path) : file_(path) {}
  bool is_open() const { return file_.is_open(); }
  void write(const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex_);
    file_.write(line);
  }

 private:
  std::mutex mutex_;
  log::append_log file_;
};

namespace {

// `utf8` in double quotes as a trace line shows it (see odbc_call.h).
void append_quoted(std::string_view utf8, std::string* out) {
  *out += '"';
  // Quotes and backslashes are handled here and the runs between them go to append_escaped, so the
  // backslashes that the escaping itself writes are not doubled. For a"b the first pass writes a
  // and then \", sets at to 2, and the second pass writes b and stops.
  std::size_t at = 0;
  while (at < utf8.size()) {
    const std::size_t special = utf8.find_first_of("\"\\", at);
    const std::size_t end =
        special == std::string_view::npos ? utf8.size() : special;
    text::append_escaped(text::charset::utf8, text::destination::log,
                         utf8.substr(at, end - at), out);
    if (end == utf8.size()) break;
    *out += '\\';
    *out += utf8[end];
    at = end + 1;
  }
  *out += '"';
}

// Server text as UTF-8; bytes that have no form stay as they are, for the
// escaping to show.
std::string utf8_of_server(std::string_view server_text) {
  std::string utf8;
  if (text::server_to_utf8(server_text, &utf8)) return utf8;
  return std::string(server_text);
}

std::string scrubbed(const odbc_secrets* hide, std::string_view text) {
  return hide != nullptr ? hide->scrub(std::string(text)) : std::string(text);
}

std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
    text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
    text.remove_suffix(1);
  return text;
}

// A connection text with the value of each UID and PWD setting as ***,
// read as drivers read it: "key=value" pairs between ';', a value that
// begins with '{' running to the '}' not doubled.
std::string without_credentials(std::string_view text) {
  std::string out;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t equals = text.find('=', at);
    const std::size_t separator = text.find(';', at);
    // A piece with no '=' before its ';' is copied whole. In "foo;PWD=x" the key would otherwise
    // be read as "foo;PWD", which matches nothing, and the password would be shown.
    if (equals == std::string_view::npos ||
        (separator != std::string_view::npos && separator < equals)) {
      const std::size_t end =
          separator == std::string_view::npos ? text.size() : separator + 1;
      out.append(text.substr(at, end - at));
      at = end;
      continue;
    }
    // Trimmed and in upper case for the comparison only, so " pwd =x" is still matched; the key is
    // written out as it was spelled.
    const std::string key = ascii_upper(trimmed(text.substr(at, equals - at)));
    std::size_t value_at = equals + 1;
    while (value_at < text.size() && text[value_at] == ' ') ++value_at;
    std::size_t end = value_at;
    if (end < text.size() && text[end] == '{') {
      // Looks for the closing brace. In "PWD={a}};b};UID=u" the doubled brace is skipped and the
      // ';' after it belongs to the value, so the result is "PWD=***;UID=***". A brace that is
      // never closed makes the rest of the text the value.
      for (++end; end < text.size(); ++end) {
        if (text[end] != '}') continue;
        if (end + 1 < text.size() && text[end + 1] == '}') {
          ++end;
          continue;
        }
        ++end;
        break;
      }
      // Whatever stands between the closing brace and the next ';' counts as value too, so it is
      // hidden along with the rest. With no ';' left, find gives npos and min turns that into the
      // end of the text.
      end = std::min(text.find(';', end), text.size());
    } else {
      end = std::min(text.find(';', value_at), text.size());
    }
    out.append(text.substr(at, equals + 1 - at));
    if (key == "PWD" || key == "UID")
      out += "***";
    else
      out.append(text.substr(equals + 1, end - equals - 1));
    if (end < text.size()) out += ';';
    at = end + 1;
  }
  return out;
}

const char* handle_type_name(SQLSMALLINT type) {
  switch (type) {
    case SQL_HANDLE_ENV:
      return "SQL_HANDLE_ENV";
    case SQL_HANDLE_DBC:
      return "SQL_HANDLE_DBC";
    case SQL_HANDLE_STMT:
      return "SQL_HANDLE_STMT";
    default:
      return "SQL_HANDLE_DESC";
  }
}

// Text of a diagnostic record's UTF-16 as server text, each unit without a
// form as '?'.
std::string message_text(std::u16string_view text) {
  std::string out;
  if (text::utf16_to_server(text, &out)) return out;
  // The whole text could not be converted, so it is tried again one unit at a time and only the
  // units that fail are lost. Whatever the first attempt left in out must go, or it would appear
  // twice.
  out.clear();
  for (char16_t unit : text) {
    std::string piece;
    if (text::utf16_to_server(std::u16string_view(&unit, 1), &piece))
      out += piece;
    else
      out += '?';
  }
  return out;
}

// One record through the call of `Unit`'s form, grown until the message
// fits: a message cut short could end in part of a credential that the
// scrub would not recognise.
template <typename Unit, typename Get>
bool read_record(const odbc_door& door, const char* name, SQLSMALLINT type,
                 SQLHANDLE handle, SQLSMALLINT number, std::size_t room,
                 Get get, std::basic_string<Unit>* state, long* native,
                 std::basic_string<Unit>* message) {
  Unit sqlstate[6] = {};
  SQLINTEGER code = 0;
  std::vector<Unit> buffer(room);
  SQLSMALLINT length = 0;
  SQLRETURN rc;
  for (;;) {
    // The null handle keeps write from asking for diagnostics of the diagnostic call itself. The
    // handle being read is shown through the arguments instead.
    rc = door.call(
        name, SQL_HANDLE_ENV, SQL_NULL_HANDLE,
        [&] {
          return get(type, handle, number, sqlstate, &code, buffer.data(),
                     static_cast<SQLSMALLINT>(buffer.size()), &length);
        },
        [&](odbc_call_args& a) {
          a.constant(handle_type_name(type))
              .handle(handle)
              .number(number)
              .number(static_cast<long long>(buffer.size()));
        });
    // The reported length leaves out the terminator, so a message fits only when length is below
    // the buffer size. With room for 1024 and a length of 1500, the buffer grows to 1501 and the
    // second read ends the loop. Above 32000 units it is not grown again, so the loop ends
    // whatever length the driver reports.
    if (!odbc_ok(rc) || length < static_cast<SQLSMALLINT>(buffer.size()) ||
        buffer.size() > 32000)
      break;
    buffer.resize(static_cast<std::size_t>(length) + 1);
  }
  if (!odbc_ok(rc)) return false;
  // Keeps the count between 0 and the buffer size less its terminator, so assign cannot read past
  // the buffer if the driver reports a negative length or one that still does not fit.
  const std::size_t units = std::min<std::size_t>(
      static_cast<std::size_t>(std::max<SQLSMALLINT>(length, 0)),
      buffer.size() - 1);
  // A SQLSTATE has five characters; the sixth unit is the terminator.
  state->assign(sqlstate, 5);
  *native = static_cast<long>(code);
  message->assign(buffer.data(), units);
  return true;
}

std::string thread_number() {
  std::ostringstream out;
  out << std::this_thread::get_id();
  return out.str();
}

// Says once per process and file that a trace cannot be written.
void tell_unopened(const std::string& path) {
  static std::mutex mutex;
  static std::set<std::string> told;
  {
    // The path is recorded before anything is printed, so of several threads with the same path
    // only one goes on. The lock ends with this block and is not held during the write to standard
    // error.
    std::lock_guard<std::mutex> lock(mutex);
    if (!told.insert(path).second) return;
  }
  std::string line = std::string("duDiv: ") + names::kOdbcTraceVariable +
                     " names a file that cannot be opened for appending, ";
  std::string shown;
  text::append_escaped(text::charset::utf8, text::destination::terminal,
                       utf8_of_server(path), &shown);
  line += shown + "; no ODBC call is traced\n";
  platform::write_standard_stream(platform::standard_stream::error, line);
}

}  // namespace

std::shared_ptr<odbc_trace> odbc_trace_open() {
  const std::optional<std::string> path =
      platform::environment(names::kOdbcTraceVariable);
  if (!path || path->empty()) return nullptr;
  auto trace = std::make_shared<odbc_trace>(*path);
  if (trace->is_open()) return trace;
  tell_unopened(*path);
  return nullptr;
}

// Each adder calls this first. It tells a first argument by shown_ being empty, which works for an
// empty text as well, since that still adds its two quotes: an empty text and then 5 show as "",
// 5.
odbc_call_args& odbc_call_args::next() {
  if (!shown_.empty()) shown_ += ", ";
  return *this;
}

odbc_call_args& odbc_call_args::handle(SQLHANDLE value) {
  next();
  char number[32];
  // Goes through an integer because the form %p prints differs between platforms. A null handle
  // shows as 0x0.
  std::snprintf(
      number, sizeof number, "0x%llx",
      static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(value)));
  shown_ += number;
  return *this;
}

odbc_call_args& odbc_call_args::number(long long value) {
  next();
  shown_ += std::to_string(value);
  return *this;
}

odbc_call_args& odbc_call_args::constant(const char* name) {
  next();
  shown_ += name;
  return *this;
}

// Scrubbing comes before conversion and quoting, because both can change the bytes of a credential
// and the scrub would then miss it.
odbc_call_args& odbc_call_args::text(std::string_view server_text) {
  next();
  append_quoted(utf8_of_server(scrubbed(hide_, server_text)), &shown_);
  return *this;
}

// The UID and PWD values are replaced by their keys first; the scrub then catches credentials that
// stand under another key.
odbc_call_args& odbc_call_args::connection_text(std::string_view server_text) {
  next();
  append_quoted(
      utf8_of_server(scrubbed(hide_, without_credentials(server_text))),
      &shown_);
  return *this;
}

odbc_call_args& odbc_call_args::hidden() {
  next();
  shown_ += "***";
  return *this;
}

odbc_call_args& odbc_call_args::null() {
  next();
  shown_ += "NULL";
  return *this;
}

std::string odbc_return_name(SQLRETURN rc) {
  switch (rc) {
    case SQL_SUCCESS:
      return "SQL_SUCCESS";
    case SQL_SUCCESS_WITH_INFO:
      return "SQL_SUCCESS_WITH_INFO";
    case SQL_ERROR:
      return "SQL_ERROR";
    case SQL_INVALID_HANDLE:
      return "SQL_INVALID_HANDLE";
    case SQL_NO_DATA:
      return "SQL_NO_DATA";
    case SQL_NEED_DATA:
      return "SQL_NEED_DATA";
    case SQL_STILL_EXECUTING:
      return "SQL_STILL_EXECUTING";
    default:
      return std::to_string(rc);
  }
}

// Fills out only on success: read_record returns false before it stores anything, so a caller's
// record keeps its earlier content when there is no record of that number.
bool odbc_door::diag_record(SQLSMALLINT type, SQLHANDLE handle,
                            SQLSMALLINT number, odbc_diag_record* out) const {
#if DUDIV_ODBC_NARROW_CALLS
  if (!wide_) {
    std::basic_string<SQLCHAR> state, message;
    if (!read_record<SQLCHAR>(*this, "SQLGetDiagRec", type, handle, number,
                              2048, SQLGetDiagRec, &state, &out->native,
                              &message))
      return false;
    out->state = server_text_of_utf8(std::string_view(
        reinterpret_cast<const char*>(state.data()), state.size()));
    out->message = server_text_of_utf8(std::string_view(
        reinterpret_cast<const char*>(message.data()), message.size()));
    return true;
  }
#endif
  std::basic_string<SQLWCHAR> state, message;
  if (!read_record<SQLWCHAR>(*this, "SQLGetDiagRecW", type, handle, number,
                             1024, SQLGetDiagRecW, &state, &out->native,
                             &message))
    return false;
  out->state = message_text(std::u16string_view(
      reinterpret_cast<const char16_t*>(state.data()), state.size()));
  out->message = message_text(std::u16string_view(
      reinterpret_cast<const char16_t*>(message.data()), message.size()));
  return true;
}

// Reached only from call with a trace set, so trace_ is not null here.
void odbc_door::write(const char* name,
                      std::chrono::steady_clock::time_point started,
                      const odbc_call_args& args, SQLRETURN rc,
                      SQLSMALLINT type, SQLHANDLE handle) const {
  // Any failure to trace is the trace's alone.
  try {
    const auto took = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - started);
    std::string line = log::iso_local(log::now_milliseconds());
    line += " process " + std::to_string(platform::process_id());
    line += " thread " + thread_number() + ' ' + name + '(' + args.shown() +
            ") " + odbc_return_name(rc);
    char duration[32];
    // Microseconds shown as milliseconds with three decimals: 1234 becomes 1.234ms.
    std::snprintf(duration, sizeof duration, " %.3fms",
                  static_cast<double>(took.count()) / 1000.0);
    line += duration;
    if ((rc == SQL_ERROR || rc == SQL_SUCCESS_WITH_INFO) &&
        handle != SQL_NULL_HANDLE) {
      // With no trace of its own, this door writes no lines and cannot lead back into write. The
      // wide flag must be copied, since a new door starts out wide and would read a narrow handle
      // in the wrong form. Reading does not remove the records, so odbc_diagnose can still get
      // them afterwards.
      odbc_door quiet;
      quiet.set_wide(wide_);
      odbc_diag_record record;
      for (SQLSMALLINT number = 1;
           number <= 8 && quiet.diag_record(type, handle, number, &record);
           ++number) {
        line += " [";
        text::append_escaped(text::charset::utf8, text::destination::log,
                             utf8_of_server(record.state), &line);
        line += ' ' + std::to_string(record.native) + ' ';
        append_quoted(utf8_of_server(scrubbed(hide_, record.message)), &line);
        line += ']';
      }
    }
    line += '\n';
    trace_->write(line);
  } catch (...) {
  }
}

}  // namespace dudiv::staging
