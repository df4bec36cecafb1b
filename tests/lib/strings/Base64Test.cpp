/*
 * Checks kaBase64 in both directions: against fixed pairs, against the base64 command line tool
 * and against its own output with spaces and foreign characters mixed in. Encoded and Decoded wrap
 * the class so that the tests can compare plain strings, and Decoded also checks the promised
 * length and the byte behind the output on every call. The random tests use fixed seeds, so a
 * failing round comes back on the next run.
 */
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "engine/files/File_Memory.h"
#include "lib/strings/Base64.h"
#include "support/FakeCommon.h"

namespace VELMOR_FILE_SCOPE {

namespace {

class Base64Test : public LibTest {};

std::string Encoded(const std::string &bytes) {
	kaBase64 b;
	b.Encode(reinterpret_cast<const unsigned char *>(bytes.data()), static_cast<int>(bytes.size()));
	return std::string(b.c_str(), static_cast<size_t>(b.Length()));
}

std::string Decoded(const char *text) {
	kaBase64 b(kaStr{text});
	// Sixteen spare bytes of 0xEE follow the promised length, so a write just past the end changes
	// a marker instead of foreign memory.
	std::vector<unsigned char> out(static_cast<size_t>(b.DecodeLength()) + 16, 0xEE);
	const int n = b.Decode(out.data());
	EXPECT_EQ(n, b.DecodeLength()) << text;
	// nothing is written past what DecodeLength promised
	EXPECT_EQ(out[static_cast<size_t>(n)], 0xEE) << text;
	// Built from a range, not from a C string, so zero bytes in the decoded data survive.
	return std::string(out.begin(), out.begin() + n);
}

// coreutils' base64 over the bytes, through a temporary file.
std::string CoreutilsBase64(const std::vector<unsigned char> &bytes) {
	// mkstemp replaces the X characters in place, so this has to be a writable array and not a
	// pointer to a literal.
	char path[] = "/tmp/velmor_base64_XXXXXX";
	const int fd = mkstemp(path);
	// EXPECT is used because the ASSERT macros return without a value, which a function returning
	// a string cannot do.
	EXPECT_GE(fd, 0);
	if (!bytes.empty()) {
		EXPECT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
	}
	close(fd);
	std::string out;
	// -w0 turns off the tool's line wrapping, which would otherwise put line breaks into longer
	// output.
	FILE *p = popen((std::string("base64 -w0 ") + path).c_str(), "r");
	EXPECT_NE(p, nullptr);
	if (p != nullptr) {
		char buf[4096];
		size_t n;
		while ((n = fread(buf, 1, sizeof(buf), p)) > 0) {
			out.append(buf, n);
		}
		EXPECT_EQ(pclose(p), 0);
	}
	unlink(path);
	return out;
}

TEST_F(Base64Test, Rfc4648Vectors) {
	const std::pair<const char *, const char *> vectors[] = {
		{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"},
		{"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
		{"abc", "YWJj"}, {"ab", "YWI="},
	};
	for (const auto &[plain, text] : vectors) {
		EXPECT_EQ(Encoded(plain), text) << plain;
		EXPECT_EQ(Decoded(text), plain) << text;
	}
}

TEST_F(Base64Test, RandomBuffersMatchCoreutils) {
	std::mt19937 rng(1234);
	for (int round = 0; round < 24; round++) {
		// The first twelve rounds use 0 to 7 bytes, to meet the short tails often; the others go
		// up to 2999.
		std::vector<unsigned char> bytes(rng() % (round < 12 ? 8 : 3000));
		for (unsigned char &c : bytes) {
			c = static_cast<unsigned char>(rng());
		}
		kaBase64 b;
		b.Encode(bytes.data(), static_cast<int>(bytes.size()));
		ASSERT_EQ(std::string(b.c_str()), CoreutilsBase64(bytes)) << bytes.size();
		// Sized by DecodeLength with nothing spare, so the vector comparison below also fails if
		// that length is wrong.
		std::vector<unsigned char> back(static_cast<size_t>(b.DecodeLength()));
		ASSERT_EQ(b.Decode(back.data()), static_cast<int>(bytes.size()));
		ASSERT_EQ(back, bytes);
	}
}

TEST_F(Base64Test, DecodingIsLenient) {
	// A character carries 6 bits, so a tail of two (12 bits) gives one byte, a tail of three (18
	// bits) gives two, and a single one cannot fill a byte and is dropped.
	const std::pair<const char *, std::string> cases[] = {
		{"YW\r\nJj\n", "abc"},          // line breaks and white space are skipped
		{" Y W J j\t", "abc"},
		{"YWI=YWJj", "ab"},             // stops at the first pad
		{"YWJj*YWJj", "abc"},           // and at a foreign character
		{"YWJjY", "abc"},               // one leftover character gives nothing
		{"YWJjYQ", "abca"},             // unpadded tails still decode
		{"YWJjYWI", "abcab"},
		{"=YWJj", ""},
		{"", ""},
	};
	for (const auto &[text, plain] : cases) {
		EXPECT_EQ(Decoded(text), plain) << text;
	}
}

// White space anywhere is skipped and a foreign character ends the text, wherever they fall
// against the groups of four that are decoded whole.
TEST_F(Base64Test, SpacesAndEndsAtEveryOffset) {
	std::mt19937 rng(99);
	for (int round = 0; round < 200; round++) {
		std::string plain(rng() % 40, '\0');
		for (char &c : plain) {
			c = static_cast<char>(rng());
		}
		const std::string text = Encoded(plain);
		std::string spaced;
		for (const char c : text) {
			while (rng() % 5 == 0) {
				spaced += " \t\r\n"[rng() % 4];
			}
			spaced += c;
		}
		ASSERT_EQ(Decoded(spaced.c_str()), plain) << spaced;

		// The empty text is handled apart because a remainder by zero is undefined.
		const size_t cut = text.empty() ? 0 : rng() % text.size();
		const std::string ended = text.substr(0, cut) + "*" + text.substr(cut);
		// The prefix may end inside a group of four, so the expected value comes from decoding the
		// bare prefix rather than from cutting plain.
		ASSERT_EQ(Decoded(ended.c_str()), Decoded(text.substr(0, cut).c_str())) << ended;
	}
}

TEST_F(Base64Test, EmptyInputsAndNullDestinations) {
	kaBase64 b;
	EXPECT_EQ(b.DecodeLength(), 0);
	unsigned char out[4];
	EXPECT_EQ(b.Decode(out), 0);
	// A null source gives an empty text even with a length of 5; the length must not be trusted
	// first.
	b.Encode(nullptr, 5);
	EXPECT_STREQ(b.c_str(), "");
	EXPECT_EQ(b.Length(), 0);
	b.Encode(reinterpret_cast<const unsigned char *>("abc"), 3);
	// Encoding zero bytes has to clear the text left by the call before.
	b.Encode(reinterpret_cast<const unsigned char *>("abc"), 0);
	EXPECT_EQ(b.Length(), 0);
	EXPECT_STREQ(b.c_str(), "");
	b.Encode(kaStr{"abc"});
	// The casts pick the overload, since a bare nullptr would fit more than one. The file form has
	// no result to check; it only has to return.
	EXPECT_EQ(b.Decode(static_cast<unsigned char *>(nullptr)), 0);
	b.Decode(static_cast<kaFile *>(nullptr));
}

TEST_F(Base64Test, DecodeToTextAndFile) {
	kaBase64 b;
	b.Encode(kaStr{"hello world"});
	EXPECT_STREQ(b.c_str(), "aGVsbG8gd29ybGQ=");
	kaBase64 copy(b);
	kaStr text;
	copy.Decode(text);
	EXPECT_STREQ(text.c_str(), "hello world");

	kaFile_Memory file("out");
	b.Decode(&file);
	// Fatal on purpose: the next line reads 11 bytes from the file's buffer.
	ASSERT_EQ(file.Length(), 11);
	EXPECT_EQ(std::string(file.GetDataPtr(), 11), "hello world");

	// re-encoding a shorter text reuses the larger buffer
	b.Encode(kaStr{"a"});
	EXPECT_STREQ(b.c_str(), "YQ==");
	// The copy still holds the longer text, so assignment must end the shorter one properly.
	copy = b;
	EXPECT_STREQ(copy.c_str(), "YQ==");
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
