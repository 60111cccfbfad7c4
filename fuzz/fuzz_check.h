// What every fuzz target shares: a check that stops the run with a message
// when a property of the code under test does not hold, so that libFuzzer
// keeps the input that broke it.
#ifndef DUDIV_FUZZ_FUZZ_CHECK_H_
#define DUDIV_FUZZ_FUZZ_CHECK_H_

#include <cstdio>
#include <cstdlib>

#define FUZZ_CHECK(condition, what)                                     \
  do {                                                                  \
    if (!(condition)) {                                                 \
      std::fprintf(stderr, "%s:%d: %s: %s\n", __FILE__, __LINE__, what, \
                   #condition);                                         \
      std::abort();                                                     \
    }                                                                   \
  } while (0)

#endif  // DUDIV_FUZZ_FUZZ_CHECK_H_
