// The pools' key hash: its word-at-a-time sums against the plain byte-at-a-time definition.

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include "lib/strings/Str.h"
#include "lib/strings/StrPool.h"

namespace VELMOR_FILE_SCOPE {

namespace {

int ReferenceHash(const char *text, bool noCase) {
	uint32_t hash = 0;
	for (uint32_t i = 0; text[i] != '\0'; i++) {
		const unsigned char c = static_cast<unsigned char>(text[i]);
		const unsigned char lower = kaStr::lowerCaseCharacter[c];
		hash += static_cast<uint32_t>(noCase && lower != 0 ? lower : c) * (i + 119u);
	}
	return static_cast<int>(hash);
}

// Random texts of every length to 80, of letters only, of printable ASCII, and of any nonzero
// byte (the high ones take the table's path), each at every start offset of a word.
TEST(StrPoolHash, PositionalHashesEqualTheByteSums) {
	std::mt19937 rng(7);
	const std::string letters = "AbCdEfGhIjKlMnOpQrStUvWxYz_0123456789";
	for (int kind = 0; kind < 3; kind++) {
		for (size_t length = 0; length <= 80; length++) {
			for (size_t offset = 0; offset < 8; offset++) {
				std::string text(offset, 'x');
				for (size_t i = 0; i < length; i++) {
					const unsigned r = rng();
					text += kind == 0 ? letters[r % letters.size()] : kind == 1 ? static_cast<char>(' ' + r % 95) : static_cast<char>(1 + r % 255);
				}
				const char *t = text.c_str() + offset;
				ASSERT_EQ(kaStrPool::HashNoCase(t), ReferenceHash(t, true)) << kind << " " << length;
				ASSERT_EQ(kaStrPool::HashCase(t), ReferenceHash(t, false)) << kind << " " << length;
			}
		}
	}
	const std::string longText(100000, 'Q');
	EXPECT_EQ(kaStrPool::HashNoCase(longText.c_str()), ReferenceHash(longText.c_str(), true));
}

// A text that ends just before an unmapped page is read without touching it.
TEST(StrPoolHash, TextEndingAtAPageEdgeIsReadInside) {
	const long page = sysconf(_SC_PAGESIZE);
	char *map = static_cast<char *>(mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
	ASSERT_NE(map, MAP_FAILED);
	ASSERT_EQ(mprotect(map + page, page, PROT_NONE), 0);
	for (int length = 0; length <= 20; length++) {
		char *text = map + page - length - 1;
		for (int i = 0; i < length; i++) {
			text[i] = static_cast<char>('A' + i);
		}
		text[length] = '\0';
		EXPECT_EQ(kaStrPool::HashNoCase(text), ReferenceHash(text, true)) << length;
		EXPECT_EQ(kaStrPool::HashCase(text), ReferenceHash(text, false)) << length;
	}
	munmap(map, 2 * page);
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
