// The image-recovery envelope: RFC 4648's Base64 vectors and its strict decoding, the chunking at
// 4096 characters, and envelopes that lie about their kind, attempt, size or chunks.

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "renderer/images/policy/ImageRecoveryEnvelope.h"
#include "renderer/images/policy/ImageRecoveryRecord.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using velmor::ui::StateValue;
using velmor::ui::StateValues;
namespace imageRecovery = velmor::imageRecovery;

// FrameOf writes these 32 digits at offset 16, and Pack and Unpack are told to expect them, so a
// frame and its call must name the same attempt.
const char *const ATTEMPT = "0123456789abcdef0123456789abcdef";

// Puts the low byte first whatever the host's order: 0x12345678 becomes 78 56 34 12. The four
// bytes from at must already exist.
void Store(std::string &bytes, size_t at, uint32_t value) {
	for (int i = 0; i < 4; i++) {
		bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
	}
}

// A frame whose framing holds: what the envelope checks. Its body is a byte pattern.
std::string FrameOf(size_t size, uint32_t kind, const std::string &attempt = ATTEMPT) {
	// Bytes 48 to 87 keep these zeros. The size must be at least 92, or the CRC would land inside
	// the first 88 bytes.
	std::string bytes(size, '\0');
	std::memcpy(bytes.data(), "VLQIMG01", 8);
	Store(bytes, 8, kind);
	Store(bytes, 12, static_cast<uint32_t>(size));
	std::memcpy(bytes.data() + 16, attempt.data(), 32);
	for (size_t i = 88; i + 4 < size; i++) {
		bytes[i] = static_cast<char>(i * 7 + 3);
	}
	// Must come last, because the CRC covers the kind, size, attempt and pattern written above.
	Store(bytes, size - 4, imageRecovery::CRC(std::string_view(bytes).substr(0, size - 4)));
	return bytes;
}

TEST(ImageRecoveryEnvelope, Base64IsTheStandardsAndDecodesStrictly) {
	const std::pair<const char *, const char *> vectors[] = {
	    {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}};
	for (const auto &[bytes, text] : vectors) {
		EXPECT_EQ(imageRecovery::Base64(bytes), text);
		std::string decoded;
		EXPECT_TRUE(imageRecovery::Unbase64(text, decoded)) << text;
		EXPECT_EQ(decoded, bytes);
	}
	// The explicit length keeps the zero byte. The 24 bits of ff fe 00 split into 63, 63, 56 and
	// 0, which are the characters //4A.
	EXPECT_EQ(imageRecovery::Base64(std::string("\xff\xfe\x00", 3)), "//4A");
	// What a lenient decoder takes and this one refuses.
	for (const char *text : {"", "Zg=", "Zh==", "Zm9=", "Zg==Zm9v", "Zm9v\n", "Zm 9", "Z===", "Zm9v-A==", "=Zg="}) {
		// "Zh==" fails on its unused bits: h is 33, binary 100001, and the low four bits must be
		// zero when one byte is decoded. A refusal must also leave the output string alone.
		std::string kept = "kept";
		EXPECT_FALSE(imageRecovery::Unbase64(text, kept)) << text;
		EXPECT_EQ(kept, "kept");
	}
	std::string decoded;
	// Four characters over the limit, not one, so that the length is still whole groups and the
	// limit itself is what refuses it.
	EXPECT_FALSE(imageRecovery::Unbase64(std::string(imageRecovery::BASE64_MAX_TEXT + 4, 'A'), decoded));
	EXPECT_TRUE(imageRecovery::Unbase64(std::string(imageRecovery::BASE64_MAX_TEXT, 'A'), decoded));
	EXPECT_EQ(decoded.size(), imageRecovery::BASE64_MAX_TEXT / 4 * 3);
}

TEST(ImageRecoveryEnvelope, PackChunksTheTextAndUnpackGivesTheFrameBack) {
	// A chunk is a five-character prefix and up to 4096 characters of text. 92 bytes make 31
	// groups of three, so 124 characters and a last chunk of 129.
	struct Case {
		size_t size;
		size_t chunks;
		size_t lastChunk;
	} cases[] = {
	    {92, 1, 5 + 124},
	    {3072, 1, 4101},      // exactly 4096 characters
	    {3075, 2, 5 + 4},     // one group more
	    {imageRecovery::MAX_RECORD_SIZE, 384, 4101},
	};
	for (const Case &c : cases) {
		for (uint32_t kind : {1u, 2u}) {
			const std::string frame = FrameOf(c.size, kind);
			StateValues entries = {{"left", StateValue(1.0)}};
			ASSERT_TRUE(imageRecovery::Pack(frame, kind, ATTEMPT, entries)) << c.size;
			// Five fields besides the chunks: codec, direction, attempt, bytes and chunks. The
			// count also proves that Pack dropped the "left" entry.
			ASSERT_EQ(entries.size(), 5 + c.chunks) << c.size;
			EXPECT_EQ(std::get<std::string>(entries.at("codec")), "velmor.image-recovery.1");
			EXPECT_EQ(std::get<double>(entries.at("direction")), kind);
			EXPECT_EQ(std::get<double>(entries.at("chunks")), c.chunks);
			EXPECT_EQ(std::get<double>(entries.at("bytes")), c.size);
			const std::string &first = std::get<std::string>(entries.at("chunk.0000"));
			EXPECT_EQ(first.substr(0, 5), "0000:");
			char lastKey[16];
			// The index is in hex, so the last of 384 chunks is "chunk.017f".
			std::snprintf(lastKey, sizeof(lastKey), "chunk.%04zx", c.chunks - 1);
			EXPECT_EQ(std::get<std::string>(entries.at(lastKey)).size(), c.lastChunk) << c.size;
			std::string back;
			ASSERT_TRUE(imageRecovery::Unpack(entries, kind, ATTEMPT, back)) << c.size;
			EXPECT_EQ(back, frame);
		}
	}
	// Chunk 10 is keyed and prefixed in lower-case hex.
	StateValues entries;
	// 40000 bytes become 53336 characters, hence 14 chunks, enough for index 10 to exist.
	ASSERT_TRUE(imageRecovery::Pack(FrameOf(40000, 1), 1, ATTEMPT, entries));
	EXPECT_EQ(std::get<std::string>(entries.at("chunk.000a")).substr(0, 5), "000a:");
}

TEST(ImageRecoveryEnvelope, RefusesWhatPackingWouldNotWrite) {
	// Frames Pack refuses, entries untouched.
	std::string bad = FrameOf(200, 1);
	// Flipped after FrameOf stored the CRC, so the two no longer agree.
	bad[100] ^= 1;
	const std::pair<std::string, uint32_t> frames[] = {
	    {FrameOf(92, 1).substr(0, 91), 1}, {bad, 1}, {FrameOf(92, 1), 2}, {FrameOf(92, 1), 3}};
	for (const auto &[frame, kind] : frames) {
		StateValues entries = {{"left", StateValue(1.0)}};
		EXPECT_FALSE(imageRecovery::Pack(frame, kind, ATTEMPT, entries));
		EXPECT_EQ(entries.size(), 1u);
	}
	StateValues entries;
	// Frame and argument carry the same attempt here and below, so the refusal is for the
	// attempt's form and not for a mismatch.
	EXPECT_FALSE(imageRecovery::Pack(FrameOf(92, 1, std::string(32, '0')), 1, std::string(32, '0'), entries));
	EXPECT_FALSE(imageRecovery::Pack(FrameOf(92, 1, "0123456789ABCDEF0123456789abcdef"), 1,
	                                 "0123456789ABCDEF0123456789abcdef", entries));

	StateValues good;
	// 5000 bytes give 6668 characters in two chunks. 4999 bytes would give just as many, so the
	// lying size below cannot be caught by the text's length alone.
	ASSERT_TRUE(imageRecovery::Pack(FrameOf(5000, 2), 2, ATTEMPT, good));
	const std::string fullChunk = std::get<std::string>(good.at("chunk.0000"));
	struct Case {
		const char *name;
		std::function<void(StateValues &)> change;
		uint32_t kind = 2;
		std::string attempt = ATTEMPT;
	} cases[] = {
	    {"another kind", [](StateValues &) {}, 1},
	    {"another attempt", [](StateValues &) {}, 2, "1123456789abcdef0123456789abcdef"},
	    {"an unrelated key", [](StateValues &e) { e["other"] = StateValue(1.0); }},
	    {"another codec", [](StateValues &e) { e["codec"] = StateValue(std::string("velmor.image-recovery.2")); }},
	    {"the attempt as a number", [](StateValues &e) { e["attempt"] = StateValue(1.0); }},
	    {"a size that lies", [](StateValues &e) { e["bytes"] = StateValue(4999.0); }},
	    {"a size out of range", [](StateValues &e) { e["bytes"] = StateValue(1e9); }},
	    {"a chunk count that lies", [](StateValues &e) { e["chunks"] = StateValue(3.0); }},
	    {"a chunk missing", [](StateValues &e) {
		     // Swapping chunk 1 for a chunk 2 keeps the number of entries right, so the missing
		     // key itself has to be noticed.
		     e.erase("chunk.0001");
		     e["chunk.0002"] = StateValue(std::string("0002:AAAA"));
	     }},
	    {"a chunk prefixed with another index",
	     [&](StateValues &e) { e["chunk.0000"] = StateValue("0001" + fullChunk.substr(4)); }},
	    {"a short chunk before the last",
	     [&](StateValues &e) { e["chunk.0000"] = StateValue(fullChunk.substr(0, 4097)); }},
	    {"a damaged character", [&](StateValues &e) {
		     // The replacement is still a Base64 character, so the text decodes and the damage
		     // shows in the frame's CRC.
		     std::string chunk = fullChunk;
		     chunk[200] = chunk[200] == 'A' ? 'B' : 'A';
		     e["chunk.0000"] = StateValue(chunk);
	     }},
	    {"a chunk holding a number", [](StateValues &e) { e["chunk.0001"] = StateValue(1.0); }},
	};
	for (const Case &c : cases) {
		StateValues damaged = good;
		c.change(damaged);
		std::string kept = "kept";
		EXPECT_FALSE(imageRecovery::Unpack(damaged, c.kind, c.attempt, kept)) << c.name;
		EXPECT_EQ(kept, "kept") << c.name;
	}
}

} // namespace

} // namespace VELMOR_FILE_SCOPE
