#pragma once

#include "lib/geometry/Bounds.h"
#include "lib/math/Plane.h"
#include "lib/math/Vector.h"
#include "renderer/world/view/ViewRecords.h"

/*
	The view pipeline of the front end: one viewDef_s, prepared by its caller in frame memory, turned
	into a finished view with its matrices, frustum, visible lights and entities, sorted surfaces and
	draw command. The current view (tr.viewDef) is the one being built; nested subviews save and
	restore it, also when a step raises an error.
*/

class kaRenderEntityLocal;
class kaRenderLightLocal;

void R_RenderView(viewDef_s *view);
// False in a program that draws nothing (the dedicated server): its worlds build no views.
extern bool r_worldViewsDrawn;
void R_SetViewMatrix(viewDef_s *view);
// Fills the current view's projection.
void R_SetupProjection();
// The current view's rectangle on its near plane.
void R_GetViewFrustumExtents(float &zNear, float &xMin, float &xMax, float &yMin, float &yMax);
bool R_ViewFovTangentsValid(const renderView_s &request);
// Forgets the projection jitter generator's seed (the run's first draw comes next).
void R_ResetProjectionJitter();

// True means culled; the planes are world-space and face outward.
bool R_RadiusCullLocalBox(const kaBounds &bounds, const float modelMatrix[16], int numPlanes, const kaPlane *planes);
bool R_CornerCullLocalBox(const kaBounds &bounds, const float modelMatrix[16], int numPlanes, const kaPlane *planes);
bool R_CullLocalBox(const kaBounds &bounds, const float modelMatrix[16], int numPlanes, const kaPlane *planes);

void R_TransformModelToClip(const kaVec3 &src, const float *modelMatrix, const float *projectionMatrix, kaPlane &eye,
                            kaPlane &dst);
void R_TransformClipToDevice(const kaPlane &clip, const viewDef_s *view, kaVec3 &normalized);
void R_TransformEyeZToWin(float eyeZ, const float *projectionMatrix, float &winZ);
void R_TransposeGLMatrix(const float in[16], float out[16]);
// out = a * b, column-major; out must not alias a or b.
void myGlMultMatrix(const float a[16], const float b[16], float out[16]);

// Sorts the current view's surfaces by ascending sortKey, keeping the order of equal keys.
void R_SortDrawSurfs();
// Misses of a 24-entry FIFO vertex cache over the indexes.
int R_MeshCost(int numIndexes, const int *indexes);
// Reorders the triangles in place for vertex reuse.
void R_OrderIndexes(int numIndexes, int *indexes);

// The view entity / view light of a def for the current view, made once per view count and
// pushed on the view's list.
viewEntity_s *R_SetEntityDefViewEntity(kaRenderEntityLocal *def);
viewLight_s *R_SetLightDefViewLight(kaRenderLightLocal *light);

// The steps of the pipeline built elsewhere.
void R_AddLightSurfaces();
void R_AddModelSurfaces();
void R_AddEffectSurfaces();
void R_AddThroughWorldOutlines();
void R_RemoveUnecessaryViewLights();
void R_ShadowMapAssignAtlasTiles(viewDef_s *view);
// Whether a surface is wholly off screen, with its normalised screen bounds.
bool R_PreciseCullSurface(const drawSurf_s *surf, kaBounds &ndcBounds);
// Runs a GUI on a surface and emits its quads into the current view (index -1: the material's own).
class kaUserInterface;
void R_RenderGuiSurf(kaUserInterface *gui, const drawSurf_s *surf, int guiIndex);
// True when at least one subview was rendered.
bool R_GenerateSubViews();

// The back end's drawing of portal fades and portal outlines for the view.
struct portalFadeSide_s;
class kaWinding;
void RB_DrawPortalFades(const viewDef_s *view, const portalFadeSide_s *sides, int numSides);
void RB_DrawPortalLineLoop(const viewDef_s *view, const kaWinding &winding, const float color[3]);

// While set, R_RenderView appends the name of each step it enters (tests read the order).
struct viewBuildTrace_s {
	static const int MAX_STEPS = 64;
	const char *steps[MAX_STEPS];
	int numSteps;
	int viewCounts[MAX_STEPS]; // tr.viewCount when the step was entered
	const viewDef_s *currentViews[MAX_STEPS];
	void (*onStep)(const char *step) = nullptr; // lets a test raise an error inside a step
};
extern viewBuildTrace_s *r_viewBuildTrace;
void R_TraceViewStep(const char *step);
