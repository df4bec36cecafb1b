#pragma once

// Where this checkout, its fixtures, its build and the tests' helper programs are. The build writes
// them into one generated source of the support library, so that no test object holds a path of its
// own and a fresh clone reuses the test objects from the compiler cache.
namespace velmorTest {
extern const char fixturesDir[];
extern const char sourceDir[];
extern const char binaryDir[];
extern const char testDll[];
extern const char testClient[];
extern const char testNoIPv6[];
extern const char clientPreload[];
extern const char fakeRenderDoc[];
}  // namespace velmorTest

#define VELMOR_FIXTURES_DIR (::velmorTest::fixturesDir)
#define VELMOR_SOURCE_DIR (::velmorTest::sourceDir)
#define VELMOR_BINARY_DIR (::velmorTest::binaryDir)
#define VELMOR_TEST_DLL (::velmorTest::testDll)
#define VELMOR_TEST_CLIENT (::velmorTest::testClient)
#define VELMOR_TEST_NO_IPV6 (::velmorTest::testNoIPv6)
#define VELMOR_TEST_CLIENT_PRELOAD (::velmorTest::clientPreload)
#define VELMOR_FAKE_RENDERDOC (::velmorTest::fakeRenderDoc)
