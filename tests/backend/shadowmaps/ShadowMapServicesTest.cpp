// The planner services the shadow-map renderers call: the light classification, the projected tile
// sizes, and the receiver and point caster program loaders over the recording
// GL layer.

#include <GL/glew.h>

#include <string>

#include "backend/BackEndFixture.h"
#include "renderer/caps/RenderBackendCaps.h"
#include "renderer/materials/Material.h"
#include "renderer/shadows/ShadowMapGLSLPrograms.h"
#include "renderer/shadows/ShadowMapPassServices.h"
#include "renderer/shadows/ShadowMapServices.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/world/FrontEndRecords.h"
#include "renderer/world/view/ViewRecords.h"
#include "support/FakeFileSystem.h"

namespace VELMOR_FILE_SCOPE {

namespace {

class ShadowMapServicesTest : public BackEndTest {};

TEST_F(ShadowMapServicesTest, ALightIsClassifiedByItsFlagsAndTakesCascadesOnlyWhereAllowed) {
	// Each row sets two cvars and the light's flags, then lists the full classification expected.
	// The name in `what` goes into the trace, so a failing row can be told from the others.
	struct Case {
		const char *what;
		bool point, parallel, csm;
		int cascadeSetting;
		int onlyInView;
		shadowMapLightClass_t lightClass;
		bool cube;
		int cascades, tilesPerSide, mapCount;
	};
	for (const Case &row : {
	         // Two flags can compete. A point light takes the cube with six maps in a 3 by 3 grid
	         // and stays at one cascade even with cascades switched on, while a light marked both
	         // point and parallel counts as parallel and gets a single map. A cascade setting of 9
	         // is cut to 4, and three cascades need a 2 by 2 grid with one cell left over. A
	         // nonzero `onlyInViewId` keeps a light at one cascade although the cvars ask for
	         // four.
	         Case{"projected", false, false, false, 4, 0, SHADOW_MAP_LIGHT_PROJECTED, false, 1, 1, 1},
	         Case{"point", true, false, true, 4, 0, SHADOW_MAP_LIGHT_POINT, true, 1, 3, 6},
	         Case{"parallel point", true, true, false, 4, 0, SHADOW_MAP_LIGHT_PARALLEL, false, 1, 1, 1},
	         Case{"projected with cascades", false, false, true, 3, 0, SHADOW_MAP_LIGHT_PROJECTED, false, 3, 2, 3},
	         Case{"cascades above four", false, true, true, 9, 0, SHADOW_MAP_LIGHT_PARALLEL, false, 4, 2, 4},
	         Case{"one cascade asked", false, true, true, 1, 0, SHADOW_MAP_LIGHT_PARALLEL, false, 1, 1, 1},
	         Case{"restricted to a view", false, false, true, 4, 3, SHADOW_MAP_LIGHT_PROJECTED, false, 1, 1, 1},
	     }) {
		SCOPED_TRACE(row.what);
		cvarSystem->SetCVarBool("r_shadowMapCSM", row.csm);
		cvarSystem->SetCVarInteger("r_shadowMapCascadeCount", row.cascadeSetting);
		kaRenderLightLocal def;
		def.parms.onlyInViewId = row.onlyInView;
		viewLight_s light;
		light.def = &def;
		light.isPoint = row.point;
		light.isParallel = row.parallel;
		const shadowMapLightClassification_s got = R_ClassifyShadowMapLight(&light);
		EXPECT_EQ(got.lightClass, row.lightClass);
		EXPECT_EQ(got.usesPointCube, row.cube);
		// Cube and projected map exclude each other, so the table needs only one column for both.
		EXPECT_EQ(got.usesProjectedMap, !row.cube);
		EXPECT_EQ(got.cascadeCount, row.cascades);
		EXPECT_EQ(got.cascaded, row.cascades > 1);
		EXPECT_EQ(got.tilesPerSide, row.tilesPerSide);
		EXPECT_EQ(got.mapCount, row.mapCount);
	}
	// No light: one projected map.
	const shadowMapLightClassification_s none = R_ClassifyShadowMapLight(nullptr);
	// A null light is valid input and must not be dereferenced. The cvars still hold the last
	// row's values here, cascades on and a count of 4, yet the result is one cascade.
	EXPECT_EQ(none.lightClass, SHADOW_MAP_LIGHT_PROJECTED);
	EXPECT_EQ(none.cascadeCount, 1);
	EXPECT_TRUE(none.usesProjectedMap);
}

TEST_F(ShadowMapServicesTest, ProjectedTileSizesStayWithinTheirCellAndTheMinimumTile) {
	// `stored` is the tile size already on the light, with 0 meaning none, in which case the cvar
	// value in `setting` applies. `cells` is the number of tiles along one atlas side.
	struct Case {
		int stored, cells, atlas, setting, tile;
	};
	// The atlas side divided by the cells caps the tile: 4096 over 2 cells turns a setting of 4096
	// into 2048. A cell under 128 gives 0, as with 255 over 2, which is 127. Zero cells count as
	// one, so an atlas of 300 gives 300. A stored size beats the setting (512 against 128) but is
	// still raised to 128 from 64 and cut to 2048 from 3000.
	for (const Case &row : {Case{0, 1, 4096, 1024, 1024}, Case{0, 2, 4096, 4096, 2048}, Case{0, 1, 127, 1024, 0},
	                        Case{0, 2, 255, 1024, 0}, Case{0, 0, 300, 1024, 300}, Case{64, 1, 4096, 1024, 128},
	                        Case{3000, 1, 2048, 1024, 2048}, Case{512, 2, 4096, 128, 512}}) {
		cvarSystem->SetCVarInteger("r_shadowMapSize", row.setting);
		viewLight_s light;
		light.atlasTileSize = row.stored;
		EXPECT_EQ(R_ShadowMapProjectedTileSize(&light, row.cells, row.atlas), row.tile)
		    << row.stored << " " << row.cells << " " << row.atlas << " " << row.setting;
	}
	// The minimum is a quarter of the atlas, at least 128, but never more than the atlas itself:
	// 300 would give 75 and is raised to 128, while 100 stays 100.
	for (const auto &[size, minimum] : {std::pair{4096, 1024}, {1000, 250}, {300, 128}, {128, 128}, {100, 100}}) {
		EXPECT_EQ(R_ShadowMapAtlasMinTileSize(size), minimum) << size;
	}
}

class ShadowMapLoadersTest : public ShadowMapServicesTest {
protected:
	void SetUp() override {
		ShadowMapServicesTest::SetUp();
		glConfig.hasGlsl = true;
		savedGeneration = tr.glContextGeneration;
		savedVideoGeneration = tr.videoRestartCount;
		// Both counters get the same fixed value, and the old ones are put back in `TearDown`.
		tr.glContextGeneration = tr.videoRestartCount = 3;
		savedFileSystem = fileSystem;
		fileSystem = &fs;
		// Only the caster's sources are added here. The receiver's are left out so that its first
		// load fails.
		fs.AddFile("glprogs/shadow_point_caster.vs",
		           "#version 120\n// VELMOR_POINT_SHADOW_LAYERED\nvoid main() { gl_Position = ftransform(); }\n");
		fs.AddFile("glprogs/shadow_point_caster.fs", "#version 120\nvoid main() { gl_FragColor = vec4(1.0); }\n");
		recGL::State().uniformLocations = {{"uPointShadowLayer", 9}, {"uModelMatrixRow0", 1}};
	}
	void TearDown() override {
		// The program records are globals that outlive the test. A caster left loaded could make
		// the next test's request for the same variant build nothing.
		RB_PointShadowMapFreeCasterProgram();
		RB_ShadowMapFreeProgram();
		renderBackendCaps_s caps;
		GLCapabilityProbe_Build(caps, nullptr, nullptr);
		// `fs` is a member of the fixture, so the global pointer must stop referring to it before
		// the fixture is destroyed.
		fileSystem = savedFileSystem;
		tr.glContextGeneration = savedGeneration;
		tr.videoRestartCount = savedVideoGeneration;
		ShadowMapServicesTest::TearDown();
	}
	FakeFileSystem fs;
	kaFileSystem *savedFileSystem = nullptr;
	int32_t savedGeneration = 0;
	int32_t savedVideoGeneration = 0;
	// The layer extensions the probe reports, as a context would list them.
	static void ProbeExtensions(const char *extensions) {
		// The struct is dropped on return; the tests rely on what the probe leaves behind outside
		// it.
		renderBackendCaps_s caps;
		GLCapabilityProbe_Build(caps, "4.5", extensions);
	}
};

TEST_F(ShadowMapLoadersTest, ThePointCasterBuildsEachVariantOnceAndOnlyTheLayeredOneHasALayer) {
	ProbeExtensions("GL_ARB_shader_viewport_layer_array");
	ASSERT_TRUE(RB_PointShadowMapLoadCasterProgramVariant(true));
	EXPECT_TRUE(g_pointShadowCasterProgram.layered);
	EXPECT_EQ(g_pointShadowCasterProgram.uniforms[PS_CASTER_POINT_SHADOW_LAYER], 9);
	EXPECT_EQ(g_pointShadowCasterProgram.uniforms[PS_CASTER_MODEL_ROW0], 1);
	const recGLCalls sources = recGL::Named("glShaderSourceARB");
	// One source call for the vertex shader and one for the fragment shader.
	ASSERT_EQ(sources.size(), 2u);
	EXPECT_NE(Common().Output().find("Loaded GLSL program 'glprogs/shadow_point_caster' (layered cube)\n"),
	          std::string::npos);

	// The same variant again: nothing is built.
	recGL::Clear();
	EXPECT_TRUE(RB_PointShadowMapLoadCasterProgramVariant(true));
	EXPECT_TRUE(recGL::Calls().empty());

	// The flat variant replaces it and looks up no layer.
	const uint32_t layeredProgram = g_pointShadowCasterProgram.program;
	EXPECT_TRUE(RB_PointShadowMapLoadCasterProgramVariant(false));
	EXPECT_FALSE(g_pointShadowCasterProgram.layered);
	// The recording layer would still answer 9 for this name, so -1 shows that the flat variant
	// does not take the location.
	EXPECT_EQ(g_pointShadowCasterProgram.uniforms[PS_CASTER_POINT_SHADOW_LAYER], -1);
	EXPECT_NE(g_pointShadowCasterProgram.program, layeredProgram);
	EXPECT_GE(recGL::Find("glDeleteObjectARB"), 0);
	for (const recGLCall_t &call : recGL::Named("glGetUniformLocationARB")) {
		EXPECT_NE(call.Int(0), 0); // a program, never the layer of a lost one
	}

	// Without the viewport-layer extension the prologue names the AMD one (the resources ask for the
	// layered variant only when one of them is there).
	ProbeExtensions("GL_AMD_vertex_shader_layer");
	recGL::Clear();
	EXPECT_TRUE(RB_PointShadowMapLoadCasterProgramVariant(true));
	const recGLCalls amd = recGL::Named("glShaderSourceARB");
	ASSERT_EQ(amd.size(), 2u);
	// Argument 1 of `glShaderSourceARB` is the string count. The prologue has to follow the first
	// line because GLSL wants `#version` ahead of any other code, hence three strings.
	EXPECT_EQ(amd[0].Int(1), 3) << "first line, prologue, rest";
}

TEST_F(ShadowMapLoadersTest, AMissingReceiverWarnsAndIsTriedAgain) {
	EXPECT_FALSE(RB_ShadowMapLoadProgram());
	ASSERT_EQ(Common().warnings.size(), 1u);
	EXPECT_NE(Common().warnings[0].find("Couldn't load shadow-map GLSL sources 'glprogs/shadow_interaction.vs' "
	                                    "and 'glprogs/shadow_interaction.fs'"),
	          std::string::npos)
	    << Common().warnings[0];
	fs.AddFile("glprogs/shadow_interaction.vs", "#version 120\nvoid main() { gl_Position = ftransform(); }\n");
	fs.AddFile("glprogs/shadow_interaction.fs", "#version 120\nvoid main() { gl_FragColor = vec4(1.0); }\n");
	// The earlier failure must not be remembered: nothing is reset in between, and adding the two
	// files is enough for the load to succeed.
	EXPECT_TRUE(RB_ShadowMapLoadProgram());
	EXPECT_TRUE(g_shadowMapProgram.loaded);
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
