/*
 * Collects a GUI's 2D drawing as shared vertex and index lists cut into surfaces, each with one
 * material and colour, and then emits them to the renderer. The drawing methods append to the
 * current surface, which is the last in the list, and AdvanceSurf opens a new one when the
 * material or colour changes after something was drawn. EmitFullScreen builds its own 640 x 480
 * view, while EmitToCurrentView places the drawing in the view being built. Both go through
 * EmitSurface, which copies the data into frame memory.
 */
#include "renderer/grid/GuiModel.h"

#include <climits>
#include <cstring>
#include <new>

#include "engine/common/Common.h"
#include "engine/cvars/CVar.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/save/DemoFile.h"
#include "engine/session/Session.h"
#include "lib/geometry/Winding.h"
#include "lib/hash/CRC32.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/materials/Material.h"
#include "renderer/materials/RenderTexture.h"
#include "renderer/modern/VertexCache.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderCommandList.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/system/packets/ScenePacket.h"
#include "renderer/system/standins/RenderStandIns.h"
#include "renderer/world/FrontEndRecords.h"
#include "renderer/world/RenderWorldLocal.h"
#include "renderer/world/view/FrameData.h"
#include "renderer/world/view/ViewEntities.h"
#include "renderer/world/view/ViewRecords.h"

kaCVar r_guiSharedSpace("r_guiSharedSpace", "0", CVAR_RENDERER | CVAR_BOOL,
                        "share the identical frame-local transform of fullscreen GUI surfaces");

namespace {

// The virtual screen that pictures are trimmed to and the fullscreen projection spans.
const float SCREEN_WIDTH = 640.0f;
const float SCREEN_HEIGHT = 480.0f;
// Materials sorted here or later read the rendered scene.
const float SORT_POST_PROCESS = 100.0f;

// The vertex every picture, triangle and clipped polygon of the model is made of.
kaDrawVert GuiVertex(float x, float y, float z, float s, float t) {
	kaDrawVert v;
	v.xyz.Set(x, y, z);
	v.st.Set(s, t);
	v.normal.Set(0.0f, 0.0f, 1.0f);
	v.tangents[0].Set(1.0f, 0.0f, 0.0f);
	v.tangents[1].Set(0.0f, 1.0f, 0.0f);
	for (int i = 0; i < 4; i++) {
		// Vertices stay white; the drawing colour belongs to the surface and reaches the material
		// through its parameters in EmitSurface.
		v.color[i] = 255;
		v.auxBytes[i] = 255;
	}
	return v;
}

// Grows list to hold extra more elements: to the larger of what is needed and one and a half times
// its capacity, so a frame's drawing reallocates only a few times.
template<class T>
bool GrowFor(kaList<T> &list, int extra) {
	// Counted in 64 bits, so the sum cannot overflow before it is compared with INT_MAX.
	const int64_t needed = static_cast<int64_t>(list.Num()) + extra;
	if (needed > INT_MAX) {
		return false;
	}
	if (needed > list.NumAllocated()) {
		// A full capacity of 1000 that needs 1001 grows to 1500; one that needs 4000 grows to
		// 4000.
		const int64_t grown = static_cast<int64_t>(list.NumAllocated()) * 3 / 2;
		const int64_t size = grown > needed ? grown : needed;
		list.Resize(static_cast<int>(size < INT_MAX ? size : INT_MAX));
	}
	return true;
}

// CRC-32 updates take an int length; a long list goes in pieces.
void UpdateChecksum(uint32_t &crc, const void *data, size_t bytes) {
	const uint8_t *p = static_cast<const uint8_t *>(data);
	const size_t piece = size_t(1) << 30;
	while (bytes > 0) {
		const size_t n = bytes < piece ? bytes : piece;
		CRC32_UpdateChecksum(crc, p, static_cast<int>(n));
		p += n;
		bytes -= n;
	}
}

// Null for a missing material or one without a base, so callers must test the result.
const char *MaterialName(const kaMaterial *material) {
	return material != nullptr && material->base != nullptr ? material->GetName() : nullptr;
}

// Bad polygon indexes are said at most once a frame.
int badIndexWarnedFrame = -1;

} // namespace

// No surface is open yet: Clear, SetColor or ChangeMaterial opens the first one.
kaGuiModel::kaGuiModel() : surf(nullptr), surfaces(16), indexes(1000), verts(1000) {}

void kaGuiModel::Clear() {
	// Its place in start-up is pinned by the render system's tests.
	R_RendererStepReached("kaGuiModel::Clear");
	surfaces.SetNum(0);
	indexes.SetNum(0);
	verts.SetNum(0);
	// With no current surface, AdvanceSurf starts from the default material and white instead of
	// carrying over the last drawing's state.
	surf = nullptr;
	AdvanceSurf();
}

// Opens an empty surface at the end of both lists, with the material and colour of the one before.
// The append can move the list, so the old values are copied first and surf is taken again
// afterwards; surface pointers held across this call may be stale.
guiModelSurface_t *kaGuiModel::AdvanceSurf() {
	guiModelSurface_t s;
	if (surfaces.Num() > 0 && surf != nullptr) {
		s.material = surf->material;
		std::memcpy(s.color, surf->color, sizeof(s.color));
	} else {
		s.material = tr.defaultMaterial;
		s.color[0] = s.color[1] = s.color[2] = s.color[3] = 1.0f;
	}
	s.firstVert = verts.Num();
	s.numVerts = 0;
	s.firstIndex = indexes.Num();
	s.numIndexes = 0;
	surfaces.Append(s);
	surf = &surfaces[surfaces.Num() - 1];
	return surf;
}

// Sets the colour for what is drawn next. A surface that already has vertices keeps its colour and
// a new one is opened; an empty one is changed in place, so repeated colour changes leave no empty
// surfaces behind.
void kaGuiModel::SetColor(float r, float g, float b, float a) {
	if (!glConfig.isInitialized) {
		return;
	}
	if (surf == nullptr) {
		AdvanceSurf();
	}
	if (r == surf->color[0] && g == surf->color[1] && b == surf->color[2] && a == surf->color[3]) {
		return;
	}
	if (surf->numVerts > 0) {
		AdvanceSurf();
	}
	surf->color[0] = r;
	surf->color[1] = g;
	surf->color[2] = b;
	surf->color[3] = a;
}

// Follows the same rule as SetColor. The material is read through its base, so callers must not
// pass null; the drawing methods here test for it first. Afterwards surf is not null, which they
// rely on.
void kaGuiModel::ChangeMaterial(const kaMaterial *material) {
	if (surf == nullptr) {
		AdvanceSurf();
	}
	if (material == surf->material) {
		return;
	}
	if (surf->numVerts > 0) {
		AdvanceSurf();
	}
	// Declarations read from one packed file are never purged, so there is nothing to reload. The
	// setting is the declaration manager's; the renderer module reaches it by name.
	const kaCVar *singleDeclFile = cvarSystem != nullptr ? cvarSystem->Find("com_SingleDeclFile") : nullptr;
	if ((singleDeclFile == nullptr || !singleDeclFile->GetBool()) && material->base != nullptr) {
		const_cast<kaMaterial *>(material)->EnsureNotPurged();
	}
	surf->material = material;
}

// Makes room without changing the element counts, so a failure leaves the drawing as it was. The
// lists may move, so pointers into them must be taken afterwards.
bool kaGuiModel::Reserve(int vertCount, int indexCount) {
	return GrowFor(verts, vertCount) && GrowFor(indexes, indexCount);
}

// Appends a caller's polygons, whole or cut to a rectangle. All indexes are checked before the
// model is touched, so one bad index drops the whole call. The vertices must not lie in this
// model's own list, because growing it can move them before they are copied.
void kaGuiModel::DrawStretchPic(const kaDrawVert *dverts, const int *dindexes, int vertCount, int indexCount,
                                const kaMaterial *material, bool clip, float minX, float minY, float maxX,
                                float maxY) {
	if (!glConfig.isInitialized || dverts == nullptr || dindexes == nullptr || vertCount <= 0 || indexCount <= 0 ||
	    material == nullptr) {
		return;
	}
	// An index past the caller's vertices would make the back end read outside the surface's
	// cache entry.
	for (int k = 0; k < indexCount; k++) {
		if (dindexes[k] < 0 || dindexes[k] >= vertCount) {
			if (badIndexWarnedFrame != tr.frameCount) {
				badIndexWarnedFrame = tr.frameCount;
				common->DWarning("DrawStretchPic: index %d of %d names vertex %d of %d; the polygon is not drawn", k,
				                 indexCount, dindexes[k], vertCount);
			}
			return;
		}
	}
	ChangeMaterial(material);

	if (!clip) {
		// Starts a new surface rather than passing the vertex limit. An empty surface takes a
		// polygon of any size, since splitting would not make it fit.
		if (surf->numVerts > 0 && vertCount > MAX_SURFACE_VERTS - surf->numVerts) {
			AdvanceSurf();
		}
		const int numVerts = verts.Num();
		const int numIndexes = indexes.Num();
		if (!Reserve(vertCount, indexCount) || surf->numVerts > INT_MAX - vertCount ||
		    surf->numIndexes > INT_MAX - indexCount) {
			return;
		}
		verts.SetNum(numVerts + vertCount);
		indexes.SetNum(numIndexes + indexCount);
		surf->numVerts += vertCount;
		surf->numIndexes += indexCount;
		int *out = indexes.Ptr() + numIndexes;
		// Indexes count from the surface's first vertex, not from the start of the list. With
		// firstVert 100 and 108 vertices stored, the caller's index 0 becomes 8.
		const int base = numVerts - surf->firstVert;
		for (int k = 0; k < indexCount; k++) {
			out[k] = base + dindexes[k];
		}
		std::memcpy(static_cast<void *>(verts.Ptr() + numVerts), dverts, sizeof(kaDrawVert) * size_t(vertCount));
		return;
	}

	// Only whole triangles: a trailing one or two indexes name no triangle.
	for (int i = 0; i + 2 < indexCount; i += 3) {
		AppendClippedTriangle(dverts[dindexes[i]], dverts[dindexes[i + 1]], dverts[dindexes[i + 2]], minX, minY, maxX,
		                      maxY);
	}
}

// Cuts one triangle to the rectangle and appends what is left as a fan. ChangeMaterial must have
// run, because surf is used without a test. Points are rebuilt with GuiVertex, so only position
// and texture coordinates carry over from the corners.
void kaGuiModel::AppendClippedTriangle(const kaDrawVert &a, const kaDrawVert &b, const kaDrawVert &c, float minX,
                                       float minY, float maxX, float maxY) {
	kaFixedWinding w;
	w.SetNumPoints(3);
	const kaDrawVert *corners[3] = {&a, &b, &c};
	bool outside = false;
	for (int j = 0; j < 3; j++) {
		const kaDrawVert &v = *corners[j];
		// Texture coordinates travel as the fourth and fifth components, so a cut edge gets them
		// interpolated along with the position.
		w[j] = kaVec5(v.xyz.x, v.xyz.y, v.xyz.z, v.st.x, v.st.y);
		outside = outside || v.xyz.x < minX || v.xyz.x > maxX || v.xyz.y < minY || v.xyz.y > maxY;
	}
	// A triangle wholly inside skips the clipping and keeps its exact corners.
	if (outside) {
		// Each normal points into the rectangle. For minX 10 a point at x 4 gives 4 - 10 = -6 and
		// is cut away.
		const kaPlane planes[4] = {kaPlane(1.0f, 0.0f, 0.0f, -minX), kaPlane(-1.0f, 0.0f, 0.0f, maxX),
		                           kaPlane(0.0f, 1.0f, 0.0f, -minY), kaPlane(0.0f, -1.0f, 0.0f, maxY)};
		for (const kaPlane &plane : planes) {
			if (!w.ClipInPlace(plane, 0.1f, false)) {
				return;
			}
		}
	}
	const int n = w.GetNumPoints();
	// Fewer than three points cover nothing.
	if (n < 3) {
		return;
	}
	if (surf->numVerts > 0 && n > MAX_SURFACE_VERTS - surf->numVerts) {
		AdvanceSurf();
	}
	// A fan of n points has n - 2 triangles: five points give 0 1 2, 0 2 3 and 0 3 4.
	const int triangles = n - 2;
	if (!Reserve(n, 3 * triangles) || surf->numVerts > INT_MAX - n || surf->numIndexes > INT_MAX - 3 * triangles) {
		return;
	}
	const int numVerts = verts.Num();
	const int numIndexes = indexes.Num();
	verts.SetNum(numVerts + n);
	indexes.SetNum(numIndexes + 3 * triangles);
	kaDrawVert *outVerts = verts.Ptr() + numVerts;
	for (int j = 0; j < n; j++) {
		const kaVec5 &p = w[j];
		outVerts[j] = GuiVertex(p.x, p.y, p.z, p.s, p.t);
	}
	const int first = numVerts - surf->firstVert;
	int *out = indexes.Ptr() + numIndexes;
	for (int j = 2; j < n; j++) {
		*out++ = first;
		*out++ = first + j - 1;
		*out++ = first + j;
	}
	surf->numVerts += n;
	surf->numIndexes += 3 * triangles;
}

// Draws an axis-aligned picture, first trimmed to the virtual screen with its texture coordinates
// moved to match, so the visible part is not squeezed.
void kaGuiModel::DrawStretchPic(float x, float y, float w, float h, float s1, float t1, float s2, float t2,
                                const kaMaterial *material) {
	if (!glConfig.isInitialized || material == nullptr) {
		return;
	}
	if (x < 0.0f) {
		// At x -10 and width 40 with s from 0 to 1, a quarter is cut: s1 becomes 0.25 and the
		// width 30. The coordinate must change before the width it divides by.
		s1 += (s2 - s1) * -x / w;
		w += x;
		x = 0.0f;
	}
	if (y < 0.0f) {
		t1 += (t2 - t1) * -y / h;
		h += y;
		y = 0.0f;
	}
	// Uses the values already trimmed on the left, so a picture wider than the screen is cut
	// correctly on both sides. At x 620 and width 40, s2 goes from 1 to 0.5.
	if (x + w > SCREEN_WIDTH) {
		s2 -= (s2 - s1) * (x + w - SCREEN_WIDTH) / w;
		w = SCREEN_WIDTH - x;
	}
	if (y + h > SCREEN_HEIGHT) {
		t2 -= (t2 - t1) * (y + h - SCREEN_HEIGHT) / h;
		h = SCREEN_HEIGHT - y;
	}
	// Also ends pictures given with no width or height: the divisions above may have produced
	// useless coordinates, but the size is still not positive here.
	if (w <= 0.0f || h <= 0.0f) {
		return;
	}
	const kaDrawVert quad[4] = {GuiVertex(x, y, 0.0f, s1, t1), GuiVertex(x + w, y, 0.0f, s2, t1),
	                            GuiVertex(x + w, y + h, 0.0f, s2, t2), GuiVertex(x, y + h, 0.0f, s1, t2)};
	// Two triangles that share the edge from top left to bottom right.
	static const int quadIndexes[6] = {3, 0, 2, 2, 0, 1};
	// Already trimmed, so the clipping path is not needed.
	DrawStretchPic(quad, quadIndexes, 4, 6, material, false, 0.0f, 0.0f, SCREEN_WIDTH, SCREEN_HEIGHT);
}

// Appends one triangle as given, without trimming it to the screen.
void kaGuiModel::DrawStretchTri(const kaVec2 &p1, const kaVec2 &p2, const kaVec2 &p3, const kaVec2 &t1,
                                const kaVec2 &t2, const kaVec2 &t3, const kaMaterial *material) {
	if (!glConfig.isInitialized || material == nullptr) {
		return;
	}
	ChangeMaterial(material);
	if (!Reserve(3, 3) || surf->numVerts > INT_MAX - 3 || surf->numIndexes > INT_MAX - 3) {
		return;
	}
	const int numVerts = verts.Num();
	const int numIndexes = indexes.Num();
	verts.SetNum(numVerts + 3);
	indexes.SetNum(numIndexes + 3);
	kaDrawVert *out = verts.Ptr() + numVerts;
	out[0] = GuiVertex(p1.x, p1.y, 0.0f, t1.x, t1.y);
	out[1] = GuiVertex(p2.x, p2.y, 0.0f, t2.x, t2.y);
	out[2] = GuiVertex(p3.x, p3.y, 0.0f, t3.x, t3.y);
	const int base = numVerts - surf->firstVert;
	int *outIndexes = indexes.Ptr() + numIndexes;
	// The first two corners are swapped, so points given counterclockwise on the screen turn the
	// same way as the picture triangles above.
	outIndexes[0] = base + 1;
	outIndexes[1] = base + 0;
	outIndexes[2] = base + 2;
	surf->numVerts += 3;
	surf->numIndexes += 3;
}

// Looks at every surface, because AdvanceSurf can leave ones with nothing in them and Clear always
// leaves one.
bool kaGuiModel::IsEmpty() const {
	for (const guiModelSurface_t &s : surfaces) {
		if (s.numVerts > 0 && s.numIndexes > 0) {
			return false;
		}
	}
	return true;
}

// True when a surface with indexes has a material that uses the rendered scene, told either by its
// sort or by its flag.
bool kaGuiModel::HasSceneFeedback() const {
	for (const guiModelSurface_t &s : surfaces) {
		if (s.numIndexes > 0 && s.material != nullptr &&
		    (s.material->GetSort() >= SORT_POST_PROCESS ||
		     (s.material->GetMaterialFlags() & MTL_NEEDS_CURRENT_RENDER) != 0)) {
			return true;
		}
	}
	return false;
}

// Sums up everything that decides how the drawing looks, so equal drawings give equal values.
// Materials count by name, since a pointer says nothing about content.
uint32_t kaGuiModel::ContentChecksum() const {
	uint32_t crc = 0;
	CRC32_InitChecksum(crc);
	UpdateChecksum(crc, verts.Ptr(), sizeof(kaDrawVert) * size_t(verts.Num()));
	UpdateChecksum(crc, indexes.Ptr(), sizeof(int) * size_t(indexes.Num()));
	for (const guiModelSurface_t &s : surfaces) {
		UpdateChecksum(crc, s.color, sizeof(s.color));
		// The ranges are included so that the same vertices divided into other surfaces give
		// another sum.
		const int32_t counts[4] = {s.firstVert, s.numVerts, s.firstIndex, s.numIndexes};
		UpdateChecksum(crc, counts, sizeof(counts));
		const char *name = MaterialName(s.material);
		if (name != nullptr) {
			UpdateChecksum(crc, name, std::strlen(name));
		}
	}
	CRC32_FinishChecksum(crc);
	return crc;
}

void kaGuiModel::Swap(kaGuiModel &other) {
	surfaces.Swap(other.surfaces);
	indexes.Swap(other.indexes);
	verts.Swap(other.verts);
	// surf points into a list that has just changed owner, so both models take it again from their
	// own last surface.
	surf = surfaces.Num() > 0 ? &surfaces[surfaces.Num() - 1] : nullptr;
	other.surf = other.surfaces.Num() > 0 ? &other.surfaces[other.surfaces.Num() - 1] : nullptr;
}

// Hands one surface to the current view. Vertices and indexes are copied to frame memory, so the
// model can be cleared or refilled straight after. With a shared space, the matrices and the depth
// and mirror arguments are not used.
void kaGuiModel::EmitSurface(const guiModelSurface_t *surface, const float modelMatrix[16],
                             const float modelViewMatrix[16], bool depthHack, const viewEntity_s *sharedSpace,
                             bool handednessKnown, bool mirrored) {
	// A surface read from a demo without a material has nothing to draw with, and the default
	// material would show a picture where the recording had none.
	if (surface == nullptr || surface->numVerts <= 0 || surface->material == nullptr || tr.viewDef == nullptr ||
	    frameData == nullptr) {
		return;
	}
	// Sizes are worked out in 64 bits and checked before they are narrowed to int for the
	// allocator.
	const int64_t vertBytes = int64_t(surface->numVerts) * int64_t(sizeof(kaDrawVert));
	const int64_t indexBytes = int64_t(surface->numIndexes) * int64_t(sizeof(glIndex_t));
	if (surface->numIndexes < 0 || vertBytes > FRAME_ALLOC_MAX || indexBytes > FRAME_ALLOC_MAX) {
		return;
	}
	srfTriangles_s *tri = static_cast<srfTriangles_s *>(R_ClearedFrameAlloc(int(sizeof(srfTriangles_s))));
	tri->numVerts = surface->numVerts;
	tri->numIndexes = surface->numIndexes;
	tri->indexes = static_cast<glIndex_t *>(R_FrameAlloc(int(indexBytes)));
	// A plain byte copy, so glIndex_t must be as wide as the model's int indexes. They need no
	// rebasing, since they already count from firstVert, where the vertex copy starts.
	std::memcpy(tri->indexes, indexes.Ptr() + surface->firstIndex, size_t(indexBytes));
	tri->verts = static_cast<kaDrawVert *>(R_FrameAlloc(int(vertBytes)));
	std::memcpy(static_cast<void *>(tri->verts), verts.Ptr() + surface->firstVert, size_t(vertBytes));

	tri->vertexCacheEntry = vertexCache.AllocFrameTemp(tri->verts, int(vertBytes), false);
	// Without cache space the surface is left out of this frame.
	if (tri->vertexCacheEntry == nullptr) {
		return;
	}
	if (r_useIndexBuffers.GetInteger() > 1) {
		tri->indexCacheEntry = vertexCache.AllocFrameTemp(tri->indexes, int(indexBytes), true);
		if (tri->indexCacheEntry == nullptr) {
			return;
		}
	}

	// Exists only to carry the surface colour as material parameters 0 to 3; it is gone when this
	// method returns.
	renderEntity_s renderEntity;
	std::memset(static_cast<void *>(&renderEntity), 0, sizeof(renderEntity));
	for (int i = 0; i < 4; i++) {
		renderEntity.materialParms[i] = surface->color[i];
	}

	const viewEntity_s *space = sharedSpace;
	if (space == nullptr) {
		viewEntity_s *guiSpace = new (R_ClearedFrameAlloc(int(sizeof(viewEntity_s)))) viewEntity_s;
		std::memcpy(guiSpace->modelMat, modelMatrix, sizeof(guiSpace->modelMat));
		std::memcpy(guiSpace->modelViewMat, modelViewMatrix, sizeof(guiSpace->modelViewMat));
		guiSpace->depthHackInView = depthHack;
		guiSpace->mirrorStateSet = handednessKnown;
		guiSpace->transformMirrored = mirrored;
		space = guiSpace;
	}
	R_AddDrawSurf(tri, space, &renderEntity, surface->material, tr.viewDef->clipRect, 0);
}

// Draws the model inside the view being built, for example on a surface in the world. The combined
// matrix is the same for all surfaces, so it is computed once.
void kaGuiModel::EmitToCurrentView(const float modelMatrix[16], bool depthHack, bool mirrored) {
	if (tr.viewDef == nullptr || frameData == nullptr) {
		return;
	}
	float modelViewMatrix[16];
	myGlMultMatrix(modelMatrix, tr.viewDef->worldEntity.modelViewMat, modelViewMatrix);
	for (int i = 0; i < surfaces.Num(); i++) {
		EmitSurface(&surfaces[i], modelMatrix, modelViewMatrix, depthHack, nullptr, true, mirrored);
	}
}

// Emits the model as a 2D view of its own: it chooses the viewport, sets time and projection,
// collects the surfaces and queues the view.
void kaGuiModel::EmitFullScreen() {
	// A model with no vertices at all draws nothing; looking past an empty first surface keeps a
	// drawing whose first surface happens to be empty.
	bool drawn = false;
	for (int i = 0; i < surfaces.Num() && !drawn; i++) {
		drawn = surfaces[i].numVerts > 0;
	}
	if (!drawn || frameData == nullptr) {
		return;
	}
	// While a demo is recorded, the main GUI model's drawing is also added to the demo's model.
	// The second test keeps a model from being appended to itself.
	if (this == tr.guiModel && session != nullptr && session->recordingDemo != nullptr) {
		kaGuiModel *target = R_DemoGuiTarget();
		if (target != nullptr && target != this) {
			target->AppendForDemoScaled(*this, 1.0f);
		}
	}

	viewDef_s *view = new (R_ClearedFrameAlloc(int(sizeof(viewDef_s)))) viewDef_s;
	const viewDef_s *current = tr.viewDef;
	if (current != nullptr && current->editorView) {
		// An editor pane's 2D drawing stays inside the pane.
		view->request.x = current->request.x;
		view->request.y = current->request.y;
		view->request.width = current->request.width;
		view->request.height = current->request.height;
		view->viewportRect = {int16_t(view->request.x), int16_t(view->request.y),
		                      int16_t(view->request.x + view->request.width),
		                      int16_t(view->request.y + view->request.height), 0.0f, 1.0f};
		view->clipRect = current->clipRect;
	} else {
		view->request.x = 0;
		view->request.y = 0;
		view->request.width = int(SCREEN_WIDTH);
		view->request.height = int(SCREEN_HEIGHT);
		const kaRenderTexture *target = tr.currentRenderTexture;
		if (tr.currentRenderCrop <= 0 && target != nullptr) {
			int w = target->GetWidth();
			int h = target->GetHeight();
			w = w > 0 ? w : 1;
			h = h > 0 ? h : 1;
			// Rectangle edges are inclusive, so a texture 256 wide spans 0 to 255.
			view->viewportRect = {0, 0, int16_t(w - 1), int16_t(h - 1), 0.0f, 1.0f};
			view->clipRect = view->viewportRect;
		} else if (tr.currentRenderCrop <= 0 && tr.useUIViewportFor2D) {
			const int32_t *ui = glConfig.uiViewport;
			const int videoHeight = glConfig.windowHeight;
			// uiViewport counts y from the top and the view rectangle from the bottom. In a window
			// 1080 high, a viewport at y 100 with height 800 covers 180 to 979. The clip rectangle
			// is relative to the viewport and so starts at 0.
			view->viewportRect = {int16_t(ui[0]), int16_t(videoHeight - ui[1] - ui[3]), int16_t(ui[0] + ui[2] - 1),
			                      int16_t(videoHeight - ui[1] - 1), 0.0f, 1.0f};
			view->clipRect = {0, 0, int16_t(ui[2] - 1), int16_t(ui[3] - 1), 0.0f, 1.0f};
		} else {
			// A crop, or the window: the virtual screen mapped through the current crop.
			renderViewport_t rect;
			tr.RenderViewToViewport(view->request, rect);
			view->viewportRect = {rect.x1, rect.y1, rect.x2, rect.y2, 0.0f, 1.0f};
			view->clipRect = {0, 0, int16_t(rect.x2 - rect.x1), int16_t(rect.y2 - rect.y1), 0.0f, 1.0f};
		}
	}

	view->request.time = tr.frameShaderTimeMsec;
	view->shaderTimeSec = tr.frameShaderTime;
	std::memcpy(view->request.globalParms, tr.primaryRenderView.globalParms, sizeof(view->request.globalParms));

	// Orthographic over 0..640 by 480..0 by 0..1.
	std::memset(view->projectionMat, 0, sizeof(view->projectionMat));
	// x 0 and 640 map to -1 and 1, while y 0 and 480 map to 1 and -1, which puts the origin at the
	// top left.
	view->projectionMat[0] = 2.0f / SCREEN_WIDTH;
	view->projectionMat[5] = -2.0f / SCREEN_HEIGHT;
	view->projectionMat[10] = -2.0f;
	view->projectionMat[12] = -1.0f;
	view->projectionMat[13] = 1.0f;
	view->projectionMat[14] = -1.0f;
	view->projectionMat[15] = 1.0f;
	std::memset(view->worldEntity.modelMat, 0, sizeof(view->worldEntity.modelMat));
	std::memset(view->worldEntity.modelViewMat, 0, sizeof(view->worldEntity.modelViewMat));
	view->worldEntity.modelViewMat[0] = 1.0f;
	view->worldEntity.modelViewMat[5] = 1.0f;
	view->worldEntity.modelViewMat[10] = 1.0f;
	view->worldEntity.modelViewMat[15] = 1.0f;

	const int64_t listBytes = int64_t(surfaces.Num()) * int64_t(sizeof(drawSurf_s *));
	if (listBytes > FRAME_ALLOC_MAX) {
		return;
	}
	// Room for one entry per surface is enough, as EmitSurface adds at most one each.
	view->surfaces = static_cast<const drawSurf_s *const *>(R_FrameAlloc(int(listBytes)));
	view->surfaceCapacity = surfaces.Num();
	view->surfaceCount = 0;

	// EmitSurface works on tr.viewDef, so the new view takes its place during the loop. The
	// previous view must be put back, or later drawing would land in this one.
	viewDef_s *previous = tr.viewDef;
	tr.viewDef = view;
	// Every surface here has the same transform, so one space can serve them all; otherwise
	// EmitSurface allocates one for each.
	const viewEntity_s *shared = r_guiSharedSpace.GetBool() ? &view->worldEntity : nullptr;
	for (int i = 0; i < surfaces.Num(); i++) {
		EmitSurface(&surfaces[i], view->worldEntity.modelMat, view->worldEntity.modelViewMat, false, shared, false,
		            false);
	}
	tr.viewDef = previous;

	// Captured and queued only now that the surface list is filled.
	if (R_ScenePackets_FrontEndCaptureRequired()) {
		R_ScenePackets_AddRenderView(view);
	}
	R_AddDrawViewCmd(view);
}
