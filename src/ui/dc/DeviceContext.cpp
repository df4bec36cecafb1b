// The legacy GUI's device context: lifecycle, the virtual screen's mapping onto the viewport, the
// clip stack and the draw colour.

#include "ui/dc/DeviceContext.h"

#include <cstdio>

#include "engine/cvars/CVarSystem.h"
#include "engine/decls/DeclManager.h"
#include "platform/SDLWindow.h"
#include "renderer/classic/GLState.h"
#include "renderer/materials/Material.h"
#include "renderer/system/RenderSystem.h"

// Maps the legacy GUI's virtual canvas onto the renderer's 640 x 480 space, cuts quads against a
// clip stack and sets the draw colour. Init prepares the mapping, fonts, icons, colours and
// materials. SetSize later derives a new scale and offset from the canvas and viewport sizes, and
// AdjustCoords applies them after the HUD group's own scale. The fonts and the colour constants
// are static, so they are shared by every context, while the mapping, clip stack and icons belong
// to one.
kaVec4 kaDeviceContext::colorNone;
kaVec4 kaDeviceContext::colorWhite;
kaVec4 kaDeviceContext::colorBlack;
kaVec4 kaDeviceContext::colorRed;
kaVec4 kaDeviceContext::colorBlue;
kaVec4 kaDeviceContext::colorGreen;
kaVec4 kaDeviceContext::colorYellow;
kaVec4 kaDeviceContext::colorOrange;
kaVec4 kaDeviceContext::colorPurple;

namespace {

const char *const SCROLL_BAR_MATERIALS[7] = {
	"gfx/guis/scrollbarh",       "gfx/guis/scrollbarv",      "gfx/guis/scrollbar_thumb", "gfx/guis/scrollbar_right",
	"gfx/guis/scrollbar_left",   "gfx/guis/scrollbar_up",    "gfx/guis/scrollbar_down",
};

// Found, or made with defaults, and drawn in the GUI's sort.
const kaMaterial *GuiMaterial(const char *name) {
	if (declManager == nullptr) {
		return nullptr;
	}
	const kaMaterial *material = declManager->FindMaterial(name, true);
	if (material != nullptr) {
		material->SetSort(kaMaterial::SS_GUI);
	}
	return material;
}

// A null material or one without stages does not count as additive, so SetDrawColor then fades it
// through alpha alone. One stage with another blend is enough to give false.
bool AllStagesAdditive(const kaMaterial *material) {
	if (material == nullptr || material->GetNumStages() < 1) {
		return false;
	}
	for (int i = 0; i < material->GetNumStages(); i++) {
		const shaderStage_t *stage = material->GetStage(i);
		if (stage == nullptr || (stage->drawStateBits & GLS_SRC_BITS) != GLS_SRC_ONE ||
		    (stage->drawStateBits & GLS_DST_BITS) != GLS_DST_ONE) {
			return false;
		}
	}
	return true;
}

} // namespace

const char *kaRectangle::String() const {
	// Eight buffers are used in turn, so a result stays valid through the next seven calls and
	// several can appear in one print statement. The mask wraps the index from 7 back to 0.
	static char buffers[8][48];
	static int next = 0;
	char *out = buffers[next];
	next = (next + 1) & 7;
	std::snprintf(out, 48, "%.2f %.2f %.2f %.2f", x, y, w, h);
	return out;
}

// ---- lifecycle ----

kaDeviceContext::kaDeviceContext()
    : hudCapture(nullptr), drawColor(1.0f, 1.0f, 1.0f, 1.0f), capturingGlyph(false), suppressCapture(false),
      groupPivot{0.0f, 0.0f}, groupScale(1.0f), groupAlpha(1.0f), cursorMaterials{}, scrollBarMaterials{},
      whiteMaterial(nullptr), activeFontEntry(nullptr), activeFontSize(nullptr), scaleX(0.0f), scaleY(0.0f),
      offsetX(0.0f), offsetY(0.0f), virtualHeight(480.0f), virtualWidth(640.0f), cursorKind(0), clipRects(16),
      icons(256), clippingEnabled(false), overstrike(false), textBaseColor(0.0f, 0.0f, 0.0f, 0.0f),
      textBrightness(0.0f), bindFieldMode(false), rotation(mat3_identity), rotationOrigin(0.0f, 0.0f, 0.0f),
      initialized(false), aspectCorrection(true) {
	Clear();
}

// The font list is shared by every instance and outlives any one of them.
kaDeviceContext::~kaDeviceContext() {
	fontLanguage.FreeData();
	icons.Clear();
	iconNames.Clear();
	clipRects.Clear();
}

// Drops the pointers into the shared font list and this context's icons, and marks it
// uninitialized. The clip stack, the materials and the screen mapping are left as they are.
void kaDeviceContext::Clear() {
	activeFontEntry = nullptr;
	activeFontSize = nullptr;
	initialized = false;
	aspectCorrection = true;
	textBrightness = 0.0f;
	bindFieldMode = false;
	textBaseColor = kaVec4(0.0f, 0.0f, 0.0f, 0.0f);
	icons.Clear();
	iconNames.Clear();
}

void kaDeviceContext::Shutdown() {
	fontLanguage.FreeData();
	clipRects.Clear();
	// The list is static, so this empties it for every context. The next Init that has a renderer
	// finds it empty and registers the fonts again.
	fonts.Clear();
	fontsVideoRestartCount = -1;
	fontsCodePageGeneration = -1;
	Clear();
}

void kaDeviceContext::Init() {
	virtualHeight = 480.0f;
	virtualWidth = 640.0f;
	scaleX = 0.0f;
	// Must be set before the mapping is computed, because CalcVirtualScaleOffset reads it.
	aspectCorrection = true;
	CalcVirtualScaleOffset(640.0f, 480.0f, scaleX, scaleY, offsetX, offsetY);

	whiteMaterial = GuiMaterial("gfx/guis/white");

	// Only a context that finds the shared list empty, with a renderer present, registers the
	// fonts. The two counters record the video restart and code page state the fonts were made
	// for.
	if (fonts.Num() == 0 && renderSystem != nullptr) {
		fontsVideoRestartCount = renderSystem->GetVideoRestartCount();
		fontsCodePageGeneration = static_cast<int32_t>(LangDict_GetCodePageGeneration());
		SetupFonts();
		// Registering syncs the code page with the language; the fonts were made for the page it
		// left, so a change it made is not a reason to make them again.
		fontsCodePageGeneration = static_cast<int32_t>(LangDict_GetCodePageGeneration());
	} else if (fontLanguage.IsEmpty() && cvarSystem != nullptr) {
		// A second context shares the list; it resolves new names in the same folder.
		fontLanguage = cvarSystem->GetCVarString("sys_lang");
		velMor_NormalizeFontLanguage(fontLanguage);
	}
	SetFont(0);

	// The table and the name list are emptied before the built-in icons go in; in the other order
	// those icons would be lost.
	icons.Clear();
	iconNames.Clear();
	kaStr::ClearIconEscapeCodes();
	RegisterBuiltinIcons();

	colorNone = kaVec4(0.0f, 0.0f, 0.0f, 0.0f);
	colorWhite = kaVec4(1.0f, 1.0f, 1.0f, 1.0f);
	colorBlack = kaVec4(0.0f, 0.0f, 0.0f, 1.0f);
	colorRed = kaVec4(1.0f, 0.0f, 0.0f, 1.0f);
	colorBlue = kaVec4(0.0f, 0.0f, 1.0f, 1.0f);
	colorGreen = kaVec4(0.0f, 1.0f, 0.0f, 1.0f);
	colorYellow = kaVec4(0.0f, 1.0f, 1.0f, 1.0f);
	colorOrange = kaVec4(1.0f, 1.0f, 0.0f, 1.0f);
	colorPurple = kaVec4(1.0f, 0.0f, 1.0f, 1.0f);

	cursorMaterials[0] = GuiMaterial("gfx/guis/guicursor_arrow");
	cursorMaterials[1] = GuiMaterial("gfx/guis/guicursor_hand");
	for (int i = 0; i < 7; i++) {
		scrollBarMaterials[i] = GuiMaterial(SCROLL_BAR_MATERIALS[i]);
	}

	cursorKind = 0;
	textBrightness = 0.0f;
	clippingEnabled = true;
	overstrike = true;
	// Copies colorWhite, so the colour constants have to be filled before this line.
	textBaseColor = colorWhite;
	rotation = mat3_identity;
	rotationOrigin = kaVec3(0.0f, 0.0f, 0.0f);
	initialized = true;
}

// ---- screen mapping ----

bool kaDeviceContext::ViewportSize(float &width, float &height) {
	int w = engineWindowState.uiViewportWidth;
	int h = engineWindowState.uiViewportHeight;
	// Both sizes are replaced when either is missing, so a width and a height never come from
	// different sources. The outputs are written even when the result is false.
	if (w <= 0 || h <= 0) {
		w = engineWindowState.drawableWidth;
		h = engineWindowState.drawableHeight;
	}
	width = static_cast<float>(w);
	height = static_cast<float>(h);
	return w > 0 && h > 0;
}

tzVirtualScreenTransform_t velMor_CalcVirtualScreenTransform(float w, float h, float vw, float vh, bool aspect) {
	tzVirtualScreenTransform_t t = {0.0f, 0.0f, 0.0f, 0.0f};
	// Without aspect correction or a known viewport, the canvas is stretched over the whole 640 x
	// 480 space. A 1280 x 960 canvas then gets a scale of 0.5 on both axes and no offset.
	if (!aspect || !(vw > 0.0f) || !(vh > 0.0f)) {
		if (w > 0.0f && h > 0.0f) {
			t.scaleX = 640.0f / w;
			t.scaleY = 480.0f / h;
		}
		return t;
	}
	// NaN sizes fail every comparison above 0 and land in the zero transform.
	if (!(w > 0.0f) || !(h > 0.0f)) {
		return t;
	}
	// The smaller pixel scale wins, so the whole canvas fits and is centred on the other axis. For
	// 640 x 480 in a 1920 x 1080 viewport, s is 1080 / 480 = 2.25, which gives scaleX 0.75, scaleY
	// 1, offsetX 80 and offsetY 0.
	const float s = vw / vh < w / h ? vw / w : vh / h;
	t.scaleX = s * 640.0f / vw;
	t.scaleY = s * 480.0f / vh;
	t.offsetX = (vw - w * s) * 0.5f * 640.0f / vw;
	t.offsetY = (vh - h * s) * 0.5f * 480.0f / vh;
	return t;
}

void kaDeviceContext::CalcVirtualScaleOffset(float width, float height, float &outScaleX, float &outScaleY,
                                             float &outOffsetX, float &outOffsetY) const {
	outScaleX = outScaleY = outOffsetX = outOffsetY = 0.0f;
	if (!(width > 0.0f) || !(height > 0.0f)) {
		return;
	}
	float vw = 0.0f;
	float vh = 0.0f;
	// The result needs no check: when it is false at least one size is not positive, and the
	// transform falls back to plain stretching.
	ViewportSize(vw, vh);
	const tzVirtualScreenTransform_t t = velMor_CalcVirtualScreenTransform(width, height, vw, vh, aspectCorrection);
	outScaleX = t.scaleX;
	outScaleY = t.scaleY;
	outOffsetX = t.offsetX;
	outOffsetY = t.offsetY;
}

void kaDeviceContext::SetSize(float width, float height) {
	virtualWidth = width > 0.0f ? width : 640.0f;
	virtualHeight = height > 0.0f ? height : 480.0f;
	// The viewport and the aspect flag are read at this moment. SetAspectCorrection only stores
	// its flag and does not recompute the mapping kept here.
	CalcVirtualScaleOffset(width, height, scaleX, scaleY, offsetX, offsetY);
}

// Gives the canvas units visible beyond each edge, on one axis at most. A 640 x 480 canvas in a
// 1920 x 1080 viewport gets extraX = (1.778 / 1.333 - 1) * 640 * 0.5, about 106.7 on the left and
// again on the right. The small tolerance keeps rounding from producing a sliver.
void kaDeviceContext::GetAspectCorrectedScreenExpansion(float w, float h, float &extraX, float &extraY) const {
	extraX = 0.0f;
	extraY = 0.0f;
	float vw = 0.0f;
	float vh = 0.0f;
	if (!(w > 0.0f) || !(h > 0.0f) || !ViewportSize(vw, vh)) {
		return;
	}
	const float a = vw / vh;
	const float b = w / h;
	if (a > b + 0.0001f) {
		extraX = (a / b - 1.0f) * w * 0.5f;
	} else if (a + 0.0001f < b) {
		extraY = (b / a - 1.0f) * h * 0.5f;
	}
}

void kaDeviceContext::GetVirtualScreenExpansion(float w, float h, float &extraX, float &extraY) const {
	extraX = 0.0f;
	extraY = 0.0f;
	// With correction off the canvas already fills the viewport, so nothing lies beyond its edges.
	if (aspectCorrection) {
		GetAspectCorrectedScreenExpansion(w, h, extraX, extraY);
	}
}

void velMor_CalcCinematic16x9Bars(float w, float h, float vw, float vh, bool aspect, kaRectangle &top,
                                  kaRectangle &bottom, kaRectangle &left, kaRectangle &right, kaRectangle &picture) {
	// Reset first, so each early return leaves default rectangles rather than the caller's old
	// values.
	top = bottom = left = right = picture = kaRectangle();
	if (!(w > 0.0f) || !(h > 0.0f)) {
		return;
	}
	const tzVirtualScreenTransform_t t = velMor_CalcVirtualScreenTransform(w, h, vw, vh, aspect);
	if (!(t.scaleX > 0.0f) || !(t.scaleY > 0.0f) || !(vw > 0.0f) || !(vh > 0.0f)) {
		return;
	}
	// Inverts the mapping to find the whole viewport in canvas units. With scaleX 0.75 and offsetX
	// 80 the visible width is 853.3, starting at -106.7.
	const float canvasW = 640.0f / t.scaleX;
	const float canvasH = 480.0f / t.scaleY;
	const float canvasX = -t.offsetX / t.scaleX;
	const float canvasY = -t.offsetY / t.scaleY;
	if (!(canvasW > 0.0f) || !(canvasH > 0.0f)) {
		return;
	}
	// Viewport pixels per canvas unit on each axis. They differ when the canvas is stretched.
	const float px = vw / 640.0f * t.scaleX;
	const float py = vh / 480.0f * t.scaleY;
	if (!(px > 0.0f) || !(py > 0.0f)) {
		return;
	}
	picture = kaRectangle(canvasX, canvasY, canvasW, canvasH);
	// The 16:9 ratio in canvas units, corrected for stretching. A 640 x 480 canvas stretched over
	// 1920 x 1080 has px 3 and py 2.25, so the target is 1.333 and no bars appear. In a 1280 x 960
	// viewport the target is 1.778, the picture becomes 360 high at y 60, and the top and bottom
	// bars are 60 each.
	const float target = py / px * (16.0f / 9.0f);
	if (canvasW / canvasH > target + 0.0001f) {
		picture.w = target * canvasH;
		picture.x = canvasX + (canvasW - picture.w) * 0.5f;
	} else if (target > canvasW / canvasH + 0.0001f) {
		picture.h = canvasW / target;
		picture.y = canvasY + (canvasH - picture.h) * 0.5f;
	}
	// Clamps sizes at zero, since rounding in the subtractions could leave a bar slightly
	// negative.
	auto bar = [](float x, float y, float bw, float bh) {
		return kaRectangle(x, y, bw > 0.0f ? bw : 0.0f, bh > 0.0f ? bh : 0.0f);
	};
	top = bar(canvasX, canvasY, canvasW, picture.y - canvasY);
	bottom = bar(canvasX, picture.y + picture.h, canvasW, canvasY + canvasH - (picture.y + picture.h));
	left = bar(canvasX, canvasY, picture.x - canvasX, canvasH);
	right = bar(picture.x + picture.w, canvasY, canvasX + canvasW - (picture.x + picture.w), canvasH);
}

void kaDeviceContext::GetCinematic16x9Bars(float width, float height, kaRectangle &top, kaRectangle &bottom,
                                           kaRectangle &left, kaRectangle &right, kaRectangle &picture) const {
	float vw = 0.0f;
	float vh = 0.0f;
	ViewportSize(vw, vh);
	velMor_CalcCinematic16x9Bars(width, height, vw, vh, aspectCorrection, top, bottom, left, right, picture);
}

float kaDeviceContext::GetCanvasAspect() const {
	float vw = 0.0f;
	float vh = 0.0f;
	if (!ViewportSize(vw, vh)) {
		return 4.0f / 3.0f;
	}
	return vw / vh;
}

void kaDeviceContext::SetTransformInfo(const kaVec3 &origin, const kaMat3 &mat) {
	rotationOrigin = origin;
	rotation = mat;
}

void kaDeviceContext::GetTransformInfo(kaVec3 &origin, kaMat3 &mat) const {
	origin = rotationOrigin;
	mat = rotation;
}

// Moves the rotation origin the way AdjustCoords moves points, so a rotated window in a scaled
// group turns about its scaled position. The pivot stays fixed: at scale 0.5 and pivot 640, an x
// of 600 becomes 620.
kaVec3 kaDeviceContext::GroupOrigin() const {
	kaVec3 o = rotationOrigin;
	if (groupScale != 1.0f) {
		o.x = groupScale * (o.x - groupPivot[0]) + groupPivot[0];
		o.y = groupScale * (o.y - groupPivot[1]) + groupPivot[1];
	}
	return o;
}

void kaDeviceContext::AdjustCoords(float *x, float *y, float *w, float *h) const {
	// The group scale comes before the screen mapping because the pivot is in canvas units.
	// Positions move towards or away from the pivot, while sizes are only multiplied. A null
	// pointer skips that value.
	if (groupScale != 1.0f) {
		if (x != nullptr) {
			*x = groupScale * (*x - groupPivot[0]) + groupPivot[0];
		}
		if (y != nullptr) {
			*y = groupScale * (*y - groupPivot[1]) + groupPivot[1];
		}
		if (w != nullptr) {
			*w *= groupScale;
		}
		if (h != nullptr) {
			*h *= groupScale;
		}
	}
	if (x != nullptr) {
		*x = *x * scaleX + offsetX;
	}
	if (y != nullptr) {
		*y = *y * scaleY + offsetY;
	}
	if (w != nullptr) {
		*w *= scaleX;
	}
	if (h != nullptr) {
		*h *= scaleY;
	}
}

void kaDeviceContext::TransformVertInVirtualSpace(kaVec3 &vertex, const kaVec3 &origin, const kaMat3 &mat,
                                                  float sx, float sy, float ox, float oy) {
	// Non-zero scales mean the vertex is already in renderer space. It is taken back to canvas
	// units, where the origin lies, rotated and mapped again; rotating under unequal scales such
	// as 0.75 and 1 would skew the shape. A zero scale skips both conversions and so avoids the
	// division.
	const bool renderer = sx != 0.0f && sy != 0.0f;
	kaVec3 p = vertex;
	if (renderer) {
		p.x = (p.x - ox) / sx;
		p.y = (p.y - oy) / sy;
	}
	p -= origin;
	kaVec3 r;
	// The vertex is multiplied as a row vector, so the matrix rows are the images of the axes.
	// Swapping the indices would reverse the rotation.
	r.x = p.x * mat[0][0] + p.y * mat[1][0] + p.z * mat[2][0];
	r.y = p.x * mat[0][1] + p.y * mat[1][1] + p.z * mat[2][1];
	r.z = p.x * mat[0][2] + p.y * mat[1][2] + p.z * mat[2][2];
	r += origin;
	if (renderer) {
		r.x = r.x * sx + ox;
		r.y = r.y * sy + oy;
	}
	vertex = r;
}

// ---- clipping ----

void kaDeviceContext::PushClipRect(const kaRectangle &r) {
	clipRects.Append(r);
}

void kaDeviceContext::PushClipRect(float x, float y, float w, float h) {
	clipRects.Append(kaRectangle(x, y, w, h));
}

void kaDeviceContext::PopClipRect() {
	// An extra pop on an empty stack does nothing.
	if (clipRects.Num() > 0) {
		clipRects.RemoveIndex(clipRects.Num() - 1);
	}
}

bool kaDeviceContext::ClippedCoords(float *x, float *y, float *w, float *h, float *s1, float *t1, float *s2,
                                    float *t2) const {
	// With clipping off or no rectangles, the quad is left untouched and reported as drawable,
	// whatever its size.
	if (!clippingEnabled || clipRects.Num() == 0) {
		return false;
	}
	// The first rectangle is the desktop's own and is never applied.
	for (int i = clipRects.Num() - 1; i >= 1; i--) {
		const kaRectangle &c = clipRects[i];
		// The edges before this cut are kept to work out which part of the texture remains. Each
		// pass starts from the quad and texture range the previous one left, so the cuts add up
		// from the innermost rectangle outwards.
		const float ox = *x;
		const float oy = *y;
		const float ow = *w;
		const float oh = *h;
		// Also keeps the divisions by ow and oh below from dividing by zero.
		if (!(ow > 0.0f) || !(oh > 0.0f)) {
			return true;
		}
		if (*x < c.x) {
			*w -= c.x - *x;
			*x = c.x;
		} else if (*x > c.x + c.w) {
			*x = *y = *w = *h = 0.0f;
		}
		if (*y < c.y) {
			*h -= c.y - *y;
			*y = c.y;
		} else if (*y > c.y + c.h) {
			*x = *y = *w = *h = 0.0f;
		}
		if (*w > c.w) {
			*w = c.w - *x + c.x;
		} else if (*x + *w > c.x + c.w) {
			*w = c.x + c.w - *x;
		}
		if (*h > c.h) {
			*h = c.h - *y + c.y;
		} else if (*y + *h > c.y + c.h) {
			*h = c.y + c.h - *y;
		}
		// The quad missed this rectangle. Its values are only partly updated at this point, so a
		// caller must not draw with them after a true result.
		if (*w < 0.0f || *h < 0.0f) {
			return true;
		}
		if (s1 != nullptr && t1 != nullptr && s2 != nullptr && t2 != nullptr) {
			// Turns the new edges into fractions of the old quad. A quad at x 10, width 100, cut
			// to x 30, width 50, gives 0.2 and 0.7, so a texture range of 0 to 1 becomes 0.2 to
			// 0.7.
			const float fx1 = (*x - ox) / ow;
			const float fx2 = (*x + *w - ox) / ow;
			const float fy1 = (*y - oy) / oh;
			const float fy2 = (*y + *h - oy) / oh;
			const float S1 = *s1;
			const float S2 = *s2;
			const float T1 = *t1;
			const float T2 = *t2;
			*s1 = S1 * (1.0f - fx1) + S2 * fx1;
			*s2 = S1 * (1.0f - fx2) + S2 * fx2;
			*t1 = T1 * (1.0f - fy1) + T2 * fy1;
			*t2 = T1 * (1.0f - fy2) + T2 * fy2;
		}
	}
	// A quad cut to zero width or height also counts as gone.
	return !(*w > 0.0f) || !(*h > 0.0f);
}

// ---- colour, cursor and art ----

void kaDeviceContext::SetDrawColor(const kaVec4 &color, const kaMaterial *material) {
	// The unfaded colour is stored, even without a renderer. The group's alpha goes only into the
	// copy sent on, so setting DrawColor again does not fade it twice.
	drawColor = color;
	if (renderSystem == nullptr) {
		return;
	}
	if (groupAlpha >= 1.0f) {
		renderSystem->SetColor(color);
		return;
	}
	kaVec4 c = color;
	c.w *= groupAlpha;
	// Additive art cannot fade through alpha; it fades by darkening.
	if (AllStagesAdditive(material)) {
		c.x *= groupAlpha;
		c.y *= groupAlpha;
		c.z *= groupAlpha;
	}
	renderSystem->SetColor(c);
}

void kaDeviceContext::SetCursor(int kind) {
	// Kinds other than 0 and 1 become 0, the arrow, which keeps the value a valid index into the
	// two cursor materials.
	cursorKind = kind == 0 || kind == 1 ? kind : 0;
}

const kaMaterial *kaDeviceContext::GetScrollBarImage(int index) const {
	// An index outside the seven images gives the first one, the horizontal bar.
	return index >= 0 && index < 7 ? scrollBarMaterials[index] : scrollBarMaterials[0];
}

int kaDeviceContext::GetTextRegion(const char *, float, const kaRectangle &, float, float) const {
	return 0;
}
