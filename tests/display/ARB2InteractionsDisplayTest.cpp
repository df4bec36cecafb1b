// The ARB2 light loop on the real context (Mesa's llvmpipe) with the fixture interaction and shadow
// programs: the GL state the loop leaves as GL reports it, and the state word its opaque and
// translucent receiver chains are drawn with.

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "display/DisplayChild.h"
#include "lib/geometry/DrawVert.h"
#include "renderer/classic/BackEndState.h"
#include "renderer/classic/DrawSurfaces.h"
#include "renderer/classic/GLState.h"
#include "renderer/classic/interactions/ARB2Interactions.h"
#include "renderer/classic/programs/ARBProgramTable.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/materials/Material.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderDevice.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/world/FrontEndRecords.h"
#include "renderer/world/view/ViewRecords.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"
#include "support/FakeFileSystem.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// The child test below runs only when this variable is set, so an ordinary run of the test binary
// leaves the global renderer state alone.
const char interactionsScenario[] = "VELMOR_ARB2_INTERACTIONS_SCENARIO";

// A file that can't be opened is a non-fatal failure and yields an empty string.
std::string Fixture(const std::string &relative) {
	std::ifstream in(std::string(VELMOR_FIXTURES_DIR) + "/" + relative, std::ios::binary);
	EXPECT_TRUE(in.good()) << relative;
	std::ostringstream text;
	text << in.rdbuf();
	return text.str();
}

// The value starts at -1 because a query that GL rejects writes nothing; starting at 0 would let
// such a query pass for an empty binding.
GLint Integer(GLenum name) {
	GLint value = -1;
	glGetIntegerv(name, &value);
	return value;
}

// State words seen by the observer in InteractionsScenario. They are kept outside the function
// because the observer is a plain function pointer, and a lambda that captures a local can't
// convert to one.
std::vector<int> words;

// What the loop leaves for the ambient passes that follow it.
void ExpectInteractionEndState(const char *what) {
	EXPECT_FALSE(glIsEnabled(GL_VERTEX_PROGRAM_ARB)) << what;
	EXPECT_FALSE(glIsEnabled(GL_FRAGMENT_PROGRAM_ARB)) << what;
	EXPECT_EQ(Integer(GL_ACTIVE_TEXTURE), GL_TEXTURE0) << what;
	EXPECT_EQ(Integer(GL_CLIENT_ACTIVE_TEXTURE), GL_TEXTURE0) << what;
	for (GLuint attribute : {1u, 2u, 5u, 6u, 7u, 8u, 9u, 10u, 11u}) {
		GLint enabled = -1;
		glGetVertexAttribivARB(attribute, GL_VERTEX_ATTRIB_ARRAY_ENABLED_ARB, &enabled);
		EXPECT_EQ(enabled, 0) << what << ": attribute array " << attribute;
	}
	// Binding and enable queries answer for the active unit, so the loop has to select units
	// itself. That is why the active unit is checked before it, and why unit 0 is selected again
	// after it.
	for (int unit = 1; unit <= 6; unit++) {
		glActiveTexture(GLenum(GL_TEXTURE0 + unit));
		EXPECT_EQ(Integer(GL_TEXTURE_BINDING_2D), 0) << what << ": unit " << unit;
		EXPECT_EQ(Integer(GL_TEXTURE_BINDING_CUBE_MAP), 0) << what << ": unit " << unit;
		EXPECT_FALSE(glIsEnabled(GL_TEXTURE_2D)) << what << ": unit " << unit;
		EXPECT_FALSE(glIsEnabled(GL_TEXTURE_CUBE_MAP)) << what << ": unit " << unit;
	}
	glActiveTexture(GL_TEXTURE0);
	EXPECT_EQ(Integer(GL_STENCIL_FUNC), GL_ALWAYS) << what;
	EXPECT_EQ(Integer(GL_STENCIL_REF), 128) << what;
	EXPECT_EQ(Integer(GL_STENCIL_VALUE_MASK), 255) << what;
	EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR)) << what;
}

// One triangle, its shadow volume, a light and a view. Build stores pointers from one member to
// another, so a scene must not be copied or moved once it is built.
struct litScene_t {
	kaMaterial material;
	kaDrawVert verts[3];
	glIndex_t indexes[3] = {0, 1, 2};
	shadowCache_s shadowVerts[6] = {};
	vertCache_s ambientCache{}, shadowCache{};
	srfTriangles_s receiverTri{}, volumeTri{};
	drawSurf_s receiver{}, volume{};
	viewDef_s view;
	viewLight_s light;

	void Build() {
		for (int i = 0; i < 3; i++) {
			// Gives the corners (0,0,-2), (1,0,-2) and (0,1,-2). Each corner becomes two shadow
			// vertexes that differ only in w: 1 at the even index, 0 at the odd one.
			verts[i].xyz = kaVec3(float(i % 2), float(i / 2), -2.0f);
			shadowVerts[2 * i] = {verts[i].xyz.x, verts[i].xyz.y, verts[i].xyz.z, 1.0f};
			shadowVerts[2 * i + 1] = {verts[i].xyz.x, verts[i].xyz.y, verts[i].xyz.z, 0.0f};
		}
		ambientCache.clientMemory = reinterpret_cast<uint8_t *>(verts);
		receiverTri.numVerts = 3;
		receiverTri.verts = verts;
		receiverTri.numIndexes = 3;
		receiverTri.indexes = indexes;
		receiverTri.vertexCacheEntry = &ambientCache;
		receiver.triangles = &receiverTri;
		receiver.surfMaterial = &material;
		receiver.entity = &view.worldEntity;
		shadowCache.clientMemory = reinterpret_cast<uint8_t *>(shadowVerts);
		volumeTri.numVerts = 6;
		// The three counts agree, so the same single triangle is there with or without caps. Its
		// indexes 0, 1, 2 pick the first corner with w 1, that corner with w 0, and the second
		// corner with w 1.
		volumeTri.numIndexes = volumeTri.numIndexesWithoutCaps = volumeTri.numIndexesWithoutFrontCaps = 3;
		volumeTri.indexes = indexes;
		volumeTri.shadowCacheEntry = &shadowCache;
		volume.triangles = &volumeTri;
		volume.entity = &view.worldEntity;
		// Column-major, with the near plane at distance 1. At z = -2 the clip z is 2 - 2 = 0 and w
		// is 2, so the triangle lies at normalized depth 0, inside the view.
		view.projectionMat[0] = view.projectionMat[5] = 1.0f;
		view.projectionMat[10] = view.projectionMat[11] = -1.0f;
		view.projectionMat[14] = -2.0f;
		view.viewportRect = view.clipRect = {0, 0, 63, 47, 0.0f, 1.0f};
		receiver.clipRect = volume.clipRect = light.clipRect = view.clipRect;
		light.globalOrigin = kaVec3(0.0f, 0.0f, 5.0f);
		light.globalShadows = &volume;
		view.lights = &light;
		view.entities = &view.worldEntity; // a 3D view: the view's set-up clears depth and stencil
	}
};

void InteractionsScenario() {
	FakeFileSystem fs;
	fs.AddFile("glprogs/interaction.vfp", Fixture("glprogs/interaction_packed.vfp"));
	fs.AddFile("glprogs/shadow.vp", Fixture("glprogs/shadow.vp"));
	kaFileSystem *savedFileSystem = fileSystem;
	// The fake file system has to be in place before the table is reset and the device brought up,
	// so that the programs come from the fixtures added above.
	fileSystem = &fs;
	R_ResetARBProgramTableForTest();
	bool videoHeld = false;
	char error[256] = {};
	ASSERT_TRUE(displaytest::BringUpSmallDevice(videoHeld, error, sizeof(error))) << error;
	// Checked before any drawing, so a program that failed to load is reported as that and not as
	// a missing draw.
	ASSERT_TRUE(R_IsARBProgramValid(GL_VERTEX_PROGRAM_ARB, 1));
	ASSERT_TRUE(R_IsARBProgramValid(GL_FRAGMENT_PROGRAM_ARB, 11));
	ASSERT_TRUE(R_IsARBProgramValid(GL_VERTEX_PROGRAM_ARB, 5));

	litScene_t scene;
	scene.Build();
	void (*savedObserver)(int, int) = glStateObserver;
	glStateObserver = [](int bits, int) { words.push_back(bits); };
	for (bool translucent : {false, true}) {
		const char *what = translucent ? "translucent chain" : "opaque chain";
		// The same receiver moves from one chain to the other, so a difference between the two
		// passes comes from the chain alone.
		scene.light.localInteractions = translucent ? nullptr : &scene.receiver;
		scene.light.translucentInteractions = translucent ? &scene.receiver : nullptr;
		RB_SetDefaultGLState();
		backEnd.viewDef = &scene.view;
		RB_BeginDrawingView();
		// Set after the view's set-up and checked again after the loop: the translucent chain is
		// expected to draw without this bit, yet the value must be back afterwards.
		backEnd.depthFunc = GLS_DEPTH_EQUAL;
		glEnable(GL_STENCIL_TEST);
		// Drops the words that the set-up calls above produced.
		words.clear();
		RB_ARB2_DrawInteractions();
		// The two words differ only in the depth bits. For the opaque chain the expected word
		// holds GLS_DEPTH_EQUAL and the other does not; for the translucent chain it is the
		// reverse. Other state words in the list are ignored.
		const int interaction = (translucent ? 0 : GLS_DEPTH_EQUAL) | GLS_SRC_ONE | GLS_DST_ONE | GLS_NO_DEPTH_WRITE;
		const int other = (translucent ? GLS_DEPTH_EQUAL : 0) | GLS_SRC_ONE | GLS_DST_ONE | GLS_NO_DEPTH_WRITE;
		int found = 0, wrong = 0;
		for (int w : words) {
			found += w == interaction ? 1 : 0;
			wrong += w == other ? 1 : 0;
		}
		EXPECT_GT(found, 0) << what << ": no draw with state word 0x" << std::hex << interaction;
		EXPECT_EQ(wrong, 0) << what;
		EXPECT_EQ(backEnd.depthFunc, GLS_DEPTH_EQUAL) << what;
		ExpectInteractionEndState(what);
	}
	glStateObserver = savedObserver;
	// Drops the pointer to the view, which lives in the local scene.
	backEnd = rbBackEndState_t{};
	if (glConfig.isInitialized) {
		tr.ShutdownOpenGL();
	}
	displaytest::ReleaseSmallDevice(videoHeld);
	R_ResetARBProgramTableForTest();
	// Restored last, after shutdown and the table reset, because the fake dies when this function
	// returns.
	fileSystem = savedFileSystem;
}

} // namespace

TEST(ARB2InteractionsDisplayChild, Run) {
	if (std::getenv(interactionsScenario) == nullptr) {
		GTEST_SKIP() << "runs only as the child of the ARB2 interactions display test";
	}
	ScopedFakeCommon common;
	ScopedConsoleSystems console;
	InteractionsScenario();
}

TEST(DeviceBringUp, TheARB2LightLoopLeavesTheAmbientPassesTheirStateAndDrawsWithTheChainsDepthTest) {
	displaytest::RunChildTest(interactionsScenario, "interactions", "ARB2InteractionsDisplayChild.Run");
}

}  // namespace VELMOR_FILE_SCOPE
