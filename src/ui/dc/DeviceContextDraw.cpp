// The device context's quads: stretched materials, rectangles, the cursor, rotated sprites and the
// HUD capture that records quads instead of drawing them.

#include <cmath>

#include "lib/geometry/DrawVert.h"
#include "renderer/materials/Material.h"
#include "renderer/system/RenderSystem.h"
#include "ui/dc/DeviceContext.h"

namespace {

// Two triangles over BuildQuad's corner order, (3, 0, 2) and (2, 0, 1), which share the diagonal
// from corner 0 to corner 2. Reordering the corners in BuildQuad means changing this table as
// well.
const int QUAD_INDEXES[6] = {3, 0, 2, 2, 0, 1};

// Corners run (x, y), (x + w, y), (x + w, y + h), (x, y + h). Corner 0 carries (s1, t1) and corner
// 2 carries (s2, t2); CaptureHud relies on that to recover the texture rectangle from two corners.
void BuildQuad(kaDrawVert verts[4], float x, float y, float w, float h, float s1, float t1, float s2, float t2) {
	const float px[4] = {x, x + w, x + w, x};
	const float py[4] = {y, y, y + h, y + h};
	const float ps[4] = {s1, s2, s2, s1};
	const float pt[4] = {t1, t1, t2, t2};
	for (int i = 0; i < 4; i++) {
		verts[i].Clear();
		verts[i].xyz = kaVec3(px[i], py[i], 0.0f);
		verts[i].st = kaVec2(ps[i], pt[i]);
		verts[i].normal = kaVec3(0.0f, 0.0f, 1.0f);
		verts[i].tangents[0] = kaVec3(1.0f, 0.0f, 0.0f);
		verts[i].tangents[1] = kaVec3(0.0f, 1.0f, 0.0f);
		// The vertices stay opaque white. The tint travels separately through SetDrawColor, and
		// CaptureHud reads it from drawColor.
		verts[i].color[0] = verts[i].color[1] = verts[i].color[2] = verts[i].color[3] = 255;
	}
}

bool IsIdentity(const kaMat3 &m) {
	for (int r = 0; r < 3; r++) {
		for (int c = 0; c < 3; c++) {
			if (std::fabs(m[r][c] - (r == c ? 1.0f : 0.0f)) > 0.000001f) {
				return false;
			}
		}
	}
	return true;
}

} // namespace

// True means the quad has been dealt with and must not reach the renderer. Suppression is tested
// first, so it swallows quads even while a capture list is set.
bool kaDeviceContext::CaptureHud(const kaDrawVert *verts, const kaMaterial *material) {
	if (suppressCapture) {
		return true;
	}
	if (hudCapture == nullptr) {
		return false;
	}
	// A quad with no material or no opacity is left out of the list, yet the function still
	// returns true, so a capture never lets it through to the screen.
	if (material != nullptr && drawColor.w > 0.0f && verts != nullptr) {
		velmor::ui::HudPrimitive &p = hudCapture->Alloc();
		p = velmor::ui::HudPrimitive();
		p.material = material->GetName();
		// The corners arrive already transformed, so a turned sprite is recorded in its turned
		// position and needs no angle of its own.
		for (int i = 0; i < 4; i++) {
			p.corners[i][0] = verts[i].xyz.x;
			p.corners[i][1] = verts[i].xyz.y;
		}
		p.st[0] = verts[0].st.x;
		p.st[1] = verts[0].st.y;
		p.st[2] = verts[2].st.x;
		p.st[3] = verts[2].st.y;
		p.color[0] = drawColor.x;
		p.color[1] = drawColor.y;
		p.color[2] = drawColor.z;
		p.color[3] = drawColor.w;
		p.glyph = capturingGlyph;
		p.generated = false;
	}
	return true;
}

// Every quad in this file ends here. It expects coordinates that are already mapped, applies the
// group rotation and then the sprite's own angle, and offers the result to CaptureHud before the
// renderer.
void kaDeviceContext::DrawStretchPicRotated(float x, float y, float w, float h, float s1, float t1, float s2,
                                            float t2, const kaMaterial *material, float angle) {
	kaDrawVert verts[4];
	BuildQuad(verts, x, y, w, h, s1, t1, s2, t2);
	// Stays false for upright quads, which the callers have already cut where they need it. Either
	// kind of turn sets it, since the earlier rectangle clipping no longer fits the corners.
	bool clip = false;
	if (!IsIdentity(rotation)) {
		const kaVec3 origin = GroupOrigin();
		for (kaDrawVert &v : verts) {
			TransformVertInVirtualSpace(v.xyz, origin, rotation, scaleX, scaleY, offsetX, offsetY);
		}
		clip = true;
	}
	// The angle is in radians. With an angle of pi/2, c is 0 and s is 1, so a corner offset of
	// (10, 0) from the centre becomes (0, -10).
	if (angle != 0.0f) {
		const float cx = x + w * 0.5f;
		const float cy = y + h * 0.5f;
		const float c = std::cos(angle);
		const float s = std::sin(angle);
		for (kaDrawVert &v : verts) {
			const float dx = v.xyz.x - cx;
			const float dy = v.xyz.y - cy;
			v.xyz.x = cx + c * dx + s * dy;
			v.xyz.y = cy - s * dx + c * dy;
		}
		clip = true;
	}
	if (CaptureHud(verts, material)) {
		return;
	}
	if (renderSystem != nullptr) {
		renderSystem->DrawStretchPic(verts, QUAD_INDEXES, 4, 6, material, clip, 0.0f, 0.0f, 640.0f, 480.0f);
	}
}

void kaDeviceContext::DrawStretchPic(float x, float y, float w, float h, float s1, float t1, float s2, float t2,
                                     const kaMaterial *material) {
	// An angle of exactly zero skips the sine and cosine step, so the corners keep their exact
	// values.
	DrawStretchPicRotated(x, y, w, h, s1, t1, s2, t2, material, 0.0f);
}

namespace {

// Negative sizes and scales flip the texture; a scale above 1 repeats it.
void FlipAndRepeat(float &w, float &h, float scaleX, float scaleY, float &s1, float &t1, float &s2, float &t2) {
	// A negative scale is turned into a negative size, so two negatives cancel: w = -64 with
	// scaleX = -2 ends as w = 64 with s running 0 to 2, unflipped.
	if (scaleX < 0.0f) {
		w = -w;
		scaleX = -scaleX;
	}
	if (scaleY < 0.0f) {
		h = -h;
		scaleY = -scaleY;
	}
	// With w = -64 and scaleX = 2 the width becomes 64 and s runs from 2 down to 0: mirrored and
	// repeated twice. The x position is not moved, so the quad still starts at x.
	if (w < 0.0f) {
		w = -w;
		s1 = scaleX;
		s2 = 0.0f;
	} else {
		s1 = 0.0f;
		s2 = scaleX;
	}
	if (h < 0.0f) {
		h = -h;
		t1 = scaleY;
		t2 = 0.0f;
	} else {
		t1 = 0.0f;
		t2 = scaleY;
	}
}

} // namespace

// The scaleX and scaleY parameters hide the members of the same names: here they are texture
// repeats, not the mapping to the screen, which is left to AdjustCoords.
void kaDeviceContext::DrawMaterial(float x, float y, float w, float h, const kaMaterial *material,
                                   const kaVec4 &color, float scaleX, float scaleY) {
	SetDrawColor(color, material);
	float s1, t1, s2, t2;
	FlipAndRepeat(w, h, scaleX, scaleY, s1, t1, s2, t2);
	// This has to follow FlipAndRepeat, which makes the sizes positive and fills the texture
	// coordinates passed here. It also precedes AdjustCoords, so clipping works on unmapped
	// coordinates.
	if (ClippedCoords(&x, &y, &w, &h, &s1, &t1, &s2, &t2)) {
		return;
	}
	AdjustCoords(&x, &y, &w, &h);
	DrawStretchPic(x, y, w, h, s1, t1, s2, t2, material);
}

// Same path as DrawMaterial, except that a non-zero angle short-circuits ClippedCoords.
// DrawStretchPicRotated then sets its clip flag for the same angle.
void kaDeviceContext::DrawMaterialRotated(float x, float y, float w, float h, const kaMaterial *material,
                                          const kaVec4 &color, float scaleX, float scaleY, float angle) {
	SetDrawColor(color, material);
	float s1, t1, s2, t2;
	FlipAndRepeat(w, h, scaleX, scaleY, s1, t1, s2, t2);
	// A turned sprite leaves its rectangle; the render system clips it instead.
	if (angle == 0.0f && ClippedCoords(&x, &y, &w, &h, &s1, &t1, &s2, &t2)) {
		return;
	}
	AdjustCoords(&x, &y, &w, &h);
	DrawStretchPicRotated(x, y, w, h, s1, t1, s2, t2, material, angle);
}

// Builds a frame from four strips lying inside the rectangle: with w = 100 and size = 2 the right
// strip starts at x + 98. Each strip goes through DrawMaterial, so each is clipped separately and
// the thickness is mapped with the coordinates, unlike in DrawRect.
void kaDeviceContext::DrawMaterialRect(float x, float y, float w, float h, float size, const kaMaterial *material,
                                       const kaVec4 &color) {
	if (color.w == 0.0f) {
		return;
	}
	SetDrawColor(color, nullptr);
	DrawMaterial(x, y, size, h, material, color, 1.0f, 1.0f);
	DrawMaterial(x + w - size, y, size, h, material, color, 1.0f, 1.0f);
	DrawMaterial(x, y, w, size, material, color, 1.0f, 1.0f);
	DrawMaterial(x, y + h - size, w, size, material, color, 1.0f, 1.0f);
}

void kaDeviceContext::DrawFilledRect(float x, float y, float w, float h, const kaVec4 &color) {
	// Returning here also leaves the current draw colour as it was.
	if (color.w == 0.0f) {
		return;
	}
	SetDrawColor(color, nullptr);
	// A plain fill has no texture coordinates to trim, hence the null pointers.
	if (ClippedCoords(&x, &y, &w, &h, nullptr, nullptr, nullptr, nullptr)) {
		return;
	}
	AdjustCoords(&x, &y, &w, &h);
	// All four corners use the same texture coordinate, so the white material gives a flat colour
	// that the draw colour tints.
	DrawStretchPic(x, y, w, h, 0.0f, 0.0f, 0.0f, 0.0f, whiteMaterial);
}

void kaDeviceContext::DrawRect(float x, float y, float w, float h, float size, const kaVec4 &color) {
	if (color.w == 0.0f) {
		return;
	}
	SetDrawColor(color, nullptr);
	// The whole rectangle is clipped before the lines are built, so the frame closes around the
	// visible part rather than losing a side.
	if (ClippedCoords(&x, &y, &w, &h, nullptr, nullptr, nullptr, nullptr)) {
		return;
	}
	// The line width is meant in screen units, so it is not mapped.
	AdjustCoords(&x, &y, &w, &h);
	DrawStretchPic(x, y, size, h, 0.0f, 0.0f, 0.0f, 0.0f, whiteMaterial);
	DrawStretchPic(x + w - size, y, size, h, 0.0f, 0.0f, 0.0f, 0.0f, whiteMaterial);
	DrawStretchPic(x, y, w, size, 0.0f, 0.0f, 0.0f, 0.0f, whiteMaterial);
	DrawStretchPic(x, y + h - size, w, size, 0.0f, 0.0f, 0.0f, 0.0f, whiteMaterial);
}

// The position is only read through the pointers. ClippedCoords and AdjustCoords are both
// bypassed, so the clip rectangles do not cut the cursor and the mapping is done by hand below.
void kaDeviceContext::DrawCursor(float *x, float *y, float size) {
	if (x == nullptr || y == nullptr) {
		return;
	}
	SetDrawColor(colorWhite, nullptr);
	float px = *x;
	float py = *y;
	float ps = size;
	// Scaling is about the pivot: with a pivot of 320 and a scale of 0.5, a cursor at 400 is drawn
	// at 360 and at half size.
	if (groupScale != 1.0f) {
		px = groupScale * (px - groupPivot[0]) + groupPivot[0];
		py = groupScale * (py - groupPivot[1]) + groupPivot[1];
		ps *= groupScale;
	}
	DrawStretchPic(px * scaleX + offsetX, py * scaleY + offsetY, ps * scaleX, ps * scaleY, 0.0f, 0.0f, 1.0f, 1.0f,
	               cursorMaterials[cursorKind == 1 ? 1 : 0]);
}

// Lays text out through the ordinary DrawText path, but in a neutral 640 by 480 space with the
// capture pointed at out. The context's state is borrowed for the call, so anything changed here
// must be saved first and restored at the end.
void kaDeviceContext::CaptureLegacyText(const char *text, const char *fontName, float scale, float width,
                                        float height, int textAlign, bool clip,
                                        kaList<velmor::ui::HudPrimitive> &out) {
	// Run before the positions are noted, because a refresh can rebuild the font list and the
	// active pointers.
	EnsureFontsCurrent();
	// Finding the font may add an entry and move the list, so the active one is kept by position.
	int savedEntryIndex = -1;
	int savedSizeIndex = -1;
	for (int i = 0; i < fonts.Num(); i++) {
		if (&fonts[i] == activeFontEntry) {
			savedEntryIndex = i;
			const fontInfo_t *sizes[3] = {&fonts[i].size12, &fonts[i].size24, &fonts[i].size48};
			for (int s = 0; s < 3; s++) {
				savedSizeIndex = sizes[s] == activeFontSize ? s : savedSizeIndex;
			}
		}
	}
	const int index = FindFont(fontName);

	// A full copy, since the live stack is cleared and refilled below.
	const kaList<kaRectangle> savedClips = clipRects;
	kaList<velmor::ui::HudPrimitive> *const savedCapture = hudCapture;
	const bool savedSuppress = suppressCapture;
	const kaVec4 savedColor = drawColor;
	const kaVec4 savedBase = textBaseColor;
	const float savedBrightness = textBrightness;
	const float savedScaleX = scaleX, savedScaleY = scaleY, savedOffsetX = offsetX, savedOffsetY = offsetY;
	const kaMat3 savedRotation = rotation;
	const kaVec3 savedOrigin = rotationOrigin;
	const bool savedClipping = clippingEnabled;
	const float savedVirtualW = virtualWidth, savedVirtualH = virtualHeight;

	fontInfoEx_t *entry = nullptr;
	if (fonts.Num() > 0) {
		// An unknown font falls back to the first entry. Only an empty list leaves entry null, and
		// then out comes back empty.
		entry = &fonts[index >= 0 && index < fonts.Num() ? index : 0];
	}
	activeFontEntry = entry;
	// SetFontByScale overwrites these two fields in the shared font entry, so they are put back
	// after the text is drawn.
	const float entryMaxHeight = entry != nullptr ? entry->maxHeight : 0.0f;
	const float entryMaxWidth = entry != nullptr ? entry->maxWidth : 0.0f;

	scaleX = scaleY = 1.0f;
	offsetX = offsetY = 0.0f;
	virtualWidth = 640.0f;
	virtualHeight = 480.0f;
	rotation = mat3_identity;
	rotationOrigin = kaVec3(0.0f, 0.0f, 0.0f);
	clippingEnabled = true;
	clipRects.Clear();
	if (clip) {
		// The first rectangle on the stack is never applied.
		PushClipRect(0.0f, 0.0f, width, height);
		PushClipRect(0.0f, 0.0f, width, height);
	}
	out.Clear();
	hudCapture = &out;
	suppressCapture = false;

	if (entry != nullptr) {
		DrawText(text, scale, textAlign, colorWhite, kaRectangle(2.0f, 2.0f, width - 2.0f, height - 2.0f), true, -1,
		         false, nullptr, 0, 0.0f, 0, false);
	}

	if (entry != nullptr) {
		entry->maxHeight = entryMaxHeight;
		entry->maxWidth = entryMaxWidth;
	}
	// The pointers are rebuilt from positions, because the addresses held before FindFont may no
	// longer belong to the list.
	if (savedEntryIndex >= 0 && savedEntryIndex < fonts.Num()) {
		activeFontEntry = &fonts[savedEntryIndex];
		fontInfo_t *sizes[3] = {&activeFontEntry->size12, &activeFontEntry->size24, &activeFontEntry->size48};
		activeFontSize = savedSizeIndex >= 0 ? sizes[savedSizeIndex] : nullptr;
	} else {
		activeFontEntry = nullptr;
		activeFontSize = nullptr;
	}
	clipRects = savedClips;
	hudCapture = savedCapture;
	suppressCapture = savedSuppress;
	textBaseColor = savedBase;
	textBrightness = savedBrightness;
	scaleX = savedScaleX;
	scaleY = savedScaleY;
	offsetX = savedOffsetX;
	offsetY = savedOffsetY;
	rotation = savedRotation;
	rotationOrigin = savedOrigin;
	clippingEnabled = savedClipping;
	virtualWidth = savedVirtualW;
	virtualHeight = savedVirtualH;
	SetDrawColor(savedColor, nullptr);
}
