// The modern path's shadow-map render over the recording GL layer: a projected light's cascades
// and a point light's faces copied from the scratch targets into the tiles after those already
// reserved, the refusals that touch nothing, the failures after the tiles were reserved (which
// stay reserved and publish nothing), and the back end's and GL's state given back on every path.

#include <cstring>
#include <limits>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "backend/BackEndFixture.h"
#include "backend/shadowmaps/RecordedCaster.h"
#include "renderer/classic/shadowmaps/ModernShadowMap.h"
#include "renderer/shadows/passes/ShadowMapCaches.h"
#include "renderer/classic/shadowmaps/ShadowMapResources.h"
#include "renderer/images/Image.h"
#include "renderer/images/ImageManager.h"
#include "renderer/images/ImageStorage.h"
#include "renderer/materials/RenderTexture.h"
#include "renderer/shadows/passes/ShadowMapCacheBlocks.h"
#include "renderer/shadows/ShadowMapPassServices.h"
#include "renderer/shadows/ShadowMapProjectedState.h"
#include "renderer/shadows/ShadowMapServices.h"
#include "renderer/world/FrontEndRecords.h"
#include "renderer/world/view/ViewRecords.h"
#include "support/FakeFileSystem.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// This edge is given to the shadow size cvars, the descriptors and the atlases' tileEdge alike. A
// request whose resolution differs from the atlas's tile edge is refused, so these must change
// together.
const int TILE = 128;
// At 512 over 128 an atlas holds 16 tiles. The refusal rows depend on that: 16 reserved leaves
// none, and 11 leaves five, one short of a point light's six.
const int ATLAS = 512; // four tiles a side
// The executor's own state, which the render must hand back.
const int EXECUTOR_READ_FRAMEBUFFER = 31;
// This differs from the read framebuffer's value so that a restore which swapped the two bindings
// would fail the checks.
const int EXECUTOR_DRAW_FRAMEBUFFER = 32;
const int EXECUTOR_PROGRAM = 44;

// One glCopyTexSubImage2D call: x and y are the destination in the atlas, sourceX and sourceY the
// corner read from the scratch framebuffer. The size is left out because Copies() checks it
// against TILE.
struct copy_t {
	int x, y, sourceX, sourceY;
	bool operator==(const copy_t &o) const {
		return x == o.x && y == o.y && sourceX == o.sourceX && sourceY == o.sourceY;
	}
};
// GoogleTest uses this operator to print the lists when two vectors of copies differ.
std::ostream &operator<<(std::ostream &os, const copy_t &c) {
	return os << "(" << c.x << "," << c.y << " from " << c.sourceX << "," << c.sourceY << ")";
}

// The fixture sets up a light with four caster chains, two fresh atlases and a fake executor
// state. A test builds a descriptor, calls EnterExecutorFrame() to drop the calls recorded so far,
// renders, then reads the recording through Copies() and CopySources() and ends with
// ExpectExecutorStateBack().
class ModernShadowMapTest : public BackEndTest {
public:
	void SetUp() override {
		BackEndTest::SetUp();
		glConfig.hasGlsl = true;
		glConfig.glVersion = 4.5f;
		glConfig.maxTextureSize = 4096;
		savedGeneration = tr.glContextGeneration;
		// The counter is static, so each test run in this process gets its own context generation,
		// 16 above the last one. Nothing stamped with an earlier test's generation can then match
		// the current one.
		static int32_t nextGeneration = 1 << 22;
		nextGeneration += 16;
		tr.glContextGeneration = nextGeneration;
		R_SelectImageStorage(&R_GLImageStorage());
		savedFileSystem = fileSystem;
		fileSystem = &fs;
		AddRecordedPrograms(fs, {"glprogs/shadow_proj_caster", "glprogs/shadow_point_caster",
		                         "glprogs/shadow_interaction", "glprogs/shadow_point_interaction"});
		// The cvars are global, so their values are kept as strings before the first change below,
		// and TearDown() writes them back. A test that changes another cvar has to add it here or
		// restore it itself.
		for (const char *name : {"r_shadowMapSize", "r_shadowMapPointSize", "r_shadowMapPointDepthOnly",
		                         "r_shadowMapPointDepthCompare", "r_shadowMapPointLayered", "r_shadowMapCSM",
		                         "r_shadowMapProjectedCSM", "r_shadowMapCascadeCount"}) {
			savedCvars.emplace_back(name, cvarSystem->GetCVarString(name));
		}
		cvarSystem->SetCVarInteger("r_shadowMapSize", TILE);
		cvarSystem->SetCVarInteger("r_shadowMapPointSize", TILE);
		// With depth-only off the point cube has a colour image, which the point copies read. The
		// failures test turns it on to see the render fail.
		cvarSystem->SetCVarBool("r_shadowMapPointDepthOnly", false);

		backEnd.frameCount = 70;
		view.world = reinterpret_cast<kaRenderWorldLocal *>(&view); // never dereferenced
		view.viewportRect.right = 639;
		view.viewportRect.top = 479;
		// The atlases count as begun for this view and this frame. The render refuses if either
		// differs from the view passed in or from backEnd.frameCount.
		modernShadowMapView = &view;
		modernShadowMapFrame = backEnd.frameCount;
		UseAtlas(modernProjectedReceiverAtlas, "_modernProjectedReceiverAtlas", FMT_DEPTH, TD_DEPTH);
		UseAtlas(modernPointReceiverAtlas, "_modernPointReceiverAtlas", FMT_RGBA8, TD_DEFAULT);

		// The index shows up in the copy failure warnings as light=9.
		lightDef.index = 9;
		light.def = &lightDef;
		// At the origin the four planes give 5, 5, 10 and 1, so planes 0 and 1 divided by plane 2
		// are both 0.5. Moving to x = 10 raises plane 0 to 10 and its quotient to 1. Planes 2 and
		// 3 both reach zero at z = 10.
		light.projectionPlanes[0] = kaPlane(0.5f, 0.0f, -0.5f, 5.0f);
		light.projectionPlanes[1] = kaPlane(0.0f, 0.5f, -0.5f, 5.0f);
		light.projectionPlanes[2] = kaPlane(0.0f, 0.0f, -1.0f, 10.0f);
		light.projectionPlanes[3] = kaPlane(0.0f, 0.0f, -0.1f, 1.0f);
		light.globalOrigin = kaVec3(1.0f, 2.0f, 3.0f);
		light.radius = kaVec3(50.0f, 50.0f, 50.0f);
		// Each chain gets one caster of its own, so a complete pass makes four draws and a skipped
		// chain shows in the glDrawElements count.
		light.staticGlobalCasters = &a.surf;
		light.staticLocalCasters = &b.surf;
		light.dynamicGlobalCasters = &c.surf;
		light.dynamicLocalCasters = &d.surf;

		// This comes last because creating the atlases above records GL calls of its own, which it
		// clears.
		EnterExecutorFrame();
	}
	void TearDown() override {
		// The shadow resources are shut down while the GL storage and this test's context
		// generation are still in place. The pending deletes run after that, so they also cover
		// whatever the shutdown queued, and the storage is deselected once the images are purged.
		RB_ShutdownShadowMapResources();
		tr.ProcessPendingRenderTextureDeletes();
		globalImages->PurgeAllImages();
		R_SelectImageStorage(nullptr);
		fileSystem = savedFileSystem;
		tr.glContextGeneration = savedGeneration;
		for (const auto &saved : savedCvars) {
			cvarSystem->SetCVarString(saved.first.c_str(), saved.second.c_str());
		}
		BackEndTest::TearDown();
	}

	// Gives the atlas record a loaded image and zeroed tile counts. The refusal test calls it
	// again after each row to undo what the row did to either atlas. The ASSERT macros leave this
	// helper alone on failure, not the test that called it.
	static void UseAtlas(modernReceiverAtlas_t &atlas, const char *name, textureFormat_t format, textureUsage_t usage) {
		kaImageOpts opts;
		opts.textureType = TT_2D;
		opts.format = format;
		opts.width = opts.height = ATLAS;
		opts.numLevels = 1;
		atlas = modernReceiverAtlas_t{};
		atlas.image = globalImages->ScratchImage(name, &opts, TF_NEAREST, TR_CLAMP, usage);
		ASSERT_NE(atlas.image, nullptr);
		ASSERT_TRUE(atlas.image->IsLoaded());
		atlas.edge = ATLAS;
		atlas.tileEdge = TILE;
		// The record remembers which storage it was made for. A later difference from the image's
		// storageGeneration means the storage was replaced, and the render refuses.
		atlas.imageGeneration = atlas.image->storageGeneration;
	}

	// What the modern executor holds when it asks for a map: its own view, light, target, program,
	// framebuffers and matrix mode, the classic path's current targets and a unit's binding.
	void EnterExecutorFrame() {
		// The values below are arbitrary but recognisable, and ExpectExecutorStateBack() repeats
		// them, so the two functions must be changed together.
		backEnd.viewDef = &executorView;
		backEnd.vLight = &executorLight;
		backEnd.currentRenderTargets[0] = executorTarget.get();
		backEnd.currentRenderTargets[1] = executorTarget.get();
		backEnd.textureUnits[0].current2DMap = 1234;
		backEnd.textureUnits[3].currentCubeMap = 77;
		// A scissor that is not empty lets the later check for an empty one prove that the render
		// reset it.
		backEnd.currentScissor.left = 5;
		backEnd.currentScissor.right = 50;
		g_activeProjectedShadowMapCache = &executorProjectedEntry;
		g_activePointShadowMapCache = &executorPointEntry;
		g_shadowMapRenderTexture = executorTarget.get();
		g_pointShadowMapRenderTexture = executorTarget.get();
		g_shadowMapActiveSlotOriginX = 256;
		g_shadowMapActiveSlotOriginY = 512;
		// After the reset two fields get unusual values, and the whole struct is then copied for a
		// byte comparison. A render that left its own cascade state in the global would differ
		// from the copy.
		R_ShadowMapResetProjectedLightState(g_projectedShadowMapState);
		g_projectedShadowMapState.tileSize = 999;
		g_projectedShadowMapState.cascadeSplitDepths[2] = 0.25f;
		executorState = g_projectedShadowMapState;
		// The recording layer holds these as the current GL bindings, so the render can look them
		// up and bind them again when it finishes.
		recGL::State().values[GL_READ_FRAMEBUFFER_BINDING] = {double(EXECUTOR_READ_FRAMEBUFFER)};
		recGL::State().values[GL_DRAW_FRAMEBUFFER_BINDING] = {double(EXECUTOR_DRAW_FRAMEBUFFER)};
		recGL::State().values[GL_CURRENT_PROGRAM] = {double(EXECUTOR_PROGRAM)};
		recGL::State().values[GL_MATRIX_MODE] = {double(GL_TEXTURE)};
		// Clearing last means that the exact counts, such as one glPushAttrib, cover the next
		// render and nothing from the setup.
		recGL::Clear();
	}

	// The descriptor the planner would build: the light's clip planes as its state has them.
	modernShadowLightDescriptor_s ProjectedDescriptor(int cascades) {
		modernShadowLightDescriptor_s descriptor = {};
		descriptor.light = &light;
		descriptor.lightIndex = lightDef.index;
		descriptor.resolution = TILE;
		descriptor.cascadeCount = cascades;
		shadowMapProjectedLightState_s state;
		// The state is built under the cvars of the moment, so UseCascades() has to run before
		// this. The render builds the same state again and compares its planes with the
		// descriptor's.
		R_BuildShadowMapProjectedLightState(&light, &view, TILE, state);
		// All cascade slots are copied, not just the first cascadeCount of them.
		for (int k = 0; k < SHADOW_MAP_MAX_CASCADES; k++) {
			for (int p = 0; p < 4; p++) {
				for (int i = 0; i < 4; i++) {
					descriptor.projectedClipPlanes[k][p][i] = state.projectedClipPlanes[k][p][i];
				}
			}
		}
		return descriptor;
	}
	modernShadowLightDescriptor_s PointDescriptor() {
		// This changes the light shared by the whole fixture and leaves it a point light. The
		// failures test therefore sets isPoint back to false at the start of each row.
		light.isPoint = true;
		modernShadowLightDescriptor_s descriptor = {};
		descriptor.light = &light;
		descriptor.lightIndex = lightDef.index;
		descriptor.isPointLight = true;
		descriptor.resolution = TILE;
		return descriptor;
	}
	void UseCascades(int count) {
		// An ordinary projected light with cascades on takes the count asked.
		cvarSystem->SetCVarBool("r_shadowMapCSM", true);
		cvarSystem->SetCVarBool("r_shadowMapProjectedCSM", true);
		cvarSystem->SetCVarInteger("r_shadowMapCascadeCount", count);
	}

	// Every copy into the atlas with its destination and source, after the atlas was bound on unit 0.
	std::vector<copy_t> Copies() const {
		// The test must set boundAtlas first. The walk follows the latest 2D bind, so binding
		// another 2D texture between the atlas bind and a copy makes that copy fail the check.
		std::vector<copy_t> copies;
		bool atlasBound = false;
		for (const recGLCall_t &call : recGL::Calls()) {
			const std::string name = call.name;
			if (name == "glBindTexture" && call.Int(0) == GL_TEXTURE_2D) {
				atlasBound = call.Int(1) == int64_t(boundAtlas);
			} else if (name == "glCopyTexSubImage2D") {
				EXPECT_TRUE(atlasBound);
				EXPECT_EQ(call.Int(0), GL_TEXTURE_2D);
				EXPECT_EQ(call.Int(1), 0);
				// Arguments 6 and 7 are the width and height, 2 and 3 the destination, 4 and 5 the
				// source corner.
				EXPECT_EQ(call.Int(6), TILE);
				EXPECT_EQ(call.Int(7), TILE);
				copies.push_back({int(call.Int(2)), int(call.Int(3)), int(call.Int(4)), int(call.Int(5))});
			}
		}
		return copies;
	}
	// The read buffer and the colour face attached when each copy ran.
	std::vector<std::pair<int64_t, int64_t>> CopySources() const {
		std::vector<std::pair<int64_t, int64_t>> sources;
		// Minus one stands for no glReadBuffer or colour attachment call seen before the copy.
		int64_t readBuffer = -1, face = -1;
		for (const recGLCall_t &call : recGL::Calls()) {
			const std::string name = call.name;
			if (name == "glReadBuffer") {
				readBuffer = call.Int(0);
			} else if (name == "glFramebufferTexture2D" && call.Int(1) == GL_COLOR_ATTACHMENT0) {
				// The cube face targets are consecutive, so the difference from positive X is the
				// face number, 0 to 5. Depth attachments do not match the condition and leave the
				// face as it was.
				face = call.Int(2) - GL_TEXTURE_CUBE_MAP_POSITIVE_X;
			} else if (name == "glCopyTexSubImage2D") {
				sources.emplace_back(readBuffer, face);
			}
		}
		return sources;
	}

	// The executor's state is back: the back end's fields, and GL's as the calls left it.
	void ExpectExecutorStateBack() {
		// The fields fall into two groups. The view, light, targets, unit bindings and shadow
		// globals must hold the executor's values again, while the space, scissor and texture unit
		// must be reset so that the next user sets them afresh.
		EXPECT_EQ(backEnd.viewDef, &executorView);
		EXPECT_EQ(backEnd.vLight, &executorLight);
		EXPECT_EQ(backEnd.currentRenderTargets[0], executorTarget.get());
		EXPECT_EQ(backEnd.currentRenderTargets[1], executorTarget.get());
		EXPECT_EQ(backEnd.textureUnits[0].current2DMap, 1234);
		EXPECT_EQ(backEnd.textureUnits[3].currentCubeMap, 77);
		EXPECT_EQ(backEnd.currentSpace, nullptr);
		EXPECT_TRUE(backEnd.currentScissor.IsEmpty());
		EXPECT_EQ(backEnd.currentTextureUnit, -1);
		EXPECT_EQ(g_activeProjectedShadowMapCache, &executorProjectedEntry);
		EXPECT_EQ(g_activePointShadowMapCache, &executorPointEntry);
		EXPECT_EQ(g_shadowMapRenderTexture, executorTarget.get());
		EXPECT_EQ(g_pointShadowMapRenderTexture, executorTarget.get());
		EXPECT_EQ(g_shadowMapActiveSlotOriginX, 256);
		EXPECT_EQ(g_shadowMapActiveSlotOriginY, 512);
		// A byte comparison covers the whole struct, including fields the fixture never set
		// itself.
		EXPECT_EQ(std::memcmp(&g_projectedShadowMapState, &executorState, sizeof(executorState)), 0);
		EXPECT_STREQ(R_GLStateCache_Stats().last, "current shadow caster prepass");

		// Comparing the full list also fixes the number of pushes at one, to be matched by the
		// single pop checked next.
		EXPECT_EQ(recGL::Named("glPushAttrib"), (recGLCalls{{"glPushAttrib", {GL_ALL_ATTRIB_BITS}}}));
		EXPECT_EQ(recGL::Count("glPopAttrib"), 1);
		EXPECT_EQ(recGL::Named("glPushClientAttrib"),
		          (recGLCalls{{"glPushClientAttrib", {GL_CLIENT_VERTEX_ARRAY_BIT}}}));
		EXPECT_EQ(recGL::Count("glPopClientAttrib"), 1);
		EXPECT_EQ(recGL::Count("glPushMatrix"), 2);
		EXPECT_EQ(recGL::Count("glPopMatrix"), 2);
		EXPECT_EQ(recGL::Named("glMatrixMode").back(), (recGLCall_t{"glMatrixMode", {GL_TEXTURE}}));
		EXPECT_EQ(recGL::Named("glUseProgramObjectARB").back(),
		          (recGLCall_t{"glUseProgramObjectARB", {EXECUTOR_PROGRAM}}));
		const recGLCalls framebuffers = recGL::Named("glBindFramebuffer");
		// The check has to be fatal, since the next line indexes two from the end.
		ASSERT_GE(framebuffers.size(), 2u);
		EXPECT_EQ(framebuffers[framebuffers.size() - 2],
		          (recGLCall_t{"glBindFramebuffer", {GL_READ_FRAMEBUFFER, EXECUTOR_READ_FRAMEBUFFER}}));
		EXPECT_EQ(framebuffers.back(),
		          (recGLCall_t{"glBindFramebuffer", {GL_DRAW_FRAMEBUFFER, EXECUTOR_DRAW_FRAMEBUFFER}}));
		// The attributes come back after the framebuffers whose draw and read buffers they hold,
		// and the modern executor's matrices after the caster prepass's last load.
		const std::vector<std::string> names = recGL::Names();
		// Each index starts at -1 for a call that never came, so a missing glPopAttrib or
		// glPopMatrix fails the comparisons below. The last position is kept for framebuffer
		// binds, attribute pops and matrix loads, but the first one for matrix pops, as no load
		// may follow even the earliest pop.
		int lastFramebuffer = -1, popAttrib = -1, lastLoad = -1, firstPopMatrix = -1;
		for (int i = 0; i < int(names.size()); i++) {
			lastFramebuffer = names[size_t(i)] == "glBindFramebuffer" ? i : lastFramebuffer;
			popAttrib = names[size_t(i)] == "glPopAttrib" ? i : popAttrib;
			lastLoad = names[size_t(i)] == "glLoadMatrixf" || names[size_t(i)] == "glLoadIdentity" ? i : lastLoad;
			firstPopMatrix = firstPopMatrix < 0 && names[size_t(i)] == "glPopMatrix" ? i : firstPopMatrix;
		}
		EXPECT_GT(popAttrib, lastFramebuffer);
		EXPECT_GT(firstPopMatrix, lastLoad);
	}

	FakeFileSystem fs;
	kaFileSystem *savedFileSystem = nullptr;
	int32_t savedGeneration = 0;
	std::vector<std::pair<std::string, std::string>> savedCvars;

	viewDef_s view;
	kaRenderLightLocal lightDef;
	viewLight_s light;
	// One caster for each of the light's four chains, told apart by number.
	recordedCaster_t a{1}, b{2}, c{3}, d{4};

	viewDef_s executorView;
	viewLight_s executorLight;
	std::unique_ptr<kaRenderTexture> executorTarget = std::make_unique<kaRenderTexture>(nullptr, nullptr);
	projectedShadowMapCacheEntry_t executorProjectedEntry{};
	pointShadowMapCacheEntry_t executorPointEntry{};
	shadowMapProjectedLightState_s executorState;
	// The texture name that Copies() expects to be bound. Each test that inspects copies sets it
	// after choosing its atlas.
	uint32_t boundAtlas = 0;
};

TEST_F(ModernShadowMapTest, AProjectedLightsCascadesGoFromTheScratchIntoTheTilesAfterTheReservedOnes) {
	struct row_t {
		int cascades;
		int reserved; // tiles other lights took before
		float nudge;  // added to one plane value of the descriptor
		std::vector<copy_t> copies;
	};
	const row_t rows[] = {
	    // A planner's plane within 1e-5 of the rebuilt one still matches.
	    {1, 0, 5e-6f, {{0, 0, 0, 0}}},
	    // Cascade k comes from its tile in the scratch's 2 x 2 grid; the atlas tiles wrap its rows.
	    {4, 3, 0.0f, {{384, 0, 0, 0}, {0, 128, 128, 0}, {128, 128, 0, 128}, {256, 128, 128, 128}}},
	};
	for (const row_t &row : rows) {
		SCOPED_TRACE(row.cascades);
		UseCascades(row.cascades);
		// With three tiles reserved and four columns, the first cascade takes tile 3 at (384, 0)
		// and the second takes tile 4, which wraps to (0, 128).
		modernProjectedReceiverAtlas.reservedTiles = row.reserved;
		// Starting from one shows that the render adds to the published count and does not
		// overwrite it.
		modernProjectedReceiverAtlas.publishedTiles = 1;
		boundAtlas = uint32_t(modernProjectedReceiverAtlas.image->texnum);
		modernShadowLightDescriptor_s descriptor = ProjectedDescriptor(row.cascades);
		descriptor.projectedClipPlanes[0][3][2] += row.nudge;
		// Drops the previous row's calls and puts the executor's state back before the next
		// render.
		EnterExecutorFrame();

		ASSERT_TRUE(RB_ModernShadowMapRender(&view, &descriptor)) << Common().WarningLines();
		EXPECT_EQ(Copies(), row.copies);
		for (const auto &[readBuffer, face] : CopySources()) {
			// The projected scratch is copied as depth, so no colour buffer is selected for
			// reading.
			EXPECT_EQ(readBuffer, GL_NONE);
		}
		// The casters of all four chains were drawn in every cascade.
		EXPECT_EQ(recGL::Count("glDrawElements"), 4 * row.cascades);
		// In the second row the reserved count goes from 3 to 7 and the published count from 1 to
		// 5.
		EXPECT_EQ(modernProjectedReceiverAtlas.reservedTiles, row.reserved + row.cascades);
		EXPECT_EQ(modernProjectedReceiverAtlas.publishedTiles, 1 + row.cascades);
		EXPECT_TRUE(descriptor.receiverReady);
		EXPECT_TRUE(descriptor.atlasSlotValid);
		EXPECT_FALSE(descriptor.pointCubeValid);
		// This is the frame count that SetUp() gave the back end.
		EXPECT_EQ(descriptor.atlasSlotContentFrame, 70);
		EXPECT_EQ(descriptor.atlasSlotContentFrame, 70);
		EXPECT_EQ(descriptor.receiverColumns, 4);
		EXPECT_EQ(descriptor.receiverFirstTile, row.reserved);
		EXPECT_EQ(descriptor.atlasSlotContentKey, modernProjectedReceiverAtlas.image->storageGeneration);
		for (int k = 0; k < row.cascades; k++) {
			const copy_t &copy = row.copies[size_t(k)];
			// The rectangles are left, bottom, right and top as fractions of the atlas. A tile at
			// (384, 0) gives 0.75, 0, 1 and 0.25.
			const float want[4] = {copy.x / float(ATLAS), copy.y / float(ATLAS), (copy.x + TILE) / float(ATLAS),
			                       (copy.y + TILE) / float(ATLAS)};
			for (int i = 0; i < 4; i++) {
				EXPECT_FLOAT_EQ(descriptor.atlasSlotRects[k][i], want[i]) << "cascade " << k;
			}
		}
		ExpectExecutorStateBack();
	}
	EXPECT_EQ(Common().WarningLines(), "");
}

TEST_F(ModernShadowMapTest, APointLightsSixFacesGoFromTheCubesColourIntoSixTiles) {
	// Two tiles are taken already, so the faces get tiles 2 to 7, from (256, 0) to (384, 128).
	modernPointReceiverAtlas.reservedTiles = 2;
	boundAtlas = uint32_t(modernPointReceiverAtlas.image->texnum);
	modernShadowLightDescriptor_s descriptor = PointDescriptor();
	ASSERT_TRUE(RB_ModernShadowMapRender(&view, &descriptor)) << Common().WarningLines();
	// The source corner stays at (0, 0) because each face is attached in turn and fills the
	// framebuffer, unlike the cascades, which share one scratch image.
	const std::vector<copy_t> want = {{256, 0, 0, 0},   {384, 0, 0, 0},   {0, 128, 0, 0},
	                                  {128, 128, 0, 0}, {256, 128, 0, 0}, {384, 128, 0, 0}};
	EXPECT_EQ(Copies(), want);
	const std::vector<std::pair<int64_t, int64_t>> sources = CopySources();
	ASSERT_EQ(sources.size(), 6u);
	for (int face = 0; face < 6; face++) {
		EXPECT_EQ(sources[size_t(face)], std::make_pair(int64_t(GL_COLOR_ATTACHMENT0), int64_t(face)));
	}
	EXPECT_EQ(modernPointReceiverAtlas.reservedTiles, 8);
	EXPECT_EQ(modernPointReceiverAtlas.publishedTiles, 6);
	EXPECT_TRUE(descriptor.receiverReady);
	// A point light sets pointCubeValid and leaves atlasSlotValid false; a projected light does
	// the reverse.
	EXPECT_TRUE(descriptor.pointCubeValid);
	EXPECT_FALSE(descriptor.atlasSlotValid);
	EXPECT_EQ(descriptor.receiverFirstTile, 2);
	EXPECT_EQ(descriptor.receiverColumns, 4);
	ExpectExecutorStateBack();
	EXPECT_EQ(Common().WarningLines(), "");
}

TEST_F(ModernShadowMapTest, ASecondRenderOfTheSameDescriptorTakesTheNextTiles) {
	boundAtlas = uint32_t(modernProjectedReceiverAtlas.image->texnum);
	modernShadowLightDescriptor_s descriptor = ProjectedDescriptor(1);
	ASSERT_TRUE(RB_ModernShadowMapRender(&view, &descriptor));
	EXPECT_EQ(descriptor.receiverFirstTile, 0);
	// Clears the first render's calls so that Copies() below returns the second copy alone.
	EnterExecutorFrame();
	ASSERT_TRUE(RB_ModernShadowMapRender(&view, &descriptor));
	// Tiles are not reused within a frame, even for the same descriptor. The second map takes tile
	// 1 at x = 128, hence the left edge of 128 / 512 = 0.25.
	EXPECT_EQ(descriptor.receiverFirstTile, 1);
	EXPECT_EQ(Copies(), (std::vector<copy_t>{{128, 0, 0, 0}}));
	EXPECT_FLOAT_EQ(descriptor.atlasSlotRects[0][0], 0.25f);
	EXPECT_EQ(modernProjectedReceiverAtlas.reservedTiles, 2);
	EXPECT_EQ(modernProjectedReceiverAtlas.publishedTiles, 2);
}

TEST_F(ModernShadowMapTest, RefusedRequestsTouchNothingAndReserveNothing) {
	// A row's change may alter the fixture, the descriptor or the view passed to the render. The
	// view pointer is taken by reference so that a row can replace it.
	struct row_t {
		const char *what;
		bool point;
		void (*change)(ModernShadowMapTest &, modernShadowLightDescriptor_s &, viewDef_s *&);
	};
	const row_t rows[] = {
	    {"no view", false, [](ModernShadowMapTest &, modernShadowLightDescriptor_s &, viewDef_s *&v) { v = nullptr; }},
	    {"another view than the atlases were begun for", false,
	     [](ModernShadowMapTest &t, modernShadowLightDescriptor_s &, viewDef_s *&v) { v = &t.executorView; }},
	    {"atlases of an earlier frame", false,
	     [](ModernShadowMapTest &, modernShadowLightDescriptor_s &, viewDef_s *&) { backEnd.frameCount++; }},
	    {"no light", false,
	     [](ModernShadowMapTest &, modernShadowLightDescriptor_s &d, viewDef_s *&) { d.light = nullptr; }},
	    {"a reallocated atlas", false,
	     [](ModernShadowMapTest &, modernShadowLightDescriptor_s &, viewDef_s *&) {
		     modernProjectedReceiverAtlas.imageGeneration++;
	     }},
	    {"a purged atlas", true,
	     [](ModernShadowMapTest &, modernShadowLightDescriptor_s &, viewDef_s *&) {
		     modernPointReceiverAtlas.image->PurgeImage();
	     }},
	    {"another tile edge", false,
	     [](ModernShadowMapTest &, modernShadowLightDescriptor_s &d, viewDef_s *&) { d.resolution = 2 * TILE; }},
	    {"no cascades", false,
	     [](ModernShadowMapTest &, modernShadowLightDescriptor_s &d, viewDef_s *&) { d.cascadeCount = 0; }},
	    {"five cascades", false,
	     [](ModernShadowMapTest &, modernShadowLightDescriptor_s &d, viewDef_s *&) { d.cascadeCount = 5; }},
	    {"every projected tile taken", false,
	     [](ModernShadowMapTest &, modernShadowLightDescriptor_s &, viewDef_s *&) {
		     // All 16 tiles are gone, so even one cascade does not fit.
		     modernProjectedReceiverAtlas.reservedTiles = 16;
	     }},
	    {"five point tiles left", true,
	     [](ModernShadowMapTest &, modernShadowLightDescriptor_s &, viewDef_s *&) {
		     // Five of the 16 tiles are free, and a point light needs six at once. No part of it
		     // may be reserved.
		     modernPointReceiverAtlas.reservedTiles = 11;
	     }},
	};
	for (const row_t &row : rows) {
		SCOPED_TRACE(row.what);
		// Undoes the row that advances the frame; without this the later rows would be refused for
		// a stale frame and not for their own reason.
		backEnd.frameCount = 70;
		modernShadowLightDescriptor_s descriptor = row.point ? PointDescriptor() : ProjectedDescriptor(1);
		// Set to true so the test can tell that a refusal clears the flag.
		descriptor.receiverReady = true; // from an earlier frame
		viewDef_s *target = &view;
		row.change(*this, descriptor, target);
		// The counts are read after the change, since some rows change them.
		const int projectedReserved = modernProjectedReceiverAtlas.reservedTiles;
		const int pointReserved = modernPointReceiverAtlas.reservedTiles;
		// Purging an image may record GL calls, so the recording is cleared after the change and
		// before the render.
		recGL::Clear();
		EXPECT_FALSE(RB_ModernShadowMapRender(target, &descriptor));
		EXPECT_FALSE(descriptor.receiverReady);
		// The streamed message is evaluated only on failure, so front() is not reached while the
		// list is empty.
		EXPECT_TRUE(recGL::Calls().empty()) << recGL::Calls().front();
		EXPECT_EQ(modernProjectedReceiverAtlas.reservedTiles, projectedReserved);
		EXPECT_EQ(modernPointReceiverAtlas.reservedTiles, pointReserved);
		EXPECT_EQ(backEnd.viewDef, &executorView);
		UseAtlas(modernProjectedReceiverAtlas, "_modernProjectedReceiverAtlas", FMT_DEPTH, TD_DEPTH);
		UseAtlas(modernPointReceiverAtlas, "_modernPointReceiverAtlas", FMT_RGBA8, TD_DEFAULT);
	}
	EXPECT_FALSE(RB_ModernShadowMapRender(&view, nullptr));
}

TEST_F(ModernShadowMapTest, FailuresAfterTheReservationKeepTheTilesReservedAndPublishNothing) {
	// The rows differ in where the render stops: before a copy when copies is 0, or at the first
	// copy when a GL error is queued.
	struct row_t {
		const char *what;
		bool point;
		int cascades;     // in the descriptor
		int builtCascades; // in the state the render rebuilds
		const char *cvar;
		const char *value;
		uint32_t glError; // queued for the first copy
		size_t copies;
		const char *warning;
	};
	const row_t rows[] = {
	    {"a rebuilt state with one cascade fewer", false, 2, 1, nullptr, nullptr, 0, 0, ""},
	    {"a plane off by more than 1e-5", false, 1, 1, nullptr, nullptr, 0, 0, ""},
	    {"a state breaking its contract", false, 1, 1, nullptr, nullptr, 0, 0, "SM projected-state invariant failed"},
	    {"a depth-only cube", true, 0, 0, "r_shadowMapPointDepthOnly", "1", 0, 0, ""},
	    {"a cube of another face edge", true, 0, 0, "r_shadowMapPointSize", "256", 0, 0, ""},
	    {"a failed projected copy", false, 2, 2, nullptr, nullptr, GL_INVALID_OPERATION, 1,
	     "Current shadow map copy failed (light=9 face=0 GL=0x502)"},
	    {"a failed point copy", true, 0, 0, nullptr, nullptr, GL_INVALID_VALUE, 1,
	     "Current shadow map copy failed (light=9 face=0 GL=0x501)"},
	};
	for (const row_t &row : rows) {
		SCOPED_TRACE(row.what);
		Common().Clear();
		light.isPoint = false;
		// Point rows have builtCascades 0 and take a count of 1, which keeps the cvar in range.
		UseCascades(row.builtCascades > 0 ? row.builtCascades : 1);
		modernShadowLightDescriptor_s descriptor = row.point ? PointDescriptor() : ProjectedDescriptor(row.cascades);
		// The row is picked by a word in its name, as is the contract row below. Renaming a row
		// can therefore switch its change off.
		if (std::string(row.what).find("plane") != std::string::npos) {
			// Ten times the 1e-5 tolerance, where the passing test's nudge is half of it.
			descriptor.projectedClipPlanes[0][3][2] += 1e-4f;
		}
		// Base planes that are not finite break the projected state's contract.
		const kaPlane keptPlane = light.projectionPlanes[0];
		if (std::string(row.what).find("contract") != std::string::npos) {
			// The descriptor was built above from finite planes, so the NaN reaches just the state
			// that the render rebuilds.
			light.projectionPlanes[0][0] = std::numeric_limits<float>::quiet_NaN();
		}
		const std::string savedValue = row.cvar != nullptr ? cvarSystem->GetCVarString(row.cvar) : "";
		if (row.cvar != nullptr) {
			cvarSystem->SetCVarString(row.cvar, row.value);
		}
		modernReceiverAtlas_t &atlas = row.point ? modernPointReceiverAtlas : modernProjectedReceiverAtlas;
		if (row.glError != 0) {
			// Targets made now would take the queued error: a first render makes them.
			modernShadowLightDescriptor_s first = descriptor;
			// It renders a copy of the descriptor, so the one under test keeps its fields as
			// built.
			ASSERT_TRUE(RB_ModernShadowMapRender(&view, &first)) << Common().WarningLines();
		}
		// The counts are set here because the first render above has already moved them. Whichever
		// way the row went, the light under test starts at tile 1.
		atlas.reservedTiles = 1;
		atlas.publishedTiles = 1;
		boundAtlas = uint32_t(atlas.image->texnum);
		EnterExecutorFrame();
		if (row.glError != 0) {
			// The error is queued after the setup, so that the render's first copy is what meets
			// it.
			recGL::State().errors.push_back(row.glError);
		}

		EXPECT_FALSE(RB_ModernShadowMapRender(&view, &descriptor));
		EXPECT_FALSE(descriptor.receiverReady);
		// The reservation stands after a failure: 7 tiles for a point light, 3 for two cascades.
		// The published count below stays at 1.
		EXPECT_EQ(atlas.reservedTiles, 1 + (row.point ? 6 : row.cascades));
		EXPECT_EQ(atlas.publishedTiles, 1);
		// The failing copy was still issued and is counted. The remaining cascades or faces are
		// not copied after it.
		EXPECT_EQ(Copies().size(), row.copies);
		if (!row.point && row.copies > 0) {
			// The failed cascade's rectangle is still recorded.
			EXPECT_FLOAT_EQ(descriptor.atlasSlotRects[0][0], 0.25f);
			EXPECT_FLOAT_EQ(descriptor.atlasSlotRects[0][3], 0.25f);
		}
		// An empty expected warning is found at position 0 of any text, so those rows put no
		// condition on the output.
		EXPECT_NE(Common().WarningLines().find(row.warning), std::string::npos) << Common().WarningLines();
		if (row.point && row.cvar != nullptr && std::string(row.cvar) == "r_shadowMapPointDepthOnly") {
			EXPECT_EQ(g_pointShadowMapScratchColorImage, nullptr); // the cube really was depth-only
		}
		// Rows that stop before a copy must hand the state back too, with the same single push and
		// pop.
		ExpectExecutorStateBack();

		if (row.cvar != nullptr) {
			cvarSystem->SetCVarString(row.cvar, savedValue.c_str());
		}
		// Removes the NaN, which would otherwise break the projected rows that follow.
		light.projectionPlanes[0] = keptPlane;
		// An error that the render did not read must not reach the next row.
		recGL::State().errors.clear();
	}
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
