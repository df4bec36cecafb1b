#pragma once

#include <cstdint>
#include <functional>

#include "lib/containers/HashTable.h"
#include "lib/containers/List.h"
#include "lib/math/Matrix.h"
#include "lib/math/Vector.h"
#include "lib/strings/Str.h"
#include "renderer/grid/fonts/FontRegistration.h"
#include "ui/hud/HudPrimitive.h"
#include "ui/Rectangle.h"
#include "ui/dc/TextLayout.h"
#include "ui/UserInterfaceManager.h"

class kaCVar;
class kaDrawVert;
class kaMaterial;

// The text scales up to which the small and the medium size of a font are chosen.
extern kaCVar gui_smallFontLimit;
extern kaCVar gui_mediumFontLimit;

// The mapping of a virtual canvas onto the renderer's 640 x 480 2-D space.
struct tzVirtualScreenTransform_t {
	float scaleX;
	float scaleY;
	float offsetX;
	float offsetY;
};

// One step of the glyph lookup: the code point read, its glyph and material (null when the font
// has none) and the text bytes it used.
struct tzTextGlyph_t {
	uint32_t codePoint;
	const glyphInfo_t *glyph;
	const kaMaterial *material;
	int32_t bytes;
};

struct tzTextInkExtents_t {
	float ascent;
	float descent;
};

// Where a text stops fitting a width, and the last blank before it.
struct wrapInfo_t {
	int32_t lastWhitespace;
	int32_t maxIndex;
};

// The look of one key-binding keycap: its kind (keyboard, mouse, controller pictograms), the
// label drawn on it and the key's number within its kind.
struct tzKeyBindingIconInfo_t {
	int32_t kind;
	kaStr label;
	int32_t number;
};

extern kaCVar gui_textBackground;
extern kaCVar gui_textBackgroundPadding;

// An inline picture text can show by name ("^i" and three characters).
struct embeddedIcon_t {
	char name[4];
	const kaMaterial *material;
	float s1, t1, s2, t2;
	float width, height;
	int32_t x, y, w, h; // -1: the whole image
	bool sized;
};

// The legacy GUI's 2-D drawing context: a 640 x 480 virtual screen mapped onto the renderer's 2-D
// space, with aspect correction, the drawn window's rotation, the HUD group's scale and alpha, the
// clip stack and the fonts every legacy GUI shares.
class kaDeviceContext {
public:
	kaDeviceContext();
	~kaDeviceContext();
	kaDeviceContext(const kaDeviceContext &) = delete;
	kaDeviceContext &operator=(const kaDeviceContext &) = delete;

	void Init();
	void Shutdown();
	void Clear();

	// ---- screen mapping ----
	void SetSize(float width, float height);
	void CalcVirtualScaleOffset(float width, float height, float &outScaleX, float &outScaleY, float &outOffsetX,
	                            float &outOffsetY) const;
	void SetAspectCorrection(bool enable) { aspectCorrection = enable; }
	bool GetAspectCorrection() const { return aspectCorrection; }
	void GetVirtualScreenExpansion(float width, float height, float &extraX, float &extraY) const;
	void GetAspectCorrectedScreenExpansion(float width, float height, float &extraX, float &extraY) const;
	void GetCinematic16x9Bars(float width, float height, kaRectangle &top, kaRectangle &bottom, kaRectangle &left,
	                          kaRectangle &right, kaRectangle &picture) const;
	float GetCanvasAspect() const;
	void SetTransformInfo(const kaVec3 &origin, const kaMat3 &mat);
	void GetTransformInfo(kaVec3 &origin, kaMat3 &mat) const;
	kaVec3 GroupOrigin() const;
	void AdjustCoords(float *x, float *y, float *w, float *h) const;

	// ---- clipping ----
	void PushClipRect(const kaRectangle &r);
	void PushClipRect(float x, float y, float w, float h);
	void PopClipRect();
	// True when nothing of the quad is left to draw.
	bool ClippedCoords(float *x, float *y, float *w, float *h, float *s1, float *t1, float *s2, float *t2) const;
	void EnableClipping(bool enable) { clippingEnabled = enable; }

	// ---- colour, cursor and art ----
	void SetDrawColor(const kaVec4 &color, const kaMaterial *material);
	void SetCursor(int kind);
	int GetCursor() const { return cursorKind; }
	const kaMaterial *GetScrollBarImage(int index) const;
	int GetTextRegion(const char *text, float scale, const kaRectangle &rect, float x, float y) const;

	// ---- fonts (DeviceContextFonts.cpp) ----
	int FindFont(const char *name);
	void SetFont(int index);
	void SetupFonts();
	bool ReloadFonts();
	void EnsureFontsCurrent();
	static void DisplayChanged();
	void SetFontByScale(float scale);
	// The active font's place in the shared list. Another context registering a font may move the
	// list; this one then finds its font again by the place taken before.
	void ActiveFontPlace(int &entry, int &size) const;
	void SetActiveFontPlace(int entry, int size);
	int CharWidthForCodePoint(uint32_t codePoint, float scale, float letterSpacing = 0.0f);
	int CharWidth(char c, float scale, float letterSpacing = 0.0f);
	int MaxCharWidth(float scale);
	int MaxCharHeight(float scale);

	// ---- text (DeviceContextText.cpp) ----
	int TextWidth(const char *text, float scale, int limit, float letterSpacing = 0.0f);
	int TextHeight(const char *text, float scale, int limit, float spacing = 0.0f);
	bool GetMaxTextIndex(const char *text, float width, float scale, wrapInfo_t &wrapInfo);
	int DrawText(float x, float y, float scale, const kaVec4 &color, const char *text, float adjust, int limit,
	             int style, int cursor = -1, bool setColor = true, bool noBacking = false);
	int DrawText(const char *text, float scale, int textAlign, const kaVec4 &color, const kaRectangle &rect, bool wrap,
	             int cursor = -1, bool calcOnly = false, kaList<int> *breaks = nullptr, int limit = 0,
	             float letterSpacing = 0.0f, int textStyle = 0, bool breakAnywhere = false);
	// The rectangle variant without a cursor, limit or break list, drawn from layout. The text is
	// known by source and generation, which the caller changes whenever the text changes.
	void DrawText(kaTextLayout &layout, const void *source, unsigned int generation, const char *text, float scale,
	              int textAlign, const kaVec4 &color, const kaRectangle &rect, bool wrap, float letterSpacing,
	              int textStyle, bool breakAnywhere);
	void PaintChar(float x, float y, float width, float height, float scale, float s1, float t1, float s2, float t2,
	               const kaMaterial *material);
	void PaintGlyph(float x, float y, float scale, const fontInfo_t *font, const glyphInfo_t *glyph,
	                const kaMaterial *material);
	void DrawEditCursor(float x, float y, float scale);

	// ---- quads (DeviceContextDraw.cpp) ----
	void DrawStretchPic(float x, float y, float w, float h, float s1, float t1, float s2, float t2,
	                    const kaMaterial *material);
	void DrawMaterial(float x, float y, float w, float h, const kaMaterial *material, const kaVec4 &color,
	                  float scaleX = 1.0f, float scaleY = 1.0f);
	void DrawMaterialRect(float x, float y, float w, float h, float size, const kaMaterial *material,
	                      const kaVec4 &color);
	void DrawFilledRect(float x, float y, float w, float h, const kaVec4 &color);
	void DrawRect(float x, float y, float w, float h, float size, const kaVec4 &color);
	void DrawCursor(float *x, float *y, float size);
	void DrawStretchPicRotated(float x, float y, float w, float h, float s1, float t1, float s2, float t2,
	                           const kaMaterial *material, float angle);
	void DrawMaterialRotated(float x, float y, float w, float h, const kaMaterial *material, const kaVec4 &color,
	                         float scaleX, float scaleY, float angle);
	bool CaptureHud(const kaDrawVert *verts, const kaMaterial *material);
	void CaptureLegacyText(const char *text, const char *fontName, float scale, float width, float height,
	                       int textAlign, bool clip, kaList<velmor::ui::HudPrimitive> &out);

	// ---- icons and keycaps (DeviceContextIcons.cpp) ----
	void RegisterIcon(const char *name, const char *material, int x = -1, int y = -1, int w = -1, int h = -1);
	void SizeIcon(embeddedIcon_t &icon);
	void SizeIcons();
	bool FindIcon(const char *name, embeddedIcon_t &icon);
	static float GetIconDisplayWidth(const embeddedIcon_t &icon, float height);
	static bool PlainKeyNames(const char *text, kaStr &out);
	float GetKeyBindingIconHeight(float scale, float ratio);
	float GetKeyBindingIconWidth(int key, float scale, float ratio);
	void DrawKeyBindingIcon(int key, float x, float y, float scale, const kaVec4 &color, float ratio);
	void SetBindFieldMode(bool on) { bindFieldMode = on; }
	bool GetBindFieldMode() const { return bindFieldMode; }
	void SetOverstrike(bool on) { overstrike = on; }
	bool GetOverstrike() const { return overstrike; }

	static void TransformVertInVirtualSpace(kaVec3 &vertex, const kaVec3 &origin, const kaMat3 &mat, float scaleX,
	                                        float scaleY, float offsetX, float offsetY);

	static kaVec4 colorNone;
	static kaVec4 colorWhite;
	static kaVec4 colorBlack;
	static kaVec4 colorRed;
	static kaVec4 colorBlue;
	static kaVec4 colorGreen;
	static kaVec4 colorYellow;
	static kaVec4 colorOrange;
	static kaVec4 colorPurple;

	static kaList<fontInfoEx_t> fonts;
	static int32_t fontsVideoRestartCount;
	static int32_t fontsCodePageGeneration;

	// The viewport in pixels, else the window's render size; false when neither is known.
	static bool ViewportSize(float &width, float &height);

	// ---- what the GUI code and the tests read ----
	float ScaleX() const { return scaleX; }
	float ScaleY() const { return scaleY; }
	float OffsetX() const { return offsetX; }
	float OffsetY() const { return offsetY; }
	float VirtualWidth() const { return virtualWidth; }
	float VirtualHeight() const { return virtualHeight; }
	bool IsInitialized() const { return initialized; }
	const fontInfoEx_t *ActiveFontEntry() const { return activeFontEntry; }
	const fontInfo_t *ActiveFontSize() const { return activeFontSize; }
	const kaStr &FontLanguage() const { return fontLanguage; }
	const kaList<kaRectangle> &ClipRects() const { return clipRects; }
	const kaMaterial *WhiteMaterial() const { return whiteMaterial; }
	const kaMaterial *CursorMaterial(int kind) const { return cursorMaterials[kind == 1 ? 1 : 0]; }
	const kaVec4 &DrawColor() const { return drawColor; }

	const kaVec4 &TextBaseColor() const { return textBaseColor; }
	float TextBrightness() const { return textBrightness; }
	bool ClippingEnabled() const { return clippingEnabled; }
	const kaMat3 &Rotation() const { return rotation; }

	kaList<velmor::ui::HudPrimitive> *hudCapture;
	kaVec4 drawColor;
	bool capturingGlyph;
	bool suppressCapture;
	float groupPivot[2];
	float groupScale;
	float groupAlpha;

private:
	// One laid-out line of rectangle text: where the point variant draws it, and the edit cursor
	// in it (-1 for none); gives the bytes it drew.
	typedef std::function<int(float x, float y, const char *line, int cursor)> textLineSink_t;
	// The lines of a rectangle text, each handed to emit in order, as DrawText lays them out.
	int LayOutText(const char *text, float scale, int textAlign, const kaRectangle &rect, bool wrap, int cursor,
	               bool calcOnly, kaList<int> *breaks, int limit, float letterSpacing, bool breakAnywhere,
	               const textLineSink_t &emit);
	int TextResult(const kaRectangle &rect, float scale);
	float TextLineHeight(const char *text, float scale, int limit, float letterSpacing);
	void RegisterBuiltinIcons();
	// The width of an embedded icon beside text of the active size, in glyph units.
	float EmbeddedIconWidth(const embeddedIcon_t &icon);
	int ActiveSizeIndex() const;

	const kaMaterial *cursorMaterials[2];
	const kaMaterial *scrollBarMaterials[7];
	const kaMaterial *whiteMaterial;
	fontInfoEx_t *activeFontEntry;
	fontInfo_t *activeFontSize;
	float scaleX;
	float scaleY;
	float offsetX;
	float offsetY;
	float virtualHeight;
	float virtualWidth;
	int32_t cursorKind;
	kaList<kaRectangle> clipRects;
	kaHashTable<embeddedIcon_t> icons;
	kaList<kaStr> iconNames; // the table's keys, for sizing them all
	kaStr fontLanguage;
	bool clippingEnabled;
	bool overstrike;
	kaVec4 textBaseColor;
	float textBrightness;
	bool bindFieldMode;
	kaMat3 rotation;
	kaVec3 rotationOrigin;
	bool initialized;
	bool aspectCorrection;
};

tzVirtualScreenTransform_t velMor_CalcVirtualScreenTransform(float width, float height, float viewportWidth,
                                                             float viewportHeight, bool aspectCorrection);
void velMor_CalcCinematic16x9Bars(float width, float height, float viewportWidth, float viewportHeight,
                                  bool aspectCorrection, kaRectangle &top, kaRectangle &bottom, kaRectangle &left,
                                  kaRectangle &right, kaRectangle &picture);

void velMor_NormalizeFontLanguage(kaStr &language);
void velMor_ResolveFontFileName(const char *name, const char *language, kaStr &out);
bool velMor_RegisterFontForLanguage(const char *name, const char *language, fontInfoEx_t &font, kaStr &resolved);
bool velMor_NextTextGlyph(const fontInfo_t *font, const char *text, int maxBytes, tzTextGlyph_t &out);
void velMor_FontInkExtents(const fontInfo_t *font, tzTextInkExtents_t &extents);
// All three sizes are TrueType atlases, drawn at the display's resolution.
bool velMor_FontIsTrueType(const fontInfoEx_t &font);
// The small marine face, whose glyphs sit a pixel outside their cells and get a wider clip.
bool velMor_UsesSmallMarineClipPad(const fontInfo_t *font);
// The black backing behind point text at baseline y, glyph scale `scale`, text width `width` and the
// tallest keycap's height (0 for none); false when there is nothing to back.
bool velMor_TextBackingRect(float x, float y, float scale, float pad, float width, const tzTextInkExtents_t &ink,
                            float keycapHeight, kaRectangle &out);
bool velMor_ExtractKeyBindingIcon(const char *text, int &key, float &ratio);
void velMor_GetKeyBindingIconInfo(int key, tzKeyBindingIconInfo_t &info);
kaVec4 velMor_KeyBindingAccent(const kaVec4 &color, float alphaScale);
void velMor_ApplyGlyphHorizontalGuard(const fontInfo_t *font, const glyphInfo_t *glyph, float scale, float &x,
                                      float &width, float &s1, float &s2);

// The running client's test hook ("ui_deviceContextReport"), registered only when the environment
// asks for it.
void UI_DeviceContextReportInit(kaDeviceContext *dc);
void UI_DeviceContextReportShutdown();

// The display settings call this after a display restart: the next text call registers every
// GUI font again.
void UI_ClassicFontsDisplayChanged();
