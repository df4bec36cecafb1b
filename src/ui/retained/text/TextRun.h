#pragma once

// Text runs: one line of text laid out glyph by glyph with one font and a letter spacing, and the
// least-recently-used cache the font back end keeps them in.

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ui/retained/runtime/Host.h"

namespace velmor::ui {

using GlyphLookup = std::function<Glyph(uint32_t codepoint)>;

struct TextRunGlyph {
	uint64_t begin = 0; // byte offsets of the character in the text
	uint64_t end = 0;
	uint32_t codepoint = 0;
	float x = 0.0f; // pen position before the glyph
	Glyph glyph;
};

struct TextRun {
	std::string text;
	std::vector<TextRunGlyph> glyphs;
	// Caret stops (byte offset, x): (0, 0), then one after each glyph.
	std::vector<std::pair<uint64_t, float>> stops;
	float width = 0.0f;
	int32_t roundedWidth = 0;
	bool ltr = true; // no glyph moved the pen backwards

	bool CaretPosition(uint64_t byte, float &x) const;
	std::optional<uint64_t> HitTestLtr(float x) const;
};

// Visits every character of the UTF-8 text with the pen position before it, advancing by the
// glyph's advance plus the spacing; answers the final pen position. A byte that starts no valid
// character counts as one character U+FFFD.
float WalkTextRun(std::string_view text, float spacing, const GlyphLookup &lookup,
                  const std::function<void(const TextRunGlyph &)> &visitor);
// Null with the reason for text that is not strict UTF-8, an empty lookup, a non-finite spacing,
// or metrics that are not representable.
std::shared_ptr<const TextRun> MeasureTextRun(std::string_view text, float spacing, const GlyphLookup &lookup,
                                              std::string &error);

class TextRunCache {
public:
	TextRunCache(uint64_t maxEntries, uint64_t maxBytes);
	TextRunCache(const TextRunCache &) = delete;
	TextRunCache &operator=(const TextRunCache &) = delete;
	~TextRunCache();

	// A hit needs the same key, bit-equal spacing and the same bytes; a run too large for the
	// byte limit is answered without being kept.
	std::shared_ptr<const TextRun> Get(uint64_t fontKey, std::string_view text, float spacing,
	                                   const GlyphLookup &lookup, std::string &error);
	void Clear();
	uint64_t ResidentEntries() const { return entries; }
	uint64_t ResidentBytes() const { return bytes; }

	// What a run costs the cache.
	static uint64_t Cost(const TextRun &run);

private:
	struct Entry {
		uint64_t fontKey = 0;
		float spacing = 0.0f;
		std::shared_ptr<const TextRun> run;
		uint64_t cost = 0;
	};
	std::list<Entry> lru; // most recently used first
	uint64_t maxEntries;
	uint64_t maxBytes;
	uint64_t entries = 0;
	uint64_t bytes = 0;
};

} // namespace velmor::ui
