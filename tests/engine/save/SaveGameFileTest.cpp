/*
 * Tests the reading, writing and validation of save files at byte level. In-memory files are fed
 * hand-built or deliberately damaged bytes, and each check compares the result together with the
 * full list of warnings, so a change in wording, offset or warning count fails a test. For whole
 * saves, a Python script run as a separate process writes the input and parses our output, which
 * keeps the two implementations of the format independent. The last fixture repeats validation
 * through the real file system, swapping global state in and out around each test.
 */
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <zlib.h>

#include "engine/files/File_Memory.h"
#include "engine/save/SaveGameFile.h"
#include "lib/dict/Dict.h"
#include "lib/strings/Str.h"
#include "support/LocalFileSystemTest.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// Run with an output path first, the script writes a save and takes options that alter single
// fields. Run with "parse" first, it prints what it finds in an existing save.
const std::string WRITER = std::string(VELMOR_SOURCE_DIR) + "/tests/fixtures/save/save_writer.py";

// Builds the four little-endian bytes of an int, as the save format stores it. Going through
// uint32_t keeps the shifts well defined for negative values: -1 gives four 0xff bytes, and 16385
// (0x4001) gives 01 40 00 00.
std::string Le(int value) {
	const uint32_t v = uint32_t(value);
	return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
}

// Returns the whole list so that one EXPECT_EQ checks the text, order and number of warnings; an
// extra warning fails as surely as a missing one.
std::vector<std::string> Lines(const FakeCommon &common) { return common.warnings; }

// Reference checksum taken straight from zlib over the first length bytes, so the engine's own
// calculation is compared with something it does not share.
uint32_t Crc(const std::string &bytes, size_t length) {
	return uint32_t(crc32(0, reinterpret_cast<const Bytef *>(bytes.data()), uInt(length)));
}

// A file whose writes stop after two bytes, as a full disk would.
class FileShortWriteFile : public kaFile {
public:
	// Requests of one or two bytes succeed in full, so a caller sees the failure only on longer
	// writes. Together with Tell() fixed at 0, this makes the expected text predictable: "at
	// offset 0 (wrote 2 of N)".
	int Write(const void *, int len) override { return len > 2 ? 2 : len; }
	int Tell() override { return 0; }
};

class SaveGameFileTest : public LibTest {};

TEST_F(SaveGameFileTest, SourceStampIsSixtyFourLowerCaseHexDigits) {
	const std::string stamp = Session_SaveGameSourceStamp();
	ASSERT_EQ(stamp.size(), 64u);
	for (char c : stamp) {
		EXPECT_TRUE(isdigit(static_cast<unsigned char>(c)) || (c >= 'a' && c <= 'f')) << stamp;
	}
}

// The limit of 1023 excludes the terminating NUL, so the longest legal string takes 1024 bytes on
// disk. The reader mirrors this: 1024 bytes without a NUL are refused, while 1023 characters plus
// NUL are read back whole.
TEST_F(SaveGameFileTest, CStringLimitHoldsOnBothSides) {
	const std::string longest(1023, 'c');
	kaFile_Memory out("s.save");
	ASSERT_TRUE(Session_WriteSaveGameCString(&out, longest.c_str(), "key", "s.save"));
	EXPECT_FALSE(Session_WriteSaveGameCString(&out, std::string(1024, 'c').c_str(), "key", "s.save"));
	EXPECT_EQ(Lines(Common()), std::vector<std::string>{"Savegame 's.save' has invalid key length 1024 (max 1023)"});
	// 1023 characters plus NUL. The length also shows that the refused second write added no
	// bytes.
	EXPECT_EQ(out.Length(), 1024);

	kaFile_Memory in("s.save", out.GetDataPtr(), out.Length());
	kaStr value;
	ASSERT_TRUE(Session_ReadSaveGameCString(&in, value, "key", "s.save"));
	EXPECT_EQ(std::string(value.c_str()), longest);

	Common().Clear();
	const std::string unterminated(1024, 'c');
	kaFile_Memory bad("s.save", static_cast<const char *>(unterminated.data()), int(unterminated.size()));
	// A leftover value makes the check below meaningful: a failed read must empty the output, not
	// leave the caller with old text.
	value = "stale";
	EXPECT_FALSE(Session_ReadSaveGameCString(&bad, value, "key", "s.save"));
	EXPECT_EQ(value.Length(), 0);
	EXPECT_EQ(Lines(Common()), std::vector<std::string>{"Savegame 's.save' has unterminated key at offset 0 (max 1024)"});

	Common().Clear();
	// Two characters and no NUL: the third one-byte read hits the end, hence offset 2 and "read 0
	// of 1". The null field and file names exercise the fallbacks "string" and "<unknown>".
	kaFile_Memory cut("s.save", "ab", 2);
	EXPECT_FALSE(Session_ReadSaveGameCString(&cut, value, nullptr, nullptr));
	EXPECT_EQ(Lines(Common()),
	          std::vector<std::string>{"Savegame '<unknown>' is truncated while reading string at offset 2 (read 0 of 1)"});
}

// These strings carry a four-byte length and no terminator. The writer has a fixed limit of 1024,
// while the reader takes its limit from the caller, so the same file passes with 1024 and fails
// with 1023.
TEST_F(SaveGameFileTest, StringLimitFollowsTheCallersMaximum) {
	const std::string text(1024, 's');
	kaFile_Memory out("s.save");
	ASSERT_TRUE(Session_WriteSaveGameString(&out, text.c_str(), "map name", "s.save"));
	EXPECT_FALSE(Session_WriteSaveGameString(&out, std::string(1025, 's').c_str(), "map name", "s.save"));
	EXPECT_EQ(Lines(Common()), std::vector<std::string>{"Savegame 's.save' has invalid map name length 1025 (max 1024)"});

	kaStr value;
	kaFile_Memory in("s.save", out.GetDataPtr(), out.Length());
	ASSERT_TRUE(Session_ReadSaveGameString(&in, value, 1024, "map name", "s.save"));
	EXPECT_EQ(std::string(value.c_str()), text);

	Common().Clear();
	// The file is 4 + 1024 bytes, so once the length is read the offset is 4 and 1024 bytes
	// remain. The data is complete; the caller's maximum alone causes the refusal. value still
	// holds the text of the previous read, so its emptiness proves it was cleared.
	kaFile_Memory small("s.save", out.GetDataPtr(), out.Length());
	EXPECT_FALSE(Session_ReadSaveGameString(&small, value, 1023, "map name", "s.save"));
	EXPECT_EQ(value.Length(), 0);
	EXPECT_EQ(Lines(Common()), std::vector<std::string>{"Savegame 's.save' has invalid map name length 1024 at offset 4 "
	                                                    "(remaining 1024, max 1023)"});

	// A length that lies about the bytes left is refused before anything is allocated for it.
	Common().Clear();
	// The claimed length equals the maximum passed in, so the limit check cannot catch it. The
	// refusal has to come from comparing it with the 3 bytes that remain.
	const std::string lying = Le(0x7fffffff) + "abc";
	kaFile_Memory liar("s.save", static_cast<const char *>(lying.data()), int(lying.size()));
	EXPECT_FALSE(Session_ReadSaveGameString(&liar, value, 0x7fffffff, nullptr, "s.save"));
	EXPECT_EQ(Lines(Common()), std::vector<std::string>{"Savegame 's.save' has invalid string length 2147483647 at offset 4 "
	                                                    "(remaining 3, max 2147483647)"});
}

TEST_F(SaveGameFileTest, DictionaryCountIsBoundedAndFailuresLeaveItEmpty) {
	std::string pairs = Le(16384);
	for (int i = 0; i < 16384; i++) {
		// Keys and values are NUL-terminated, and '\0' is appended as a char because a "\0"
		// literal would add nothing. The keys are all different, so the final count can be
		// compared with the stored one.
		pairs += "k" + std::to_string(i) + '\0' + "v" + '\0';
	}
	kaDict dict;
	kaFile_Memory in("s.save", static_cast<const char *>(pairs.data()), int(pairs.size()));
	ASSERT_TRUE(Session_ReadSaveGameDict(&in, dict, "info", "s.save"));
	EXPECT_EQ(dict.GetNumKeyVals(), 16384);

	struct Case {
		std::string bytes;
		std::string warning;
	};
	// Two counts just outside the range (16385 and -1), then two truncations. In the third case
	// the count promises two pairs but the bytes hold a, b and c: pair 0 is complete, key 1 is
	// read, and value 1 is missing at offset 4 + 6 = 10. The explicit lengths 6 and 2 keep the
	// embedded NULs, at which a plain literal would be cut.
	const Case cases[] = {
	    {Le(16385), "Savegame 's.save' has invalid info key/value count 16385 (max 16384)"},
	    {Le(-1), "Savegame 's.save' has invalid info key/value count -1 (max 16384)"},
	    {Le(2) + std::string("a\0b\0c\0", 6), "Savegame 's.save' is truncated while reading info value 1 at offset 10 (read 0 of 1)"},
	    {std::string("\1\0", 2), "Savegame 's.save' is truncated while reading info at offset 0 (read 2 of 4)"},
	};
	for (const Case &c : cases) {
		Common().Clear();
		// Each case starts with an entry in the dictionary, so a count of 0 afterwards shows that
		// a failed read clears it, including when the count itself could not be read.
		dict.Set("stale", "1");
		kaFile_Memory file("s.save", static_cast<const char *>(c.bytes.data()), int(c.bytes.size()));
		EXPECT_FALSE(Session_ReadSaveGameDict(&file, dict, "info", "s.save"));
		EXPECT_EQ(dict.GetNumKeyVals(), 0);
		EXPECT_EQ(Lines(Common()), std::vector<std::string>{c.warning});
	}
}

// Each writer call is wrapped in a lambda so that one loop can check them all. The lambdas capture
// by reference, so out, full and tooMany must outlive the table.
TEST_F(SaveGameFileTest, WriteRefusalsNameTheirFieldAndOffset) {
	struct Case {
		std::function<bool()> write;
		std::string warning;
	};
	kaFile_Memory out("s.save");
	FileShortWriteFile full;
	kaDict tooMany;
	// The inclusive bound gives 16385 entries, one more than the format allows.
	for (int i = 0; i <= 16384; i++) {
		tooMany.Set(va("k%d", i), "v");
	}
	// Null names fall back to "<unknown>", "data" and "integer". The text line asks for 7 bytes:
	// slot, two quotes and a newline. The dictionary case must be refused before its count is
	// written, because the length check after the loop expects out to be empty.
	const Case cases[] = {
	    {[&] { return Session_WriteSaveGameBytes(&out, "x", -1, nullptr, nullptr); },
	     "Savegame '<unknown>' has invalid negative data write length -1"},
	    {[&] { return Session_WriteSaveGameBytes(&out, nullptr, 3, "state", "s.save"); },
	     "Savegame 's.save' has null source while writing state"},
	    {[&] { return Session_WriteSaveGameInt(&full, 7, nullptr, "s.save"); },
	     "Savegame 's.save' failed while writing integer at offset 0 (wrote 2 of 4)"},
	    {[&] { return Session_WriteSaveTextLine(&full, "slot", true, true, "description slot name", "s.txt"); },
	     "Savegame 's.txt' failed while writing description slot name at offset 0 (wrote 2 of 7)"},
	    {[&] { return Session_WriteSaveGameDict(&out, &tooMany, "persistent player info 0", "s.save"); },
	     "Savegame 's.save' has invalid persistent player info 0 key/value count 16385 (max 16384)"},
	};
	for (const Case &c : cases) {
		Common().Clear();
		EXPECT_FALSE(c.write());
		EXPECT_EQ(Lines(Common()), std::vector<std::string>{c.warning});
	}
	EXPECT_EQ(out.Length(), 0);
	// A null source is an error only when there are bytes to copy; with length 0 it succeeds.
	EXPECT_TRUE(Session_WriteSaveGameBytes(&out, nullptr, 0, nullptr, nullptr));
}

// The two flags are quoting and escaping, in that order. With both set, a quote and a backslash
// each gain a leading backslash. With quoting alone, x\y keeps its single backslash. With neither,
// the text is written bare. Each line ends in one newline.
TEST_F(SaveGameFileTest, TextLinesQuoteAndEscape) {
	kaFile_Memory out("s.txt");
	ASSERT_TRUE(Session_WriteSaveTextLine(&out, "a\"b\\c", true, true, nullptr, "s.txt"));
	ASSERT_TRUE(Session_WriteSaveTextLine(&out, "x\\y", true, false, nullptr, "s.txt"));
	ASSERT_TRUE(Session_WriteSaveTextLine(&out, "nooverwrite", false, false, nullptr, "s.txt"));
	EXPECT_EQ(std::string(out.GetDataPtr(), out.Length()), "\"a\\\"b\\\\c\"\n\"x\\y\"\nnooverwrite\n");
}

// Saves written by the independent Python writer, validated in memory.
class SaveGameValidationTest : public LibTest {
protected:
	// Runs the writer with the output path first and returns the bytes it produced. The path is
	// the same on every call, so a later call replaces the file of an earlier one. The status uses
	// EXPECT because gtest's fatal ASSERT macros need a function that returns void.
	std::string Make(const std::vector<std::string> &args) {
		const std::string path = tmp.Path() + "/case.save";
		std::vector<std::string> all{path};
		all.insert(all.end(), args.begin(), args.end());
		const CommandResult result = RunPythonFile(WRITER, all);
		EXPECT_EQ(result.status, 0);
		return ReadFileBytes(path);
	}
	// The payload starts after the 32 empty dictionaries of the default header.
	static int PayloadOffset(const std::string &map = "maps/game/demo") { return 4 + 6 + 4 + 4 + int(map.size()) + 4 + 32 * 4; }

	ScopedTempDir tmp{"savegame"};
};

TEST_F(SaveGameValidationTest, PythonSaveIsAccepted) {
	const std::string bytes = Make({"--player-info", "velmor_skill=2"});
	kaFile_Memory file("q.save", static_cast<const char *>(bytes.data()), int(bytes.size()));
	EXPECT_TRUE(Session_ValidateSaveGameHeader(&file, "q.save", nullptr)) << Common().WarningLines();
	EXPECT_TRUE(Common().warnings.empty());
	// Validation leaves the file at the start of the payload. The one entry shifts that by its
	// 12-character key, a one-character value and two NULs, 15 bytes in all.
	EXPECT_EQ(file.Tell(), PayloadOffset() + int(std::string("velmor_skill").size() + 3));
}

// Each row builds a save with writer options, may then damage the bytes, and names the one warning
// expected. An empty warning means the save must be accepted. The result fields are checked on
// failure too, since they tell how far parsing got: version stays 0 when the payload header is
// refused, but holds the stored version when a later check fails.
TEST_F(SaveGameValidationTest, PayloadDamagesGiveTheirMessages) {
	struct Case {
		const char *what;
		std::vector<std::string> args;
		std::function<void(std::string &)> damage;
		// Expected warning; %L is the file length, %T the trailer offset, %F the footer offset,
		// %C the stored and calculated checksums.
		std::string warning;
		int version;
		int build;
		bool mismatch;
	};
	const std::string v011 = VELMOR_SAVEGAME_RELEASES[1].sourceStamp;
	std::string upper011 = v011;
	for (char &c : upper011) {
		c = char(toupper(static_cast<unsigned char>(c)));
	}
	// A release row matches on build, stamp and file count together: 404 files map build 1 to 693,
	// while 405 leave it at build 1, below the minimum of 640. Stamp case is ignored. Without a
	// trailer, the last 16 bytes are the footer minus its marker, so its version 1 is read as the
	// integrity marker. The oversized stamp is at 164 + 16 = 180, after marker, version, build and
	// length. The flipped byte, 40 from the end, lies in the game state just before the 20-byte
	// footer and 16-byte trailer.
	const Case cases[] = {
	    {"accepted", {}, nullptr, "", 3, 2636, false},
	    {"release row", {"--build", "1", "--stamp", v011, "--files", "404"}, nullptr, "", 3, 693, false},
	    {"release row in capitals", {"--build", "1", "--stamp", upper011, "--files", "404"}, nullptr, "", 3, 693, false},
	    {"unknown release", {"--build", "1", "--stamp", std::string(64, 'e'), "--files", "404"}, nullptr,
	     "Savegame 'p.save' was written by an older velMor (build 1, below build 640, the oldest this build can restore)", 3, 1, false},
	    {"release stamp, other file count", {"--build", "1", "--stamp", v011, "--files", "405"}, nullptr,
	     "Savegame 'p.save' was written by an older velMor (build 1, below build 640, the oldest this build can restore)", 3, 1, false},
	    {"old build", {"--payload-version", "4", "--build", "639"}, nullptr,
	     "Savegame 'p.save' was written by an older velMor (build 639, below build 640, the oldest this build can restore)", 4, 639, false},
	    {"version 2", {"--payload-version", "2"}, nullptr,
	     "Savegame 'p.save' wire ABI 'windows-msvcabi-x64-le-raw1' is incompatible with this 'linux-itaniumabi-x64-le-raw1' build", 2, 2636, true},
	    {"version 5 portable", {"--payload-version", "5", "--build", "640"}, nullptr, "", 5, 640, false},
	    {"version 5 native", {"--payload-version", "5", "--abi", "linux-itaniumabi-x64-le-raw1"}, nullptr,
	     "Savegame 'p.save' wire ABI 'linux-itaniumabi-x64-le-raw1' is incompatible with this 'le64-portable1' build", 5, 2636, true},
	    {"version 6", {"--payload-version", "6"}, nullptr, "Savegame 'p.save' has unsupported payload version 6 (supported 2 to 5)", 0, 2636, false},
	    {"version 1", {"--payload-version", "1"}, nullptr, "Savegame 'p.save' has unsupported payload version 1 (supported 2 to 5)", 0, 2636, false},
	    {"empty stamp", {"--stamp", ""}, nullptr, "Savegame 'p.save' has invalid payload source file count 439", 0, 2636, false},
	    {"negative files", {"--files", "-1"}, nullptr, "Savegame 'p.save' has invalid payload source file count -1", 0, 2636, false},
	    {"oversized stamp", {"--stamp", std::string(129, 'a')}, nullptr,
	     "Savegame 'p.save' has invalid payload source stamp length 129 at offset 180 (remaining %R, max 128)", 0, 2636, false},
	    {"no marker", {"--payload-marker", "ABCD"}, nullptr,
	     "Savegame 'p.save' has unsupported legacy payload build/marker 1145258561 (expected build 2636 or marker 0x53514c56)", 0, 2636, false},
	    {"no trailer", {"--no-trailer"}, nullptr, "Savegame 'p.save' has invalid integrity marker 0x00000001", 3, 2636, false},
	    {"integrity version", {"--integrity-version", "2"}, nullptr, "Savegame 'p.save' has integrity version 2, expected 1", 3, 2636, false},
	    {"protected length", {"--protected-length", "5"}, nullptr,
	     "Savegame 'p.save' integrity length 5 does not match trailer offset %T", 3, 2636, false},
	    {"stored checksum off by one bit", {"--bad-crc"}, nullptr,
	     "Savegame 'p.save' failed its integrity check (stored %C)", 3, 2636, false},
	    {"flipped state bit", {}, [](std::string &b) { b[b.size() - 40] ^= 0x10; },
	     "Savegame 'p.save' failed its integrity check (stored %C)", 3, 2636, false},
	    {"no game state", {"--state-bytes", "0"}, nullptr, "Savegame 'p.save' has invalid integrity trailer offset %T", 3, 2636, false},
	    {"footer marker", {"--footer-marker", "XXXX"}, nullptr, "Savegame 'p.save' has invalid payload footer marker 0x58585858", 3, 2636, false},
	    {"footer version", {"--footer-version", "0"}, nullptr, "Savegame 'p.save' has footer version 0, expected 1", 3, 2636, false},
	    {"footer offset", {"--footer-offset", "7"}, nullptr,
	     "Savegame 'p.save' footer offset 7 does not match EOF footer offset %F", 3, 2636, false},
	    {"footer counts", {"--syncs", "-2"}, nullptr,
	     "Savegame 'p.save' has invalid footer counts (objects 3, sync markers -2)", 3, 2636, false},
	    {"too short for the envelope", {}, [](std::string &b) { b.resize(size_t(PayloadOffset() + 39)); },
	     "Savegame 'p.save' is too short for a stamped velMor payload/footer (payload offset 164, length 203)", 0, 2636, false},
	    {"too short for a payload", {}, [](std::string &b) { b.resize(size_t(PayloadOffset() + 3)); },
	     "Savegame 'p.save' is too short for a game payload (payload offset 164, length 167)", 0, 2636, false},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		Common().Clear();
		std::string bytes = Make(c.args);
		if (c.damage) {
			c.damage(bytes);
		}
		const int length = int(bytes.size());
		std::string expected = c.warning;
		// Replaces the first occurrence of a two-character placeholder and does nothing when it is
		// absent, so it can be called for every row.
		auto put = [&](const char *key, const std::string &value) {
			const size_t at = expected.find(key);
			if (at != std::string::npos) {
				expected.replace(at, 2, value);
			}
		};
		put("%R", std::to_string(length - 180));
		// The trailer is four ints (marker, version, protected length, checksum) at the very end.
		// The footer is five ints directly before it, hence 16 and 36.
		put("%T", std::to_string(length - 16));
		put("%F", std::to_string(length - 36));
		if (length >= 16) {
			// The last four bytes are the stored checksum. The uint8_t casts stop bytes of 0x80
			// and above from being sign-extended into the higher bits. The calculated value covers
			// everything before the trailer, after any damage was applied.
			const uint32_t stored = uint32_t(uint8_t(bytes[length - 4])) | uint32_t(uint8_t(bytes[length - 3])) << 8 |
			                        uint32_t(uint8_t(bytes[length - 2])) << 16 | uint32_t(uint8_t(bytes[length - 1])) << 24;
			put("%C", va("0x%08x, calculated 0x%08x", stored, Crc(bytes, size_t(length - 16))));
		}

		kaFile_Memory file("p.save", static_cast<const char *>(bytes.data()), length);
		ASSERT_EQ(file.Seek(PayloadOffset(), FS_SEEK_SET), 0);
		sessionSaveGamePayload_t payload;
		// A version no save here uses, so the comparison below fails if validation returns without
		// resetting the result.
		payload.version = 99;
		const bool ok = Session_ValidateSaveGamePayload(&file, "p.save", true, &payload, nullptr);
		EXPECT_EQ(ok, expected.empty());
		EXPECT_EQ(Lines(Common()), expected.empty() ? std::vector<std::string>{} : std::vector<std::string>{expected});
		// The position is restored on success and on failure alike, so a caller can go on to read
		// the payload from where it stood.
		EXPECT_EQ(file.Tell(), PayloadOffset());
		EXPECT_EQ(payload.version, c.version);
		EXPECT_EQ(payload.build, c.build);
		EXPECT_EQ(payload.wireAbiMismatch, c.mismatch);
	}
}

// Three writers, three notes. A known release is named and its effective build given, an unknown
// stamp is reported beside the current one, and a save carrying the current stamp prints no note.
// The calls to Clear() drop the output but leave the developer flag set, as the second note
// depends on it.
TEST_F(SaveGameValidationTest, DeveloperNotesNameTheWriter) {
	Common().developer = true;
	const std::string v011 = VELMOR_SAVEGAME_RELEASES[1].sourceStamp;
	std::string bytes = Make({"--build", "1", "--stamp", v011, "--files", "404"});
	kaFile_Memory release("p.save", static_cast<const char *>(bytes.data()), int(bytes.size()));
	release.Seek(PayloadOffset(), FS_SEEK_SET);
	ASSERT_TRUE(Session_ValidateSaveGamePayload(&release, "p.save", false, nullptr, nullptr));
	EXPECT_EQ(Common().Output(), "Savegame 'p.save' was written by velMor 0.11.0; reading it as build 693\n");

	Common().Clear();
	bytes = Make({"--build", "2700", "--stamp", "abc", "--files", "12"});
	kaFile_Memory other("p.save", static_cast<const char *>(bytes.data()), int(bytes.size()));
	other.Seek(PayloadOffset(), FS_SEEK_SET);
	ASSERT_TRUE(Session_ValidateSaveGamePayload(&other, "p.save", false, nullptr, nullptr));
	EXPECT_EQ(Common().Output(), std::string("Savegame 'p.save' was produced by build/source 2700/abc (12 files); current "
	                                         "schema-compatible build/source is 2636/") +
	                                 Session_SaveGameSourceStamp() + " (439 files)\n");

	Common().Clear();
	bytes = Make({"--stamp", Session_SaveGameSourceStamp()});
	kaFile_Memory same("p.save", static_cast<const char *>(bytes.data()), int(bytes.size()));
	same.Seek(PayloadOffset(), FS_SEEK_SET);
	ASSERT_TRUE(Session_ValidateSaveGamePayload(&same, "p.save", false, nullptr, nullptr));
	EXPECT_EQ(Common().Output(), "");
}

TEST_F(SaveGameValidationTest, HeaderDamages) {
	struct Case {
		std::vector<std::string> args;
		bool ok;
		std::string warning;
	};
	// The game name is compared without regard to case, and outer versions 0 and 1 pass. A wrong
	// name or version is refused without a warning, whereas an empty map name gives one.
	const Case cases[] = {
	    {{"--game", "velMor"}, true, ""},
	    {{"--game", "VELMOR", "--outer-version", "0"}, true, ""},
	    {{"--outer-version", "1"}, true, ""},
	    {{"--game", "Other"}, false, ""},
	    {{"--outer-version", "1835"}, false, ""},
	    {{"--map", ""}, false, "Staged savegame 'h.save' has an empty map name"},
	};
	for (const Case &c : cases) {
		Common().Clear();
		const std::string bytes = Make(c.args);
		kaFile_Memory file("h.save", static_cast<const char *>(bytes.data()), int(bytes.size()));
		EXPECT_EQ(Session_ValidateSaveGameHeader(&file, "h.save", nullptr), c.ok) << c.args[0];
		EXPECT_EQ(Lines(Common()), c.warning.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.warning});
	}

	Common().Clear();
	kaFile_Memory empty("h.save", "", 0);
	EXPECT_FALSE(Session_ValidateSaveGameHeader(&empty, "h.save", nullptr));
	EXPECT_EQ(Lines(Common()), std::vector<std::string>{"Savegame 'h.save' has invalid staged validation size 0 bytes "
	                                                    "(maximum total .save size 536870912 bytes)"});
}

// A caller that has already computed the checksum can hand it over to avoid a second pass. The
// save's stored checksum is wrong on purpose, so acceptance shows that the supplied value was
// used, and refusal shows that it was ignored and the bytes were summed again.
TEST_F(SaveGameValidationTest, VerifiedChecksumIsUsedOnlyForTheSameFileAndLength) {
	const std::string bytes = Make({"--bad-crc"});
	const int trailer = int(bytes.size()) - 16;
	// Must mirror what --bad-crc does, which is to invert the lowest bit, so that the supplied
	// value equals the one stored in the file.
	const uint32_t stored = Crc(bytes, size_t(trailer)) ^ 1u;
	kaFile_Memory file("v.save", static_cast<const char *>(bytes.data()), int(bytes.size()));
	kaFile_Memory other("v.save", static_cast<const char *>(bytes.data()), int(bytes.size()));

	sessionVerifiedSaveChecksum_t verified{&file, trailer, stored};
	EXPECT_TRUE(Session_ValidateSaveGameHeader(&file, "v.save", &verified)) << Common().WarningLines();

	// Same name and same bytes but a different object: the match is on the file pointer, not on
	// content.
	verified.file = &other;
	EXPECT_FALSE(Session_ValidateSaveGameHeader(&file, "v.save", &verified));
	verified = {&file, trailer - 1, stored};
	EXPECT_FALSE(Session_ValidateSaveGameHeader(&file, "v.save", &verified));
	EXPECT_EQ(Common().warnings.size(), 2u);
}

TEST_F(SaveGameValidationTest, ChecksumCoversTheAskedLength) {
	const std::string bytes(200000, 'z');
	kaFile_Memory file("c.save", static_cast<const char *>(bytes.data()), int(bytes.size()));
	uint32_t crc = 0;
	// An odd length short of the end shows that the sum stops exactly where asked. A length of 0
	// is valid and gives 0, zlib's starting value; one byte past the end is refused.
	ASSERT_TRUE(Session_CalculateSaveGameChecksum(&file, 150001, crc, "c.save"));
	EXPECT_EQ(crc, Crc(bytes, 150001));
	ASSERT_TRUE(Session_CalculateSaveGameChecksum(&file, 0, crc, "c.save"));
	EXPECT_EQ(crc, 0u);
	EXPECT_FALSE(Session_CalculateSaveGameChecksum(&file, 200001, crc, "c.save"));
	EXPECT_EQ(Lines(Common()),
	          std::vector<std::string>{"Savegame 'c.save' has invalid checksum length 200001 (file length 200000)"});
}

// What the write operations produce parses in the independent reader to what it writes itself.
TEST_F(SaveGameValidationTest, WrittenSaveMatchesThePythonWriter) {
	const char *name = "w.save";
	kaFile_Memory out(name);
	kaDict info;
	info.Set("velmor_skill", "1");
	// The calls are chained with && so that the first failure stops the sequence. The null entity
	// filter is written as an empty string, just its zero length.
	bool ok = Session_WriteSaveGameString(&out, SAVEGAME_GAME_NAME, "game name", name) &&
	          Session_WriteSaveGameInt(&out, SAVEGAME_OUTER_VERSION, "outer version", name) &&
	          Session_WriteSaveGameString(&out, "maps/game/demo", "map name", name) &&
	          Session_WriteSaveGameString(&out, nullptr, "entity filter", name);
	for (int i = 0; i < 32; i++) {
		kaDict empty;
		ok = ok && Session_WriteSaveGameDict(&out, i == 0 ? &info : &empty, va("persistent player info %d", i), name);
	}
	std::string state;
	for (int i = 0; i < 64; i++) {
		// The pattern has to equal the writer's default state, because the two files are compared
		// byte for byte at the end. It runs 1, 8, 15 and so on, and wraps at i = 37, where 260
		// becomes 4.
		state += char((i * 7 + 1) & 0xff);
	}
	ok = ok && Session_WriteSaveGameInt(&out, SAVEGAME_PAYLOAD_MARKER, "payload marker", name) &&
	     Session_WriteSaveGameInt(&out, 3, "payload version", name) && Session_WriteSaveGameInt(&out, 2636, "payload build", name) &&
	     Session_WriteSaveGameString(&out, std::string("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef").c_str(),
	                                 "payload source stamp", name) &&
	     Session_WriteSaveGameInt(&out, 439, "payload source file count", name) &&
	     Session_WriteSaveGameString(&out, SAVEGAME_NATIVE_WIRE_ABI, "payload wire ABI", name) &&
	     Session_WriteSaveGameBytes(&out, static_cast<const char *>(state.data()), int(state.size()), "game state", name);
	// Taken before the footer is written, because the footer stores its own start offset.
	const int footer = out.Tell();
	ok = ok && Session_WriteSaveGameInt(&out, SAVEGAME_FOOTER_MARKER, nullptr, name) && Session_WriteSaveGameInt(&out, 1, nullptr, name) &&
	     Session_WriteSaveGameInt(&out, footer, nullptr, name) && Session_WriteSaveGameInt(&out, 3, nullptr, name) &&
	     Session_WriteSaveGameInt(&out, 1, nullptr, name);
	ASSERT_TRUE(ok) << Common().WarningLines();
	// The protected length includes the footer but not the trailer, so it must be read before the
	// trailer is appended. The checksum is calculated on a separate copy, which leaves the write
	// position of out alone.
	const int protectedLength = out.Length();
	const std::string body(out.GetDataPtr(), size_t(protectedLength));
	kaFile_Memory body_file(name, body.data(), protectedLength);
	uint32_t crc = 0;
	ASSERT_TRUE(Session_CalculateSaveGameChecksum(&body_file, protectedLength, crc, name));
	ASSERT_TRUE(Session_WriteSaveGameInt(&out, SAVEGAME_INTEGRITY_MARKER, nullptr, name) && Session_WriteSaveGameInt(&out, 1, nullptr, name) &&
	            Session_WriteSaveGameInt(&out, protectedLength, nullptr, name) && Session_WriteSaveGameInt(&out, int(crc), nullptr, name));

	const std::string written = tmp.Write("w.save", std::string(out.GetDataPtr(), size_t(out.Length())));
	const CommandResult ours = RunPythonFile(WRITER, {"parse", written});
	Make({"--player-info", "velmor_skill=1"});
	const CommandResult theirs = RunPythonFile(WRITER, {"parse", tmp.Path() + "/case.save"});
	ASSERT_EQ(ours.status, 0);
	EXPECT_NE(ours.out.find("\"crc_ok\": true"), std::string::npos) << ours.out;
	// Parsed output is compared first because a difference there names the field; the byte
	// comparison after it also covers whatever the parser does not print.
	EXPECT_EQ(ours.out, theirs.out);
	EXPECT_EQ(ReadFileBytes(written), ReadFileBytes(tmp.Path() + "/case.save"));
}

// Through the file system, as the commit validates a staged save.
class StagedSaveGameTest : public LocalFileSystemTest {
protected:
	StagedSaveGameTest() : LocalFileSystemTest("stagedsave") {}
	// Saves the global file system pointer and the current game before replacing them, so TearDown
	// can put both back. Code under test reaches files through these globals, and a leftover value
	// would carry over into later tests.
	void SetUp() override {
		LocalFileSystemTest::SetUp();
		save = MountSaveRoot("base");
		std::filesystem::create_directories(save + "/base/savegames");
		savedFileSystem = fileSystem;
		fileSystem = &fsl;
		savedGame = kaFileSystemLocal::fs_game.GetString();
		kaFileSystemLocal::fs_game.SetString("base");
	}
	void TearDown() override {
		kaFileSystemLocal::fs_game.SetString(savedGame.c_str());
		fileSystem = savedFileSystem;
	}
	std::string save;
	kaFileSystem *savedFileSystem = nullptr;
	std::string savedGame;
};

TEST_F(StagedSaveGameTest, ValidatesThroughTheFileSystem) {
	const std::string path = save + "/base/savegames/Quick.save.tmp";
	ASSERT_EQ(RunPythonFile(WRITER, {path}).status, 0);
	EXPECT_TRUE(Session_ValidateStagedSaveGameHeader("savegames/Quick.save.tmp")) << Common().WarningLines();
	EXPECT_FALSE(Session_ValidateStagedSaveGameHeader("savegames/Missing.save.tmp"));
	// This path leads back to the file that was just accepted, so the refusal is due to the ".."
	// in the name and not to a missing file.
	EXPECT_FALSE(Session_ValidateStagedSaveGameHeader("../base/savegames/Quick.save.tmp"));
	EXPECT_EQ(Lines(Common()),
	          (std::vector<std::string>{"Failed to reopen staged savegame 'savegames/Missing.save.tmp' for validation",
	                                    "Failed to reopen staged savegame '../base/savegames/Quick.save.tmp' for validation"}));
	// Validation reads only.
	EXPECT_EQ(ReadFileBytes(path).size(), 380u);
}

TEST_F(StagedSaveGameTest, LengthBoundOnSparseFiles) {
	struct Case {
		off_t size;
		bool ok;
	};
	// The limit is 512 MiB inclusive (2^29), tested at the limit and one byte above. truncate()
	// extends an empty file without writing data, so no such amount is stored on file systems that
	// support sparse files. It needs an existing file, hence the fopen and fclose first.
	for (const Case c : {Case{536870912, true}, Case{536870913, false}}) {
		Common().Clear();
		const std::string path = save + "/base/savegames/Big.save";
		FILE *f = fopen(path.c_str(), "wb");
		ASSERT_NE(f, nullptr);
		fclose(f);
		ASSERT_EQ(truncate(path.c_str(), c.size), 0);
		kaFile *file = fileSystem->OpenFileRead("savegames/Big.save", false, "base");
		ASSERT_NE(file, nullptr);
		int length = 0;
		EXPECT_EQ(Session_GetBoundedSaveGameLength(file, "savegames/Big.save", "staged validation", length), c.ok);
		// The length is reported even when it is refused, so the caller can still see the actual
		// size.
		EXPECT_EQ(length, int(c.size));
		fileSystem->CloseFile(file);
		if (!c.ok) {
			EXPECT_EQ(Lines(Common()), std::vector<std::string>{"Savegame 'savegames/Big.save' has invalid staged validation size "
			                                                    "536870913 bytes (maximum total .save size 536870912 bytes)"});
			EXPECT_FALSE(Session_ValidateStagedSaveGameHeader("savegames/Big.save"));
		}
	}
	int length = 0;
	Common().Clear();
	// A null file is reported as size -1 and refused by the same range check, with "<unknown>" for
	// the missing name.
	EXPECT_FALSE(Session_GetBoundedSaveGameLength(nullptr, nullptr, "checksum input", length));
	EXPECT_EQ(Lines(Common()), std::vector<std::string>{"Savegame '<unknown>' has invalid checksum input size -1 bytes "
	                                                    "(maximum total .save size 536870912 bytes)"});
}

}  // namespace

}  // namespace VELMOR_FILE_SCOPE
