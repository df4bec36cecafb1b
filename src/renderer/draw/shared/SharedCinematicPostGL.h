#pragma once

/*
	The OpenGL drawer of the cinematic/post domain's records: a root view that only shows a
	cinematic, and the authored post-process range of a 3D view, each drawn whole through the
	shader passes when its record is ready and the view still matches it; a refusal is recorded with
	the domain and the classic path draws instead. Also the image rectangle the view drawer lays
	an imported window image with. Render thread only.
*/

class kaImage;
struct classicCinematicPostDomainView_s;
struct drawSurf_s;
struct viewDef_s;

// Scope 0 a root cinematic view, 1 an authored post range. True with the record when the view may
// be drawn from it; otherwise the fallback is recorded (not ready: detail 0; rejected: 0 the record,
// 1 the target or a switch, 2 a root range, 3 a post range).
bool RB_SharedCinematicPostGLReady(const viewDef_s *view, int scope, const classicCinematicPostDomainView_s **out);
// False when it declines and the classic path must draw the view.
bool RB_DrawSharedCinematicRootView(const viewDef_s *view);
// Draws surfs[first .. first + count) when that is the record's range; false otherwise.
bool RB_DrawSharedAuthoredPostView(const viewDef_s *view, drawSurf_s **surfs, int first, int count);
// Draws image over the window rectangle with those texture coordinates.
void RB_VR_DrawImageRect(kaImage *image, int x, int y, int width, int height, float s0, float t0, float s1,
                         float t1);
