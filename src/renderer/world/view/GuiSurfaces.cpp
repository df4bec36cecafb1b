/*
 * Places the screens of in-world GUIs on the surfaces that show them. The surface's texture
 * coordinates give a matrix from GUI pixels to the model, and the entity's matrix carries that
 * into the world. The quads then come from a playing demo, from what the first stereo eye drew, or
 * from a fresh redraw into tr.guiModel, and are emitted to the current view. tr.guiRecursionLevel
 * tracks GUIs nested through views that other GUIs render, and the share test relies on it being
 * raised first.
 */
#include "renderer/world/view/GuiSurfaces.h"

#include <cmath>
#include <cstdlib>

#include "engine/common/Common.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/session/Session.h"
#include "lib/text/CmdArgs.h"
#include "renderer/geometry/RenderGeometryInteraction.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/grid/GuiModel.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/vr/VRFrame.h"
#include "renderer/world/FrontEndRecords.h"
#include "renderer/world/RenderWorldLocal.h"
#include "renderer/world/view/FrameData.h"
#include "renderer/world/view/RenderView.h"
#include "renderer/world/view/ViewRecords.h"
#include "ui/UserInterface.h"
#include "ui/UserInterfaceManager.h"

kaCVar r_vrStereoGuiShare("r_vrStereoGuiShare", "1", CVAR_STATIC | CVAR_RENDERER | CVAR_BOOL,
                          "the second eye of a stereo VR frame emits the world-GUI quads the first eye drew instead "
                          "of running each GUI again");

// A slot whose frameCount is not the current frame's counts as free, so nothing has to clear the
// table between frames. Its model stays allocated and takes the next GUI's quads by swap.
stereoGuiShareSlot_t stereoGuiShare[STEREO_GUI_SHARE_SLOTS] = {
#define FREE_SLOT {nullptr, -1, 0, nullptr}
    FREE_SLOT, FREE_SLOT, FREE_SLOT, FREE_SLOT, FREE_SLOT, FREE_SLOT, FREE_SLOT, FREE_SLOT,
    FREE_SLOT, FREE_SLOT, FREE_SLOT, FREE_SLOT, FREE_SLOT, FREE_SLOT, FREE_SLOT, FREE_SLOT,
    FREE_SLOT, FREE_SLOT, FREE_SLOT, FREE_SLOT, FREE_SLOT, FREE_SLOT, FREE_SLOT, FREE_SLOT,
    FREE_SLOT, FREE_SLOT, FREE_SLOT, FREE_SLOT, FREE_SLOT, FREE_SLOT, FREE_SLOT, FREE_SLOT,
#undef FREE_SLOT
};

namespace {

// A GUI's redraw may render a view that itself contains GUI surfaces; this limit ends such a
// chain.
const int MAX_GUI_NESTING = 4;

void ZeroAxis(kaVec3 &origin, kaVec3 axis[3]) {
	origin.Zero();
	axis[0].Zero();
	axis[1].Zero();
	axis[2].Zero();
}

// One component ±1 alone, or the exact ±1 among several with the others dropped.
void CanonicalNormal(kaVec3 &n) {
	// Removes rounding noise from an axis-aligned normal: (0, 0, 0.9999999) has one nonzero
	// component and becomes (0, 0, 1), while (1, 0.0000001, 0) becomes (1, 0, 0). A slanted normal
	// such as (0.6, 0.8, 0) stays as it is, and so does a zero one.
	int nonZero = 0;
	for (int i = 0; i < 3; i++) {
		nonZero += n[i] != 0.0f ? 1 : 0;
	}
	if (nonZero == 1) {
		for (int i = 0; i < 3; i++) {
			if (n[i] != 0.0f) {
				n[i] = n[i] > 0.0f ? 1.0f : -1.0f;
			}
		}
		return;
	}
	if (nonZero > 1) {
		for (int i = 0; i < 3; i++) {
			if (n[i] == 1.0f || n[i] == -1.0f) {
				for (int j = 0; j < 3; j++) {
					if (j != i) {
						n[j] = 0.0f;
					}
				}
				return;
			}
		}
	}
}

void EmitGuiModel(kaGuiModel &model, const float placement[16], const viewEntity_s *entity) {
	bool mirrored = false;
	if (entity != nullptr) {
		if (entity->mirrorStateSet) {
			mirrored = entity->transformMirrored;
		} else {
			// Without a stored mirror state, the sign of the 3x3 determinant decides: a scale of
			// (-1, 1, 1) gives -1, so the model is mirrored.
			const float *m = entity->modelMat;
			const float det = m[0] * (m[5] * m[10] - m[6] * m[9]) - m[1] * (m[4] * m[10] - m[6] * m[8]) +
			                  m[2] * (m[4] * m[9] - m[5] * m[8]);
			mirrored = det < 0.0f;
		}
	}
	tr.guiEmissionDepth++;
	model.EmitToCurrentView(placement, entity != nullptr && entity->depthHackInView, mirrored);
	tr.guiEmissionDepth--;
	// The model just emitted can be tr.guiModel itself, so it may be cleared only after the
	// emission.
	if (tr.guiModel != nullptr) {
		tr.guiModel->Clear();
	}
}

// The surface's screen rectangle in HUD units, for a GUI that asked with "2d_calc".
void ReportScreenRect(kaUserInterface *gui, const srfTriangles_s *tri, const float modelMat[16]) {
	const kaKeyValue *request = gui->State().FindKey("2d_calc");
	if (request == nullptr || std::strtol(request->Value().c_str(), nullptr, 10) == 0 || tr.viewDef == nullptr) {
		return;
	}
	const kaScreenRect &viewport = tr.viewDef->viewportRect;
	const float w = static_cast<float>(viewport.right - viewport.left);
	const float h = static_cast<float>(viewport.top - viewport.bottom);
	kaScreenRect rect;
	rect.Clear();
	const int numVerts = tri != nullptr && tri->verts != nullptr ? tri->numVerts : 0;
	for (int i = 0; i < numVerts; i++) {
		kaVec3 global, ndc;
		R_LocalPointToGlobal(modelMat, tri->verts[i].xyz, global);
		R_GlobalToNormalizedDeviceCoordinates(global, ndc);
		// The y axis is flipped here: ndc.y = 1 gives viewport.top - h, the smallest y. With w =
		// 1280, ndc.x = 0 gives 640, which sx = 0.5 below turns into 320 of 640 units.
		rect.AddPoint(w * (ndc.x + 1.0f) * 0.5f, static_cast<float>(viewport.top) - h * (ndc.y + 1.0f) * 0.5f);
	}
	const float sx = w >= 1.0f ? 640.0f / w : 640.0f;
	const float sy = h >= 1.0f ? 480.0f / h : 480.0f;
	float minX = rect.left * sx;
	float minY = rect.bottom * sy;
	float maxX = rect.right * sx;
	float maxY = rect.top * sy;
	R_ConvertScreenToHudSpace(minX, minY);
	R_ConvertScreenToHudSpace(maxX, maxY);
	gui->SetStateFloat("2d_min_x", minX);
	gui->SetStateFloat("2d_min_y", minY);
	gui->SetStateFloat("2d_max_x", maxX);
	gui->SetStateFloat("2d_max_y", maxY);
	// The request is answered once; the GUI has to set it again for another rectangle.
	gui->SetStateBool("2d_calc", false);
}

} // namespace

void R_SurfaceToTextureAxis(const srfTriangles_s *tri, kaVec3 &origin, kaVec3 axis[3]) {
	// The outputs are zeroed first, so each early return below leaves a zero origin and zero axes.
	ZeroAxis(origin, axis);
	if (tri == nullptr || tri->verts == nullptr || tri->indexes == nullptr || tri->numVerts <= 0 ||
	    tri->numIndexes < 3) {
		return;
	}
	float range[2][2] = {{999999.0f, -999999.0f}, {999999.0f, -999999.0f}};
	for (int i = 0; i < tri->numVerts; i++) {
		for (int k = 0; k < 2; k++) {
			const float v = tri->verts[i].st[k];
			range[k][0] = v < range[k][0] ? v : range[k][0];
			range[k][1] = v > range[k][1] ? v : range[k][1];
		}
	}
	const int i0 = tri->indexes[0];
	const int i1 = tri->indexes[1];
	const int i2 = tri->indexes[2];
	if (i0 < 0 || i0 >= tri->numVerts || i1 < 0 || i1 >= tri->numVerts || i2 < 0 || i2 >= tri->numVerts) {
		return;
	}
	// Positions come from the silhouette trace vertexes when the surface has them; texture
	// coordinates are still read from verts.
	auto position = [tri](int i) {
		if (tri->silTraceVerts != nullptr) {
			const moSilTraceVertT &v = tri->silTraceVerts[i];
			return kaVec3(v.x, v.y, v.z);
		}
		return tri->verts[i].xyz;
	};
	const kaVec3 p0 = position(i0), p1 = position(i1), p2 = position(i2);
	const kaVec2 &st0 = tri->verts[i0].st, &st1 = tri->verts[i1].st, &st2 = tri->verts[i2].st;
	const float ds1 = st1.x - st0.x, dt1 = st1.y - st0.y;
	const float ds2 = st2.x - st0.x, dt2 = st2.y - st0.y;
	// Determinant of the triangle's two texture edges. Zero means they are parallel or empty, so
	// no unique S and T directions exist and the division below would fail.
	const float f = dt2 * ds1 - ds2 * dt1;
	if (f == 0.0f) {
		return;
	}
	const kaVec3 e1 = p1 - p0;
	const kaVec3 e2 = p2 - p0;
	// Solves e1 = ds1 * S + dt1 * T and e2 = ds2 * S + dt2 * T for the model-space length of one
	// texture repeat. With e1 = (64, 0, 0) for st (1, 0) and e2 = (0, 0, -48) for st (0, 1), f is
	// 1 and the axes are e1 and e2 themselves.
	axis[0] = (e1 * dt2 - e2 * dt1) * (1.0f / f);
	axis[1] = (e2 * ds1 - e1 * ds2) * (1.0f / f);
	axis[2] = (p0 - p1).Cross(p2 - p1);
	axis[2].Normalize();
	CanonicalNormal(axis[2]);
	// Picks the whole repeat that holds the middle of the texture range: coordinates from 2 to 3
	// have their middle at 2.5, so the origin goes to 2. The origin is then reached from p0 along
	// the axes.
	const float midS = std::floor((range[0][1] + range[0][0]) * 0.5f);
	const float midT = std::floor((range[1][1] + range[1][0]) * 0.5f);
	origin = p0 + axis[0] * (midS - st0.x) + axis[1] * (midT - st0.y);
}

void R_ConvertScreenToHudSpace(float &x, float &y) {
	if (cvarSystem == nullptr || !cvarSystem->GetCVarBool("ui_aspectCorrection")) {
		return;
	}
	float w = static_cast<float>(glConfig.uiViewport[2]);
	float h = static_cast<float>(glConfig.uiViewport[3]);
	if (!(w > 0.0f && h > 0.0f)) {
		w = static_cast<float>(glConfig.windowWidth);
		h = static_cast<float>(glConfig.windowHeight);
		if (!(w > 0.0f && h > 0.0f)) {
			return;
		}
	}
	// The largest 4:3 area that fits the viewport, centred. At 1920 x 1080 scale is 2.25, kx is
	// 0.75 and the side bar is 80 units wide, so x = 80 becomes 0 and x = 560 becomes 640, while y
	// is unchanged. Points in the bars fall outside 0 to 640.
	const float scale = w / h >= 1.3333334f ? h / 480.0f : w / 640.0f;
	const float kx = scale * 640.0f / w;
	const float ky = scale * 480.0f / h;
	if (kx != 0.0f) {
		x = (x - (w - 640.0f * scale) * 0.5f * 640.0f / w) / kx;
	}
	if (ky != 0.0f) {
		y = (y - (h - 480.0f * scale) * 0.5f * 480.0f / h) / ky;
	}
}

// Holds only for an outermost GUI in a main view. The level must be exactly 1, so the caller has
// to raise it before asking.
bool R_StereoGuiShareEligible() {
	return r_vrStereoGuiShare.GetBool() && R_VR_FrontEndEye() >= 0 && tr.guiRecursionLevel == 1 &&
	       tr.viewDef != nullptr && !tr.viewDef->subview;
}

// The view time must match as well as the frame, since a GUI redrawn for another time may show
// something else.
stereoGuiShareSlot_t *R_StereoGuiShareFind(const kaUserInterface *gui) {
	const int time = tr.viewDef != nullptr ? tr.viewDef->request.time : 0;
	for (stereoGuiShareSlot_t &slot : stereoGuiShare) {
		if (slot.gui == gui && slot.frameCount == tr.frameCount && slot.viewTime == time && slot.model != nullptr) {
			return &slot;
		}
	}
	return nullptr;
}

void R_ShutdownStereoGuiShare() {
	for (stereoGuiShareSlot_t &slot : stereoGuiShare) {
		delete slot.model;
		slot.model = nullptr;
		slot.gui = nullptr;
		slot.frameCount = -1;
		slot.viewTime = 0;
	}
}

void R_RenderGuiSurf(kaUserInterface *gui, const drawSurf_s *surf, int guiIndex) {
	// The module host owns the setting; the renderer module reaches it by name.
	const int skipGuis = cvarSystem != nullptr ? cvarSystem->GetCVarInteger("r_skipGuiShaders") : 0;
	if (gui == nullptr || surf == nullptr || skipGuis == 1 ||
	    tr.guiRecursionLevel >= MAX_GUI_NESTING || tr.guiModel == nullptr || tr.viewDef == nullptr) {
		return;
	}
	tr.frameCounters[FC_GUI_SURFACES]++;

	const viewEntity_s *entity = surf->entity;
	static const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
	const float *modelMat = entity != nullptr ? entity->modelMat : identity;

	// The GUI's 640 x 480 screen spans one texture repeat of the surface.
	kaVec3 origin;
	kaVec3 axis[3];
	R_SurfaceToTextureAxis(surf->triangles, origin, axis);
	float guiMatrix[16] = {};
	// Divides the axes down to one GUI pixel, so pixel (320, 240) lands half a repeat along both
	// axes from the origin.
	for (int i = 0; i < 3; i++) {
		guiMatrix[0 + i] = axis[0][i] / 640.0f;
		guiMatrix[4 + i] = axis[1][i] / 480.0f;
		guiMatrix[8 + i] = axis[2][i];
		guiMatrix[12 + i] = origin[i];
	}
	guiMatrix[15] = 1.0f;
	float placement[16];
	// guiMatrix is applied first, then the entity's matrix.
	myGlMultMatrix(guiMatrix, modelMat, placement);

	const kaRenderEntityLocal *def = entity != nullptr ? entity->def : nullptr;
	kaRenderWorldLocal *world = tr.viewDef->world;
	const bool sessionWorld = session != nullptr && world != nullptr && session->gameRenderWorld == world;

	kaGuiModel *replay = nullptr;
	if (def != nullptr && guiIndex >= 0 && sessionWorld && session->playbackDemo != nullptr) {
		replay = world->DemoGuiSurface(def->index, guiIndex);
	}

	// Raised after the early returns and lowered at the single exit below, so the count stays
	// balanced.
	tr.guiRecursionLevel++;
	tr.guiModel->Clear();
	if (replay != nullptr) {
		EmitGuiModel(*replay, placement, entity);
	} else {
		const int eye = R_VR_FrontEndEye();
		stereoGuiShareSlot_t *shared =
		    eye == 1 && R_StereoGuiShareEligible() ? R_StereoGuiShareFind(gui) : nullptr;
		if (shared != nullptr) {
			tr.frameCounters[FC_SHARED_GUI_SURFACES]++;
			EmitGuiModel(*shared->model, placement, entity);
		} else {
			// Compared after the redraw to learn whether the GUI rendered views of its own.
			const int viewCountBefore = tr.viewCount;
			const int time = tr.viewDef->request.time;
			gui->Redraw(time, false);

			// Must run before the swap below, which moves the quads out of tr.guiModel.
			if (def != nullptr && guiIndex >= 0 && sessionWorld && session->recordingDemo != nullptr &&
			    tr.guiRecursionLevel == 1 && !tr.viewDef->subview) {
				world->WriteGuiSurface(def->index, guiIndex, tr.guiModel);
			}

			kaGuiModel *emitted = tr.guiModel;
			if (tr.viewCount != viewCountBefore) {
				// It rendered views of its own: what it drew depends on the eye.
				for (stereoGuiShareSlot_t &slot : stereoGuiShare) {
					// Dropping the GUI's slots makes the second eye find none and redraw for
					// itself. The slot's model is kept for reuse.
					if (slot.gui == gui) {
						slot.gui = nullptr;
						slot.frameCount = -1;
					}
				}
			} else if (eye == 0 && R_StereoGuiShareEligible()) {
				// A GUI already shared for this frame and time reuses its slot, and the later
				// drawing replaces the earlier. If no slot is free, slot stays null, the quads are
				// emitted straight from tr.guiModel, and the second eye redraws the GUI.
				stereoGuiShareSlot_t *slot = R_StereoGuiShareFind(gui);
				for (int i = 0; slot == nullptr && i < STEREO_GUI_SHARE_SLOTS; i++) {
					if (stereoGuiShare[i].frameCount != tr.frameCount || stereoGuiShare[i].gui == nullptr) {
						slot = &stereoGuiShare[i];
					}
				}
				if (slot != nullptr) {
					if (slot->model == nullptr) {
						slot->model = new kaGuiModel;
					}
					slot->gui = gui;
					slot->frameCount = tr.frameCount;
					slot->viewTime = time;
					// After the swap the slot holds the new quads and tr.guiModel the slot's old
					// ones, so the slot's model is the one to emit.
					slot->model->Swap(*tr.guiModel);
					emitted = slot->model;
				}
			}
			EmitGuiModel(*emitted, placement, entity);
		}
	}

	// Comes after the redraw, so a request the GUI sets while drawing is answered in the same
	// call.
	ReportScreenRect(gui, surf->triangles, modelMat);
	tr.guiRecursionLevel--;
}

void R_ReloadGuis_f(const kaCmdArgs &args) {
	// Any argument other than "all", in either case, checks for changed files only.
	const bool all = args.Argc() > 1 && kaStr::Icmp(args.Argv(1), "all") == 0;
	common->Printf(all ? "Reloading all gui files...\n" : "Checking for changed gui files...\n");
	if (uiManager != nullptr) {
		uiManager->Reload(all);
	}
}

void R_ListGuis_f(const kaCmdArgs &) {
	if (uiManager != nullptr) {
		uiManager->ListGuis();
	}
}
