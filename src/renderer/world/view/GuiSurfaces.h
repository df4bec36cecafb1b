#pragma once

#include "lib/math/Vector.h"

class kaCmdArgs;
class kaCVar;
class kaGuiModel;
class kaUserInterface;
struct srfTriangles_s;

// The texture-space placement of a surface's first triangle: the world vectors of one unit of s and
// of t, the canonical face normal, and the point where the surface's middle texture repeat starts.
// Everything is zero for a surface without a usable first triangle.
void R_SurfaceToTextureAxis(const srfTriangles_s *tri, kaVec3 &origin, kaVec3 axis[3]);
// A point of the stretched 640 x 480 screen in the 4:3 HUD space, when ui_aspectCorrection is on.
void R_ConvertScreenToHudSpace(float &x, float &y);

// The second eye of a stereo frame emits the GUI quads the first eye drew for the same GUI.
struct stereoGuiShareSlot_t {
	const kaUserInterface *gui; // null when free
	int frameCount;             // -1 when free
	int viewTime;
	kaGuiModel *model; // made on first use and kept
};
static const int STEREO_GUI_SHARE_SLOTS = 32;
extern stereoGuiShareSlot_t stereoGuiShare[STEREO_GUI_SHARE_SLOTS];

stereoGuiShareSlot_t *R_StereoGuiShareFind(const kaUserInterface *gui);
bool R_StereoGuiShareEligible();

void R_ReloadGuis_f(const kaCmdArgs &args);
void R_ListGuis_f(const kaCmdArgs &args);

extern kaCVar r_vrStereoGuiShare;
