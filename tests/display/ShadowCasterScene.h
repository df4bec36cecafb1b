// Caster scenes for the shadow-map display tests: surfaces drawn from client memory, boxes and
// quads of them, and the caster and receiver programs' sources in a fake file system.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "display/DisplayChild.h"
#include "renderer/classic/BackEndState.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/world/FrontEndRecords.h"
#include "renderer/world/view/ViewRecords.h"
#include "support/FakeFileSystem.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace displaytest {

// A projected light 10 units above the floor looking down with a 90 degree square (s and t from 0
// to 1 across |x|, |y| <= w, the depth row from 0 at the light to 1 at the floor), and a view of 64
// pixels, made the back end's light and view with the window as its target.
inline void DownwardLightAndSmallView(viewLight_s &light, viewDef_s &view) {
	light.projectionPlanes[0] = kaPlane(0.5f, 0.0f, -0.5f, 5.0f);
	light.projectionPlanes[1] = kaPlane(0.0f, 0.5f, -0.5f, 5.0f);
	light.projectionPlanes[2] = kaPlane(0.0f, 0.0f, -1.0f, 10.0f);
	light.projectionPlanes[3] = kaPlane(0.0f, 0.0f, -0.1f, 1.0f);
	view.viewportRect.right = view.viewportRect.top = 63;
	view.clipRect.right = view.clipRect.top = 63;
	backEnd.viewDef = &view;
	backEnd.vLight = &light;
	backEnd.currentRenderTargets[0] = nullptr;
}

// One caster surface drawn from client memory, its triangles in the entity's space.
struct casterSurface_t {
	void Add(const float a[3], const float b[3], const float c[3]) {
		for (const float *p : {a, b, c}) {
			kaDrawVert v = {};
			v.xyz = kaVec3(p[0], p[1], p[2]);
			verts.push_back(v);
			indexes.push_back(glIndex_t(indexes.size()));
		}
	}
	void Finish() {
		ambient.clientMemory = reinterpret_cast<uint8_t *>(verts.data());
		tri.numVerts = int(verts.size());
		tri.verts = verts.data();
		tri.numIndexes = int(indexes.size());
		tri.indexes = indexes.data();
		tri.vertexCacheEntry = &ambient;
		// The box the caster culling judges, as the front end gives it.
		tri.bounds.Clear();
		for (const kaDrawVert &v : verts) {
			tri.bounds.AddPoint(v.xyz);
		}
		surf.triangles = &tri;
		surf.entity = &entity;
	}
	std::vector<kaDrawVert> verts;
	std::vector<glIndex_t> indexes;
	vertCache_s ambient{};
	srfTriangles_s tri{};
	viewEntity_s entity;
	drawSurf_s surf;
};

inline void Quad(casterSurface_t &s, const float a[3], const float b[3], const float c[3], const float d[3]) {
	s.Add(a, b, c);
	s.Add(a, c, d);
}

// A box between lo and hi, every face.
inline void Box(casterSurface_t &s, const float lo[3], const float hi[3]) {
	float p[8][3];
	for (int i = 0; i < 8; i++) {
		p[i][0] = (i & 1) ? hi[0] : lo[0];
		p[i][1] = (i & 2) ? hi[1] : lo[1];
		p[i][2] = (i & 4) ? hi[2] : lo[2];
	}
	const int faces[6][4] = {{0, 1, 3, 2}, {4, 6, 7, 5}, {0, 4, 5, 1}, {2, 3, 7, 6}, {0, 2, 6, 4}, {1, 5, 7, 3}};
	for (const auto &f : faces) {
		Quad(s, p[f[0]], p[f[1]], p[f[2]], p[f[3]]);
	}
}

// A floor at z 0 from -half to half in quads of `step` units, as a world's floor is cut: across one
// long triangle the interpolated world position would lose more than the compared depth steps.
inline void TiledFloor(casterSurface_t &s, int half, int step) {
	for (int y = -half; y < half; y += step) {
		for (int x = -half; x < half; x += step) {
			const float fx = float(x), fy = float(y), d = float(step);
			const float f[4][3] = {{fx, fy, 0}, {fx + d, fy, 0}, {fx + d, fy + d, 0}, {fx, fy + d, 0}};
			Quad(s, f[0], f[1], f[2], f[3]);
		}
	}
}

// The point renderer's box, in its own space turned a quarter about z and moved by its entity: a
// drawer must put the model matrix under the face's view, and its rows into the world position.
inline void TurnedPointBox(casterSurface_t &box) {
	const float lo[3] = {-1.5f, -1.0f, 0.0f}, hi[3] = {1.5f, 1.0f, 2.5f};
	Box(box, lo, hi);
	const float turned[16] = {0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 3, 1, 1, 1};
	std::memcpy(box.entity.modelMat, turned, sizeof(turned));
}

// The demo's caster program "glprogs/<caster>" and receiver program "glprogs/<receiver>".
inline void AddShadowMapSources(FakeFileSystem &fs, const char *caster, const char *receiver) {
	for (const char *extension : {".vs", ".fs"}) {
		for (const char *program : {caster, receiver}) {
			const std::string path = std::string("glprogs/") + program + extension;
			fs.AddFile(path.c_str(), ReadFileBytes(std::string(VELMOR_SOURCE_DIR) + "/demo/basevlq/pak0/" + path));
		}
	}
}

// A small device brought up with the projected and point caster and receiver programs of the demo,
// the body run on it, and everything given back.
template <typename Body>
void RunOnShadowMapDevice(Body body) {
	FakeFileSystem fs;
	AddShadowMapSources(fs, "shadow_proj_caster", "shadow_interaction");
	AddShadowMapSources(fs, "shadow_point_caster", "shadow_point_interaction");
	kaFileSystem *savedFileSystem = fileSystem;
	fileSystem = &fs;
	bool videoHeld = false;
	char error[256] = {};
	const bool up = BringUpSmallDevice(videoHeld, error, sizeof(error));
	EXPECT_TRUE(up) << error;
	if (up) {
		body();
	}
	if (glConfig.isInitialized) {
		tr.ShutdownOpenGL();
	}
	ReleaseSmallDevice(videoHeld);
	fileSystem = savedFileSystem;
}

} // namespace displaytest
