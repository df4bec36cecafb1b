#include "renderer/grid/fonts/TrueTypeFont.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

#include <emmintrin.h>
#include <xmmintrin.h>

#include "lib/memory/Heap.h"

namespace {

float F2Dot14(kaTrueTypeFont::ttReader &r, int64_t pos) {
	return static_cast<float>(r.S16(pos)) / 16384.0f;
}

// The outline is abandoned once it holds more points than one glyph may cost.
bool WithinPointBudget(kaTrueTypeFont::ttOutline_t &outline) {
	if (outline.points.Num() > kaTrueTypeFont::MAX_OUTLINE_POINTS) {
		outline.exhausted = true;
		return false;
	}
	return true;
}

}

/*
==============================================================
	Loading
==============================================================
*/

kaTrueTypeFont::~kaTrueTypeFont() {
	Free();
}

bool kaTrueTypeFont::Load(const unsigned char *bytes, int length) {
	Free();
	if (bytes == nullptr || length < 12) {
		return false;
	}
	data = static_cast<unsigned char *>(Mem_Alloc(static_cast<size_t>(length)));
	std::memcpy(data, bytes, static_cast<size_t>(length));
	dataLength = length;
	if (!ParseTables()) {
		Free();
		return false;
	}
	return true;
}

void kaTrueTypeFont::Free() {
	Mem_Free(data);
	data = nullptr;
	dataLength = 0;
	head = glyf = loca = hmtx = kern = -1;
	locaLength = hmtxLength = kernLength = 0;
	cmapSubtable = -1;
	cmapFormat = 0;
	unitsPerEm = 0;
	indexToLocFormat = 0;
	numGlyphs = 0;
	numHMetrics = 0;
	ascent = descent = lineGap = 0;
}

int kaTrueTypeFont::TableOffset(const char *tag, int *length) const {
	if (data == nullptr || tag == nullptr || std::strlen(tag) != 4 || dataLength < 6) {
		return -1;
	}
	ttReader r = Reader();
	const uint32_t numTables = r.U16(4);
	if (numTables == 0 || dataLength < 28) {
		return -1;
	}
	for (uint32_t i = 0; i < numTables; i++) {
		const int64_t record = 12 + 16 * static_cast<int64_t>(i);
		if (!r.Has(record, 16)) {
			break;
		}
		if (std::memcmp(data + record, tag, 4) != 0) {
			continue;
		}
		const uint32_t offset = r.U32(record + 8);
		const uint32_t tableLength = r.U32(record + 12);
		if ((offset & 0x80000000u) != 0 || (tableLength & 0x80000000u) != 0 ||
		    static_cast<int64_t>(offset) + tableLength > dataLength) {
			return -1;
		}
		if (length != nullptr) {
			*length = static_cast<int>(tableLength);
		}
		return static_cast<int>(offset);
	}
	return -1;
}

bool kaTrueTypeFont::ParseTables() {
	if (data == nullptr || dataLength < 4) {
		return false;
	}
	static const unsigned char trueTypeTag[4] = {0, 1, 0, 0};
	if (std::memcmp(data, trueTypeTag, 4) != 0 && std::memcmp(data, "OTTO", 4) != 0 &&
	    std::memcmp(data, "true", 4) != 0 && std::memcmp(data, "ttcf", 4) != 0) {
		return false;
	}

	head = TableOffset("head", nullptr);
	const int maxp = TableOffset("maxp", nullptr);
	const int hhea = TableOffset("hhea", nullptr);
	glyf = TableOffset("glyf", nullptr);
	locaLength = 0;
	loca = TableOffset("loca", &locaLength);
	hmtxLength = 0;
	hmtx = TableOffset("hmtx", &hmtxLength);
	const int cmap = TableOffset("cmap", nullptr);
	kernLength = 0;
	kern = TableOffset("kern", &kernLength);
	if (head < 0 || maxp < 0 || hhea < 0 || glyf < 0 || loca < 0 || cmap < 0) {
		return false;
	}

	ttReader r = Reader();
	unitsPerEm = static_cast<int>(r.U16(head + 18));
	indexToLocFormat = r.S16(head + 50);
	numGlyphs = static_cast<int>(r.U16(maxp + 4));
	ascent = r.S16(hhea + 4);
	descent = r.S16(hhea + 6);
	lineGap = r.S16(hhea + 8);
	numHMetrics = static_cast<int>(r.U16(hhea + 34));
	if (unitsPerEm == 0 || numGlyphs == 0 || (indexToLocFormat != 0 && indexToLocFormat != 1)) {
		return false;
	}

	// The first format-12 subtable of a Unicode encoding wins over everything; otherwise the first
	// format-4 one. Symbol and other encodings name other character sets.
	const uint32_t numSubtables = r.U16(cmap + 2);
	if (numSubtables == 0 || !r.Has(cmap + 4, 8)) {
		return false;
	}
	int64_t format4 = -1;
	int64_t format12 = -1;
	for (uint32_t i = 0; i < numSubtables && format12 < 0; i++) {
		const int64_t record = cmap + 4 + 8 * static_cast<int64_t>(i);
		if (!r.Has(record, 8)) {
			break;
		}
		const uint32_t platform = r.U16(record);
		const uint32_t encoding = r.U16(record + 2);
		const int64_t subtable = cmap + static_cast<int64_t>(r.U32(record + 4));
		if (!r.Has(subtable, 2)) {
			continue;
		}
		if (platform != 0 && !(platform == 3 && (encoding == 1 || encoding == 10))) {
			continue;
		}
		const uint32_t format = r.U16(subtable);
		if (format == 12) {
			format12 = subtable;
		} else if (format == 4 && format4 < 0) {
			format4 = subtable;
		}
	}
	if (format12 >= 0) {
		cmapSubtable = static_cast<int>(format12);
		cmapFormat = 12;
	} else if (format4 >= 0) {
		cmapSubtable = static_cast<int>(format4);
		cmapFormat = 4;
	} else {
		return false;
	}
	return r.ok;
}

/*
==============================================================
	Queries
==============================================================
*/

float kaTrueTypeFont::ScaleForPixelHeight(float pixels) const {
	if (unitsPerEm < 1) {
		return 0.0f;
	}
	return pixels / static_cast<float>(unitsPerEm);
}

int kaTrueTypeFont::GlyphForCodepoint(int codePoint) const {
	if (data == nullptr || codePoint < 0 || cmapSubtable < 0) {
		return 0;
	}
	ttReader r = Reader();
	const int64_t sub = cmapSubtable;
	const int64_t cp = codePoint;
	int64_t glyph = 0;
	if (cmapFormat == 4) {
		if (cp >= 65536) {
			return 0;
		}
		const int64_t segCountX2 = r.U16(sub + 6);
		const int64_t segCount = segCountX2 / 2;
		if (segCount == 0) {
			return 0;
		}
		const int64_t endCodes = sub + 14;
		const int64_t startCodes = endCodes + segCountX2 + 2;
		const int64_t deltas = startCodes + segCountX2;
		const int64_t rangeOffsets = deltas + segCountX2;
		// The first segment whose end code is at or above the code point.
		int64_t lo = 0;
		int64_t hi = segCount;
		while (lo < hi) {
			const int64_t mid = lo + (hi - lo) / 2;
			if (r.U16(endCodes + 2 * mid) < cp) {
				lo = mid + 1;
			} else {
				hi = mid;
			}
		}
		if (lo == segCount) {
			return 0;
		}
		const int64_t start = r.U16(startCodes + 2 * lo);
		if (cp < start) {
			return 0;
		}
		const uint32_t delta = r.U16(deltas + 2 * lo);
		const int64_t rangeOffsetAt = rangeOffsets + 2 * lo;
		const uint32_t rangeOffset = r.U16(rangeOffsetAt);
		if (rangeOffset == 0) {
			glyph = (static_cast<uint32_t>(cp) + delta) & 0xFFFFu;
		} else {
			const uint32_t value = r.U16(rangeOffsetAt + rangeOffset + 2 * (cp - start));
			glyph = value != 0 ? ((value + delta) & 0xFFFFu) : 0;
		}
	} else if (cmapFormat == 12) {
		const int64_t numGroups = r.U32(sub + 12);
		int64_t lo = 0;
		int64_t hi = numGroups;
		bool found = false;
		while (lo < hi && r.ok) {
			const int64_t mid = lo + (hi - lo) / 2;
			const int64_t group = sub + 16 + 12 * mid;
			const int64_t startCode = r.U32(group);
			const int64_t endCode = r.U32(group + 4);
			if (cp < startCode) {
				hi = mid;
			} else if (cp > endCode) {
				lo = mid + 1;
			} else {
				glyph = static_cast<int64_t>(r.U32(group + 8)) + (cp - startCode);
				found = true;
				break;
			}
		}
		if (!found) {
			return 0;
		}
	} else {
		return 0;
	}
	if (!r.ok || glyph < 0 || glyph >= numGlyphs) {
		return 0;
	}
	return static_cast<int>(glyph);
}

bool kaTrueTypeFont::GlyphDataRange(int glyph, int &offset, int &length) const {
	offset = -1;
	length = 0;
	if (data == nullptr || glyph < 0 || glyph >= numGlyphs) {
		return false;
	}
	ttReader r = Reader();
	int64_t start;
	int64_t end;
	if (indexToLocFormat == 1) {
		if (locaLength < (static_cast<int64_t>(glyph) + 2) * 4) {
			return false;
		}
		start = r.U32(loca + 4 * static_cast<int64_t>(glyph));
		end = r.U32(loca + 4 * static_cast<int64_t>(glyph) + 4);
	} else {
		if (locaLength < 2 * static_cast<int64_t>(glyph) + 4) {
			return false;
		}
		start = 2 * static_cast<int64_t>(r.U16(loca + 2 * static_cast<int64_t>(glyph)));
		end = 2 * static_cast<int64_t>(r.U16(loca + 2 * static_cast<int64_t>(glyph) + 2));
	}
	if (!r.ok) {
		return false;
	}
	if (start >= end) {
		return true;
	}
	const int64_t first = glyf + start;
	if (first + (end - start) > dataLength) {
		return false;
	}
	offset = static_cast<int>(first);
	length = static_cast<int>(end - start);
	return true;
}

bool kaTrueTypeFont::GetGlyphMetrics(int glyph, ttGlyphMetrics_s &metrics) const {
	metrics = ttGlyphMetrics_s();
	if (data == nullptr || glyph < 0 || glyph >= numGlyphs) {
		return false;
	}
	ttReader r = Reader();
	if (hmtx >= 0 && numHMetrics >= 1) {
		const int64_t longEntry = std::min(glyph, numHMetrics - 1);
		metrics.advance = static_cast<int>(r.U16(hmtx + 4 * longEntry));
		if (glyph < numHMetrics) {
			metrics.leftSideBearing = r.S16(hmtx + 4 * static_cast<int64_t>(glyph) + 2);
		} else {
			metrics.leftSideBearing = r.S16(hmtx + 4 * static_cast<int64_t>(numHMetrics) +
			                                2 * static_cast<int64_t>(glyph - numHMetrics));
		}
	}
	int offset;
	int length;
	if (!GlyphDataRange(glyph, offset, length)) {
		return false;
	}
	if (offset >= 0 && length >= 10) {
		metrics.xMin = r.S16(offset + 2);
		metrics.yMin = r.S16(offset + 4);
		metrics.xMax = r.S16(offset + 6);
		metrics.yMax = r.S16(offset + 8);
	}
	return r.ok;
}

int kaTrueTypeFont::KernAdvance(int left, int right) const {
	if (data == nullptr || kern < 0 || kernLength < 18 || left < 0 || left > 0xFFFF || right < 0 || right > 0xFFFF) {
		return 0;
	}
	ttReader r = Reader();
	if (r.U16(kern + 2) == 0 || (r.U16(kern + 8) & 0x0Fu) != 1) {
		return 0;
	}
	// The pair count is the subtable's own; when it lies the search reads on past the table, but
	// never past the file.
	const uint32_t key = (static_cast<uint32_t>(left) << 16) | static_cast<uint32_t>(right);
	int64_t lo = 0;
	int64_t hi = r.U16(kern + 10);
	while (lo < hi && r.ok) {
		const int64_t mid = lo + (hi - lo) / 2;
		const int64_t pair = kern + 18 + 6 * mid;
		const uint32_t pairKey = r.U32(pair);
		if (pairKey < key) {
			lo = mid + 1;
		} else if (pairKey > key) {
			hi = mid;
		} else {
			const int value = r.S16(pair + 4);
			return r.ok ? value : 0;
		}
	}
	return 0;
}

/*
==============================================================
	Outlines
==============================================================
*/

namespace {

// i / n for every count of steps a curve may take, as the division gives it (both round the exact
// quotient to the nearest float).
struct flattenSteps_t {
	float t[33][33] = {};
	constexpr flattenSteps_t() {
		for (int n = 1; n <= 32; n++) {
			for (int i = 0; i <= n; i++) {
				t[n][i] = static_cast<float>(i) / static_cast<float>(n);
			}
		}
	}
};
constexpr flattenSteps_t flattenSteps;

} // namespace

namespace {

// A curve takes ceil(sqrt(4 d)) steps, 1 to 32, for a deviation d = |p0 - 2 p1 + p2| (d^2 = dd).
int FlattenCount(float dd) {
	const float d = std::sqrt(dd);
	if (!(d > 0.000001f)) {
		return 1;
	}
	const float segments = std::ceil(std::sqrt(4.0f * d));
	return segments >= 32.0f ? 32 : (segments <= 1.0f ? 1 : static_cast<int>(segments));
}

// The same count without either root: for each k, the largest dd whose count is at most k, found
// once by a search over the floats (the count only grows with dd), so that the count is one more
// than the number of bounds dd passes.
struct flattenCounts_t {
	alignas(16) float most[32];

	flattenCounts_t() {
		for (int k = 1; k < 32; k++) {
			// Positive floats are ordered as their bit patterns.
			uint32_t lo = 0;             // 0.0: one step
			uint32_t hi = 0x7f7fffffu;   // the largest float: 32 steps
			while (hi - lo > 1) {
				const uint32_t mid = lo + (hi - lo) / 2;
				float value;
				std::memcpy(&value, &mid, sizeof(value));
				(FlattenCount(value) <= k ? lo : hi) = mid;
			}
			std::memcpy(&most[k - 1], &lo, sizeof(float));
		}
		most[31] = std::numeric_limits<float>::infinity();
	}

	// A value that is not a number passes no bound: one step, as the roots give it.
	int Of(float dd) const {
		const __m128 value = _mm_set1_ps(dd);
		__m128i passed = _mm_setzero_si128();
		for (int i = 0; i < 32; i += 4) {
			passed = _mm_sub_epi32(passed, _mm_castps_si128(_mm_cmpgt_ps(value, _mm_load_ps(most + i))));
		}
		passed = _mm_add_epi32(passed, _mm_shuffle_epi32(passed, _MM_SHUFFLE(1, 0, 3, 2)));
		passed = _mm_add_epi32(passed, _mm_shuffle_epi32(passed, _MM_SHUFFLE(2, 3, 0, 1)));
		return 1 + _mm_cvtsi128_si32(passed);
	}
};
// Made on first use, so that no other file's start-up can find it empty.
const flattenCounts_t &FlattenCounts() {
	static const flattenCounts_t counts;
	return counts;
}

// The steps of a curve past a quarter pixel of deviation, which the caller has tested.
template <typename List>
void FlattenCurvedQuadratic(const kaVec2 &p0, const kaVec2 &p1, const kaVec2 &p2, float dd, List &points) {
	const int n = FlattenCounts().Of(dd);
	// Written in place, the steps' parameters taken from a table of the same quotients.
	kaVec2 *out = points.Extend(n);
	const float *steps = flattenSteps.t[n];
	for (int i = 1; i <= n; i++) {
		const float t = steps[i];
		const float u = 1.0f - t;
		const float a = u * u;
		const float b = 2.0f * u * t;
		const float c = t * t;
		out[i - 1] = kaVec2(a * p0.x + b * p1.x + c * p2.x, a * p0.y + b * p1.y + c * p2.y);
	}
}

// A simple glyph's flags and x and y coordinates from pos, false when they run past the file.
// Unchecked reads are for a caller that has made sure every byte they may take is inside it.
template <bool checked>
bool DecodeGlyphPoints(kaTrueTypeFont::ttReader &r, int64_t pos, int numPoints, unsigned char *flags, int32_t *xs,
                       int32_t *ys) {
	const unsigned char *data = r.data;
	const auto u8 = [&](int64_t at) { return checked ? r.U8(at) : static_cast<uint32_t>(data[at]); };
	const auto s16 = [&](int64_t at) {
		return checked ? r.S16(at)
		               : static_cast<int32_t>(static_cast<int16_t>(static_cast<uint16_t>((data[at] << 8) | data[at + 1])));
	};
	for (int i = 0; i < numPoints && (!checked || r.ok);) {
		const unsigned char flag = static_cast<unsigned char>(u8(pos++));
		flags[i++] = flag;
		if (flag & 0x08) {
			uint32_t repeat = u8(pos++);
			for (; repeat > 0 && i < numPoints; repeat--) {
				flags[i++] = flag;
			}
		}
	}
	// The x coordinates, then the y ones: a short delta with its sign in the flags, or the same value
	// again, or a full 16-bit delta.
	const auto coordinates = [&](unsigned char shortBit, unsigned char sameOrPositiveBit, int32_t *out) {
		int32_t value = 0;
		for (int i = 0; i < numPoints && (!checked || r.ok); i++) {
			const unsigned char flag = flags[i];
			if (flag & shortBit) {
				const int32_t delta = static_cast<int32_t>(u8(pos++));
				value += (flag & sameOrPositiveBit) ? delta : -delta;
			} else if (!(flag & sameOrPositiveBit)) {
				value += s16(pos);
				pos += 2;
			}
			out[i] = value;
		}
	};
	coordinates(0x02, 0x10, xs);
	coordinates(0x04, 0x20, ys);
	return r.ok;
}

// A kaList written as the outline's lists are.
struct flattenList_t {
	kaList<kaVec2> &points;
	kaVec2 *Extend(int count) {
		const int base = points.Num();
		points.AssureSize(base + count);
		return points.Ptr() + base;
	}
};

} // namespace

void R_FlattenQuadratic(const kaVec2 &p0, const kaVec2 &p1, const kaVec2 &p2, kaList<kaVec2> &points) {
	const float dx = p0.x - 2.0f * p1.x + p2.x;
	const float dy = p0.y - 2.0f * p1.y + p2.y;
	const float dd = dx * dx + dy * dy;
	// A quarter pixel of deviation or less is one segment; the small sizes' curves mostly are, and
	// skip both roots.
	if (dd <= 0.0625f) {
		points.Append(p2);
		return;
	}
	flattenList_t list{points};
	FlattenCurvedQuadratic(p0, p1, p2, dd, list);
}

bool kaTrueTypeFont::AppendGlyphOutline(int glyph, float scale, float tx, float ty, float m00, float m10, float m01,
                                        float m11, int depth, ttOutline_t &outline) const {
	if (depth > MAX_COMPOSITE_DEPTH || outline.exhausted) {
		return false;
	}
	int offset;
	int length;
	if (!GlyphDataRange(glyph, offset, length)) {
		return false;
	}
	if (offset < 0 || length < 10) {
		return true;
	}
	ttReader r = Reader();
	const int numContours = r.S16(offset);
	if (numContours >= 0) {
		return AppendSimpleGlyph(offset, length, scale, tx, ty, m00, m10, m01, m11, outline);
	}

	int64_t pos = static_cast<int64_t>(offset) + 10;
	for (int i = 0; i < MAX_COMPONENTS; i++) {
		const uint32_t flags = r.U16(pos);
		const int component = static_cast<int>(r.U16(pos + 2));
		pos += 4;
		int arg1;
		int arg2;
		if (flags & 0x0001) {
			arg1 = r.S16(pos);
			arg2 = r.S16(pos + 2);
			pos += 4;
		} else {
			arg1 = static_cast<int8_t>(static_cast<uint8_t>(r.U8(pos)));
			arg2 = static_cast<int8_t>(static_cast<uint8_t>(r.U8(pos + 1)));
			pos += 2;
		}
		// Without 0x0002 the arguments name points to match, which is not supported: no offset.
		const float dx = (flags & 0x0002) ? static_cast<float>(arg1) : 0.0f;
		const float dy = (flags & 0x0002) ? static_cast<float>(arg2) : 0.0f;
		float a = 1.0f;
		float b = 0.0f;
		float c = 0.0f;
		float d = 1.0f;
		if (flags & 0x0008) {
			a = d = F2Dot14(r, pos);
			pos += 2;
		} else if (flags & 0x0040) {
			a = F2Dot14(r, pos);
			d = F2Dot14(r, pos + 2);
			pos += 4;
		} else if (flags & 0x0080) {
			a = F2Dot14(r, pos);
			b = F2Dot14(r, pos + 2);
			c = F2Dot14(r, pos + 4);
			d = F2Dot14(r, pos + 6);
			pos += 8;
		}
		if (!r.ok) {
			return false;
		}
		if (component != glyph) {
			if (--outline.componentsLeft < 0) {
				outline.exhausted = true;
				return false;
			}
			// The offset goes through the parent's matrix, not the component's. A component that
			// fails keeps what it appended and the composite goes on.
			AppendGlyphOutline(component, scale, tx + scale * (m00 * dx + m01 * dy), ty - scale * (m10 * dx + m11 * dy),
			                   m00 * a + m01 * b, m10 * a + m11 * b, m00 * c + m01 * d, m10 * c + m11 * d, depth + 1,
			                   outline);
			if (outline.exhausted) {
				return false;
			}
		}
		if (!(flags & 0x0020)) {
			break;
		}
	}
	return true;
}

bool kaTrueTypeFont::AppendSimpleGlyph(int glyphOffset, int glyphLength, float scale, float tx, float ty, float m00,
                                       float m10, float m01, float m11, ttOutline_t &outline) const {
	// Reads are bounded by the file; the glyph's own length only told the caller it has a header.
	(void)glyphLength;
	ttReader r = Reader();
	const int64_t base = glyphOffset;
	const int numContours = r.S16(base);
	if (!r.ok || numContours < 0) {
		return false;
	}
	if (numContours == 0) {
		return true;
	}
	const int64_t endPoints = base + 10;
	const uint32_t lastEnd = r.U16(endPoints + 2 * static_cast<int64_t>(numContours - 1));
	if (!r.ok || lastEnd >= static_cast<uint32_t>(MAX_SIMPLE_POINTS)) {
		return false;
	}
	const int numPoints = static_cast<int>(lastEnd) + 1;
	outline.pointsReadLeft -= numPoints;
	if (outline.pointsReadLeft < 0) {
		outline.exhausted = true;
		return false;
	}
	int64_t pos = endPoints + 2 * static_cast<int64_t>(numContours);
	const uint32_t instructionLength = r.U16(pos);
	pos += 2 + instructionLength;
	if (!r.ok) {
		return false;
	}

	// The points, then the x and y coordinates, then the flags, in one block: on the stack for text
	// glyphs' few points.
	const size_t numBytes = static_cast<size_t>(numPoints);
	const size_t pointBytes = sizeof(kaVec2) + 2 * sizeof(int32_t) + 1;
	const size_t blockBytes = numBytes * pointBytes;
	alignas(kaVec2) unsigned char stackBlock[512 * pointBytes];
	const bool blockOnStack = blockBytes <= sizeof(stackBlock);
	unsigned char *block = blockOnStack ? stackBlock : static_cast<unsigned char *>(Mem_TryAlloc(blockBytes));
	if (block == nullptr) {
		outline.exhausted = true;
		return false;
	}
	kaVec2 *points = reinterpret_cast<kaVec2 *>(block);
	int32_t *xs = reinterpret_cast<int32_t *>(points + numPoints);
	int32_t *ys = xs + numPoints;
	unsigned char *flags = reinterpret_cast<unsigned char *>(ys + numPoints);

	// A point's flag with its repeat count takes at most two bytes, and each coordinate two: when
	// that much is left in the file, no read needs its bounds checked.
	const bool decoded = r.Has(pos, 6 * static_cast<int64_t>(numPoints))
	                         ? DecodeGlyphPoints<false>(r, pos, numPoints, flags, xs, ys)
	                         : DecodeGlyphPoints<true>(r, pos, numPoints, flags, xs, ys);
	if (!decoded) {
		if (!blockOnStack) {
			Mem_Free(block);
		}
		return false;
	}
	for (int i = 0; i < numPoints; i++) {
		const float fx = static_cast<float>(xs[i]);
		const float fy = static_cast<float>(ys[i]);
		points[i] = kaVec2(tx + scale * (m00 * fx + m01 * fy), ty - scale * (m10 * fx + m11 * fy));
	}

	auto point = [&](int i) { return points[i]; };
	auto midpoint = [](const kaVec2 &a, const kaVec2 &b) { return kaVec2((a.x + b.x) * 0.5f, (a.y + b.y) * 0.5f); };
	// The flattening's own test for a curve that is one segment, made here: most curves of text
	// sizes are, and cost no call.
	auto curve = [&](const kaVec2 &p0, const kaVec2 &p1, const kaVec2 &p2) {
		const float dx = p0.x - 2.0f * p1.x + p2.x;
		const float dy = p0.y - 2.0f * p1.y + p2.y;
		const float dd = dx * dx + dy * dy;
		if (dd <= 0.0625f) {
			outline.points.Append(p2);
		} else {
			FlattenCurvedQuadratic(p0, p1, p2, dd, outline.points);
		}
	};

	bool ok = true;
	int first = 0;
	for (int contour = 0; contour < numContours && ok; contour++) {
		const int end = static_cast<int>(r.U16(endPoints + 2 * static_cast<int64_t>(contour)));
		if (!r.ok || end < first || end >= numPoints) {
			ok = false;
			break;
		}
		const int count = end - first + 1;
		if (count == 1) {
			first = end + 1;
			continue;
		}
		outline.contourStarts.Append(outline.points.Num());

		int startIndex = -1;
		for (int i = first; i <= end; i++) {
			if (flags[i] & 0x01) {
				startIndex = i;
				break;
			}
		}
		kaVec2 start;
		int walkFrom;
		int walkCount;
		if (startIndex >= 0) {
			start = point(startIndex);
			walkFrom = startIndex - first + 1;
			walkCount = count;
		} else {
			// Every point is off the curve: start between the last and the first.
			start = midpoint(point(end), point(first));
			walkFrom = 0;
			walkCount = count;
		}
		outline.points.Append(start);

		kaVec2 previous = start;
		kaVec2 control(0.0f, 0.0f);
		bool hasControl = false;
		// Each step and the closing curve add at most 32 points: a contour that cannot pass the
		// budget is walked without weighing each step.
		const bool roomy = outline.points.Num() + 32 * (static_cast<int64_t>(count) + 1) <= MAX_OUTLINE_POINTS;
		// The walk wraps round the contour by a step, not a division per point.
		int step = walkFrom % count;
		for (int k = 0; k < walkCount && ok; k++, step = step + 1 == count ? 0 : step + 1) {
			const int index = first + step;
			const kaVec2 p = point(index);
			if (flags[index] & 0x01) {
				if (hasControl) {
					curve(previous, control, p);
				} else {
					outline.points.Append(p);
				}
				previous = p;
				hasControl = false;
			} else if (hasControl) {
				const kaVec2 mid = midpoint(control, p);
				curve(previous, control, mid);
				previous = mid;
				control = p;
			} else {
				control = p;
				hasControl = true;
			}
			ok = roomy || WithinPointBudget(outline);
		}
		if (ok) {
			if (hasControl) {
				curve(previous, control, start);
			} else {
				outline.points.Append(start);
			}
			ok = roomy || WithinPointBudget(outline);
		}
		first = end + 1;
	}
	if (!blockOnStack) {
		Mem_Free(block);
	}
	return ok && r.ok;
}

/*
==============================================================
	Rasterising
==============================================================
*/

namespace {

// An edge as the accumulation walks it: top to bottom, with the rows of the bitmap it crosses.
struct rasterEdge_t {
	float ymin, ymax, xa, xb, dir;
	int firstRow, endRow;
	float slope; // set only for accumulating
};

// Floor and ceiling of a value already clamped to the bitmap's few thousand rows or columns,
// without the library's general case: flooring the clamped value is clamping the floor, since
// the bounds are whole numbers.
int FloorClamped(float x) {
	const int t = static_cast<int>(x);
	return t - (x < static_cast<float>(t) ? 1 : 0);
}

int CeilClamped(float x) {
	const int t = static_cast<int>(x);
	return t + (x > static_cast<float>(t) ? 1 : 0);
}

// False for a horizontal edge, which adds nothing.
bool RasterEdge(const kaVec2 &from, const kaVec2 &to, int height, rasterEdge_t &e) {
	if (from.y == to.y) {
		return false;
	}
	if (from.y < to.y) {
		e = rasterEdge_t{from.y, to.y, from.x, to.x, 1.0f, 0, 0, 0.0f};
	} else {
		e = rasterEdge_t{to.y, from.y, to.x, from.x, -1.0f, 0, 0, 0.0f};
	}
	const float fheight = static_cast<float>(height);
	// Clamped while still floats: points of a hostile file may lie far outside the box.
	e.firstRow = FloorClamped(std::min(fheight, std::max(0.0f, e.ymin)));
	e.endRow = CeilClamped(std::max(0.0f, std::min(fheight, e.ymax)));
	return true;
}

// What accumulating the edge costs: a step per row it crosses and one per column it walks. Its
// columns, clamped to the bitmap and monotonic along the edge, add at most the width once.
int64_t EdgeWork(const rasterEdge_t &e, int width) {
	const int64_t rows = std::max(0, e.endRow - e.firstRow);
	const double slope = std::fabs(static_cast<double>(e.xb) - e.xa) / (static_cast<double>(e.ymax) - e.ymin);
	const double columns = std::min(static_cast<double>(width) + 1.0, slope * static_cast<double>(rows));
	return 1 + rows + static_cast<int64_t>(std::ceil(columns));
}

// Adds one edge's signed area to the accumulation rows: each row's cells, summed from the left,
// give the coverage of its pixels.
__attribute__((always_inline)) inline void AccumulateEdge(float *cells, int width, const rasterEdge_t &e) {
	const float fwidth = static_cast<float>(width);
	const float ymin = e.ymin, ymax = e.ymax, xa = e.xa;
	const float slope = e.slope;
	const int stride = width + 2;
	// A row after one that was accumulated starts where that one ended: both are row - ymin along.
	float xCarried = 0.0f;
	bool carried = false;
	for (int row = e.firstRow; row < e.endRow; row++) {
		const float top = std::max(ymin, static_cast<float>(row));
		const float bottom = std::min(ymax, static_cast<float>(row + 1));
		if (!(bottom - top > 0.0f)) {
			carried = false;
			continue;
		}
		const float h = (bottom - top) * e.dir;
		const float xTop = carried ? xCarried : xa + (top - ymin) * slope;
		const float xBottom = xa + (bottom - ymin) * slope;
		xCarried = xBottom;
		carried = true;
		const float q = std::min(xTop, xBottom);
		const float p = std::max(xTop, xBottom);
		// Every column left of the bitmap adds to cell 0 and every one right of it adds nothing, so
		// the walk starts at -1 and stops at the width.
		const int u = FloorClamped(std::min(fwidth, std::max(-1.0f, q)));
		const int v = FloorClamped(std::min(fwidth, std::max(-1.0f, p)));
		float *cell = cells + static_cast<size_t>(row) * stride;
		if (u == v) {
			if (u < 0) {
				cell[0] += h;
			} else if (u < width) {
				const float w = (p + q) * 0.5f - static_cast<float>(u);
				cell[u] += h * (1.0f - w);
				cell[u + 1] += h * w;
			}
			continue;
		}
		// Every column but the last has its right edge inside the span, so the part of the span left
		// of it is (right - q) / span, within [0, 1]; at the last the part is span / span, exactly 1.
		const float span = p - q;
		float f = 0.0f;
		const int stop = std::min(v, width);
		for (int m = u; m < stop; m++) {
			const float right = static_cast<float>(m + 1);
			const float y = (right - q) / span;
			if (y > f) {
				const float a = (y - f) * h;
				if (m < 0) {
					cell[0] += a;
				} else {
					const float left = static_cast<float>(m);
					const float w = (std::max(q, left) + right) * 0.5f - left;
					cell[m] += a * (1.0f - w);
					cell[m + 1] += a * w;
				}
				f = y;
			}
		}
		if (v < width && 1.0f > f) {
			const float a = (1.0f - f) * h;
			const float left = static_cast<float>(v);
			const float w = (std::max(q, left) + p) * 0.5f - left;
			cell[v] += a * (1.0f - w);
			cell[v + 1] += a * w;
		}
	}
}

// Calls f(from, to) for every edge of the outline's contours of three points or more.
template <typename F> void ForEachEdge(const kaTrueTypeFont::ttOutline_t &outline, F f) {
	const int numContours = outline.contourStarts.Num();
	const kaVec2 *points = outline.points.Ptr();
	for (int c = 0; c < numContours; c++) {
		const int first = outline.contourStarts[c];
		const int end = c + 1 < numContours ? outline.contourStarts[c + 1] : outline.points.Num();
		const int n = end - first;
		if (n < 3) {
			continue;
		}
		// The last edge closes the contour; no division per edge.
		for (int j = 0; j + 1 < n; j++) {
			f(points[first + j], points[first + j + 1]);
		}
		f(points[first + n - 1], points[first]);
	}
}

// The outline, or false when it is malformed, past its budgets or its lists cannot grow.
bool BuildOutline(const kaTrueTypeFont &font, int glyph, float scale, int x0, int y0,
                  kaTrueTypeFont::ttOutline_t &outline) {
	try {
		return font.AppendGlyphOutline(glyph, scale, static_cast<float>(-x0), static_cast<float>(-y0), 1.0f, 0.0f,
		                               0.0f, 1.0f, 0, outline) &&
		       !outline.exhausted;
	} catch (const std::bad_alloc &) {
		return false;
	}
}

}

bool kaTrueTypeFont::GlyphBitmapBox(int glyph, float scale, int &x0, int &y0, int &width, int &height) const {
	x0 = y0 = width = height = 0;
	ttGlyphMetrics_s metrics;
	if (data == nullptr || !(scale > 0.0f) || !GetGlyphMetrics(glyph, metrics)) {
		return false;
	}
	if (metrics.xMin >= metrics.xMax || metrics.yMin >= metrics.yMax) {
		return true;
	}
	const float fx0 = std::floor(static_cast<float>(metrics.xMin) * scale) - 1.0f;
	const float fx1 = std::ceil(static_cast<float>(metrics.xMax) * scale);
	const float fy0 = std::floor(static_cast<float>(-metrics.yMax) * scale) - 1.0f;
	const float fy1 = std::ceil(static_cast<float>(-metrics.yMin) * scale);
	// Anything this far out fails the size check anyway; the test keeps the conversions defined.
	const float limit = 1073741824.0f;
	if (!(std::fabs(fx0) < limit && std::fabs(fx1) < limit && std::fabs(fy0) < limit && std::fabs(fy1) < limit)) {
		return false;
	}
	const int left = static_cast<int>(fx0);
	const int top = static_cast<int>(fy0);
	const int w = static_cast<int>(fx1) - left + 1;
	const int h = static_cast<int>(fy1) - top + 1;
	if (w < 1 || w > MAX_BITMAP_SIZE || h < 1 || h > MAX_BITMAP_SIZE) {
		return false;
	}
	x0 = left;
	y0 = top;
	width = w;
	height = h;
	return true;
}

bool kaTrueTypeFont::RasterizeGlyph(int glyph, float scale, ttGlyphBitmap_s &bitmap, ttRasterWork_s *work) const {
	bitmap = ttGlyphBitmap_s();
	ttRasterWork_s spent;
	const auto finish = [&](bool ok) {
		if (work != nullptr) {
			*work = spent;
		}
		return ok;
	};
	int x0, y0, width, height;
	if (!GlyphBitmapBox(glyph, scale, x0, y0, width, height)) {
		return finish(false);
	}
	if (width == 0) {
		return finish(true);
	}

	ttOutline_t outline;
	const bool built = BuildOutline(*this, glyph, scale, x0, y0, outline);
	spent.points = outline.points.Num();
	if (!built || outline.contourStarts.Num() == 0) {
		return finish(built);
	}

	// The whole cost is known before any edge is accumulated: first a bound that every ordinary glyph
	// is far inside, then, past it, edge by edge.
	spent.edgeWork = static_cast<int64_t>(outline.points.Num()) * (static_cast<int64_t>(height) + width + 2);
	if (spent.edgeWork > MAX_RASTER_WORK) {
		spent.edgeWork = 0;
		ForEachEdge(outline, [&](const kaVec2 &from, const kaVec2 &to) {
			rasterEdge_t e;
			spent.edgeWork += RasterEdge(from, to, height, e) ? EdgeWork(e, width) : 1;
		});
	}
	const size_t cellBytes = static_cast<size_t>(height) * static_cast<size_t>(width + 2) * sizeof(float);
	const size_t pixelBytes = static_cast<size_t>(width) * static_cast<size_t>(height);
	// Text sizes' accumulation rows fit on the stack; only large glyphs take them from the heap.
	float stackCells[4096];
	const bool onStack = cellBytes <= sizeof(stackCells);
	float *cells = nullptr;
	unsigned char *pixels = nullptr;
	if (spent.edgeWork <= MAX_RASTER_WORK) {
		cells = onStack ? stackCells : static_cast<float *>(Mem_TryAlloc(cellBytes));
		pixels = static_cast<unsigned char *>(Mem_TryAlloc(pixelBytes));
	}
	if (cells == nullptr || pixels == nullptr) {
		if (!onStack) {
			Mem_Free(cells);
		}
		Mem_Free(pixels);
		return finish(false);
	}
	spent.bytes = static_cast<int64_t>(cellBytes + pixelBytes);
	std::memset(cells, 0, cellBytes);
	// Edges are set up a batch at a time before any is accumulated, so that their divisions overlap
	// instead of each waiting at the head of its own rows.
	rasterEdge_t batch[256];
	int batched = 0;
	const auto accumulate = [&]() {
		for (int i = 0; i < batched; i++) {
			AccumulateEdge(cells, width, batch[i]);
			spent.rowsAccumulated += std::max(0, batch[i].endRow - batch[i].firstRow);
		}
		batched = 0;
	};
	ForEachEdge(outline, [&](const kaVec2 &from, const kaVec2 &to) {
		rasterEdge_t &e = batch[batched];
		if (RasterEdge(from, to, height, e)) {
			e.slope = (e.xb - e.xa) / (e.ymax - e.ymin);
			if (++batched == static_cast<int>(sizeof(batch) / sizeof(batch[0]))) {
				accumulate();
			}
		}
	});
	accumulate();

	// Each row's running sum is one long chain of additions; four rows at a time keep four chains
	// in flight, each summed in the same order as alone.
	const int stride = width + 2;
	const auto level = [](float sum) {
		// Without branches: the rounded value is positive, so truncating is flooring, and full (or a
		// sum that is not a number) gives 255.
		const float coverage = std::min(1.0f, std::fabs(sum));
		return static_cast<unsigned char>(static_cast<int>(coverage * 255.0f + 0.5f));
	};
	int row = 0;
	for (; row + 4 <= height; row += 4) {
		const float *c0 = cells + static_cast<size_t>(row) * stride;
		const float *c1 = c0 + stride;
		const float *c2 = c1 + stride;
		const float *c3 = c2 + stride;
		unsigned char *o0 = pixels + static_cast<size_t>(row) * width;
		unsigned char *o1 = o0 + width;
		unsigned char *o2 = o1 + width;
		unsigned char *o3 = o2 + width;
		// Lanes are rows: four columns of the four rows are turned so that each addition adds one
		// column to every row's sum, then the levels are turned back into rows.
		__m128 sum = _mm_setzero_ps();
		const __m128 one = _mm_set1_ps(1.0f);
		const __m128 full = _mm_set1_ps(255.0f);
		const __m128 half = _mm_set1_ps(0.5f);
		const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
		const auto levels = [&](__m128 column) {
			sum = _mm_add_ps(sum, column);
			// min(x, 1) gives 1 for a sum that is not a number, as the scalar rows do.
			const __m128 coverage = _mm_min_ps(_mm_and_ps(sum, magnitude), one);
			return _mm_castsi128_ps(_mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(coverage, full), half)));
		};
		int col = 0;
		for (; col + 4 <= width; col += 4) {
			__m128 r0 = _mm_loadu_ps(c0 + col);
			__m128 r1 = _mm_loadu_ps(c1 + col);
			__m128 r2 = _mm_loadu_ps(c2 + col);
			__m128 r3 = _mm_loadu_ps(c3 + col);
			_MM_TRANSPOSE4_PS(r0, r1, r2, r3);
			__m128 l0 = levels(r0);
			__m128 l1 = levels(r1);
			__m128 l2 = levels(r2);
			__m128 l3 = levels(r3);
			_MM_TRANSPOSE4_PS(l0, l1, l2, l3);
			unsigned char *outs[4] = {o0 + col, o1 + col, o2 + col, o3 + col};
			const __m128 rows[4] = {l0, l1, l2, l3};
			for (int k = 0; k < 4; k++) {
				const __m128i words = _mm_packs_epi32(_mm_castps_si128(rows[k]), _mm_castps_si128(rows[k]));
				const int bytes = _mm_cvtsi128_si32(_mm_packus_epi16(words, words));
				std::memcpy(outs[k], &bytes, 4);
			}
		}
		alignas(16) float tail[4];
		_mm_store_ps(tail, sum);
		float s0 = tail[0], s1 = tail[1], s2 = tail[2], s3 = tail[3];
		for (; col < width; col++) {
			s0 += c0[col];
			s1 += c1[col];
			s2 += c2[col];
			s3 += c3[col];
			o0[col] = level(s0);
			o1[col] = level(s1);
			o2[col] = level(s2);
			o3[col] = level(s3);
		}
	}
	for (; row < height; row++) {
		const float *cell = cells + static_cast<size_t>(row) * stride;
		unsigned char *out = pixels + static_cast<size_t>(row) * width;
		float sum = 0.0f;
		for (int col = 0; col < width; col++) {
			sum += cell[col];
			out[col] = level(sum);
		}
	}
	if (!onStack) {
		Mem_Free(cells);
	}

	bitmap.data = pixels;
	bitmap.width = width;
	bitmap.height = height;
	bitmap.offsetX = x0;
	bitmap.offsetY = y0;
	return finish(true);
}

void kaTrueTypeFont::FreeGlyphBitmap(ttGlyphBitmap_s &bitmap) {
	Mem_Free(bitmap.data);
	bitmap = ttGlyphBitmap_s();
}
