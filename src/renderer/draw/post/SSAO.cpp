/*
 * Draws screen-space ambient occlusion for the main scene view in OpenGL. Early in a view a depth
 * snapshot of the world surfaces is captured: at once, after the normal depth fill, or in a
 * private multisampled target that is copied out later. If the view holds PBR surfaces that the
 * native path owns, an occlusion field is prepared from it for their lighting to read, and the
 * late pass composites with that field. Otherwise the late pass computes occlusion itself and
 * blends it over the scene. The steps share globals stamped with frame number and view, and an
 * image counts only while its stamps match.
 */
#include "renderer/draw/post/SSAO.h"

#include <GL/glew.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "engine/common/Common.h"
#include "renderer/classic/BackEndState.h"
#include "renderer/classic/CelShading.h"
#include "renderer/classic/DrawSurfaces.h"
#include "renderer/classic/GLState.h"
#include "renderer/draw/DrawViewStandIns.h"
#include "renderer/draw/pbr/DrawPBR.h"
#include "renderer/draw/glsl/FullscreenPass.h"
#include "renderer/draw/glsl/GLSLStagePrograms.h"
#include "renderer/draw/present/WindowView.h"
#include "renderer/draw/view/DepthFill.h"
#include "renderer/draw/view/DrawView.h"
#include "renderer/draw/view/ViewCopies.h"
#include "renderer/images/Image.h"
#include "renderer/images/ImageManager.h"
#include "renderer/materials/Material.h"
#include "renderer/materials/RenderTexture.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderDevice.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/world/FrontEndRecords.h"
#include "renderer/world/view/ViewRecords.h"

extern kaCVar r_glSSAOReferenceSnapshot;
extern kaCVar r_glSSAOReferenceComposition;

// These image pointers refer to scratch images requested by name. Shutdown just drops the
// pointers, while the render textures are destroyed there.
kaImage *rbSSAOWorldDepthImage = nullptr;
kaImage *rbSSAOWorldDepthTargetImage = nullptr;
kaRenderTexture *rbSSAOWorldDepthRenderTexture = nullptr;
kaImage *rbSSAOClassicDepthImage = nullptr;
kaImage *rbSSAOFinalDepthImage = nullptr;
kaImage *rbSSAOFieldImage = nullptr;
kaRenderTexture *rbSSAOFieldRenderTexture = nullptr;
kaImage *rbSSAOOcclusionImage = nullptr;
kaRenderTexture *rbSSAOOcclusionRenderTexture = nullptr;
kaImage *rbSSAOFilterImage = nullptr;
kaRenderTexture *rbSSAOFilterRenderTexture = nullptr;

// Frame of the last usable world snapshot, or -1 for none. The size is stored too, because the
// late pass takes the snapshot only if it matches the viewport exactly.
int rbSSAOWorldDepthFrame = -1;
int rbSSAOWorldDepthWidth = 0;
int rbSSAOWorldDepthHeight = 0;
// Set while the snapshot still sits in the private multisampled target and has not been copied to
// its image. The rectangle holds left, bottom, width and height.
kaImage *rbSSAOWorldDepthPending = nullptr;
const viewDef_s *rbSSAOWorldDepthPendingView = nullptr;
int rbSSAOWorldDepthPendingFrame = -1;
int rbSSAOWorldDepthPendingRect[4] = {0, 0, 0, 0};
// View whose snapshot was split into classic and PBR surfaces with both depths available. Without
// it no indirect field is made.
const viewDef_s *rbSSAOIndirectView = nullptr;
// Validity stamps of the indirect field. The width and height are those of the whole scene target,
// not of the view's rectangle.
int rbSSAOFieldFrame = -1;
const viewDef_s *rbSSAOFieldView = nullptr;
int rbSSAOFieldWidth = 0;
int rbSSAOFieldHeight = 0;

bool rbSSAOStageInitialized = false;

namespace {

// Sort values the snapshot leaves out besides the post-process ones.
const float SSAO_SORT_POST_PROCESS = 100.0f;
const float SSAO_SORT_PORTAL_SKY = 1.0f;
// Smallest magnitude accepted for the two projection elements that the pass divides by.
const float SSAO_PROJECTION_EPSILON = 1e-5f;

// Each row gives a uniform's name and its number of floats. The rows are addressed through
// ssaoUniform_e, so both must keep the same order. The assert below compares only the count, so
// two swapped rows would still compile.
const rbEffectUniform_t ssaoUniforms[] = {
    {"invTexSize", 2},    {"projectionInfo", 4}, {"depthProjection", 2}, {"projectionScale", 1},
    {"ssaoRadius", 1},    {"ssaoBias", 1},       {"ssaoIntensity", 1},   {"ssaoPower", 1},
    {"ssaoMaxDistance", 1}, {"ssaoSampleCount", 1}, {"ssaoDebugView", 1}, {"ssaoMode", 1},
    {"fieldInvSize", 2},  {"ssaoMultiply", 1},   {"halfInfo", 4},        {"blurAxis", 2},
    {"aoInfo", 4},
};
const int SSAO_UNIFORMS = sizeof(ssaoUniforms) / sizeof(ssaoUniforms[0]);
enum ssaoUniform_e {
	SU_INV_TEX_SIZE,
	SU_PROJECTION_INFO,
	SU_DEPTH_PROJECTION,
	SU_PROJECTION_SCALE,
	SU_RADIUS,
	SU_BIAS,
	SU_INTENSITY,
	SU_POWER,
	SU_MAX_DISTANCE,
	SU_SAMPLE_COUNT,
	SU_DEBUG_VIEW,
	SU_MODE,
	SU_FIELD_INV_SIZE,
	SU_MULTIPLY,
	SU_HALF_INFO,
	SU_BLUR_AXIS,
	SU_AO_INFO,
};
static_assert(SU_AO_INFO == SSAO_UNIFORMS - 1, "the SSAO uniform table and its indices differ");

// Same order as the texture units RB_DrawSSAOPass fills: scene on 0, world depth on 1, finished
// depth on 2, classic depth on 3, occlusion or field on 4.
const char *const ssaoSamplers[] = {"Scene", "DepthBuffer", "FinalDepthBuffer", "ClassicDepthBuffer", "AOField"};
const int SSAO_SAMPLERS = 5;

// Indexed by R_SSAOMethod(), for the log line only.
const char *const ssaoMethodNames[] = {"SSAO", "HBAO", "GTAO", "reference"};

// Both edges are part of the rectangle, hence the + 1: left 0 and right 639 give a width of 640.
// For the height, top is the larger value.
int RectWidth(const kaScreenRect &r) { return r.right - r.left + 1; }
int RectHeight(const kaScreenRect &r) { return r.top - r.bottom + 1; }

// A size of zero gives 0 instead of a division by zero, which happens for a missing depth image or
// before a field exists.
float Inverse(int n) { return n > 0 ? 1.0f / static_cast<float>(n) : 0.0f; }

// RB_DrawSSAOPass takes the reciprocal of both elements without a test of its own, so the callers
// check them here first.
bool ProjectionUsable(const viewDef_s *view) {
	return std::fabs(view->projectionMat[0]) > SSAO_PROJECTION_EPSILON &&
	       std::fabs(view->projectionMat[5]) > SSAO_PROJECTION_EPSILON;
}

// Reads the material without a null test. Both callers run RB_SSAOWorldDepthSurfFilter first, and
// the short-circuit keeps null materials away.
bool OwnedPBRSurface(const drawSurf_s *surf) {
	return surf->surfMaterial->Pbr().hasPBR && RB_GLPBR_SurfaceOwned(surf);
}

// The pointer must supply as many floats as the table lists for that index.
void SetSSAOUniform(int index, const float *value) { RB_SetEffectStageUniform(rbSSAOStage, index, value); }
void SetSSAOUniform(int index, float value) { RB_SetEffectStageUniform(rbSSAOStage, index, &value); }

kaImage *WhiteOr(kaImage *image) { return image != nullptr ? image : globalImages->whiteImage; }

// Keeps backEnd.currentRenderTargets[0] in step with the bound framebuffer, since depth copies and
// the window test read that entry. A null target means the window, and a target that cannot be
// made current falls back to the window as well.
void MakeTargetCurrentAgain(kaRenderTexture *target) {
	backEnd.currentRenderTargets[0] = target;
	if (target == nullptr || !target->MakeCurrent()) {
		backEnd.currentRenderTargets[0] = nullptr;
		kaRenderTexture::BindNull();
		R_SetDefaultDrawAndReadBuffers();
	}
}

struct savedViewState_t {
	GLint viewport[4];
	GLint scissor[4];
	GLboolean scissorTest;
	GLfloat clearColor[4];
};

void SaveViewState(savedViewState_t &s) {
	glGetIntegerv(GL_VIEWPORT, s.viewport);
	glGetIntegerv(GL_SCISSOR_BOX, s.scissor);
	s.scissorTest = glIsEnabled(GL_SCISSOR_TEST);
	glGetFloatv(GL_COLOR_CLEAR_VALUE, s.clearColor);
}

// The clear colour is put back only on request, as only the field pass changes it.
void RestoreViewState(const savedViewState_t &s, bool clearColor) {
	glViewport(s.viewport[0], s.viewport[1], s.viewport[2], s.viewport[3]);
	glScissor(s.scissor[0], s.scissor[1], s.scissor[2], s.scissor[3]);
	if (s.scissorTest) {
		glEnable(GL_SCISSOR_TEST);
	} else {
		glDisable(GL_SCISSOR_TEST);
	}
	if (clearColor) {
		glClearColor(s.clearColor[0], s.clearColor[1], s.clearColor[2], s.clearColor[3]);
	}
}

// Makes rbSSAOStage the build of ssao.fs for one pass: its mode, and what else of its uniforms picks
// code (the occlusion's method, the composite's multiply and debug view) as constants.
bool SelectPassBuild(float mode, bool multiply) {
	// The stage is set up on first use, so any entry point may come first.
	if (!rbSSAOStageInitialized) {
		RB_InitSSAOStage();
	}
	// The mode travels as a float because it is also a uniform. Adding 0.5 before the cast rounds
	// to the nearest integer, so 2.9999 becomes 3 and not 2.
	const int m = static_cast<int>(mode + 0.5f);
	char defines[160];
	int length = std::snprintf(defines, sizeof(defines), "#define SSAO_MODE %d\n", m);
	// The method is added only for the modes that compute occlusion. The define text of a blur or
	// field pass therefore stays the same when the method changes.
	if (m == SSAO_MODE_SINGLE_PASS || m == SSAO_MODE_OCCLUSION) {
		length += std::snprintf(defines + length, sizeof(defines) - length, "#define SSAO_METHOD %d\n", R_SSAOMethod());
	}
	// A multiplying composite with the debug view off adds SSAO_MULTIPLY 1 and SSAO_DEBUG 0 after
	// the mode line.
	if (m == SSAO_MODE_SINGLE_PASS || m == SSAO_MODE_COMPOSITE) {
		std::snprintf(defines + length, sizeof(defines) - length, "#define SSAO_MULTIPLY %d\n#define SSAO_DEBUG %d\n",
		              multiply ? 1 : 0, r_ssaoDebug.GetBool() ? 1 : 0);
	}
	return RB_SelectEffectVariant(rbSSAOStage, rbSSAOVariants, defines);
}

// Whether the passes can draw: the occlusion's build, which every path but the single pass draws,
// links.
bool StageUsable() { return SelectPassBuild(SSAO_MODE_OCCLUSION, false); }

// The colour image the private snapshot target pairs with the scene target's depth.
kaImage *FirstColor(const kaRenderTexture *target) {
	return target->NumColorImages() > 0 ? target->GetColorImage(0) : nullptr;
}

// Makes the private multisampled depth target current for the snapshot; false: draw into the
// current depth buffer.
bool BeginPrivateSnapshotTarget(const viewDef_s *view, kaRenderTexture *sceneTarget) {
	// With the window as target, or with the reference snapshot requested, the caller draws into
	// the current depth buffer.
	if (sceneTarget == nullptr || r_glSSAOReferenceSnapshot.GetBool() || globalImages == nullptr) {
		return false;
	}
	kaImage *sceneDepth = sceneTarget->GetDepthImage();
	// A single-sampled scene depth needs no private target: the snapshot is drawn into it and
	// copied from there.
	if (sceneDepth == nullptr || sceneDepth->opts.numSamples <= 1) {
		return false;
	}
	// Another view of this frame owns what this target's depth holds.
	if (rbSceneTargetDepthViewFrame == backEnd.frameCount && rbSceneTargetDepthViewTarget == sceneTarget &&
	    rbSceneTargetDepthView != view) {
		return false;
	}
	// The private depth copies the scene depth's size, format and sample count. It is attached
	// beside the scene's colour image, and OpenGL requires the attachments of one framebuffer to
	// agree in sample count.
	const int width = sceneDepth->opts.width, height = sceneDepth->opts.height;
	rbSSAOWorldDepthTargetImage = RB_TargetScratchImage("_ssaoWorldDepthTarget", sceneDepth->opts.format, width, height,
	                                                    sceneDepth->opts.numSamples, TF_NEAREST, TD_DEPTH);
	if (rbSSAOWorldDepthTargetImage == nullptr) {
		return false;
	}
	kaImage *color = FirstColor(sceneTarget);
	kaRenderTexture *&target = rbSSAOWorldDepthRenderTexture;
	// The target is rebuilt when either attachment or the size has changed, for example after the
	// scene target was recreated with another resolution.
	if (target != nullptr &&
	    (target->GetDepthImage() != rbSSAOWorldDepthTargetImage || FirstColor(target) != color ||
	     target->GetWidth() != width || target->GetHeight() != height)) {
		RB_DestroyScratchRenderTarget(target);
	}
	if (target == nullptr) {
		target = tr.CreateRenderTexture(color, rbSSAOWorldDepthTargetImage, nullptr, nullptr);
		if (target == nullptr) {
			return false;
		}
		target->SetDebugLabel("_ssaoWorldDepthTarget");
	}
	if (!target->EnsureDeviceHandle() || target->GetDeviceHandle() == 0 || !target->MakeCurrent()) {
		return false;
	}
	// The entry is switched before the view is begun, so that the view setup and the later depth
	// copies work on the private target.
	backEnd.currentRenderTargets[0] = target;
	RB_BeginDrawingView();
	return true;
}

// Whether the depth fill of these surfaces draws what the world snapshot would: every surface it
// draws passes the snapshot's filter, and at least one does.
bool FillDrawsWorldAlone(drawSurf_s **surfs, int count) {
	// Takes a wall, a translucent window and a depth-hacked weapon. The wall is counted, the
	// window is skipped because the fill leaves it out too, and the weapon returns false since the
	// fill would draw it into the snapshot.
	int world = 0;
	for (int i = 0; surfs != nullptr && i < count; i++) {
		const drawSurf_s *surf = surfs[i];
		if (surf == nullptr || surf->triangles == nullptr) {
			continue;
		}
		if (RB_SSAOWorldDepthSurfFilter(surf)) {
			world++;
			continue;
		}
		// What the fill leaves out as well.
		const kaMaterial *material = surf->surfMaterial;
		if (material != nullptr && (!material->IsDrawn() || material->GetNumStages() <= 0 ||
		                            material->Coverage() == COVERAGE_TRANSLUCENT || surf->triangles->numIndexes <= 0)) {
			continue;
		}
		return false;
	}
	// With no world surface at all there is nothing to snapshot, so an empty list gives false.
	return world > 0;
}

// Set when the capture leaves the snapshot to the coming depth fill. RB_TakeDeferredSSAOWorldDepth
// consumes it and accepts it only for the same view and frame.
const viewDef_s *rbSSAOWorldDepthDeferredView = nullptr;
int rbSSAOWorldDepthDeferredFrame = -1;

// Declares the snapshot usable for this frame. On the private path this happens before the copy,
// and RB_ResolveSSAOWorldDepth takes it back if the copy fails.
void RecordWorldDepth(int width, int height) {
	rbSSAOWorldDepthFrame = backEnd.frameCount;
	rbSSAOWorldDepthWidth = width;
	rbSSAOWorldDepthHeight = height;
}

} // namespace

void RB_InitSSAOStage() {
	RB_InitEffectStage(rbSSAOStage, "ssao.fs", ssaoUniforms, SSAO_UNIFORMS, ssaoSamplers, SSAO_SAMPLERS);
	rbSSAOStageInitialized = true;
}

bool RB_SSAORequestedForCurrentView() {
	if (r_skipPostProcess.GetBool() || !r_ssao.GetBool() || !glConfig.hasGlsl ||
	    !RB_IsMainScenePostProcessView(backEnd.viewDef)) {
		return false;
	}
	// A radius or intensity of zero or less switches the effect off, including the depth snapshot.
	return r_ssaoRadius.GetFloat() > 0.0f && r_ssaoIntensity.GetFloat() > 0.0f;
}

// Decides which surfaces count as solid world for the occlusion. Effects, depth-hacked entities,
// translucent materials, GUIs, subviews, skies and entities tied to a particular view are left
// out, so they neither cast nor shape occlusion in the snapshot.
bool RB_SSAOWorldDepthSurfFilter(const drawSurf_s *surf) {
	if (surf == nullptr || surf->triangles == nullptr || surf->entity == nullptr || surf->surfMaterial == nullptr) {
		return false;
	}
	if ((surf->surfFlags & drawSurf_s::DSF_EFFECT) != 0) {
		return false;
	}
	const viewEntity_s *space = surf->entity;
	if (space->depthHackInView || space->modelDepthHack != 0.0f) {
		return false;
	}
	const kaMaterial *material = surf->surfMaterial;
	const float sort = material->GetSort();
	// The sort limits matter here: values from 100 up are post-process materials, while subview
	// and portal sky are matched by their exact value.
	if (material->GetNumStages() <= 0 || material->HasGui() || material->Coverage() == COVERAGE_TRANSLUCENT ||
	    sort >= SSAO_SORT_POST_PROCESS || sort == MATERIAL_SORT_SUBVIEW || sort == SSAO_SORT_PORTAL_SKY ||
	    material->SuppressInSubview() || material->IsPortalSky()) {
		return false;
	}
	const texCoordGen_t texgen = material->Texgen();
	if (texgen == TEXGEN_SKYBOX || texgen == TEXGEN_WOBBLE_SKY) {
		return false;
	}
	// An entity without a def has no render parameters to test and passes this step.
	if (space->def != nullptr) {
		const renderEntity_s &parms = space->def->parms;
		if (parms.remoteView != nullptr || parms.onlyInViewId != 0 || parms.weaponInViewId != 0 ||
		    parms.depthHack != 0.0f) {
			return false;
		}
	}
	return true;
}

// This filter and the native PBR one below split the world surfaces into two disjoint halves.
// Filling with both draws the same set as filling once with RB_SSAOWorldDepthSurfFilter.
bool RB_SSAOClassicWorldDepthSurfFilter(const drawSurf_s *surf) {
	return RB_SSAOWorldDepthSurfFilter(surf) && !OwnedPBRSurface(surf);
}

bool RB_SSAONativePBRWorldDepthSurfFilter(const drawSurf_s *surf) {
	return RB_SSAOWorldDepthSurfFilter(surf) && OwnedPBRSurface(surf);
}

// With compare mode on, a plain sampler would not return the stored depth, so it is switched off.
// The luminance mode puts the depth in red, green and blue alike. Both settings stay on the
// texture object.
void RB_BindDepthImageAsValues(kaImage *image) {
	image->Bind();
	glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_COMPARE_MODE, GL_NONE);
	glTexParameteri(GL_TEXTURE_2D, GL_DEPTH_TEXTURE_MODE, GL_LUMINANCE);
}

// The caller's pointer is overwritten even when the request fails, so it never keeps an older
// image of another size. A size below 1 returns null and leaves the pointer alone.
kaImage *RB_EnsureSSAODepthScratchImage(kaImage *&image, const char *name, int width, int height) {
	if (globalImages == nullptr || width < 1 || height < 1) {
		return nullptr;
	}
	image = RB_TargetScratchImage(name, FMT_DEPTH, width, height, 0, TF_NEAREST, TD_DEPTH);
	return image;
}

bool RB_EnsureSSAOTarget(kaImage *&image, kaRenderTexture *&renderTexture, const char *name, int width, int height) {
	if (width < 1 || height < 1) {
		return false;
	}
	return RB_EnsureScratchRenderTarget(name, name, image, renderTexture, width, height, TF_NEAREST);
}

// Brings the fixed-function state back to a known base after the filtered depth fills, which draw
// with materials and may use several texture units.
void RB_RestoreAfterSSAOWorldDepthCapture() {
	RB_FullscreenPassUnbindPrograms();
	glDisable(GL_ALPHA_TEST);
	glDisable(GL_SAMPLE_ALPHA_TO_COVERAGE);
	glDisable(GL_POLYGON_OFFSET_FILL);
	glDisableClientState(GL_COLOR_ARRAY);
	glDisableClientState(GL_NORMAL_ARRAY);
	for (int unit = RB_FullscreenPassUnits() - 1; unit >= 0; unit--) {
		GL_SelectTexture(unit);
		RB_ClearUnitTexGenAndMatrix();
		GL_TexEnv(GL_MODULATE);
		if (globalImages != nullptr) {
			globalImages->BindNull();
		}
		// Unit 0 keeps its texture coordinate array, which is enabled again below together with
		// the vertex array.
		if (unit != 0) {
			glDisableClientState(GL_TEXTURE_COORD_ARRAY);
		}
	}
	GL_SelectTexture(0);
	glEnableClientState(GL_VERTEX_ARRAY);
	glEnableClientState(GL_TEXTURE_COORD_ARRAY);
	glColor4f(1.0f, 1.0f, 1.0f, 1.0f);
	// The calls above change GL directly, past the tracked state. This makes the next GL_State set
	// everything instead of skipping what it believes is unchanged.
	backEnd.forceGlState = 1;
}

// Takes the world depth in one of three ways: deferred to the depth fill that follows, drawn into
// a private multisampled target, or drawn into the current depth buffer and copied at once. All
// records are cleared first, so every early return leaves no snapshot or field that a later step
// could take for valid.
void RB_CaptureSSAOWorldDepthImage(drawSurf_s **surfs, int count, bool depthFillFollows) {
	rbSSAOWorldDepthDeferredView = nullptr;
	rbSSAOWorldDepthDeferredFrame = -1;
	rbSSAOWorldDepthPending = nullptr;
	rbSSAOWorldDepthPendingView = nullptr;
	rbSSAOWorldDepthPendingFrame = -1;
	std::fill(std::begin(rbSSAOWorldDepthPendingRect), std::end(rbSSAOWorldDepthPendingRect), 0);
	rbSSAOWorldDepthFrame = -1;
	rbSSAOWorldDepthWidth = 0;
	rbSSAOWorldDepthHeight = 0;
	rbSSAOIndirectView = nullptr;
	rbSSAOFieldFrame = -1;
	rbSSAOFieldView = nullptr;

	const viewDef_s *view = backEnd.viewDef;
	if (!RB_SSAORequestedForCurrentView() || globalImages == nullptr || view == nullptr) {
		return;
	}
	const kaScreenRect &viewport = view->viewportRect;
	const int width = RectWidth(viewport), height = RectHeight(viewport);
	// The image is made before the choice of path, because the deferred copy relies on it and does
	// not create it.
	if (RB_EnsureSSAODepthScratchImage(rbSSAOWorldDepthImage, "_ssaoWorldDepth", width, height) == nullptr) {
		return;
	}
	RB_LogComment("---------- RB_CaptureSSAOWorldDepthImage ----------\n");

	kaRenderTexture *const previous = backEnd.currentRenderTargets[0];
	// A single-sampled depth the fill is about to lay down with the world alone is the snapshot
	// itself: it is copied once the fill is done. The split and the multisampled target need their
	// own draws.
	const kaImage *sceneDepth = previous != nullptr ? previous->GetDepthImage() : nullptr;
	// No target means the window, which counts as single-sampled here. A target without a depth
	// image does not.
	const bool singleSampled = previous == nullptr || (sceneDepth != nullptr && sceneDepth->opts.numSamples <= 1);
	if (depthFillFollows && view->entities != nullptr && singleSampled && !r_glSSAOReferenceSnapshot.GetBool() &&
	    FillDrawsWorldAlone(surfs, count)) {
		// A split needs a copy between the classic and the PBR draws, which one ordinary fill
		// cannot offer. A single owned PBR surface therefore rules out deferring, unless cel world
		// outlines are on, which disable the split.
		bool split = false;
		for (int i = 0; !R_CelWorldOutlineEnabled() && surfs != nullptr && i < count && !split; i++) {
			split = RB_SSAONativePBRWorldDepthSurfFilter(surfs[i]);
		}
		if (!split) {
			rbSSAOWorldDepthDeferredView = view;
			rbSSAOWorldDepthDeferredFrame = backEnd.frameCount;
			return;
		}
	}
	const bool privateTarget = BeginPrivateSnapshotTarget(view, previous);

	// The private target shares the scene's colour image, and the other path draws into the scene
	// target itself, so colour writes must be off during the fills.
	glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
	bool snapshot = false;
	bool split = false;
	if (!R_CelWorldOutlineEnabled()) {
		for (int i = 0; surfs != nullptr && i < count && !split; i++) {
			split = RB_SSAONativePBRWorldDepthSurfFilter(surfs[i]);
		}
	}
	// Without the classic image the capture falls back to one plain fill. The view then gets no
	// indirect field, but the late pass still works.
	if (split && RB_EnsureSSAODepthScratchImage(rbSSAOClassicDepthImage, "_ssaoClassicDepth", width, height) == nullptr) {
		split = false;
	}
	// The order carries the result. The classic surfaces are filled and copied first, then the PBR
	// surfaces are added to the same buffer, which ends up holding the whole world for the second
	// copy.
	if (split) {
		const int classic = RB_STD_FillDepthBufferFiltered(surfs, count, RB_SSAOClassicWorldDepthSurfFilter);
		// Without the classic depth the field would tell the surfaces apart by a stale image.
		const bool classicCopied =
		    rbSSAOClassicDepthImage->CopyDepthbuffer(viewport.left, viewport.bottom, width, height);
		const int pbr = RB_STD_FillDepthBufferFiltered(surfs, count, RB_SSAONativePBRWorldDepthSurfFilter);
		glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
		snapshot = classic + pbr > 0;
		if (snapshot && classicCopied) {
			rbSSAOIndirectView = view;
		}
	} else {
		snapshot = RB_STD_FillDepthBufferFiltered(surfs, count, RB_SSAOWorldDepthSurfFilter) > 0;
		glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
	}

	// The copy out of the private target is put off until a pass needs it. The rectangle is stored
	// now, together with view and frame, so the later copy does not depend on the state at that
	// time.
	if (snapshot && privateTarget) {
		rbSSAOWorldDepthPending = rbSSAOWorldDepthImage;
		rbSSAOWorldDepthPendingView = view;
		rbSSAOWorldDepthPendingFrame = backEnd.frameCount;
		rbSSAOWorldDepthPendingRect[0] = viewport.left;
		rbSSAOWorldDepthPendingRect[1] = viewport.bottom;
		rbSSAOWorldDepthPendingRect[2] = width;
		rbSSAOWorldDepthPendingRect[3] = height;
		RecordWorldDepth(width, height);
	} else if (snapshot) {
		// Here the snapshot lies in the scene's own depth buffer, so it must be copied before
		// anything else is drawn there. If that fails, the split is withdrawn too, as the field
		// needs both depths.
		if (rbSSAOWorldDepthImage->CopyDepthbuffer(viewport.left, viewport.bottom, width, height)) {
			RecordWorldDepth(width, height);
		} else {
			rbSSAOIndirectView = nullptr;
		}
	}

	// The scene target comes back before the state reset and the new RB_BeginDrawingView, so that
	// the view is begun on the scene target and not on the private one.
	if (privateTarget) {
		MakeTargetCurrentAgain(previous);
	}
	RB_RestoreAfterSSAOWorldDepthCapture();
	RB_BeginDrawingView();
}

// Has to run after the depth fill and before other surfaces write depth. The record is cleared
// whether or not it matches, so it is used at most once. If the copy fails, the frame stamp stays
// -1 and the late pass uses the current depth instead.
void RB_TakeDeferredSSAOWorldDepth() {
	const viewDef_s *view = backEnd.viewDef;
	const bool deferred = view != nullptr && rbSSAOWorldDepthDeferredView == view &&
	                      rbSSAOWorldDepthDeferredFrame == backEnd.frameCount && rbSSAOWorldDepthImage != nullptr;
	rbSSAOWorldDepthDeferredView = nullptr;
	rbSSAOWorldDepthDeferredFrame = -1;
	if (!deferred) {
		return;
	}
	const kaScreenRect &viewport = view->viewportRect;
	const int width = RectWidth(viewport), height = RectHeight(viewport);
	if (rbSSAOWorldDepthImage->CopyDepthbuffer(viewport.left, viewport.bottom, width, height)) {
		RecordWorldDepth(width, height);
	}
}

// Copies the private target's depth into the snapshot image. Both the field and the late pass call
// it; the pending pointer is cleared first, so the second call in a view does nothing.
void RB_ResolveSSAOWorldDepth() {
	kaImage *image = rbSSAOWorldDepthPending;
	rbSSAOWorldDepthPending = nullptr;
	if (image == nullptr || rbSSAOWorldDepthRenderTexture == nullptr || rbSSAOWorldDepthPendingView != backEnd.viewDef ||
	    rbSSAOWorldDepthPendingFrame != backEnd.frameCount) {
		return;
	}
	// The copy reads the depth of the back end's current target; the bound framebuffer stays.
	kaRenderTexture *const saved = backEnd.currentRenderTargets[0];
	backEnd.currentRenderTargets[0] = rbSSAOWorldDepthRenderTexture;
	const int *rect = rbSSAOWorldDepthPendingRect;
	if (!image->CopyDepthbuffer(rect[0], rect[1], rect[2], rect[3])) {
		// An unfilled image would darken the scene with whatever it held before.
		rbSSAOWorldDepthFrame = -1;
	}
	backEnd.currentRenderTargets[0] = saved;
}

// Renders occlusion into rbSSAOOcclusionImage, at full or half size, and blurs it if filtering is
// on. It fills halfInfo with the occlusion size followed by the view size. On false the image must
// not be used, even though halfInfo may already be written.
bool RB_DrawSSAOOcclusion(kaImage *depth, kaImage *finalDepth, int width, int height, float *halfInfo) {
	if (!StageUsable()) {
		return false;
	}
	const bool half = R_SSAOHalfResolution();
	// Half sizes round up so that an odd last row or column is still covered: 1281 x 721 becomes
	// 641 x 361.
	const int occlusionWidth = half ? (width + 1) / 2 : width, occlusionHeight = half ? (height + 1) / 2 : height;
	if (!RB_EnsureSSAOTarget(rbSSAOOcclusionImage, rbSSAOOcclusionRenderTexture, "_ssaoOcclusion", occlusionWidth,
	                         occlusionHeight) ||
	    !RB_EnsureSSAOTarget(rbSSAOFilterImage, rbSSAOFilterRenderTexture, "_ssaoOcclusionFilter", occlusionWidth,
	                         occlusionHeight)) {
		return false;
	}
	halfInfo[0] = static_cast<float>(occlusionWidth);
	halfInfo[1] = static_cast<float>(occlusionHeight);
	halfInfo[2] = static_cast<float>(width);
	halfInfo[3] = static_cast<float>(height);

	savedViewState_t saved;
	SaveViewState(saved);
	kaRenderTexture *const previous = backEnd.currentRenderTargets[0];
	// Draws one pass over the whole of a target. It reports failure only if the target cannot be
	// made current, since RB_DrawSSAOPass returns nothing.
	const auto drawInto = [&](kaRenderTexture *target, float mode, kaImage *aoField, const float *axis) {
		if (!target->MakeCurrent()) {
			return false;
		}
		backEnd.currentRenderTargets[0] = target;
		glViewport(0, 0, occlusionWidth, occlusionHeight);
		RB_DrawSSAOPass(mode, nullptr, depth, finalDepth, nullptr, aoField, occlusionWidth, occlusionHeight,
		                occlusionWidth, occlusionHeight, false, halfInfo, true, axis);
		return true;
	};
	bool drawn = drawInto(rbSSAOOcclusionRenderTexture, SSAO_MODE_OCCLUSION, nullptr, nullptr);
	// The horizontal blur writes to the filter image and the vertical one writes back, so the
	// result is in rbSSAOOcclusionImage with or without filtering. The second target is needed
	// because a texture cannot be reliably sampled while it is being rendered to.
	if (drawn && R_SSAOFiltered()) {
		const float horizontal[2] = {1.0f, 0.0f}, vertical[2] = {0.0f, 1.0f};
		drawn = drawInto(rbSSAOFilterRenderTexture, SSAO_MODE_BLUR, rbSSAOOcclusionImage, horizontal) &&
		        drawInto(rbSSAOOcclusionRenderTexture, SSAO_MODE_BLUR, rbSSAOFilterImage, vertical);
	}
	// Reached after a failed pass as well, so the caller gets its target, viewport and scissor
	// back in both cases.
	MakeTargetCurrentAgain(previous);
	RestoreViewState(saved, false);
	return drawn;
}

// Draws one quad of the given mode into the current target. Images may be null: white stands in
// for the scene, the occlusion and the first two depths, and the finished depth for a missing
// classic depth. The callers must have checked the projection.
void RB_DrawSSAOPass(float mode, kaImage *scene, kaImage *depth, kaImage *finalDepth, kaImage *classicDepth,
                     kaImage *aoField, int width, int height, int textureWidth, int textureHeight, bool multiply,
                     const float *halfInfo, bool fullTarget, const float *blurAxis) {
	const viewDef_s *view = backEnd.viewDef;
	if (fullTarget) {
		RB_BeginFullscreenPostProcessPass(0, 0, width, height);
	} else {
		// The clip rectangle is relative to the viewport, so the two are added: a viewport
		// starting at 100 with a clip starting at 20 begins at 120.
		const kaScreenRect &viewport = view->viewportRect, &scissor = view->clipRect;
		backEnd.currentScissor = scissor;
		// The window's rectangle is offset as its viewport is (a tiled screenshot).
		const bool window = backEnd.currentRenderTargets[0] == nullptr;
		const int offsetX = window ? tr.viewportOffset[0] : 0, offsetY = window ? tr.viewportOffset[1] : 0;
		RB_BeginFullscreenPostProcessPass(viewport.left + scissor.left + offsetX, viewport.bottom + scissor.bottom + offsetY,
		                                  RectWidth(scissor), RectHeight(scissor));
	}
	GL_SelectTexture(0);
	// The blend computes output times destination, so an output of 1 leaves a pixel alone and 0.5
	// halves it. The scene need not be copied or sampled, and white is bound in its place.
	if (multiply) {
		GL_State(GLS_SRC_DST_COLOR | GLS_DST_ZERO | GLS_NO_DEPTH_WRITE | GLS_DEPTH_ALWAYS);
		globalImages->whiteImage->Bind();
	} else {
		WhiteOr(scene)->Bind();
	}
	kaImage *const depths[3] = {depth, finalDepth, classicDepth != nullptr ? classicDepth : finalDepth};
	for (int i = 0; i < 3; i++) {
		GL_SelectTexture(i + 1);
		if (depths[i] != nullptr) {
			RB_BindDepthImageAsValues(depths[i]);
		} else {
			globalImages->whiteImage->Bind();
		}
	}
	GL_SelectTexture(4);
	WhiteOr(aoField)->Bind();
	GL_SelectTexture(0);
	// Without a usable build the pass is closed and nothing is drawn, so the target keeps its
	// contents.
	if (!SelectPassBuild(mode, multiply)) {
		RB_EndFullscreenPostProcessPass(4);
		return;
	}
	RB_UseEffectStageProgram(rbSSAOStage);

	// The matrix is column-major. Elements 0 and 5 scale x and y, 8 and 9 shift an off-centre
	// frustum, and 10 and 14 map eye-space z to depth. Together they let the shader turn a pixel
	// and its depth back into an eye-space position.
	const float *P = view->projectionMat;
	const int depthWidth = depth != nullptr ? depth->opts.width : 0, depthHeight = depth != nullptr ? depth->opts.height : 0;
	const float invTexSize[2] = {Inverse(depthWidth), Inverse(depthHeight)};
	const float projectionInfo[4] = {1.0f / P[0], 1.0f / P[5], P[8], P[9]};
	const float depthProjection[2] = {P[10], P[14]};
	SetSSAOUniform(SU_INV_TEX_SIZE, invTexSize);
	SetSSAOUniform(SU_PROJECTION_INFO, projectionInfo);
	SetSSAOUniform(SU_DEPTH_PROJECTION, depthProjection);
	// Pixels covered by one unit at distance 1. A depth image 1080 high and a P[5] of 1.5 give
	// 810, so a radius of 16 at distance 162 spans 80 pixels.
	SetSSAOUniform(SU_PROJECTION_SCALE, 0.5f * static_cast<float>(depthHeight) * std::fabs(P[5]));
	SetSSAOUniform(SU_RADIUS, r_ssaoRadius.GetFloat());
	SetSSAOUniform(SU_BIAS, r_ssaoBias.GetFloat());
	SetSSAOUniform(SU_INTENSITY, r_ssaoIntensity.GetFloat());
	SetSSAOUniform(SU_POWER, r_ssaoPower.GetFloat());
	SetSSAOUniform(SU_MAX_DISTANCE, r_ssaoMaxDistance.GetFloat());
	// Held between 4 and 32: a setting of 2 becomes 4, and 64 becomes 32.
	SetSSAOUniform(SU_SAMPLE_COUNT, static_cast<float>(std::min(std::max(r_ssaoSamples.GetInteger(), 4), 32)));
	SetSSAOUniform(SU_DEBUG_VIEW, r_ssaoDebug.GetBool() ? 1.0f : 0.0f);
	SetSSAOUniform(SU_MODE, mode);
	const float fieldInvSize[2] = {Inverse(rbSSAOFieldWidth), Inverse(rbSSAOFieldHeight)};
	SetSSAOUniform(SU_FIELD_INV_SIZE, fieldInvSize);
	SetSSAOUniform(SU_MULTIPLY, multiply ? 1.0f : 0.0f);
	// Uniforms keep their values between draws, so each pass sets all of them, with neutral values
	// where the caller gave none.
	const float noHalf[4] = {1.0f, 1.0f, 1.0f, 1.0f};
	SetSSAOUniform(SU_HALF_INFO, halfInfo != nullptr ? halfInfo : noHalf);
	const float noAxis[2] = {0.0f, 0.0f};
	SetSSAOUniform(SU_BLUR_AXIS, blurAxis != nullptr ? blurAxis : noAxis);
	float aoInfo[4];
	R_SSAOMethodInfo(view->temporalJittered, aoInfo);
	SetSSAOUniform(SU_AO_INFO, aoInfo);

	RB_DrawFullscreenPostProcessQuad(width, height, textureWidth, textureHeight);
	RB_EndFullscreenPostProcessPass(4);
}

// Builds the occlusion field for the view's PBR lighting. It needs a split snapshot of this view
// and frame and a scene target other than the window. It must run once the scene depth is laid
// down and before that lighting reads the field.
void RB_PrepareSSAOIndirectField() {
	rbSSAOFieldFrame = -1;
	rbSSAOFieldView = nullptr;
	const viewDef_s *view = backEnd.viewDef;
	kaRenderTexture *const sceneTarget = backEnd.currentRenderTargets[0];
	if (view == nullptr || rbSSAOIndirectView != view || rbSSAOWorldDepthFrame != backEnd.frameCount ||
	    rbSSAOWorldDepthImage == nullptr || rbSSAOClassicDepthImage == nullptr || sceneTarget == nullptr) {
		return;
	}
	if (!StageUsable()) {
		return;
	}
	const kaScreenRect &viewport = view->viewportRect;
	const int width = RectWidth(viewport), height = RectHeight(viewport);
	if (width != rbSSAOWorldDepthWidth || height != rbSSAOWorldDepthHeight || !ProjectionUsable(view)) {
		return;
	}
	RB_ResolveSSAOWorldDepth();
	// Taken while the scene target is still current, because the copy reads the depth of the back
	// end's current target.
	if (RB_EnsureSSAODepthScratchImage(rbSSAOFinalDepthImage, "_ssaoFinalDepth", width, height) == nullptr ||
	    !rbSSAOFinalDepthImage->CopyDepthbuffer(viewport.left, viewport.bottom, width, height)) {
		return;
	}
	// The field is as large as the whole scene target, so a fragment's window position times the
	// inverse size addresses it directly, even when the view covers only part of the target.
	kaImage *sized = FirstColor(sceneTarget) != nullptr ? FirstColor(sceneTarget) : sceneTarget->GetDepthImage();
	const int fieldWidth = sized != nullptr ? sized->opts.width : 0, fieldHeight = sized != nullptr ? sized->opts.height : 0;
	if (fieldWidth < 1 || fieldHeight < 1 ||
	    !RB_EnsureSSAOTarget(rbSSAOFieldImage, rbSSAOFieldRenderTexture, "_ssaoField", fieldWidth, fieldHeight)) {
		return;
	}
	RB_LogComment("---------- RB_PrepareSSAOIndirectField ----------\n");
	float halfInfo[4];
	if (!RB_DrawSSAOOcclusion(rbSSAOWorldDepthImage, rbSSAOFinalDepthImage, width, height, halfInfo)) {
		return;
	}

	savedViewState_t saved;
	SaveViewState(saved);
	if (!rbSSAOFieldRenderTexture->MakeCurrent()) {
		MakeTargetCurrentAgain(sceneTarget);
		return;
	}
	backEnd.currentRenderTargets[0] = rbSSAOFieldRenderTexture;
	// Same viewport as in the scene target, so the field's pixels line up with the scene's.
	glViewport(saved.viewport[0], saved.viewport[1], saved.viewport[2], saved.viewport[3]);
	// The scissor would limit the clear, and pixels outside the view's rectangle would keep values
	// from an earlier frame.
	glDisable(GL_SCISSOR_TEST);
	glClearColor(1.0f, 1.0f, 0.0f, 1.0f);
	glClear(GL_COLOR_BUFFER_BIT);

	// Set before the draw, because RB_DrawSSAOPass derives a uniform from them.
	rbSSAOFieldWidth = fieldWidth;
	rbSSAOFieldHeight = fieldHeight;
	RB_DrawSSAOPass(SSAO_MODE_FIELD, globalImages->whiteImage, rbSSAOWorldDepthImage, rbSSAOFinalDepthImage,
	                rbSSAOClassicDepthImage, rbSSAOOcclusionImage, width, height, rbSSAOWorldDepthImage->opts.width,
	                rbSSAOWorldDepthImage->opts.height, false, halfInfo, false, nullptr);

	MakeTargetCurrentAgain(sceneTarget);
	RestoreViewState(saved, true);
	// The fullscreen pass uses its own projection, so the view's matrix is loaded again for the
	// surfaces that follow.
	glMatrixMode(GL_PROJECTION);
	glLoadMatrixf(view->projectionMat);
	glMatrixMode(GL_MODELVIEW);
	backEnd.forceGlState = 1;
	// Stamped last, so every early return above leaves the field invalid.
	rbSSAOFieldFrame = backEnd.frameCount;
	rbSSAOFieldView = view;
}

// Hands out the field only to the view and frame it was made for. On false the outputs are not
// written, so the caller must test the result first.
bool RB_SSAOIndirectField(kaImage **image, float *invSize) {
	if (rbSSAOFieldFrame != backEnd.frameCount || rbSSAOFieldView == nullptr || rbSSAOFieldView != backEnd.viewDef ||
	    rbSSAOFieldImage == nullptr || rbSSAOFieldWidth < 1 || rbSSAOFieldHeight < 1) {
		return false;
	}
	*image = rbSSAOFieldImage;
	invSize[0] = 1.0f / static_cast<float>(rbSSAOFieldWidth);
	invSize[1] = 1.0f / static_cast<float>(rbSSAOFieldHeight);
	return true;
}

// The late pass over the finished scene. With a valid field it composites from that; otherwise it
// renders occlusion and blends it, or falls back to a single full pass if the occlusion targets
// cannot be made.
void RB_STD_SSAO() {
	static bool logged = false;
	static bool loggedUnfiltered = false;
	if (!RB_SSAORequestedForCurrentView() || !StageUsable()) {
		return;
	}
	const viewDef_s *view = backEnd.viewDef;
	const kaScreenRect &viewport = view->viewportRect;
	const int width = RectWidth(viewport), height = RectHeight(viewport);
	kaImage *const currentRender = globalImages->currentRenderImage;
	kaImage *const currentDepth = globalImages->currentDepthImage;
	if (width < 1 || height < 1 || currentRender == nullptr || currentDepth == nullptr || !ProjectionUsable(view)) {
		return;
	}
	RB_LogComment("---------- RB_STD_SSAO ----------\n");
	const int frame = backEnd.frameCount;
	const bool fieldValid = rbSSAOFieldFrame == frame && rbSSAOFieldView == view && rbSSAOFieldImage != nullptr &&
	                        rbSSAOFieldWidth > 0 && rbSSAOFieldHeight > 0;
	const bool debug = r_ssaoDebug.GetBool();
	const bool reference = r_glSSAOReferenceComposition.GetBool();
	// Blending straight over the scene is the normal case. The reference and field composites
	// sample a copy of the scene instead, and the debug view needs neither.
	const bool multiply = !reference && !fieldValid && !debug;
	bool copied = false;
	if (!debug && (reference || fieldValid)) {
		copied = currentRender->CopyFramebuffer(viewport.left, viewport.bottom, width, height);
	}

	kaImage *depth = nullptr, *finalDepth = nullptr;
	if (rbSSAOWorldDepthFrame == frame && rbSSAOWorldDepthWidth == width && rbSSAOWorldDepthHeight == height) {
		// The resolve may withdraw the snapshot, so the stamp is tested again. In that case the
		// scene is left without occlusion for this frame.
		RB_ResolveSSAOWorldDepth();
		if (rbSSAOWorldDepthImage == nullptr || rbSSAOWorldDepthFrame != frame) {
			return;
		}
		depth = rbSSAOWorldDepthImage;
	} else if (!backEnd.currentDepthCopied) {
		// No snapshot fits, so the depth of everything drawn so far is used. It is captured only
		// if this has not been done already.
		RB_CaptureCurrentDepthImage(width, height);
		depth = currentDepth;
		finalDepth = fieldValid && rbSSAOFinalDepthImage != nullptr ? rbSSAOFinalDepthImage : currentDepth;
	} else {
		depth = currentDepth;
	}
	if (finalDepth == nullptr) {
		if (fieldValid && rbSSAOFinalDepthImage != nullptr) {
			finalDepth = rbSSAOFinalDepthImage;
		} else if (!fieldValid) {
			// Only the field's composite reads the finished depth: no copy for passes that never read it.
			finalDepth = depth;
		} else if (rbFinishedDepthFrame == frame && rbFinishedDepthView == view && rbFinishedDepthImage != nullptr &&
		           rbFinishedDepthWidth == width && rbFinishedDepthHeight == height) {
			// Another step has already copied the finished depth for this view at this size, so
			// that copy is shared. The branch below publishes its own copy in the same way for
			// later readers.
			finalDepth = rbFinishedDepthImage;
		} else if (RB_EnsureSSAODepthScratchImage(rbSSAOFinalDepthImage, "_ssaoFinalDepth", width, height) != nullptr &&
		           rbSSAOFinalDepthImage->CopyDepthbuffer(viewport.left, viewport.bottom, width, height)) {
			finalDepth = rbSSAOFinalDepthImage;
			rbFinishedDepthImage = rbSSAOFinalDepthImage;
			rbFinishedDepthView = view;
			rbFinishedDepthFrame = frame;
			rbFinishedDepthWidth = width;
			rbFinishedDepthHeight = height;
		} else {
			finalDepth = depth;
		}
	}
	const int depthWidth = depth->opts.width, depthHeight = depth->opts.height;
	if (depthWidth < 1 || depthHeight < 1) {
		return;
	}

	if (fieldValid) {
		// The debug view makes no scene copy, so the quad's texture size comes from the depth
		// image and not from the scene image.
		const int textureWidth = debug ? depthWidth : currentRender->opts.width;
		const int textureHeight = debug ? depthHeight : currentRender->opts.height;
		RB_DrawSSAOPass(SSAO_MODE_FIELD_COMPOSITE, currentRender, depth, finalDepth, nullptr, rbSSAOFieldImage, width,
		                height, textureWidth, textureHeight, false, nullptr, false, nullptr);
	} else {
		float halfInfo[4];
		if (RB_DrawSSAOOcclusion(depth, finalDepth, width, height, halfInfo)) {
			RB_DrawSSAOPass(SSAO_MODE_COMPOSITE, currentRender, depth, finalDepth, nullptr, rbSSAOOcclusionImage, width,
			                height, depthWidth, depthHeight, multiply, halfInfo, false, nullptr);
			if (!logged) {
				logged = true;
				const int method = R_SSAOMethod();
				common->Printf("OpenGL: first SSAO pass drew (%s, %s resolution, %s)\n", ssaoMethodNames[method],
				               halfInfo[0] < halfInfo[2] ? "half" : "full",
				               R_SSAOFiltered() ? "filtered" : "unfiltered");
			}
		} else {
			// When not multiplying, this pass needs the scene as a texture. The copy is made here
			// if it does not exist yet, which is the case for the debug view.
			if (!copied && !multiply) {
				copied = currentRender->CopyFramebuffer(viewport.left, viewport.bottom, width, height);
			}
			const bool byCopy = copied && !multiply;
			RB_DrawSSAOPass(SSAO_MODE_SINGLE_PASS, currentRender, depth, finalDepth, nullptr, nullptr, width, height,
			                byCopy ? currentRender->opts.width : depthWidth,
			                byCopy ? currentRender->opts.height : depthHeight, multiply, nullptr, false, nullptr);
			if (!loggedUnfiltered) {
				loggedUnfiltered = true;
				common->Printf("OpenGL: first SSAO pass drew (unfiltered: no occlusion target)\n");
			}
		}
	}
	if (copied) {
		// The copy holds the scene before this pass.
		backEnd.currentRenderCopied = 0;
	}
}

// Destroys the targets and clears every stamp, so nothing drawn earlier can be taken for valid.
// Later captures create the images and targets again on demand.
void RB_ShutdownSSAOTargets() {
	RB_DestroyScratchRenderTarget(rbSSAOWorldDepthRenderTexture);
	RB_DestroyScratchRenderTarget(rbSSAOFieldRenderTexture);
	RB_DestroyScratchRenderTarget(rbSSAOOcclusionRenderTexture);
	RB_DestroyScratchRenderTarget(rbSSAOFilterRenderTexture);
	rbSSAOWorldDepthImage = rbSSAOWorldDepthTargetImage = rbSSAOClassicDepthImage = rbSSAOFinalDepthImage = nullptr;
	rbSSAOFieldImage = rbSSAOOcclusionImage = rbSSAOFilterImage = nullptr;
	rbSSAOWorldDepthFrame = rbSSAOWorldDepthPendingFrame = rbSSAOFieldFrame = -1;
	rbSSAOWorldDepthWidth = rbSSAOWorldDepthHeight = rbSSAOFieldWidth = rbSSAOFieldHeight = 0;
	rbSSAOWorldDepthPending = nullptr;
	rbSSAOWorldDepthPendingView = rbSSAOIndirectView = rbSSAOFieldView = nullptr;
	rbSSAOWorldDepthDeferredView = nullptr;
	rbSSAOWorldDepthDeferredFrame = -1;
}
