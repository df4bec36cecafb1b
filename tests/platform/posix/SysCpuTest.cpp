// The processor name from cpuinfo files as the kernel writes them, and from files it never wrote.

#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "platform/Sys.h"
#include "support/TempDir.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// Checks that the processor's name is the first "model name" value that is not empty in a cpuinfo
// file, with "unknown processor" as the answer when there is none. One test writes small files and
// reads them by path, covering odd layouts, a missing file and a short buffer. The other compares
// the name reported for the running machine with a separate reading of /proc/cpuinfo.
TEST(SysCpuTest, TheFirstModelNameOfTheFileNamesTheProcessor) {
	ScopedTempDir tmp("cpuinfo");
	struct cpuCase_t {
		const char *what;
		std::string text;
		bool found;
		const char *name;
	};
	// The last case puts the key 3000 characters into a line, where it must not count, because a
	// key is only valid at the start of its line.
	const cpuCase_t cases[] = {
		{"x86", "processor\t: 0\nvendor_id\t: AuthenticAMD\nmodel\t\t: 1\nmodel name\t: AMD EPYC 7B13 64-Core Processor\n"
		        "\nprocessor\t: 1\nmodel name\t: Second CPU\n",
		 true, "AMD EPYC 7B13 64-Core Processor"},
		{"trailing blanks", "model name : Named  \t\n", true, "Named"},
		{"no line end", "model name\t: Last line", true, "Last line"},
		{"empty value then a named one", "model name\t:\nmodel name\t: Later\n", true, "Later"},
		{"arm without model name", "processor\t: 0\nBogoMIPS\t: 50.00\nCPU part\t: 0xd0c\n", false, "unknown processor"},
		{"empty", "", false, "unknown processor"},
		{"a long line hiding the key", std::string(3000, 'x') + "model name: hidden\n", false, "unknown processor"},
	};
	for (const cpuCase_t &c : cases) {
		SCOPED_TRACE(c.what);
		const std::string path = tmp.Write("cpuinfo", c.text);
		// Filled beforehand, so a failing read must be seen to overwrite it with the fallback
		// name.
		char out[64] = "garbage";
		EXPECT_EQ(Sys_ReadProcessorString(path.c_str(), out, sizeof(out)), c.found);
		EXPECT_STREQ(out, c.name);
	}
	char out[64] = "garbage";
	EXPECT_FALSE(Sys_ReadProcessorString((tmp.Path() + "/missing").c_str(), out, sizeof(out)));
	EXPECT_STREQ(out, "unknown processor");
	// A long name is cut to the buffer and terminated.
	const std::string path = tmp.Write("cpuinfo", "model name\t: " + std::string(100, 'n') + "\n");
	char small[8];
	EXPECT_TRUE(Sys_ReadProcessorString(path.c_str(), small, sizeof(small)));
	// Eight bytes hold seven characters and the terminating zero.
	EXPECT_STREQ(small, "nnnnnnn");
}

// This machine's own file, read independently.
TEST(SysCpuTest, TheMachinesProcessorStringIsItsFirstModelName) {
	std::ifstream in("/proc/cpuinfo");
	// Stays as it is when the file cannot be opened or has no such line, matching the fallback.
	std::string expected = "unknown processor";
	for (std::string line; std::getline(in, line);) {
		if (line.rfind("model name", 0) == 0 && line.find(':') != std::string::npos) {
			expected = line.substr(line.find(':') + 1);
			expected.erase(0, expected.find_first_not_of(" \t"));
			expected.erase(expected.find_last_not_of(" \t") + 1);
			// The line repeats for further processors, and only the first one counts.
			break;
		}
	}
	EXPECT_EQ(Sys_GetProcessorString(), expected);
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
