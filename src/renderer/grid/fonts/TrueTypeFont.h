#pragma once

#include <cstdint>
#include <new>

#include "lib/containers/List.h"
#include "lib/math/Vector.h"

// One glyph's metrics, in font units.
struct ttGlyphMetrics_s {
	int advance = 0;
	int leftSideBearing = 0;
	int xMin = 0;
	int yMin = 0;
	int xMax = 0;
	int yMax = 0;
};

// An 8-bit coverage bitmap, top row first. offsetX is the left column relative to the pen, offsetY
// the top row relative to the baseline with rows growing downwards (negative above the baseline).
struct ttGlyphBitmap_s {
	unsigned char *data = nullptr;
	int width = 0;
	int height = 0;
	int offsetX = 0;
	int offsetY = 0;
};

// What one rasterisation cost. edgeWork is what was weighed against the budget before any edge was
// accumulated: the rows and columns the outline's edges cross, or a bound of them well inside it.
struct ttRasterWork_s {
	int64_t points = 0;
	int64_t edgeWork = 0;
	int64_t rowsAccumulated = 0;
	int64_t bytes = 0; // the accumulation and coverage buffers
};

// A list that holds its first N elements in itself and only a longer one on the heap, so that a
// text-sized glyph's outline costs no allocation. It cannot be copied: it may point into itself.
template <typename T, int N> class ttInlineList {
public:
	ttInlineList() = default;
	~ttInlineList() { delete[] heap; }
	ttInlineList(const ttInlineList &) = delete;
	ttInlineList &operator=(const ttInlineList &) = delete;

	int Num() const { return num; }
	T *Ptr() { return elements; }
	const T *Ptr() const { return elements; }
	T &operator[](int index) {
		kaAssert(index >= 0 && index < num);
		return elements[index];
	}
	const T &operator[](int index) const {
		kaAssert(index >= 0 && index < num);
		return elements[index];
	}
	const T *begin() const { return elements; }
	const T *end() const { return elements + num; }

	// By value: the item may be one of the elements, which growing moves.
	void Append(T item) {
		if (num == capacity) {
			Grow(static_cast<int64_t>(num) + 1);
		}
		elements[num++] = item;
	}
	// Count more elements at the end, returned for the caller to write.
	T *Extend(int count) {
		if (capacity - num < count) {
			Grow(static_cast<int64_t>(num) + count);
		}
		T *out = elements + num;
		num += count;
		return out;
	}

private:
	// Throws std::bad_alloc when the elements cannot be had, as array new does.
	void Grow(int64_t needed) {
		int64_t grown = static_cast<int64_t>(capacity) * 2;
		if (grown < needed) {
			grown = needed;
		}
		if (grown > INT32_MAX / static_cast<int64_t>(sizeof(T))) {
			throw std::bad_alloc();
		}
		T *bigger = new T[static_cast<size_t>(grown)];
		for (int i = 0; i < num; i++) {
			bigger[i] = elements[i];
		}
		delete[] heap;
		heap = bigger;
		elements = bigger;
		capacity = static_cast<int>(grown);
	}

	T local[N];
	T *elements = local;
	T *heap = nullptr;
	int num = 0;
	int capacity = N;
};

/*
==============================================================

	kaTrueTypeFont

	A TrueType face read from the bytes of a ".ttf" file: glyph indices through cmap formats 4 and
	12, metrics, format-0 kerning, and 8-bit coverage bitmaps rasterised from the quadratic
	outlines by signed-area accumulation. Hinting is not applied and CFF outlines are not read.

	Nothing changes after Load, so one face may be used by several threads at once: every query
	reads through a reader of its own and writes only the caller's records.

==============================================================
*/

class kaTrueTypeFont {
public:
	// Bounds-checked big-endian reads. A read whose bytes are not all inside the file yields 0 and
	// clears ok, so a parser may read on and test ok once.
	struct ttReader {
		const unsigned char *data = nullptr;
		int64_t length = 0;
		bool ok = true;

		ttReader(const unsigned char *data, int64_t length) : data(data), length(length) {}

		bool Has(int64_t pos, int64_t bytes) const { return pos >= 0 && bytes >= 0 && pos <= length - bytes; }
		// Out of range reads give 0 and clear ok. Inline: the glyph decoder reads byte by byte.
		uint32_t U8(int64_t pos) {
			if (!Has(pos, 1)) {
				ok = false;
				return 0;
			}
			return data[pos];
		}
		uint32_t U16(int64_t pos) {
			if (!Has(pos, 2)) {
				ok = false;
				return 0;
			}
			return (static_cast<uint32_t>(data[pos]) << 8) | data[pos + 1];
		}
		int32_t S16(int64_t pos) { return static_cast<int16_t>(static_cast<uint16_t>(U16(pos))); }
		uint32_t U32(int64_t pos) {
			if (!Has(pos, 4)) {
				ok = false;
				return 0;
			}
			return (static_cast<uint32_t>(data[pos]) << 24) | (static_cast<uint32_t>(data[pos + 1]) << 16) |
			       (static_cast<uint32_t>(data[pos + 2]) << 8) | data[pos + 3];
		}
	};

	// Points in pixel space, y growing downwards; a contour runs from its start to the next one's.
	struct ttOutline_t {
		// Past these a glyph's lists go to the heap.
		static constexpr int INLINE_POINTS = 512;
		static constexpr int INLINE_CONTOURS = 32;
		ttInlineList<kaVec2, INLINE_POINTS> points;
		ttInlineList<int, INLINE_CONTOURS> contourStarts;
		// What one glyph may cost, composites and all: a hostile file can nest wide composites
		// into billions of components. Once spent, the outline is abandoned.
		int componentsLeft = MAX_COMPONENT_EXPANSIONS;
		// Points decoded from the file, which single-point contours read without adding any.
		int pointsReadLeft = MAX_POINTS_READ;
		bool exhausted = false;
	};

	static const int MAX_SIMPLE_POINTS = 10000;
	static const int MAX_COMPONENTS = 64;
	static const int MAX_COMPOSITE_DEPTH = 5;
	static const int MAX_BITMAP_SIZE = 4096;
	static const int MAX_COMPONENT_EXPANSIONS = 4096;
	static const int MAX_OUTLINE_POINTS = 262144;
	static const int MAX_POINTS_READ = 1048576;
	// Edge rows and columns one glyph may cost: every edge of a hostile outline may cross every row.
	static const int64_t MAX_RASTER_WORK = int64_t(1) << 24;

	kaTrueTypeFont() = default;
	~kaTrueTypeFont();
	kaTrueTypeFont(const kaTrueTypeFont &) = delete;
	kaTrueTypeFont &operator=(const kaTrueTypeFont &) = delete;

	// Drops any previous file, copies the bytes and parses them; on failure every field is back at
	// its missing value.
	bool Load(const unsigned char *bytes, int length);
	void Free();

	// The table's offset (and length, when asked), or -1.
	int TableOffset(const char *tag, int *length) const;
	bool ParseTables();

	// The pixel size is the em size, not the ascent-to-descent height.
	float ScaleForPixelHeight(float pixels) const;
	// 0 when the face has no glyph for the code point.
	int GlyphForCodepoint(int codePoint) const;
	bool GetGlyphMetrics(int glyph, ttGlyphMetrics_s &metrics) const;
	// An empty glyph gives offset -1 and length 0.
	bool GlyphDataRange(int glyph, int &offset, int &length) const;
	// Kerning of the pair in font units, 0 when none.
	int KernAdvance(int left, int right) const;

	// The bitmap RasterizeGlyph would allocate, from the glyph's stored box alone: its left column and
	// top row relative to the pen and the baseline, and its size (0 x 0 for an empty box). False when
	// the glyph has no metrics or the box is larger than a bitmap may be.
	bool GlyphBitmapBox(int glyph, float scale, int &x0, int &y0, int &width, int &height) const;
	// False, with nothing allocated, for a malformed glyph, one past the work budget or one whose
	// buffers cannot be had; work (when given) says what was spent.
	bool RasterizeGlyph(int glyph, float scale, ttGlyphBitmap_s &bitmap, ttRasterWork_s *work = nullptr) const;
	static void FreeGlyphBitmap(ttGlyphBitmap_s &bitmap);

	// Maps a font-unit point (x, y) to (tx + scale (m00 x + m01 y), ty - scale (m10 x + m11 y)).
	bool AppendGlyphOutline(int glyph, float scale, float tx, float ty, float m00, float m10, float m01, float m11,
	                        int depth, ttOutline_t &outline) const;
	bool AppendSimpleGlyph(int glyphOffset, int glyphLength, float scale, float tx, float ty, float m00, float m10,
	                       float m01, float m11, ttOutline_t &outline) const;

	unsigned char *data = nullptr;
	int dataLength = 0;
	int head = -1;
	int glyf = -1;
	int loca = -1;
	int hmtx = -1;
	int kern = -1;
	int locaLength = 0;
	int hmtxLength = 0;
	int kernLength = 0;
	int cmapSubtable = -1;
	int cmapFormat = 0;
	int unitsPerEm = 0;
	int indexToLocFormat = 0;
	int numGlyphs = 0;
	int numHMetrics = 0;
	int ascent = 0;
	int descent = 0;
	int lineGap = 0;

private:
	ttReader Reader() const { return ttReader(data, dataLength); }
};

// Appends the quadratic curve from p0 through control p1 to p2 as 1 to 32 line ends (p0 itself is
// not appended).
void R_FlattenQuadratic(const kaVec2 &p0, const kaVec2 &p1, const kaVec2 &p2, kaList<kaVec2> &points);
