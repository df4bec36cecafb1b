#pragma once

#include <cmath>

#include "engine/decls/DeclManager.h"
#include "renderer/system/RenderSystem.h"

// The kind of mouse pointer: 1 the text I-beam; 0, and every other value, the arrow.
typedef int pointerCursor_t;
const pointerCursor_t POINTER_CURSOR_ARROW = 0;
const pointerCursor_t POINTER_CURSOR_TEXT = 1;

/*
==============================================================
	UI_DrawPointerCursor: the mouse pointer of a kind, its hot spot at pixel
	(x, y) of an area width x height pixels that the 640x480 2-D screen
	covers, one art unit being `scale` pixels. Until the legacy GUI draws
	its vector art this draws a plain blocky arrow or I-beam: a black
	outline under a light fill, both on "_white". Without a renderer (the
	dedicated server) nothing is drawn.
==============================================================
*/
inline void UI_DrawPointerCursor(pointerCursor_t kind, float x, float y, float width, float height, float scale) {
	if (renderSystem == nullptr || !(width > 0.0f) || !(height > 0.0f) || !(scale > 0.0f) || !std::isfinite(x) ||
	    !std::isfinite(y) || !std::isfinite(width) || !std::isfinite(height) || !std::isfinite(scale)) {
		return;
	}
	const kaMaterial *material = declManager != nullptr ? declManager->FindMaterial("_white") : nullptr;
	// Whole pixels, so the pointer does not shimmer as it moves.
	const float px = std::floor(x + 0.5f);
	const float py = std::floor(y + 0.5f);
	const float sx = 640.0f / width;
	const float sy = 480.0f / height;
	// One rectangle in art units, grown by `pad` units on every side.
	auto rect = [&](float x0, float y0, float x1, float y1, float pad) {
		const float left = (px + (x0 - pad) * scale) * sx;
		const float top = (py + (y0 - pad) * scale) * sy;
		const float w = (x1 - x0 + 2.0f * pad) * scale * sx;
		const float h = (y1 - y0 + 2.0f * pad) * scale * sy;
		renderSystem->DrawStretchPic(left, top, w, h, 0.0f, 0.0f, 1.0f, 1.0f, material);
	};
	struct box_t {
		float x0, y0, x1, y1;
	};
	// The arrow as a staircase of rows widening from the hot spot, then its tail; the I-beam as its
	// stem and two serifs.
	static const box_t arrow[] = {{0, 0, 1, 2},    {0, 2, 3, 4},      {0, 4, 5, 6},    {0, 6, 7, 8},
	                              {0, 8, 9, 10},   {0, 10, 10, 11.5}, {0, 11.5, 4, 14}, {0, 14, 2, 16},
	                              {4.5, 11.5, 6.5, 14}, {5.5, 14, 7.5, 16.5}};
	static const box_t text[] = {{-0.75f, -8, 0.75f, 8}, {-3.3f, -8.1f, 3.3f, -7.3f}, {-3.3f, 7.3f, 3.3f, 8.1f}};
	const box_t *boxes = kind == POINTER_CURSOR_TEXT ? text : arrow;
	const int count = kind == POINTER_CURSOR_TEXT ? 3 : static_cast<int>(sizeof(arrow) / sizeof(arrow[0]));
	renderSystem->SetColor4(0.0f, 0.0f, 0.0f, 1.0f);
	for (int i = 0; i < count; i++) {
		rect(boxes[i].x0, boxes[i].y0, boxes[i].x1, boxes[i].y1, 0.8f);
	}
	renderSystem->SetColor4(0.9f, 0.9f, 0.9f, 1.0f);
	for (int i = 0; i < count; i++) {
		rect(boxes[i].x0, boxes[i].y0, boxes[i].x1, boxes[i].y1, 0.0f);
	}
	renderSystem->SetColor4(1.0f, 1.0f, 1.0f, 1.0f);
}
