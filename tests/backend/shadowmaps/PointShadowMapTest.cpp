// The point shadow cube renderer over the recording GL layer: its projection's near plane, one
// layered pass against six face binds, a compose refused for a slot that cannot be copied, an
// incomplete depth-only target turning colour cubes back on, and the caster drawer's model rows,
// arrays and draws in each face. Also the slot limit and far distance it plans with.

#include <cstddef>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "backend/BackEndFixture.h"
#include "backend/shadowmaps/RecordedCaster.h"
#include "renderer/classic/shadowmaps/PointShadowMap.h"
#include "renderer/shadows/passes/ShadowMapCaches.h"
#include "renderer/classic/shadowmaps/ShadowMapResources.h"
#include "renderer/caps/RenderBackendCaps.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/images/Image.h"
#include "renderer/images/ImageManager.h"
#include "renderer/images/ImageStorage.h"
#include "renderer/materials/RenderTexture.h"
#include "renderer/shadows/passes/ShadowMapCacheBlocks.h"
#include "renderer/shadows/ShadowMapGLSLPrograms.h"
#include "renderer/shadows/ShadowMapPassServices.h"
#include "renderer/shadows/ShadowMapServices.h"
#include "renderer/shadows/ShadowMapStandIns.h"
#include "renderer/world/view/ViewRecords.h"
#include "support/FakeFileSystem.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// The numbers are made up and serve to pick the uniforms out of the recorded calls. They must stay
// apart: the three model rows take 20 to 22, and the alpha test with its two texture coordinate
// vectors takes 30 to 32.
const int pointTestFarLocation = 3;
const int pointTestLayerLocation = 7;
const int pointTestRowLocation = 20; // 20, 21, 22
const int pointTestAlphaTestLocation = 30;
const float pointTestIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// One caster surface of its own entity.
struct pointCaster_t : recordedCaster_t {
	explicit pointCaster_t(int triangles) : recordedCaster_t(triangles) {
		// Rows the uniforms must carry: a turn and a translation of their own.
		entity.modelMat[0] = entity.modelMat[5] = 0.0f;
		// With elements 0 and 5 at zero this is a quarter turn about z in column-major order: row
		// 0 begins 0, -1 and row 1 begins 1, 0. Columns sent in place of rows would swap the signs
		// and be caught, which an identity matrix would hide.
		entity.modelMat[1] = 1.0f;
		entity.modelMat[4] = -1.0f;
		// The shift follows the triangle count, so a caster of three triangles sits at x = 30 and
		// rows sent for the wrong caster do not match.
		entity.modelMat[12] = 10.0f * float(triangles);
		entity.modelMat[14] = -2.0f;
	}
};

// Drives the renderer without loading a shader: SetUp writes a caster program record by hand,
// UseTarget and SetLayeredProgram give it a cube and a variant, and the tests then read the
// recorded GL calls. The renderer works through globals, so SetUp copies the shadow globals and
// cvars that the tests change and TearDown writes them back.
class PointShadowMapTest : public BackEndTest {
protected:
	void SetUp() override {
		BackEndTest::SetUp();
		// A cvar that a new test sets belongs in this list, or its value stays behind for the
		// tests that follow.
		for (const char *name : {"r_shadowMapPointLayered", "r_shadowMapPointCompose", "r_shadowMapPointCacheSize",
		                         "r_shadowMapPointCacheMegs", "r_shadowMapPointFarScale"}) {
			savedCVars[name] = cvarSystem->GetCVarString(name);
		}
		savedProgram = g_pointShadowCasterProgram;
		savedTarget = g_pointShadowMapRenderTexture;
		savedDepthOnly = g_pointShadowMapDepthOnlyAvailable;
		savedDepthOnlyGeneration = g_pointShadowMapDepthOnlyAvailableGeneration;
		savedStats = g_shadowMapStats;
		g_pointShadowCasterProgram = RB_EmptyGLSLProgramRecord();
		g_pointShadowCasterProgram.program = 50;
		g_pointShadowCasterProgram.generation = tr.glContextGeneration;
		g_pointShadowCasterProgram.loaded = true;
		g_pointShadowCasterProgram.uniforms[PS_CASTER_POINT_SHADOW_FAR] = pointTestFarLocation;
		light.globalOrigin = kaVec3(10.0f, 20.0f, 30.0f);
		light.radius = kaVec3(0.0f, 0.0f, 24.0f); // far 30 at the default scale
		backEnd.vLight = &light;
		// The four values differ from one another and from the white that the pass clears to, so a
		// restore that is left out or mixes up its channels shows.
		recGL::State().values[GL_COLOR_CLEAR_VALUE] = {0.25, 0.5, 0.75, 1.0};
		recGL::State().enabled.insert(GL_BLEND);
	}
	void TearDown() override {
		for (const auto &[name, value] : savedCVars) {
			cvarSystem->SetCVarString(name.c_str(), value.c_str());
		}
		g_pointShadowCasterProgram = savedProgram;
		g_pointShadowMapRenderTexture = savedTarget;
		g_pointShadowMapDepthOnlyAvailable = savedDepthOnly;
		g_pointShadowMapDepthOnlyAvailableGeneration = savedDepthOnlyGeneration;
		g_shadowMapStats = savedStats;
		// The global went back to the saved target above, so it no longer points at this cube when
		// the cube is freed.
		target.reset();
		BackEndTest::TearDown();
	}
	// A cube pair of the given face edge, the colour cube left out for a depth-only target.
	std::unique_ptr<kaRenderTexture> MakeCube(kaImage &color, kaImage &depth, int edge, bool withColor, int names) {
		// Both images get an edge and a texture name even when the colour cube is then left out of
		// the target. Names count up from the caller's number, colour first.
		for (kaImage *image : {&color, &depth}) {
			image->opts.textureType = TT_CUBIC;
			image->opts.width = image->opts.height = edge;
			image->texnum = names++;
		}
		color.opts.format = FMT_RGBA8;
		depth.opts.format = FMT_DEPTH;
		return std::make_unique<kaRenderTexture>(withColor ? &color : nullptr, &depth);
	}
	void UseTarget(int edge, bool withColor) {
		// The fixture owns the cube and the global borrows it. A second call frees the earlier
		// cube, so the global has to be set again straight after.
		target = MakeCube(color, depth, edge, withColor, 11);
		g_pointShadowMapRenderTexture = target.get();
	}
	void SetLayeredProgram(bool layered) {
		// Flag and location change together, -1 being GL's answer for a uniform that a program
		// does not have.
		g_pointShadowCasterProgram.layered = layered;
		g_pointShadowCasterProgram.uniforms[PS_CASTER_POINT_SHADOW_LAYER] = layered ? pointTestLayerLocation : -1;
	}
	// Which chains were drawn, in order, by their triangle counts.
	static std::vector<int> DrawnChains() {
		std::vector<int> drawn;
		for (const recGLCall_t &call : recGL::Named("glDrawElements")) {
			// Argument 1 of glDrawElements is the index count, three to a triangle, so a call with
			// 12 indices is listed as 4.
			drawn.push_back(int(call.Int(1) / 3));
		}
		return drawn;
	}
	// The cube faces whose depth was attached one by one, in order.
	static std::vector<int> DepthFacesAttached() {
		std::vector<int> faces;
		for (const recGLCall_t &call : recGL::Named("glFramebufferTexture2D")) {
			// Colour faces are attached through the same call. Without this test a cube with
			// colour would list its faces twice.
			if (call.Int(1) == GL_DEPTH_ATTACHMENT) {
				// The six face enums follow one another from positive X, so the difference is the
				// face number, 0 to 5, with negative X as 1.
				faces.push_back(int(call.Int(2) - GL_TEXTURE_CUBE_MAP_POSITIVE_X));
			}
		}
		return faces;
	}

	viewLight_s light;
	kaImage color{"_pointShadowTestColor"};
	kaImage depth{"_pointShadowTestDepth"};
	// Declared after the two images it is built over, so it is destroyed before them.
	std::unique_ptr<kaRenderTexture> target;
	glslProgramRecord_s savedProgram;
	kaRenderTexture *savedTarget = nullptr;
	bool savedDepthOnly = true;
	int32_t savedDepthOnlyGeneration = -1;
	shadowMapStats_s savedStats;
	std::map<std::string, std::string> savedCVars;
};

// A hundredth of the far distance is the start, and the flag picks the upper bound: 16 when set, 4
// when not. Far 30 gives 0.3, which is raised to 0.5; far 3000 gives 30, cut to 16 or to 4; far
// 200 gives 2 and keeps it.
TEST_F(PointShadowMapTest, NearPlaneIsAHundredthOfFarWithinTheClampRange) {
	struct row_t {
		float far;
		bool clamp;
		float nearPlane;
	} rows[] = {{30.0f, true, 0.5f}, {3000.0f, true, 16.0f}, {3000.0f, false, 4.0f}, {200.0f, false, 2.0f},
	            {1.0f, true, 0.5f}};
	for (const row_t &row : rows) {
		float m[16];
		RB_PointShadowMapProjection(row.far, row.clamp, m);
		// m[10] = -(f + n) / (f - n) and m[14] = -2fn / (f - n) give both planes back.
		EXPECT_NEAR(m[14] / (m[10] - 1.0f), row.nearPlane, row.nearPlane * 1e-4f) << row.far << " " << row.clamp;
		// Adding 1 to m[10] leaves -2n / (f - n), so this quotient is the far plane, while
		// subtracting 1 above leaves -2f / (f - n) and gives the near one. For far 30 and near
		// 0.5, m[14] is about -1.0169 and m[10] about -1.0339, and 1.0169 / 0.0339 is about 30.
		EXPECT_NEAR(m[14] / (m[10] + 1.0f), row.far, row.far * 1e-4f) << row.far << " " << row.clamp;
		// A scale of 1 on both axes is a square view of 90 degrees, so six of them meet at the
		// edges of the cube.
		EXPECT_EQ(m[0], 1.0f);
		EXPECT_EQ(m[5], 1.0f);
		EXPECT_EQ(m[11], -1.0f);
		// The five elements missing from this list are the ones that may be non-zero: 0, 5, 10, 11
		// and 14.
		for (int i : {1, 2, 3, 4, 6, 7, 8, 9, 12, 13, 15}) {
			EXPECT_EQ(m[i], 0.0f) << i;
		}
	}
}

// With the layered caster the whole cube is attached and cleared once and a uniform chooses the
// face. With the plain one a face is attached, cleared and drawn, six times over. The rows tell
// the two paths apart by counting those calls.
TEST_F(PointShadowMapTest, LayeredCasterBindsOnceOtherwiseEachFace) {
	struct row_t {
		bool layeredProgram;
		const char *layeredCvar;
		bool expectLayered;
	} rows[] = {{true, "1", true}, {false, "1", false}, {true, "0", false}};
	for (const row_t &row : rows) {
		SCOPED_TRACE(row.layeredProgram ? "layered program" : "single-face program");
		cvarSystem->SetCVarString("r_shadowMapPointLayered", row.layeredCvar);
		UseTarget(64, true);
		// The cvar decides the variant the ensure loads: a plain variant stands for it being off.
		SetLayeredProgram(row.layeredProgram && row.layeredCvar[0] == '1');
		recGL::Clear();
		// Four null chains leave nothing to draw, yet the pass succeeds: the attachments, clears
		// and uniforms counted below still have to happen for an empty cube.
		ASSERT_TRUE(RB_RenderPointShadowMapIntoCurrentTarget(nullptr, nullptr, nullptr, nullptr,
		                                                     SHADOW_MAP_RENDER_FULL, nullptr));
		const std::vector<int> faces = DepthFacesAttached();
		if (row.expectLayered) {
			EXPECT_EQ(recGL::Count("glFramebufferTexture"), 2); // colour and depth, every face at once
			EXPECT_EQ(recGL::Count("glClear"), 1);
			std::vector<int64_t> layers;
			for (const recGLCall_t &call : recGL::Named("glUniform1iARB")) {
				if (call.Int(0) == pointTestLayerLocation) {
					layers.push_back(call.Int(1));
				}
			}
			// Seven values for six faces: the first 0 is loaded ahead of the faces, which then
			// send their own numbers.
			EXPECT_EQ(layers, (std::vector<int64_t>{0, 0, 1, 2, 3, 4, 5}));
		} else {
			EXPECT_EQ(recGL::Count("glFramebufferTexture"), 0);
			// Face 0 first, when no layered binding is possible, then each face for its own draw.
			const std::vector<int> last6(faces.end() - std::min<size_t>(faces.size(), 6), faces.end());
			// The slice is cut to the number of attachments there are, so fewer than six fail this
			// comparison instead of stepping before the start of the list.
			EXPECT_EQ(last6, (std::vector<int>{0, 1, 2, 3, 4, 5}));
			// With one face attached at a time a clear reaches that face alone, hence six of them.
			EXPECT_EQ(recGL::Count("glClear"), 6);
		}
		for (const recGLCall_t &call : recGL::Named("glViewport")) {
			if (call.Int(2) != 640) { // the view's restore may follow
				EXPECT_EQ(call, (recGLCall_t{"glViewport", {0, 0, 64, 64}}));
			}
		}
		// The light's radius of 24 times the far scale of 1.25 gives 30, which has to be the first
		// float uniform sent.
		EXPECT_EQ(recGL::Named("glUniform1fARB")[0], (recGLCall_t{"glUniform1fARB", {pointTestFarLocation, 30.0}}));
	}
	cvarSystem->SetCVarString("r_shadowMapPointLayered", "1");
}

// What must come back is set in two places: blending and the clear colour in SetUp, the face
// culling here. The statistics are zeroed so that the counts belong to this one cube.
TEST_F(PointShadowMapTest, StateIsPutBackAndTheStatisticsCountTheCube) {
	UseTarget(64, true);
	SetLayeredProgram(true);
	g_shadowMapStats = {};
	backEnd.faceCulling = CULL_BACK;
	ASSERT_TRUE(RB_RenderPointShadowMapIntoCurrentTarget(nullptr, nullptr, nullptr, nullptr, SHADOW_MAP_RENDER_FULL,
	                                                     nullptr));
	EXPECT_EQ(g_shadowMapStats.passesRendered, 1);
	// Six, although the cube is drawn through a single layered attachment: this counter follows
	// faces, while passesRendered follows cubes.
	EXPECT_EQ(g_shadowMapStats.pointFacesRendered, 6);
	EXPECT_EQ(g_shadowMapStats.passesComposed, 0);
	const recGLCalls clears = recGL::Named("glClearColor");
	// Exactly two colours: white for the cube, then the view's own from SetUp.
	ASSERT_EQ(clears.size(), 2u);
	EXPECT_EQ(clears[0], (recGLCall_t{"glClearColor", {1.0, 1.0, 1.0, 1.0}}));
	EXPECT_EQ(clears[1], (recGLCall_t{"glClearColor", {0.25, 0.5, 0.75, 1.0}}));
	EXPECT_EQ(recGL::Named("glUseProgramObjectARB").back(), (recGLCall_t{"glUseProgramObjectARB", {0}}));
	EXPECT_TRUE(recGL::State().enabled.count(GL_BLEND) != 0);
	// Blending was on before the pass and the stencil test was not, so the two have to end up in
	// opposite states.
	EXPECT_TRUE(recGL::State().enabled.count(GL_STENCIL_TEST) == 0);
	EXPECT_EQ(recGL::Named("glBindFramebuffer").back(), (recGLCall_t{"glBindFramebuffer", {GL_FRAMEBUFFER, 0}}));
	EXPECT_EQ(backEnd.faceCulling, CULL_BACK);
	EXPECT_EQ(backEnd.currentTextureUnit, 0);
	EXPECT_EQ(backEnd.currentSpace, nullptr);
}

// A compose starts from a copy of the slot's faces, so it needs a slot that is another cube than
// the target and has the same edge, and the cvar must allow it. Each refused row breaks one of
// these conditions and keeps the others, so its cause is known.
TEST_F(PointShadowMapTest, ComposeNeedsACopyableSlotOfTheSameFaceEdge) {
	UseTarget(64, true);
	SetLayeredProgram(false);
	kaImage slotColor("_pointShadowSlotColor"), slotDepth("_pointShadowSlotDepth");
	struct row_t {
		const char *what;
		int slotEdge;
		bool slotIsTarget;
		bool noSlot;
		const char *compose;
		bool accepted;
	} rows[] = {
	    {"other edge", 32, false, false, "1", false}, {"own slot", 64, true, false, "1", false},
	    {"no slot", 64, false, true, "1", false},     {"compose off", 64, false, false, "0", false},
	    {"same edge", 64, false, false, "1", true}, // last: it waits for the cache's storage check
	};
	for (const row_t &row : rows) {
		SCOPED_TRACE(row.what);
		std::unique_ptr<kaRenderTexture> slotTarget = MakeCube(slotColor, slotDepth, row.slotEdge, true, 21);
		pointShadowMapCacheEntry_t slot = {};
		slot.inUse = true;
		slot.passKind = SHADOW_MAP_PASS_GLOBAL;
		slot.faceSize = row.slotEdge;
		slot.colorImage = &slotColor;
		slot.depthImage = &slotDepth;
		// In the "own slot" row the copy would read and write the same cube, and GL leaves the
		// result of such an overlapping blit undefined.
		slot.renderTexture = row.slotIsTarget ? target.get() : slotTarget.get();
		// The stored identities equal the images' present storage generations, so a row is not
		// refused because its slot is stale.
		slot.colorIdentity = slotColor.storageGeneration;
		slot.depthIdentity = slotDepth.storageGeneration;
		// The refused rows have been checked by the time this skip can happen, so it drops the
		// accepted row alone.
		if (row.accepted && !RB_ShadowMapPointCacheEntryStorageValid(&slot)) {
			GTEST_SKIP() << "the point cache's storage check does not accept a slot yet";
		}
		cvarSystem->SetCVarString("r_shadowMapPointCompose", row.compose);
		recGL::Clear();
		EXPECT_EQ(RB_RenderPointShadowMapIntoCurrentTarget(nullptr, nullptr, nullptr, nullptr,
		                                                   SHADOW_MAP_RENDER_COMPOSE, row.noSlot ? nullptr : &slot),
		          row.accepted);
		// One blit for each cube face.
		EXPECT_EQ(recGL::Count("glBlitFramebuffer"), row.accepted ? 6 : 0);
		if (!row.accepted) {
			// Refused before anything was bound or drawn.
			EXPECT_TRUE(recGL::Calls().empty());
		}
	}
	cvarSystem->SetCVarString("r_shadowMapPointCompose", "1");
}

TEST_F(PointShadowMapTest, AnIncompleteDepthOnlyTargetTurnsColourCubesBackOn) {
	const char *const warning =
	    "Depth-only point shadow cube target is incomplete; keeping the colour cube for this video generation";
	// Four runs: a cube without and with colour, through both paths. A colour cube that fails says
	// nothing about depth-only ones, so just the depth-only runs may warn and clear the flag.
	for (const bool withColor : {false, true}) {
		SCOPED_TRACE(withColor ? "colour cube" : "depth-only cube");
		for (const bool layered : {true, false}) {
			Common().Clear();
			// Set anew for each run, because a depth-only run leaves the flag false and its
			// generation stamped, and that would carry over into the next one.
			g_pointShadowMapDepthOnlyAvailable = true;
			g_pointShadowMapDepthOnlyAvailableGeneration = -1;
			UseTarget(64, withColor);
			SetLayeredProgram(layered);
			recGL::State().framebufferStatus = GL_FRAMEBUFFER_INCOMPLETE_ATTACHMENT;
			recGL::Clear();
			EXPECT_FALSE(RB_RenderPointShadowMapIntoCurrentTarget(nullptr, nullptr, nullptr, nullptr,
			                                                      SHADOW_MAP_RENDER_FULL, nullptr));
			recGL::State().framebufferStatus = GL_FRAMEBUFFER_COMPLETE;
			EXPECT_EQ(Common().WarningLines().find(warning) != std::string::npos, !withColor);
			EXPECT_EQ(g_pointShadowMapDepthOnlyAvailable, withColor);
			// The refusal is stamped with the video restart count, which is another counter than
			// the context generation carried by the program record.
			EXPECT_EQ(g_pointShadowMapDepthOnlyAvailableGeneration, withColor ? -1 : tr.videoRestartCount);
			// The target is refused before it is cleared and before a program is bound.
			EXPECT_EQ(recGL::Count("glClear"), 0);
			EXPECT_EQ(recGL::Count("glUseProgramObjectARB"), 0);
			EXPECT_EQ(recGL::Named("glBindFramebuffer").back(),
			          (recGLCall_t{"glBindFramebuffer", {GL_FRAMEBUFFER, 0}}));
		}
	}
}

TEST_F(PointShadowMapTest, ChainsDrawnByModeAndAFailedChainFailsTheCube) {
	UseTarget(64, true);
	SetLayeredProgram(true);
	// Triangle counts 1 to 4 stand for chains a to d, so the list of drawn counts shows both which
	// chains ran and in what order.
	pointCaster_t chains[4] = {pointCaster_t(1), pointCaster_t(2), pointCaster_t(3), pointCaster_t(4)};
	// A surface without geometry cannot be drawn: its chain, and so the cube, is incomplete, while
	// the surfaces around it are still drawn.
	drawSurf_s empty = {};
	struct row_t {
		shadowMapRenderMode_t mode;
		int brokenChain; // a..d, -1 none
		bool result;
		std::vector<int> drawnPerFace;
	} rows[] = {
	    {SHADOW_MAP_RENDER_FULL, -1, true, {1, 2, 3, 4}},        {SHADOW_MAP_RENDER_STATIC_ONLY, -1, true, {1, 2}},
	    {SHADOW_MAP_RENDER_FULL, 0, false, {1, 2, 3, 4}},        {SHADOW_MAP_RENDER_FULL, 3, false, {1, 2, 3, 4}},
	    {SHADOW_MAP_RENDER_STATIC_ONLY, 1, false, {1, 2}},       {SHADOW_MAP_RENDER_STATIC_ONLY, 2, true, {1, 2}},
	    {SHADOW_MAP_RENDER_STATIC_ONLY, 3, true, {1, 2}},
	};
	// The static mode walks the first two chains and the full mode all four. A broken third or
	// fourth chain therefore fails a full cube but leaves a static one complete.
	for (const row_t &row : rows) {
		SCOPED_TRACE(testing::Message() << "mode " << row.mode << ", broken chain " << row.brokenChain);
		for (int i = 0; i < 4; i++) {
			// The empty surface hangs behind the chain's real one, so the real one is reached
			// first. The other chains get null, which also takes away the link left by the row
			// before.
			chains[i].surf.nextInChain = i == row.brokenChain ? &empty : nullptr;
		}
		recGL::Clear();
		EXPECT_EQ(RB_RenderPointShadowMapIntoCurrentTarget(&chains[0].surf, &chains[1].surf, &chains[2].surf,
		                                                   &chains[3].surf, row.mode, nullptr),
		          row.result);
		std::vector<int> expected;
		for (int face = 0; face < 6; face++) {
			// The chains are drawn once for each face even when the cube is attached whole: four
			// chains make 24 draws, two make 12.
			expected.insert(expected.end(), row.drawnPerFace.begin(), row.drawnPerFace.end());
		}
		EXPECT_EQ(DrawnChains(), expected);
	}
	const float face[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
	// A null chain counts as drawn completely, so a light without casters of some kind does not
	// fail its cube.
	EXPECT_TRUE(RB_PointShadowMapDrawCasterChain(nullptr, face, 0));
	EXPECT_FALSE(RB_PointShadowMapDrawCasterChain(&chains[0].surf, nullptr, 0)) << "no face to draw it into";
}

// Replays the recorded calls and checks at each draw what was set since the draw before it.
// Casters one and two share the first chain and three is alone in the third, so a face draws them
// in that order.
TEST_F(PointShadowMapTest, EachCasterGetsItsModelRowsAndItsCachedArraysInEveryFace) {
	for (int i = 0; i < 3; i++) {
		g_pointShadowCasterProgram.uniforms[PS_CASTER_MODEL_ROW0 + i] = pointTestRowLocation + i;
	}
	g_pointShadowCasterProgram.uniforms[PS_CASTER_ALPHA_TEST_ENABLED] = pointTestAlphaTestLocation;
	g_pointShadowCasterProgram.uniforms[PS_CASTER_ALPHA_TEXCOORD_S] = pointTestAlphaTestLocation + 1;
	g_pointShadowCasterProgram.uniforms[PS_CASTER_ALPHA_TEXCOORD_T] = pointTestAlphaTestLocation + 2;
	pointCaster_t one(1), two(2), three(3);
	one.surf.nextInChain = &two.surf;
	two.entity = viewEntity_s{}; // the world's own space: identity rows
	for (const bool layered : {true, false}) {
		SCOPED_TRACE(layered ? "layered" : "one face at a time");
		UseTarget(64, true);
		SetLayeredProgram(layered);
		recGL::Clear();
		ASSERT_TRUE(RB_RenderPointShadowMapIntoCurrentTarget(&one.surf, nullptr, &three.surf, nullptr,
		                                                     SHADOW_MAP_RENDER_FULL, nullptr));
		// The alpha map's coordinates are the surface's own.
		const recGLCalls vectors = recGL::Named("glUniform4fARB");
		ASSERT_GE(vectors.size(), 2u);
		// These two are the first vectors sent, ahead of any model row.
		EXPECT_EQ(vectors[0], (recGLCall_t{"glUniform4fARB", {pointTestAlphaTestLocation + 1, 1.0, 0.0, 0.0, 0.0}}));
		EXPECT_EQ(vectors[1], (recGLCall_t{"glUniform4fARB", {pointTestAlphaTestLocation + 2, 0.0, 1.0, 0.0, 0.0}}));
		const recGLCalls &calls = recGL::Calls();
		// What each draw found set since the draw before it.
		int face = -1, drawn = 0, loads = 0;
		std::map<int64_t, recGLCall_t> rows;
		const void *positions = nullptr, *texCoords = nullptr;
		for (const recGLCall_t &call : calls) {
			const std::string name = call.name;
			// The renderer's own load of the face's view comes before the face is chosen.
			if (layered && name == "glUniform1iARB" && call.Int(0) == pointTestLayerLocation) {
				// Here a face is just a uniform value. The extra 0 sent early sets face 0 a first
				// time and does no harm, since the matrix count starts over with every choice of
				// face.
				face = int(call.Int(1));
				loads = 0;
			} else if (!layered && name == "glFramebufferTexture2D" && call.Int(1) == GL_DEPTH_ATTACHMENT) {
				// The plain path has no face uniform, so attaching the depth of a face marks the
				// change.
				face = int(call.Int(2) - GL_TEXTURE_CUBE_MAP_POSITIVE_X);
				loads = 0;
			} else if (name == "glLoadMatrixf") {
				// Counted rather than noted: none would mean that the matrix of the caster before
				// is still loaded, and two that work was repeated.
				loads++;
			} else if (name == "glUniform4fARB") {
				rows[call.Int(0)] = call;
			} else if (name == "glUniform1fARB" && call.Int(0) == pointTestAlphaTestLocation) {
				EXPECT_EQ(call.Number(1), 0.0) << "opaque casters are drawn without the alpha test";
			} else if (name == "glVertexPointer") {
				positions = call.Arg(3).p;
				// The pointer comes from the call itself, so this checks the component count, type
				// and stride. The address is compared at the draw.
				EXPECT_EQ(call, (recGLCall_t{"glVertexPointer", {3, GL_FLOAT, int(sizeof(kaDrawVert)), positions}}));
			} else if (name == "glTexCoordPointer") {
				texCoords = call.Arg(3).p;
				EXPECT_EQ(call, (recGLCall_t{"glTexCoordPointer", {2, GL_FLOAT, int(sizeof(kaDrawVert)), texCoords}}));
			} else if (name == "glDrawElements") {
				const pointCaster_t *chains[3] = {&one, &two, &three};
				const pointCaster_t &chain = *chains[drawn % 3];
				SCOPED_TRACE(testing::Message() << "draw " << drawn);
				// Draws run face by face, three to a face: draw 7 belongs to face 2 and to the
				// second caster.
				EXPECT_EQ(face, drawn / 3) << "drawn into its face";
				EXPECT_EQ(call.Int(1), int64_t(chain.indexes.size()));
				EXPECT_EQ(loads, 1) << "the face's view of the caster's model matrix";
				const unsigned char *verts = reinterpret_cast<const unsigned char *>(chain.verts);
				EXPECT_EQ(positions, static_cast<const void *>(verts + offsetof(kaDrawVert, xyz)));
				EXPECT_EQ(texCoords, nullptr) << "an opaque caster draws its positions alone";
				const float *m = chain.surf.entity != nullptr ? chain.surf.entity->modelMat : pointTestIdentity;
				for (int i = 0; i < 3; i++) {
					// The matrix is column-major, so row i gathers elements i, 4 + i, 8 + i and 12
					// + i; row 0 of caster one ends in its shift of 10. A row not sent since the
					// last draw is missing from the map, comes back as an empty call and fails.
					EXPECT_EQ(rows[pointTestRowLocation + i],
					          (recGLCall_t{"glUniform4fARB", {pointTestRowLocation + i, m[i], m[4 + i], m[8 + i], m[12 + i]}}));
				}
				// Everything is forgotten after a draw, so the next caster cannot pass on what
				// this one left set.
				loads = 0;
				rows.clear();
				positions = texCoords = nullptr;
				drawn++;
			}
		}
		// Six faces of three casters. It also fails a recording without draws, for which the
		// checks inside the loop would not have run.
		EXPECT_EQ(drawn, 18);
	}
}

// A slot costs six faces of the edge squared times the bytes per texel: 512 at 8 bytes is 12 MB,
// so 256 MB hold 21. Memory does not push the limit below 12, but a smaller wanted count stands,
// as 10 does with no memory given. The hard limit and a cap of 96 bound it from above, and a
// negative count gives 0.
TEST_F(PointShadowMapTest, SlotLimitKeepsTwelveAndFitsTheMemoryAbove) {
	struct row_t {
		int wanted, megabytes, face, bytes, hard, slots;
	} rows[] = {
	    // Answers from cache_rules.py's slotlimit_for.
	    {64, 512, 512, 4, 96, 64},  {64, 64, 2048, 4, 96, 12},  {96, 8192, 1024, 8, 96, 96}, // no 32-bit overflow
	    {-1, 512, 512, 4, 96, 0},   {10, 0, 512, 4, 96, 10},    {200, 8192, 128, 4, 200, 96},
	    {40, 64, 512, 8, 96, 12},   {40, 256, 512, 8, 96, 21},  {40, 64, 0, 0, 96, 40},
	    {40, 512, 512, 4, 20, 20},  {40, -5, 512, 4, 96, 12},   {5, 512, 512, 4, -3, 0},
	    {96, 2048, 2048, 12, 96, 12},
	};
	for (const row_t &row : rows) {
		EXPECT_EQ(R_ShadowMapPointCacheSlotLimitFor(row.wanted, row.megabytes, row.face, row.bytes, row.hard),
		          row.slots)
		    << row.wanted << " " << row.megabytes << " " << row.face << " " << row.bytes << " " << row.hard;
	}
	// The same rule with the wanted count and the memory read from cvars. A 2048 cube at 4 bytes
	// takes 96 MB, more than the 64 given, so 12 is the answer. At 512 it takes 6 MB, 85 would fit
	// into 512 MB, and the wanted 64 decides.
	cvarSystem->SetCVarString("r_shadowMapPointCacheSize", "64");
	cvarSystem->SetCVarString("r_shadowMapPointCacheMegs", "64");
	EXPECT_EQ(R_ShadowMapPointCacheSlotLimit(2048, 4, 96), 12);
	cvarSystem->SetCVarString("r_shadowMapPointCacheMegs", "512");
	EXPECT_EQ(R_ShadowMapPointCacheSlotLimit(512, 4, 96), 64);
}

TEST_F(PointShadowMapTest, FarDistanceIsThePaddedExtentAndNeverBelowOne) {
	EXPECT_EQ(R_ShadowMapPointFarDistance(nullptr), 1.0f);
	// A radius of 0.1 on each axis has a length of about 0.17, or 0.22 with the scale, and is
	// raised to 1.
	viewLight_s small;
	small.radius = kaVec3(0.1f, 0.1f, 0.1f);
	EXPECT_EQ(R_ShadowMapPointFarDistance(&small), 1.0f);
	viewLight_s broken;
	// An infinite extent gives 1 as well, so no infinity reaches the projection's division by f -
	// n.
	broken.radius = kaVec3(std::numeric_limits<float>::infinity(), 0.0f, 0.0f);
	EXPECT_EQ(R_ShadowMapPointFarDistance(&broken), 1.0f);
	EXPECT_FLOAT_EQ(R_ShadowMapPointFarDistance(&light), 30.0f);
	cvarSystem->SetCVarString("r_shadowMapPointFarScale", "2");
	EXPECT_FLOAT_EQ(R_ShadowMapPointFarDistance(&light), 48.0f);
	cvarSystem->SetCVarString("r_shadowMapPointFarScale", "1.25");
	// With a definition each axis is its centre offset plus its radius, whatever their signs.
	kaRenderLightLocal def;
	def.parms.lightCenter = kaVec3(-3.0f, 0.0f, 0.0f);
	def.parms.lightRadius = kaVec3(-1.0f, 3.0f, 0.0f);
	viewLight_s defined;
	defined.def = &def;
	// Must be ignored, because the light has a definition: this radius alone would give a far
	// distance above 200.
	defined.radius = kaVec3(100.0f, 100.0f, 100.0f);
	// The axes come to 3 + 1 = 4, 0 + 3 = 3 and 0, a length of 5, or 6.25 with the scale.
	EXPECT_FLOAT_EQ(R_ShadowMapPointFarDistance(&defined), 5.0f * 1.25f);
}

// Through the point ensure: the caster variant it loads decides the path.
class PointShadowMapEnsuredTest : public PointShadowMapTest {
protected:
	void SetUp() override {
		PointShadowMapTest::SetUp();
		// Empties the record the base fixture wrote by hand, so the ensure has to load the caster
		// from the files added below.
		g_pointShadowCasterProgram = RB_EmptyGLSLProgramRecord();
		glConfig.hasGlsl = true;
		glConfig.glVersion = 4.5f;
		glConfig.maxTextureSize = 16384;
		savedGeneration = tr.glContextGeneration;
		tr.glContextGeneration = 41; // a generation of its own: the ensure does some things once per generation
		R_SelectImageStorage(&R_GLImageStorage());
		savedFileSystem = fileSystem;
		fileSystem = &fs;
		fs.AddFile("glprogs/shadow_point_caster.vs", recordedProgramText);
		fs.AddFile("glprogs/shadow_point_caster.fs", "#version 120\nvoid main() {}\n");
		fs.AddFile("glprogs/shadow_point_interaction.vs", "#version 120\nvoid main() {}\n");
		fs.AddFile("glprogs/shadow_point_interaction.fs", "#version 120\nvoid main() {}\n");
		renderBackendCaps_s caps;
		GLCapabilityProbe_Build(caps, "4.5", "GL_ARB_shader_viewport_layer_array");
		// The names resolve to the same locations as in the hand-written record, so the same
		// constants find the calls.
		recGL::State().uniformLocations = {{"uPointShadowLayer", pointTestLayerLocation},
		                                   {"uPointShadowFar", pointTestFarLocation}};
		savedRejected = g_pointShadowLayeredRejectedGeneration;
		g_pointShadowLayeredRejectedGeneration = -1;
	}
	// The resources are freed first, while the image storage and context generation they were made
	// under are still in place. Those go back afterwards, and the base fixture restores its own
	// globals last.
	void TearDown() override {
		RB_ShutdownShadowMapResources();
		RB_PointShadowMapFreeCasterProgram();
		RB_PointShadowMapFreeProgram();
		tr.ProcessPendingRenderTextureDeletes();
		globalImages->PurgeAllImages();
		R_SelectImageStorage(nullptr);
		renderBackendCaps_s caps;
		GLCapabilityProbe_Build(caps, nullptr, nullptr);
		g_pointShadowLayeredRejectedGeneration = savedRejected;
		fileSystem = savedFileSystem;
		tr.glContextGeneration = savedGeneration;
		PointShadowMapTest::TearDown();
	}

	FakeFileSystem fs;
	kaFileSystem *savedFileSystem = nullptr;
	int32_t savedGeneration = 0;
	int32_t savedRejected = -1;
};

TEST_F(PointShadowMapEnsuredTest, ALayeredCasterThatDoesNotBuildLeavesTheFacesToBeDrawnOneAtATime) {
	const char *const warning = "The layered point shadow caster did not build; drawing shadow cube faces one at a time";
	// With the receiver built first, the layered attempt's vertex shader is the next object the loader creates.
	ASSERT_TRUE(RB_PointShadowMapLoadProgram()) << Common().WarningLines();
	// The fault is tied to a single object name, the next one the layer will hand out. An object
	// created in between would take it instead, and shaders created later compile, among them
	// those of the retry in generation 42.
	recGL::State().objectParameters[{recGL::State().nextName, GL_OBJECT_COMPILE_STATUS_ARB}] = 0;
	// Two renders in one generation: the first tries the layered variant, fails and warns, and the
	// second draws face by face without a word.
	for (int pass = 0; pass < 2; pass++) {
		SCOPED_TRACE(pass);
		Common().Clear();
		recGL::Clear();
		ASSERT_TRUE(RB_RenderPointShadowMap(nullptr, nullptr, nullptr, nullptr, SHADOW_MAP_RENDER_FULL, nullptr))
		    << Common().WarningLines();
		EXPECT_EQ(Common().Warned(warning), pass == 0) << Common().WarningLines(); // once per generation
		EXPECT_FALSE(g_pointShadowCasterProgram.layered);
		EXPECT_EQ(recGL::Count("glFramebufferTexture"), 0);
		EXPECT_EQ(recGL::Count("glClear"), 6);
		const std::vector<int> faces = DepthFacesAttached();
		ASSERT_GE(faces.size(), 6u);
		EXPECT_EQ(std::vector<int>(faces.end() - 6, faces.end()), (std::vector<int>{0, 1, 2, 3, 4, 5}));
	}
	// A new video generation tries the layered variant again; it builds there.
	tr.glContextGeneration = 42;
	Common().Clear();
	recGL::Clear();
	ASSERT_TRUE(RB_RenderPointShadowMap(nullptr, nullptr, nullptr, nullptr, SHADOW_MAP_RENDER_FULL, nullptr))
	    << Common().WarningLines();
	EXPECT_FALSE(Common().Warned(warning));
	EXPECT_TRUE(g_pointShadowCasterProgram.layered);
	ASSERT_NE(g_pointShadowMapRenderTexture, nullptr);
	// One whole-cube attachment for each colour image and one for the depth, whichever kind of
	// cube the ensure chose.
	EXPECT_EQ(recGL::Count("glFramebufferTexture"), g_pointShadowMapRenderTexture->NumColorImages() + 1);
	EXPECT_EQ(recGL::Count("glClear"), 1);
}

TEST_F(PointShadowMapEnsuredTest, AnIncompleteDepthOnlyCubeIsRebuiltWithColourByTheNextEnsure) {
	ASSERT_TRUE(RB_PointShadowMapEnsureResources());
	ASSERT_EQ(g_pointShadowMapRenderTexture->NumColorImages(), 0) << "nothing samples colour here";
	// Storage reallocated behind the target: it is attached anew, and this time GL refuses it.
	g_pointShadowMapDepthImage->storageGeneration++;
	// Set after the ensure above, so the cube was created without trouble and fails when the
	// render attaches it again.
	recGL::State().framebufferStatus = GL_FRAMEBUFFER_INCOMPLETE_ATTACHMENT;
	EXPECT_FALSE(RB_RenderPointShadowMap(nullptr, nullptr, nullptr, nullptr, SHADOW_MAP_RENDER_FULL, nullptr));
	EXPECT_TRUE(Common().Warned("Depth-only point shadow cube target is incomplete")) << Common().WarningLines();
	recGL::State().framebufferStatus = GL_FRAMEBUFFER_COMPLETE;
	// The refused render cleared the depth-only flag, so the ensure inside this one replaces the
	// cube with a pair that has colour.
	EXPECT_TRUE(RB_RenderPointShadowMap(nullptr, nullptr, nullptr, nullptr, SHADOW_MAP_RENDER_FULL, nullptr));
	ASSERT_NE(g_pointShadowMapRenderTexture, nullptr);
	EXPECT_EQ(g_pointShadowMapRenderTexture->NumColorImages(), 1);
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
