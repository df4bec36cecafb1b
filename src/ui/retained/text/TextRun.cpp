/*
 * Lays out one line of UTF-8 text as glyphs with pen positions and caret stops, and keeps finished
 * runs in a bounded cache. WalkTextRun holds the one loop that decodes and advances;
 * MeasureTextRun validates the text, then collects glyphs and stops through that loop's visitor.
 * The cache answers from its list, or measures, charges and inserts. Runs are shared and const, so
 * one already handed out survives eviction and Clear. Even a hit reorders the list, and no lock is
 * taken.
 */
#include "ui/retained/text/TextRun.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "ui/retained/text/TextInput.h"

namespace velmor::ui {

namespace {

const char *const INVALID_FONT = "Invalid text run font or spacing";
const char *const NOT_REPRESENTABLE = "Text run metrics or rounded width are not representable";

// The character at text[at]: its code point and length; an invalid sequence is U+FFFD of one byte.
uint32_t DecodeUtf8(std::string_view text, size_t at, size_t &length) {
	const unsigned char lead = static_cast<unsigned char>(text[at]);
	length = 1;
	if (lead < 0x80) {
		return lead;
	}
	size_t count = 0;
	uint32_t code = 0;
	// The smallest code point this length may encode; overlong forms fall below it, as C0 80
	// decodes to 0, under 0x80.
	uint32_t least = 0;
	if ((lead & 0xE0) == 0xC0) {
		count = 1, code = lead & 0x1F, least = 0x80;
	} else if ((lead & 0xF0) == 0xE0) {
		count = 2, code = lead & 0x0F, least = 0x800;
	} else if ((lead & 0xF8) == 0xF0) {
		count = 3, code = lead & 0x07, least = 0x10000;
	} else {
		return 0xFFFD;
	}
	// The remaining size counts the lead byte too: a two-byte lead at the very end gives 1 >= 1
	// and is refused before the next byte is read.
	if (count >= text.size() - at) {
		return 0xFFFD;
	}
	for (size_t i = 1; i <= count; i++) {
		const unsigned char c = static_cast<unsigned char>(text[at + i]);
		if ((c & 0xC0) != 0x80) {
			return 0xFFFD;
		}
		code = (code << 6) | (c & 0x3F);
	}
	if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
		return 0xFFFD;
	}
	// Set only on success, so after a bad sequence the walk moves one byte and can pick up a valid
	// character right behind it.
	length = count + 1;
	return code;
}

bool GlyphFinite(const Glyph &g) {
	const float numbers[] = {g.advance, g.offsetX, g.offsetY, g.width, g.height, g.u0, g.v0, g.u1, g.v1};
	return std::all_of(std::begin(numbers), std::end(numbers), [](float f) { return std::isfinite(f); });
}

// The storage a string takes, as the cost counts it: inline up to 15 bytes, else its capacity.
uint64_t StringStorage(const std::string &text, uint64_t inlineSize) {
	return text.capacity() <= 15 ? inlineSize : text.capacity() + (inlineSize == 16 ? 1 : 0);
}

bool SameSpacing(float a, float b) {
	uint32_t x;
	uint32_t y;
	// Comparing bits keeps 0.0 and -0.0 apart as cache keys.
	memcpy(&x, &a, sizeof x);
	memcpy(&y, &b, sizeof y);
	return x == y;
}

} // namespace

float WalkTextRun(std::string_view text, float spacing, const GlyphLookup &lookup,
                  const std::function<void(const TextRunGlyph &)> &visitor) {
	float pen = 0.0f;
	size_t at = 0;
	while (at < text.size()) {
		size_t length = 1;
		TextRunGlyph glyph;
		glyph.codepoint = DecodeUtf8(text, at, length);
		glyph.begin = at;
		glyph.end = at + length;
		glyph.x = pen;
		if (lookup) {
			glyph.glyph = lookup(glyph.codepoint);
		}
		if (visitor) {
			visitor(glyph);
		}
		pen = pen + (glyph.glyph.advance + spacing);
		at += length;
	}
	return pen;
}

std::shared_ptr<const TextRun> MeasureTextRun(std::string_view text, float spacing, const GlyphLookup &lookup,
                                              std::string &error) {
	if (!ValidateTextInputUtf8(text, error)) {
		return nullptr;
	}
	if (!lookup || !std::isfinite(spacing)) {
		error = INVALID_FONT;
		return nullptr;
	}
	auto run = std::make_shared<TextRun>();
	run->text.assign(text);
	run->stops.emplace_back(0, 0.0f);
	bool representable = true;
	run->width = WalkTextRun(text, spacing, lookup, [&](const TextRunGlyph &glyph) {
		// Grouped exactly as in WalkTextRun, since float addition depends on grouping; each stop
		// then equals the next glyph's x, and the last one the width.
		const float next = glyph.x + (glyph.glyph.advance + spacing);
		if (!GlyphFinite(glyph.glyph) || !std::isfinite(glyph.x) || !std::isfinite(next)) {
			representable = false;
		}
		// Written as a negation so that a NaN position clears the mark too.
		if (!(glyph.x <= next)) {
			run->ltr = false;
		}
		run->glyphs.push_back(glyph);
		run->stops.emplace_back(glyph.end, next);
	});
	// The range is checked on the double because converting a value outside int32_t is undefined.
	// Halves round away from zero: 2.5 becomes 3.
	const double rounded = std::round(static_cast<double>(run->width));
	if (!representable || !std::isfinite(rounded) || rounded < -2147483648.0 || rounded > 2147483647.0) {
		error = NOT_REPRESENTABLE;
		return nullptr;
	}
	run->roundedWidth = static_cast<int32_t>(rounded);
	error.clear();
	return run;
}

bool TextRun::CaretPosition(uint64_t byte, float &x) const {
	// Stops rise strictly by byte, as every character takes at least one, so a binary search
	// works. An offset inside a character matches no stop and leaves x untouched.
	const auto found = std::lower_bound(stops.begin(), stops.end(), byte,
	                                    [](const std::pair<uint64_t, float> &stop, uint64_t b) { return stop.first < b; });
	if (found == stops.end() || found->first != byte) {
		return false;
	}
	x = found->second;
	return true;
}

std::optional<uint64_t> TextRun::HitTestLtr(float x) const {
	if (!ltr || !std::isfinite(x) || stops.empty()) {
		return std::nullopt;
	}
	size_t right = 0;
	// Finds the first stop beyond x, which relies on stops never moving left; hence the ltr test
	// above.
	while (right < stops.size() && !(stops[right].second > x)) {
		right++;
	}
	if (right == 0) {
		return stops.front().first;
	}
	if (right == stops.size()) {
		return stops.back().first;
	}
	const size_t left = right - 1; // the last stop at or before x
	// The nearer stop wins and a tie goes right: with stops at 0 and 10, x = 4 gives the first and
	// x = 5 the second.
	if (x - stops[left].second < stops[right].second - x) {
		return stops[left].first;
	}
	// Glyphs without net advance put several stops at one x; the last of them is taken, past all
	// such characters.
	size_t last = right;
	while (last + 1 < stops.size() && stops[last + 1].second == stops[right].second) {
		last++;
	}
	return stops[last].first;
}

TextRunCache::TextRunCache(uint64_t entryLimit, uint64_t byteLimit) : maxEntries(entryLimit), maxBytes(byteLimit) {}

TextRunCache::~TextRunCache() = default;

uint64_t TextRunCache::Cost(const TextRun &run) {
	uint64_t cost = 137 + 96 * run.glyphs.size() + 16 * run.stops.size() + StringStorage(run.text, 15);
	for (const TextRunGlyph &glyph : run.glyphs) {
		cost += StringStorage(glyph.glyph.material, 16);
	}
	return cost;
}

std::shared_ptr<const TextRun> TextRunCache::Get(uint64_t fontKey, std::string_view text, float spacing,
                                                 const GlyphLookup &lookup, std::string &error) {
	if (fontKey == 0 || !lookup || !std::isfinite(spacing)) {
		error = INVALID_FONT;
		return nullptr;
	}
	// The lookup is not part of the key, so a font key must stand for the same glyphs until Clear
	// is called.
	for (auto entry = lru.begin(); entry != lru.end(); ++entry) {
		if (entry->fontKey == fontKey && SameSpacing(entry->spacing, spacing) && entry->run->text == text) {
			lru.splice(lru.begin(), lru, entry);
			error.clear();
			return lru.front().run;
		}
	}
	// Measured before anything is evicted, so a failed or oversized run leaves the resident
	// entries as they were.
	std::shared_ptr<const TextRun> run = MeasureTextRun(text, spacing, lookup, error);
	if (run == nullptr) {
		return nullptr;
	}
	const uint64_t cost = Cost(*run);
	if (maxEntries == 0 || cost > maxBytes) {
		return run;
	}
	// Ends at the latest with an empty list, because the run alone fits both limits. The stored
	// cost is subtracted, so bytes remains the sum over the list.
	while (!lru.empty() && (entries >= maxEntries || bytes + cost > maxBytes)) {
		bytes -= lru.back().cost;
		entries--;
		lru.pop_back();
	}
	lru.push_front(Entry{fontKey, spacing, run, cost});
	entries++;
	bytes += cost;
	return run;
}

void TextRunCache::Clear() {
	lru.clear();
	entries = 0;
	bytes = 0;
}

} // namespace velmor::ui
