/*
 * Draws a view's moving surfaces into the velocity image and keeps the camera states and entity
 * matrices from which their previous transforms are built. RB_RenderMotionVectorBuffer prepares
 * the target and the file-scope pass records, then hands the surfaces one by one to
 * RB_T_RenderMotionVectorSurface, which chooses between object motion, a reactive mark, a
 * motionless weapon and drawing nothing. The draw helpers share the pass records and the
 * fixed-function matrices, so they work just while a pass runs. A pass needs the entity list of
 * the previous frame, so the list is to be replaced after the pass has read it, not before.
 */
#include "renderer/draw/post/MotionVectors.h"

#include <GL/glew.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "lib/geometry/DrawVert.h"
#include "renderer/classic/BackEndState.h"
#include "renderer/classic/DrawSurfaces.h"
#include "renderer/classic/GLState.h"
#include "renderer/draw/glsl/FullscreenPass.h"
#include "renderer/draw/glsl/GLSLStagePrograms.h"
#include "renderer/draw/present/TemporalPresentation.h"
#include "renderer/draw/present/TemporalResolve.h"
#include "renderer/draw/present/WindowView.h"
#include "renderer/draw/view/DepthFill.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/images/Image.h"
#include "renderer/images/ImageManager.h"
#include "renderer/materials/Material.h"
#include "renderer/materials/RenderTexture.h"
#include "renderer/models/Model.h"
#include "renderer/modern/VertexCache.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/system/packets/ScenePacket.h"
#include "renderer/world/FrontEndRecords.h"
#include "renderer/world/RenderWorldLocal.h"
#include "renderer/world/view/RenderView.h"
#include "renderer/world/view/ViewRecords.h"

rbMotionBlurViewState_t rbMotionBlurHistory;
bool rbMotionBlurHistoryValid = false;
rbMotionBlurShutter_t rbMotionBlurShutter;
kaList<rbMotionBlurEntityHistory_t> rbMotionBlurEntityHistory;
kaList<rbMotionBlurEntityHistory_t> rbMotionBlurNextEntityHistory;

kaImage *rbMotionVectorImage = nullptr;
kaRenderTexture *rbMotionVectorRenderTexture = nullptr;
bool rbMotionVectorImageValid = false;

namespace {

bool rbMotionVectorStageInitialized = false;
// Borrowed from the caller's references for the length of one pass and set back to null when it
// ends, so they never outlive the objects they point at.
const rbMotionBlurViewState_t *rbMotionVectorPreviousState = nullptr;
const kaList<rbMotionBlurEntityHistory_t> *rbMotionVectorEntityHistory = nullptr;
bool rbMotionVectorPerPixelOwnership = false;
bool rbMotionVectorPassRunning = false;
bool rbMotionVectorDrewSurface = false;
bool rbMotionVectorMissedSurface = false;
// 1 when the weapon's projection and depth range are loaded, 0 for the view's, -1 when unknown,
// which makes the first surface of a pass load its own.
int rbMotionVectorWeaponState = -1;
temporalOwnershipStats_s rbMotionVectorOwnership = {};
int rbMotionVectorWidth = 0, rbMotionVectorHeight = 0;

// The motion blur's ownership counters.
enum { MB_OWN_RIGID, MB_OWN_POSED, MB_OWN_WEAPON, MB_OWN_WEAPON_STILL, MB_OWN_CAMERA_FALLBACK };

// Uniform indices of the velocity program; the matrix is uploaded whole, not by component count.
enum { MVU_PREVIOUS_MVP, MVU_VIEWPORT_SIZE, MVU_MOTION_MODE };
// The order must match the enum above, because its values index the program's uniform locations.
const rbEffectUniform_t motionVectorUniforms[] = {
    {"previousModelViewProjection", 4}, {"viewportSize", 2}, {"motionMode", 4}};
const char *const motionVectorSamplers[] = {"DepthBuffer"};

bool ObjectVectorsOn() {
	return r_motionBlur.GetBool() && r_motionBlurObjectVectors.GetBool() && glConfig.hasGlsl;
}

bool Weapon(const viewEntity_s *space) { return space != nullptr && space->depthHackInView; }

// Mode 0 takes the previous position from the previous matrix and the current vertex, mode 1 from
// the previous vertex positions, and mode 2 writes the reactive strength. Strength is passed as 0
// outside mode 2.
void SetMotionMode(float mode, float strength) {
	const float value[4] = {mode, strength, 0.0f, 0.0f};
	RB_SetEffectStageUniform(rbMotionVectorStage, MVU_MOTION_MODE, value);
}

// Acts on the program in use, so the stage's program must already be bound. A location of -1 means
// the linked program has no such uniform, and the upload is skipped.
void SetPreviousModelViewProjection(const float matrix[16]) {
	const int location = rbMotionVectorStage.shaderParmLocations[MVU_PREVIOUS_MVP];
	if (location != -1 && glUniformMatrix4fvARB != nullptr) {
		glUniformMatrix4fvARB(location, 1, GL_FALSE, matrix);
	}
}

// Loads the weapon's or the view's projection and depth range when the surface needs the other one.
void BringWeaponStateInLine(int weapon) {
	if (weapon == rbMotionVectorWeaponState) {
		return;
	}
	// Surfaces of one kind in a row cost a single load; the projection changes just where the list
	// passes between weapon and view surfaces.
	rbMotionVectorWeaponState = weapon;
	float projection[16];
	R_GetDepthHackProjectionMatrix(backEnd.viewDef, weapon != 0, 0.0f, projection);
	glMatrixMode(GL_PROJECTION);
	glLoadMatrixf(projection);
	// The surface loop loads entity matrices without setting the matrix mode, so modelview has to
	// be current again on return.
	glMatrixMode(GL_MODELVIEW);
	// Weapon depth lands in the front half of the range, 0 to 0.5; other surfaces use the whole
	// range.
	glDepthRange(0.0, weapon != 0 ? 0.5 : 1.0);
}

// Temporal passes count into the pass's own record, published when the pass ends, while motion
// blur passes add straight to the shared statistics. The weapon counter overlaps the others: a
// rigid weapon surface in motion blur mode adds one to MB_OWN_RIGID and one to MB_OWN_WEAPON.
void CountOwnership(int blurIndex, int temporalKind, bool weapon) {
	if (rbMotionVectorPerPixelOwnership) {
		if (temporalKind == RB_SURFACE_MOTION_RIGID) {
			rbMotionVectorOwnership.rigid++;
		} else if (temporalKind == RB_SURFACE_MOTION_POSED) {
			rbMotionVectorOwnership.posed++;
		}
		if (weapon) {
			rbMotionVectorOwnership.weapon++;
		}
		return;
	}
	motionBlurStats_s &stats = R_TemporalPresentation_MotionBlurStats();
	stats.ownership[blurIndex]++;
	if (weapon && blurIndex != MB_OWN_WEAPON_STILL && blurIndex != MB_OWN_CAMERA_FALLBACK) {
		stats.ownership[MB_OWN_WEAPON]++;
	}
}

void CountMissed() {
	// This flag is what makes the pass report itself incomplete, in both modes.
	rbMotionVectorMissedSurface = true;
	if (rbMotionVectorPerPixelOwnership) {
		rbMotionVectorOwnership.missed++;
	} else {
		R_TemporalPresentation_MotionBlurStats().ownership[MB_OWN_CAMERA_FALLBACK]++;
	}
}

// The surface's geometry through its ambient cache, with the material's culling.
void DrawSurfaceGeometry(const drawSurf_s *surf) {
	const srfTriangles_s *tri = surf->triangles;
	GL_Cull(surf->surfMaterial != nullptr ? surf->surfMaterial->GetCullType() : CULL_FRONT);
	const unsigned char *base = static_cast<const unsigned char *>(vertexCache.Position(tri->vertexCacheEntry));
	// glVertexPointer records the array buffer bound at the moment of its call, so this bind must
	// come first. It also replaces the previous-position buffer that a posed surface has just
	// bound, whose pointer is already recorded.
	vertexCache.BindArrayBuffer(static_cast<uint32_t>(tri->vertexCacheEntry->bufferName));
	glVertexPointer(3, GL_FLOAT, sizeof(kaDrawVert), R_VertexCacheOffset(base, offsetof(kaDrawVert, xyz)));
	RB_DrawElementsWithCounters(tri);
	rbMotionVectorDrewSurface = true;
}

// Builds the matrix that takes object space to the previous frame's clip space; the current
// transform is the one loaded in the fixed-function matrices. The caller must have loaded the
// matching weapon or view projection first.
void DrawObjectMotion(const drawSurf_s *surf, const float previousModel[16], int kind, bool weapon) {
	const rbMotionBlurViewState_t &previous = *rbMotionVectorPreviousState;
	float projection[16];
	std::memcpy(projection, previous.projectionMatrix, sizeof(projection));
	if (weapon) {
		// The weapon is drawn with its own projection: its field of view (when it has one) and the
		// quartered depth term the weapon depth hack gives it.
		float weaponProjection[16];
		R_GetDepthHackProjectionMatrix(backEnd.viewDef, true, 0.0f, weaponProjection);
		const float *viewProjection = backEnd.viewDef->projectionMat;
		// With a field of view of its own, the weapon takes its current scale terms for the
		// previous frame too. Otherwise the previous view's terms stay, so a change of the view's
		// zoom still shows as motion.
		if (weaponProjection[0] != viewProjection[0] || weaponProjection[5] != viewProjection[5]) {
			projection[0] = weaponProjection[0];
			projection[5] = weaponProjection[5];
		}
		// Element 14 enters clip-space z alone, so this changes the previous depth and not the
		// previous x and y.
		projection[14] *= 0.25f;
	}
	float modelView[16], mvp[16];
	// The left factor applies first: object to world by the old model matrix, world to eye by the
	// old view, then the projection. Swapping the factors would give a different transform.
	myGlMultMatrix(previousModel, previous.worldModelViewMatrix, modelView);
	myGlMultMatrix(modelView, projection, mvp);
	SetPreviousModelViewProjection(mvp);
	// Leaving out the colour mask bits also reopens red, green and alpha, which a reactive surface
	// drawn before may have closed.
	GL_State(GLS_DEPTH_ALWAYS | GLS_NO_DEPTH_WRITE);
	// A posed surface without a buffer of previous positions is drawn as rigid: its entity's
	// motion is kept, its change of pose is not.
	const bool posed = kind == RB_SURFACE_MOTION_POSED && surf->previousPositions != nullptr;
	SetMotionMode(posed ? 1.0f : 0.0f, 0.0f);
	if (posed) {
		// The previous positions reach the program as unit 1's coordinates, from their own buffer.
		GL_SelectTexture(1);
		// The same indices fetch both arrays, so entry i here must be the previous position of
		// vertex i in the ambient cache. The entries are three packed floats, hence the stride of
		// 12 bytes.
		vertexCache.BindArrayBuffer(static_cast<uint32_t>(surf->previousPositions->bufferName));
		glEnableClientState(GL_TEXTURE_COORD_ARRAY);
		glTexCoordPointer(3, GL_FLOAT, 12, vertexCache.Position(surf->previousPositions));
		GL_SelectTexture(0);
	}
	DrawSurfaceGeometry(surf);
	// Left enabled, the array would be read by the next surface with the indices of another mesh.
	if (posed) {
		GL_SelectTexture(1);
		glDisableClientState(GL_TEXTURE_COORD_ARRAY);
		GL_SelectTexture(0);
	}
}

// Passes the current transform as the previous one, so the weapon's motion comes out as zero. Its
// pixels are then owned by that zero motion and do not take the camera's reprojection.
void DrawStillWeapon(const drawSurf_s *surf) {
	float projection[16], mvp[16];
	R_GetDepthHackProjectionMatrix(backEnd.viewDef, true, 0.0f, projection);
	myGlMultMatrix(surf->entity->modelViewMat, projection, mvp);
	SetPreviousModelViewProjection(mvp);
	GL_State(GLS_DEPTH_ALWAYS | GLS_NO_DEPTH_WRITE);
	SetMotionMode(0.0f, 0.0f);
	DrawSurfaceGeometry(surf);
}

void DrawReactive(const drawSurf_s *surf, float strength) {
	// Blue alone stays writable, so motion and ownership already drawn at these pixels survive the
	// mark.
	GL_State(GLS_DEPTH_ALWAYS | GLS_NO_DEPTH_WRITE | GLS_NO_RED | GLS_NO_GREEN | GLS_NO_ALPHA);
	SetMotionMode(2.0f, strength);
	DrawSurfaceGeometry(surf);
}

// The surface's scissor, scaled from the view's viewport to the pass extent.
void SetPassScissor(const kaScreenRect &rect, int w, int h) {
	const kaScreenRect &viewport = backEnd.viewDef->viewportRect;
	// Rectangle bounds are inclusive, hence the + 1; the maximum keeps the divisions below from
	// meeting a zero or negative extent.
	const int vw = std::max(1, viewport.right - viewport.left + 1);
	const int vh = std::max(1, viewport.top - viewport.bottom + 1);
	const float sx = static_cast<float>(w) / static_cast<float>(vw);
	const float sy = static_cast<float>(h) / static_cast<float>(vh);
	const int x = std::min(std::max(static_cast<int>(rect.left * sx), 0), w - 1);
	const int y = std::min(std::max(static_cast<int>(rect.bottom * sy), 0), h - 1);
	// The low edge rounds down and the high edge rounds up, so partly covered pixels stay inside.
	// With a viewport 1280 wide and a pass 640 wide, columns 101 to 200 give x = 50 (from 50.5), X
	// = 101 (from 100.5) and a width of 51.
	const int X = static_cast<int>(std::ceil((rect.right + 1) * sx));
	const int Y = static_cast<int>(std::ceil((rect.top + 1) * sy));
	// An empty or inverted rectangle, or one outside the pass, still gets one pixel, because
	// glScissor rejects a negative size. Otherwise X is at least x + 1 and x at most w - 1, so the
	// difference is positive.
	const int width = X < x + 1 ? 1 : std::min(X, w) - x;
	const int height = Y < y + 1 ? 1 : std::min(Y, h) - y;
	glScissor(x, y, width, height);
}

// The velocity image and its render texture at w x h; false when either cannot be had.
bool EnsureVelocityTarget(int w, int h) {
	// Motion is stored in signed pixels, which a normalised format would clamp; nearest filtering
	// keeps neighbouring owners' motions from blending.
	rbMotionVectorImage = RB_TargetScratchImage("_motionVector", FMT_RGBA16F, w, h, 0, TF_NEAREST, TD_DEFAULT);
	if (rbMotionVectorImage == nullptr) {
		return false;
	}
	// The scratch lookup may return another image than last time, and a render texture over the
	// old one would draw where nobody reads. The creation below depends on the destroy call
	// leaving the pointer null.
	if (rbMotionVectorRenderTexture != nullptr && (rbMotionVectorRenderTexture->NumColorImages() == 0 ||
	                                               rbMotionVectorRenderTexture->GetColorImage(0) != rbMotionVectorImage)) {
		RB_DestroyScratchRenderTarget(rbMotionVectorRenderTexture);
	}
	if (rbMotionVectorRenderTexture == nullptr) {
		rbMotionVectorRenderTexture = tr.CreateRenderTexture(rbMotionVectorImage, nullptr, nullptr, nullptr);
		if (rbMotionVectorRenderTexture == nullptr) {
			return false;
		}
		rbMotionVectorRenderTexture->SetDebugLabel("motion vectors");
	}
	// The render texture's own extent: the scratch image may already have been remade at the new size.
	if (rbMotionVectorRenderTexture->GetWidth() != w || rbMotionVectorRenderTexture->GetHeight() != h) {
		if (!tr.ResizeRenderTexture(rbMotionVectorRenderTexture, w, h) || rbMotionVectorRenderTexture == nullptr) {
			return false;
		}
	}
	return rbMotionVectorRenderTexture->EnsureDeviceHandle() && !rbMotionVectorRenderTexture->IsFailed();
}

} // namespace

// On failure the state is left untouched, since both tests come before the first write.
bool RB_BuildMotionBlurViewState(rbMotionBlurViewState_t &state, int width, int height) {
	const viewDef_s *view = backEnd.viewDef;
	if (view == nullptr) {
		return false;
	}
	const float *p = view->projectionMat;
	// Both terms are divided by below; a value near zero would give huge or infinite
	// reconstruction factors.
	if (std::fabs(p[0]) <= 1e-5f || std::fabs(p[5]) <= 1e-5f) {
		return false;
	}
	state.world = view->world;
	state.mapName = view->world != nullptr ? view->world->GetMapName() : "";
	state.videoRestartCount = tr.videoRestartCount;
	state.width = width;
	state.height = height;
	state.time = view->request.time;
	state.fovX = view->request.fovX;
	state.fovY = view->request.fovY;
	for (int i = 0; i < 3; i++) {
		state.origin[i] = view->request.origin[i];
		for (int j = 0; j < 3; j++) {
			state.axis[i][j] = view->request.axis[i][j];
		}
	}
	// With clip w = -z, eye-space x is -z * (ndc x + P8) / P0, and y likewise with P9 and P5. A
	// symmetric 90 degree field has P0 = 1 and a factor of 1; at 60 degrees P0 is about 1.732 and
	// the factor about 0.577.
	const float reconstruct[4] = {1.0f / p[0], 1.0f / p[5], p[8], p[9]};
	const float project[4] = {p[0], p[5], p[8], p[9]};
	std::memcpy(state.reconstructInfo, reconstruct, sizeof(reconstruct));
	std::memcpy(state.projectInfo, project, sizeof(project));
	state.depthProjection[0] = p[10];
	state.depthProjection[1] = p[14];
	std::memcpy(state.projectionMatrix, p, sizeof(state.projectionMatrix));
	std::memcpy(state.worldModelViewMatrix, view->worldEntity.modelViewMat, sizeof(state.worldModelViewMatrix));
	// Jitter shifts P8 and P9 from frame to frame. Comparing the offsets without it keeps a steady
	// camera from looking like a changed projection; a view that records no such offset supplies
	// its projection's own terms.
	state.unjitteredOffset[0] = view->hasUnjitteredOffset ? view->unjitteredOffset[0] : p[8];
	state.unjitteredOffset[1] = view->hasUnjitteredOffset ? view->unjitteredOffset[1] : p[9];
	state.cut = view->request.alwaysUpdate && !view->temporalCapture;
	return true;
}

// World, map name, restart count, extent and the cut flag are not carried over, so decisions about
// those need the full state.
void RB_MotionBlurCameraSample(const rbMotionBlurViewState_t &state, motionBlurCameraSample_t &sample) {
	sample.time = state.time;
	std::memcpy(sample.origin, state.origin, sizeof(sample.origin));
	std::memcpy(sample.axis, state.axis, sizeof(sample.axis));
	sample.fovX = state.fovX;
	sample.fovY = state.fovY;
	sample.p0 = state.projectInfo[0];
	sample.p5 = state.projectInfo[1];
	sample.unjitteredP8 = state.unjitteredOffset[0];
	sample.unjitteredP9 = state.unjitteredOffset[1];
	sample.p10 = state.depthProjection[0];
	sample.p14 = state.depthProjection[1];
}

int RB_CompareMovingEntityHistory(const void *a, const void *b) {
	const int ia = static_cast<const rbMotionBlurEntityHistory_t *>(a)->entityIndex;
	const int ib = static_cast<const rbMotionBlurEntityHistory_t *>(b)->entityIndex;
	// Indices are never negative here, so the difference cannot overflow.
	return ia - ib;
}

// Refills the list from the surfaces' entities. Surfaces without an entity definition, with a
// negative index or belonging to a static world model leave no record, so a later lookup for them
// finds nothing.
void RB_CollectMovingEntityHistory(drawSurf_s **surfs, int count, kaList<rbMotionBlurEntityHistory_t> &list) {
	list.SetNum(0);
	for (int i = 0; surfs != nullptr && i < count; i++) {
		const drawSurf_s *surf = surfs[i];
		const viewEntity_s *space = surf != nullptr ? surf->entity : nullptr;
		const kaRenderEntityLocal *def = space != nullptr ? space->def : nullptr;
		if (def == nullptr || def->index < 0) {
			continue;
		}
		if (def->parms.hModel != nullptr && def->parms.hModel->IsStaticWorldModel()) {
			continue;
		}
		rbMotionBlurEntityHistory_t record;
		record.entityIndex = def->index;
		std::memcpy(record.modelMatrix, space->modelMat, sizeof(record.modelMatrix));
		list.Append(record);
	}
	// A list of none or one is already sorted and unique.
	if (list.Num() < 2) {
		return;
	}
	std::qsort(list.Ptr(), static_cast<size_t>(list.Num()), sizeof(rbMotionBlurEntityHistory_t),
	           RB_CompareMovingEntityHistory);
	// Compacts in place: kept never passes i, so no unread record is overwritten. Indices 7, 3, 7
	// sort to 3, 7, 7; the second 7 equals the last one kept and is dropped, leaving two. Which of
	// several equal records survives is not defined, as qsort is not stable.
	int kept = 1;
	for (int i = 1; i < list.Num(); i++) {
		if (list[i].entityIndex != list[kept - 1].entityIndex) {
			list[kept++] = list[i];
		}
	}
	list.SetNum(kept);
}

void RB_UpdateMotionBlurEntityHistory(drawSurf_s **surfs, int count) {
	RB_CollectMovingEntityHistory(surfs, count, rbMotionBlurNextEntityHistory);
	// The swap hands the old list's storage to the next collection. Pointers into the previous
	// list, such as a found record, must not be used after this.
	rbMotionBlurEntityHistory.Swap(rbMotionBlurNextEntityHistory);
	rbMotionBlurNextEntityHistory.SetNum(0);
}

// A binary search, so the list must be sorted by index as the collection leaves it. In 3, 7, 12 a
// search for 12 tries the middle entry 7, moves lo to 2 and hits. An empty list starts with hi =
// -1 and returns null at once. The result points into the list and lasts as long as its contents
// do.
const rbMotionBlurEntityHistory_t *RB_FindMovingEntityHistory(const kaList<rbMotionBlurEntityHistory_t> &list,
                                                              int entityIndex) {
	int lo = 0, hi = list.Num() - 1;
	while (lo <= hi) {
		const int mid = lo + (hi - lo) / 2;
		const int at = list[mid].entityIndex;
		if (at == entityIndex) {
			return &list[mid];
		}
		if (at < entityIndex) {
			lo = mid + 1;
		} else {
			hi = mid - 1;
		}
	}
	return nullptr;
}

// A surface with a previous record gets object motion in either mode. Without one, a temporal pass
// marks it reactive, while a motion blur pass draws it just when it is a weapon.
void RB_T_RenderMotionVectorSurface(const drawSurf_s *surf) {
	if (!rbMotionVectorPassRunning || surf == nullptr) {
		return;
	}
	const int kind = R_ScenePackets_TemporalSurfaceMotion(surf);
	if (kind == RB_SURFACE_MOTION_NONE) {
		return;
	}
	const viewEntity_s *space = surf->entity;
	const bool weapon = Weapon(space);
	// Makes sure of the vertex caches before anything is bound; a surface that cannot be had is
	// counted as missed wherever it would have been drawn.
	const bool ready = RB_EnsurePackedClassicDrawCaches(surf, false) && surf->triangles != nullptr &&
	                   surf->triangles->vertexCacheEntry != nullptr;
	const rbMotionBlurEntityHistory_t *found = nullptr;
	// Reactive surfaces skip the search and so never take the object motion path, even when their
	// entity has a record.
	if ((kind == RB_SURFACE_MOTION_RIGID || kind == RB_SURFACE_MOTION_POSED) && rbMotionVectorEntityHistory != nullptr &&
	    space != nullptr && space->def != nullptr) {
		found = RB_FindMovingEntityHistory(*rbMotionVectorEntityHistory, space->def->index);
	}

	if (found != nullptr) {
		if (!ready) {
			CountMissed();
			return;
		}
		// Must precede the draw, which takes its current projection and depth range from the
		// fixed-function state.
		BringWeaponStateInLine(weapon ? 1 : 0);
		DrawObjectMotion(surf, found->modelMatrix, kind, weapon);
		CountOwnership(kind == RB_SURFACE_MOTION_POSED ? MB_OWN_POSED : MB_OWN_RIGID, kind, weapon);
		return;
	}
	if (rbMotionVectorPerPixelOwnership) {
		if (!ready) {
			CountMissed();
			return;
		}
		// A moving entity seen for the first time has no previous transform: its pixels reject the
		// history instead.
		const float strength =
		    kind == RB_SURFACE_MOTION_REACTIVE ? R_ScenePackets_TemporalSurfaceReactiveStrength(surf) : 1.0f;
		BringWeaponStateInLine(weapon ? 1 : 0);
		DrawReactive(surf, strength);
		rbMotionVectorOwnership.reactive++;
		return;
	}
	// Nothing is drawn, so these pixels stay cleared and follow the camera. This is a chosen
	// fallback, not a miss, and leaves the pass complete.
	if (!weapon) {
		R_TemporalPresentation_MotionBlurStats().ownership[MB_OWN_CAMERA_FALLBACK]++;
		return;
	}
	if (!ready) {
		CountMissed();
		return;
	}
	BringWeaponStateInLine(1);
	DrawStillWeapon(surf);
	R_TemporalPresentation_MotionBlurStats().ownership[MB_OWN_WEAPON_STILL]++;
}

bool RB_MotionVectorPassDrewSurface() { return rbMotionVectorDrewSurface; }

bool RB_RenderMotionVectorBuffer(drawSurf_s **surfs, int count, const rbMotionBlurViewState_t &previous, int w, int h,
                                 kaImage *depthImage, const kaList<rbMotionBlurEntityHistory_t> &entityHistory,
                                 rbMotionVectorMode_t mode, bool *complete) {
	// 1-4.
	if (complete != nullptr) {
		*complete = false;
	}
	const viewDef_s *view = backEnd.viewDef;
	// The motion blur settings gate motion blur mode alone; a temporal pass runs whatever they
	// say.
	if ((mode == RB_MOTION_VECTOR_MOTION_BLUR && !ObjectVectorsOn()) || depthImage == nullptr || view == nullptr) {
		return false;
	}
	if (!rbMotionVectorStageInitialized) {
		RB_InitEffectStage(rbMotionVectorStage, "motionvectors.fs", motionVectorUniforms, 3, motionVectorSamplers, 1);
		rbMotionVectorStageInitialized = true;
	}
	if (!R_ValidateGLSLProgram(&rbMotionVectorStage) || w <= 0 || h <= 0) {
		return false;
	}
	// 5.
	if (!EnsureVelocityTarget(w, h)) {
		return false;
	}
	// 6.
	rbMotionVectorPreviousState = &previous;
	// The surface callback has no parameters for these, so they travel through file scope; both
	// references must stay valid until the pass returns.
	rbMotionVectorEntityHistory = &entityHistory;
	rbMotionVectorOwnership = temporalOwnershipStats_s{};
	rbMotionVectorOwnership.frame = backEnd.frameCount;
	rbMotionVectorPerPixelOwnership = mode == RB_MOTION_VECTOR_TEMPORAL;
	// Cleared before the target is bound, so a failed bind cannot leave the previous pass's image
	// marked usable.
	rbMotionVectorImageValid = false;
	rbMotionVectorDrewSurface = false;
	rbMotionVectorMissedSurface = false;
	rbMotionVectorWeaponState = -1;
	rbMotionVectorWidth = w;
	rbMotionVectorHeight = h;
	// 7.
	kaRenderTexture *const savedTarget = backEnd.currentRenderTargets[0];
	if (!rbMotionVectorRenderTexture->MakeCurrent()) {
		// The usual end of the pass is not reached from here, so the borrowed pointers are dropped
		// and the target restored on this path too.
		rbMotionVectorPreviousState = nullptr;
		rbMotionVectorEntityHistory = nullptr;
		RB_RestorePostProcessTarget(savedTarget, w, h);
		return false;
	}
	backEnd.currentRenderTargets[0] = rbMotionVectorRenderTexture;
	rbMotionVectorPassRunning = true;

	// 8.
	glViewport(0, 0, w, h);
	// glClear obeys the scissor and the colour mask, so the whole extent and all channels are
	// opened before it.
	glScissor(0, 0, w, h);
	GL_State(GLS_DEPTH_ALWAYS | GLS_NO_DEPTH_WRITE);
	// Zero in every channel means no motion, no reactive mark and no owner, which leaves the pixel
	// to the camera.
	glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
	glClear(GL_COLOR_BUFFER_BIT);
	glMatrixMode(GL_PROJECTION);
	glLoadMatrixf(view->projectionMat);
	glMatrixMode(GL_MODELVIEW);
	// The scene's depth reaches the program as a texture instead.
	glDisable(GL_DEPTH_TEST);
	glDisable(GL_STENCIL_TEST);

	// 9.
	GL_SelectTexture(0);
	depthImage->Bind();
	RB_UseEffectStageProgram(rbMotionVectorStage);
	const float viewportSize[2] = {static_cast<float>(w), static_cast<float>(h)};
	RB_SetEffectStageUniform(rbMotionVectorStage, MVU_VIEWPORT_SIZE, viewportSize);
	glEnableClientState(GL_VERTEX_ARRAY);
	glDisableClientState(GL_TEXTURE_COORD_ARRAY);
	glDisableClientState(GL_COLOR_ARRAY);
	SetMotionMode(0.0f, 0.0f);

	// 10-11.
	backEnd.currentSpace = nullptr;
	RB_SetSurfaceWinding(nullptr);
	backEnd.currentScissor.Clear();
	for (int i = 0; surfs != nullptr && i < count; i++) {
		const drawSurf_s *surf = surfs[i];
		// Skipped before any state changes, so surfaces without motion cost no matrix or scissor
		// load.
		if (surf == nullptr || R_ScenePackets_TemporalSurfaceMotion(surf) == RB_SURFACE_MOTION_NONE) {
			continue;
		}
		if (surf->entity != backEnd.currentSpace) {
			if (surf->entity != nullptr) {
				// The projection is handled per surface inside the callback; this loads just the
				// current object-to-eye matrix, once for each run of surfaces sharing an entity.
				glLoadMatrixf(surf->entity->modelViewMat);
			}
			backEnd.currentSpace = surf->entity;
			RB_SetSurfaceWinding(surf->entity);
		}
		if (r_useScissor.GetBool() && !surf->clipRect.Equals(backEnd.currentScissor)) {
			backEnd.currentScissor = surf->clipRect;
			SetPassScissor(surf->clipRect, w, h);
		}
		RB_T_RenderMotionVectorSurface(surf);
	}

	// 12.
	if (glUseProgramObjectARB != nullptr) {
		glUseProgramObjectARB(0);
	}
	GL_Cull(CULL_FRONT);
	GL_SelectTexture(0);
	globalImages->BindNull();
	glEnableClientState(GL_TEXTURE_COORD_ARRAY);
	GL_State(GLS_DEPTH_ALWAYS | GLS_NO_DEPTH_WRITE);
	// The last surface may have been a weapon, which leaves the range at half; later passes would
	// inherit it.
	glDepthRange(0.0, 1.0);
	// Copied because the flag is cleared just below, while the result still depends on the mode.
	const bool temporal = rbMotionVectorPerPixelOwnership;
	rbMotionVectorPassRunning = false;
	rbMotionVectorPreviousState = nullptr;
	rbMotionVectorEntityHistory = nullptr;
	rbMotionVectorPerPixelOwnership = false;
	rbMotionVectorWeaponState = -1;

	// 13.
	RB_RestorePostProcessTarget(savedTarget, w, h);
	glMatrixMode(GL_PROJECTION);
	// Replaces the weapon projection that the last surface may have left loaded.
	glLoadMatrixf(view->projectionMat);
	glMatrixMode(GL_MODELVIEW);

	// 14. An empty temporal image still says every pixel moved with the camera.
	const bool valid = rbMotionVectorDrewSurface || temporal;
	rbMotionVectorImageValid = valid;
	if (temporal) {
		// Set before the record is handed over, so the published counters carry the final answer.
		rbMotionVectorOwnership.complete = !rbMotionVectorMissedSurface;
		R_TemporalPresentation_RecordOwnership(rbMotionVectorOwnership);
	}
	if (complete != nullptr) {
		*complete = !rbMotionVectorMissedSurface;
	}
	return valid;
}

// The stored camera state keeps its old values, so readers must test the valid flag first. The
// temporal resolve's lists are not touched, and the shutter estimate has to be established anew.
void RB_ResetMotionBlurHistory() {
	rbMotionBlurHistoryValid = false;
	rbMotionVectorImageValid = false;
	rbMotionBlurEntityHistory.Clear();
	rbMotionBlurNextEntityHistory.Clear();
	rbMotionBlurShutter = rbMotionBlurShutter_t{};
}

void RB_ClearTemporalEntityHistory() {
	rbTemporalEntityHistory.Clear();
	rbTemporalNextEntityHistory.Clear();
	// The stamp goes with the lists; otherwise an emptied list could pass for the history of the
	// view and frame it was collected from.
	rbTemporalEntityHistoryGeneration = 0;
	rbTemporalEntityHistoryViewIdentity = 0;
	rbTemporalEntityHistoryFrame = -1;
}

void RB_ShutdownMotionVectors() {
	RB_ResetMotionBlurHistory();
	RB_ClearTemporalEntityHistory();
	// The reset above just marks the camera state invalid; assigning a fresh one also drops its
	// world pointer and map name.
	rbMotionBlurHistory = rbMotionBlurViewState_t{};
	RB_DestroyScratchRenderTarget(rbMotionVectorRenderTexture);
	// The image is merely forgotten here, unlike the render texture over it, which is destroyed
	// first; the next pass asks for the image again by name.
	rbMotionVectorImage = nullptr;
	rbMotionVectorPreviousState = nullptr;
	rbMotionVectorEntityHistory = nullptr;
	rbMotionVectorDrewSurface = false;
	rbMotionVectorMissedSurface = false;
	rbMotionVectorPassRunning = false;
}
