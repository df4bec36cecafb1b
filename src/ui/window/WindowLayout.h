#pragma once

#include "lib/math/Vector.h"
#include "ui/Rectangle.h"

class kaDeviceContext;
class kaMaterial;
class kaUserInterfaceLocal;
class kaWindow;

// What the layout rule of a window reads. Full and simple windows fill one each, so the edge
// alignment, the game files' special cases and the border and text insets are written once.
struct windowLayout_t {
	kaRectangle rect;
	unsigned int flags = 0;
	// The parent's alignment decides which axes follow the screen edges; its name picks the
	// warm-up title case.
	const kaWindow *parent = nullptr;
	kaDeviceContext *dc = nullptr;
	kaUserInterfaceLocal *gui = nullptr;
	const char *name = "";
	float forceAspectWidth = 640.0f;
	float forceAspectHeight = 480.0f;
	unsigned char screenAlignX = 0;
	unsigned char screenAlignY = 0;
	float borderSize = 0.0f;
	float textAlignX = 0.0f;
	float textAlignY = 0.0f;
	// Simple windows are never centred in their parent.
	bool centre = true;
};

// The layout record of a full or a simple window, whose fields have the same names.
template <class W> windowLayout_t GUI_WindowLayoutOf(const W &w) {
	windowLayout_t layout;
	layout.rect = w.rect;
	layout.flags = w.flags;
	layout.parent = w.parent;
	layout.dc = w.dc;
	layout.gui = w.gui;
	layout.name = w.name.c_str();
	layout.forceAspectWidth = w.forceAspectWidth;
	layout.forceAspectHeight = w.forceAspectHeight;
	layout.screenAlignX = w.screenAlignX;
	layout.screenAlignY = w.screenAlignY;
	layout.borderSize = w.borderSize;
	layout.textAlignX = w.textAlignX;
	layout.textAlignY = w.textAlignY;
	return layout;
}

// Computes drawRect, clientRect, textRect and origin from the layout; textRect keeps its value
// when the rectangle has no positive size.
void GUI_LayoutWindow(const windowLayout_t &layout, float xofs, float yofs, kaRectangle &drawRect,
	kaRectangle &clientRect, kaRectangle &textRect, kaVec2 &origin);

// Installs the rotation and shear about origin + (x, y) in the device context when they are not
// the identity; leaves the context alone otherwise.
void GUI_SetupWindowTransforms(kaDeviceContext *dc, const kaVec2 &origin, float rotate, const kaVec2 &shear, float x,
	float y);

// What a window's background drawing reads.
struct windowBackground_t {
	const char *name = "";
	unsigned int flags = 0;
	kaUserInterfaceLocal *gui = nullptr;
	kaDeviceContext *dc = nullptr;
	const kaMaterial *background = nullptr;
	kaVec4 backColor{0.0f, 0.0f, 0.0f, 0.0f};
	kaVec4 matColor{0.0f, 0.0f, 0.0f, 0.0f};
	float matScaleX = 1.0f;
	float matScaleY = 1.0f;
	// A full window draws the fill and the material for any alpha but 0; a simple window only for
	// an alpha above 0.
	bool positiveAlphaOnly = false;
};

// The colour fill, the background material in its placement mode, and the special backgrounds.
void GUI_DrawWindowBackground(const windowBackground_t &bg, const kaRectangle &r);
