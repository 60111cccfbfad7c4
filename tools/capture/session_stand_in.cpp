// The stand-in build: the server is this tree's stand-in, serving the
// fixture of --stand-in; its users log in with any password.
#include <exception>
#include <filesystem>
#include <system_error>

#include "capture/command_line.h"
#include "capture/program_error.h"
#include "capture/session.h"
#include "stand_in.h"

namespace dudiv::capture {

const build this_build = build::stand_in;
namespace {

// Loads the fixture as the server's model, in the character set main()
// chose. Throws refused naming the file (and the place of a fault).
void serve_fixture(const std::string& path) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(std::filesystem::u8path(path), error))
    throw refused("--stand-in " + shown(path) + ": no such fixture file");
  try {
    host::server::get().load_fixture_file(path);
  } catch (const host::fixture_error& e) {
    throw refused("--stand-in " + shown(path) + ": " + shown(e.what()));
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& e) {
    throw refused("--stand-in " + shown(path) + ": " + shown(e.what()));
  }
}

}  // namespace

session::session(const std::string& stand_in, credentials* login) {
  try {
    serve_fixture(stand_in);
  } catch (...) {
    wipe(&login->password);
    throw;
  }
  try {
    log_in(login);
  } catch (...) {
    log_out();
    throw;
  }
}

session::~session() { log_out(); }

}  // namespace dudiv::capture
