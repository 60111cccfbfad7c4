// The env (platform/env.h): the system's own on this build, which files it
// takes as logs, and how the free functions of platform.h reach whichever
// env is current. Both builds run the same cases.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/env.h"
#include "platform/platform.h"
#include "support/fake_env.h"
#include "support/harness.h"
#include "support/reliability.h"

namespace dudiv::testing {
namespace {

using platform::file_kind;

#ifdef _WIN32
constexpr char kNullDevice[] = "NUL";
#else
constexpr char kNullDevice[] = "/dev/null";
#endif

// What the system's env says each path is, and whether it is a log: a
// regular file (made when missing) and the null device are; a folder and a
// path below a missing folder are not.
TEST(SystemEnv, WhatIsALog) {
  temp_dir dir;
  const std::string file = dir.file("testlog.log");
  const std::string folder = dir.file("folder");
  std::filesystem::create_directory(folder);
  const struct {
    std::string path;
    bool opens;
    file_kind kind;
  } cases[] = {
      {file, true, file_kind::regular},
      {kNullDevice, true, file_kind::character_device},
      {folder, false, file_kind::other},
      {dir.file("missing/testlog.log"), false, file_kind::other},
  };
  platform::env& system = platform::system_env();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const platform::file_handle raw = system.open_append(c.path);
    if (raw != platform::kNoFile) {
      EXPECT_EQ(system.kind_of(raw), c.kind);
      system.close(raw);
    }
    const platform::file_handle log = platform::open_append(c.path);
    EXPECT_EQ(log != platform::kNoFile, c.opens);
    if (log != platform::kNoFile) {
      EXPECT_TRUE(platform::append_bytes(log, "event\n", 6));
      platform::close_file(log);
    }
  }
  EXPECT_EQ(read_file(file), "event\n");
}

// Two appending handles of one file write at its end, each write whole.
TEST(SystemEnv, WritesGoToTheEnd) {
  temp_dir dir;
  const std::string path = dir.file("testlog.log");
  const platform::file_handle first = platform::open_append(path);
  const platform::file_handle second = platform::open_append(path);
  ASSERT_NE(first, platform::kNoFile);
  ASSERT_NE(second, platform::kNoFile);
  EXPECT_TRUE(platform::append_bytes(first, "a\n", 2));
  EXPECT_TRUE(platform::append_bytes(second, "b\n", 2));
  EXPECT_TRUE(platform::append_bytes(first, "c\n", 2));
  platform::close_file(first);
  platform::close_file(second);
  EXPECT_EQ(read_file(path), "a\nb\nc\n");
}

TEST(SystemEnv, Variables) {
  scoped_env unset("DUDIV_TEST_ENV_VARIABLE", nullptr);
  EXPECT_EQ(platform::environment("DUDIV_TEST_ENV_VARIABLE"), std::nullopt);
  ASSERT_TRUE(platform::set_environment("DUDIV_TEST_ENV_VARIABLE", "值 value"));
  EXPECT_EQ(platform::environment("DUDIV_TEST_ENV_VARIABLE"), "值 value");
  const char* seen = std::getenv("DUDIV_TEST_ENV_VARIABLE");
  ASSERT_NE(seen, nullptr);  // the C runtime sees it too
}

// The free functions reach the current env, a substitution nests, and its
// end brings back the one before; without one the system's is current.
TEST(EnvSubstitution, FreeFunctionsReachTheCurrentEnv) {
  scoped_env unset("DUDIV_TEST_ENV_VARIABLE", nullptr);
  EXPECT_EQ(&platform::current_env(), &platform::system_env());
  temp_dir dir;
  const std::string path = dir.file("testlog.log");
  {
    fake_env outer;
    EXPECT_EQ(&platform::current_env(), &outer);
    outer.set_variable_for_library("DUDIV_TEST_ENV_VARIABLE", "outer");
    {
      fake_env inner;
      EXPECT_EQ(&platform::current_env(), &inner);
      inner.set_faults(path, writes_of_at_most(1));
      const platform::file_handle file = platform::open_append(path);
      ASSERT_NE(file, platform::kNoFile);
      EXPECT_TRUE(platform::append_bytes(file, "abc", 3));
      platform::close_file(file);
      const file_calls calls = inner.calls(path);
      EXPECT_EQ(calls.opens, 1);
      EXPECT_EQ(calls.writes, 3);
      EXPECT_EQ(calls.closes, 1);
      EXPECT_EQ(outer.calls(path).opens, 0);
      EXPECT_EQ(platform::environment("DUDIV_TEST_ENV_VARIABLE"), std::nullopt);
    }
    EXPECT_EQ(&platform::current_env(), &outer);
    EXPECT_EQ(platform::environment("DUDIV_TEST_ENV_VARIABLE"), "outer");
    EXPECT_EQ(std::getenv("DUDIV_TEST_ENV_VARIABLE"), nullptr);
  }
  EXPECT_EQ(&platform::current_env(), &platform::system_env());
  EXPECT_EQ(read_file(path), "abc");
}

}  // namespace
}  // namespace dudiv::testing
