#pragma once

#include "ui/dc/DeviceContext.h"

// One escape of a text as it acts: a "^n" repeat prefix folds into the escape after it.
struct tzTextEscape_t {
	const char *text;  // the escape that acts
	int32_t length;    // its bytes
	int32_t kind;      // its S_ESCAPE_ kind
	int32_t consumed;  // the bytes it takes in the text, prefix included
	int32_t repeat;    // how often it acts
};

// The escape at text (length > 0 when there is one), resolved as above.
bool velMor_ResolveTextEscape(const char *text, int length, int kind, tzTextEscape_t &out);

// The width of a growing line, kept as items are appended in the order TextWidth walks them, so
// a line costs its length once instead of once per append.
class kaTextLineMeasure {
public:
	kaTextLineMeasure(kaDeviceContext &dc, float scale, float letterSpacing);
	void Reset() { pen = ink = 0.0f; }
	// Adds one item (a character or an escape) of the given bytes.
	void Add(const char *item, int bytes);
	// What TextWidth of everything added gives.
	int Width() const;
	float Pen() const { return pen; }

private:
	kaDeviceContext &dc;
	float scale;
	float letterSpacing;
	const fontInfo_t *font; // the size selected for scale; selected again only when it changed
	float pen;
	float ink;
};

// A float turned to a whole number that never overflows: NaN gives 0, the rest is clamped.
int velMor_TextCeil(float v);
