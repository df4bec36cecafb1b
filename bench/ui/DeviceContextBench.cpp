// The device context's clip and screen mapping of GUI quads, beside a plain loop that intersects
// the same rectangles with std::min/max and maps them the same way.

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "BenchCheck.h"
#include "platform/SDLWindow.h"
#include "ui/dc/DeviceContext.h"

namespace {

// SameAnswers reads the eight floats as one run starting at x, so a field added, removed or given
// another type needs that loop changed too.
struct quad_t {
	float x, y, w, h, s1, t1, s2, t2;
};

const int QUADS = 100000;
// Each rectangle lies inside the one before, so their intersection is the last: x from 100 to 400
// and y from 80 to 330.
const kaRectangle CLIPS[3] = {{0, 0, 640, 480}, {50, 40, 500, 400}, {100, 80, 300, 250}};

std::vector<quad_t> MakeQuads() {
	// The fixed seed gives the check and both benchmarks the same quads. With sizes from 2 to 120
	// over most of the screen, some fall inside the clip, some across its edge and some outside.
	std::mt19937 rng(140);
	std::uniform_real_distribution<float> px(0, 600), py(0, 450), size(2, 120);
	std::vector<quad_t> quads(QUADS);
	for (quad_t &q : quads) {
		q = {px(rng), py(rng), size(rng), size(rng), 0, 0, 1, 1};
	}
	return quads;
}

// A 1920 x 1080 viewport with aspect correction and a HUD group scale of 0.9 about the centre.
void SetUpContext(kaDeviceContext &dc) {
	engineWindowState.uiViewportWidth = 1920;
	engineWindowState.uiViewportHeight = 1080;
	dc.SetAspectCorrection(true);
	dc.SetSize(640, 480);
	dc.EnableClipping(true);
	dc.groupPivot[0] = 320;
	dc.groupPivot[1] = 240;
	dc.groupScale = 0.9f;
	for (const kaRectangle &c : CLIPS) {
		dc.PushClipRect(c);
	}
}

// Ours: clip, then map what is left. Returns the quads left to draw.
int RunOurs(kaDeviceContext &dc, const std::vector<quad_t> &in, std::vector<quad_t> &out) {
	int drawn = 0;
	for (const quad_t &src : in) {
		// Clipping and mapping edit the quad through pointers, so they work on a copy and the
		// input stays the same for the next iteration.
		quad_t q = src;
		if (dc.ClippedCoords(&q.x, &q.y, &q.w, &q.h, &q.s1, &q.t1, &q.s2, &q.t2)) {
			continue;
		}
		// Mapping comes after clipping because the clip rectangles are in the unmapped 640 x 480
		// coordinates.
		dc.AdjustCoords(&q.x, &q.y, &q.w, &q.h);
		// Quads that are left are packed at the front of out, which must have room for as many as
		// in holds.
		out[drawn++] = q;
	}
	return drawn;
}

// The baseline: one intersection with the inner rectangles (the first is never applied), the
// texture rectangle interpolated once, and the same mapping.
int RunBaseline(const std::vector<quad_t> &in, std::vector<quad_t> &out) {
	float left = -1e30f, top = -1e30f, right = 1e30f, bottom = 1e30f;
	for (int i = 1; i < 3; i++) {
		left = std::max(left, CLIPS[i].x);
		top = std::max(top, CLIPS[i].y);
		right = std::min(right, CLIPS[i].x + CLIPS[i].w);
		bottom = std::min(bottom, CLIPS[i].y + CLIPS[i].h);
	}
	// These constants stand for SetUpContext's settings. At 1080 / 480 = 2.25 pixels a unit the
	// 640 units take 1440 of 1920 pixels, a scale of 0.75, and the 240 pixels left on each side
	// are 80 units. An x of 100 becomes 0.9 * (100 - 320) + 320 = 122, then 122 * 0.75 + 80 =
	// 171.5. A change to the viewport, pivot or group scale must be made in both places.
	const float scaleX = 0.75f, scaleY = 1.0f, offsetX = 80.0f, offsetY = 0.0f, g = 0.9f;
	int drawn = 0;
	for (const quad_t &q : in) {
		const float x1 = std::max(q.x, left);
		const float y1 = std::max(q.y, top);
		const float x2 = std::min(q.x + q.w, right);
		const float y2 = std::min(q.y + q.h, bottom);
		// A quad that only touches the edge has no width or height left and is dropped, as is one
		// outside: x 0 to 50 against left 100 gives -50.
		if (!(x2 - x1 > 0.0f) || !(y2 - y1 > 0.0f)) {
			continue;
		}
		// How far into the quad each cut falls. A quad at x 80, 40 wide, cut at 100 gives 0.5, so
		// its s1 moves from 0 to 0.5. The sizes start at 2, so the division never meets zero.
		const float fx1 = (x1 - q.x) / q.w, fx2 = (x2 - q.x) / q.w;
		const float fy1 = (y1 - q.y) / q.h, fy2 = (y2 - q.y) / q.h;
		quad_t r;
		r.s1 = q.s1 + (q.s2 - q.s1) * fx1;
		r.s2 = q.s1 + (q.s2 - q.s1) * fx2;
		r.t1 = q.t1 + (q.t2 - q.t1) * fy1;
		r.t2 = q.t1 + (q.t2 - q.t1) * fy2;
		r.x = (g * (x1 - 320.0f) + 320.0f) * scaleX + offsetX;
		r.y = (g * (y1 - 240.0f) + 240.0f) * scaleY + offsetY;
		// A size is a difference of two mapped points, so the pivot and offset cancel and only the
		// scales remain.
		r.w = (x2 - x1) * g * scaleX;
		r.h = (y2 - y1) * g * scaleY;
		out[drawn++] = r;
	}
	return drawn;
}

bool SameAnswers(const std::vector<quad_t> &a, int na, const std::vector<quad_t> &b, int nb) {
	if (na != nb) {
		return false;
	}
	for (int i = 0; i < na; i++) {
		const float *p = &a[i].x;
		const float *q = &b[i].x;
		for (int k = 0; k < 8; k++) {
			// The tolerance is 0.001 for values up to 1 and relative above that: a coordinate of
			// 500 may differ by 0.5. The two sides need not round alike.
			if (std::fabs(p[k] - q[k]) > 1e-3f * std::max(1.0f, std::fabs(q[k]))) {
				return false;
			}
		}
	}
	return true;
}

bool Checked() {
	static const bool same = [] {
		// SetUpContext writes the global window state, so the check puts back what it found.
		const sdlWindowState_t saved = engineWindowState;
		kaDeviceContext dc;
		SetUpContext(dc);
		const std::vector<quad_t> quads = MakeQuads();
		std::vector<quad_t> ours(QUADS), base(QUADS);
		const int n1 = RunOurs(dc, quads, ours);
		const int n2 = RunBaseline(quads, base);
		engineWindowState = saved;
		// More than a quarter of the quads must survive and at least one must be dropped, so that
		// agreement covers both outcomes.
		return n1 > QUADS / 4 && n1 < QUADS && SameAnswers(ours, n1, base, n2);
	}();
	return same;
}

void BM_GuiQuadClipAndAdjust_Ours(benchmark::State &state) {
	if (!BenchRequire(state, Checked(), "the device context and the baseline disagree")) {
		return;
	}
	kaDeviceContext dc;
	SetUpContext(dc);
	const std::vector<quad_t> quads = MakeQuads();
	std::vector<quad_t> out(QUADS);
	for (auto _ : state) {
		benchmark::DoNotOptimize(RunOurs(dc, quads, out));
		// Makes the compiler treat out as read here, so the writes to it cannot be dropped from
		// the timed work.
		benchmark::ClobberMemory();
	}
	state.SetItemsProcessed(state.iterations() * QUADS);
}
BENCHMARK(BM_GuiQuadClipAndAdjust_Ours)->Unit(benchmark::kMillisecond);

void BM_GuiQuadClipAndAdjust_MinMax(benchmark::State &state) {
	if (!BenchRequire(state, Checked(), "the device context and the baseline disagree")) {
		return;
	}
	const std::vector<quad_t> quads = MakeQuads();
	std::vector<quad_t> out(QUADS);
	for (auto _ : state) {
		benchmark::DoNotOptimize(RunBaseline(quads, out));
		benchmark::ClobberMemory();
	}
	state.SetItemsProcessed(state.iterations() * QUADS);
}
BENCHMARK(BM_GuiQuadClipAndAdjust_MinMax)->Unit(benchmark::kMillisecond);

} // namespace
