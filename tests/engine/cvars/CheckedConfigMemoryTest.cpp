// The bounded memory file the configuration is serialised into.

#include <cstdarg>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/cvars/CheckedConfigMemory.h"
#include "support/FakeCommon.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// Drives a configuration file held in memory through its size cap, bad arguments, formatting and
// read-back. The write calls return the number of bytes stored, so 0 can mean an empty write or a
// refusal, and Failed() tells the two apart. A failure stays set for the rest of the object's
// life, so the cases here build a new file instead of reusing a failed one. VPrintf takes a
// va_list and is therefore reached through a small variadic wrapper.
class CheckedConfigMemoryTest : public LibTest {};

int CallVPrintf(kaCheckedConfigMemory &file, const char *fmt, ...) {
	va_list args;
	va_start(args, fmt);
	const int written = file.VPrintf(fmt, args);
	va_end(args);
	return written;
}

std::string Contents(kaCheckedConfigMemory &file) {
	return std::string(file.GetDataPtr(), static_cast<size_t>(file.Length()));
}

TEST_F(CheckedConfigMemoryTest, HoldsExactlySixteenMiBThenFailsForGood) {
	kaCheckedConfigMemory file("config");
	const std::vector<char> block(kaCheckedConfigMemory::MAX_SIZE, 'x');
	EXPECT_EQ(file.Write(block.data(), kaCheckedConfigMemory::MAX_SIZE), kaCheckedConfigMemory::MAX_SIZE);
	EXPECT_FALSE(file.Failed());

	EXPECT_EQ(file.Write("y", 1), 0);
	EXPECT_TRUE(file.Failed());
	EXPECT_EQ(file.Length(), kaCheckedConfigMemory::MAX_SIZE);

	// Room made by clearing does not bring the file back: the writer must see the failure.
	file.Clear();
	EXPECT_EQ(file.Write("y", 1), 0);
	EXPECT_EQ(file.Printf("bind x y\n"), 0);
	EXPECT_EQ(CallVPrintf(file, "%s", "z"), 0);
	EXPECT_TRUE(file.Failed());
	EXPECT_EQ(file.Length(), 0);
}

TEST_F(CheckedConfigMemoryTest, WriteThatWouldCrossTheCapWritesNothing) {
	kaCheckedConfigMemory file;
	const std::vector<char> block(kaCheckedConfigMemory::MAX_SIZE - 2, 'x');
	// An assertion, because the next step means something only with exactly two bytes of room
	// left: "abc" must then be refused whole, not stored as "ab".
	ASSERT_EQ(file.Write(block.data(), static_cast<int>(block.size())), static_cast<int>(block.size()));
	EXPECT_EQ(file.Write("abc", 3), 0);
	EXPECT_TRUE(file.Failed());
	EXPECT_EQ(file.Length(), kaCheckedConfigMemory::MAX_SIZE - 2);
}

TEST_F(CheckedConfigMemoryTest, BadArgumentsFailButEmptyWriteDoesNot) {
	struct writeCase_t {
		const char *name;
		const void *data;
		int length;
		bool fails;
	};
	const writeCase_t cases[] = {
		{"empty", "abc", 0, false},
		{"empty without data", nullptr, 0, false},
		{"negative length", "abc", -1, true},
		{"missing data", nullptr, 3, true},
	};
	for (const writeCase_t &c : cases) {
		kaCheckedConfigMemory file;
		EXPECT_EQ(file.Write(c.data, c.length), 0) << c.name;
		EXPECT_EQ(file.Failed(), c.fails) << c.name;
		EXPECT_EQ(file.Length(), 0) << c.name;
	}
}

TEST_F(CheckedConfigMemoryTest, PrintfTranslatesLineFeedsVPrintfDoesNot) {
	kaCheckedConfigMemory printed;
	// Two line feeds each gain a carriage return, so four characters become six bytes; the return
	// value counts bytes after translation.
	EXPECT_EQ(printed.Printf("a\nb\n"), 6);
	EXPECT_EQ(Contents(printed), "a\r\nb\r\n");

	kaCheckedConfigMemory raw;
	EXPECT_EQ(CallVPrintf(raw, "a\nb\n"), 4);
	EXPECT_EQ(Contents(raw), "a\nb\n");
	EXPECT_FALSE(printed.Failed());
	EXPECT_FALSE(raw.Failed());
}

TEST_F(CheckedConfigMemoryTest, FormattedTextMustFitFourKiB) {
	// With its terminating null, 4095 characters fill 4096 bytes exactly, and one more character
	// no longer fits.
	const std::string fits(4095, 'q');
	const std::string tooLong(4096, 'q');
	for (const bool translate : {true, false}) {
		kaCheckedConfigMemory file;
		const int written = translate ? file.Printf("%s", fits.c_str()) : CallVPrintf(file, "%s", fits.c_str());
		EXPECT_EQ(written, 4095);
		EXPECT_FALSE(file.Failed());

		const int refused = translate ? file.Printf("%s", tooLong.c_str()) : CallVPrintf(file, "%s", tooLong.c_str());
		EXPECT_EQ(refused, 0);
		EXPECT_TRUE(file.Failed());
		EXPECT_EQ(file.Length(), 4095) << "a cut line must not reach the file";
	}
}

TEST_F(CheckedConfigMemoryTest, ReadsBackLikeAMemoryFile) {
	kaCheckedConfigMemory file("config");
	file.Printf("seta %s \"%d\"\n", "com_x", 5);
	file.MakeReadOnly();
	char buffer[32] = {};
	// One byte is held back so that the zeroed buffer stays terminated for the string comparison.
	// The line has 14 visible characters plus carriage return and line feed, hence 16.
	EXPECT_EQ(file.Read(buffer, sizeof(buffer) - 1), 16);
	EXPECT_STREQ(buffer, "seta com_x \"5\"\r\n");
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
