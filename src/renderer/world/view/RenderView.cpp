/*
 * Builds one view from its matrices to its draw command. R_RenderView makes the given view current
 * and runs a fixed chain of steps, which hand results on through tr.viewDef and the lists on the
 * view. Matrices and frustum planes come first because later steps cull and project with them; the
 * view volume is fitted once the visible lights and entities are known. Frustum and projection
 * take the near-plane rectangle from one shared helper, so they agree.
 */
#include "renderer/world/view/RenderView.h"

#include <cmath>
#include <cstring>

#include "engine/common/Common.h"
#include "engine/session/Session.h"
#include "lib/math/Math.h"
#include "platform/Sys.h"
#include "renderer/draw/present/TemporalPresentation.h"
#include "renderer/system/FrameSnapshot.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderCommandList.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/system/capture/LevelShot.h"
#include "renderer/system/metrics/RendererMetrics.h"
#include "renderer/system/packets/ScenePacket.h"
#include "renderer/world/RenderWorldLocal.h"

viewBuildTrace_s *r_viewBuildTrace = nullptr;
bool r_worldViewsDrawn = true;

// The entry is stored and counted before the callback runs, so a step that raises an error there
// is still in the trace.
void R_TraceViewStep(const char *step) {
	viewBuildTrace_s *trace = r_viewBuildTrace;
	if (trace == nullptr || trace->numSteps >= viewBuildTrace_s::MAX_STEPS) {
		return;
	}
	trace->steps[trace->numSteps] = step;
	trace->viewCounts[trace->numSteps] = tr.viewCount;
	trace->currentViews[trace->numSteps] = tr.viewDef;
	trace->numSteps++;
	if (trace->onStep != nullptr) {
		trace->onStep(step);
	}
}

namespace {

const float VIEW_FAR_DISTANCE = 262144.0f;

// Puts the outer view back however the build is left: a recoverable error thrown by a step must not
// leave the current view pointing into frame memory that the next frames recycle.
class currentViewGuard_t {
public:
	explicit currentViewGuard_t(viewDef_s *view) : saved(tr.viewDef) { tr.viewDef = view; }
	~currentViewGuard_t() { tr.viewDef = saved; }
	currentViewGuard_t(const currentViewGuard_t &) = delete;
	currentViewGuard_t &operator=(const currentViewGuard_t &) = delete;

private:
	viewDef_s *saved;
};

// The step clock: measures only while the report is on.
class viewBuildClock_t {
public:
	explicit viewBuildClock_t(bool on) : on(on), last(on ? Sys_Milliseconds() : 0), start(last) {}
	int Lap() {
		if (!on) {
			return 0;
		}
		const int now = Sys_Milliseconds();
		const int elapsed = now - last;
		last = now;
		return elapsed;
	}
	int Total() const { return on ? Sys_Milliseconds() - start : 0; }

private:
	bool on;
	int last;
	int start;
};

// Mode 1 leaves out views with a negative view ID; higher modes report them too. With an interval
// of 60, frames 0, 60 and 120 report. The modulo cannot take zero, hence the minimum of 1.
bool ViewBuildTimingOn(const viewDef_s *view) {
	const int mode = r_showViewBuildTimes.GetInteger();
	if (mode <= 0 || (mode == 1 && view->request.viewID < 0)) {
		return false;
	}
	int interval = r_showViewBuildTimesInterval.GetInteger();
	if (interval < 1) {
		interval = 1;
	}
	return tr.frameCount % interval == 0;
}

// The request's near-plane rectangle; shared by the frustum planes and the projection.
void FrustumExtentsOf(const renderView_s &request, float &zNear, float &xMin, float &xMax, float &yMin, float &yMax) {
	zNear = r_znear.GetFloat();
	if (request.cramNearPlane) {
		zNear *= 0.25f;
	}
	if (request.useFovTangents) {
		// Tangents are signed and ordered left, right, up, down, so the rectangle may be off
		// centre. The levelshot shift is not applied on this path.
		xMin = zNear * request.fovTangents[0];
		xMax = zNear * request.fovTangents[1];
		yMin = zNear * request.fovTangents[3];
		yMax = zNear * request.fovTangents[2];
		return;
	}
	// Dividing by 360 turns the full angle in degrees into half of it in radians: a fovX of 90
	// gives tan(45 degrees) = 1, so xMax equals zNear.
	xMax = zNear * std::tan(kaMath::PI * request.fovX / 360.0f);
	xMin = -xMax;
	yMax = zNear * std::tan(kaMath::PI * request.fovY / 360.0f);
	yMin = -yMax;
	if (tr_levelshotProjectionShiftActive) {
		// A shift of 1 moves the rectangle by half its size. With x from -4 to 4 and a shift of
		// 0.5, dx is 0.5 * 8 * 0.5 = 2 and the range becomes -2 to 6.
		const float dx = tr_levelshotProjectionShiftX * (xMax - xMin) * 0.5f;
		const float dy = tr_levelshotProjectionShiftY * (yMax - yMin) * 0.5f;
		xMin += dx;
		xMax += dx;
		yMin += dy;
		yMax += dy;
	}
}

kaVec3 NormalizedOrZero(const kaVec3 &v) {
	const float length = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
	return length != 0.0f ? kaVec3(v.x / length, v.y / length, v.z / length) : v;
}

void SetupFrustum(viewDef_s *view) {
	const renderView_s &request = view->request;
	const kaVec3 &o = request.origin;
	const kaVec3 &f = request.axis[0];
	const kaVec3 &l = request.axis[1];
	const kaVec3 &u = request.axis[2];
	const bool explicitExtents = request.useFovTangents || tr_levelshotProjectionShiftActive;
	kaVec3 normals[5];
	float zNear, xMin, xMax, yMin, yMax;
	FrustumExtentsOf(request, zNear, xMin, xMax, yMin, yMax);
	float volumeLeft;
	float volumeUp;
	if (explicitExtents) {
		// Each normal points into the view, perpendicular to its edge: the right edge runs along f
		// * zNear - l * xMax, whose dot product with f * xMax + l * zNear is zero.
		normals[0] = NormalizedOrZero(f * xMax + l * zNear);
		normals[1] = NormalizedOrZero(f * -xMin - l * zNear);
		normals[2] = NormalizedOrZero(f * -yMin + u * zNear);
		normals[3] = NormalizedOrZero(f * yMax - u * zNear);
		const float nearDivisor = zNear > kaMath::FLOAT_EPSILON ? zNear : kaMath::FLOAT_EPSILON;
		// The view volume is symmetric, so it takes the wider side: with xMin -1 and xMax 3 it is
		// sized for 3 on both sides.
		volumeLeft = std::fmax(std::fabs(xMin), std::fabs(xMax)) * VIEW_FAR_DISTANCE / nearDivisor;
		volumeUp = std::fmax(std::fabs(yMin), std::fabs(yMax)) * VIEW_FAR_DISTANCE / nearDivisor;
	} else {
		const float halfX = request.fovX * 0.5f * kaMath::M_DEG2RAD;
		const float halfY = request.fovY * 0.5f * kaMath::M_DEG2RAD;
		normals[0] = f * std::sin(halfX) + l * std::cos(halfX);
		normals[1] = f * std::sin(halfX) - l * std::cos(halfX);
		normals[2] = f * std::sin(halfY) + u * std::cos(halfY);
		normals[3] = f * std::sin(halfY) - u * std::cos(halfY);
		volumeLeft = std::tan(halfX) * VIEW_FAR_DISTANCE;
		volumeUp = std::tan(halfY) * VIEW_FAR_DISTANCE;
	}
	// The fifth plane passes through the eye, not through zNear, so it rejects only what lies
	// behind the viewer.
	normals[4] = f;
	for (int i = 0; i < 5; i++) {
		kaPlane &plane = view->frustumPlanes[i];
		// Negating makes the planes face outward, with positive distances outside: a point 5 units
		// behind the eye gives +5 on the fifth plane.
		plane.SetNormal(-normals[i]);
		plane.d = o * normals[i];
	}
	view->viewVolume.SetOrigin(o);
	view->viewVolume.SetAxis(request.axis);
	view->viewVolume.SetSize(zNear, VIEW_FAR_DISTANCE, volumeLeft, volumeUp);
}

// The run-long generator of the projection jitter: seed 0 at first use.
uint32_t projectionJitterSeed = 0;

// Yields values from 0 to just below 1 from the low 15 bits; the unsigned product may wrap. From
// seed 0 the first draw is 1 / 32768 and the second, with seed 69070, is 3534 / 32768.
float NextProjectionJitter() {
	projectionJitterSeed = projectionJitterSeed * 69069u + 1u;
	return static_cast<float>(projectionJitterSeed & 0x7fffu) / 32768.0f;
}

// Needs the lists that the visibility step fills. Light bounds are added as they are, while an
// entity's reference bounds are local and go through its origin and axis first.
void ConstrainViewVolume(viewDef_s *view) {
	kaBounds bounds;
	bounds.Clear();
	for (const viewLight_s *vLight = view->lights; vLight != nullptr; vLight = vLight->next) {
		if (vLight->def != nullptr && vLight->def->frustumTris != nullptr) {
			bounds.AddBounds(vLight->def->frustumTris->bounds);
		}
	}
	for (const viewEntity_s *vEntity = view->entities; vEntity != nullptr; vEntity = vEntity->next) {
		if (vEntity->def == nullptr) {
			continue;
		}
		kaBounds world;
		world.FromTransformedBounds(vEntity->def->referenceBounds, vEntity->def->parms.origin,
		                            vEntity->def->parms.axis);
		bounds.AddBounds(world);
	}
	view->viewVolume.ConstrainToBounds(bounds);
	const float farDistance = r_useFrustumFarDistance.GetFloat();
	if (farDistance > 0.0f) {
		view->viewVolume.MoveFarDistance(farDistance);
	}
}

} // namespace

void R_ResetProjectionJitter() { projectionJitterSeed = 0; }

void R_SetViewMatrix(viewDef_s *view) {
	if (view == nullptr) {
		return;
	}
	view->worldEntity = viewEntity_s();
	const renderView_s &request = view->request;
	float viewerMatrix[16];
	// The axis vectors fill the rows of a column-major matrix. With the eye at (10, 0, 0) and an
	// identity axis, slot 12 holds -10, so the world point (15, 0, 0) lands at (5, 0, 0).
	for (int row = 0; row < 3; row++) {
		viewerMatrix[0 + row] = request.axis[row][0];
		viewerMatrix[4 + row] = request.axis[row][1];
		viewerMatrix[8 + row] = request.axis[row][2];
		viewerMatrix[12 + row] = -(request.origin * request.axis[row]);
	}
	viewerMatrix[3] = 0.0f;
	viewerMatrix[7] = 0.0f;
	viewerMatrix[11] = 0.0f;
	viewerMatrix[15] = 1.0f;
	// Our world is x forward, y left, z up; OpenGL looks down -z with y up.
	static const float flipMatrix[16] = {0, 0, -1, 0, -1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1};
	myGlMultMatrix(viewerMatrix, flipMatrix, view->worldEntity.modelViewMat);
}

void R_GetViewFrustumExtents(float &zNear, float &xMin, float &xMax, float &yMin, float &yMax) {
	static const renderView_s none;
	FrustumExtentsOf(tr.viewDef != nullptr ? tr.viewDef->request : none, zNear, xMin, xMax, yMin, yMax);
}

// Works on tr.viewDef, so the view must be current. PrepareView goes first because the view's
// jitter flag and offsets are read right after it. Temporal jitter wins, and the r_jitter
// generator does not advance then.
void R_SetupProjection() {
	viewDef_s *view = tr.viewDef;
	if (view == nullptr) {
		return;
	}
	R_TemporalPresentation_PrepareView(view);
	float jitterX = 0.0f;
	float jitterY = 0.0f;
	if (view->temporalJittered) {
		jitterX = view->temporalJitter[0];
		jitterY = view->temporalJitter[1];
	} else if (r_jitter.GetBool()) {
		jitterX = NextProjectionJitter();
		jitterY = NextProjectionJitter();
	}
	float zNear, xMin, xMax, yMin, yMax;
	R_GetViewFrustumExtents(zNear, xMin, xMax, yMin, yMax);
	const float width = xMax - xMin;
	const float height = yMax - yMin;
	// Rectangle edges are inclusive: left 0 and right 639 make 640 pixels.
	const float pixelsW = static_cast<float>(view->viewportRect.right - view->viewportRect.left + 1);
	const float pixelsH = static_cast<float>(view->viewportRect.top - view->viewportRect.bottom + 1);
	float *p = view->projectionMat;
	std::memset(p, 0, sizeof(view->projectionMat));
	p[0] = 2.0f * zNear / width;
	p[5] = 2.0f * zNear / height;
	// The offsets before the jitter are kept: motion vectors and the resolve take it back out.
	view->unjitteredOffset[0] = (xMax + xMin) / width;
	view->unjitteredOffset[1] = (yMax + yMin) / height;
	view->hasUnjitteredOffset = true;
	// Jitter is in pixels: half a pixel on a 640 wide viewport adds 2 * 0.5 / 640 = 0.0015625 to
	// the offset.
	p[8] = (xMax + xMin + 2.0f * jitterX * width / pixelsW) / width;
	p[9] = (yMax + yMin + 2.0f * jitterY * height / pixelsH) / height;
	// An infinite far plane, pulled in a little so depth stays below 1.
	p[10] = -0.999f;
	// This makes clip w the distance in front of the eye. With zNear 3, a point 3000 units away
	// gets z 2997 - 6 = 2991 over w 3000, a depth of 0.997.
	p[11] = -1.0f;
	p[14] = -2.0f * zNear;
	R_TemporalPresentation_FinalizeViewProjection(view);
}

// A tangent of 30 is an angle of about 88 degrees. Equal sides fail as well as swapped ones, since
// R_SetupProjection divides by the width and height.
bool R_ViewFovTangentsValid(const renderView_s &request) {
	for (const float t : request.fovTangents) {
		if (!std::isfinite(t) || std::fabs(t) > 30.0f) {
			return false;
		}
	}
	return request.fovTangents[1] > request.fovTangents[0] && request.fovTangents[2] > request.fovTangents[3];
}

void R_RenderView(viewDef_s *view) {
	if (view == nullptr || view->request.width < 1 || view->request.height < 1) {
		return;
	}
	tr.viewSortOffset = 0.0f;
	// Records stamped with this count belong to this view, so it has to rise before any step runs.
	// A view refused above leaves it alone.
	tr.viewCount++;
	currentViewGuard_t guard(view);
	const bool timing = ViewBuildTimingOn(view);
	viewBuildClock_t clock(timing);

	R_TraceViewStep("matrix");
	R_SetViewMatrix(view);
	const int matrixMsec = clock.Lap();

	R_TraceViewStep("frustum");
	SetupFrustum(view);
	const int frustumMsec = clock.Lap();

	R_TraceViewStep("projection");
	R_SetupProjection();
	const int projectionMsec = clock.Lap();

	view->noLightGrid = view->world == nullptr || !view->world->AnyLightGridAvailable();

	R_TraceViewStep("visibility");
	const int visibilityStart = Sys_Milliseconds();
	if (view->world != nullptr) {
		view->world->FindViewLightsAndEntities();
	}
	R_RendererMetrics_AddVisibilityMsec(Sys_Milliseconds() - visibilityStart);
	const int visibilityMsec = clock.Lap();

	R_TraceViewStep("constrain");
	ConstrainViewVolume(view);
	const int constrainMsec = clock.Lap();

	R_TraceViewStep("light");
	R_AddLightSurfaces();
	const int lightMsec = clock.Lap();

	R_TraceViewStep("model");
	R_AddModelSurfaces();
	const int modelMsec = clock.Lap();

	R_TraceViewStep("effects");
	R_AddEffectSurfaces();
	const int effectsMsec = clock.Lap();

	R_TraceViewStep("prune");
	R_AddThroughWorldOutlines();
	R_RemoveUnecessaryViewLights();
	R_ShadowMapAssignAtlasTiles(view);
	const int pruneMsec = clock.Lap();

	R_TraceViewStep("sort");
	R_SortDrawSurfs();
	const int sortMsec = clock.Lap();

	R_TraceViewStep("subviews");
	// A nested R_RenderView puts tr.viewDef back but leaves tr.viewCount raised, so after one the
	// count no longer picks out this view's records.
	const bool subviewRendered = R_GenerateSubViews();
	const int subviewsMsec = clock.Lap();
	if (subviewRendered && r_subviewOnly.GetBool()) {
		// The outer view then gets no snapshot, packet or draw command.
		return;
	}

	if (session != nullptr && session->recordingDemo != nullptr && (view->viewFlags & 0x100) == 0 &&
	    view->world != nullptr) {
		R_TraceViewStep("demo");
		view->world->WriteVisibleDefs(view);
	}

	R_TraceViewStep("snapshot");
	R_SnapshotRenderView(view);

	int packetMsec = 0;
	if (R_ScenePackets_FrontEndCaptureRequired()) {
		R_TraceViewStep("packet");
		const int packetStart = Sys_Milliseconds();
		R_ScenePackets_AddRenderView(view);
		const int packetElapsed = Sys_Milliseconds() - packetStart;
		R_RendererMetrics_AddPacketBuildMsec(packetElapsed);
		packetMsec = timing ? packetElapsed : 0;
	}
	// The command step counts from the end of the subviews step, so it takes in the demo and
	// snapshot work, less the packet measured on its own.
	const int sinceSubviews = clock.Lap();

	R_TraceViewStep("specialEffects");
	R_AddSpecialEffects(view);
	R_TraceViewStep("drawView");
	R_AddDrawViewCmd(view);
	// With 7 ms since the subviews, 3 ms of them for the packet, and 2 ms for this lap, the
	// command step shows 2 + (7 - 3) = 6.
	const int commandMsec = clock.Lap() + (sinceSubviews - packetMsec);

	if (timing) {
		int numEntities = 0;
		for (const viewEntity_s *e = view->entities; e != nullptr; e = e->next) {
			numEntities++;
		}
		int numLights = 0;
		for (const viewLight_s *l = view->lights; l != nullptr; l = l->next) {
			numLights++;
		}
		common->Printf("viewBuild frame=%d viewID=%d subview=%d surfs=%d entities=%d lights=%d matrix=%d frustum=%d "
		               "projection=%d visibility=%d constrain=%d light=%d model=%d effects=%d prune=%d sort=%d "
		               "subviews=%d packet=%d command=%d total=%d\n",
		               tr.frameCount, view->request.viewID, view->subview ? 1 : 0, view->surfaceCount, numEntities,
		               numLights, matrixMsec, frustumMsec, projectionMsec, visibilityMsec, constrainMsec, lightMsec,
		               modelMsec, effectsMsec, pruneMsec, sortMsec, subviewsMsec, packetMsec, commandMsec,
		               clock.Total());
	}
}
