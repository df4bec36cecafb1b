/*
 * Pins down the bytes, return values and errors of kaFile's typed, string and formatted
 * operations. Typed writes go into a kaFile_Memory, are compared as hex with the output of one
 * Python run, and are then read back in order from a shared file. StreamFile and BareFile override
 * a few virtuals and leave the rest to kaFile, which brings its default behaviour under test.
 * Small variadic helpers build the va_list that the formatting functions take.
 */
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/files/File.h"
#include "engine/files/File_Memory.h"
#include "lib/strings/Str.h"
#include "lib/math/Matrix.h"
#include "lib/math/Vector.h"
#include "support/FakeCommon.h"
#include "support/TempDir.h"

namespace VELMOR_FILE_SCOPE {

namespace {

class FileTest : public LibTest {};

// Goes by the length and not by a terminator, so zero bytes stay in the result. A null data
// pointer must not reach the std::string constructor and gives "".
std::string Contents(kaFile_Memory &f) {
	return f.GetDataPtr() != nullptr ? std::string(f.GetDataPtr(), static_cast<size_t>(f.Length())) : std::string();
}

std::string Hex(const std::string &bytes) {
	static const char digits[] = "0123456789abcdef";
	std::string out;
	// Unsigned, because a plain char of 0x80 or more may be negative and would index before the
	// table. 0xFE gives digits 15 and 14, "fe", in the lower case that Python prints.
	for (unsigned char c : bytes) {
		out += digits[c >> 4];
		out += digits[c & 15];
	}
	return out;
}

// Runs Debian's Python on a list of expressions, one hex line per expression.
std::vector<std::string> PythonHex(const std::vector<std::string> &expressions) {
	std::string script = "import struct\nfor v in [\n";
	for (const std::string &e : expressions) {
		script += "  " + e + ",\n";
	}
	script += "]:\n  print(v.hex())\n";
	// The loop keeps the order, so line i belongs to expression i. For example, struct.pack('<h',
	// -2) prints feff, the low byte first.
	return PythonLines(script);
}

// One value in three forms: the expression that gives the expected bytes, the write, and the read.
// The scalar reads start from a different value, so a read that stores nothing fails.
struct typedCase_t {
	const char *python;
	std::function<int(kaFile &)> write;
	std::function<bool(kaFile &)> readBack;    // reads the value again and compares
};

// Needed where == misleads: NaN isn't equal to itself, and -0.0 equals 0.0.
template<class T>
bool SameBits(const T &a, const T &b) {
	return std::memcmp(&a, &b, sizeof(T)) == 0;
}

// The typed writes are the on-disk format of saves, demos and compiled data: every byte must
// match the struct module's little-endian packing.
TEST_F(FileTest, TypedWritesMatchPythonStructPack) {
	const float nan = std::numeric_limits<float>::quiet_NaN();
	const float inf = std::numeric_limits<float>::infinity();
	// Nine different values, so exchanged rows and columns would change the bytes.
	const kaMat3 mat(kaVec3(1.0f, 2.0f, 3.0f), kaVec3(4.0f, 5.0f, 6.0f), kaVec3(7.0f, 8.0f, -9.5f));
	std::vector<typedCase_t> cases = {
		{"struct.pack('<i', 0)", [](kaFile &f) { return f.WriteInt(0); },
		 [](kaFile &f) { int v = 1; return f.ReadInt(v) == 4 && v == 0; }},
		{"struct.pack('<i', -2147483648)", [](kaFile &f) { return f.WriteInt(INT_MIN); },
		 [](kaFile &f) { int v = 0; return f.ReadInt(v) == 4 && v == INT_MIN; }},
		{"struct.pack('<i', 0x12345678)", [](kaFile &f) { return f.WriteInt(0x12345678); },
		 [](kaFile &f) { int v = 0; return f.ReadInt(v) == 4 && v == 0x12345678; }},
		{"struct.pack('<I', 0xFFFFFFFE)", [](kaFile &f) { return f.WriteUnsignedInt(0xFFFFFFFEu); },
		 [](kaFile &f) { unsigned v = 0; return f.ReadUnsignedInt(v) == 4 && v == 0xFFFFFFFEu; }},
		{"struct.pack('<h', -2)", [](kaFile &f) { return f.WriteShort(-2); },
		 [](kaFile &f) { short v = 0; return f.ReadShort(v) == 2 && v == -2; }},
		{"struct.pack('<h', 0x1234)", [](kaFile &f) { return f.WriteShort(0x1234); },
		 [](kaFile &f) { short v = 0; return f.ReadShort(v) == 2 && v == 0x1234; }},
		{"struct.pack('<H', 65535)", [](kaFile &f) { return f.WriteUnsignedShort(65535); },
		 [](kaFile &f) { unsigned short v = 0; return f.ReadUnsignedShort(v) == 2 && v == 65535; }},
		{"struct.pack('<b', -128)", [](kaFile &f) { return f.WriteChar(static_cast<char>(-128)); },
		 [](kaFile &f) { char v = 0; return f.ReadChar(v) == 1 && v == static_cast<char>(-128); }},
		{"struct.pack('<B', 255)", [](kaFile &f) { return f.WriteUnsignedChar(255); },
		 [](kaFile &f) { unsigned char v = 0; return f.ReadUnsignedChar(v) == 1 && v == 255; }},
		{"struct.pack('<f', 0.1)", [](kaFile &f) { return f.WriteFloat(0.1f); },
		 [](kaFile &f) { float v = 0; return f.ReadFloat(v) == 4 && v == 0.1f; }},
		{"struct.pack('<f', -0.0)", [](kaFile &f) { return f.WriteFloat(-0.0f); },
		 [](kaFile &f) { float v = 0; return f.ReadFloat(v) == 4 && SameBits(v, -0.0f); }},
		{"struct.pack('<f', 1e-40)", [](kaFile &f) { return f.WriteFloat(1e-40f); },
		 [](kaFile &f) { float v = 0; return f.ReadFloat(v) == 4 && v == 1e-40f; }},
		{"struct.pack('<f', 3.4028234663852886e38)", [](kaFile &f) { return f.WriteFloat(FLT_MAX); },
		 [](kaFile &f) { float v = 0; return f.ReadFloat(v) == 4 && v == FLT_MAX; }},
		{"struct.pack('<f', float('-inf'))", [inf](kaFile &f) { return f.WriteFloat(-inf); },
		 [inf](kaFile &f) { float v = 0; return f.ReadFloat(v) == 4 && v == -inf; }},
		{"struct.pack('<f', float('nan'))", [nan](kaFile &f) { return f.WriteFloat(nan); },
		 [nan](kaFile &f) { float v = 0; return f.ReadFloat(v) == 4 && SameBits(v, nan); }},
		{"struct.pack('<B', 1)", [](kaFile &f) { return f.WriteBool(true); },
		 [](kaFile &f) { bool v = false; return f.ReadBool(v) == 1 && v; }},
		{"struct.pack('<B', 0)", [](kaFile &f) { return f.WriteBool(false); },
		 [](kaFile &f) { bool v = true; return f.ReadBool(v) == 1 && !v; }},
		{"struct.pack('<2f', 1.5, -2.25)", [](kaFile &f) { return f.WriteVec2(kaVec2(1.5f, -2.25f)); },
		 [](kaFile &f) { kaVec2 v; return f.ReadVec2(v) == 8 && v.x == 1.5f && v.y == -2.25f; }},
		{"struct.pack('<3f', 1, 2, 0.3)", [](kaFile &f) { return f.WriteVec3(kaVec3(1, 2, 0.3f)); },
		 [](kaFile &f) { kaVec3 v; return f.ReadVec3(v) == 12 && v == kaVec3(1, 2, 0.3f); }},
		{"struct.pack('<4f', 1, 2, 3, 4)", [](kaFile &f) { return f.WriteVec4(kaVec4(1, 2, 3, 4)); },
		 [](kaFile &f) { kaVec4 v; return f.ReadVec4(v) == 16 && v == kaVec4(1, 2, 3, 4); }},
		{"struct.pack('<5f', 1, 2, 3, 4, 5)", [](kaFile &f) { return f.WriteVec5(kaVec5(1, 2, 3, 4, 5)); },
		 [](kaFile &f) { kaVec5 v; return f.ReadVec5(v) == 20 && v.t == 5.0f && v.x == 1.0f; }},
		{"struct.pack('<6f', 1, 2, 3, 4, 5, -6)", [](kaFile &f) { return f.WriteVec6(kaVec6(1, 2, 3, 4, 5, -6)); },
		 [](kaFile &f) { kaVec6 v; return f.ReadVec6(v) == 24 && v.p[0] == 1.0f && v.p[5] == -6.0f; }},
		{"struct.pack('<9f', 1, 2, 3, 4, 5, 6, 7, 8, -9.5)", [mat](kaFile &f) { return f.WriteMat3(mat); },
		 [mat](kaFile &f) { kaMat3 v; return f.ReadMat3(v) == 36 && SameBits(v, mat); }},
		{"struct.pack('<i', 3) + b'abc'", [](kaFile &f) { return f.WriteString("abc"); },
		 [](kaFile &f) { kaStr s; return f.ReadString(s) == 3 && s == "abc"; }},
		{"struct.pack('<i', 0)", [](kaFile &f) { return f.WriteString(""); },
		 [](kaFile &f) { kaStr s("x"); return f.ReadString(s) == 0 && s.IsEmpty(); }},
		{"struct.pack('<i', 0)", [](kaFile &f) { return f.WriteString(nullptr); },
		 [](kaFile &f) { kaStr s("x"); return f.ReadString(s) == 0 && s.IsEmpty(); }},
	};
	std::vector<std::string> expressions;
	for (const typedCase_t &c : cases) {
		expressions.push_back(c.python);
	}
	const std::vector<std::string> expected = PythonHex(expressions);
	// The loops below index both lists with the same i, so a failed or short Python run has to
	// stop here.
	ASSERT_EQ(expected.size(), cases.size());

	// Also all cases back to back in one file, read back in order.
	kaFile_Memory all;
	std::string allExpected;
	for (size_t i = 0; i < cases.size(); i++) {
		SCOPED_TRACE(cases[i].python);
		kaFile_Memory f;
		const int result = cases[i].write(f);
		EXPECT_EQ(Hex(Contents(f)), expected[i]);
		// Writes report the last underlying Write: the payload, or for WriteString the text bytes.
		const int payload = static_cast<int>(expected[i].size() / 2);
		// The 20 characters compared reach up to the closing bracket. "abc" takes 7 bytes but
		// WriteString returns 3, and an empty text takes 4 but returns 0. WriteInt(0) has the same
		// expression as the empty text and passes through the first condition with 4.
		EXPECT_TRUE(result == payload || (std::strncmp(cases[i].python, "struct.pack('<i', 3)", 20) == 0 && result == 3) ||
		            (std::strncmp(cases[i].python, "struct.pack('<i', 0)", 20) == 0 && result == 0))
			<< result;
		cases[i].write(all);
		allExpected += expected[i];
	}
	EXPECT_EQ(Hex(Contents(all)), allExpected);
	// Reading starts again at the first byte from here, so the cases must be read in the order
	// they were written.
	all.MakeReadOnly();
	for (const typedCase_t &c : cases) {
		EXPECT_TRUE(c.readBack(all)) << c.python;
	}
	// The reads together used up exactly the bytes that were written.
	EXPECT_EQ(all.Tell(), all.Length());
}

TEST_F(FileTest, ShortTypedReadsReportTheCount) {
	const char bytes[] = {0x34, 0x12, 0x07};
	kaFile_Memory f("short", bytes, 3);
	int value = 0;
	EXPECT_EQ(f.ReadInt(value), 3);
	// Three of four bytes arrived, low byte first: 34 12 07 is 0x071234. The mask leaves out the
	// top byte, which the data didn't supply.
	EXPECT_EQ(value & 0xFFFFFF, 0x071234);

	// Any non-zero byte is true.
	f.Seek(1, FS_SEEK_END);
	bool flag = false;
	// Offsets from FS_SEEK_END count backwards, so the seek to 1 left just the 0x07 to read. The
	// second read finds nothing and returns 0.
	EXPECT_EQ(f.ReadBool(flag), 1);
	EXPECT_TRUE(flag);
	EXPECT_EQ(f.ReadBool(flag), 0);
}

// A file whose length and position are unknown, like a network stream or a compressor.
class StreamFile : public kaFile {
public:
	explicit StreamFile(std::string data_) : data(std::move(data_)) {}
	int Read(void *buffer, int len) override {
		// Hands out what is left when more is asked for, and 0 at the end. Length and Tell aren't
		// overridden, so they keep answering 0.
		const int n = std::min<int>(len, static_cast<int>(data.size() - pos));
		std::memcpy(buffer, data.data() + pos, static_cast<size_t>(n));
		pos += static_cast<size_t>(n);
		return n;
	}
	std::string data;
	size_t pos = 0;
};

// Stores the length low byte first: 100 becomes 64 00 00 00, and -1 becomes four ff bytes through
// the unsigned conversion. n need not match the body, which is how the tests make corrupt lengths.
std::string LengthPrefixed(int n, const std::string &body) {
	std::string s(4, '\0');
	const uint32_t u = static_cast<uint32_t>(n);
	for (int i = 0; i < 4; i++) {
		s[static_cast<size_t>(i)] = static_cast<char>(u >> (8 * i));
	}
	return s + body;
}

// A memory file knows its length, so a stored 100 with 10 bytes behind it is refused with 0
// instead of giving a partial text. The old content of the target is cleared in the refused cases
// too.
TEST_F(FileTest, ReadStringRejectsLengthsTheDataCannotHold) {
	struct {
		int storedLength;
		std::string body;
		int result;
		const char *text;
	} const rows[] = {
		{3, "abc", 3, "abc"},
		{100, "0123456789", 0, ""},        // more than the file holds
		{-1, "0123456789", 0, ""},
		{0, "abc", 0, ""},
	};
	for (const auto &row : rows) {
		SCOPED_TRACE(row.storedLength);
		const std::string bytes = LengthPrefixed(row.storedLength, row.body);
		kaFile_Memory f("s", bytes.data(), static_cast<int>(bytes.size()));
		kaStr out("previous");
		EXPECT_EQ(f.ReadString(out), row.result);
		EXPECT_STREQ(out.c_str(), row.text);
	}

	// A length prefix cut short.
	kaFile_Memory cut("s", "\x03\x00", 2);
	kaStr out("previous");
	EXPECT_EQ(cut.ReadString(out), 0);
	EXPECT_TRUE(out.IsEmpty());
}

// Here the length can't be checked beforehand, so a length that is too large shows up as a short
// read: the result is 10, the bytes that were there, and not 0 as for a memory file.
TEST_F(FileTest, ReadStringFromAStreamOfUnknownLength) {
	// Embedded zero bytes are part of the text.
	std::string body("a\0b", 3);
	StreamFile ok(LengthPrefixed(3, body));
	kaStr out;
	EXPECT_EQ(ok.ReadString(out), 3);
	EXPECT_EQ(out.Length(), 3);
	EXPECT_EQ(std::memcmp(out.c_str(), body.data(), 3), 0);

	// A short stream gives the short count and the empty text, also for a corrupt huge length.
	for (int len : {20, 0x7FFFFFFF}) {
		StreamFile shortStream(LengthPrefixed(len, "0123456789"));
		kaStr s("previous");
		EXPECT_EQ(shortStream.ReadString(s), 10) << len;
		EXPECT_TRUE(s.IsEmpty());
	}

	// A long text crosses the internal read steps intact.
	std::string big(3 << 20, 'x');
	// Marks the 3 MiB text with changing letters at a distance that is no power of two, so a lost
	// or repeated block would shift them.
	for (size_t i = 0; i < big.size(); i += 4093) {
		big[i] = static_cast<char>('a' + i % 26);
	}
	StreamFile bigStream(LengthPrefixed(static_cast<int>(big.size()), big));
	EXPECT_EQ(bigStream.ReadString(out), static_cast<int>(big.size()));
	EXPECT_EQ(std::string(out.c_str(), static_cast<size_t>(out.Length())), big);
}

// Records how the base class reaches the virtual operations.
class BareFile : public kaFile {
public:
	void Flush() override { flushes++; }
	int Seek(long offset, fsOrigin_t origin) override {
		// Notes the call and then passes it on, so the base class's own result can still be
		// checked.
		seeks.push_back({offset, origin});
		return kaFile::Seek(offset, origin);
	}
	int64_t Timestamp() override { return 1234; }
	int flushes = 0;
	std::vector<std::pair<long, fsOrigin_t>> seeks;
};

TEST_F(FileTest, BaseClassDefaults) {
	BareFile f;
	EXPECT_STREQ(f.GetName(), "");
	EXPECT_STREQ(f.GetFullPath(), "");
	EXPECT_EQ(f.Length(), 0);
	EXPECT_EQ(f.Tell(), 0);
	EXPECT_EQ(f.GetContainerChecksum(), 0u);
	EXPECT_EQ(f.ContentStamp(), 1234);
	EXPECT_EQ(f.GetDataPtr(), nullptr);
	// Sync, Rewind and ContentStamp have no override here; they reach the object through Flush,
	// Seek and Timestamp, which a derived file has to keep working.
	EXPECT_TRUE(f.Sync());
	EXPECT_EQ(f.flushes, 1);
	f.Rewind();
	ASSERT_EQ(f.seeks.size(), 1u);
	EXPECT_EQ(f.seeks[0].first, 0);
	EXPECT_EQ(f.seeks[0].second, FS_SEEK_SET);
	EXPECT_EQ(f.Seek(5, FS_SEEK_CUR), -1);

	kaFile plain;
	EXPECT_EQ(plain.Timestamp(), 0);
	EXPECT_EQ(plain.ContentStamp(), 0);
	char c;
	EXPECT_THROW(plain.Read(&c, 1), kaFatalErrorForTest);
	EXPECT_THROW(plain.Write(&c, 1), kaFatalErrorForTest);
	ASSERT_EQ(Common().fatalErrors.size(), 2u);
	EXPECT_EQ(Common().fatalErrors[0], "kaFile::Read: cannot read from kaFile");
	EXPECT_EQ(Common().fatalErrors[1], "kaFile::Write: cannot write to kaFile");
}

/*
==============================================================
	Formatted writes
==============================================================
*/

std::string FloatString(const char *fmt, ...) {
	char out[4096];
	va_list args;
	va_start(args, fmt);
	const int n = FS_WriteFloatString(out, sizeof(out), fmt, args);
	va_end(args);
	// The count leaves out the terminator, and the text is ended even when it is empty.
	EXPECT_EQ(n, static_cast<int>(std::strlen(out)));
	return out;
}

int FloatStringInto(char *out, int size, const char *fmt, ...) {
	va_list args;
	va_start(args, fmt);
	const int n = FS_WriteFloatString(out, size, fmt, args);
	va_end(args);
	return n;
}

// Without a width, flag or precision, floats lose their trailing zeros and %g, %e, %E and %G look
// like %f: 1e20 comes out in full. With one of them the usual printf rules hold, so "%5.1f" turns
// 2.25, an exact half, into "  2.2". A null string prints as nothing.
TEST_F(FileTest, FloatStringFormats) {
	EXPECT_EQ(FloatString("%f %d\n", 2.5, 3), "2.5 3\n");
	EXPECT_EQ(FloatString("%f", 1e-12), "0");
	EXPECT_EQ(FloatString("%f", 100.0), "100");
	EXPECT_EQ(FloatString("%f", 0.0), "0");
	EXPECT_EQ(FloatString("%f", -0.0), "-0");
	EXPECT_EQ(FloatString("%g %e %E %G", 0.25, 1e20, -1.5, 7.0), "0.25 100000000000000000000 -1.5 7");
	EXPECT_EQ(FloatString("%f", 0.123456789012), "0.123456789");
	EXPECT_EQ(FloatString("%.2f", 2.5), "2.50");
	EXPECT_EQ(FloatString("%5.1f|%-6.2e|%+g", 2.25, 1500.0, 3.0), "  2.2|1.50e+03|+3");
	EXPECT_EQ(FloatString("%d %i %u %o %x %X %05d", -1, 7, 4000000000u, 8, 255, 255, 42),
	          "-1 7 4000000000 10 ff FF 00042");
	EXPECT_EQ(FloatString("%c%c %s|%-4s|%s", 'o', 'k', "text", "ab", static_cast<const char *>(nullptr)), "ok text|ab  |");
	EXPECT_EQ(FloatString("100%%"), "100%");
	// The format holds a backslash and a letter as two characters, and the function itself turns
	// them into the control character.
	EXPECT_EQ(FloatString("a\\tb\\nc\\vd\\\\e"), "a\tb\nc\vd\\e");
	EXPECT_EQ(FloatString(""), "");
}

// The message quotes the format up to the character that couldn't be used: "%ld" stops at "%l".
TEST_F(FileTest, FloatStringErrors) {
	struct {
		const char *fmt;
		const char *error;
	} const rows[] = {
		{"%ld", "FS_WriteFloatString: invalid format %l"},
		{"%5", "FS_WriteFloatString: invalid format %5"},
		{"% d", "FS_WriteFloatString: invalid format % "},
		{"%*d", "FS_WriteFloatString: invalid format %*"},
		{"\\q", "FS_WriteFloatString: unknown escape character 'q'"},
	};
	for (const auto &row : rows) {
		Common().Clear();
		EXPECT_THROW(FloatString(row.fmt, 1L), kaException) << row.fmt;
		ASSERT_EQ(Common().errors.size(), 1u);
		EXPECT_EQ(Common().errors[0], row.error);
	}

	// The last byte belongs to the terminator: "abc" fits 4 bytes, not 3.
	char small[4];
	EXPECT_EQ(FloatStringInto(small, 4, "abc"), 3);
	EXPECT_STREQ(small, "abc");
	EXPECT_EQ(FloatStringInto(small, 4, "%s", "abc"), 3);
	EXPECT_THROW(FloatStringInto(small, 3, "abc"), kaException);
	// On overflow the part that fitted stays in the buffer, with its terminator.
	EXPECT_STREQ(small, "ab");
	EXPECT_THROW(FloatStringInto(small, 3, "%s", "abc"), kaException);
	// "12.5" needs 5 bytes with its terminator.
	EXPECT_THROW(FloatStringInto(small, 4, "%f", 12.5), kaException);
	EXPECT_THROW(FloatStringInto(small, 0, "abc"), kaException);
	EXPECT_THROW(FloatStringInto(nullptr, 4, "abc"), kaException);
	EXPECT_THROW(FloatStringInto(small, 4, nullptr), kaException);
	EXPECT_STREQ(small, "");
	Common().Clear();
	EXPECT_THROW(FloatString("%d%s", 1, std::string(5000, 'x').c_str()), kaException);
	EXPECT_EQ(Common().errors.at(0), "FS_WriteFloatString: output overflow");
}

// Printf puts a carriage return before each line feed and counts it: the 5 characters of "a\nb5\n"
// become 7. Text that is too long is cut to 4094 characters and still written.
TEST_F(FileTest, PrintfConvertsLineEndsAndCutsLongText) {
	kaFile_Memory f;
	EXPECT_EQ(f.Printf("a\nb%d\n", 5), 7);
	EXPECT_EQ(Contents(f), "a\r\nb5\r\n");

	const std::string longText(5000, 'x');
	kaFile_Memory cut;
	EXPECT_EQ(cut.Printf("%s", longText.c_str()), 4094);
	EXPECT_EQ(Contents(cut), longText.substr(0, 4094));

	kaFile_Memory wf;
	// 13 characters and one line feed: WriteFloatString adds no carriage return.
	EXPECT_EQ(wf.WriteFloatString("origin %f %f\\n", 1.0, -0.5), 14);
	EXPECT_EQ(Contents(wf), "origin 1 -0.5\n");
}

int CallVPrintf(kaFile &f, const char *fmt, ...) {
	va_list args;
	va_start(args, fmt);
	const int r = f.VPrintf(fmt, args);
	va_end(args);
	return r;
}

// Unlike Printf, this leaves line feeds alone and doesn't cut. 4094 characters are written whole;
// 4095 give 0 and leave the file at its old length.
TEST_F(FileTest, VPrintfWritesExactlyOrNothing) {
	kaFile_Memory f;
	EXPECT_EQ(CallVPrintf(f, "a\nb%s", "c"), 4);
	EXPECT_EQ(Contents(f), "a\nbc");
	const std::string fits(4094, 'y');
	EXPECT_EQ(CallVPrintf(f, "%s", fits.c_str()), 4094);
	const std::string tooLong(4095, 'z');
	EXPECT_EQ(CallVPrintf(f, "%s", tooLong.c_str()), 0);
	EXPECT_EQ(f.Length(), 4 + 4094);
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
