/*
 * Stores debug lines, polygons and texts until they expire. Each kind has its own clock, set only
 * by its clear call, and an added record expires at that clock plus its lifetime. The clear calls
 * therefore both advance time and drop old records, and the count and pointer getters expose what
 * remains.
 */
#include "renderer/draw/debug/DebugStore.h"

#include <vector>

namespace {

debugLine_t rb_debugLines[MAX_DEBUG_LINES];
int rb_numDebugLines = 0;
int rb_debugLineTime = 0;

// Grown on demand: most sessions never draw a polygon or a text.
std::vector<debugPolygon_t> rb_debugPolygons;
int rb_debugPolygonTime = 0;
std::vector<debugText_t> rb_debugText;
int rb_debugTextTime = 0;

// Moves the survivors to the front in their original order, then cuts off the rest.
template <typename T> void KeepUnexpired(std::vector<T> &records, int time) {
	size_t kept = 0;
	for (size_t i = 0; i < records.size(); i++) {
		if (records[i].lifeTime > time) {
			if (kept != i) {
				records[kept] = records[i];
			}
			kept++;
		}
	}
	records.resize(kept);
}

} // namespace

void RB_AddDebugLine(const kaVec4 &color, const kaVec3 &start, const kaVec3 &end, const int lifeTime,
                     const bool depthTest) {
	// A full store drops the new line silently; polygons and texts do the same.
	if (rb_numDebugLines >= MAX_DEBUG_LINES) {
		return;
	}
	debugLine_t &line = rb_debugLines[rb_numDebugLines++];
	line.rgb = color;
	line.start = start;
	line.end = end;
	line.depthTest = depthTest;
	// After a clear at time 1000, a lifetime of 500 gives 1500: the line survives a clear at 1499
	// and goes at 1500. Lifetime 0 lasts until the next clear, unless that clear's time is lower.
	line.lifeTime = rb_debugLineTime + lifeTime;
}

void RB_ClearDebugLines(int time) {
	rb_debugLineTime = time;
	// Time 0 empties the store whatever the lifetimes, and restarts the clock.
	if (time == 0) {
		rb_numDebugLines = 0;
		return;
	}
	int kept = 0;
	for (int i = 0; i < rb_numDebugLines; i++) {
		if (rb_debugLines[i].lifeTime > time) {
			rb_debugLines[kept++] = rb_debugLines[i];
		}
	}
	rb_numDebugLines = kept;
}

void RB_AddDebugPolygon(const kaVec4 &color, const kaWinding &winding, const int lifeTime, const bool depthTest) {
	if (static_cast<int>(rb_debugPolygons.size()) >= MAX_DEBUG_POLYGONS) {
		return;
	}
	rb_debugPolygons.emplace_back();
	debugPolygon_t &poly = rb_debugPolygons.back();
	poly.rgb = color;
	poly.winding = winding;
	poly.depthTest = depthTest;
	poly.lifeTime = rb_debugPolygonTime + lifeTime;
}

void RB_ClearDebugPolygons(int time) {
	rb_debugPolygonTime = time;
	if (time == 0) {
		rb_debugPolygons.clear();
		return;
	}
	KeepUnexpired(rb_debugPolygons, time);
}

void RB_AddDebugText(const char *text, const kaVec3 &origin, float scale, const kaVec4 &color, const kaMat3 &viewAxis,
                     const int align, const int lifetime, const bool depthTest) {
	if (static_cast<int>(rb_debugText.size()) >= MAX_DEBUG_TEXT) {
		return;
	}
	rb_debugText.emplace_back();
	debugText_t &record = rb_debugText.back();
	// A null text is stored as an empty string.
	record.text = text != nullptr ? text : "";
	record.origin = origin;
	record.scale = scale;
	record.color = color;
	record.viewAxis = viewAxis;
	record.align = align;
	record.lifeTime = rb_debugTextTime + lifetime;
	record.depthTest = depthTest;
}

void RB_ClearDebugText(int time) {
	rb_debugTextTime = time;
	if (time == 0) {
		rb_debugText.clear();
		return;
	}
	KeepUnexpired(rb_debugText, time);
}

// Swapping with an empty vector releases the memory, which clear() would keep. The polygon clock
// is left as it was.
void RB_FreeDebugPolygonStorage() {
	std::vector<debugPolygon_t>().swap(rb_debugPolygons);
}

int RB_DebugLineCount() {
	return rb_numDebugLines;
}
const debugLine_t *RB_DebugLines() {
	return rb_debugLines;
}
int RB_DebugPolygonCount() {
	return static_cast<int>(rb_debugPolygons.size());
}
// The pointer may go stale when a polygon is added or the storage is freed, so fetch it again
// after either. The same holds for added texts, while lines sit in a fixed array.
const debugPolygon_t *RB_DebugPolygons() {
	return rb_debugPolygons.data();
}
int RB_DebugTextCount() {
	return static_cast<int>(rb_debugText.size());
}
const debugText_t *RB_DebugTexts() {
	return rb_debugText.data();
}
