// The GUI model: how calls merge into surfaces, the screen and polygon clipping, the 12800-vertex
// split, the content checksum (against zlib's crc32 of the same bytes), and what the two emissions
// add to the views they fill.

#include <zlib.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/decls/DeclManagerLocal.h"
#include "lib/geometry/DrawVert.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/grid/GuiModel.h"
#include "renderer/images/Image.h"
#include "renderer/materials/Material.h"
#include "renderer/materials/RenderTexture.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderCommandList.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/world/FrontEndRecords.h"
#include "renderer/world/view/FrameData.h"
#include "renderer/world/view/ViewRecords.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"
#include "support/ScopedCVar.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// A declaration record that counts the make-sure-loaded requests its material receives.
class CountingDecl : public kaDeclLocal {
public:
	// Counts and does no loading, so a test can draw with a material whose declaration exists in
	// memory alone. The base version is not called.
	void EnsureNotPurged() override { ensured++; }
	int ensured = 0;
};

// The material points back at the record inside the same object. An instance must therefore stay
// where it was built, because a copy's material would still refer to the record of the source.
struct guiTestMaterial_t {
	explicit guiTestMaterial_t(const char *name) {
		record.name = name;
		record.declState = DECL_STATE_PARSED;
		material.base = &record;
		material.sort = kaMaterial::SS_GUI;
	}
	CountingDecl record;
	kaMaterial material;
};

// A model as a render-demo reader leaves it: surfaces written field by field.
class RecordedGuiModel : public kaGuiModel {
public:
	// A surface of count vertices and no indexes.
	void AddBareVertices(int count) {
		// The vertices have to belong to a surface of their own, so a surface is started before
		// anything is appended.
		AdvanceSurf();
		for (int i = 0; i < count; i++) {
			verts.Append(kaDrawVert{});
		}
		// Append only grows the list that the surfaces share, so the surface's count is set by
		// hand. Its index count is left alone, and that is what the IsEmpty test relies on.
		surf->numVerts = count;
	}
};

kaDrawVert Vert(float x, float y, float s, float t) {
	kaDrawVert v{};
	v.xyz.Set(x, y, 0.0f);
	v.st.Set(s, t);
	for (int i = 0; i < 4; i++) {
		// The colour bytes become 1, 11, 21 and 31. They differ from each other and from 255, so a
		// vertex that was copied can be told from one that the model built itself.
		v.color[i] = uint8_t(10 * i + 1);
	}
	return v;
}

// Each test gets a model drawing into a 1280 x 720 window, with the renderer's globals replaced
// for its duration. Tests may change those globals freely as long as TearDown puts them back or
// resets them.
class GuiModelTest : public LibTest {
public:
	void SetUp() override {
		kaCVar::RegisterStaticVars();
		savedRenderSystem = renderSystem;
		renderSystem = &tr;
		R_InitFrameData();
		savedConfig = glConfig;
		glConfig = glDeviceConfig_s{};
		// Without this flag the draw calls and SetColor do nothing, as the last case of the merge
		// table shows.
		glConfig.isInitialized = true;
		glConfig.windowWidth = 1280;
		glConfig.windowHeight = 720;
		// The rectangle is 10 from the top and 700 high in a window of 720, which leaves 720 - 10
		// - 700 = 10 below it. Its bottom edge is therefore 10 from either origin.
		glConfig.uiViewport[0] = 160;
		glConfig.uiViewport[1] = 10;
		glConfig.uiViewport[2] = 960;
		glConfig.uiViewport[3] = 700;
		savedDefault = tr.defaultMaterial;
		// Has to be in place before model.Clear() below, since the cases expect the one surface of
		// a cleared model to carry this material.
		tr.defaultMaterial = &defaultMaterial.material;
		savedViewDef = tr.viewDef;
		tr.viewDef = nullptr;
		tr.renderCrops[0] = {0, 0, 1280, 720};
		tr.currentRenderCrop = 0;
		tr.currentRenderTexture = nullptr;
		tr.useUIViewportFor2D = false;
		savedGui = tr.guiModel;
		tr.guiModel = nullptr;
		model.Clear();
	}
	// The frame data is shut down while renderSystem still points at tr, and only then do the
	// saved pointers return. The render texture, the crop and the UI viewport flag are reset to
	// neutral values and not to saved ones.
	void TearDown() override {
		tr.guiModel = savedGui;
		tr.viewDef = savedViewDef;
		tr.defaultMaterial = savedDefault;
		tr.currentRenderTexture = nullptr;
		tr.currentRenderCrop = 0;
		tr.useUIViewportFor2D = false;
		R_ShutdownFrameData();
		glConfig = savedConfig;
		renderSystem = savedRenderSystem;
	}

	void Rect(float x, float y, float w, float h, const kaMaterial *material) {
		model.DrawStretchPic(x, y, w, h, 0.0f, 0.0f, 1.0f, 1.0f, material);
	}
	// Returns the indexes as stored, which count from the surface's first vertex and not from the
	// start of the vertex list. The second rectangle in a surface thus reads 7, 4, 6, while the
	// first rectangle of a second surface reads 3, 0, 2 again.
	std::vector<int> SurfaceIndexes(int surface) const {
		const guiModelSurface_t &s = model.Surface(surface);
		return std::vector<int>(model.Indexes().Ptr() + s.firstIndex, model.Indexes().Ptr() + s.firstIndex + s.numIndexes);
	}
	// The counterpart of the relative indexes: firstVert is added here to reach the shared list.
	// The caller keeps i below the surface's numVerts.
	const kaDrawVert &SurfaceVert(int surface, int i) const {
		return model.Vertices()[model.Surface(surface).firstVert + i];
	}
	// Walks the frame's command list from its head, so the views come back in the order they were
	// queued and back() is the newest. The list is not emptied between calls, so a test that emits
	// several times must compare with an earlier size.
	static std::vector<const viewDef_s *> Views() {
		std::vector<const viewDef_s *> views;
		for (const emptyCommand_t *cmd = frameData->commandHead; cmd != nullptr; cmd = cmd->next) {
			if (cmd->commandId == BECMD_DRAW_VIEW) {
				views.push_back(static_cast<const drawViewCommand_t *>(cmd)->viewDef);
			}
		}
		return views;
	}
	// The bytes the checksum is defined over, in their order.
	static std::vector<uint8_t> ChecksumFeed(const kaGuiModel &m) {
		std::vector<uint8_t> feed;
		auto add = [&feed](const void *data, size_t bytes) {
			const uint8_t *p = static_cast<const uint8_t *>(data);
			feed.insert(feed.end(), p, p + bytes);
		};
		// The lists go in whole, 64 bytes a vertex and 4 an index, followed by 32 bytes and the
		// material's name for each surface. One rectangle of "gfx/a" gives 4 * 64 + 6 * 4 + 32 + 5
		// = 317 bytes.
		add(m.Vertices().Ptr(), 64 * size_t(m.Vertices().Num()));
		add(m.Indexes().Ptr(), 4 * size_t(m.Indexes().Num()));
		for (int i = 0; i < m.NumSurfaces(); i++) {
			const guiModelSurface_t &s = m.Surface(i);
			add(s.color, 16);
			const int32_t counts[4] = {s.firstVert, s.numVerts, s.firstIndex, s.numIndexes};
			add(counts, 16);
			// The name goes in without its terminating zero, and a surface with no material adds
			// just its colour and counts.
			if (s.material != nullptr) {
				add(s.material->GetName(), std::strlen(s.material->GetName()));
			}
		}
		return feed;
	}

	// Declared first, so it is constructed before the other members and destroyed after them. The
	// materials in turn outlive the model that points at them.
	ScopedConsoleSystems console;
	guiTestMaterial_t defaultMaterial{"_default"};
	guiTestMaterial_t matA{"gfx/a"};
	guiTestMaterial_t matB{"gfx/b"};
	kaGuiModel model;
	glDeviceConfig_s savedConfig;
	const kaMaterial *savedDefault = nullptr;
	viewDef_s *savedViewDef = nullptr;
	kaGuiModel *savedGui = nullptr;
	kaRenderSystem *savedRenderSystem = nullptr;
};

// Each entry draws into a freshly cleared model and then inspects it. The two steps take the
// fixture as a parameter, so the same table can reach its helpers and materials.
TEST_F(GuiModelTest, CallsMergeIntoSurfacesAsTheirMaterialAndColourAllow) {
	const kaMaterial *a = &matA.material;
	// Two short of the 12800 limit, so one more rectangle of four vertices no longer fits. The
	// cases pass a smaller count when they need fewer, and the triangle uses just the first three.
	std::vector<kaDrawVert> manyVerts(12798, Vert(1, 1, 0, 0));
	const int tri[3] = {0, 1, 2};
	struct Case {
		const char *what;
		std::function<void(GuiModelTest &)> draw;
		std::function<void(GuiModelTest &)> check;
	} cases[] = {
	    {"two rectangles of one material and colour make one surface",
	     [&](GuiModelTest &t) {
		     t.Rect(0, 0, 10, 10, a);
		     t.Rect(20, 0, 10, 10, a);
	     },
	     [&](GuiModelTest &t) {
		     ASSERT_EQ(t.model.NumSurfaces(), 1);
		     EXPECT_EQ(t.model.Surface(0).numVerts, 8);
		     EXPECT_EQ(t.model.Surface(0).numIndexes, 12);
		     // A rectangle is four vertices and the pattern 3, 0, 2, 2, 0, 1. The second one
		     // repeats the pattern with 4 added, because four vertices are already in the surface.
		     EXPECT_EQ(t.SurfaceIndexes(0), (std::vector<int>{3, 0, 2, 2, 0, 1, 7, 4, 6, 6, 4, 5}));
		     EXPECT_EQ(t.model.Surface(0).material, a);
	     }},
	    {"SetColor with the current colour makes no surface",
	     [&](GuiModelTest &t) {
		     t.Rect(0, 0, 10, 10, a);
		     // White is the colour a cleared model starts with, so this call changes nothing even
		     // though vertices have been added.
		     t.model.SetColor(1, 1, 1, 1);
		     t.Rect(20, 0, 10, 10, a);
	     },
	     [&](GuiModelTest &t) {
		     ASSERT_EQ(t.model.NumSurfaces(), 1);
		     EXPECT_EQ(t.model.Surface(0).numVerts, 8);
	     }},
	    {"SetColor on an empty surface colours it",
	     [&](GuiModelTest &t) {
		     // No vertex has used the old colour yet, so the surface can be recoloured in place.
		     // After vertices exist the same call would have to start a new surface.
		     t.model.SetColor(0.5f, 0.25f, 0.125f, 1);
		     t.Rect(0, 0, 10, 10, a);
	     },
	     [&](GuiModelTest &t) {
		     ASSERT_EQ(t.model.NumSurfaces(), 1);
		     EXPECT_EQ(t.model.Surface(0).color[1], 0.25f);
		     EXPECT_EQ(t.model.Surface(0).material, a);
	     }},
	    {"another colour after vertices starts a surface",
	     [&](GuiModelTest &t) {
		     t.Rect(0, 0, 10, 10, a);
		     t.model.SetColor(0.5f, 0.5f, 0.5f, 0.5f);
		     t.Rect(20, 0, 10, 10, a);
	     },
	     [&](GuiModelTest &t) {
		     ASSERT_EQ(t.model.NumSurfaces(), 2);
		     EXPECT_EQ(t.model.Surface(0).color[3], 1.0f);
		     EXPECT_EQ(t.model.Surface(1).color[3], 0.5f);
		     EXPECT_EQ(t.model.Surface(1).material, a);
		     // The second surface begins where the first one's 4 vertices and 6 indexes end in the
		     // shared lists, while its own indexes start from 0 again.
		     EXPECT_EQ(t.model.Surface(1).firstVert, 4);
		     EXPECT_EQ(t.model.Surface(1).firstIndex, 6);
		     EXPECT_EQ(t.SurfaceIndexes(1), (std::vector<int>{3, 0, 2, 2, 0, 1}));
	     }},
	    {"a material change reuses an empty surface and keeps its colour",
	     [&](GuiModelTest &t) {
		     t.model.SetColor(0, 1, 0, 1);
		     // Takes over the surface that holds nothing yet. The next rectangle finds four
		     // vertices there and needs a second surface, which inherits the green set before
		     // either of them.
		     t.Rect(0, 0, 10, 10, &t.matB.material);
		     t.Rect(0, 0, 10, 10, a);
	     },
	     [&](GuiModelTest &t) {
		     ASSERT_EQ(t.model.NumSurfaces(), 2);
		     EXPECT_EQ(t.model.Surface(0).material, &t.matB.material);
		     EXPECT_EQ(t.model.Surface(1).material, a);
		     EXPECT_EQ(t.model.Surface(1).color[0], 0.0f);
		     EXPECT_EQ(t.model.Surface(1).color[1], 1.0f);
	     }},
	    {"a rectangle past the left and top edges is cut with its texture",
	     [&](GuiModelTest &t) { t.model.DrawStretchPic(-10, -30, 20, 40, 0, 0, 1, 1, a); },
	     [&](GuiModelTest &t) {
		     ASSERT_EQ(t.model.Surface(0).numVerts, 4);
		     const kaDrawVert &v0 = t.SurfaceVert(0, 0), &v2 = t.SurfaceVert(0, 2);
		     EXPECT_EQ(v0.xyz.x, 0.0f);
		     EXPECT_EQ(v2.xyz.x, 10.0f);
		     // The rectangle runs from -10 to 10 across and from -30 to 10 down. Losing 10 of 20
		     // units moves s from 0 to 0.5, and losing 30 of 40 moves t to 0.75. Vertex 0 is the
		     // top left corner and vertex 2 the bottom right.
		     EXPECT_EQ(v0.st.x, 0.5f);
		     EXPECT_EQ(v0.xyz.y, 0.0f);
		     EXPECT_EQ(v2.xyz.y, 10.0f);
		     EXPECT_EQ(v0.st.y, 0.75f);
		     EXPECT_EQ(v2.st.x, 1.0f);
	     }},
	    {"a rectangle past the right and bottom edges is cut with its texture",
	     [&](GuiModelTest &t) { t.model.DrawStretchPic(630, 470, 20, 40, 0, 0, 1, 1, a); },
	     [&](GuiModelTest &t) {
		     const kaDrawVert &v0 = t.SurfaceVert(0, 0), &v2 = t.SurfaceVert(0, 2);
		     EXPECT_EQ(v2.xyz.x, 640.0f);
		     EXPECT_EQ(v2.xyz.y, 480.0f);
		     // Of the width 630 to 650 half lies on the screen, so s ends at 0.5. Of the height
		     // 470 to 510 a quarter does, so t ends at 0.25. The uncut corner keeps its
		     // coordinates.
		     EXPECT_EQ(v2.st.x, 0.5f);
		     EXPECT_EQ(v2.st.y, 0.25f);
		     EXPECT_EQ(v0.st.x, 0.0f);
	     }},
	    {"a rectangle off the screen adds nothing",
	     [&](GuiModelTest &t) {
		     // The first three rectangles only touch the screen's edge: -20 + 20 is 0, and the
		     // other two start at 640 and 480. Touching leaves no area, so it counts as being off
		     // the screen.
		     t.Rect(-20, 0, 20, 10, a);
		     t.Rect(640, 0, 20, 10, a);
		     t.Rect(0, 480, 20, 10, a);
		     t.Rect(0, -15, 20, 10, a);
	     },
	     [&](GuiModelTest &t) {
		     EXPECT_EQ(t.model.Vertices().Num(), 0);
		     EXPECT_EQ(t.model.Indexes().Num(), 0);
	     }},
	    {"a clipped triangle inside the rectangle adds three and three",
	     [&](GuiModelTest &t) {
		     const kaDrawVert v[3] = {Vert(10, 10, 0, 0), Vert(90, 10, 1, 0), Vert(10, 90, 0, 1)};
		     t.model.DrawStretchPic(v, tri, 3, 3, a, true, 0, 0, 100, 100);
	     },
	     [&](GuiModelTest &t) {
		     EXPECT_EQ(t.model.Surface(0).numVerts, 3);
		     EXPECT_EQ(t.SurfaceIndexes(0), (std::vector<int>{0, 1, 2}));
		     // Clipping builds its own vertices: the caller's colours are not kept.
		     EXPECT_EQ(t.SurfaceVert(0, 1).color[0], 255);
		     // The texture coordinates, unlike the colours, do come from the caller's vertices.
		     EXPECT_EQ(t.SurfaceVert(0, 1).st.x, 1.0f);
	     }},
	    {"a clipped triangle across the rectangle's corners becomes a fan of at most seven points",
	     [&](GuiModelTest &t) {
		     // s and t are x / 100 and y / 100, so the clip's interpolation can be checked anywhere.
		     const kaDrawVert v[3] = {Vert(-50, -50, -0.5f, -0.5f), Vert(150, -20, 1.5f, -0.2f),
		                              Vert(40, 180, 0.4f, 1.8f)};
		     t.model.DrawStretchPic(v, tri, 3, 3, a, true, 0, 0, 100, 100);
	     },
	     [&](GuiModelTest &t) {
		     const int n = t.model.Surface(0).numVerts;
		     // Cutting a convex polygon along one straight edge adds at most one point. A triangle
		     // cut by the rectangle's four edges can thus reach 3 + 4 = 7 points, and this one
		     // reaches at least 5.
		     EXPECT_GE(n, 5);
		     EXPECT_LE(n, 7);
		     const std::vector<int> fan = t.SurfaceIndexes(0);
		     // A fan of n points has n - 2 triangles that share point 0, so 7 points give 5
		     // triangles and 15 indexes. This is an ASSERT because the loop below reads the list
		     // by position.
		     ASSERT_EQ(int(fan.size()), 3 * (n - 2));
		     for (int k = 0; k < n - 2; k++) {
			     EXPECT_EQ(fan[3 * k], 0);
			     EXPECT_EQ(fan[3 * k + 1], k + 1);
			     EXPECT_EQ(fan[3 * k + 2], k + 2);
		     }
		     for (int i = 0; i < n; i++) {
			     const kaDrawVert &p = t.SurfaceVert(0, i);
			     // The bounds leave a tenth of a unit of slack, as a point kept by the clip may
			     // lie slightly outside the edge.
			     EXPECT_GE(p.xyz.x, -0.1f);
			     EXPECT_LE(p.xyz.x, 100.1f);
			     EXPECT_GE(p.xyz.y, -0.1f);
			     EXPECT_LE(p.xyz.y, 100.1f);
			     // The texture coordinates are linear in the position, so any point interpolated
			     // along an edge must still satisfy s = x / 100. This catches a clip that moves a
			     // point without moving its texture coordinates by the same fraction.
			     EXPECT_NEAR(p.st.x, p.xyz.x / 100.0f, 1e-5f) << i;
			     EXPECT_NEAR(p.st.y, p.xyz.y / 100.0f, 1e-5f) << i;
		     }
	     }},
	    {"a clipped triangle outside the rectangle adds nothing",
	     [&](GuiModelTest &t) {
		     const kaDrawVert v[3] = {Vert(200, 200, 0, 0), Vert(300, 200, 1, 0), Vert(250, 300, 0, 1)};
		     t.model.DrawStretchPic(v, tri, 3, 3, a, true, 0, 0, 100, 100);
	     },
	     [&](GuiModelTest &t) { EXPECT_EQ(t.model.Vertices().Num(), 0); }},
	    {"a clipped polygon takes only whole triangles of its indexes",
	     [&](GuiModelTest &t) {
		     const kaDrawVert v[3] = {Vert(10, 10, 0, 0), Vert(90, 10, 1, 0), Vert(10, 90, 0, 1)};
		     // Four indexes hold one whole triangle, 4 / 3 = 1, and the index left over is
		     // dropped.
		     const int four[4] = {0, 1, 2, 0};
		     t.model.DrawStretchPic(v, four, 3, 4, a, true, 0, 0, 100, 100);
	     },
	     [&](GuiModelTest &t) {
		     EXPECT_EQ(t.model.Surface(0).numVerts, 3);
		     EXPECT_EQ(t.model.Surface(0).numIndexes, 3);
	     }},
	    {"a polygon naming a vertex it does not have adds nothing, clipped or not",
	     [&](GuiModelTest &t) {
		     const kaDrawVert v[3] = {Vert(10, 10, 0, 0), Vert(90, 10, 1, 0), Vert(10, 90, 0, 1)};
		     // With three vertices the valid indexes are 0 to 2, so 3 is the first one past the
		     // end.
		     const int past[3] = {0, 1, 3};
		     const int negative[3] = {0, -1, 2};
		     for (bool clip : {false, true}) {
			     t.model.DrawStretchPic(v, past, 3, 3, &t.matB.material, clip, 0, 0, 100, 100);
			     t.model.DrawStretchPic(v, negative, 3, 3, &t.matB.material, clip, 0, 0, 100, 100);
		     }
	     },
	     [&](GuiModelTest &t) {
		     EXPECT_EQ(t.model.Vertices().Num(), 0);
		     EXPECT_EQ(t.model.NumSurfaces(), 1);
		     // The calls named matB, yet the surface still has the default material. A bad polygon
		     // must be refused before the material is applied, or it would leave a change behind.
		     EXPECT_EQ(t.model.Surface(0).material, &t.defaultMaterial.material);
	     }},
	    {"an unclipped polygon is copied as given, indexes from the surface's first vertex",
	     [&](GuiModelTest &t) {
		     t.Rect(0, 0, 10, 10, a);
		     // The second point lies beyond both the 640-wide screen and the rectangle passed
		     // below. Without clipping it has to arrive unchanged at 700.
		     const kaDrawVert v[3] = {Vert(10, 10, 0, 0), Vert(700, 10, 1, 0), Vert(10, 90, 0, 1)};
		     const int order[3] = {2, 1, 0};
		     t.model.DrawStretchPic(v, order, 3, 3, a, false, 0, 0, 100, 100);
	     },
	     [&](GuiModelTest &t) {
		     // The polygon follows a rectangle in the same surface, so its indexes 2, 1, 0 each
		     // gain 4 and become 6, 5, 4.
		     EXPECT_EQ(t.SurfaceIndexes(0), (std::vector<int>{3, 0, 2, 2, 0, 1, 6, 5, 4}));
		     EXPECT_EQ(std::memcmp(&t.SurfaceVert(0, 5), &t.model.Vertices()[5], 64), 0);
		     EXPECT_EQ(t.SurfaceVert(0, 5).xyz.x, 700.0f);
		     // 10 * 1 + 1 from Vert: an unclipped copy keeps the caller's colour, where a clipped
		     // one gets 255.
		     EXPECT_EQ(t.SurfaceVert(0, 5).color[1], 11);
	     }},
	    {"a triangle takes the GUI vertex and its indexes are 1, 0, 2",
	     [&](GuiModelTest &t) {
		     t.Rect(0, 0, 10, 10, a);
		     t.model.DrawStretchTri(kaVec2(1, 2), kaVec2(3, 4), kaVec2(5, 6), kaVec2(0, 0), kaVec2(1, 0),
		                            kaVec2(0, 1), a);
	     },
	     [&](GuiModelTest &t) {
		     // The triangle's 1, 0, 2 is shifted by the rectangle's four vertices to 5, 4, 6,
		     // which makes vertex 6 its third point.
		     EXPECT_EQ(t.SurfaceIndexes(0), (std::vector<int>{3, 0, 2, 2, 0, 1, 5, 4, 6}));
		     const kaDrawVert &v = t.SurfaceVert(0, 6);
		     EXPECT_EQ(v.xyz, kaVec3(5, 6, 0));
		     EXPECT_EQ(v.st, kaVec2(0, 1));
		     EXPECT_EQ(v.normal, kaVec3(0, 0, 1));
		     EXPECT_EQ(v.tangents[0], kaVec3(1, 0, 0));
		     EXPECT_EQ(v.tangents[1], kaVec3(0, 1, 0));
		     for (int i = 0; i < 4; i++) {
			     EXPECT_EQ(v.color[i], 255);
			     EXPECT_EQ(v.auxBytes[i], 255);
		     }
	     }},
	    {"a picture past 12800 vertices starts a surface of the same material and colour",
	     [&](GuiModelTest &t) {
		     t.model.SetColor(0.25f, 0.5f, 0.75f, 1);
		     // 12798 + 4 = 12802 would pass the limit, so the rectangle that follows has to open a
		     // second surface. Material and colour must be carried over to it, since neither call
		     // asks for a change.
		     t.model.DrawStretchPic(manyVerts.data(), tri, 12798, 3, a, false, 0, 0, 640, 480);
		     t.Rect(0, 0, 10, 10, a);
	     },
	     [&](GuiModelTest &t) {
		     ASSERT_EQ(t.model.NumSurfaces(), 2);
		     EXPECT_EQ(t.model.Surface(1).material, a);
		     EXPECT_EQ(t.model.Surface(1).color[2], 0.75f);
		     EXPECT_EQ(t.model.Surface(1).firstVert, 12798);
		     EXPECT_EQ(t.model.Surface(1).numVerts, 4);
		     EXPECT_EQ(t.SurfaceIndexes(1), (std::vector<int>{3, 0, 2, 2, 0, 1}));
	     }},
	    {"a picture that fills a surface to exactly 12800 vertices stays in it",
	     [&](GuiModelTest &t) {
		     // 12796 + 4 = 12800 meets the limit without passing it.
		     t.model.DrawStretchPic(manyVerts.data(), tri, 12796, 3, a, false, 0, 0, 640, 480);
		     t.Rect(0, 0, 10, 10, a);
	     },
	     [&](GuiModelTest &t) {
		     ASSERT_EQ(t.model.NumSurfaces(), 1);
		     EXPECT_EQ(t.model.Surface(0).numVerts, 12800);
	     }},
	    {"nothing is drawn from null data, zero or negative counts or a null material",
	     [&](GuiModelTest &t) {
		     const kaDrawVert v[3] = {Vert(10, 10, 0, 0), Vert(90, 10, 1, 0), Vert(10, 90, 0, 1)};
		     t.model.DrawStretchPic(nullptr, tri, 3, 3, a, false, 0, 0, 640, 480);
		     t.model.DrawStretchPic(v, nullptr, 3, 3, a, false, 0, 0, 640, 480);
		     t.model.DrawStretchPic(v, tri, 0, 3, a, false, 0, 0, 640, 480);
		     // The one refused call here that asks for clipping, so that path sees a zero index
		     // count as well.
		     t.model.DrawStretchPic(v, tri, 3, 0, a, true, 0, 0, 640, 480);
		     t.model.DrawStretchPic(v, tri, -3, 3, a, false, 0, 0, 640, 480);
		     t.model.DrawStretchPic(v, tri, 3, 3, nullptr, false, 0, 0, 640, 480);
		     t.Rect(0, 0, 10, 10, nullptr);
		     t.model.DrawStretchTri(kaVec2(1, 2), kaVec2(3, 4), kaVec2(5, 6), kaVec2(), kaVec2(), kaVec2(), nullptr);
	     },
	     [&](GuiModelTest &t) {
		     EXPECT_EQ(t.model.Vertices().Num(), 0);
		     EXPECT_EQ(t.model.NumSurfaces(), 1);
		     EXPECT_EQ(t.model.Surface(0).material, &t.defaultMaterial.material);
	     }},
	    {"nothing happens before the GL configuration is initialised",
	     [&](GuiModelTest &t) {
		     glConfig.isInitialized = false;
		     t.model.SetColor(0, 0, 0, 0);
		     t.Rect(0, 0, 10, 10, a);
		     const kaDrawVert v[3] = {Vert(10, 10, 0, 0), Vert(90, 10, 1, 0), Vert(10, 90, 0, 1)};
		     t.model.DrawStretchPic(v, tri, 3, 3, a, true, 0, 0, 640, 480);
		     t.model.DrawStretchTri(kaVec2(1, 2), kaVec2(3, 4), kaVec2(5, 6), kaVec2(), kaVec2(), kaVec2(), a);
		     // Set back inside the case, because SetUp does not run between the entries of the
		     // table.
		     glConfig.isInitialized = true;
	     },
	     [&](GuiModelTest &t) {
		     EXPECT_EQ(t.model.Vertices().Num(), 0);
		     ASSERT_EQ(t.model.NumSurfaces(), 1);
		     // Still white: SetColor(0, 0, 0, 0) was ignored along with the drawing.
		     EXPECT_EQ(t.model.Surface(0).color[0], 1.0f);
		     EXPECT_EQ(t.model.Surface(0).material, &t.defaultMaterial.material);
	     }},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		model.Clear();
		c.draw(*this);
		// An ASSERT that fails inside one of these functions returns from that function alone, so
		// the remaining cases still run. The trace above names the case that failed.
		c.check(*this);
		// The current surface must be the last in the list, also after the list has grown or a
		// call was refused.
		EXPECT_EQ(model.CurrentSurface(), &model.Surface(model.NumSurfaces() - 1));
	}
}

TEST_F(GuiModelTest, ABadPolygonIsSaidOnceAFrameToDevelopers) {
	Common().developer = true;
	tr.frameCount++; // a frame of its own
	const kaDrawVert v[3] = {Vert(10, 10, 0, 0), Vert(90, 10, 1, 0), Vert(10, 90, 0, 1)};
	const int past[3] = {0, 1, 3};
	model.DrawStretchPic(v, past, 3, 3, &matA.material, false, 0, 0, 640, 480);
	// The clipped and the unclipped path share the same once-a-frame limit, so this second bad
	// polygon adds no warning.
	model.DrawStretchPic(v, past, 3, 3, &matA.material, true, 0, 0, 640, 480);
	EXPECT_EQ(Common().warnings.size(), 1u) << Common().WarningLines();
	tr.frameCount++;
	model.DrawStretchPic(v, past, 3, 3, &matA.material, false, 0, 0, 640, 480);
	EXPECT_EQ(Common().warnings.size(), 2u);
}

TEST_F(GuiModelTest, AMaterialChangeLoadsTheMaterialUnlessDeclarationsComeFromOneFile) {
	Rect(0, 0, 10, 10, &matA.material);
	Rect(0, 0, 10, 10, &matA.material);
	// Two rectangles but one request: it is tied to the change of material and not to the draw
	// call.
	EXPECT_EQ(matA.record.ensured, 1);
	{
		// The setting returns to its old value at the end of this block, so the rectangle after it
		// makes a request again.
		ScopedCVar single(*cvarSystem->Find("com_SingleDeclFile"), "1");
		Rect(0, 0, 10, 10, &matB.material);
		EXPECT_EQ(matB.record.ensured, 0);
	}
	Rect(0, 0, 10, 10, &matA.material);
	EXPECT_EQ(matA.record.ensured, 2);
	// The surfaces are A, B and A. A rectangle merges with the current surface only, so the second
	// A does not join the first.
	EXPECT_EQ(model.NumSurfaces(), 3);
}

TEST_F(GuiModelTest, IsEmptyAndSceneFeedback) {
	EXPECT_TRUE(model.IsEmpty());
	EXPECT_FALSE(model.HasSceneFeedback());
	RecordedGuiModel recorded;
	recorded.Clear();
	recorded.AddBareVertices(4);
	recorded.AddBareVertices(2);
	// Six vertices and still empty: without indexes there is nothing to draw.
	EXPECT_TRUE(recorded.IsEmpty());

	guiTestMaterial_t post("gfx/post");
	post.material.sort = 100.0f;
	guiTestMaterial_t current("gfx/current");
	current.material.materialFlags = MTL_NEEDS_CURRENT_RENDER;
	guiTestMaterial_t late("gfx/late");
	late.material.sort = 99.5f;
	struct Case {
		const kaMaterial *material;
		bool feedback;
	} cases[] = {{&matA.material, false}, {&late.material, false}, {&post.material, true}, {&current.material, true}};
	for (const Case &c : cases) {
		model.Clear();
		Rect(0, 0, 10, 10, c.material);
		EXPECT_FALSE(model.IsEmpty());
		EXPECT_EQ(model.HasSceneFeedback(), c.feedback) << c.material->GetName();
	}
}

TEST_F(GuiModelTest, TheChecksumIsTheCrcOfTheContentAndSeesOneColourByte) {
	kaGuiModel other;
	const kaDrawVert v[3] = {Vert(10, 10, 0, 0), Vert(90, 10, 1, 0), Vert(10, 90, 0, 1)};
	const int tri[3] = {0, 1, 2};
	// Clears first, so both models go through the same calls from the same start. Only the
	// vertices and the green value can then make the checksums differ.
	auto draw = [&](kaGuiModel &m, const kaDrawVert *verts, float green) {
		m.Clear();
		m.DrawStretchPic(5, 6, 70, 80, 0, 0, 1, 1, &matA.material);
		m.SetColor(0.5f, green, 1.0f, 1.0f);
		m.DrawStretchPic(verts, tri, 3, 3, &matB.material, false, 0, 0, 640, 480);
		m.DrawStretchTri(kaVec2(1, 2), kaVec2(3, 4), kaVec2(5, 6), kaVec2(0, 0), kaVec2(1, 0), kaVec2(0, 1),
		                 &matA.material);
	};
	draw(model, v, 0.25f);
	draw(other, v, 0.25f);
	EXPECT_EQ(model.ContentChecksum(), other.ContentChecksum());
	const std::vector<uint8_t> feed = ChecksumFeed(model);
	// Ties the result to zlib's crc32 over the flat bytes, so a change in the order or the size of
	// what is fed shows up here even if two models still agree with each other.
	EXPECT_EQ(model.ContentChecksum(), uint32_t(crc32(0L, feed.data(), uInt(feed.size()))));

	kaDrawVert changed[3] = {v[0], v[1], v[2]};
	// Flips the lowest bit of one byte, 21 to 20, in the middle vertex.
	changed[1].color[2] ^= 1;
	draw(other, changed, 0.25f);
	EXPECT_NE(model.ContentChecksum(), other.ContentChecksum());
	// This time the vertices are the same and just a surface's colour differs.
	draw(other, v, 0.26f);
	EXPECT_NE(model.ContentChecksum(), other.ContentChecksum());
	// An empty model feeds one surface and its name.
	kaGuiModel empty;
	empty.Clear();
	// No vertices and no indexes, then 16 bytes of colour, 16 of counts and the 8 letters of
	// "_default": 40 bytes in all.
	const std::vector<uint8_t> emptyFeed = ChecksumFeed(empty);
	EXPECT_EQ(empty.ContentChecksum(), uint32_t(crc32(0L, emptyFeed.data(), uInt(emptyFeed.size()))));
}

TEST_F(GuiModelTest, ClearKeepsTheStorageAndSwapExchangesTheLists) {
	for (int i = 0; i < 300; i++) {
		// The red value alternates between 0 and 1, so each rectangle needs a new surface. That
		// gives 300 surfaces and 300 * 4 = 1200 vertices, enough to make the lists grow.
		model.SetColor(float(i % 2), 1, 1, 1);
		Rect(float(i), 0, 1, 1, &matA.material);
	}
	const int verts = model.Vertices().NumAllocated();
	const int surfaces = model.NumSurfaces();
	EXPECT_GE(verts, 1200);
	kaGuiModel other;
	other.Clear();
	other.DrawStretchPic(0, 0, 10, 10, 0, 0, 1, 1, &matB.material);
	model.Swap(other);
	EXPECT_EQ(model.NumSurfaces(), 1);
	EXPECT_EQ(other.NumSurfaces(), surfaces);
	// The current surface is a pointer into the model's own list. After a swap it has to lead to
	// the list the model now holds, or later draws would write into the other model.
	EXPECT_EQ(other.CurrentSurface(), &other.Surface(surfaces - 1));
	EXPECT_EQ(model.CurrentSurface(), &model.Surface(0));
	EXPECT_EQ(model.Surface(0).material, &matB.material);
	other.Clear();
	EXPECT_EQ(other.Vertices().NumAllocated(), verts);
	EXPECT_EQ(other.Vertices().Num(), 0);
	kaGuiModel fresh;
	// A model that was never cleared has no surface at all, so whoever receives its lists has no
	// current surface either.
	fresh.Swap(model);
	EXPECT_EQ(model.CurrentSurface(), nullptr);
	EXPECT_EQ(model.NumSurfaces(), 0);
}

TEST_F(GuiModelTest, AppendForDemoCopiesTheDrawnSurfacesUnchanged) {
	kaGuiModel source;
	source.Clear();
	source.DrawStretchPic(5, 6, 7, 8, 0, 0, 1, 1, &matA.material);
	source.SetColor(0, 0, 1, 1);
	source.DrawStretchTri(kaVec2(1, 2), kaVec2(3, 4), kaVec2(5, 6), kaVec2(0, 0), kaVec2(1, 0), kaVec2(0, 1),
	                      &matB.material);
	source.SetColor(1, 0, 0, 1); // an empty last surface is not copied
	Rect(0, 0, 10, 10, &matB.material);
	model.AppendForDemo(source);
	// Appending a model to itself adds nothing, which the count of 3 below confirms: one rectangle
	// of its own and two surfaces from the source.
	model.AppendForDemo(model);
	ASSERT_EQ(model.NumSurfaces(), 3);
	EXPECT_EQ(model.Surface(1).material, &matA.material);
	EXPECT_EQ(model.Surface(1).firstVert, 4);
	// 4 vertices of its own and 4 from the source's rectangle come before the triangle. The start
	// positions are adjusted, while the indexes are relative and can be copied as they are.
	EXPECT_EQ(model.Surface(2).firstVert, 8);
	EXPECT_EQ(model.Surface(2).color[2], 1.0f);
	EXPECT_EQ(SurfaceIndexes(2), (std::vector<int>{1, 0, 2}));
	EXPECT_EQ(std::memcmp(&model.Vertices()[8], &source.Vertices()[4], 3 * sizeof(kaDrawVert)), 0);
}

// ---- Emission ----

TEST_F(GuiModelTest, AClearedModelQueuesNoView) {
	model.EmitFullScreen();
	// Recolouring the empty surface does not count as content.
	model.SetColor(0, 0, 0, 1);
	model.EmitFullScreen();
	EXPECT_TRUE(Views().empty());
	Rect(0, 0, 10, 10, &matA.material);
	model.EmitFullScreen();
	EXPECT_EQ(Views().size(), 1u);
}

TEST_F(GuiModelTest, TheFullScreenViewsRectanglesFollowTheFirstRuleThatApplies) {
	kaImage colour("_gui_target");
	colour.opts.width = 256;
	colour.opts.height = 128;
	kaRenderTexture target(&colour, nullptr);
	kaRenderTexture bare(nullptr, nullptr);
	// These two views live on the stack, and tr.viewDef points at them during the loop. It is set
	// back to null at the end of the test, before they go away.
	viewDef_s editor;
	editor.editorView = true;
	editor.request.x = 10;
	editor.request.y = 20;
	editor.request.width = 300;
	editor.request.height = 200;
	editor.clipRect = {1, 2, 3, 4, 0.0f, 1.0f};
	viewDef_s game; // not an editor view: the ordinary rules
	// The entries are in order of precedence, and several also switch on a rule further down to
	// show that it loses. The crop entry, for instance, has a render texture and the UI viewport
	// set too. The viewport and scissor arrays are left, bottom, right, top.
	struct Case {
		const char *what;
		viewDef_s *current;
		int crop;
		kaRenderTexture *texture;
		bool uiViewport;
		int request[4];
		int viewport[4];
		int scissor[4];
	} cases[] = {
	    {"an editor pane", &editor, 1, &target, true, {10, 20, 300, 200}, {10, 20, 310, 220}, {1, 2, 3, 4}},
	    // Crop 1 at (100, 50) 320 x 240.
	    {"a crop", &game, 1, &target, true, {0, 0, 640, 480}, {100, 50, 419, 289}, {0, 0, 319, 239}},
	    {"a render texture", nullptr, 0, &target, true, {0, 0, 640, 480}, {0, 0, 255, 127}, {0, 0, 255, 127}},
	    {"a render texture without images", nullptr, 0, &bare, false, {0, 0, 640, 480}, {0, 0, 0, 0}, {0, 0, 0, 0}},
	    // The UI viewport (160, 10) 960 x 700 of the 720-high window, top-left origin.
	    {"the UI viewport", nullptr, 0, nullptr, true, {0, 0, 640, 480}, {160, 10, 1119, 709}, {0, 0, 959, 699}},
	    {"the window", &game, 0, nullptr, false, {0, 0, 640, 480}, {0, 0, 1279, 719}, {0, 0, 1279, 719}},
	};
	// Right and top are inclusive, so this crop ends at 100 + 320 - 1 = 419 and 50 + 240 - 1 =
	// 289. The scissor is relative to the viewport and runs from 0 to 319 and 239.
	tr.renderCrops[1] = {100, 50, 320, 240};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		tr.viewDef = c.current;
		tr.currentRenderCrop = c.crop;
		tr.currentRenderTexture = c.texture;
		tr.useUIViewportFor2D = c.uiViewport;
		const size_t before = Views().size();
		model.Clear();
		Rect(0, 0, 10, 10, &matA.material);
		model.EmitFullScreen();
		ASSERT_EQ(Views().size(), before + 1);
		const viewDef_s *v = Views().back();
		// The emission has to leave the current view as it found it.
		EXPECT_EQ(tr.viewDef, c.current);
		EXPECT_EQ(v->request.x, c.request[0]);
		EXPECT_EQ(v->request.y, c.request[1]);
		EXPECT_EQ(v->request.width, c.request[2]);
		EXPECT_EQ(v->request.height, c.request[3]);
		const int viewport[4] = {v->viewportRect.left, v->viewportRect.bottom, v->viewportRect.right,
		                         v->viewportRect.top};
		const int scissor[4] = {v->clipRect.left, v->clipRect.bottom, v->clipRect.right, v->clipRect.top};
		EXPECT_EQ(std::vector<int>(viewport, viewport + 4), std::vector<int>(c.viewport, c.viewport + 4));
		EXPECT_EQ(std::vector<int>(scissor, scissor + 4), std::vector<int>(c.scissor, c.scissor + 4));
	}
	tr.viewDef = nullptr;
}

TEST_F(GuiModelTest, TheFullScreenViewIsOrthographicAndEachSurfaceCarriesItsColour) {
	tr.frameShaderTimeMsec = 1500;
	tr.frameShaderTime = 1.5f;
	for (int i = 0; i < 12; i++) {
		tr.primaryRenderView.globalParms[i] = float(i) + 0.5f;
	}
	Rect(0, 0, 10, 10, &matA.material);
	model.SetColor(0.25f, 0.5f, 0.75f, 0.125f);
	Rect(0, 0, 10, 10, &matA.material);
	// Changes the material but not the colour, so the third surface is expected to have the second
	// one's colour.
	model.DrawStretchTri(kaVec2(1, 2), kaVec2(3, 4), kaVec2(5, 6), kaVec2(), kaVec2(), kaVec2(), &matB.material);
	model.EmitFullScreen();
	ASSERT_EQ(Views().size(), 1u);
	const viewDef_s *v = Views()[0];
	EXPECT_EQ(v->request.time, 1500);
	EXPECT_EQ(v->shaderTimeSec, 1.5f);
	EXPECT_EQ(v->request.globalParms[11], 11.5f);
	EXPECT_EQ(v->world, nullptr);
	EXPECT_EQ(v->entities, nullptr);
	for (int i = 0; i < 16; i++) {
		// Maps the 640 x 480 GUI space to -1 to 1 with y pointing down. x = 640 gives 640 *
		// 0.003125 - 1 = 1, and y = 480 gives 480 * -2 / 480 + 1 = -1. The matrix is stored by
		// columns, so the offsets are in elements 12 to 14.
		const float expected = i == 0 ? 0.003125f : i == 5 ? -2.0f / 480.0f : i == 10 ? -2.0f
		                     : i == 12 ? -1.0f : i == 13 ? 1.0f : i == 14 ? -1.0f : i == 15 ? 1.0f : 0.0f;
		EXPECT_EQ(v->projectionMat[i], expected) << i;
		EXPECT_EQ(v->worldEntity.modelViewMat[i], i % 5 == 0 ? 1.0f : 0.0f) << i;
		EXPECT_EQ(v->worldEntity.modelMat[i], 0.0f) << i;
	}
	ASSERT_EQ(v->surfaceCount, 3);
	EXPECT_EQ(v->surfaceCapacity, 3);
	const float colours[3][4] = {{1, 1, 1, 1}, {0.25f, 0.5f, 0.75f, 0.125f}, {0.25f, 0.5f, 0.75f, 0.125f}};
	const int counts[3] = {4, 4, 3};
	for (int s = 0; s < 3; s++) {
		const drawSurf_s *surf = v->surfaces[s];
		EXPECT_EQ(surf->surfMaterial, s < 2 ? &matA.material : &matB.material);
		for (int i = 0; i < 4; i++) {
			// Register 0 holds the time, and the colour follows in registers 1 to 4.
			EXPECT_EQ(surf->registers[1 + i], colours[s][i]) << s;
		}
		EXPECT_EQ(surf->registers[0], 1.5f); // the view's time
		const srfTriangles_s *tri = surf->triangles;
		ASSERT_EQ(tri->numVerts, counts[s]);
		EXPECT_EQ(tri->numIndexes, s < 2 ? 6 : 3);
		EXPECT_NE(tri->vertexCacheEntry, nullptr);
		EXPECT_EQ(std::memcmp(tri->verts, &model.Vertices()[model.Surface(s).firstVert], 64 * size_t(counts[s])), 0);
		// Index data gets a cache entry when r_useIndexBuffers asks for it, which the next test
		// does.
		EXPECT_EQ(tri->indexCacheEntry, nullptr);
		// A space of its own: the view's matrices, nothing mirrored.
		EXPECT_NE(surf->entity, &v->worldEntity);
		EXPECT_EQ(std::memcmp(surf->entity->modelViewMat, v->worldEntity.modelViewMat, 64), 0);
		EXPECT_EQ(std::memcmp(surf->entity->modelMat, v->worldEntity.modelMat, 64), 0);
		EXPECT_FALSE(surf->entity->mirrorStateSet);
		EXPECT_FALSE(surf->entity->depthHackInView);
		EXPECT_EQ(surf->clipRect.right, v->clipRect.right);
	}
	// Separate spaces even for neighbouring surfaces of the same material.
	EXPECT_NE(v->surfaces[0]->entity, v->surfaces[1]->entity);
}

// The counterpart of the test before: with the shared space on, the surfaces point straight at the
// view's own entity and get no copy each.
TEST_F(GuiModelTest, SharedSpaceAndIndexBuffersChangeOnlyWhatTheyName) {
	ScopedCVar shared(r_guiSharedSpace, "1");
	ScopedCVar indexBuffers(r_useIndexBuffers, "2");
	Rect(0, 0, 10, 10, &matA.material);
	Rect(0, 0, 10, 10, &matB.material);
	model.EmitFullScreen();
	ASSERT_EQ(Views().size(), 1u);
	const viewDef_s *v = Views()[0];
	ASSERT_EQ(v->surfaceCount, 2);
	for (int s = 0; s < 2; s++) {
		EXPECT_EQ(v->surfaces[s]->entity, &v->worldEntity);
		EXPECT_NE(v->surfaces[s]->triangles->indexCacheEntry, nullptr);
	}
}

TEST_F(GuiModelTest, ARecordedSurfaceWithoutAMaterialIsLeftOut) {
	RecordedGuiModel recorded;
	recorded.Clear();
	Rect(0, 0, 10, 10, &matA.material);
	recorded.AppendForDemo(model);
	recorded.AppendForDemo(model);
	// What a demo record "without a material" reads back as.
	kaGuiModel plain;
	plain.Swap(recorded);
	// Surface() gives read access only, so the cast is needed to clear the material. The model
	// itself is not const, which makes the write legal.
	const_cast<guiModelSurface_t &>(plain.Surface(0)).material = nullptr;
	plain.EmitFullScreen();
	ASSERT_EQ(Views().size(), 1u);
	ASSERT_EQ(Views()[0]->surfaceCount, 1);
	EXPECT_EQ(Views()[0]->surfaces[0]->surfMaterial, &matA.material);
}

TEST_F(GuiModelTest, EmittingIntoTheCurrentViewPlacesEverySurfaceByTheModelMatrix) {
	// Built in frame memory, so it is never deleted here and goes away with the frame data in
	// TearDown.
	viewDef_s *view = new (R_ClearedFrameAlloc(sizeof(viewDef_s))) viewDef_s();
	view->viewportRect = {0, 0, 639, 479, 0.0f, 1.0f};
	view->clipRect = {5, 6, 600, 400, 0.0f, 1.0f};
	const float viewMatrix[16] = {0, 0, -1, 0, -1, 0, 0, 0, 0, 1, 0, 0, 3, 4, 5, 1};
	std::memcpy(view->worldEntity.modelViewMat, viewMatrix, sizeof(viewMatrix));
	tr.viewDef = view;
	const float placement[16] = {0.5f, 0, 0, 0, 0, -0.25f, 0, 0, 0, 0, 1, 0, 100, 200, 300, 1};
	float expected[16];
	// Placement is applied first and the view second. The placed origin (100, 200, 300) ends up at
	// (-200 + 3, 300 + 4, -100 + 5) = (-197, 304, -95). With the factors swapped the matrices
	// would not match.
	myGlMultMatrix(placement, viewMatrix, expected);

	Rect(0, 0, 10, 10, &matA.material);
	Rect(0, 0, 10, 10, &matB.material);
	struct Case {
		bool depthHack, mirrored;
	} cases[] = {{false, false}, {true, false}, {false, true}};
	for (const Case &c : cases) {
		// The model is not cleared between cases, since emitting leaves its content in place. Each
		// round adds the same two surfaces again, and the view's count goes 2, 4, 6.
		const int before = view->surfaceCount;
		model.EmitToCurrentView(placement, c.depthHack, c.mirrored);
		ASSERT_EQ(view->surfaceCount, before + 2);
		for (int s = before; s < before + 2; s++) {
			const drawSurf_s *surf = view->surfaces[s];
			EXPECT_EQ(surf->surfMaterial, s == before ? &matA.material : &matB.material);
			EXPECT_EQ(std::memcmp(surf->entity->modelMat, placement, sizeof(placement)), 0);
			for (int i = 0; i < 16; i++) {
				EXPECT_FLOAT_EQ(surf->entity->modelViewMat[i], expected[i]) << i;
			}
			EXPECT_EQ(surf->entity->depthHackInView, c.depthHack);
			// Set even when the surface is not mirrored, unlike in the full-screen emission: here
			// the caller states the mirroring, and transformMirrored holds the answer.
			EXPECT_TRUE(surf->entity->mirrorStateSet);
			EXPECT_EQ(surf->entity->transformMirrored, c.mirrored);
			EXPECT_EQ(surf->clipRect.left, 5);
			EXPECT_EQ(surf->clipRect.top, 400);
		}
	}
	// The surfaces joined a view that already exists, so no draw command of their own may be
	// queued.
	EXPECT_TRUE(Views().empty());
	tr.viewDef = nullptr;
	model.EmitToCurrentView(placement, false, false); // no view: nothing to add to
}

} // namespace

} // namespace VELMOR_FILE_SCOPE
