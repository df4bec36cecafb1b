// Program stages: what each program keyword stores in the stage's program record, their errors, the
// stage-lighting predicates, and the lookup of GLSL source pairs over a memory file system.

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/decls/DeclManagerLocal.h"
#include "renderer/classic/programs/ARBProgramTable.h"
#include "renderer/classic/shadowmaps/GLSLProgramRecord.h"
#include "renderer/images/ImageManager.h"
#include "renderer/images/ImageStorage.h"
#include "renderer/materials/GlslSource.h"
#include "renderer/materials/Material.h"
#include "renderer/system/RenderSystemLocal.h"
#include "support/DeclFixture.h"
#include "support/FakeFileSystem.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// One material for RunCases to declare, look up and judge. The name is both the declaration's name
// in the shared file and the tag on failure messages, so it must be unique within one run. The
// body carries its own outer braces.
struct ProgramCase {
	const char *name;
	std::string body;
	const char *warning; // a warning the parse must print, null for none at all, "" for any
	bool defaulted;
	// Runs only when the material did not default, so the cases that expect a failed parse pass
	// null here.
	std::function<void(const kaMaterial &)> check;
};

// Gives null both when GetStage returns none and when the stage holds no program record. Checks
// that read several fields assert on it first; "missingprogram" expects the null itself.
const newShaderStage_t *Program(const kaMaterial &m, int stage = 0) {
	const shaderStage_t *s = m.GetStage(stage);
	return s != nullptr ? s->newStage : nullptr;
}

// Program parms store register indices, not values, so an expected number has to be read back
// through the material. A failed lookup is not fatal here: it returns -1234, which no check
// expects, so the caller's comparison fails as well.
float ProgramConstant(const kaMaterial &m, int reg) {
	float value = -1234.0f;
	EXPECT_TRUE(m.GetConstantRegisterValue(reg, value)) << "register " << reg;
	return value;
}

// Appends the running index straight to the line, so every name differs: "shaderParm u" with count
// 2 gives "shaderParm u0 1" and "shaderParm u1 1". A line that starts with "shaderTexture" gets an
// image name as its value instead of a number. This lets the limit cases fail on the count and not
// on a malformed entry.
std::string Repeat(const std::string &line, int count) {
	std::string out;
	for (int i = 0; i < count; i++) {
		out += line + std::to_string(i) + (line.find("shaderTexture") == 0 ? " _white\n" : " 1\n");
	}
	return out;
}

// Replaces three pieces of global state around each test: the device configuration, the image
// storage with the images made on it, and the ARB program table. SetUp and TearDown have to stay
// in step, since whatever one leaves behind is seen by the next test in the process.
class MaterialProgramTest : public DeclFixture {
protected:
	void SetUp() override {
		DeclFixture::SetUp();
		R_InstallMaterialDeclAllocator();
		savedConfig = glConfig;
		// The cleared configuration offers no ARB programs, while isInitialized still reports a
		// context. The "arbonly" case needs both halves: the variant gets its id, yet is marked as
		// not valid.
		glConfig = glDeviceConfig_s{};
		glConfig.isInitialized = true;
		// Selected before the images are initialised and dropped only after they are shut down in
		// TearDown, so the images never outlive the storage chosen for them.
		R_SelectImageStorage(&R_RecordingImageStorage());
		// Earlier tests may have named "_ambient" and others as file images in the shared registry;
		// the intrinsic images must be the first of their names.
		globalImages->Shutdown();
		globalImages->Init();
		// The table keeps its entries between lookups, so a name loaded by another test would
		// otherwise be found instead of added, and the count checks would be off.
		R_ResetARBProgramTableForTest();
	}
	void TearDown() override {
		// The base goes first, while the images and the changed configuration are still in place;
		// the images follow, then the storage, then the saved configuration.
		DeclFixture::TearDown();
		globalImages->Shutdown();
		R_SelectImageStorage(nullptr);
		glConfig = savedConfig;
		R_ResetARBProgramTableForTest();
	}
	// Joins all cases into one material file, initialises the declaration manager once, then looks
	// the materials up one at a time. Clearing the output before each lookup ties the warnings to
	// that one material, which relies on the text being parsed by FindMaterial and not already by
	// Init.
	void RunCases(const std::vector<ProgramCase> &cases) {
		std::string file;
		for (const ProgramCase &c : cases) {
			file += std::string(c.name) + "\n" + c.body + "\n";
		}
		// The file must exist before Init, which is where the manager learns the names.
		Put("materials/p.mtr", file);
		declManagerLocal.Init();
		for (const ProgramCase &c : cases) {
			Common().Clear();
			const kaMaterial *m = declManagerLocal.FindMaterial(c.name);
			// Fatal, so it leaves RunCases and skips the remaining cases; the other expectations
			// let the loop go on.
			ASSERT_NE(m, nullptr) << c.name;
			EXPECT_EQ(m->IsDefaulted(), c.defaulted) << c.name << "\n" << Common().Output();
			// An empty warning string matches neither branch, so such a case may print anything or
			// nothing.
			if (c.warning != nullptr && c.warning[0] != '\0') {
				EXPECT_TRUE(Common().Warned(c.warning)) << c.name << "\n" << Common().WarningLines();
			} else if (c.warning == nullptr) {
				EXPECT_TRUE(Common().warnings.empty()) << c.name << "\n" << Common().WarningLines();
			}
			if (c.check && !m->IsDefaulted()) {
				SCOPED_TRACE(c.name);
				// A fatal assertion inside the check returns from that lambda only, so the next
				// case still runs. The trace above supplies the case name that the assertions in
				// the lambda do not print.
				c.check(*m);
			}
		}
	}
	glDeviceConfig_s savedConfig;
};

// Each row is one material. Rows that must fail name the exact warning and expect a defaulted
// material; rows that must parse read the record back. The limits are tested from both sides for
// shader parms: 32 are accepted and 33 refused, while 17 shader textures exceed their limit of 16.
TEST_F(MaterialProgramTest, ProgramKeywordsFillTheStageRecord) {
	// The program and its MD5R variant exist, as in a game folder a server reads.
	Put("glprogs/test.vfp", "!!ARBvp1.0\nEND\n");
	// The variant's name is the program's name with "md5r" in front, which is the name the
	// "arbonly" check searches the table for.
	Put("glprogs/md5rtest.vfp", "!!ARBvp1.0\nEND\n");
	RunCases({
	    {"vp8", "{ { program a.vfp\n vertexParm 8 time } }", "bad vertexParm number", true, nullptr},
	    {"fpbad", "{ { fragmentParm x time } }", "bad fragmentParm number", true, nullptr},
	    {"fmbad", "{ { fragmentMap 9 _white } }", "bad fragmentMap number", true, nullptr},
	    {"vp2", "{ { glslProgram p\n vertexParm 2 time\n } }", nullptr, false,
	     [](const kaMaterial &m) {
		     const newShaderStage_t *p = Program(m);
		     ASSERT_NE(p, nullptr);
		     // The count is the highest index used plus one, not the number of lines: a lone
		     // vertexParm 2 gives 3.
		     EXPECT_EQ(p->numVertexParms, 3);
		     for (int c = 0; c < 4; c++) {
			     // A single expression fills all four components. Register 0 is the one "time"
			     // reads.
			     EXPECT_EQ(p->vertexParms[2][c], 0) << c;
		     }
	     }},
	    {"vptwo", "{ { glslProgram p\n vertexParm 1 parm0 , parm1\n fragmentParm 0 time , 2 , 3\n } }", nullptr,
	     false,
	     [](const kaMaterial &m) {
		     const newShaderStage_t *p = Program(m);
		     ASSERT_NE(p, nullptr);
		     EXPECT_EQ(p->numVertexParms, 2);
		     // Here parm0 is read from register 1 and parm1 from register 2, so these are indices
		     // compared directly and not constants.
		     EXPECT_EQ(p->vertexParms[1][0], 1);
		     EXPECT_EQ(p->vertexParms[1][1], 2);
		     // With two or three values given, the rest are filled from 0, 0, 0, 1: the third
		     // component becomes 0 and the fourth 1. Only a single value is repeated across the
		     // four.
		     EXPECT_EQ(ProgramConstant(m, p->vertexParms[1][2]), 0.0f);
		     EXPECT_EQ(ProgramConstant(m, p->vertexParms[1][3]), 1.0f);
		     EXPECT_EQ(p->numFragmentParms, 1);
		     EXPECT_EQ(ProgramConstant(m, p->fragmentParms[0][1]), 2.0f);
		     EXPECT_EQ(ProgramConstant(m, p->fragmentParms[0][2]), 3.0f);
		     // The fragment parm names three values, so just the fourth is filled in, again with
		     // 1.
		     EXPECT_EQ(ProgramConstant(m, p->fragmentParms[0][3]), 1.0f);
	     }},
	    // Numeric text the lexer did not type as a number is index 0.
	    {"vpquoted", "{ { glslProgram p\n vertexParm \"5\" time\n } }", nullptr, false,
	     [](const kaMaterial &m) { EXPECT_EQ(Program(m)->numVertexParms, 1); }},
	    {"kinds", "{ { glslProgram p\n shaderParm a lightOrigin\n shaderParm b LOCALLIGHTORIGIN\n"
	              " shaderParm c 0.5, 1\n shaderParm d gaussianSampleWeights2\n shaderParm e time , 1 , 2 , 3\n"
	              " shaderParm abcdefghijklmnopqrstuvwxyz0123456789 diffuse\n } }",
	     nullptr, false,
	     [](const kaMaterial &m) {
		     const newShaderStage_t *p = Program(m);
		     ASSERT_NE(p, nullptr);
		     ASSERT_EQ(p->numShaderParms, 6);
		     EXPECT_STREQ(p->shaderParmNames[0], "a");
		     // Both spellings, lightOrigin and the upper-case LOCALLIGHTORIGIN, lead to kind 1, so
		     // the match ignores case.
		     EXPECT_EQ(p->shaderParmKinds[0], 1);
		     EXPECT_EQ(p->shaderParmKinds[1], 1);
		     // Kind 0 is a parm made of expressions. Its component count is what the text gave, 2
		     // for "0.5, 1", and is kept apart from the registers.
		     EXPECT_EQ(p->shaderParmKinds[2], 0);
		     EXPECT_EQ(p->shaderParmComponents[2], 2);
		     EXPECT_EQ(ProgramConstant(m, p->shaderParmRegisters[2][0]), 0.5f);
		     EXPECT_EQ(ProgramConstant(m, p->shaderParmRegisters[2][1]), 1.0f);
		     // A named built-in value is told by its kind alone and has no components.
		     EXPECT_EQ(p->shaderParmKinds[3], 32);
		     EXPECT_EQ(p->shaderParmComponents[3], 0);
		     EXPECT_EQ(p->shaderParmComponents[4], 4);
		     EXPECT_EQ(p->shaderParmRegisters[4][0], 0);
		     // Names are cut to 31 characters without an error: the 26 letters and the first five
		     // digits remain. Two longer names that share those 31 characters would be stored
		     // alike.
		     EXPECT_STREQ(p->shaderParmNames[5], "abcdefghijklmnopqrstuvwxyz01234");
		     EXPECT_EQ(p->shaderParmKinds[5], 15);
		     EXPECT_TRUE(p->glslShareable);
		     EXPECT_STREQ(p->glslProgramName, "p");
	     }},
	    {"parmfirst", "{ { shaderParm a lightOrigin\n glslProgram p } }",
	     "shaderParm specified before glslProgram in material 'parmfirst'", true, nullptr},
	    {"texfirst", "{ { shaderTexture a _white\n glslProgram p } }",
	     "shaderTexture specified before glslProgram in material 'texfirst'", true, nullptr},
	    {"parms33", "{ { glslProgram p\n" + Repeat("shaderParm u", 33) + "} }",
	     "material 'parms33' exceeded MAX_GLSL_SHADER_PARMS", true, nullptr},
	    {"parms32", "{ { glslProgram p\n" + Repeat("shaderParm u", 32) + "} }", nullptr, false,
	     [](const kaMaterial &m) { EXPECT_EQ(Program(m)->numShaderParms, 32); }},
	    {"textures17", "{ { glslProgram p\n" + Repeat("shaderTexture s", 17) + "} }",
	     "material 'textures17' exceeded shaderTexture limit (16)", true, nullptr},
	    {"noparmname", "{ { glslProgram p\n shaderParm\n } }", "missing shaderParm name in material 'noparmname'",
	     true, nullptr},
	    {"noparmvalue", "{ { glslProgram p\n shaderParm u\n } }",
	     "missing shaderParm value for 'u' in material 'noparmvalue'", true, nullptr},
	    {"notexname", "{ { glslProgram p\n shaderTexture\n } }", "missing shaderTexture name in material 'notexname'",
	     true, nullptr},
	    {"noteximage", "{ { glslProgram p\n shaderTexture s nearest clamp\n } }",
	     "missing shaderTexture image for 's' in material 'noteximage'", true, nullptr},
	    {"nofmimage", "{ { glslProgram p\n fragmentMap 0 nearest\n } }",
	     "missing fragmentMap image in material 'nofmimage'", true, nullptr},
	    {"textures", "{ { glslProgram p\n shaderTexture amb nearest ambientNormalMap\n"
	                 " shaderTexture fall lightfalloffImage\n shaderTexture img linear textures/t\n"
	                 " shaderTexture vol volumeMap zeroclamp textures/v\n } }",
	     "", false,
	     [](const kaMaterial &m) {
		     const newShaderStage_t *p = Program(m);
		     ASSERT_NE(p, nullptr);
		     ASSERT_EQ(p->numShaderTextures, 4);
		     // A built-in image name sets a kind of its own and still stores an image, here the
		     // shared "_ambient". The filter word before the name is kept beside it.
		     EXPECT_EQ(p->shaderTextureKinds[0], 3);
		     ASSERT_NE(p->shaderTextureImages[0], nullptr);
		     EXPECT_EQ(p->shaderTextureImages[0], globalImages->GetImage("_ambient"));
		     EXPECT_EQ(p->shaderTextureFilters[0], TF_NEAREST);
		     // The text gives no repeat mode, so the stage takes the one the image already has.
		     // Comparing with the image and with TR_CLAMP shows both where the value comes from
		     // and what it is.
		     EXPECT_EQ(p->shaderTextureRepeats[0], p->shaderTextureImages[0]->repeat);
		     EXPECT_EQ(p->shaderTextureRepeats[0], TR_CLAMP);
		     // This kind stores no image at all, so code that reads the record must look at the
		     // kind before it follows the image pointer.
		     EXPECT_EQ(p->shaderTextureKinds[1], 1);
		     EXPECT_EQ(p->shaderTextureImages[1], nullptr);
		     EXPECT_EQ(p->shaderTextureFilters[1], TF_DEFAULT);
		     EXPECT_EQ(p->shaderTextureKinds[2], 0);
		     ASSERT_NE(p->shaderTextureImages[2], nullptr);
		     EXPECT_STREQ(p->shaderTextureImages[2]->GetName(), "textures/t");
		     EXPECT_EQ(p->shaderTextureFilters[2], TF_LINEAR);
		     EXPECT_EQ(p->shaderTextureRepeats[2], p->shaderTextureImages[2]->repeat);
		     // The volumeMap and zeroclamp words come before the image name and both take effect:
		     // one on the image's cube kind, the other on the stage's repeat mode.
		     EXPECT_EQ(p->shaderTextureImages[3]->cubeFiles, CF_VOLUME);
		     EXPECT_EQ(p->shaderTextureRepeats[3], TR_CLAMP_TO_ZERO);
	     }},
	    {"maps", "{ { glslProgram p\n fragmentMap 1 textures/bump\n fragmentMap 0 textures/diffuse\n"
	             " fragmentMap 3 cubeMap nearest normalCubeMap\n fragmentMap 4 dsdt nopicmip textures/d\n } }",
	     "", false,
	     [](const kaMaterial &m) {
		     const newShaderStage_t *p = Program(m);
		     ASSERT_NE(p, nullptr);
		     // As with the parms, the count is the highest slot plus one. The text fills slots 1,
		     // 0, 3 and 4 in that order, giving 5, and slot 2 stays a null hole that a loop over
		     // the maps must skip.
		     EXPECT_EQ(p->numFragmentMaps, 5);
		     // Neither line names a usage: map 1 still comes out as a bump map, and map 0 as
		     // default.
		     EXPECT_EQ(p->fragmentMaps[1]->usage, TD_BUMP);
		     EXPECT_EQ(p->fragmentMaps[0]->usage, TD_DEFAULT);
		     EXPECT_EQ(p->fragmentMapKinds[3], 4);
		     // The normalCubeMap word resolves to the image manager's own image, not to a file of
		     // that name.
		     EXPECT_EQ(p->fragmentMaps[3], globalImages->normalCubeMapImage);
		     EXPECT_EQ(p->fragmentMaps[2], nullptr);
		     // The dsdt word makes the image a bump map whatever its slot, and nopicmip clears the
		     // permission to scale it down.
		     EXPECT_EQ(p->fragmentMaps[4]->usage, TD_BUMP);
		     EXPECT_FALSE(p->fragmentMaps[4]->allowDownSize);
	     }},
	    {"twoglsl", "{ { glslProgram p\n glslProgram q } }",
	     "multiple glslProgram declarations in material 'twoglsl'", true, nullptr},
	    {"noglsl", "{ { glslProgram\n } }", "missing glslProgram name in material 'noglsl'", true, nullptr},
	    {"longglsl", "{ { glslProgram " + std::string(300, 'g') + " } }", nullptr, false,
	     [](const kaMaterial &m) { EXPECT_EQ(std::string(Program(m)->glslProgramName), std::string(255, 'g')); }},
	    {"custom", "{ { blend bumpmap\n map _flat } { blend diffusemap\n map _white }"
	               " { glslProgram p\n customLighting\n megaTexture mega.mega } }",
	     nullptr, false,
	     [](const kaMaterial &m) {
		     // Custom lighting does not rule out the stock path: the bump and diffuse stages
		     // beside the program stage keep the stock interaction and shadow receiver predicates
		     // true as well.
		     EXPECT_TRUE(m.HasCustomGLSLLighting());
		     EXPECT_TRUE(m.HasActiveCustomGLSLLighting(nullptr));
		     EXPECT_TRUE(m.HasActiveStockLightingInteractions(nullptr));
		     EXPECT_TRUE(m.CanUseStockShadowMapReceiverForCustomGLSLLighting(nullptr));
		     // None of the three stages counts as ambient, the custom lighting stage included,
		     // although it has no blend keyword of its own.
		     EXPECT_EQ(m.GetNumAmbientStages(), 0);
	     }},
	    // The built-in "test.vfp" pair keeps its fixed ids loaded or not; the MD5R variant is appended and
	    // named slot + 51 once its file is read in an initialised context, yet nothing is valid without
	    // ARB programs in the context.
	    {"arbonly", "{ { program test.vfp\n vertexParm 0 time\n fragmentMap 0 _white\n map _white } }", nullptr,
	     false,
	     [](const kaMaterial &m) {
		     ASSERT_NE(Program(m), nullptr);
		     // The one name "test.vfp" fills both ids, 10 for the vertex half and 14 for the
		     // fragment half.
		     EXPECT_EQ(Program(m)->vertexProgram, 10);
		     EXPECT_EQ(Program(m)->fragmentProgram, 14);
		     EXPECT_FALSE(R_IsARBProgramValid(ARB_VERTEX_PROGRAM_TARGET, 10));
		     bool variant = false;
		     // The variant is searched by name because its slot depends on how many entries the
		     // table holds. For slot i the id is i + 51, and the stage must carry that same
		     // number.
		     for (int i = 0; i < R_NumARBPrograms(); i++) {
			     if (std::string(progs[i].fileName) == "md5rtest.vfp") {
				     variant = true;
				     EXPECT_EQ(progs[i].programId, static_cast<uint32_t>(i + 51));
				     EXPECT_EQ(Program(m)->md5rVertexProgram, i + 51);
				     EXPECT_FALSE(progs[i].valid);
				     EXPECT_STREQ(progs[i].failureReason, "GL_VERTEX_PROGRAM_ARB not available");
			     }
		     }
		     // Without this flag a missing variant would pass unnoticed, since the expectations
		     // inside the loop would never run.
		     EXPECT_TRUE(variant);
	     }},
	    // An image named again with another cube kind draws the default image instead of failing the parse.
	    {"cubeconflict", "{ { glslProgram p\n shaderTexture a cubeMap textures/cc\n shaderTexture b textures/cc\n } }",
	     "image 'textures/cc' is referenced with conflicting cube map states in material 'cubeconflict'", false,
	     [](const kaMaterial &m) {
		     // The first use decides the cube kind of the image and keeps it; only the later,
		     // conflicting use is given the default image.
		     EXPECT_EQ(Program(m)->shaderTextureImages[0]->cubeFiles, CF_NATIVE);
		     EXPECT_EQ(Program(m)->shaderTextureImages[1], globalImages->defaultImage);
	     }},
	    {"stagecubeconflict", "{ { cubeMap textures/cd } { map textures/cd } }",
	     "image 'textures/cd' is referenced with conflicting cube map states in material 'stagecubeconflict'", false,
	     [](const kaMaterial &m) { EXPECT_EQ(m.GetStage(1)->texture.image, globalImages->defaultImage); }},
	    {"missingprogram", "{ { program\n map _white } }", nullptr, false,
	     [](const kaMaterial &m) { EXPECT_EQ(Program(m), nullptr); }},
	});
	// Runs here because it needs the images and configuration the fixture has set up.
	EXPECT_TRUE(R_MaterialCustomGLSLReceiverHelperSelfTest());
}

// No program file is put in place, so each lookup returns 0, but the entries are still added.
// "glow.vfp" adds a vertex entry, "GLOW.vp" finds that same one, and the fragment target adds a
// second, hence first + 2.
TEST_F(MaterialProgramTest, TheARBProgramTableFindsByNameWithoutExtensionAndCase) {
	const int first = R_NumARBPrograms();
	EXPECT_EQ(R_FindARBProgram(ARB_VERTEX_PROGRAM_TARGET, "glow.vfp"), 0u);
	EXPECT_EQ(R_FindARBProgram(ARB_VERTEX_PROGRAM_TARGET, "GLOW.vp"), 0u);
	EXPECT_EQ(R_FindARBProgram(ARB_FRAGMENT_PROGRAM_TARGET, "glow.vfp"), 0u);
	EXPECT_EQ(R_NumARBPrograms(), first + 2);
	// A missing MD5R variant file is not even added.
	EXPECT_EQ(R_FindMD5RVertexProgramForStageProgram("glow.vfp"), 0);
	// Empty and null names are accepted, return 0 and, as the count below shows, add no entry.
	EXPECT_EQ(R_FindMD5RVertexProgramForStageProgram(""), 0);
	EXPECT_EQ(R_FindMD5RVertexProgramForStageProgram(nullptr), 0);
	EXPECT_EQ(R_NumARBPrograms(), first + 2);
}

/*
==============================================================
	GLSL source pairs
==============================================================
*/

struct LookupCase {
	const char *name;
	// The only files that exist during the case, each written with its own path as its text.
	std::vector<const char *> files;
	// The result needs both halves of a pair, while found is true once some source for the name
	// exists. "lonely" has three vertex sources and no fragment source, so its result is false and
	// found is true.
	bool result;
	bool found;
	// On failure the expected paths are "kept", the value the test seeds, because the lookup must
	// not touch them.
	const char *vertexPath;
	const char *fragmentPath;
};

// The rows fix the order of the search. "blur.glsl" prefers the glslvp and glslfp pair and falls
// back to vs and fs. "_retained/" in lower case gives the built-in pair even when files of that
// name exist, while "_Retained/" reads the files. A null name behaves like an empty one.
TEST(GlslSourceTest, NamesFindTheirSourcePairs) {
	const std::vector<LookupCase> cases = {
	    {"glprogs/crt.fs", {"glprogs/crt.vs", "glprogs/crt.fs"}, true, true, "glprogs/crt.vs", "glprogs/crt.fs"},
	    {"underwater", {"glprogs/underwater.vs", "glprogs/underwater.fs"}, true, true, "glprogs/underwater.vs",
	     "glprogs/underwater.fs"},
	    {"blur.glsl", {"glprogs/blur.vs", "glprogs/blur.fs", "glprogs/blur.glslvp", "glprogs/blur.glslfp"}, true,
	     true, "glprogs/blur.glslvp", "glprogs/blur.glslfp"},
	    {"blur.glsl", {"glprogs/blur.vs", "glprogs/blur.fs"}, true, true, "glprogs/blur.vs", "glprogs/blur.fs"},
	    {"foo.VP", {"glprogs/foo.VP", "glprogs/foo.fp"}, true, true, "glprogs/foo.VP", "glprogs/foo.fp"},
	    {"glprogs\\sub\\bar.vs", {"glprogs/sub/bar.vs", "glprogs/sub/bar.fs"}, true, true, "glprogs/sub/bar.vs",
	     "glprogs/sub/bar.fs"},
	    // Doubled extensions are tried before the base name's pairs.
	    {"crt.fs", {"glprogs/crt.fs.vs", "glprogs/crt.fs.fs", "glprogs/crt.vp", "glprogs/crt.fp"}, true, true,
	     "glprogs/crt.fs.vs", "glprogs/crt.fs.fs"},
	    {"_Retained/modelResolve",
	     {"glprogs/_Retained/modelResolve.vs", "glprogs/_Retained/modelResolve.fs"},
	     true, true, "glprogs/_Retained/modelResolve.vs", "glprogs/_Retained/modelResolve.fs"},
	    {"_retained/modelResolve",
	     {"glprogs/_retained/modelResolve.vs", "glprogs/_retained/modelResolve.fs"},
	     true, true, "builtin:retained/modelResolve.vp", "builtin:retained/modelResolve.fp"},
	    {"lonely", {"glprogs/lonely.vs", "glprogs/lonely.glslvp", "glprogs/lonely.vp"}, false, true, "kept", "kept"},
	    {"nothing", {}, false, false, "kept", "kept"},
	    {nullptr, {"glprogs/.vs", "glprogs/.fs"}, true, true, "glprogs/.vs", "glprogs/.fs"},
	    {"", {"glprogs/.vp", "glprogs/.fp"}, true, true, "glprogs/.vp", "glprogs/.fp"},
	};
	for (const LookupCase &c : cases) {
		SCOPED_TRACE(c.name != nullptr ? c.name : "(null)");
		// A new file system for each case keeps one case's files from satisfying the next lookup.
		FakeFileSystem fs;
		for (const char *file : c.files) {
			fs.AddFile(file, std::string("// ") + file + "\n");
		}
		kaFileSystem *saved = fileSystem;
		fileSystem = &fs;
		// The seeds tell untouched from written: paths must survive a failed lookup, whereas the
		// stale texts and the -1 lengths must be overwritten even then.
		kaStr vertexPath = "kept";
		kaStr fragmentPath = "kept";
		kaStr vertexText = "stale";
		kaStr fragmentText = "stale";
		int vertexLength = -1;
		int fragmentLength = -1;
		// Starts as the opposite of what is expected, so a lookup that never writes it fails the
		// case.
		bool found = !c.found;
		const bool result = R_FindGLSLSourcePair(c.name, vertexPath, fragmentPath, vertexText, fragmentText,
		                                         &vertexLength, &fragmentLength, &found);
		// Restored before the expectations and before the local file system goes out of scope; the
		// global would otherwise point at a destroyed object.
		fileSystem = saved;
		EXPECT_EQ(result, c.result);
		EXPECT_EQ(found, c.found);
		EXPECT_STREQ(vertexPath.c_str(), c.vertexPath);
		EXPECT_STREQ(fragmentPath.c_str(), c.fragmentPath);
		// Also holds after a failure, where the text is empty and the length must be 0.
		EXPECT_EQ(vertexLength, vertexText.Length());
		EXPECT_EQ(fragmentLength, fragmentText.Length());
		if (!result) {
			EXPECT_STREQ(vertexText.c_str(), "");
			EXPECT_STREQ(fragmentText.c_str(), "");
		} else if (std::string(c.vertexPath).rfind("builtin:", 0) == 0) {
			// Built-in sources have no file text to compare with, so their lengths are pinned; a
			// change to either source has to change its number here.
			EXPECT_EQ(vertexLength, 123);
			EXPECT_EQ(fragmentLength, 305);
		} else {
			// Since each file contains its own path, this shows that the text came from the file
			// whose path was reported.
			EXPECT_EQ(std::string(vertexText.c_str()), "// " + std::string(c.vertexPath) + "\n");
			EXPECT_EQ(std::string(fragmentText.c_str()), "// " + std::string(c.fragmentPath) + "\n");
		}
	}
	// The folder prefix is recognised in any case and left as written; a path without it gets
	// "glprogs/" in front. Backslashes become slashes in both.
	EXPECT_STREQ(RB_NormalizeGLSLPath("GLPROGS\\a.vs").c_str(), "GLPROGS/a.vs");
	EXPECT_STREQ(RB_NormalizeGLSLPath("a\\b.vs").c_str(), "glprogs/a/b.vs");
}

// A program file past the limit is refused by each of the three program readers with one warning
// naming it, and takes the missing program's path; one at the limit is read whole.
TEST(ProgramTextLimitTest, EveryProgramReaderRefusesATextPastTheLimit) {
	ScopedFakeCommon scoped;
	// The limit itself is still allowed; one byte more is the first length refused.
	for (const int length : {R_MAX_PROGRAM_TEXT, R_MAX_PROGRAM_TEXT + 1}) {
		SCOPED_TRACE(length);
		const bool refused = length > R_MAX_PROGRAM_TEXT;
		// Two slashes, length - 3 filler characters and a newline add up to exactly length, and
		// the whole text is one comment line.
		const std::string text = "//" + std::string(size_t(length) - 3, 'x') + "\n";
		// The table keeps what it loaded: each length has a program name of its own.
		const std::string arb = "big" + std::to_string(length) + ".fp";
		FakeFileSystem fs;
		for (const std::string &file : {std::string("glprogs/big.vs"), std::string("glprogs/big.fs"), "glprogs/" + arb}) {
			fs.AddFile(file.c_str(), text);
		}
		kaFileSystem *saved = fileSystem;
		fileSystem = &fs;
		// Cleared for each length, so the output and warnings counted below belong to this round
		// only.
		scoped.fake.Clear();

		kaStr vertexPath, fragmentPath, vertexText, fragmentText;
		EXPECT_EQ(R_FindGLSLSourcePair("big", vertexPath, fragmentPath, vertexText, fragmentText), !refused);
		// A refused source leaves the text empty and not cut off at the limit.
		EXPECT_EQ(vertexText.Length(), refused ? 0 : length);
		std::string read;
		EXPECT_EQ(RB_ReadGLSLSource("glprogs/big.fs", read), !refused);
		EXPECT_EQ(read.size(), refused ? 0u : size_t(length));
		// The returned id is not examined; whether the table took the file is read from the
		// printed "File not found" line, which must appear exactly when the length is past the
		// limit.
		R_FindARBProgram(ARB_FRAGMENT_PROGRAM_TARGET, arb.c_str());
		const std::string out = scoped.fake.Output();
		EXPECT_EQ(out.find("glprogs/" + arb + ": File not found\n") != std::string::npos, refused) << out;
		// The warnings are read from the fake console and need no file system, so the global is
		// put back first.
		fileSystem = saved;

		const std::string warnings = scoped.fake.WarningLines();
		for (const std::string &file : {std::string("glprogs/big.vs"), std::string("glprogs/big.fs"), "glprogs/" + arb}) {
			const std::string warning = "program file '" + file + "' is " + std::to_string(length) +
			                            " bytes, more than the 1048576 a program may have: not loaded";
			size_t n = 0;
			// Counts the occurrences instead of testing for one, so a warning printed twice by a
			// single reader is caught. Each search restarts one character past the last match.
			for (size_t at = warnings.find(warning); at != std::string::npos; at = warnings.find(warning, at + 1)) {
				n++;
			}
			// The pair lookup and the single reader each ask once for the fragment source.
			EXPECT_EQ(n, refused ? (file == "glprogs/big.fs" ? 2u : 1u) : 0u) << file << "\n" << warnings;
		}
	}
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
