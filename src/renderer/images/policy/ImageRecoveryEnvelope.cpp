/*
 * Turns a checked frame into journal entries and back. Pack checks the frame, encodes it as Base64
 * and cuts the text into numbered chunks; Unpack goes the other way through Unpacked and ends with
 * the same Frame check. Both build their result in a local and hand it over as the last step, so a
 * failed call leaves the caller's output alone. No state is kept between calls.
 */
#include "renderer/images/policy/ImageRecoveryEnvelope.h"

#include <variant>
#include <vector>

#include "lib/strings/Base64.h"
#include "renderer/images/policy/ImageRecoveryFrame.h"
#include "renderer/images/policy/ImageRecoveryRecord.h"

namespace velmor::imageRecovery {

namespace {

using velmor::ui::StateValue;
using velmor::ui::StateValues;

constexpr size_t FIXED_ENTRIES = 5;
constexpr size_t CHUNK_PREFIX = 5; // four hex digits and ':'

// Fills the four digits from the right, lowest hex digit first: index 383 is 0x17f and gives
// "chunk.017f".
std::string ChunkKey(size_t index) {
	static const char hex[] = "0123456789abcdef";
	std::string key = "chunk.0000";
	for (size_t digit = 0; digit < 4; digit++) {
		key[9 - digit] = hex[(index >> (4 * digit)) & 15];
	}
	return key;
}

const StateValue *Find(const StateValues &entries, const char *key) {
	const auto found = entries.find(key);
	return found != entries.end() ? &found->second : nullptr;
}

bool NumberIs(const StateValue *value, double expected) {
	const double *number = value != nullptr ? std::get_if<double>(value) : nullptr;
	return number != nullptr && *number == expected;
}

bool Unpacked(const StateValues &entries, uint32_t kind, std::string_view attempt, std::string &frame) {
	if (!FrameAttemptValid(attempt) || entries.size() < FIXED_ENTRIES + 1 ||
	    entries.size() > FIXED_ENTRIES + ENVELOPE_MAX_CHUNKS) {
		return false;
	}
	const StateValue *codec = Find(entries, "codec");
	const StateValue *owner = Find(entries, "attempt");
	const std::string *codecText = codec != nullptr ? std::get_if<std::string>(codec) : nullptr;
	const std::string *ownerText = owner != nullptr ? std::get_if<std::string>(owner) : nullptr;
	// The entry count fixes the chunk count. With the five fixed keys and every chunk key found
	// below, no room is left for an unknown entry.
	const size_t chunks = entries.size() - FIXED_ENTRIES;
	if (codecText == nullptr || *codecText != ENVELOPE_CODEC || ownerText == nullptr || *ownerText != attempt ||
	    !NumberIs(Find(entries, "direction"), kind) || !NumberIs(Find(entries, "chunks"), static_cast<double>(chunks))) {
		return false;
	}
	const StateValue *bytes = Find(entries, "bytes");
	const double *size = bytes != nullptr ? std::get_if<double>(bytes) : nullptr;
	// Written as a negated range so that NaN, which fails both comparisons, is refused too.
	if (size == nullptr || !(*size >= MIN_FRAMED_SIZE && *size <= MAX_RECORD_SIZE)) {
		return false;
	}
	std::string text;
	text.reserve(chunks * ENVELOPE_CHUNK_TEXT);
	for (size_t k = 0; k < chunks; k++) {
		const std::string key = ChunkKey(k);
		const auto found = entries.find(key);
		const std::string *chunk = found != entries.end() ? std::get_if<std::string>(&found->second) : nullptr;
		const bool lastChunk = k + 1 == chunks;
		// Each chunk but the last must be full, at 5 + 4096 = 4101 characters, and the last must
		// hold at least one character of text. The prefix must repeat the key's own digits, so
		// text stored under another chunk's key is refused.
		if (chunk == nullptr || chunk->size() < CHUNK_PREFIX + 1 || chunk->size() > CHUNK_PREFIX + ENVELOPE_CHUNK_TEXT ||
		    (!lastChunk && chunk->size() != CHUNK_PREFIX + ENVELOPE_CHUNK_TEXT) ||
		    chunk->compare(0, CHUNK_PREFIX - 1, key, 6, CHUNK_PREFIX - 1) != 0 || (*chunk)[CHUNK_PREFIX - 1] != ':') {
			return false;
		}
		text.append(*chunk, CHUNK_PREFIX, std::string::npos);
	}
	std::string decoded;
	// Agreement among the entries is not enough: the decoded bytes must themselves carry the same
	// direction and attempt, and a matching checksum.
	if (!Unbase64(text, decoded) || decoded.size() != *size || !Frame(decoded, kind, attempt)) {
		return false;
	}
	frame = std::move(decoded);
	return true;
}

} // namespace

std::string Base64(std::string_view bytes) {
	kaBase64 encoder;
	encoder.Encode(reinterpret_cast<const unsigned char *>(bytes.data()), static_cast<int>(bytes.size()));
	return std::string(encoder.c_str(), static_cast<size_t>(encoder.Length()));
}

bool Unbase64(std::string_view text, std::string &bytes) {
	// The tree's decoder is lenient (it stops at '=' and skips white space): only a canonical text
	// reaches it.
	if (text.empty() || text.size() > BASE64_MAX_TEXT) {
		return false;
	}
	const kaBase64 encoded(kaStr(std::string(text).c_str()));
	// c_str() ends at the first zero byte, so a text with one inside comes out shorter than it
	// went in and fails the length test.
	if (encoded.Length() != static_cast<int>(text.size()) || !encoded.IsCanonical()) {
		return false;
	}
	std::vector<unsigned char> out(static_cast<size_t>(encoded.DecodeLength()) + 1);
	const int length = encoded.Decode(out.data());
	bytes.assign(reinterpret_cast<const char *>(out.data()), static_cast<size_t>(length));
	return true;
}

bool Pack(std::string_view frame, uint32_t kind, std::string_view attempt, StateValues &entries) {
	try {
		if (!Frame(frame, kind, attempt)) {
			return false;
		}
		const std::string text = Base64(frame);
		// Rounds up: a 5000-byte frame gives 6668 characters, so (6668 + 4095) / 4096 = 2 chunks,
		// of 4096 and 2572.
		const size_t chunks = (text.size() + ENVELOPE_CHUNK_TEXT - 1) / ENVELOPE_CHUNK_TEXT;
		StateValues envelope = {{"codec", StateValue(std::string(ENVELOPE_CODEC))},
		                        {"attempt", StateValue(std::string(attempt))},
		                        {"direction", StateValue(static_cast<double>(kind))},
		                        {"chunks", StateValue(static_cast<double>(chunks))},
		                        {"bytes", StateValue(static_cast<double>(frame.size()))}};
		for (size_t k = 0; k < chunks; k++) {
			std::string key = ChunkKey(k);
			// The digits are copied out before the key is moved into the map.
			std::string value = key.substr(6) + ":";
			value.append(text, k * ENVELOPE_CHUNK_TEXT, ENVELOPE_CHUNK_TEXT);
			envelope.emplace(std::move(key), StateValue(std::move(value)));
		}
		entries.swap(envelope);
		return true;
	} catch (...) {
		return false;
	}
}

bool Unpack(const StateValues &entries, uint32_t kind, std::string_view attempt, std::string &frame) {
	try {
		return Unpacked(entries, kind, attempt, frame);
	} catch (...) {
		return false;
	}
}

} // namespace velmor::imageRecovery
