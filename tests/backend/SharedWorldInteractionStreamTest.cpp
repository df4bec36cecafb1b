// The shared interaction stream's checks and draws over the recording layer: texture resolution,
// the record checks and failure detail, map-update admission, map resource capture, assignment and
// matching, the transaction's state restore, and the primitive, volume and map-caster draws.

#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "lib/geometry/DrawVert.h"
#include "renderer/classic/StageTextures.h"
#include "renderer/classic/domains/ClassicInteractionDomainLocal.h"
#include "renderer/classic/interactions/ARB2InteractionDraw.h"
#include "renderer/classic/programs/ARBProgramTable.h"
#include "renderer/shadows/passes/ShadowMapCaches.h"
#include "renderer/classic/shadowmaps/GLSLShadowReceivers.h"
#include "renderer/classic/shadowmaps/ShadowMapResources.h"
#include "renderer/shadows/ShadowReceiverDraws.h"
#include "renderer/draw/view/StencilShadow.h"
#include "renderer/geometry/RenderGeometryInteraction.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/images/ImageManager.h"
#include "renderer/images/ImageStorage.h"
#include "renderer/materials/Material.h"
#include "renderer/materials/RenderTexture.h"
#include "renderer/modern/VertexCache.h"
#include "renderer/shadows/ARB2InteractionPrograms.h"
#include "renderer/shadows/ShadowMapGLSLPrograms.h"
#include "renderer/shadows/ShadowMapPassServices.h"
#include "renderer/shadows/SharedWorldInteractionStream.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/world/FrontEndRecords.h"
#include "renderer/world/RenderWorldLocal.h"
#include "renderer/world/view/ViewRecords.h"
#include "support/FakeFileSystem.h"
#include "support/MaterialBuilder.h"
#include "support/NullDeclManager.h"

#include "BackEndFixture.h"
#include "backend/shadowmaps/RecordedCaster.h"

namespace VELMOR_FILE_SCOPE {

namespace sharedStream {
namespace {

// Gives a test an image that looks loaded although nothing was uploaded: a chosen texture number,
// with identity and generation both 1, so a test can make it stale by raising either one. The
// pixel format is left unset, so the atlas tests set FMT_DEPTH themselves. The caller owns the
// image and must keep it alive while raw pointers from get() are in use.
std::unique_ptr<kaImage> Loaded(const char *name, int type, int width, int height, int texnum) {
	auto image = std::make_unique<kaImage>(name);
	image->texnum = texnum;
	image->resourceIdentity = 1;
	image->storageGeneration = 1;
	image->opts.textureType = textureType_t(type);
	image->opts.width = width;
	image->opts.height = height;
	return image;
}

// The shadow-map counters, the admission list, the atlas pointers and the prepared view are
// process-wide globals, so whatever a test writes there must be undone here or it reaches the next
// test.
class SharedWorldInteractionStreamTest : public BackEndTest {
protected:
	void SetUp() override {
		BackEndTest::SetUp();
		R_ClassicInteractionDomain_ResetFrame();
		// Kept as text rather than as a number, so that TearDown puts back exactly the string the
		// cvar held.
		savedLimit = r_shadowMapMaxUpdatesPerView.GetString();
	}
	void TearDown() override {
		r_shadowMapMaxUpdatesPerView.SetString(savedLimit.c_str());
		g_shadowMapAdmissionsActive = false;
		g_shadowMapAdmittedLightCount = 0;
		g_shadowMapStats = shadowMapStats_s{};
		// The atlas pointers usually refer to images and targets that were locals of the test
		// body. Those are already destroyed when TearDown runs, so the globals are cleared before
		// anything else can follow them.
		g_shadowMapAtlasDepthImage = nullptr;
		g_shadowMapAtlasRenderTexture = nullptr;
		g_shadowMapAtlasCellSize = 0;
		// The abort test sets this flag by hand. Left on, it would tell a later test that the
		// prepared view holds captured GL state when it does not.
		rbSharedWorldInteractionGLPreparedView.glStateSaved = false;
		R_ClassicInteractionDomain_ResetFrame();
		BackEndTest::TearDown();
	}
	std::string savedLimit;
};

// Each row records a fresh 64 by 32 image with texture number 7, changes one property and asks for
// the handle again. A handle must give back the very same image, or null once the image no longer
// agrees with what was recorded.
TEST_F(SharedWorldInteractionStreamTest, TextureHandlesResolveOnlyWhileTheImageIsAsRecorded) {
	struct Case {
		const char *name;
		std::function<void(kaImage &)> change;
		bool resolves;
	};
	// The cube-map row changes the type after recording and still resolves, while the 3D row does
	// not. The type is therefore checked against the kinds that are accepted, not against the type
	// the image had when recorded.
	const std::vector<Case> cases = {
	    {"unchanged 2D", [](kaImage &) {}, true},
	    {"a cube map", [](kaImage &i) { i.opts.textureType = TT_CUBIC; }, true},
	    {"another texture object", [](kaImage &i) { i.texnum = 99; }, false},
	    {"reloaded", [](kaImage &i) { i.resourceIdentity = 2; }, false},
	    {"resized", [](kaImage &i) { i.opts.width = 128; }, false},
	    {"a 3D image", [](kaImage &i) { i.opts.textureType = TT_3D; }, false},
	    {"defaulted since", [](kaImage &i) { i.defaulted = true; }, false},
	    {"purged", [](kaImage &i) { i.texnum = kaImage::TEXTURE_NOT_LOADED; }, false},
	    {"no texture object", [](kaImage &i) { i.texnum = 0; }, false},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		// The previous round's image died with its loop scope, so the domain is emptied before
		// another one is recorded.
		R_ClassicInteractionDomain_ResetFrame();
		auto image = Loaded("textures/stream/a", TT_2D, 64, 32, 7);
		classicDomainTextureHandle handle = 0;
		classicInteractionBuildError_s error;
		R_ClassicInteractionDomain_ClearError(&error);
		ASSERT_TRUE(R_ClassicInteractionDomain_AddTexture(image.get(), &handle, &error, 0));
		// The change must come after AddTexture. Made earlier, it would be part of the recorded
		// state and the handle would have nothing to disagree with.
		c.change(*image);
		EXPECT_EQ(RB_SharedWorldInteractionGLResolveTexture(handle), c.resolves ? image.get() : nullptr);
	}
	// 0 is the value a handle has before AddTexture fills it, so it must resolve to no image.
	EXPECT_EQ(RB_SharedWorldInteractionGLResolveTexture(0), nullptr);
}

// The detail is one decimal number: reason times 10000000, plus light + 1 times 10000, plus item +
// 1. The added 1 lets 0 mean "no light" or "no item", and the two lower fields saturate so that
// they cannot spill into the field above.
TEST_F(SharedWorldInteractionStreamTest, TheFailureDetailPacksTheReasonLightAndItemSaturating) {
	struct Case {
		int reason, light, first, second;
		int32_t packed;
	};
	// Traced for reason 3, light 5, first index 7: 30000000 + 6 * 10000 + 8 = 30060008. The last
	// row has both indexes, 4 and 2, and the second one wins: 120000000 + 10000 + 3 = 120010003.
	const Case cases[] = {
	    {3, 5, 7, -1, 30060008},     // the first index when there is no second
	    {3, 5, 7, 12000, 30069999},  // the item saturates at 9999
	    {3, 1500, -1, -1, 39990000}, // the light at 999, no item
	    {24, -1, -1, -1, 240000000}, {12, 0, 4, 2, 120010003},
	};
	for (const Case &c : cases) {
		EXPECT_EQ(RB_SharedWorldInteractionGLFailureDetail(c.reason, c.light, c.first, c.second), c.packed)
		    << c.reason << " " << c.light << " " << c.first << " " << c.second;
	}
}

// Three small validity checks that share one rule: a half-valid input is refused outright. The
// cache check covers state, kind, size and storage, the image check covers type and load state,
// and the array check covers each float in the given length.
TEST_F(SharedWorldInteractionStreamTest, CachesAndIntrinsicImagesAreValidOnlyWhole) {
	// Twice the 128 bytes the cache will claim, so the refusal of 129 bytes comes from the cache's
	// own size and not from the end of this memory.
	uint8_t block[256] = {};
	struct Case {
		const char *name;
		std::function<void(vertCache_s &)> change;
		bool index;
		int64_t bytes;
		bool vbos;
		bool valid;
	};
	// The storage rows show an exclusive choice: either client memory or a GL buffer. A buffer
	// name of 3 with the client pointer still set is refused even with buffer objects on, and the
	// same buffer with a null client pointer is refused when they are off.
	const std::vector<Case> cases = {
	    {"a live client block", [](vertCache_s &) {}, false, 64, false, true},
	    {"0 bytes asked", [](vertCache_s &) {}, false, 0, false, false},
	    {"more bytes than it holds", [](vertCache_s &) {}, false, 129, false, false},
	    {"the other kind", [](vertCache_s &) {}, true, 64, false, false},
	    {"freed", [](vertCache_s &c) { c.state = VCS_FREE; }, false, 64, false, false},
	    {"a negative offset", [](vertCache_s &c) { c.offset = -4; }, false, 64, false, false},
	    {"no memory", [](vertCache_s &c) { c.clientMemory = nullptr; }, false, 64, false, false},
	    {"a GL buffer", [](vertCache_s &c) { c.bufferName = 3, c.clientMemory = nullptr; }, false, 64, true, true},
	    {"a GL buffer without buffer objects", [](vertCache_s &c) { c.bufferName = 3, c.clientMemory = nullptr; }, false, 64,
	     false, false},
	    {"a GL buffer with a client copy", [](vertCache_s &c) { c.bufferName = 3; }, false, 64, true, false},
	};
	// The capability and the cvar are not part of what this fixture restores, so both are saved
	// here and put back straight after the loop.
	const bool savedVbos = glConfig.hasVertexBuffers;
	const std::string savedUse = cvarSystem->GetCVarString("r_useVertexBuffers");
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		vertCache_s cache;
		cache.clientMemory = block;
		cache.size = 128;
		c.change(cache);
		// The capability and the cvar are switched together, so a row means buffer objects are
		// fully on or fully off, never one without the other.
		glConfig.hasVertexBuffers = c.vbos;
		cvarSystem->SetCVarBool("r_useVertexBuffers", c.vbos);
		EXPECT_EQ(RB_SharedWorldInteractionGLCacheValid(&cache, c.index, c.bytes), c.valid);
	}
	glConfig.hasVertexBuffers = savedVbos;
	cvarSystem->SetCVarString("r_useVertexBuffers", savedUse.c_str());
	EXPECT_FALSE(RB_SharedWorldInteractionGLCacheValid(nullptr, false, 64));

	auto cube = Loaded("_normalCubeMap", TT_CUBIC, 32, 32, 9);
	EXPECT_TRUE(RB_SharedWorldInteractionGLIntrinsicImageValid(cube.get(), TT_CUBIC));
	EXPECT_FALSE(RB_SharedWorldInteractionGLIntrinsicImageValid(cube.get(), TT_2D));
	EXPECT_FALSE(RB_SharedWorldInteractionGLIntrinsicImageValid(nullptr, TT_CUBIC));
	// Both values mean that there is no texture object to bind: 0 is GL's own "no texture", and
	// the other is the image class's mark for an image that is not loaded.
	for (const int texnum : {0, kaImage::TEXTURE_NOT_LOADED}) {
		cube->texnum = texnum;
		EXPECT_FALSE(RB_SharedWorldInteractionGLIntrinsicImageValid(cube.get(), TT_CUBIC)) << texnum;
	}
	// The texture number is made good again first, so that the defaulted flag is the only reason
	// left for the next refusal.
	cube->texnum = 9;
	cube->defaulted = true;
	EXPECT_FALSE(RB_SharedWorldInteractionGLIntrinsicImageValid(cube.get(), TT_CUBIC));

	// The bad values sit in the middle and at the end of their arrays, so a check that stopped at
	// the first element would let them through.
	const float finite[3] = {1.0f, -2.0f, 3.0f};
	const float infinite[3] = {1.0f, INFINITY, 3.0f};
	const float nan[2] = {0.0f, NAN};
	EXPECT_TRUE(RB_SharedWorldInteractionGLFiniteArray(finite, 3));
	EXPECT_FALSE(RB_SharedWorldInteractionGLFiniteArray(infinite, 3));
	EXPECT_FALSE(RB_SharedWorldInteractionGLFiniteArray(nan, 2));
}

// The question is asked for the light in backEnd.vLight. A positive limit needs both conditions to
// hold: fewer passes rendered than the limit and, while admissions are active, the light's index
// in the admitted list.
TEST_F(SharedWorldInteractionStreamTest, MapUpdatesAreAdmittedWithinTheLimitAndForAdmittedLightsOnly) {
	kaRenderLightLocal def;
	def.index = 5;
	viewLight_s light;
	light.def = &def;
	// The light is identified by its def's index, 5, which is the number the admitted lists below
	// either contain or lack.
	backEnd.vLight = &light;
	struct Case {
		const char *name;
		int limit, rendered;
		bool admissionsActive;
		std::vector<int> admitted;
		bool answer;
	};
	// A limit of 0 or less bypasses both conditions: the first row answers true with 500 passes
	// rendered and an active but empty list. The row with limit 1 and one pass rendered fails
	// although light 5 is admitted, so admission does not override the count.
	const std::vector<Case> cases = {
	    {"no limit renders anything", 0, 500, true, {}, true},
	    {"below the limit", 2, 1, false, {}, true},
	    {"at the limit", 2, 2, false, {}, false},
	    {"admissions active, light admitted", 4, 0, true, {3, 5}, true},
	    {"admissions active, light not admitted", 4, 0, true, {3}, false},
	    {"admitted but at the limit", 1, 1, true, {5}, false},
	    {"a negative limit is no limit", -3, 500, false, {}, true},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		r_shadowMapMaxUpdatesPerView.SetInteger(c.limit);
		g_shadowMapStats.passesRendered = c.rendered;
		g_shadowMapAdmissionsActive = c.admissionsActive;
		// The count bounds the search, not the array's contents. The round with {3} follows the
		// one with {3, 5}, so slot 1 still holds 5 there, and the light is refused only because
		// the count is now 1.
		g_shadowMapAdmittedLightCount = int(c.admitted.size());
		for (size_t i = 0; i < c.admitted.size(); i++) {
			g_shadowMapAdmittedLightIndexes[i] = c.admitted[i];
		}
		EXPECT_EQ(RB_SharedWorldInteractionGLMapUpdateAdmitted(), c.answer);
	}
}

// Three parties have to agree: the domain's record of the pass, the cache entry holding the cubes,
// and the prepared pass that joins them. Assignment copies the entry's resources into the prepared
// pass, and the match check later asks whether all three still describe the same rendered cube.
TEST_F(SharedWorldInteractionStreamTest, PointPassesTakeTheEntrysCubesAndStopMatchingWhenTheyChange) {
	auto color = Loaded("_pointColor", TT_CUBIC, 256, 256, 11);
	auto depth = Loaded("_pointDepth", TT_CUBIC, 256, 256, 12);
	kaRenderTexture target(color.get(), depth.get());
	classicInteractionDomainShadowMapPass_s record;
	R_ClassicInteractionDomain_InitShadowMapPass(&record);
	// Face size, origin, far distance and light class are set to the same values here and in the
	// entry below. A difference in one of them means the cube was drawn with other parameters and
	// cannot stand in for this pass.
	record.pointSettings.enabled = 1;
	record.pointSettings.faceSize = 256;
	record.pointSettings.origin[0] = 8.0f;
	record.pointSettings.farDistance = 300.0f;
	record.lightClass = 2;
	pointShadowMapCacheEntry_t entry{};
	entry.inUse = true;
	entry.lightIndex = 4;
	entry.passKind = SHADOW_MAP_PASS_GLOBAL;
	entry.lightClass = 2;
	entry.signature = 77;
	entry.colorImage = color.get();
	entry.depthImage = depth.get();
	// Both are 1 because Loaded starts its images at 1. The entry keeps these numbers so that new
	// storage behind an unchanged image pointer can be noticed.
	entry.colorIdentity = entry.depthIdentity = 1;
	entry.renderTexture = &target;
	entry.faceSize = 256;
	entry.lightOrigin[0] = 8.0f;
	entry.farDistance = 300.0f;

	// The light index, pass kind and signature are given before the assignment, which fills in the
	// images, the target and the slot. The match check later compares these three with the entry.
	rbSharedWorldInteractionGLPreparedMapPass_s pass{};
	pass.pass = &record;
	pass.lightIndex = 4;
	pass.cachePassKind = SHADOW_MAP_PASS_GLOBAL;
	pass.signature = 77;
	ASSERT_TRUE(RB_SharedWorldInteractionGLAssignPointCacheResource(&pass, &entry));
	EXPECT_TRUE(pass.point);
	EXPECT_EQ(pass.pointEntry, &entry);
	EXPECT_EQ(pass.renderTarget, &target);
	EXPECT_EQ(pass.sampledTexnum, 11u) << "the colour cube is what receivers sample";
	EXPECT_EQ(pass.slotSize, 256);
	EXPECT_TRUE(RB_SharedWorldInteractionGLPointEntryMatches(&pass));
	// A pass is of one kind at a time, so the projected check must refuse a pass that holds a
	// point entry.
	EXPECT_FALSE(RB_SharedWorldInteractionGLProjectedEntryMatches(&pass));

	// Nothing in the entry or the record changes here, so the refusal has to come from reading the
	// image's current generation.
	color->storageGeneration = 2; // reallocated behind the pass
	EXPECT_FALSE(RB_SharedWorldInteractionGLPointEntryMatches(&pass));
	color->storageGeneration = 1;
	// The second cube has the same size and the same counters as the first. Only its being another
	// image, with texture number 13 instead of 12, gives it away.
	auto other = Loaded("_pointDepth2", TT_CUBIC, 256, 256, 13);
	entry.depthImage = other.get(); // the slot was re-used for other storage
	EXPECT_FALSE(RB_SharedWorldInteractionGLPointEntryMatches(&pass));
	entry.depthImage = depth.get();
	EXPECT_TRUE(RB_SharedWorldInteractionGLPointEntryMatches(&pass));
	// The entry must be recorded for this light, pass and cube, with the parameters it was drawn with.
	struct pointCase_t {
		const char *what;
		std::function<void()> change, undo;
	};
	// The prepared pass holds pointers to the record and the entry, so an edit to either is seen
	// by the next match check without assigning again. Each row breaks one agreement and then
	// restores it.
	const pointCase_t changes[] = {
	    {"not in use", [&] { entry.inUse = false; }, [&] { entry.inUse = true; }},
	    {"another light", [&] { entry.lightIndex = 5; }, [&] { entry.lightIndex = 4; }},
	    {"another pass kind", [&] { entry.passKind = SHADOW_MAP_PASS_LOCAL; }, [&] { entry.passKind = SHADOW_MAP_PASS_GLOBAL; }},
	    {"another light class", [&] { entry.lightClass = 1; }, [&] { entry.lightClass = 2; }},
	    {"another signature", [&] { entry.signature = 78; }, [&] { entry.signature = 77; }},
	    {"another cube size", [&] { record.pointSettings.faceSize = 128; }, [&] { record.pointSettings.faceSize = 256; }},
	    {"the light moved", [&] { record.pointSettings.origin[0] = 8.5f; }, [&] { record.pointSettings.origin[0] = 8.0f; }},
	    {"another far distance", [&] { entry.farDistance = 301.0f; }, [&] { entry.farDistance = 300.0f; }},
	    {"high precision since", [&] { record.pointSettings.highPrecision = 1; }, [&] { record.pointSettings.highPrecision = 0; }},
	    {"a depth cube reallocated", [&] { entry.depthIdentity = 2; }, [&] { entry.depthIdentity = 1; }},
	};
	for (const pointCase_t &c : changes) {
		c.change();
		EXPECT_FALSE(RB_SharedWorldInteractionGLPointEntryMatches(&pass)) << c.what;
		c.undo();
	}
	// Also proves that each undo was complete: one forgotten restore would make this match fail
	// and would have hidden the reasons for the rows after it.
	EXPECT_TRUE(RB_SharedWorldInteractionGLPointEntryMatches(&pass));

	// Depth-only entries sample the depth cube; an entry without storage is refused.
	entry.colorImage = nullptr;
	// The target loses its colour attachment together with the entry's colour image. Receivers
	// then sample texture 12, the depth cube, where the first pass sampled 11.
	kaRenderTexture depthOnly(nullptr, depth.get());
	entry.renderTexture = &depthOnly;
	// This pass has no domain record at all and is still accepted, which shows that the assignment
	// takes what it needs from the entry. The record matters only for the later match.
	rbSharedWorldInteractionGLPreparedMapPass_s second{};
	ASSERT_TRUE(RB_SharedWorldInteractionGLAssignPointCacheResource(&second, &entry));
	EXPECT_EQ(second.sampledTexnum, 12u);
	entry.renderTexture = nullptr;
	EXPECT_FALSE(RB_SharedWorldInteractionGLAssignPointCacheResource(&second, &entry));
	// The target is put back so that the next refusal can only come from the depth image no longer
	// being a cube.
	entry.renderTexture = &depthOnly;
	depth->opts.textureType = TT_2D;
	EXPECT_FALSE(RB_SharedWorldInteractionGLAssignPointCacheResource(&second, &entry)) << "not a cube";
	EXPECT_FALSE(RB_SharedWorldInteractionGLCaptureMapResource(nullptr));
}

// A projected light owns a square block of cells in one shared depth atlas. The assignment turns
// the entry's cell position into texels and checks that the block lies inside the atlas; the match
// check then compares the atlas, the entry and the light's state with what was captured.
TEST_F(SharedWorldInteractionStreamTest, ProjectedPassesTakeTheEntrysAtlasBlockInsideTheAtlas) {
	auto atlas = Loaded("_shadowMapAtlas", TT_2D, 4096, 4096, 21);
	kaRenderTexture target(nullptr, atlas.get());
	g_shadowMapAtlasDepthImage = atlas.get();
	g_shadowMapAtlasRenderTexture = &target;
	// With cells of 512 texels the 4096 atlas is a grid of eight by eight cells, numbered 0 to 7
	// on each side.
	g_shadowMapAtlasCellSize = 512;
	atlas->opts.format = FMT_DEPTH;
	classicInteractionDomainShadowMapPass_s record;
	R_ClassicInteractionDomain_InitShadowMapPass(&record);
	// A reference into the record, not a copy: a later edit of state changes what the pass asks
	// for and leaves the entry's stored state as it was.
	shadowMapProjectedLightState_s &state = record.projectedState;
	state.valid = true;
	state.tileSize = 400; // two tiles of 400 a side: 800 texels in a block of two 512 cells
	state.atlasGrid = 2;
	state.cascadeCount = 3;
	state.cascadeSplitDepths[1] = 40.0f;
	projectedShadowMapCacheEntry_t entry{};
	entry.inUse = true;
	entry.lightIndex = 6;
	entry.signature = 9;
	entry.tileSize = 400;
	entry.tilesPerSide = 2;
	entry.cascadeCount = 3;
	entry.atlasIdentity = 1;
	// The state is copied by value, so it has to be complete by now. From here on the entry's copy
	// and the record's own can be changed apart, which the rows below rely on.
	entry.state = state;
	entry.cellX = 2;
	entry.cellY = 1;
	// Two tiles of 400 need 800 texels. One cell of 512 is too small, so the block spans two
	// cells, 1024 texels, of which 800 are used.
	entry.span = 2;

	rbSharedWorldInteractionGLPreparedMapPass_s pass{};
	pass.pass = &record;
	pass.lightIndex = 6;
	pass.signature = 9;
	ASSERT_TRUE(RB_SharedWorldInteractionGLAssignProjectedCacheResource(&pass, &entry));
	EXPECT_FALSE(pass.point);
	EXPECT_EQ(pass.depthImage, atlas.get());
	// Cell 2 times 512 gives x = 1024, and cell 1 times 512 gives y = 512.
	EXPECT_EQ(pass.slotX, 1024);
	EXPECT_EQ(pass.slotY, 512);
	EXPECT_EQ(pass.slotSize, 800) << "the span is the light's grid of tiles";
	EXPECT_EQ(pass.atlasWidth, 4096);
	EXPECT_EQ(pass.sampledTexnum, 21u);
	EXPECT_TRUE(RB_SharedWorldInteractionGLProjectedEntryMatches(&pass));
	struct projectedCase_t {
		const char *what;
		std::function<void()> change, undo;
	};
	// Each row breaks one agreement. The tile-size row edits the record while the entry keeps 400,
	// the cascade-split row edits the entry while the record keeps 40, and the span row claims
	// three cells where 800 texels need two.
	const projectedCase_t changes[] = {
	    {"the block moved", [&] { entry.cellX = 3; }, [&] { entry.cellX = 2; }},
	    {"the atlas was rebuilt", [&] { atlas->texnum = 22; }, [&] { atlas->texnum = 21; }},
	    {"the atlas was reallocated", [&] { atlas->storageGeneration = 2; }, [&] { atlas->storageGeneration = 1; }},
	    {"another light", [&] { entry.lightIndex = 7; }, [&] { entry.lightIndex = 6; }},
	    {"another signature", [&] { entry.signature = 10; }, [&] { entry.signature = 9; }},
	    {"stored for another atlas", [&] { entry.atlasIdentity = 3; }, [&] { entry.atlasIdentity = 1; }},
	    {"a state no longer valid", [&] { entry.state.valid = false; }, [&] { entry.state.valid = true; }},
	    {"another cascade split", [&] { entry.state.cascadeSplitDepths[1] = 41.0f; }, [&] { entry.state.cascadeSplitDepths[1] = 40.0f; }},
	    {"a block of another span", [&] { entry.span = 3; }, [&] { entry.span = 2; }},
	    {"another tile size", [&] { state.tileSize = 256; }, [&] { state.tileSize = 400; }},
	    {"not a depth image", [&] { atlas->opts.format = FMT_RGBA8; }, [&] { atlas->opts.format = FMT_DEPTH; }},
	};
	for (const projectedCase_t &c : changes) {
		c.change();
		EXPECT_FALSE(RB_SharedWorldInteractionGLProjectedEntryMatches(&pass)) << c.what;
		c.undo();
	}
	EXPECT_TRUE(RB_SharedWorldInteractionGLProjectedEntryMatches(&pass));

	// A block reaching past the atlas edge, or no atlas grid, is refused.
	entry.cellX = 7;
	// From cell 7 the block starts at texel 3584 and its 800 used texels would end at 4384, past
	// the atlas width of 4096.
	EXPECT_FALSE(RB_SharedWorldInteractionGLAssignProjectedCacheResource(&pass, &entry));
	entry.cellX = 2;
	// Cell positions mean nothing without a cell size, so 0 is refused even though the entry
	// itself is good again.
	g_shadowMapAtlasCellSize = 0;
	EXPECT_FALSE(RB_SharedWorldInteractionGLAssignProjectedCacheResource(&pass, &entry));
}

// Aborting has two duties: to return GL to the view's target, viewport and saved state, and to
// make the back end's own tracking forget what it believed, since GL was changed underneath it.
TEST_F(SharedWorldInteractionStreamTest, AbortingTheTransactionPutsBackTheTargetViewAndSavedState) {
	viewDef_s view;
	// The rectangle's edges are inclusive: 10 to 109 is 100 wide and 20 to 219 is 200 high, as the
	// viewport and scissor calls below expect.
	view.viewportRect.left = 10;
	view.viewportRect.bottom = 20;
	view.viewportRect.right = 109;
	view.viewportRect.top = 219;
	view.projectionMat[0] = 3.0f;
	// The saved state is written by hand instead of being captured, so what comes out can only
	// have come from these fields. On and off values are mixed so that both the enabling and the
	// disabling branch are exercised.
	rbSharedWorldInteractionGLPreparedView_s &p = rbSharedWorldInteractionGLPreparedView;
	p.glStateSaved = true;
	p.savedBlend = true;
	p.savedDepthTest = true;
	p.savedScissorTest = false;
	p.savedStencilTest = true;
	p.savedCullFace = false;
	p.savedDepthMask = false;
	p.savedColorMask[0] = p.savedColorMask[1] = p.savedColorMask[2] = true;
	p.savedColorMask[3] = false;
	p.savedCull = CULL_BACK;
	p.savedClearColor[0] = 0.25f;
	p.savedClearColor[1] = p.savedClearColor[2] = p.savedClearColor[3] = 0.0f;
	RB_SharedWorldInteractionGLAbortMapTransaction(&view);

	// Looks for a call anywhere in the log and says nothing about order. It reads the log anew on
	// each use, so it also works after the reset further down.
	auto has = [](const recGLCall_t &want) {
		for (const recGLCall_t &c : recGL::Calls()) {
			if (c == want) {
				return true;
			}
		}
		return false;
	};
	EXPECT_TRUE(has({"glBindFramebuffer", {GL_FRAMEBUFFER, 0}}));
	EXPECT_TRUE(has({"glViewport", {10, 20, 100, 200}}));
	EXPECT_TRUE(has({"glScissor", {10, 20, 100, 200}}));
	EXPECT_TRUE(has({"glEnable", {GL_BLEND}}));
	EXPECT_TRUE(has({"glDisable", {GL_SCISSOR_TEST}}));
	EXPECT_TRUE(has({"glEnable", {GL_STENCIL_TEST}}));
	EXPECT_TRUE(has({"glDisable", {GL_CULL_FACE}}));
	EXPECT_TRUE(has({"glClearColor", {0.25, 0.0, 0.0, 0.0}}));
	EXPECT_TRUE(has({"glUseProgramObjectARB", {0}}));
	// The saved masks are the last ones written.
	const recGLCalls calls = recGL::Calls();
	// The masks may be written more than once on the way back, so finding the right call somewhere
	// is not enough: only the last write decides what GL is left with.
	recGLCall_t lastDepthMask{"", {}}, lastColorMask{"", {}};
	for (const recGLCall_t &c : calls) {
		if (std::string(c.name) == "glDepthMask") {
			lastDepthMask = c;
		} else if (std::string(c.name) == "glColorMask") {
			lastColorMask = c;
		}
	}
	EXPECT_TRUE(lastDepthMask == recGLCall_t({"glDepthMask", {GL_FALSE}}));
	EXPECT_TRUE(lastColorMask == recGLCall_t({"glColorMask", {GL_TRUE, GL_TRUE, GL_TRUE, GL_FALSE}}));
	// Culling was off: no mode is believed, so the next GL_Cull applies in full.
	EXPECT_EQ(backEnd.faceCulling, CULL_UNKNOWN);
	EXPECT_EQ(recGL::Count("glCullFace"), 0);
	// These are cleared rather than restored. Code that skips a matrix or scissor because it seems
	// to be current already would otherwise trust values that GL no longer has.
	EXPECT_EQ(backEnd.currentSpace, nullptr);
	EXPECT_TRUE(backEnd.currentScissor.IsEmpty());
	EXPECT_EQ(backEnd.currentTextureUnit, 0);
	EXPECT_TRUE(backEnd.forceGlState);

	// With culling on, its captured mode is applied again.
	recGL::Reset();
	// The second abort works from the same saved fields with only the cull flag changed, so the
	// first abort must not have used them up.
	p.savedCullFace = true;
	RB_SharedWorldInteractionGLAbortMapTransaction(&view);
	EXPECT_TRUE(has({"glEnable", {GL_CULL_FACE}}));
	EXPECT_TRUE(has({"glCullFace", {GL_BACK}}));
	EXPECT_EQ(backEnd.faceCulling, CULL_BACK);
}


/*
	The primitive draws, their parameters taken from the classic builder's for the same surface
*/

class SharedStreamPrimitiveTest : public BackEndImagesTest {
protected:
	// Builds one light, one surface with bump, diffuse and specular stages, and one entity. The
	// same scene goes through the classic interaction builder and through the prepared records, so
	// that their GL calls can be compared.
	void SetUp() override {
		BackEndImagesTest::SetUp();
		// The images are numbered so that a test can say which one must end up on each texture
		// unit.
		for (int id = 1; id <= 6; id++) {
			images[id] = registry.AllocImage(("img" + std::to_string(id)).c_str());
		}
		savedFileSystem = fileSystem;
		fileSystem = &fs;
		glConfig.hasVertexPrograms = glConfig.hasFragmentPrograms = true;
		glConfig.hasGlsl = false;
		R_ResetARBProgramTableForTest();
		// Marking the table entries valid takes the place of loading program text. Vertex program
		// 1 is the one the interaction draws are later seen to bind.
		R_ARBProgramEntry(ARB_VERTEX_PROGRAM_TARGET, 1)->valid = true;
		R_ARBProgramEntry(ARB_FRAGMENT_PROGRAM_TARGET, 11)->valid = true;
		g_firstARB2InteractionHandoffBreadcrumb = true;
		g_interactionVertexProgramColorMode = INTERACTION_COLOR_MODE_PACKED;

		lightRegisters.assign(8, 1.0f);
		// Register 4 feeds only the light stage's second colour component, and surface register 2
		// feeds only the specular colour. A mixed-up channel or stage would therefore change the
		// parameters that get loaded.
		lightRegisters[4] = 0.75f;
		surfaceRegisters.assign(8, 1.0f);
		surfaceRegisters[2] = 0.5f;
		shaderStage_t &lightStage = MaterialBuilder(lightMaterial).AddStage(images[1]);
		lightStage.colorRegisters[1] = 4;
		MaterialBuilder(surfaceMaterial).AddStage(images[2], STAGE_BUMP);
		// Each stage reference is finished with before the next AddStage on the same material, so
		// it does not matter whether adding a stage moves the earlier ones.
		shaderStage_t &diffuse = MaterialBuilder(surfaceMaterial).AddStage(images[3], STAGE_DIFFUSE);
		diffuse.vertexColor = VERTEX_COLOR_MODULATE;
		shaderStage_t &specular = MaterialBuilder(surfaceMaterial).AddStage(images[4], STAGE_SPECULAR);
		for (int i = 0; i < 3; i++) {
			specular.colorRegisters[i] = 2;
		}
		specular.vertexColor = VERTEX_COLOR_MODULATE;
		light.lightMaterial = &lightMaterial;
		light.registers = lightRegisters.data();
		light.attenuationImage = images[5];
		light.globalOrigin.Set(10.0f, -4.0f, 7.0f);
		// The normals are x, y, z and z, with distances 0.5, 1.5, 2.5 and 3.5. The four planes all
		// differ, so two swapped projection rows cannot go unnoticed.
		for (int i = 0; i < 4; i++) {
			light.projectionPlanes[i].SetNormal(kaVec3(float(i == 0), float(i == 1), float(i >= 2)));
			light.projectionPlanes[i].SetDist(float(i) + 0.5f);
		}
		space.modelMat[12] = 3.0f; // a translated entity, so the local origins differ from the world's
		space.modelViewMat[13] = -2.0f;
		view.request.origin.Set(1.0f, 2.0f, 3.0f);
		backEnd.viewDef = &view;
		backEnd.vLight = &light;
		backEnd.lightScale = 2.0f;
		backEnd.depthFunc = GLS_DEPTH_EQUAL;

		verts.resize(3);
		cache.clientMemory = reinterpret_cast<uint8_t *>(verts.data());
		cache.size = int(sizeof(kaDrawVert) * verts.size());
		indexes = {0, 1, 2};
		tri.numVerts = 3;
		tri.numIndexes = 3;
		tri.indexes = indexes.data();
		tri.vertexCacheEntry = &cache;
		surf.triangles = &tri;
		surf.entity = &space;
		surf.surfMaterial = &surfaceMaterial;
		surf.registers = surfaceRegisters.data();
		// Inclusive edges again: 4 to 99 is 96 wide and 8 to 77 is 70 high. With a viewport at
		// (10, 20) this becomes the scissor (14, 28, 96, 70) that the tests expect.
		surf.clipRect.left = 4;
		surf.clipRect.bottom = 8;
		surf.clipRect.right = 99;
		surf.clipRect.top = 77;
	}
	// Runs in the reverse order of SetUp: the materials are freed and the file system is put back
	// while what the base fixture provides still exists, and the base teardown comes last.
	void TearDown() override {
		lightMaterial.FreeData();
		surfaceMaterial.FreeData();
		R_ResetARBProgramTableForTest();
		g_firstARB2InteractionHandoffBreadcrumb = false;
		fileSystem = savedFileSystem;
		BackEndImagesTest::TearDown();
	}

	// The domain's primitive for the classic builder's interaction, as the preparation writes it.
	static void FromInteraction(const drawInteraction_t &din, const viewEntity_s &entity,
	                            classicInteractionDomainPrimitive_s &p) {
		// Fields that are not copied below keep their initial values, the polygon offset among
		// them, so a test that needs those sets them itself afterwards.
		R_ClassicInteractionDomain_InitPrimitive(&p);
		p.drawSurf = din.surface;
		p.vertexColor = din.vertexColor;
		p.ambientLight = din.ambientLight != 0;
		for (int i = 0; i < 4; i++) {
			p.diffuseColor[i] = din.diffuseColor[i];
			p.specularColor[i] = din.specularColor[i];
			p.localLightOrigin[i] = din.localLightOrigin[i];
			p.localViewOrigin[i] = din.localViewOrigin[i];
			for (int j = 0; j < 4; j++) {
				// Rows are laid end to end: row 2, column 1 of the light projection lands at index
				// 9. The two-row texture matrices below use the same layout and fill eight floats.
				p.lightProjection[i * 4 + j] = din.lightProjection[i][j];
			}
		}
		for (int i = 0; i < 2; i++) {
			for (int j = 0; j < 4; j++) {
				p.bumpMatrix[i * 4 + j] = din.bumpMatrix[i][j];
				p.diffuseMatrix[i * 4 + j] = din.diffuseMatrix[i][j];
				p.specularMatrix[i * 4 + j] = din.specularMatrix[i][j];
			}
		}
		for (int i = 0; i < 16; i++) {
			p.modelViewMatrix[i] = entity.modelViewMat[i];
			p.modelMatrix[i] = entity.modelMat[i];
		}
	}

	// The calls the two draws must share: matrices, scissor, parameters, texture binds and draws.
	static std::vector<recGLCall_t> DrawCalls() {
		std::vector<recGLCall_t> out;
		for (const recGLCall_t &c : recGL::Calls()) {
			const std::string name = c.name;
			if (name == "glLoadMatrixf") {
				// The matrix by value: the record holds its own copy of the entity's.
				const float *m = static_cast<const float *>(c.Arg(0).p);
				out.push_back(recGLCall_t("glLoadMatrixf", {double(m[0]), double(m[5]), double(m[10]), double(m[12]),
				                                            double(m[13]), double(m[14]), double(m[15])}));
				continue;
			}
			if (name == "glScissor" || name == "glProgramEnvParameter4fARB" ||
			    name == "glBindTexture" || name == "glDrawElements" || name == "glPolygonOffset" ||
			    name == "glVertexAttribPointerARB" || name == "glVertexPointer" || name == "glColorPointer") {
				out.push_back(c);
			}
		}
		return out;
	}

	std::map<int, kaImage *> images;
	FakeFileSystem fs;
	kaFileSystem *savedFileSystem = nullptr;
	kaMaterial lightMaterial, surfaceMaterial;
	std::vector<float> lightRegisters, surfaceRegisters;
	viewLight_s light;
	viewDef_s view;
	viewEntity_s space;
	// The cache entry points into this vector, as the triangles point into indexes, so neither may
	// be resized once SetUp is done.
	std::vector<kaDrawVert> verts;
	vertCache_s cache;
	std::vector<int> indexes;
	srfTriangles_s tri{};
	drawSurf_s surf;
};

std::vector<drawInteraction_t> g_captured;

// The parameter loads of a draw: (target, slot) to the four values.
std::map<std::pair<int64_t, int64_t>, std::vector<double>> ParameterLoads() {
	// A later load of the same slot replaces the earlier one. The map therefore holds the values
	// that were last sent, and its size counts distinct slots and not calls.
	std::map<std::pair<int64_t, int64_t>, std::vector<double>> out;
	for (const recGLCall_t &c : recGL::Named("glProgramEnvParameter4fARB")) {
		out[{c.Int(0), c.Int(1)}] = {c.Number(2), c.Number(3), c.Number(4), c.Number(5)};
	}
	return out;
}

// The surface goes through the classic builder twice, first to capture the interaction it produces
// and then to record the parameters its draw sends. The captured interaction is turned into a
// domain record, and drawing that record must load the same parameters.
TEST_F(SharedStreamPrimitiveTest, APreparedPrimitiveDrawsInItsOwnSpaceWithTheClassicParameters) {
	// What the classic builder hands its draw for this surface and light, and the parameters its
	// draw loads: the oracle for the record's.
	g_captured.clear();
	RB_CreateSingleDrawInteractions(&surf, [](const drawInteraction_t *din) { g_captured.push_back(*din); });
	ASSERT_EQ(g_captured.size(), 1u);
	const drawInteraction_t din = g_captured[0];
	recGL::Reset();
	// Without clearing the parameter cache, values that match an earlier draw could be filtered
	// out and would be missing from the map that serves as the reference.
	RB_ARB2_ClearEnvParamCache();
	RB_CreateSingleDrawInteractions(&surf, RB_ARB2_DrawInteraction);
	const auto classicLoads = ParameterLoads();
	ASSERT_EQ(classicLoads.size(), 16u);

	classicInteractionDomainPrimitive_s record;
	FromInteraction(din, space, record);
	record.materialFlag = true;
	record.polygonOffset[0] = 1.5f;
	record.polygonOffset[1] = -2.0f;
	// The prepared primitive points at the record, so changes to the record further down, such as
	// its vertex colour mode, apply to the next draw without preparing it again.
	rbSharedWorldInteractionGLPreparedPrimitive_s prepared{};
	prepared.primitive = &record;
	prepared.vertexData = verts.data();
	prepared.indexData = indexes.data();
	prepared.numVerts = 3;
	prepared.numIndexes = 3;
	// Marks the indexes as shared, which the counters show below: the three indexes count as
	// referenced, while no vertexes do.
	prepared.sharedIndexes = true;
	// The images are handed out in an order that differs from the texture units' order, so the
	// unit check below fails if one is bound by its position here instead of by its role.
	prepared.lightProjectionImage = images[1];
	prepared.lightFalloffImage = images[2];
	prepared.bumpImage = images[3];
	prepared.diffuseImage = images[4];
	prepared.specularImage = images[5];
	prepared.normalCubeImage = images[6];
	prepared.glStateBits = GLS_DEPTH_EQUAL | GLS_SRC_ONE | GLS_DST_ONE | GLS_NO_DEPTH_WRITE;
	prepared.cullType = CULL_BACK;
	classicInteractionDomainView_s domainView{};
	domainView.useScissor = true;
	domainView.viewport[0] = 10;
	domainView.viewport[1] = 20;

	recGL::Reset();
	// The surface's own entity is made current on purpose. A draw that trusted this would skip its
	// matrix load, yet the record must always load its own.
	backEnd.currentSpace = &space;
	backEnd.currentScissor = {};
	backEnd.pc = {};
	RB_ARB2_ClearEnvParamCache();
	RB_SharedWorldInteractionGLDrawPrimitive(&prepared, &domainView, &view);
	EXPECT_EQ(ParameterLoads(), classicLoads);
	// The record's model view, whatever space was current, and its scissor at the viewport origin.
	ASSERT_EQ(recGL::Count("glLoadMatrixf"), 1);
	// Compares the pointer, not just the numbers: the matrix has to come from the record, since
	// the entity holds equal values that would hide a wrong source.
	EXPECT_EQ(recGL::Named("glLoadMatrixf")[0].Arg(0).p, static_cast<const void *>(record.modelViewMatrix));
	EXPECT_EQ(backEnd.currentSpace, nullptr);
	EXPECT_EQ(recGL::Named("glScissor"), (recGLCalls{{"glScissor", {14, 28, 96, 70}}}));
	// The back end tracks the scissor relative to the viewport, so it holds the surface's
	// rectangle as it is, while GL was given the one moved by (10, 20).
	EXPECT_TRUE(backEnd.currentScissor.Equals(surf.clipRect));
	// Units 0 to 5: the normalisation cube, bump, falloff, projection, diffuse, specular.
	const int want[6] = {6, 3, 2, 1, 4, 5};
	for (int unit = 0; unit < 6; unit++) {
		EXPECT_EQ(backEnd.textureUnits[unit].current2DMap, images[want[unit]]->texnum) << "unit " << unit;
	}
	// The offset surrounds the draw only.
	const int on = recGL::Find("glEnable");
	const int draw = recGL::Find("glDrawElements");
	ASSERT_NE(draw, -1);
	EXPECT_EQ(recGL::Calls()[size_t(draw)], (recGLCall_t{"glDrawElements", {GL_TRIANGLES, 3, GL_UNSIGNED_INT,
	                                                                        static_cast<const void *>(indexes.data())}}));
	EXPECT_EQ(recGL::Named("glPolygonOffset"), (recGLCalls{{"glPolygonOffset", {1.5, -2.0}}}));
	EXPECT_TRUE(on != -1 && on < draw);
	EXPECT_EQ(recGL::Calls().back(), (recGLCall_t{"glDisable", {GL_POLYGON_OFFSET_FILL}}));
	EXPECT_EQ(backEnd.glStateBits, prepared.glStateBits);
	EXPECT_EQ(backEnd.faceCulling, CULL_BACK);
	EXPECT_EQ(backEnd.pc.c_drawElements, 1);
	EXPECT_EQ(backEnd.pc.c_drawIndexes, 3);
	EXPECT_EQ(backEnd.pc.c_drawRefIndexes, 3);
	EXPECT_EQ(backEnd.pc.c_drawRefVertexes, 0);

	// The same values again: filtered out with redundancy filtering, all sent without it; the
	// model view is loaded every time. No scissor when the view does not use it.
	domainView.useScissor = false;
	// The order of the rounds matters and the parameter cache is left alone: the filtered round
	// finds the 16 values still cached from the draw above and sends none, then the unfiltered
	// round sends all 16 again.
	for (const bool filtering : {true, false}) {
		SCOPED_TRACE(filtering);
		r_useRedundantStateFiltering.SetBool(filtering);
		recGL::Reset();
		RB_SharedWorldInteractionGLDrawPrimitive(&prepared, &domainView, &view);
		EXPECT_EQ(ParameterLoads().size(), filtering ? 0u : 16u);
		EXPECT_EQ(recGL::Count("glLoadMatrixf"), 1);
		EXPECT_EQ(recGL::Count("glScissor"), 0);
	}
	r_useRedundantStateFiltering.SetBool(true);

	// The vertex colour's scale and add by colour mode: packed in 16, or spread over 16 and 17.
	struct colorCase_t {
		int vertexColor, mode;
		std::vector<double> p16, p17;
	};
	// The shader forms colour * scale + add. Inverse modulation uses -1 and 1, so a vertex colour
	// of 0.25 becomes 0.75; ignoring uses 0 and 1, which gives 1 for any colour. Packed mode keeps
	// scale and add in the first two components of slot 16, while vector mode repeats scale
	// through slot 16 and add through slot 17.
	const colorCase_t colors[] = {
	    {VERTEX_COLOR_MODULATE, INTERACTION_COLOR_MODE_PACKED, {1, 0, 0, 0}, {0, 0, 0, 0}},
	    {VERTEX_COLOR_INVERSE_MODULATE, INTERACTION_COLOR_MODE_PACKED, {-1, 1, 0, 0}, {0, 0, 0, 0}},
	    {VERTEX_COLOR_IGNORE, INTERACTION_COLOR_MODE_PACKED, {0, 1, 0, 0}, {0, 0, 0, 0}},
	    {VERTEX_COLOR_MODULATE, INTERACTION_COLOR_MODE_VECTOR, {1, 1, 1, 1}, {0, 0, 0, 0}},
	    {VERTEX_COLOR_INVERSE_MODULATE, INTERACTION_COLOR_MODE_VECTOR, {-1, -1, -1, -1}, {1, 1, 1, 1}},
	    {VERTEX_COLOR_IGNORE, INTERACTION_COLOR_MODE_VECTOR, {0, 0, 0, 0}, {1, 1, 1, 1}},
	};
	const int savedMode = g_interactionVertexProgramColorMode;
	for (const colorCase_t &c : colors) {
		SCOPED_TRACE(c.vertexColor * 10 + c.mode);
		g_interactionVertexProgramColorMode = c.mode;
		record.vertexColor = c.vertexColor;
		recGL::Reset();
		// Neighbouring rows share values, for example an all-zero slot 17. With the cache kept,
		// such a slot would not be sent again and the lookup below would find an empty vector.
		RB_ARB2_ClearEnvParamCache();
		RB_SharedWorldInteractionGLDrawPrimitive(&prepared, &domainView, &view);
		auto loads = ParameterLoads();
		EXPECT_EQ((loads[{GL_VERTEX_PROGRAM_ARB, 16}]), c.p16);
		EXPECT_EQ((loads[{GL_VERTEX_PROGRAM_ARB, 17}]), c.p17);
	}
	g_interactionVertexProgramColorMode = savedMode;

	// A record without vertexes draws nothing.
	recGL::Reset();
	// The view argument is null as well, so the missing vertex data has to be noticed before the
	// view is looked at.
	prepared.vertexData = nullptr;
	RB_SharedWorldInteractionGLDrawPrimitive(&prepared, nullptr, &view);
	EXPECT_TRUE(recGL::Calls().empty());
}

/*
	Shadow ranges: the volumes of one caster range from the prepared records
*/

class SharedStreamShadowRangeTest : public BackEndTest {
protected:
	// Prepares two casters on the global stencil chain. They differ in matrix, scissor, light
	// origin and index count, so each recorded call can be traced to the caster that made it.
	void SetUp() override {
		BackEndTest::SetUp();
		// The sequence helper names only the wrapping operations and keep, so the back end has to
		// be set to these for its operations to be readable there.
		tr.stencilIncr = GL_INCR_WRAP;
		tr.stencilDecr = GL_DECR_WRAP;
		rbSharedWorldInteractionGLPreparedView_s &p = rbSharedWorldInteractionGLPreparedView;
		for (int i = 0; i < 2; i++) {
			R_ClassicInteractionDomain_InitShadowCaster(&casters[i]);
			for (int k = 0; k < 16; k++) {
				casters[i].modelViewMatrix[k] = float(10 * i + k);
			}
			// The second caster gets (3, 3, 40, 51): 38 wide and 49 high with inclusive edges.
			// Moved by the viewport origin (100, 200) that is the scissor (103, 203, 38, 49)
			// checked later.
			const int32_t scissor[4] = {2 + i, 3, 40, 50 + i};
			std::copy(scissor, scissor + 4, casters[i].scissor);
			casters[i].depthMin = 0.25f;
			casters[i].depthMax = 0.75f;
			casters[i].localLightOrigin[0] = float(i + 1);
			p.shadowCasters[i] = {};
			p.shadowCasters[i].caster = &casters[i];
			p.shadowCasters[i].vertexData = verts;
			p.shadowCasters[i].indexData = indexes;
			p.shadowCasters[i].numVerts = 4;
			// 30 and 18 indexes let the draw sequence show which caster a draw belongs to.
			p.shadowCasters[i].numIndexes = i == 0 ? 30 : 18;
		}
		casters[1].external = true; // counted by its depth-pass faces alone
		p.numPreparedShadowCasters = 2;
		preparedLight = {};
		// -1 marks a chain without casters. Only the global chain is filled in, which leaves the
		// local one for the empty-range check.
		for (int chain = 0; chain < CLASSIC_INTERACTION_NUM_SHADOW_CHAINS; chain++) {
			preparedLight.firstShadowCaster[chain] = -1;
		}
		preparedLight.firstShadowCaster[CIDC_STENCIL_GLOBAL] = 0;
		preparedLight.numShadowCasters[CIDC_STENCIL_GLOBAL] = 2;
		domainView.stencilReference = 128;
		domainView.viewport[0] = 100;
		domainView.viewport[1] = 200;
	}
	void TearDown() override {
		// The global view's caster pointers lead into this fixture's members. With the count at
		// zero nothing reaches them after the fixture is gone.
		rbSharedWorldInteractionGLPreparedView.numPreparedShadowCasters = 0;
		rbSharedWorldInteractionGLPreparedView.twoSidedStencil = false;
		BackEndTest::TearDown();
	}

	// The stencil operations and draws in order, as "op face sfail zfail zpass" and "draw count".
	static std::vector<std::string> VolumeSequence() {
		std::vector<std::string> out;
		for (const recGLCall_t &c : recGL::Named({"glStencilOp", "glStencilOpSeparate", "glCullFace", "glDrawElements"})) {
			const std::string name = c.name;
			const auto op = [](int64_t v) {
				// A value outside the expected set becomes a question mark, so it shows up as a
				// mismatch in the compared sequence and does not pass unnoticed.
				return v == GL_KEEP ? std::string("keep") : v == GL_INCR_WRAP ? "incr" : v == GL_DECR_WRAP ? "decr" : "?";
			};
			const auto face = [](int64_t v) { return v == GL_FRONT ? std::string("front") : v == GL_BACK ? "back" : "?"; };
			if (name == "glStencilOp") {
				out.push_back("op " + op(c.Int(0)) + " " + op(c.Int(1)) + " " + op(c.Int(2)));
			} else if (name == "glStencilOpSeparate") {
				out.push_back("op " + face(c.Int(0)) + " " + op(c.Int(1)) + " " + op(c.Int(2)) + " " + op(c.Int(3)));
			} else if (name == "glCullFace") {
				out.push_back("cull " + face(c.Int(0)));
			} else {
				out.push_back("draw " + std::to_string(c.Int(1)));
			}
		}
		return out;
	}

	glIndex_t indexes[30] = {};
	float verts[16] = {};
	classicInteractionDomainShadowCaster_s casters[2];
	classicInteractionDomainView_s domainView{};
	viewDef_s view;
	rbSharedWorldInteractionGLPreparedLight_s preparedLight;
};

// Runs the same two casters one-sided, two-sided and two-sided in a mirrored view, and checks the
// exact order of stencil operations, culling and draws, then the state that is left for the
// receivers.
TEST_F(SharedStreamShadowRangeTest, VolumesByCase) {
	struct rangeCase_t {
		const char *what;
		bool twoSided, mirrored, depthBounds, shadowProgram;
		float polygonFactor;
		std::vector<std::string> sequence;
	};
	// Front-sided culling culls GL_FRONT (outside a mirrored back-end view); the first caster is
	// preloaded, the second external. Two-sided culling makes no glCullFace call.
	const rangeCase_t cases[] = {
	    {"one-sided", false, false, false, false, 0.0f,
	     {"op keep decr decr", "cull front", "draw 30", "op keep incr incr", "cull back", "draw 30",
	      "op keep keep incr", "cull front", "draw 30", "op keep keep decr", "cull back", "draw 30",
	      "op keep keep incr", "cull front", "draw 18", "op keep keep decr", "cull back", "draw 18", "cull front",
	      "op keep keep keep"}},
	    {"two-sided", true, false, true, true, 1.5f,
	     {"op back keep decr decr", "op front keep incr incr", "draw 30", "op back keep keep incr",
	      "op front keep keep decr", "draw 30", "op back keep keep incr", "op front keep keep decr", "draw 18",
	      "cull front", "op keep keep keep"}},
	    {"two-sided mirrored", true, true, false, true, 0.0f,
	     {"op front keep decr decr", "op back keep incr incr", "draw 30", "op front keep keep incr",
	      "op back keep keep decr", "draw 30", "op front keep keep incr", "op back keep keep decr", "draw 18",
	      "cull front", "op keep keep keep"}},
	};
	for (const rangeCase_t &c : cases) {
		SCOPED_TRACE(c.what);
		recGL::Reset();
		backEnd = rbBackEndState_t{};
		// With the cull mode unknown, the first cull request has to reach GL, so each case's
		// sequence starts alike whatever the case before it left behind.
		backEnd.faceCulling = CULL_UNKNOWN;
		rbSharedWorldInteractionGLPreparedView.twoSidedStencil = c.twoSided;
		view.mirrored = c.mirrored;
		domainView.useScissor = true;
		domainView.useDepthBoundsTest = c.depthBounds;
		domainView.useShadowVertexProgram = c.shadowProgram;
		domainView.shadowPolygonFactor = c.polygonFactor;
		// The counters start at 10 and 20 to show that the draw adds to them and does not
		// overwrite them: two volumes make 12, and the one external caster makes 21.
		int32_t volumes = 10, external = 20;
		RB_SharedWorldInteractionGLDrawShadowRange(&rbSharedWorldInteractionGLPreparedView, &preparedLight,
		                                           CIDC_STENCIL_GLOBAL, &domainView, &view, &volumes, &external);
		EXPECT_EQ(VolumeSequence(), c.sequence);
		EXPECT_EQ(volumes, 12);
		EXPECT_EQ(external, 21);
		EXPECT_EQ(backEnd.pc.c_shadowElements, int(c.twoSided ? 3 : 6));

		// Colour and depth writes off; each caster in its own space and scissor.
		EXPECT_EQ(backEnd.glStateBits & (GLS_NO_DEPTH_WRITE | GLS_NO_COLOR | GLS_NO_ALPHA),
		          uint64_t(GLS_NO_DEPTH_WRITE | GLS_NO_COLOR | GLS_NO_ALPHA));
		EXPECT_EQ(recGL::Count("glLoadMatrixf"), 2);
		EXPECT_NE(recGL::Find("glScissor"), -1);
		EXPECT_EQ(recGL::Named("glScissor").back(), (recGLCall_t{"glScissor", {103, 203, 38, 49}}));
		EXPECT_EQ(backEnd.currentSpace, nullptr);
		// The end state: counting for the receivers, nothing of the volumes left on.
		EXPECT_EQ(recGL::Named("glStencilFunc").front(), (recGLCall_t{"glStencilFunc", {GL_ALWAYS, 1, 255}}));
		EXPECT_EQ(recGL::Named("glStencilFunc").back(), (recGLCall_t{"glStencilFunc", {GL_GEQUAL, 128, 255}}));
		// The mask is written once for the whole range: both casters and the receivers that follow
		// share the same eight stencil bits.
		EXPECT_EQ(recGL::Named("glStencilMask"), (recGLCalls{{"glStencilMask", {255}}}));
		EXPECT_EQ(backEnd.faceCulling, CULL_FRONT);
		const bool offset = c.polygonFactor != 0.0f;
		EXPECT_EQ(recGL::Find("glEnable", 0) != -1 && !recGL::Named("glPolygonOffset").empty(), offset);
		const recGLCalls disables = recGL::Named("glDisable");
		// Each of these features must be switched off exactly when the case had it on. A missing
		// disable would leak into the receivers' draws, and an extra one would mean state was
		// touched without need.
		const auto disabled = [&](GLenum cap) {
			return std::find(disables.begin(), disables.end(), recGLCall_t{"glDisable", {cap}}) != disables.end();
		};
		EXPECT_EQ(disabled(GL_POLYGON_OFFSET_FILL), offset);
		EXPECT_EQ(disabled(GL_DEPTH_BOUNDS_TEST_EXT), c.depthBounds);
		// Sent once for each of the two casters, even though both have the same range of 0.25 to
		// 0.75.
		EXPECT_EQ(recGL::Count("glDepthBoundsEXT"), c.depthBounds ? 2 : 0);
		EXPECT_TRUE(disabled(GL_FRAGMENT_PROGRAM_ARB));
		EXPECT_EQ(disabled(GL_VERTEX_PROGRAM_ARB), !c.shadowProgram);
		// The shadow vertex program needs the light's position in the caster's own space, so each
		// caster loads its own. The second one's x is 2, which shows that the first caster's value
		// was not kept.
		const recGLCalls origins = recGL::Named("glProgramEnvParameter4fARB");
		ASSERT_EQ(origins.size(), c.shadowProgram ? 2u : 0u);
		if (c.shadowProgram) {
			EXPECT_EQ(origins[1], (recGLCall_t{"glProgramEnvParameter4fARB", {GL_VERTEX_PROGRAM_ARB, 4, 2.0, 0.0, 0.0, 0.0}}));
		}
	}

	// An empty range, or one past the prepared casters, makes no GL call and counts nothing.
	recGL::Reset();
	// Two different refusals follow: the local chain has no casters, and the global chain then
	// claims three where only two are prepared. Both must be noticed before any state is set, or
	// the stencil set-up would already be in the log.
	int32_t volumes = 0, external = 0;
	RB_SharedWorldInteractionGLDrawShadowRange(&rbSharedWorldInteractionGLPreparedView, &preparedLight,
	                                           CIDC_STENCIL_LOCAL, &domainView, &view, &volumes, &external);
	preparedLight.numShadowCasters[CIDC_STENCIL_GLOBAL] = 3;
	RB_SharedWorldInteractionGLDrawShadowRange(&rbSharedWorldInteractionGLPreparedView, &preparedLight,
	                                           CIDC_STENCIL_GLOBAL, &domainView, &view, &volumes, &external);
	EXPECT_TRUE(recGL::Calls().empty());
	EXPECT_EQ(volumes + external, 0);
}

// glUniform4fvARB's values by location (the recording layer keeps only the pointer).
std::vector<std::pair<int, std::vector<float>>> g_uniformUploads;
// The function that was installed before the capture. The capture passes each call on to it, so
// uploads still appear in the recorded call log.
PFNGLUNIFORM4FVARBPROC g_uniformRecorder = nullptr;
// The values are copied at the moment of the call, since the caller's array may be reused or gone
// by the time a test looks. A count of 3 gives 12 floats in one entry.
void GLAPIENTRY CaptureUniform4fv(GLint location, GLsizei count, const GLfloat *v) {
	g_uniformUploads.push_back({location, std::vector<float>(v, v + 4 * count)});
	g_uniformRecorder(location, count, v);
}
// The uniform capture installed and two program records given locations base + index (the
// recording layer answers no location), all put back at the end.
struct uniformCapture_t {
	// The two records are copied in the initialiser list, before the body overwrites their
	// locations. The bases have to lie at least GLSL_PROGRAM_MAX_UNIFORMS apart, or one location
	// would belong to both programs and their uploads could not be told apart.
	uniformCapture_t(glslProgramRecord_s &first, int firstBase, glslProgramRecord_s &second, int secondBase)
	    : a(first), b(second), savedA(first), savedB(second) {
		g_uniformRecorder = glUniform4fvARB;
		glUniform4fvARB = CaptureUniform4fv;
		for (int i = 0; i < GLSL_PROGRAM_MAX_UNIFORMS; i++) {
			a.uniforms[i] = firstBase + i;
			b.uniforms[i] = secondBase + i;
		}
	}
	// Restoring in the destructor also covers a failed ASSERT, which leaves the test body early.
	// Otherwise the hook and the made-up locations would stay in place for later tests.
	~uniformCapture_t() {
		glUniform4fvARB = g_uniformRecorder;
		a = savedA;
		b = savedB;
	}
	glslProgramRecord_s &a, &b;
	const glslProgramRecord_s savedA, savedB;
};
// Returns one entry for each upload to the location, in call order. The list is never cleared
// here, so a test clears g_uniformUploads before the part it wants to measure.
std::vector<std::vector<float>> UploadsAt(int location) {
	std::vector<std::vector<float>> out;
	for (const auto &[where, values] : g_uniformUploads) {
		if (where == location) {
			out.push_back(values);
		}
	}
	return out;
}

// The same primitive is drawn twice for a projected pass and twice for a point pass. The repeat
// shows that vectors are sent on every draw, and the uploaded values show which form of the shadow
// transform each program receives.
TEST_F(SharedStreamPrimitiveTest, AMappedPrimitiveSendsItsUniformsUncachedWithItsShadowRowsInModelSpace) {
	const uniformCapture_t capture(g_shadowMapProgram, 100, g_pointShadowMapProgram, 300);
	classicInteractionDomainPrimitive_s record;
	R_ClassicInteractionDomain_InitPrimitive(&record);
	record.drawSurf = &surf;
	// A rotated, scaled and moved space: the planes' model form differs from their world form.
	const float model[16] = {0, 2, 0, 0, -2, 0, 0, 0, 0, 0, 2, 0, 5, -3, 7, 1};
	// The matrix is stored by columns: local x maps to (0, 2, 0), local y to (-2, 0, 0), and the
	// space is moved by (5, -3, 7).
	std::copy(model, model + 16, record.modelMatrix);
	for (int i = 0; i < 4; i++) {
		record.localLightOrigin[i] = float(i + 1);
	}
	rbSharedWorldInteractionGLPreparedPrimitive_s prepared{};
	prepared.primitive = &record;
	prepared.vertexData = verts.data();
	prepared.indexData = indexes.data();
	prepared.numVerts = prepared.numIndexes = 3;
	prepared.bumpImage = images[1];
	prepared.lightFalloffImage = images[2];
	prepared.lightProjectionImage = images[3];
	prepared.diffuseImage = images[4];
	prepared.specularImage = images[5];
	classicInteractionDomainShadowMapPass_s passRecord;
	R_ClassicInteractionDomain_InitShadowMapPass(&passRecord);
	passRecord.viewLight = &light;
	shadowMapProjectedLightState_s &state = passRecord.projectedState;
	state.cascadeCount = 3;
	for (int c = 0; c < 3; c++) {
		for (int row = 0; row < 4; row++) {
			// Each of the twelve planes is different; cascade 1, row 2 is (2, 1, 0.5, 12). An
			// exchanged cascade or row therefore shows in the uploaded numbers.
			state.projectedClipPlanes[c][row] = kaPlane(float(c + 1), float(row - 1), 0.5f * float(c), float(10 * c + row));
		}
	}
	rbSharedWorldInteractionGLPreparedMapPass_s pass{};
	pass.pass = &passRecord;
	classicInteractionDomainView_s domainView{};
	domainView.useScissor = true;
	domainView.viewport[0] = 10;
	domainView.viewport[1] = 20;
	const auto at = UploadsAt;

	for (const bool point : {false, true}) {
		SCOPED_TRACE(point ? "point" : "projected");
		pass.point = point;
		// The bases given to the capture: a location from 100 belongs to the projected program and
		// one from 300 to the point program.
		const int base = point ? 300 : 100;
		recGL::Reset();
		g_uniformUploads.clear();
		backEnd.currentScissor = {};
		RB_SharedWorldInteractionGLDrawMappedPrimitive(&prepared, &pass, &domainView, &view);
		RB_SharedWorldInteractionGLDrawMappedPrimitive(&prepared, &pass, &domainView, &view);
		// Every draw sends its vectors again: no redundancy cache.
		EXPECT_EQ(at(base + SMR_LOCAL_LIGHT_ORIGIN), (std::vector<std::vector<float>>(2, {1, 2, 3, 4})));
		EXPECT_EQ(recGL::Count("glDrawElements"), 2);
		EXPECT_EQ(recGL::Count("glLoadMatrixf"), 2);
		// The scissor is placed but not made the back end's.
		EXPECT_EQ(recGL::Named("glScissor").front(), (recGLCall_t{"glScissor", {14, 28, 96, 70}}));
		EXPECT_FALSE(backEnd.currentScissor.Equals(surf.clipRect));
		const int want[5] = {1, 2, 3, 4, 5};
		for (int unit = 0; unit < 5; unit++) {
			EXPECT_EQ(backEnd.textureUnits[unit].current2DMap, images[want[unit]]->texnum) << "unit " << unit;
		}
		if (point) {
			for (int r = 0; r < 3; r++) {
				// A row is gathered across the columns, so row 0 is (0, -2, 0, 5). The point
				// program receives these rows, so it has no per-cascade planes to check and the
				// loop moves on.
				const std::vector<float> row = {model[r], model[r + 4], model[r + 8], model[r + 12]};
				EXPECT_EQ(at(base + PSR_MODEL_MATRIX_ROW0 + r).front(), row) << r;
			}
			continue;
		}
		// One vec4 per cascade for each of the four rows, each plane as the model space sees it.
		for (int row = 0; row < 4; row++) {
			// Two uploads because the primitive is drawn twice. Each holds three cascades of four
			// floats, cascade after cascade, so cascade c starts at index 4 * c.
			const std::vector<std::vector<float>> uploads = at(base + SMR_SHADOW_ROW0 + row);
			ASSERT_EQ(uploads.size(), 2u);
			ASSERT_EQ(uploads[0].size(), 12u);
			for (int c = 0; c < 3; c++) {
				kaPlane local;
				R_GlobalPlaneToLocal(model, state.projectedClipPlanes[c][row], local);
				for (int k = 0; k < 4; k++) {
					EXPECT_NEAR(uploads[0][size_t(4 * c + k)], local[k], 1e-5f) << row << " " << c << " " << k;
				}
			}
		}
	}
}

// Records the classic receiver chain and the shared commit from identical starting states, with
// the same atlas slot and images, and compares the calls up to the first matrix load. After that
// point the two are expected to differ in how they reach the surface.
TEST_F(SharedStreamPrimitiveTest, AMappedPassDrawsItsReceiversAsTheClassicReceiverChainWithThePassInstalled) {
	AddRecordedPrograms(fs, {"glprogs/shadow_interaction"});
	glConfig.hasGlsl = true;
	auto atlas = Loaded("_shadowMapAtlas", TT_2D, 2048, 2048, 31);
	atlas->opts.format = FMT_DEPTH;
	kaRenderTexture target(nullptr, atlas.get());

	g_captured.clear();
	RB_CreateSingleDrawInteractions(&surf, [](const drawInteraction_t *din) { g_captured.push_back(*din); });
	ASSERT_EQ(g_captured.size(), 1u);
	classicInteractionDomainPrimitive_s record;
	FromInteraction(g_captured[0], space, record);
	classicInteractionDomainShadowMapPass_s passRecord;
	R_ClassicInteractionDomain_InitShadowMapPass(&passRecord);
	passRecord.viewLight = &light;

	rbSharedWorldInteractionGLPreparedView_s &p = rbSharedWorldInteractionGLPreparedView;
	// The prepared view is global, so all counts are cleared before the two that this test needs
	// are set.
	for (int &count : p.counts) {
		count = 0;
	}
	p.counts[RBSWI_COUNT_DRAW_PRIMITIVES] = 1;
	p.counts[RBSWI_COUNT_MAP_PASSES] = 1;
	p.primitives[0] = {};
	p.primitives[0].primitive = &record;
	p.primitives[0].vertexData = verts.data();
	// The images come from the captured interaction, so both paths bind the same textures and a
	// difference between the logs cannot come from the inputs.
	p.primitives[0].lightProjectionImage = g_captured[0].lightImage;
	p.primitives[0].lightFalloffImage = g_captured[0].lightFalloffImage;
	p.primitives[0].bumpImage = g_captured[0].bumpImage;
	p.primitives[0].diffuseImage = g_captured[0].diffuseImage;
	p.primitives[0].specularImage = g_captured[0].specularImage;
	projectedShadowMapCacheEntry_t entry{};
	p.mapPasses[0] = {};
	p.mapPasses[0].pass = &passRecord;
	p.mapPasses[0].projectedEntry = &entry;
	p.mapPasses[0].depthImage = atlas.get();
	p.mapPasses[0].renderTarget = &target;
	p.mapPasses[0].slotX = 512;
	p.mapPasses[0].ready = true;
	rbSharedWorldInteractionGLPreparedLight_s preparedLight{};
	// Only the global receivers' slot has a map pass; -1 in the local slot means none. The
	// primitive is placed in the translucent range, so that it can draw only if that range uses
	// the global slot.
	preparedLight.mapPass[0] = -1;
	preparedLight.mapPass[1] = 0;
	preparedLight.firstPrimitive[CIDR_TRANSLUCENT] = 0;
	preparedLight.numPrimitives[CIDR_TRANSLUCENT] = 1;
	backEnd.frameCount = 41;

	// The classic chain with the same map installed.
	ASSERT_TRUE(RB_ShadowMapLoadProgram());
	g_shadowMapDepthImage = atlas.get();
	g_shadowMapRenderTexture = &target;
	g_shadowMapActiveSlotOriginX = 512;
	// Both recordings have to begin with the same tracked state, because calls are skipped when
	// the state seems to be set already. The state cache is rebuilt before the log is reset, so
	// that none of this preparation appears in either recording.
	const auto fresh = [] {
		R_GLStateCache_Shutdown();
		R_GLStateCache_Init(glConfig.backendCaps);
		recGL::Reset();
		backEnd.currentSpace = nullptr;
		backEnd.currentScissor = {};
		backEnd.currentTextureUnit = 0;
		backEnd.glStateBits = 0;
		backEnd.forceGlState = 1;
		for (trackedTextureUnit &unit : backEnd.textureUnits) {
			unit = {};
		}
	};
	fresh();
	RB_GLSLShadowMap_CreateDrawInteractions(&surf);
	// Only the names are kept: the two paths read from different memory, so pointer arguments need
	// not agree.
	std::vector<std::string> classic;
	for (const recGLCall_t &c : recGL::Calls()) {
		classic.push_back(c.name);
	}
	// Cleared so that the shared path must install the map itself. The checks after the commit
	// could otherwise pass on what the classic run left behind.
	g_shadowMapDepthImage = nullptr;
	g_shadowMapRenderTexture = nullptr;
	g_shadowMapActiveSlotOriginX = 0;

	fresh();
	EXPECT_EQ(RB_SharedWorldInteractionGLCommitMappedPass(&p, &preparedLight, CIDR_TRANSLUCENT, nullptr, &view), 1)
	    << "translucent receivers draw with the global receivers' pass";
	std::vector<std::string> shared;
	for (const recGLCall_t &c : recGL::Calls()) {
		shared.push_back(c.name);
	}
	// The receiver program's set-up is the classic chain's; the primitive then draws from its record
	// where the chain walks its surface.
	const size_t begun = size_t(recGL::Find("glLoadMatrixf"));
	// Had no matrix been loaded, the index -1 would have become a huge unsigned number and would
	// fail here. Both bounds are needed before the ranges below are formed from it.
	ASSERT_LT(begun, shared.size());
	ASSERT_LE(begun, classic.size());
	EXPECT_EQ(std::vector<std::string>(shared.begin(), shared.begin() + long(begun)),
	          std::vector<std::string>(classic.begin(), classic.begin() + long(begun)));
	EXPECT_EQ(recGL::Count("glDrawElements"), 1);
	EXPECT_EQ(g_shadowMapDepthImage, atlas.get());
	EXPECT_EQ(g_shadowMapActiveSlotOriginX, 512);
	EXPECT_EQ(entry.lastUsedFrame, 41) << "the entry is stamped as used this frame";

	p.mapPasses[0].ready = false;
	EXPECT_EQ(RB_SharedWorldInteractionGLCommitMappedPass(&p, &preparedLight, CIDR_GLOBAL, nullptr, &view), 0);
	p.counts[RBSWI_COUNT_MAP_PASSES] = 0;
	p.counts[RBSWI_COUNT_DRAW_PRIMITIVES] = 0;
	// The atlas and its target are locals of this test, so the globals that point at them are
	// cleared before they go out of scope.
	g_shadowMapDepthImage = nullptr;
	g_shadowMapRenderTexture = nullptr;
	g_shadowMapActiveSlotOriginX = 0;
	g_activeProjectedShadowMapCache = nullptr;
	RB_ShadowMapFreeProgram();
}

/*
	Drawing a prepared view
*/

TEST_F(SharedStreamPrimitiveTest, AViewDrawsItsReceiversInStencilOrderAndIsClaimedOrWarnedButNeverGivenBack) {
	// The view and light records are placed straight in the domain's own arrays, with counts to
	// match, as if the domain had been built for this view. The prepared view then refers to them.
	classicInteractionDomainState_s &d = R_ClassicInteractionDomain_MutableState();
	R_ClassicInteractionDomain_ResetFrame();
	classicInteractionDomainView_s &record = d.views[0];
	R_ClassicInteractionDomain_InitView(&record, &view, 0);
	d.numViews = 1;
	record.head.ready = true;
	// The hash ties a prepared view to the record it was made from. The prepared copy carries the
	// same 77, and a different number means the record was rebuilt in between.
	record.head.hash = 77;
	record.drawPrimitives = 2;
	record.stencilReference = 128;
	record.useScissor = true;
	record.viewport[0] = 5;
	record.viewport[1] = 6;
	classicInteractionDomainLight_s &lightRecord = d.lights[0];
	R_ClassicInteractionDomain_InitLight(&lightRecord, &light, 0);
	d.numLights = 1;
	lightRecord.receiverShadowMode[CIDR_LOCAL] = CIDS_STENCIL;
	lightRecord.receiverShadowMode[CIDR_GLOBAL] = CIDS_STENCIL;
	lightRecord.receiverShadowMode[CIDR_TRANSLUCENT] = CIDS_NONE;
	// Inclusive edges 1 to 30 and 2 to 40, moved by the viewport origin (5, 6), give the scissor
	// (6, 8, 30, 39) that the stencil clear must use.
	lightRecord.scissor[0] = 1;
	lightRecord.scissor[1] = 2;
	lightRecord.scissor[2] = 30;
	lightRecord.scissor[3] = 40;

	classicInteractionDomainPrimitive_s primitive;
	R_ClassicInteractionDomain_InitPrimitive(&primitive);
	primitive.drawSurf = &surf;
	rbSharedWorldInteractionGLPreparedView_s &p = rbSharedWorldInteractionGLPreparedView;
	// Rebuilds the whole prepared state for each attempt, because a draw marks it as started. All
	// first indexes that have no range are set to -1, as 0 would name a real entry.
	auto prepare = [&] {
		p.prepared = true;
		p.drawStarted = false;
		p.view = &record;
		p.viewDef = &view;
		p.viewHash = 77;
		for (int &count : p.counts) {
			count = 0;
		}
		p.counts[RBSWI_COUNT_LIGHTS] = 1;
		p.counts[RBSWI_COUNT_DRAW_PRIMITIVES] = 2;
		p.numPreparedShadowCasters = 0;
		p.lights[0] = {};
		p.lights[0].light = &lightRecord;
		for (int chain = 0; chain < CLASSIC_INTERACTION_NUM_SHADOW_CHAINS; chain++) {
			p.lights[0].firstShadowCaster[chain] = p.lights[0].firstMapCaster[chain] = -1;
		}
		p.lights[0].firstPrimitive[CIDR_LOCAL] = 0;
		p.lights[0].numPrimitives[CIDR_LOCAL] = 1;
		p.lights[0].firstPrimitive[CIDR_GLOBAL] = 1;
		p.lights[0].numPrimitives[CIDR_GLOBAL] = 1;
		p.lights[0].firstPrimitive[CIDR_TRANSLUCENT] = -1;
		p.lights[0].mapPass[0] = p.lights[0].mapPass[1] = -1;
		for (int i = 0; i < 2; i++) {
			p.primitives[i] = {};
			p.primitives[i].primitive = &primitive;
			p.primitives[i].vertexData = verts.data();
			p.primitives[i].bumpImage = images[2];
			p.primitives[i].glStateBits = GLS_DEPTH_EQUAL | GLS_SRC_ONE | GLS_DST_ONE | GLS_NO_DEPTH_WRITE;
			p.primitives[i].cullType = CULL_FRONT;
		}
	};

	// A view whose record changed since the preflight is refused before anything is drawn.
	prepare();
	// The hashes now differ, 78 against 77. The refusal must leave the log empty and drawStarted
	// false, so there is nothing to undo when the view is declined.
	p.viewHash = 78;
	recGL::Reset();
	EXPECT_FALSE(RB_ARB2_DrawSharedInteractionView(&view, &record));
	EXPECT_TRUE(recGL::Calls().empty());
	EXPECT_FALSE(p.drawStarted);

	prepare();
	recGL::Reset();
	ASSERT_TRUE(RB_ARB2_DrawSharedInteractionView(&view, &record));
	EXPECT_TRUE(p.drawStarted);
	EXPECT_EQ(recGL::Named("glClearStencil"), (std::vector<recGLCall_t>{{"glClearStencil", {128}}}));
	// The global receivers reuse the local receivers' stencil: one clear, on the light's scissor.
	EXPECT_EQ(recGL::Named("glClear"), (std::vector<recGLCall_t>{{"glClear", {GL_STENCIL_BUFFER_BIT}}}));
	bool scissored = false;
	for (const recGLCall_t &c : recGL::Named("glScissor")) {
		scissored = scissored || c == recGLCall_t("glScissor", {6, 8, 30, 39});
	}
	EXPECT_TRUE(scissored);
	// Two numbers for each call, function then reference. The two GL_GEQUAL pairs belong to the
	// local and global receivers, which are both stencil-shadowed; the GL_ALWAYS pairs are where
	// no shadow test applies.
	std::vector<int64_t> funcs;
	for (const recGLCall_t &c : recGL::Named("glStencilFunc")) {
		EXPECT_EQ(c.Int(2), 255);
		funcs.push_back(c.Int(0));
		funcs.push_back(c.Int(1));
	}
	EXPECT_EQ(funcs, (std::vector<int64_t>{GL_ALWAYS, 128, GL_GEQUAL, 128, GL_GEQUAL, 128, GL_ALWAYS, 128, GL_ALWAYS, 128}));
	EXPECT_EQ(recGL::Named("glDrawElements").size(), 2u);
	// The record promised two primitives and two were drawn, so the view counts as fully handled
	// by this path.
	EXPECT_EQ(record.head.state[CLASSIC_DOMAIN_GL], CLASSIC_DOMAIN_OWNED);
	EXPECT_EQ(Common().WarningLines().find("ownership"), std::string::npos) << Common().WarningLines();
	EXPECT_EQ(backEnd.currentSpace, nullptr);
	Common().warnings.clear(); // the recording storage's image loads warn as well

	// Counts that disagree with the record: warned, recorded as a mismatch, and still drawn (true).
	R_ClassicInteractionDomain_InitView(&record, &view, 0);
	record.head.ready = true;
	record.head.hash = 77;
	// Three primitives are promised but two are drawn. By then the light has been blended in
	// additively, so a false answer that led to the view being drawn again would add the same
	// light twice. Hence the result stays true, and the disagreement is only reported.
	record.drawPrimitives = 3;
	record.stencilReference = 128;
	prepare();
	ASSERT_TRUE(RB_ARB2_DrawSharedInteractionView(&view, &record));
	EXPECT_EQ(record.head.state[CLASSIC_DOMAIN_GL], CLASSIC_DOMAIN_FALLBACK);
	EXPECT_NE(Common().WarningLines().find("RB_ARB2_DrawSharedInteractionView: GL ownership coverage rejected after "
	                                    "committed draw (lights=1 surfaces=0 primitives=0 drawn=2 noop=0"),
	          std::string::npos)
	    << Common().WarningLines();
	// The prepared view still points at the local primitive and at a record that is about to be
	// reset, so it must no longer count as prepared.
	p.prepared = false;
	R_ClassicInteractionDomain_ResetFrame();
}

// Volumes drawn after a receiver's interactions see what the classic light loop leaves them: the
// stencil shadow vertex program bound and on, no fragment program (it would shade every volume
// fragment) and no interaction attribute arrays (fetched past their end for the volumes' indexes).
TEST_F(SharedStreamPrimitiveTest, VolumesAfterAReceiversInteractionsDrawWithTheShadowProgramAlone) {
	// Vertex program 5 is the one the volumes are expected to draw with, so its entry has to be
	// valid in addition to the interaction's program 1.
	R_ARBProgramEntry(ARB_VERTEX_PROGRAM_TARGET, 5)->valid = true;
	tr.backEndRenderer = BACKEND_ARB2;
	tr.backEndUsesARB2Programs = true;
	tr.stencilIncr = GL_INCR_WRAP;
	tr.stencilDecr = GL_DECR_WRAP;
	classicInteractionDomainState_s &d = R_ClassicInteractionDomain_MutableState();
	R_ClassicInteractionDomain_ResetFrame();
	classicInteractionDomainView_s &record = d.views[0];
	R_ClassicInteractionDomain_InitView(&record, &view, 0);
	d.numViews = 1;
	record.head.ready = true;
	record.stencilReference = 128;
	record.useShadowVertexProgram = true;
	classicInteractionDomainLight_s &lightRecord = d.lights[0];
	R_ClassicInteractionDomain_InitLight(&lightRecord, &light, 0);
	d.numLights = 1;
	lightRecord.receiverShadowMode[CIDR_LOCAL] = CIDS_STENCIL;
	lightRecord.receiverShadowMode[CIDR_GLOBAL] = CIDS_STENCIL;
	lightRecord.receiverShadowMode[CIDR_TRANSLUCENT] = CIDS_NONE;

	// One local volume, drawn after the local receivers' interaction, before the global ones'.
	std::vector<shadowCache_s> shadowVerts(6);
	vertCache_s shadowCache{};
	shadowCache.clientMemory = reinterpret_cast<uint8_t *>(shadowVerts.data());
	std::vector<glIndex_t> shadowIndexes = {0, 1, 2, 3, 4, 5};
	srfTriangles_s volume{};
	volume.numVerts = 6;
	// All three index counts are equal, so there are no cap indexes to leave out, and a draw uses
	// the same six indexes whichever count it picks.
	volume.numIndexes = volume.numIndexesWithoutCaps = volume.numIndexesWithoutFrontCaps = 6;
	volume.indexes = shadowIndexes.data();
	volume.shadowCacheEntry = &shadowCache;
	drawSurf_s volumeSurf;
	volumeSurf.triangles = &volume;
	volumeSurf.entity = &space;
	classicInteractionDomainShadowCaster_s caster;
	R_ClassicInteractionDomain_InitShadowCaster(&caster);
	caster.drawSurf = &volumeSurf;

	classicInteractionDomainPrimitive_s primitive;
	R_ClassicInteractionDomain_InitPrimitive(&primitive);
	primitive.drawSurf = &surf;
	rbSharedWorldInteractionGLPreparedView_s &p = rbSharedWorldInteractionGLPreparedView;
	p.prepared = true;
	p.drawStarted = false;
	p.view = &record;
	p.viewDef = &view;
	// Taken from the record itself, so the two hashes agree whatever value the initialisation
	// gave.
	p.viewHash = record.head.hash;
	for (int &count : p.counts) {
		count = 0;
	}
	p.counts[RBSWI_COUNT_LIGHTS] = 1;
	p.counts[RBSWI_COUNT_DRAW_PRIMITIVES] = 2;
	p.shadowCasters[0] = {};
	p.shadowCasters[0].caster = &caster;
	p.numPreparedShadowCasters = 1;
	p.lights[0] = {};
	p.lights[0].light = &lightRecord;
	for (int chain = 0; chain < CLASSIC_INTERACTION_NUM_SHADOW_CHAINS; chain++) {
		p.lights[0].firstShadowCaster[chain] = p.lights[0].firstMapCaster[chain] = -1;
	}
	p.lights[0].firstShadowCaster[CIDC_STENCIL_LOCAL] = 0;
	p.lights[0].numShadowCasters[CIDC_STENCIL_LOCAL] = 1;
	// The index serves both as receiver group and as primitive slot: one primitive for the local
	// receivers and one for the global ones, so the volume has an interaction on either side of
	// it.
	for (int r = 0; r < 2; r++) {
		p.lights[0].firstPrimitive[r] = r;
		p.lights[0].numPrimitives[r] = 1;
		p.primitives[r] = {};
		p.primitives[r].primitive = &primitive;
		p.primitives[r].vertexData = verts.data();
		p.primitives[r].bumpImage = images[2];
		p.primitives[r].glStateBits = GLS_DEPTH_EQUAL | GLS_SRC_ONE | GLS_DST_ONE | GLS_NO_DEPTH_WRITE;
		p.primitives[r].cullType = CULL_FRONT;
	}
	p.lights[0].firstPrimitive[CIDR_TRANSLUCENT] = -1;
	p.lights[0].mapPass[0] = p.lights[0].mapPass[1] = -1;

	recGL::Reset();
	ASSERT_TRUE(RB_ARB2_DrawSharedInteractionView(&view, &record));
	// The programs and the first interaction attribute array as each draw finds them.
	bool fragment = false, vertex = false, attributes = false;
	int64_t vertexProgram = 0;
	std::vector<std::string> draws;
	for (const recGLCall_t &c : recGL::Calls()) {
		const std::string name = c.name;
		if ((name == "glEnable" || name == "glDisable") && c.Int(0) == GL_FRAGMENT_PROGRAM_ARB) {
			fragment = name == "glEnable";
		} else if ((name == "glEnable" || name == "glDisable") && c.Int(0) == GL_VERTEX_PROGRAM_ARB) {
			vertex = name == "glEnable";
		} else if (name == "glBindProgramARB" && c.Int(0) == GL_VERTEX_PROGRAM_ARB) {
			vertexProgram = c.Int(1);
		} else if ((name == "glEnableVertexAttribArrayARB" || name == "glDisableVertexAttribArrayARB") &&
		           c.Int(0) == 8) {
			attributes = name == "glEnableVertexAttribArrayARB";
		} else if (name == "glDrawElements") {
			draws.push_back(std::string(fragment ? "fragment " : "") + (vertex ? "vertex " : "") +
			                std::to_string(vertexProgram) + (attributes ? " attributes" : ""));
		}
	}
	// Reads as fragment program on, vertex program on with number 1 bound, attribute arrays on.
	// The second interaction must show the same text, so the volume in between may not leave its
	// own program behind.
	const std::string interaction = "fragment vertex 1 attributes";
	// One-sided: the caps and the sides, each twice.
	const std::string volumeDraw = "vertex 5";
	EXPECT_EQ(draws, (std::vector<std::string>{interaction, volumeDraw, volumeDraw, volumeDraw, volumeDraw, interaction}));
	EXPECT_EQ(record.head.state[CLASSIC_DOMAIN_GL], CLASSIC_DOMAIN_FALLBACK) << "the record counted no volume";
	p.prepared = false;
	p.numPreparedShadowCasters = 0;
	R_ClassicInteractionDomain_ResetFrame();
	Common().warnings.clear();
}

// Covers both kinds of map caster with the same caster data: how often it is drawn, which alpha
// uniforms are sent, which matrix rows go up, and finally which side is culled.
TEST_F(SharedWorldInteractionStreamTest, MapCastersDrawOncePerAlphaStageWithTheirTestAndCull) {
	const uniformCapture_t capture(g_shadowMapCasterProgram, 200, g_pointShadowCasterProgram, 400);
	auto stageImage = Loaded("textures/stream/grate", TT_2D, 16, 16, 77);
	float verts[64] = {};
	glIndex_t indexes[6] = {0, 1, 2, 0, 2, 3};
	classicInteractionDomainShadowCaster_s record;
	R_ClassicInteractionDomain_InitShadowCaster(&record);
	const float model[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 4, 0, 0, 1};
	std::copy(model, model + 16, record.modelMatrix);
	rbSharedWorldInteractionGLPreparedMapCaster_s caster{};
	caster.caster = &record;
	caster.vertexData = verts;
	caster.indexData = indexes;
	caster.numVerts = 4;
	caster.numIndexes = 6;
	rbSharedWorldInteractionGLPreparedView_s &p = rbSharedWorldInteractionGLPreparedView;
	classicInteractionDomainShadowAlphaStage_s stages[3];
	// The shader receives the comparison as a sign: less is -1, equal is 0 and greater is 1, in
	// the order in which the stages are drawn.
	const int functions[3] = {GL_LESS, GL_EQUAL, GL_GREATER};
	for (int i = 0; i < 3; i++) {
		R_ClassicInteractionDomain_InitShadowAlphaStage(&stages[i]);
		stages[i].alphaFunction = functions[i];
		stages[i].alphaReference = 0.25f * float(i + 1);
		stages[i].alphaGate = 0.5f;
		p.alphaStages[i] = {&stages[i], stageImage.get()};
	}
	p.counts[RBSWI_COUNT_ALPHA_STAGES] = 3;
	classicInteractionDomainShadowMapPass_s passRecord;
	R_ClassicInteractionDomain_InitShadowMapPass(&passRecord);
	passRecord.hashedAlpha = true;
	// Only row 2 of cascade 1 is set to this plane, and the projected draw is asked for cascade 1.
	// Picking another row or cascade would send other numbers as the depth row.
	passRecord.projectedState.projectedClipPlanes[1][2] = kaPlane(0, 0, 1, -2);
	rbSharedWorldInteractionGLPreparedMapPass_s pass{};
	pass.pass = &passRecord;
	const float face[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, -3, 1};
	// Collects the single-float uploads to one location in call order, so a value sent once for
	// each stage appears as a list with one number per stage.
	const auto uniform1 = [](int location) {
		std::vector<double> out;
		for (const recGLCall_t &c : recGL::Named("glUniform1fARB")) {
			if (c.Int(0) == location) {
				out.push_back(c.Number(1));
			}
		}
		return out;
	};

	struct casterCase_t {
		const char *what;
		bool point;
		int stages;
		bool refLocation;
		std::vector<double> modes; // "uAlphaTestMode" in order
	};
	// A missing reference location affects the two programs differently. The projected caster then
	// sends neither mode nor scale but still draws three times, while the point caster sends both
	// regardless.
	const casterCase_t cases[] = {
	    {"projected, no alpha stages", false, 0, true, {}},
	    {"projected, three stages", false, 3, true, {-1, 0, 1}},
	    {"projected, no reference location", false, 3, false, {}},
	    {"point, three stages", true, 3, true, {-1, 0, 1}},
	    {"point, no reference location", true, 3, false, {-1, 0, 1}},
	};
	for (const casterCase_t &c : cases) {
		SCOPED_TRACE(c.what);
		caster.firstAlphaStage = c.stages > 0 ? 0 : -1;
		caster.numAlphaStages = c.stages;
		glslProgramRecord_s &program = c.point ? g_pointShadowCasterProgram : g_shadowMapCasterProgram;
		const int ref = c.point ? int(PS_CASTER_ALPHA_REF) : int(SM_CASTER_ALPHA_REF);
		const int mode = c.point ? int(PS_CASTER_ALPHA_TEST_MODE) : int(SM_CASTER_ALPHA_TEST_MODE);
		const int scale = c.point ? int(PS_CASTER_ALPHA_SCALE) : int(SM_CASTER_ALPHA_SCALE);
		const int enabled = c.point ? int(PS_CASTER_ALPHA_TEST_ENABLED) : int(SM_CASTER_ALPHA_TEST_ENABLED);
		const int hash = c.point ? int(PS_CASTER_ALPHA_HASH_ENABLED) : int(SM_CASTER_ALPHA_HASH_ENABLED);
		// -1 is how GL reports a uniform that a program does not have. This writes to the global
		// program record, which the capture object restores at the end of the test.
		program.uniforms[ref] = c.refLocation ? 200 : -1;
		recGL::Reset();
		g_uniformUploads.clear();
		backEnd.pc = {};
		const bool drawn = c.point ? RB_SharedWorldInteractionGLDrawPointMapCaster(&p, &caster, &pass, face)
		                           : RB_SharedWorldInteractionGLDrawProjectedMapCaster(&p, &caster, &pass, 1);
		EXPECT_TRUE(drawn);
		// A caster without alpha stages is still drawn once, as solid; with stages it is drawn
		// once for each stage and not an extra time without the test.
		const int draws = std::max(c.stages, 1);
		EXPECT_EQ(recGL::Count("glDrawElements"), draws);
		EXPECT_EQ(backEnd.pc.c_drawElements, draws) << "each submission counts one draw";
		EXPECT_EQ(backEnd.pc.c_drawIndexes, 6 * draws);
		EXPECT_EQ(uniform1(program.uniforms[mode]), c.modes);
		if (c.stages == 0) {
			EXPECT_EQ(uniform1(program.uniforms[enabled]), (std::vector<double>{0}));
			EXPECT_EQ(recGL::Count("glEnableClientState"), 0);
		} else {
			// The test is turned on once before the stages and off once after them, so that the
			// next caster, which may be solid, does not inherit it.
			EXPECT_EQ(uniform1(program.uniforms[enabled]), (std::vector<double>{1, 0}));
			EXPECT_EQ(uniform1(program.uniforms[hash]), (std::vector<double>{1}));
			EXPECT_EQ(uniform1(program.uniforms[scale]).size(), c.modes.size());
			EXPECT_EQ(recGL::Named("glDisableClientState").back(),
			          (recGLCall_t{"glDisableClientState", {GL_TEXTURE_COORD_ARRAY}}));
			EXPECT_EQ(backEnd.textureUnits[0].current2DMap, 77);
		}
		if (!c.point && c.refLocation && c.stages == 3) {
			EXPECT_EQ(uniform1(200), (std::vector<double>{0.25, 0.5, 0.75}));
		}
		// The model rows from the caster's own matrix; the projected depth row in its space.
		const int row0 = program.uniforms[c.point ? int(PS_CASTER_MODEL_ROW0) : int(SM_CASTER_MODEL_ROW0)];
		const auto rowUploads = UploadsAt;
		// The matrix rows are sent once for each caster, not once for each stage, since every
		// stage draws the same geometry in the same place.
		ASSERT_EQ(rowUploads(row0).size(), 1u);
		EXPECT_EQ(rowUploads(row0)[0], (std::vector<float>{1, 0, 0, 4}));
		if (!c.point) {
			const auto depth = rowUploads(program.uniforms[SM_CASTER_SHADOW_DEPTH_ROW]);
			ASSERT_EQ(depth.size(), 1u);
			EXPECT_EQ(depth[0], (std::vector<float>{0, 0, 1, -2})) << "a translation along x leaves a z plane";
		}
	}

	// The culling: the domain's 0 two-sided, 1 front, 2 back as the material's, by the caster rules
	// (mode 1 follows the material, mode 0 draws both). A projected map's clip matrix turns the
	// winding over, so its casters are mirrored unless the light mirrors them; a cube's are not.
	struct cullCase_t {
		int mode, domainCull;
		bool point;
		int mirrors;
		const char *expect;
	};
	// For projected maps two reversals can cancel: front culling with a mirroring light stays
	// front, and without one it becomes back. The value 7 lies outside the known range and is
	// treated as front.
	const cullCase_t culls[] = {
	    {1, 0, true, 0, "off"},   {1, 1, true, 0, "front"}, {1, 2, true, 0, "back"}, {1, 7, true, 0, "front"},
	    {1, 1, false, 1, "front"}, {1, 1, false, 0, "back"}, {0, 1, true, 0, "off"},
	};
	for (const cullCase_t &c : culls) {
		SCOPED_TRACE(std::to_string(c.mode) + " " + std::to_string(c.domainCull) + " " + (c.point ? "point " : "projected ") +
		             std::to_string(c.mirrors));
		passRecord.cullingMode = c.mode;
		passRecord.pointSettings.enabled = c.point ? 1 : 0;
		passRecord.mirrorsWinding = c.mirrors;
		record.cull = c.domainCull;
		recGL::Reset();
		RB_SharedWorldInteractionGLApplyMapCasterCull(&passRecord, &record);
		// Culling that is off shows as a single glDisable. Otherwise the side is read from the
		// first glCullFace, and a question mark stands for neither.
		const std::string got = recGL::Count("glDisable") == 1 ? "off"
		                        : recGL::Named("glCullFace").empty() ? "?"
		                        : recGL::Named("glCullFace")[0].Int(0) == GL_FRONT ? "front" : "back";
		EXPECT_EQ(got, c.expect);
	}

	caster.caster = nullptr;
	EXPECT_FALSE(RB_SharedWorldInteractionGLDrawProjectedMapCaster(&p, &caster, &pass, 0));
	// The global view's alpha stages point at this test's local array, so the count goes back to
	// zero before the array is gone.
	p.counts[RBSWI_COUNT_ALPHA_STAGES] = 0;
}

/*
	The map transaction
*/

class SharedStreamMapTransactionTest : public SharedWorldInteractionStreamTest {
protected:
	// The atlas and its target belong to the fixture, so the entries, the prepared passes and the
	// globals can all point at them for the whole test. Both prepared lights start without a map
	// pass, and each test fills in what it needs.
	void SetUp() override {
		SharedWorldInteractionStreamTest::SetUp();
		atlas = Loaded("_shadowMapAtlas", TT_2D, 4096, 4096, 21);
		atlas->opts.format = FMT_DEPTH;
		target = std::make_unique<kaRenderTexture>(nullptr, atlas.get());
		rbSharedWorldInteractionGLPreparedView_s &p = rbSharedWorldInteractionGLPreparedView;
		p.transactionDone = false;
		p.glStateSaved = false;
		for (int &count : p.counts) {
			count = 0;
		}
		p.counts[RBSWI_COUNT_LIGHTS] = 2;
		for (int i = 0; i < 2; i++) {
			p.lights[i] = {};
			p.lights[i].mapPass[0] = p.lights[i].mapPass[1] = -1;
		}
	}
	// Empties this fixture's part of the global view first. The base teardown then clears the
	// atlas pointers, and only after that are the atlas and its target destroyed with the fixture.
	void TearDown() override {
		rbSharedWorldInteractionGLPreparedView.counts[RBSWI_COUNT_MAP_PASSES] = 0;
		rbSharedWorldInteractionGLPreparedView.counts[RBSWI_COUNT_LIGHTS] = 0;
		rbSharedWorldInteractionGLPreparedView.transactionDone = false;
		SharedWorldInteractionStreamTest::TearDown();
	}
	// A projected pass already made available from its cache entry on the atlas block at (x, y) of
	// the given size.
	void ReadyProjected(int index, classicInteractionDomainShadowMapPass_s *record, int x, int y, int size) {
		record->projectedState.valid = true;
		record->projectedState.tileSize = size;
		record->projectedState.atlasGrid = 1;
		record->projectedState.cascadeCount = 1;
		g_shadowMapAtlasDepthImage = atlas.get();
		g_shadowMapAtlasRenderTexture = target.get();
		g_shadowMapAtlasCellSize = 512;
		projectedShadowMapCacheEntry_t &entry = entries[index];
		// The light index and signature keep their defaults here and in the pass below, so the two
		// agree without being set.
		entry = {};
		entry.inUse = true;
		entry.tileSize = size;
		entry.tilesPerSide = 1;
		entry.cascadeCount = 1;
		entry.atlasIdentity = atlas->storageGeneration;
		entry.state = record->projectedState;
		// The position has to be a multiple of the 512-texel cell, as the division drops any
		// remainder: x = 1024 becomes cell 2, while 700 would silently become cell 1.
		entry.cellX = x / 512;
		entry.cellY = y / 512;
		entry.span = size / 512;
		rbSharedWorldInteractionGLPreparedMapPass_s &pass = rbSharedWorldInteractionGLPreparedView.mapPasses[index];
		pass = {};
		pass.pass = record;
		// In a helper a failed ASSERT returns only from the helper, not from the test. The pass is
		// then left not ready, because the next line is skipped.
		ASSERT_TRUE(RB_SharedWorldInteractionGLAssignProjectedCacheResource(&pass, &entry));
		// Set by hand, as if the transaction had already found the cached map, so no render is
		// needed and a test can look at the conflict checks alone.
		pass.ready = true;
	}
	projectedShadowMapCacheEntry_t entries[2];

	std::unique_ptr<kaImage> atlas;
	std::unique_ptr<kaRenderTexture> target;
};

// Two maps in one view may not write to the same texels, or the later one would destroy what the
// earlier one's receivers sample. The exception is a pass marked as an alias of the same light's
// map, which shares the block on purpose.
TEST_F(SharedStreamMapTransactionTest, PassesSharingATargetInConflictFailTheViewUnlessOneAliasesTheOther) {
	viewLight_s lightA, lightB;
	classicInteractionDomainShadowMapPass_s a, b;
	R_ClassicInteractionDomain_InitShadowMapPass(&a);
	R_ClassicInteractionDomain_InitShadowMapPass(&b);
	a.viewLight = &lightA;
	b.viewLight = &lightB;
	rbSharedWorldInteractionGLPreparedView_s &p = rbSharedWorldInteractionGLPreparedView;
	p.counts[RBSWI_COUNT_MAP_PASSES] = 2;
	viewDef_s view;
	struct Case {
		const char *name;
		int bx, by;
		bool sameLightAlias;
		int32_t detail; // 0: the transaction succeeds
	};
	// The first pass covers texels 0 to 1023 on both axes. A second at (512, 512) shares 512 to
	// 1023 with it, while one at (1024, 0) begins exactly where the first ends and does not
	// conflict. The detail 230000000 is reason 23 with no light and no item.
	const Case cases[] = {
	    {"overlapping rectangles of two lights", 512, 512, false, 230000000},
	    {"touching edges only", 1024, 0, false, 0},
	    {"the same block for the same light, aliased", 0, 0, true, 0},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		// A successful round leaves this set, so it is cleared to make each case go through the
		// checks again.
		p.transactionDone = false;
		b.viewLight = c.sameLightAlias ? &lightA : &lightB;
		b.alias = c.sameLightAlias;
		ReadyProjected(0, &a, 0, 0, 1024);
		ReadyProjected(1, &b, c.bx, c.by, 1024);
		int32_t detail = 0;
		recGL::Reset();
		EXPECT_EQ(RB_SharedWorldInteractionGLPreflightMapTransaction(&view, &p, &detail), c.detail == 0);
		EXPECT_EQ(detail, c.detail);
		EXPECT_EQ(p.transactionDone, c.detail == 0);
		EXPECT_FALSE(recGL::Named("glBindFramebuffer").empty()) << "the view's target is current again";
	}

	// A pass whose captured image changed since is no longer available: the same failure.
	p.transactionDone = false;
	ReadyProjected(0, &a, 0, 0, 1024);
	// The blocks are far apart, 0 to 1023 and 2048 to 3071, so an overlap cannot explain the
	// failure. Only the generation, raised to 9 after both passes captured 1, can.
	ReadyProjected(1, &b, 2048, 0, 1024);
	atlas->storageGeneration = 9;
	int32_t detail = 0;
	EXPECT_FALSE(RB_SharedWorldInteractionGLPreflightMapTransaction(&view, &p, &detail));
	EXPECT_EQ(detail, 230000000);
}

// A failure in the middle of the transaction has to do three things: name the light, leave the
// transaction undone, and give back the GL state and the back end's current light as they were.
TEST_F(SharedStreamMapTransactionTest, ALightsMapThatCannotBeMadeAvailableFailsWithItsIndexAndRestoresTheState) {
	viewLight_s light;
	classicInteractionDomainShadowMapPass_s record;
	R_ClassicInteractionDomain_InitShadowMapPass(&record);
	record.viewLight = &light;
	record.mode = CIDS_PROJECTED; // not cacheable: it would need a render
	rbSharedWorldInteractionGLPreparedView_s &p = rbSharedWorldInteractionGLPreparedView;
	p.counts[RBSWI_COUNT_MAP_PASSES] = 1;
	p.mapPasses[0] = {};
	p.mapPasses[0].pass = &record;
	// Placed on the second light, so that the reported index is 1 and cannot be confused with a
	// default of 0. In the packed detail it appears as 2: 24 * 10000000 + 2 * 10000 = 240020000.
	p.lights[1].mapPass[CIDR_GLOBAL] = 0;
	// An unusual clear colour is planted in the recorded GL state. It can come back at the end
	// only if it was really queried and saved first.
	recGL::State().values[GL_COLOR_CLEAR_VALUE] = {0.5, 0.25, 0.0, 1.0};
	viewDef_s view;
	int32_t detail = 0;
	EXPECT_FALSE(RB_SharedWorldInteractionGLPreflightMapTransaction(&view, &p, &detail));
	EXPECT_EQ(detail, RB_SharedWorldInteractionGLFailureDetail(24, 1, -1, -1));
	EXPECT_EQ(detail, 240020000);
	EXPECT_FALSE(p.transactionDone);
	EXPECT_TRUE(p.glStateSaved);
	const std::vector<recGLCall_t> clears = recGL::Named("glClearColor");
	ASSERT_FALSE(clears.empty());
	EXPECT_EQ(clears.back(), recGLCall_t("glClearColor", {0.5, 0.25, 0.0, 1.0})) << "the saved clear colour is back";
	EXPECT_EQ(backEnd.vLight, nullptr) << "the back end's light is put back";

	// A view without shadow-map passes saves nothing and succeeds.
	p.counts[RBSWI_COUNT_MAP_PASSES] = 0;
	// The flag is still set from the failed attempt. It is cleared so that the last check shows
	// that this run did not capture any state.
	p.glStateSaved = false;
	p.lights[1].mapPass[CIDR_GLOBAL] = -1;
	detail = 0;
	EXPECT_TRUE(RB_SharedWorldInteractionGLPreflightMapTransaction(&view, &p, &detail));
	EXPECT_EQ(detail, 0);
	EXPECT_TRUE(p.transactionDone);
	EXPECT_FALSE(p.glStateSaved);
}

} // namespace
} // namespace sharedStream

}  // namespace VELMOR_FILE_SCOPE
