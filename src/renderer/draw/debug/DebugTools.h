#pragma once

#include <cstddef>
#include <cstdint>

#include "lib/containers/List.h"
#include "lib/math/Matrix.h"
#include "lib/math/Vector.h"
#include "lib/strings/Str.h"

/*
	The back end's debug tools: what they draw over a view, and the set-up they share with the
	passes that draw surfaces with plain GL state (the light grid among them).
*/

class kaBounds;
struct drawSurf_s;
struct srfTriangles_s;
struct viewLight_s;
class kaDrawVert;

// The world's model-view matrix loaded and made backEnd's current space; the view's scissor.
void RB_SimpleWorldSetup();
// A surface's model-view matrix loaded when its space is not the current one; with r_useScissor,
// its scissor (relative to the view's viewport) applied when it differs from the current one.
void RB_SimpleSurfaceSetup(const drawSurf_s *surf);

// One persistent label of the view-light report.
struct viewLightDebugVisual_t {
	int lightIndex; // -1 without a light def
	bool affectsOrigin;
	kaVec3 origin;
	kaVec3 boxCenter;
	kaVec3 boxExtents;
	kaMat3 boxAxis;
	kaVec4 color;
	kaStr label;
};
extern kaList<viewLightDebugVisual_t> rb_viewLightDebugVisuals;

// What a debug read-back reads: the framebuffer (0 the default one), its extent and a rectangle.
struct debugReadbackArea_t {
	uint32_t framebuffer;
	int extentWidth;
	int extentHeight;
	int x;
	int y;
	int width;
	int height;
};

// The per-view entry, after the view's passes; nothing for a 2D view.
void RB_RenderDebugTools(drawSurf_s **drawSurfs, int numDrawSurfs);
// Before the view's passes: the overdraw material on the surfaces r_showOverDraw picks.
void RB_ShowOverdraw();
// Frees the debug windings' points and the view-light visuals.
void RB_ShutdownDebugTools();

void RB_ShowLightCount();
void RB_ShowSilhouette();
void RB_ShowLights();
void RB_ShowPortals();
void RB_ShowDepthBuffer();
void RB_ShowIntensity();
void RB_ShowDebugLines();
void RB_ShowDebugText();
void RB_ShowDebugPolygons();
void RB_TestGamma();
void RB_TestGammaBias();
void RB_TestImage();

// Nothing for cleared bounds; else the bottom and top rectangles and the four vertical edges.
void RB_DrawBounds(const kaBounds &bounds);
// The text in the debug stroke font; align 0 left, 1 centred, 2 right.
void RB_DrawText(const char *text, const kaVec3 &origin, float scale, const kaVec4 &color, const kaMat3 &viewAxis,
                 int align);
void RB_PolygonClear();
void R_ColorByStencilBuffer();
void RB_ShowDestinationAlpha();
void RB_ScanStencilBuffer();
void RB_CountStencilBuffer();
void RB_T_RenderTriangleSurfaceAsLines(const drawSurf_s *surf);
// The surface's vertexes and indexes; a packed surface without CPU arrays is copied into frame
// memory. False without a surface, triangles or vertexes.
bool RB_RendertoolsGetTriDebugGeometry(const srfTriangles_s *tri, const kaDrawVert *&verts, const int *&indexes);
bool RB_GetDebugReadbackArea(bool useViewport, debugReadbackArea_t &area);
// GL_DEPTH_COMPONENT reads the depth, GL_STENCIL_INDEX the stencil, other formats the colour;
// multisampled targets are resolved through a copy first.
bool RB_ReadFramebufferPixels(const debugReadbackArea_t &area, unsigned format, unsigned type, void *pixels);
// Once per buffer kind and GL context generation.
void RB_WarnReadbackResolve(unsigned format, const char *reason);
void RB_AppendViewLightDebugVisual(const viewLight_s *vLight, bool affects);
// Reports the lights around the view origin as r_showViewLights asks, and draws their visuals.
void RB_ReportViewLights();

// The stroke font: 95 glyphs for the characters 32..126, each an entry count, an advance and up to
// 55 (x, y) pairs, a negative x lifting the pen.
extern const int simplex[95][112];

// The images the views draw: the 512 x 512 RGBA gamma grid and bias bands, the intensity ramp over
// RGBA bytes, and depth floats turned into grey RGBA bytes in the same storage (returned).
void RB_BuildGammaImage(unsigned char *image);
void RB_BuildGammaBiasImage(unsigned char *image);
void RB_IntensityPixels(unsigned char *pixels, size_t count);
unsigned char *RB_DepthGreyPixels(float *depth, size_t count);
// A view-light visual's cross half-size, label height and text scale for its largest radius.
void RB_ViewLightVisualSizes(float largestRadius, float &cross, float &labelHeight, float &textScale);

// What tests replace: the read-back area and the pixel reads of the tools (null: the real ones).
extern bool (*rb_debugReadbackAreaHook)(bool useViewport, debugReadbackArea_t &area);
extern bool (*rb_debugReadPixelsHook)(const debugReadbackArea_t &area, unsigned format, unsigned type, void *pixels);
