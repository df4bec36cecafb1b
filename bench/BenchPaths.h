#pragma once

// Where this checkout, its fixtures, its build and the game module the benchmarks measure are. The
// build writes them into one generated source, so that no benchmark object holds a path of its own
// and a fresh clone reuses the benchmark objects from the compiler cache.
namespace velmorBench {
extern const char fixturesDir[];
extern const char sourceDir[];
extern const char binaryDir[];
extern const char gameModule[];
}  // namespace velmorBench

#define VELMOR_FIXTURES_DIR (::velmorBench::fixturesDir)
#define VELMOR_SOURCE_DIR (::velmorBench::sourceDir)
#define VELMOR_BINARY_DIR (::velmorBench::binaryDir)
#define VELMOR_GAME_MODULE (::velmorBench::gameModule)
