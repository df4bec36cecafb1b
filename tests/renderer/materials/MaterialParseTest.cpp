// The material text parser: global keywords, stages, what the parse derives afterwards, hostile
// texts, and the demo game's own materials.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/cvars/CVarSystem.h"
#include "engine/decls/DeclManagerLocal.h"
#include "engine/decls/DeclTable.h"
#include "lib/text/Lexer.h"
#include "renderer/grid/Cinematic.h"
#include "renderer/images/ImageManager.h"
#include "renderer/materials/Material.h"
#include "renderer/materials/MaterialParseData.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/world/view/ViewRecords.h"
#include "support/DeclFixture.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// Four entries over one period, so phase 0.25 lands on the second entry: sin 1, cos 0. RunCases
// puts both tables ahead of its materials.
const char *const tables = "table sinTable { { 0, 1, 0, -1 } }\ntable cosTable { { 1, 0, -1, 0 } }\n";

// One material and what its parse must give. The name is also the declaration's name in the shared
// file, so it must be unique within one list, and the body brings its own braces.
struct ParseCase {
	const char *name;
	std::string body;
	const char *warning; // a warning the parse must print, null for none at all, "" for any
	bool defaulted;
	// Runs after the warning checks and may be null when the flag and the warning say enough.
	std::function<void(const kaMaterial &)> check;
};

class MaterialParseTest : public DeclFixture {
protected:
	void SetUp() override {
		DeclFixture::SetUp();
		// A registry of its own: earlier tests leave the process's one holding images, its default
		// image among them, which stages would then point at.
		savedImages = globalImages;
		globalImages = &images;
		R_InstallMaterialDeclAllocator();
	}
	// Puts back the process-wide settings a test may have changed. The image registry is restored
	// last, so the base teardown still runs with this fixture's images in place.
	void TearDown() override {
		if (cvarSystem != nullptr) {
			cvarSystem->SetCVarInteger("com_makingBuild", 0);
		}
		glConfig.hasNonPowerOfTwo = false;
		DeclFixture::TearDown();
		globalImages = savedImages;
	}
	kaImageManager images;
	kaImageManager *savedImages = nullptr;
	const kaMaterial *Find(const std::string &name) { return declManagerLocal.FindMaterial(name.c_str()); }
	// The low byte of the draw state holds the blend factors. For an additive stage the state is
	// 0x120 and this gives 0x20.
	static int Low(const shaderStage_t *stage) { return stage->drawStateBits & 0xff; }
	// A missing stage or image gives an empty name, so a comparison fails with a message instead
	// of dereferencing null.
	static std::string ImageOf(const shaderStage_t *stage) {
		return stage != nullptr && stage->texture.image != nullptr ? stage->texture.image->GetName() : "";
	}
// Parses every case from one file, then checks each with its own warnings.
	void RunCases(const std::vector<ParseCase> &cases) {
	std::string file = tables;
	for (const ParseCase &c : cases) {
		file += std::string(c.name) + "\n" + c.body + "\n";
	}
	Put("materials/m.mtr", file);
	declManagerLocal.Init();
	for (const ParseCase &c : cases) {
		// A material is parsed when it is first looked up, so clearing right before Find leaves
		// just this case's output to check.
		Common().Clear();
		const kaMaterial *m = Find(c.name);
		// A fatal assertion returns from RunCases only, which skips the remaining cases but not
		// the rest of the calling test.
		ASSERT_NE(m, nullptr) << c.name;
		EXPECT_EQ(m->IsDefaulted(), c.defaulted) << c.name << "\n" << Common().Output();
		// An empty warning string enters neither branch, so such a case may print anything or
		// nothing.
		if (c.warning != nullptr && c.warning[0] != '\0') {
			EXPECT_TRUE(Common().Warned(c.warning)) << c.name << "\n" << Common().WarningLines();
		} else if (c.warning == nullptr) {
			EXPECT_TRUE(Common().warnings.empty()) << c.name << "\n" << Common().WarningLines();
		}
		if (c.check) {
			// The checks are lambdas shared by form, so the trace is what names the failing
			// material.
			SCOPED_TRACE(c.name);
			c.check(*m);
		}
	}
}

	// False both when the register is not constant and when its value differs. The comparison is
	// exact.
	static bool Constant(const kaMaterial &m, int reg, float expected) {
		float value = 0.0f;
		return m.GetConstantRegisterValue(reg, value) && value == expected;
	}
};


TEST_F(MaterialParseTest, GlobalAndStageEdgeCases) {
	// Many of the checks below capture this lambda by reference, so it has to stay alive until
	// RunCases returns.
	const auto stage = [](const kaMaterial &m, int i) { return m.GetStage(i); };
	std::string manyStages = "{\n";
	// One stage more than the limit of 256.
	for (int i = 0; i < 257; i++) {
		manyStages += "{ map _white }\n";
	}
	manyStages += "}";
	std::vector<ParseCase> cases = {
	    {"empty", "{ }", nullptr, false,
	     [](const kaMaterial &m) {
		     // With no stages at all the material still counts as translucent. Its no-shadows flag
		     // is derived, which is why the explicit flag stays clear.
		     EXPECT_EQ(m.Coverage(), COVERAGE_TRANSLUCENT);
		     EXPECT_EQ(m.GetSort(), 4.0f);
		     EXPECT_TRUE(m.GetMaterialFlags() & MTL_NO_SHADOWS);
		     EXPECT_FALSE(m.GetMaterialFlags() & MTL_EXPLICIT_NO_SHADOWS);
		     EXPECT_FALSE(m.AllowOverlays());
		     EXPECT_EQ(m.GetNumStages(), 0);
		     EXPECT_EQ(m.GetEditorAlpha(), 0.5f);
	     }},
	    {"implicitflat", "{ { blend diffusemap\n map textures/d } }", nullptr, false,
	     [&](const kaMaterial &m) {
		     // Only the diffuse stage is written. The parser adds a flat bump stage and places it
		     // ahead.
		     ASSERT_EQ(m.GetNumStages(), 2);
		     EXPECT_EQ(stage(m, 0)->lighting, STAGE_BUMP);
		     EXPECT_EQ(ImageOf(stage(m, 0)), "_flat");
		     EXPECT_EQ(stage(m, 0)->texture.image->usage, TD_BUMP);
		     EXPECT_EQ(stage(m, 1)->lighting, STAGE_DIFFUSE);
		     EXPECT_EQ(stage(m, 1)->texture.image->usage, TD_DIFFUSE);
		     EXPECT_EQ(m.Coverage(), COVERAGE_OPAQUE);
		     EXPECT_EQ(m.GetSort(), 0.0f);
		     // 0x1 is the solid default and 0x2 is added because the material is opaque. The
		     // additive case further down keeps just 0x1.
		     EXPECT_EQ(m.GetContentFlags(), 0x3);
		     EXPECT_EQ(stage(m, 0)->drawStateBits, 0x20100);
		     EXPECT_EQ(stage(m, 1)->drawStateBits, 0x20100);
		     EXPECT_EQ(m.GetNumAmbientStages(), 0);
		     EXPECT_TRUE(m.AllowOverlays());
	     }},
	    // A bump stage alone gets a white diffuse stage as well.
	    {"implicitwhite", "{ bumpmap textures/n }", nullptr, false,
	     [&](const kaMaterial &m) {
		     ASSERT_EQ(m.GetNumStages(), 2);
		     EXPECT_EQ(ImageOf(stage(m, 1)), "_white");
		     EXPECT_EQ(stage(m, 1)->texture.image->repeat, TR_REPEAT);
	     }},
	    {"sightclip", "{ sightClip }", nullptr, false,
	     [](const kaMaterial &m) { EXPECT_EQ(m.GetContentFlags(), 0x10001); }},
	    {"offsetname", "{ polygonOffset name\n sort decal }", nullptr, false,
	     [](const kaMaterial &m) {
		     // A word that is not a number reads as offset 0, yet the keyword still sets the
		     // polygon offset flag. With no word at all, as in the next case, the offset is 1.
		     EXPECT_EQ(m.GetPolygonOffset(), 0.0f);
		     EXPECT_TRUE(m.GetMaterialFlags() & MTL_POLYGON_OFFSET);
		     EXPECT_EQ(m.GetSort(), 2.0f);
	     }},
	    {"offsetalone", "{ polygonOffset\n }", nullptr, false,
	     [](const kaMaterial &m) {
		     EXPECT_EQ(m.GetPolygonOffset(), 1.0f);
		     EXPECT_EQ(m.GetSort(), 2.0f); // translucent with an offset
	     }},
	    {"add", "{ { blend add\n map _white } }", nullptr, false,
	     [&](const kaMaterial &m) {
		     EXPECT_EQ(m.Coverage(), COVERAGE_TRANSLUCENT);
		     EXPECT_EQ(Low(stage(m, 0)), 0x20);
		     // The blend byte 0x20 plus 0x100. The opaque and perforated stages in this list show
		     // 0x20100, so a translucent stage lacks the 0x20000 bit.
		     EXPECT_EQ(stage(m, 0)->drawStateBits, 0x120);
		     EXPECT_EQ(m.GetContentFlags(), 0x1); // no opaque bit
	     }},
	    {"addusage", "{ { blend add\n map textures/glow } }", nullptr, false,
	     [&](const kaMaterial &m) { EXPECT_EQ(stage(m, 0)->texture.image->usage, TD_DEFAULT); }},
	    {"filter", "{ { blend filter\n map textures/f } }", nullptr, false,
	     [&](const kaMaterial &m) {
		     EXPECT_EQ(m.Coverage(), COVERAGE_TRANSLUCENT);
		     EXPECT_EQ(Low(stage(m, 0)), 0x03);
	     }},
	    {"customblend", "{ { blend GL_dst_alpha, GL_ONE_MINUS_SRC_COLOR\n map a } }", nullptr, false,
	     [&](const kaMaterial &m) {
		     // The factor names are matched without regard to case, as the mixed spelling in the
		     // text shows.
		     EXPECT_EQ(Low(stage(m, 0)), 0x47);
		     EXPECT_EQ(m.Coverage(), COVERAGE_TRANSLUCENT);
	     }},
	    {"badblend", "{ { blend GL_TWO, GL_ONE map a } }", "unknown blend mode 'GL_TWO' in material 'badblend'", true,
	     nullptr},
	    {"capture", "{ { map _currentRender } }", nullptr, false,
	     [&](const kaMaterial &m) {
		     // Reading the current render moves a material without a sort of its own to sort 100.
		     // The two cases that follow, one with an explicit sort and one with
		     // needCurrentRender, are left where they were.
		     EXPECT_EQ(m.GetSort(), 100.0f);
		     EXPECT_EQ(m.Coverage(), COVERAGE_TRANSLUCENT);
		     // The coverage step had already run: the opaque bit and editor alpha stay.
		     EXPECT_EQ(m.GetContentFlags(), 0x3);
		     EXPECT_EQ(m.GetEditorAlpha(), 1.0f);
		     EXPECT_EQ(stage(m, 0)->drawStateBits, 0); // sort 100 gets no depth bits
	     }},
	    {"capturesky", "{ sort portalSky { map _currentRender } }", nullptr, false,
	     [](const kaMaterial &m) {
		     EXPECT_EQ(m.GetSort(), 1.0f);
		     EXPECT_EQ(m.Coverage(), COVERAGE_OPAQUE);
	     }},
	    {"captureneeded", "{ needCurrentRender { map _currentRender } }", nullptr, false,
	     [](const kaMaterial &m) { EXPECT_EQ(m.GetSort(), 0.0f); }},
	    {"decalrows", "{ decalInfo 10 5 ( 1 1 1 1 ) ( 0 0 0 0 ) }", nullptr, false,
	     [](const kaMaterial &m) {
		     // Ten seconds become 10000 milliseconds. No comma follows the 10, so the fade keeps
		     // its default 0.1 and the rest passes without a warning. With the comma, as in the
		     // next case, the 5 is taken as the fade and the '(' is left over as an unknown
		     // keyword.
		     EXPECT_EQ(m.GetDecalStayMilliseconds(), 10000);
		     EXPECT_FLOAT_EQ(m.GetDecalFade(), 0.1f);
	     }},
	    {"decalcomma", "{ decalInfo 10, 5 ( 1 1 1 1 ) ( 0 0 0 0 ) }", "unknown general material parameter '('", true,
	     nullptr},
	    {"decalfade", "{ decalInfo 2.5, 5 }", nullptr, false,
	     [](const kaMaterial &m) {
		     // The stay time may be fractional: 2.5 seconds are 2500 milliseconds, and the value
		     // after the comma is the fade.
		     EXPECT_EQ(m.GetDecalStayMilliseconds(), 2500);
		     EXPECT_FLOAT_EQ(m.GetDecalFade(), 5.0f);
	     }},
	    {"turbulenttable", "{ deform turbulent sinTable 0.01 time * 0.2 10 }", nullptr, false,
	     [](const kaMaterial &m) {
		     EXPECT_EQ(m.Deform(), DFRM_TURBULENT);
		     // The table is looked up by name, and the assertion guards the GetName call below.
		     ASSERT_NE(m.GetDeformDecl(), nullptr);
		     EXPECT_STRCASEEQ(m.GetDeformDecl()->GetName(), "sinTable");
	     }},
	    {"baddeform", "{ deform wobble }", "Bad deform type 'wobble'", true, nullptr},
	    {"sprite", "{ deform sprite }", nullptr, false,
	     [](const kaMaterial &m) {
		     EXPECT_EQ(m.Deform(), DFRM_SPRITE);
		     // Nothing in the text asks for two-sided drawing; the sprite deform brings it along.
		     EXPECT_EQ(m.GetCullType(), CULL_TWO_SIDED);
	     }},
	    {"orderonegroup",
	     "{ { map a } { blend bumpmap map b } { blend diffusemap map c } { blend bumpmap map d } "
	     "{ blend specularmap map e } }",
	     nullptr, false,
	     [&](const kaMaterial &m) {
		     ASSERT_EQ(m.GetNumStages(), 5);
		     // The written order is a b c d e. The plain stage leads, both bump stages come next
		     // in their written order, then diffuse, then specular.
		     const char *order[] = {"a", "b", "d", "c", "e"};
		     for (int i = 0; i < 5; i++) {
			     EXPECT_EQ(ImageOf(stage(m, i)), order[i]) << i;
		     }
	     }},
	    {"orderspecularfirst", "{ { blend specularmap map e } { blend bumpmap map b } { blend diffusemap map c } }",
	     nullptr, false,
	     [&](const kaMaterial &m) {
		     ASSERT_EQ(m.GetNumStages(), 3);
		     EXPECT_EQ(ImageOf(stage(m, 0)), "b");
		     EXPECT_EQ(ImageOf(stage(m, 1)), "c");
		     EXPECT_EQ(ImageOf(stage(m, 2)), "e");
	     }},
	    {"ordertwogroups",
	     "{ { blend bumpmap map b } { blend specularmap map e } { blend bumpmap map d } { blend diffusemap map c } }",
	     nullptr, false,
	     [&](const kaMaterial &m) {
		     ASSERT_EQ(m.GetNumStages(), 4);
		     // This list opens with a bump stage and the second bump starts a group of its own.
		     // Each group is ordered alone, so specular e stays ahead of bump d.
		     const char *order[] = {"b", "e", "d", "c"};
		     for (int i = 0; i < 4; i++) {
			     EXPECT_EQ(ImageOf(stage(m, i)), order[i]) << i;
		     }
	     }},
	    {"toomanystages", manyStages, "material 'toomanystages' exceeded 256 stages", true, nullptr},
	    {"usages", "{ { blend bumpmap map b } { blend diffusemap map c } { blend specularmap map e } }", nullptr,
	     false,
	     [&](const kaMaterial &m) {
		     // The stage's blend kind picks the usage its image is registered with.
		     EXPECT_EQ(stage(m, 0)->texture.image->usage, TD_BUMP);
		     EXPECT_EQ(stage(m, 1)->texture.image->usage, TD_DIFFUSE);
		     EXPECT_EQ(stage(m, 2)->texture.image->usage, TD_SPECULAR);
	     }},
	    {"alphafuncalone", "{ { alphaFunc\n map a } }", nullptr, false,
	     [&](const kaMaterial &m) {
		     const shaderStage_t *s = stage(m, 0);
		     EXPECT_TRUE(s->hasAlphaTest);
		     EXPECT_EQ(s->alphaFunc, 0x204);
		     // alphaFunc without a word takes a default function and a constant threshold of 0.5,
		     // and the alpha test alone makes the material perforated.
		     EXPECT_TRUE(Constant(m, s->alphaTestRegister, 0.5f));
		     EXPECT_EQ(m.Coverage(), COVERAGE_PERFORATED);
		     EXPECT_EQ(s->drawStateBits, 0x20100);
	     }},
	    {"alphafuncless", "{ { alphaFunc less\n alphaTest 0.25\n map a } }", nullptr, false,
	     [&](const kaMaterial &m) {
		     EXPECT_EQ(stage(m, 0)->alphaFunc, 0x201); // alphaTest keeps a function already set
		     EXPECT_TRUE(Constant(m, stage(m, 0)->alphaTestRegister, 0.25f));
	     }},
	    {"alphafuncodd", "{ { alphaFunc sideways\n map a } }", "unknown alphaFunc 'sideways' in material", false,
	     nullptr},
	    {"scrollthenscale", "{ { map a\n scroll time, 0\n scale 2, 2 } }", nullptr, false,
	     [&](const kaMaterial &m) {
		     const textureStage_t &t = stage(m, 0)->texture;
		     ASSERT_TRUE(t.hasMatrix);
		     // The scroll put the time register straight into the translation. The scale that
		     // follows changes the diagonal and leaves the translation alone, so it is still
		     // register 0 with no multiplication.
		     EXPECT_EQ(t.matrix[0][2], 0); // the time register itself, not scaled
		     EXPECT_TRUE(Constant(m, t.matrix[0][0], 2.0f));
		     EXPECT_TRUE(Constant(m, t.matrix[1][1], 2.0f));
		     EXPECT_TRUE(Constant(m, t.matrix[0][1], 0.0f));
		     EXPECT_TRUE(Constant(m, t.matrix[1][2], 0.0f));
	     }},
	    {"rotate", "{ { map a\n rotate time } }", nullptr, false,
	     [&](const kaMaterial &m) {
		     const textureStage_t &t = stage(m, 0)->texture;
		     ASSERT_TRUE(t.hasMatrix);
		     const materialOp_t *ops = m.GetOps();
		     // A rotation looks up the sine and the cosine table once each, and the matrix entries
		     // are built from these two results.
		     int tableOps = 0;
		     for (int i = 0; i < m.GetNumOps(); i++) {
			     tableOps += ops[i].type == OP_TYPE_TABLE ? 1 : 0;
		     }
		     EXPECT_EQ(tableOps, 2);
		     // At time 0.25 the four-entry tables give sin 1 and cos 0.
		     std::vector<float> r(m.GetNumRegisters());
		     const float parms[12] = {};
		     m.EvaluateStageRegisters(0, r.data(), parms, 0.25f);
		     // The rotation turns about the texture's centre. With sin 1 and cos 0 the first row
		     // is 0, -1, and 0.5 - 0.5 * 0 + 0.5 * 1 = 1; the second row's translation is 0.5 -
		     // 0.5 * 1 - 0.5 * 0 = 0.
		     EXPECT_FLOAT_EQ(r[t.matrix[0][0]], 0.0f);
		     EXPECT_FLOAT_EQ(r[t.matrix[0][1]], -1.0f);
		     EXPECT_FLOAT_EQ(r[t.matrix[0][2]], 1.0f);
		     EXPECT_FLOAT_EQ(r[t.matrix[1][0]], 1.0f);
		     EXPECT_FLOAT_EQ(r[t.matrix[1][2]], 0.0f);
	     }},
	    {"centerscaleshear", "{ { map a\n centerScale parm0, parm1\n shear 0.5, 0 } }", nullptr, false,
	     [&](const kaMaterial &m) {
		     const textureStage_t &t = stage(m, 0)->texture;
		     std::vector<float> r(m.GetNumRegisters());
		     // parm0 = 2 and parm1 = 4 are the scales. Scaling about the centre gives translations
		     // 0.5 - 0.5 * 2 = -0.5 and 0.5 - 0.5 * 4 = -1.5.
		     const float parms[12] = {2.0f, 4.0f};
		     m.EvaluateStageRegisters(0, r.data(), parms, 0.0f);
		     // centerScale [[2,0,-0.5],[0,4,-1.5]] then shear [[1,0.5,-0.25],[0,1,0]].
		     EXPECT_FLOAT_EQ(r[t.matrix[0][0]], 2.0f);
		     // The later matrix is multiplied in on the right: 2 * 0.5 = 1 here, and 2 * -0.25 -
		     // 0.5 = -1 for the translation below.
		     EXPECT_FLOAT_EQ(r[t.matrix[0][1]], 1.0f);
		     EXPECT_FLOAT_EQ(r[t.matrix[0][2]], -1.0f);
		     EXPECT_FLOAT_EQ(r[t.matrix[1][1]], 4.0f);
		     EXPECT_FLOAT_EQ(r[t.matrix[1][2]], -1.5f);
	     }},
	    {"nomips", "{ { map a\n nomips } }", nullptr, false,
	     [&](const kaMaterial &m) { EXPECT_EQ(stage(m, 0)->texture.image->imageFlags, 0u); }},
	    {"lights/usage", "{ { map a } }", nullptr, false,
	     [&](const kaMaterial &m) { EXPECT_EQ(stage(m, 0)->texture.image->usage, TD_LIGHT); }},
	    {"_retained/blend", "{ { blend blend\n map a } }", nullptr, false,
	     [&](const kaMaterial &m) { EXPECT_EQ(stage(m, 0)->drawStateBits & 0x40000, 0x40000); }},
	    {"_retained/add", "{ { blend add\n map a } }", nullptr, false,
	     [&](const kaMaterial &m) { EXPECT_EQ(stage(m, 0)->drawStateBits & 0x40000, 0); }},
	    {"repeats", "{ zeroclamp { map a } alphazeroclamp { map b } { map c\n alphazeroclamp } clamp { map d } }",
	     nullptr, false,
	     [&](const kaMaterial &m) {
		     // A global repeat word holds for the stages written after it until the next one
		     // replaces it. Stage c's own word overrides the global one.
		     EXPECT_EQ(stage(m, 0)->texture.image->repeat, TR_CLAMP_TO_ZERO);
		     EXPECT_EQ(stage(m, 1)->texture.image->repeat, TR_CLAMP_TO_ZERO);
		     EXPECT_EQ(stage(m, 2)->texture.image->repeat, TR_CLAMP_TO_ZERO_ALPHA);
		     EXPECT_EQ(stage(m, 3)->texture.image->repeat, TR_CLAMP);
	     }},
	    {"noimage", "{ { blend add } }", "material 'noimage' had stage with no image", false, nullptr},
	    {"programcontent", "{ { glslProgram foo\n shaderParm x 1 } }", nullptr, false,
	     [&](const kaMaterial &m) {
		     // A stage that carries a program may lack an image without a warning. The noimage
		     // case just above, with neither, gets one.
		     ASSERT_NE(stage(m, 0)->newStage, nullptr);
		     EXPECT_EQ(stage(m, 0)->texture.image, nullptr);
	     }},
	    // The blocks are read, not skipped: an unknown entry defaults the material.
	    {"pbrunknown", "{ pbr { albedo a { nested } } { map a } }", "unknown PBR parameter 'albedo'", true,
	     [](const kaMaterial &m) { EXPECT_FALSE(m.Pbr().hasPBR); }},
	    {"probeunknown", "{ velMorSpecularProbe { cube c } { map a } }", "unknown velMorSpecularProbe parameter 'cube'",
	     true, [](const kaMaterial &m) { EXPECT_FALSE(m.SpecularProbe().present); }},
	    {"twosidedlit", "{ twoSided diffusemap d }", nullptr, false,
	     [](const kaMaterial &m) {
		     // twoSided on a lit material keeps front culling and asks for back sides to be
		     // created, while the unlit sprite above really is two-sided.
		     EXPECT_EQ(m.GetCullType(), CULL_FRONT);
		     EXPECT_TRUE(m.ShouldCreateBackSides());
	     }},
	    {"texgens", "{ { map a\n texGen reflect } { map b\n screen } }",
	     "material 'texgens' has multiple stages with a texgen", false, nullptr},
	    {"badtexgen", "{ { map a\n texGen sideways } }", "bad texGen 'sideways' in material badtexgen", true, nullptr},
	    {"unknownstage", "{ { map a\n frobnicate } }", "unknown token 'frobnicate' in material 'unknownstage'", true,
	     nullptr},
	    {"unknownglobal", "{ frobnicate 3 water }", "unknown general material parameter 'frobnicate' in 'unknownglobal'",
	     true, [](const kaMaterial &m) {
		     // The default definition: one blended stage of the default image.
		     EXPECT_EQ(m.GetNumStages(), 1);
		     // The words after the unknown keyword leave no trace: the contents come from the
		     // default definition and not from the water that follows.
		     EXPECT_EQ(m.GetContentFlags() & 0x4, 0);
	     }},
	    {"sortnames", "{ sort almostNearest }", nullptr, false,
	     [](const kaMaterial &m) { EXPECT_EQ(m.GetSort(), 6.0f); }},
	    {"sortnumber", "{ sort 3.5 }", nullptr, false, [](const kaMaterial &m) { EXPECT_EQ(m.GetSort(), 3.5f); }},
	    {"sortmissing", "{ sort\n }", "missing sort parameter", true, nullptr},
	    {"mirror", "{ mirror }", nullptr, false,
	     [](const kaMaterial &m) {
		     // mirror alone sets the sort, marks the subview and makes a material without stages
		     // opaque, where the empty one above is translucent.
		     EXPECT_EQ(m.GetSort(), -4.0f);
		     EXPECT_TRUE(m.HasSubview());
		     EXPECT_EQ(m.Coverage(), COVERAGE_OPAQUE);
	     }},
	    {"subviewstage", "{ { mirrorRenderMap 256 128 } }", nullptr, false,
	     [&](const kaMaterial &m) {
		     // A render map stage is filled by a subview, so it has a size and screen texture
		     // coordinates but no image, and no warning about that.
		     EXPECT_TRUE(m.HasSubview());
		     EXPECT_EQ(stage(m, 0)->texture.width, 256);
		     EXPECT_EQ(stage(m, 0)->texture.texgen, TEXGEN_SCREEN);
		     EXPECT_EQ(stage(m, 0)->texture.image, nullptr);
	     }},
	    {"portaldistance", "{ portalDistanceNear 100 }", nullptr, false,
	     [](const kaMaterial &m) { EXPECT_EQ(m.portalImage, globalImages->blackImage); }},
	    {"decalmacro", "{ DECAL_MACRO }", nullptr, false,
	     [](const kaMaterial &m) {
		     EXPECT_EQ(m.GetSort(), 2.0f);
		     EXPECT_EQ(m.GetContentFlags(), 0);
		     EXPECT_TRUE(m.GetMaterialFlags() & MTL_EXPLICIT_NO_SHADOWS);
	     }},
	    {"shorthandempty", "{ diffusemap }", "diffusemap expects an image program in 'shorthandempty'", false, nullptr},
	    {"guisurf", "{ guisurf entity2 }", nullptr, false,
	     [](const kaMaterial &m) {
		     EXPECT_EQ(m.GetEntityGui(), 2);
		     EXPECT_FALSE(m.AllowOverlays()); // translucent
	     }},
	    {"spectrum", "{ spectrum 99999999999 }", nullptr, false,
	     [](const kaMaterial &m) { EXPECT_EQ(m.GetSpectrum(), 2147483647); }},
	    {"colours", "{ { map a\n color 0.1, parm1, 0.3, 0.4\n rgb 0.5 } }", nullptr, false,
	     [&](const kaMaterial &m) {
		     const shaderStage_t *s = stage(m, 0);
		     // color sets four registers and the later rgb replaces the first three, so parm1's
		     // green is gone while alpha keeps 0.4.
		     EXPECT_TRUE(Constant(m, s->colorRegisters[0], 0.5f));
		     EXPECT_TRUE(Constant(m, s->colorRegisters[2], 0.5f));
		     EXPECT_TRUE(Constant(m, s->colorRegisters[3], 0.4f));
	     }},
	    {"missingcomma", "{ { map a\n color 1 1, 1, 1 } }", "", true, nullptr},
	    {"videoleak", "{ { videomap x\n frobnicate } }", "unknown token 'frobnicate'", true, nullptr},
	    {"cinematics", "{ { videomap loop v\n soundmap waveform } }", nullptr, false,
	     [&](const kaMaterial &m) {
		     ASSERT_NE(stage(m, 0)->texture.cinematic, nullptr);
		     EXPECT_EQ(stage(m, 0)->texture.cinematic->AnimationLength(), -1); // the later soundmap replaced it
		     EXPECT_EQ(stage(m, 0)->texture.image, nullptr);
	     }},
	    {"fontname", "{ { map fonts/english/bigchars.fontdat } }", nullptr, false,
	     [&](const kaMaterial &m) { EXPECT_EQ(ImageOf(stage(m, 0)), "fonts/english/bigchars"); }},
	    {"specialnames", "{ { map ambientNormalMap } { map DepthTexture } }", nullptr, false,
	     [&](const kaMaterial &m) {
		     EXPECT_EQ(ImageOf(stage(m, 0)), "_ambient");
		     EXPECT_EQ(ImageOf(stage(m, 1)), "_currentDepth");
		     // One of these two special images lifts the sort to 100, just as _currentRender does
		     // above.
		     EXPECT_EQ(m.GetSort(), 100.0f);
	     }},
	};
	RunCases(cases);
}

TEST_F(MaterialParseTest, BuildAndDeviceInputsReachTheStages) {
	// The nomips word sets the image flag under this cvar. The same text gave flags 0 in the
	// previous test, where the cvar was off.
	cvarSystem->SetCVarInteger("com_makingBuild", 1);
	glConfig.hasNonPowerOfTwo = true;
	std::vector<ParseCase> cases = {
	    {"nomips", "{ { map a\n nomips } }", nullptr, false,
	     [](const kaMaterial &m) { EXPECT_EQ(m.GetStage(0)->texture.image->imageFlags, 1u); }},
	    {"pot", "{ { map a\n texGen potCorrection } }", nullptr, false,
	     [](const kaMaterial &m) { EXPECT_EQ(m.GetStage(0)->texture.texgen, TEXGEN_EXPLICIT); }},
	};
	RunCases(cases);
	// The device's ability is read during the parse and not at draw time, so the material has to
	// be loaded again before the change shows.
	glConfig.hasNonPowerOfTwo = false;
	Put("materials/m.mtr", "pot2 { { map a\n texGen potCorrection } }\n");
	declManagerLocal.ReloadFile("materials/m.mtr", true);
	EXPECT_EQ(Find("pot2")->GetStage(0)->texture.texgen, TEXGEN_POT_CORRECTION);
}

// Texts that end where the declaration manager would never cut them: the parse meets the end of
// its text inside a keyword.
TEST_F(MaterialParseTest, TextsEndingInsideAKeywordDefault) {
	// These materials are allocated and parsed directly, because the manager cuts its files into
	// whole declarations and would not hand over such texts.
	declManagerLocal.Init();
	struct Case {
		std::string text;
		const char *warning;
	} cases[] = {
	    {"{ deform turbulent", "deform particle missing particle name"},
	    {"{ { map a", nullptr},
	    {"{ { videomap v", nullptr},
	    {"{ sky", nullptr},
	    {"", nullptr},
	    {std::string("{ \x01\x02 \xff\xfe ") + std::string(1, '\0') + " water }", nullptr},
	};
	for (const Case &c : cases) {
		kaDecl *decl = declManagerLocal.AllocateDecl(DECL_MATERIAL);
		kaMaterial *m = static_cast<kaMaterial *>(decl);
		Common().Clear();
		// The length is passed along with the pointer, so the text with a NUL inside reaches the
		// parser whole and does not end at the NUL.
		EXPECT_FALSE(m->Parse(c.text.c_str(), static_cast<int>(c.text.size()))) << c.text;
		// A null warning here means that the output is not checked, unlike in ParseCase, where
		// null forbids warnings.
		if (c.warning != nullptr && c.warning[0] != '\0') {
			EXPECT_TRUE(Common().Warned(c.warning)) << Common().WarningLines();
		}
		EXPECT_EQ(m->GetState(), DECL_STATE_DEFAULTED) << c.text;
		// The test owns both the declaration and its record. The record is unhooked before
		// FreeData and the destructor run, and is deleted last.
		kaDeclBase *record = decl->base;
		decl->base = nullptr;
		decl->FreeData();
		delete decl;
		delete record;
	}
}

TEST_F(MaterialParseTest, HostileTextsDefaultOrWarnAndNeverCrash) {
	// 4001 characters, longer than the image name limit that several cases below run into.
	const std::string longProgram = "a" + std::string(4000, 'b');
	std::string threeHundred = "{\n";
	for (int i = 0; i < 300; i++) {
		threeHundred += "{ map _white }\n";
	}
	threeHundred += "}";
	std::string constants = "{ { map a\n rgba 0";
	for (int i = 1; i <= 5000; i++) {
		constants += " + " + std::to_string(i) + ".5 * time";
		// A new rgba starts after every 200 terms. One unbroken sum would trip the nesting limit
		// first, and this case is after the expression limits.
		if (i % 200 == 0) {
			constants += "\n rgba 0";
		}
	}
	constants += " } }";
	// Explicit brackets nest here; the chain below reaches the same limit without any, through
	// right grouping alone.
	std::string deep = "{ { map a\n rgb " + std::string(100000, '(') + "1" + std::string(100000, ')') + " } }";
	std::string chain = "{ { map a\n rgb 1";
	for (int i = 0; i < 1000000; i++) {
		chain += " + 1";
	}
	chain += " } }";
	std::vector<ParseCase> cases = {
	    {"threehundred", threeHundred, "exceeded 256 stages", true, nullptr},
	    {"constants", constants, "MAX_EXPRESSION", true, nullptr},
	    {"deep", deep, "expression nested too deeply in material 'deep'", true, nullptr},
	    {"chain", chain, "expression nested too deeply in material 'chain'", true, nullptr},
	    {"sortnan", "{ sort nan }", nullptr, false, [](const kaMaterial &m) { EXPECT_EQ(m.GetSort(), 0.0f); }},
	    {"sortinf", "{ sort inf }", nullptr, false, [](const kaMaterial &m) { EXPECT_EQ(m.GetSort(), 0.0f); }},
	    {"sorthuge", "{ sort 1e300 }", nullptr, false, [](const kaMaterial &m) { EXPECT_EQ(m.GetSort(), 0.0f); }},
	    {"decalhuge", "{ decalInfo 1e30 }", nullptr, false,
	     [](const kaMaterial &m) { EXPECT_EQ(m.GetDecalStayMilliseconds(), 2147483647); }},
	    {"decalnegative", "{ decalInfo -1e30 }", nullptr, false,
	     [](const kaMaterial &m) { EXPECT_EQ(m.GetDecalStayMilliseconds(), -2147483647 - 1); }},
	    {"fallofflong", "{ lightFalloffImage " + longProgram + " }", "image name too long in material 'fallofflong'",
	     false, [](const kaMaterial &m) { EXPECT_EQ(m.LightFalloffImage(), nullptr); }},
	    {"falloffprogram", "{ lightFalloffImage makeIntensity( " + longProgram + " ) }",
	     "image name too long in material 'falloffprogram'", false, nullptr},
	    {"portallong", "{ portalImage " + longProgram + "\n}", "image name too long in material 'portallong'", false,
	     [](const kaMaterial &m) { EXPECT_EQ(m.GetPortalImageName(), nullptr); }},
	    {"editorlong", "{ qer_editorimage " + longProgram + "\n}", nullptr, false,
	     [](const kaMaterial &m) { EXPECT_NO_THROW(m.GetEditorImage()); }},
	    {"shorthandlong", "{ diffusemap addnormals( " + std::string(2000, 'n') + ", b ) }", nullptr, true, nullptr},
	    {"videothenunknown", "{ { videomap x\n unknownThing } }", "unknown token 'unknownThing'", true, nullptr},
	    {"passwd", "{ { map ../../etc/passwd } }", nullptr, false,
	     [](const kaMaterial &m) {
		     // Registered under its name; no file outside the game's folders is read for it.
		     ASSERT_NE(m.GetStage(0)->texture.image, nullptr);
		     // An empty source name means that no file was loaded for the image.
		     EXPECT_EQ(m.GetStage(0)->texture.image->loadedSourceName.Length(), 0);
	     }},
	    {"brokenprogram", "{ { map add( a, { blend add } } }", nullptr, true, nullptr},
	    {"guidedeep", "{ guide g" + std::string(100000, '(') + " }", nullptr, true, nullptr},
	};
	// In RunCases a null warning demands silence. A case that defaults is sure to print something,
	// so its null is turned into the empty string that accepts any output.
	for (ParseCase &c : cases) {
		if (c.warning == nullptr && c.defaulted) {
			// Defaulted without a named warning: whatever the lexer said is fine.
			c.warning = "";
		}
	}
	RunCases(cases);
}

// The stages whose colours are constants get one block, evaluated once; anything that reads
// per-draw input gets none.
TEST_F(MaterialParseTest, ConstantBlocksFollowWhatTheRegistersRead) {
	// Each of these has one value whatever is drawn, including the folded sum, the table at a
	// fixed phase and the video size.
	const char *constant[] = {"0.25",         "fragmentPrograms", "POTCorrectionX", "POTCorrectionY",
	                          "VideoWidth",   "VideoHeight",      "0.5 * 3 + 1",    "( 1 == 1 ) && ( 2 > 3 )",
	                          "sinTable[ 0.25 ]", "IsMultiplayer"};
	// What counts is which registers are read and not the result: time * 0 + 1 is always 1, yet it
	// still gets no block.
	const char *perDraw[] = {"time",   "parm0",        "parm11",     "global0",   "global7",
	                         "DecalLife", "DecalSpawn", "VertexRandomizer", "sound", "glslPrograms",
	                         "time * 0 + 1", "parm3 + 0.5"};
	std::string file = tables;
	// Materials are named c0, c1 and so on for the constant texts and p0, p1 and so on for the
	// per-draw ones, so a list index leads back to its material.
	for (size_t i = 0; i < std::size(constant); i++) {
		file += "c" + std::to_string(i) + " { { map a\n rgb " + constant[i] + " } }\n";
	}
	for (size_t i = 0; i < std::size(perDraw); i++) {
		file += "p" + std::to_string(i) + " { { map a\n rgb " + perDraw[i] + " } }\n";
	}
	// A stage condition that reads a global rules the block out as well, and so does colored,
	// although its text names no input.
	file += "pIf { { map a\n if ( global2 ) } }\npColored { { map a\n colored } }\n";
	Put("materials/m.mtr", file);
	declManagerLocal.Init();
	const bool saved = r_useConstantMaterials.GetBool();
	r_useConstantMaterials.SetBool(true);
	float parms[12], globals[8];
	for (int i = 0; i < 12; i++) {
		// Nonzero inputs, so a block that wrongly ignored one of them would differ from the live
		// evaluation.
		parms[i] = (i + 1) * 0.125f;
	}
	for (int i = 0; i < 8; i++) {
		globals[i] = (i + 1) * 0.0625f;
	}
	for (size_t i = 0; i < std::size(constant); i++) {
		const kaMaterial *m = Find("c" + std::to_string(i));
		ASSERT_FALSE(m->IsDefaulted()) << constant[i];
		const float *block = m->ConstantRegisters();
		ASSERT_NE(block, nullptr) << constant[i];
		std::vector<float> r(m->GetNumRegisters());
		auto view = std::make_unique<viewDef_s>();
		view->shaderTimeSec = 3.25f;
		for (int g = 0; g < 8; g++) {
			view->request.globalParms[g] = globals[g];
		}
		m->EvaluateRegisters(r.data(), parms, view.get(), nullptr);
		// The predefined registers hold time, parms and globals during an evaluation, so the
		// comparison starts after them.
		for (int reg = EXP_REG_NUM_PREDEFINED; reg < m->GetNumRegisters(); reg++) {
			EXPECT_EQ(block[reg], r[reg]) << constant[i] << " register " << reg;
		}
	}
	for (size_t i = 0; i < std::size(perDraw); i++) {
		const kaMaterial *m = Find("p" + std::to_string(i));
		ASSERT_FALSE(m->IsDefaulted()) << perDraw[i];
		EXPECT_EQ(m->ConstantRegisters(), nullptr) << perDraw[i];
	}
	EXPECT_EQ(Find("pIf")->ConstantRegisters(), nullptr);
	EXPECT_EQ(Find("pColored")->ConstantRegisters(), nullptr);
	// The same material had a block a moment ago, so the cvar is consulted at each request and not
	// at the parse.
	r_useConstantMaterials.SetBool(false);
	EXPECT_EQ(Find("c0")->ConstantRegisters(), nullptr);
	r_useConstantMaterials.SetBool(saved);
}

// The demo game's materials, with its material types and guides, as the declaration manager reads
// them: none warns and none defaults.
TEST_F(MaterialParseTest, EveryDemoMaterialParsesCleanly) {
	const std::string demo = std::string(VELMOR_SOURCE_DIR) + "/demo/basevlq/pak0/";
	// The files keep their relative paths, so the manager finds them in the test folder where it
	// would find them in the game's.
	for (const char *relative : {"materials/console.mtr", "materials/default.mtr", "materials/demo.mtr",
	                             "materials/guis.mtr", "materials/lights.mtr", "materials/tracemodel.mtr",
	                             "materials/wipes.mtr", "materials/types/demo.mtt"}) {
		std::ifstream in(demo + relative, std::ios::binary);
		ASSERT_TRUE(in) << relative;
		Put(relative, std::string(std::istreambuf_iterator<char>(in), {}));
	}
	// Copies the files directly inside each folder. The materials refer to the guides and tables
	// by name, so these have to be there before Init.
	for (const char *folder : {"guides", "tables", "textures/demo"}) {
		for (const std::filesystem::directory_entry &entry : std::filesystem::directory_iterator(demo + folder)) {
			std::ifstream in(entry.path(), std::ios::binary);
			Put(std::string(folder) + "/" + entry.path().filename().string(),
			    std::string(std::istreambuf_iterator<char>(in), {}));
		}
	}
	declManagerLocal.Init();
	Common().Clear();
	const int count = declManagerLocal.GetNumDecls(DECL_MATERIAL);
	// Guards the loop below against passing on an empty list.
	ASSERT_GT(count, 8);
	for (int i = 0; i < count; i++) {
		const kaMaterial *m = declManagerLocal.MaterialByIndex(i, true);
		ASSERT_NE(m, nullptr);
		EXPECT_FALSE(m->IsDefaulted()) << m->GetName();
		// What collision was given before the parser read stages: no demo material names a surface
		// parameter or a cull type but the doorways' area portal, so solid, no surface flags,
		// front-sided; opaque ones now add 0x2.
		const bool portal = kaStr::Icmp(m->GetName(), "textures/demo/areaportal") == 0;
		// The opaque bit is masked out here and checked against the coverage on the next line.
		// Only the area portal has other contents than plain solid.
		EXPECT_EQ(m->GetContentFlags() & ~0x2, portal ? 0x100000 : 0x1) << m->GetName();
		EXPECT_EQ(m->GetContentFlags() & 0x2, m->Coverage() == COVERAGE_TRANSLUCENT ? 0 : 0x2) << m->GetName();
		EXPECT_EQ(m->GetSurfaceFlags(), 0) << m->GetName();
		EXPECT_EQ(m->GetCullType(), CULL_FRONT) << m->GetName();
	}
	// Checked after the loop, since materials are parsed as they are fetched and the warnings of
	// all of them gather until then.
	EXPECT_TRUE(Common().warnings.empty()) << Common().WarningLines();
	EXPECT_TRUE(Find("textures/demo/floor")->HasMaterialTypeMap());
	EXPECT_EQ(Find("textures/demo/floor")->GetContentFlags(), 0x3);
	const kaMaterial *font = Find("fonts/english/bigchars");
	ASSERT_EQ(font->GetNumStages(), 1);
	EXPECT_FALSE(font->GetStage(0)->texture.image->allowDownSize);
	EXPECT_EQ(font->GetSort(), kaMaterial::SS_GUI);
	const kaMaterial *arch = Find("textures/demo/arch");
	EXPECT_GT(arch->GetNumStages(), 2); // the guide's glow stage came in
	// The wipes are black, one fading in as the other fades out with the colour's alpha.
	viewDef_s view;
	// The first four parms act as the colour, with 0.25 as alpha.
	const float parms[12] = {1, 1, 1, 0.25f};
	for (const char *name : {"gfx/wipes/fade", "gfx/wipes/fade_blend"}) {
		SCOPED_TRACE(name);
		const kaMaterial *wipe = Find(name);
		ASSERT_EQ(wipe->GetNumStages(), 1);
		EXPECT_EQ(wipe->GetSort(), kaMaterial::SS_GUI);
		// Evaluation writes the predefined registers too, so the buffer must hold at least that
		// many even if the material reports fewer.
		std::vector<float> registers(size_t(std::max(wipe->GetNumRegisters(), EXP_REG_NUM_PREDEFINED)));
		wipe->EvaluateRegisters(registers.data(), parms, &view, nullptr);
		const int *colour = wipe->GetStage(0)->colorRegisters;
		EXPECT_EQ(registers[size_t(colour[0])], 0.0f);
		// The fade takes the alpha 0.25 as it is and fade_blend takes 1 - 0.25 = 0.75. colour
		// holds register numbers, hence the lookup through registers.
		EXPECT_EQ(registers[size_t(colour[3])], std::strcmp(name, "gfx/wipes/fade") == 0 ? 0.25f : 0.75f);
	}
}

} // namespace

namespace {

// Writes a float as the hex of its bits, so 0.5 becomes 3f000000. Equal text then means the same
// bits, and 0 and -0 differ. The memcpy avoids reading the float through a pointer of another
// type.
std::string Bits(float value) {
	uint32_t word;
	std::memcpy(&word, &value, 4);
	char text[16];
	std::snprintf(text, sizeof(text), "%08x", word);
	return text;
}

// The arguments go through C varargs, so a std::string has to be passed as c_str(). A result is
// cut at 511 characters, which is why long lists are appended piece by piece.
template<class... Args>
std::string Format(const char *format, Args... args) {
	char text[512];
	std::snprintf(text, sizeof(text), format, args...);
	return text;
}

std::string ImageText(const kaImage *image) {
	if (image == nullptr) {
		return "null";
	}
	// Built-in images, whose names start with an underscore, are printed by name alone. Other
	// images also show their filter, repeat, usage and flags.
	if (image->GetName()[0] == '_') {
		return image->GetName();
	}
	return Format("%s:%d:%d:%d:%d:%d:%u", image->GetName(), image->filter, image->repeat, image->usage,
	              image->cubeFiles, image->allowDownSize ? 1 : 0, image->imageFlags);
}

// Three values 1, 2, 3 give "1,2,3", and a count of 0 gives an empty string.
template<class T>
std::string Joined(const T *values, int count) {
	std::string out;
	for (int i = 0; i < count; i++) {
		out += (i > 0 ? "," : "") + std::to_string(values[i]);
	}
	return out;
}

// Joins rows of four with semicolons, so two rows read as "1,2,3,4;5,6,7,8".
std::string Rows(const int32_t (*rows)[4], int count) {
	std::string out;
	for (int i = 0; i < count; i++) {
		out += (i > 0 ? ";" : "") + Joined(rows[i], 4);
	}
	return out;
}

// A stage's program record in the Python model's order.
std::string ProgramText(const newShaderStage_t &p) {
	std::string maps;
	for (int i = 0; i < p.numFragmentMaps; i++) {
		// Kind 0 is the one that carries an image of its own; other kinds print a dash in its
		// place.
		maps += Format("%s%d:%s", i > 0 ? ";" : "", p.fragmentMapKinds[i],
		               p.fragmentMapKinds[i] == 0 ? ImageText(p.fragmentMaps[i]).c_str() : "-");
	}
	std::string parms;
	for (int i = 0; i < p.numShaderParms; i++) {
		parms += Format("%s%s:%d:%d:%s", i > 0 ? ";" : "", p.shaderParmNames[i], p.shaderParmKinds[i],
		                p.shaderParmComponents[i], Joined(p.shaderParmRegisters[i], 4).c_str());
	}
	std::string textures;
	for (int i = 0; i < p.numShaderTextures; i++) {
		// Kind 0 prints the image with its filter and repeat, kinds 1 and 2 print just the filter
		// and repeat, and any other kind is a bare dash.
		const int kind = p.shaderTextureKinds[i];
		std::string source = "-";
		if (kind == 0) {
			source = Format("%s:%d:%d", ImageText(p.shaderTextureImages[i]).c_str(), p.shaderTextureFilters[i],
			                p.shaderTextureRepeats[i]);
		} else if (kind == 1 || kind == 2) {
			source = Format("-:%d:%d", p.shaderTextureFilters[i], p.shaderTextureRepeats[i]);
		}
		textures += Format("%s%s:%d:%s", i > 0 ? ";" : "", p.shaderTextureNames[i], kind, source.c_str());
	}
	return Format("{prog vp=%d:%d fp=%d v=%d:%s f=%d:%s m=%d:%s glsl=%d:%s:%d cl=%d sp=%d:%s st=%d:%s}",
	              p.vertexProgram, p.md5rVertexProgram, p.fragmentProgram, p.numVertexParms,
	              Rows(p.vertexParms, p.numVertexParms).c_str(), p.numFragmentParms,
	              Rows(p.fragmentParms, p.numFragmentParms).c_str(), p.numFragmentMaps, maps.c_str(),
	              p.hasGlslProgram ? 1 : 0, p.glslProgramName, p.glslShareable ? 1 : 0, p.customLighting ? 1 : 0,
	              p.numShaderParms, parms.c_str(), p.numShaderTextures, textures.c_str());
}

// The fields the Python model prints, in its order.
std::string Dump(const kaMaterial &m) {
	// Floats go through Bits, so the comparison with the model is exact. Field order and
	// separators are part of the contract: a change here needs the same change in the Python
	// script.
	std::string out = Format("def=%d f=%x s=%s cov=%d cull=%d back=%d c=%x sf=%x", m.IsDefaulted() ? 1 : 0,
	                         m.GetMaterialFlags(), Bits(m.GetSort()).c_str(), m.Coverage(), m.GetCullType(),
	                         m.ShouldCreateBackSides() ? 1 : 0, m.GetContentFlags(), m.GetSurfaceFlags());
	out += Format(" d=%d:%s:%s", m.Deform(), Joined(m.deformRegisters, 4).c_str(),
	              m.GetDeformDecl() != nullptr ? m.GetDeformDecl()->GetName() : "");
	out += Format(" decal=%d:%s po=%s sp=%d ov=%d pd=%s:%s sub=%d amb=%d ea=%s tg=%s", m.GetDecalStayMilliseconds(),
	              Bits(m.GetDecalFade()).c_str(), Bits(m.GetPolygonOffset()).c_str(), m.GetSpectrum(),
	              m.AllowOverlays() ? 1 : 0, Bits(m.GetPortalDistanceNear()).c_str(),
	              Bits(m.GetPortalDistanceFar()).c_str(), m.HasSubview() ? 1 : 0, m.GetNumAmbientStages(),
	              Bits(m.GetEditorAlpha()).c_str(), Joined(m.texGenRegisters, 3).c_str());
	for (int i = 0; i < m.GetNumStages(); i++) {
		const shaderStage_t *s = m.GetStage(i);
		const textureStage_t &t = s->texture;
		// The two rows of three registers lie one after the other in memory, so they are read as
		// six values from the first.
		const std::string matrix = t.hasMatrix ? Joined(&t.matrix[0][0], 6) : "";
		out += Format(" [L%d dsb=%x tg=%d m=%d:%s col=%s at=%d:%x:%d if=%d vc=%d ia=%d ppo=%s dyn=%d:%d:%d img=%s "
		              "ops=%d+%d regs=%d+%d]",
		              s->lighting, s->drawStateBits, t.texgen, t.hasMatrix ? 1 : 0, matrix.c_str(),
		              Joined(s->colorRegisters, 4).c_str(), s->hasAlphaTest ? 1 : 0, s->alphaFunc, s->alphaTestRegister,
		              s->conditionRegister, s->vertexColor, s->ignoreAlphaTest ? 1 : 0,
		              Bits(s->privatePolygonOffset).c_str(), t.dynamic, t.width, t.height, ImageText(t.image).c_str(),
		              s->firstOp, s->opCount, s->firstRegister, s->registerCount);
		if (s->newStage != nullptr) {
			out += " " + ProgramText(*s->newStage);
		}
	}
	out += " ops=";
	for (int i = 0; i < m.GetNumOps(); i++) {
		const materialOp_t &op = m.GetOps()[i];
		out += Format("%s%d:%d:%d:%d", i > 0 ? ";" : "", op.type, op.a, op.b, op.c);
	}
	out += " regs=";
	// Starts after the predefined registers, which hold no values of the material itself.
	for (int i = EXP_REG_NUM_PREDEFINED; i < m.GetNumRegisters(); i++) {
		out += (i > EXP_REG_NUM_PREDEFINED ? "," : "") + Bits(m.ExpressionRegisters()[i]);
	}
	return out;
}

// Fifty evaluations: each input an exact binary fraction both sides compute alike, each result
// hashed over the registers past the predefined ones.
std::string Hashes(const kaMaterial &m, int number) {
	std::string out;
	auto view = std::make_unique<viewDef_s>();
	std::vector<float> r(m.GetNumRegisters());
	for (int k = 0; k < 50; k++) {
		float parms[12];
		// For number 0 and round 0 this is (0 - 1000) / 64 = -15.625. Dividing a small integer by
		// a power of two is exact, so the model gets the same float from the same formula.
		view->shaderTimeSec = static_cast<float>((number * 131 + k * 37) % 4001 - 1000) / 64.0f;
		for (int j = 0; j < 12; j++) {
			parms[j] = static_cast<float>((number * 7 + k * 13 + j * 29) % 97 - 48) / 16.0f;
		}
		for (int j = 0; j < 8; j++) {
			view->request.globalParms[j] = static_cast<float>((number * 3 + k * 11 + j * 17) % 61 - 30) / 8.0f;
		}
		// Cleared in each round, so no result of the round before can leak into this hash.
		std::fill(r.begin(), r.end(), 0.0f);
		m.EvaluateRegisters(r.data(), parms, view.get(), nullptr);
		// A 64-bit FNV-1a hash over the bytes of each register.
		uint64_t h = 0xcbf29ce484222325ull;
		for (int i = EXP_REG_NUM_PREDEFINED; i < m.GetNumRegisters(); i++) {
			uint32_t word;
			std::memcpy(&word, &r[i], 4);
			// The bytes are taken by shifting, lowest first, so the order does not depend on the
			// machine's memory layout.
			for (int shift = 0; shift < 32; shift += 8) {
				h = (h ^ ((word >> shift) & 0xff)) * 0x100000001b3ull;
			}
		}
		out += Format("%s%016llx", k > 0 ? " " : "", static_cast<unsigned long long>(h));
	}
	return out;
}

// Runs the script and splits its output into lines without their newlines. A failing script is
// reported but not fatal here; the callers' assertion on the line count is what stops the test.
std::vector<std::string> OracleLines(const std::string &script, const std::vector<std::string> &args) {
	const CommandResult r = RunPythonFile(script, args);
	EXPECT_EQ(r.status, 0);
	std::vector<std::string> lines;
	std::istringstream in(r.out);
	for (std::string line; std::getline(in, line);) {
		lines.push_back(line);
	}
	return lines;
}

TEST_F(MaterialParseTest, TwoThousandGeneratedMaterialsAgreeWithThePythonModel) {
	const std::string oracle = std::string(VELMOR_SOURCE_DIR) + "/tests/renderer/materials/material_oracle.py";
	const std::vector<std::string> generated = OracleLines(oracle, {"gen", "104", "2000"});
	std::string file;
	for (const std::string &line : generated) {
		file += line + "\n";
	}
	Put("materials/gen.mtr", file);
	// The model reads the very file the parser reads, so both sides work from the same bytes.
	const std::vector<std::string> expected = OracleLines(oracle, {"dump", PathOf("materials/gen.mtr")});
	ASSERT_EQ(expected.size(), 4000u);
	declManagerLocal.Init();
	// Table ops are dumped with the table's index, so the tables must be numbered here as the
	// model numbers them.
	ASSERT_EQ(declManagerLocal.FindTable("ramp")->Index(), 2);
	int differing = 0;
	// Stops after five differing materials, which keeps the output readable when one fault touches
	// them all.
	for (int i = 0; i < 2000 && differing < 5; i++) {
		const kaMaterial *m = Find("m" + std::to_string(i));
		ASSERT_NE(m, nullptr);
		const std::string dump = "m" + std::to_string(i) + " " + Dump(*m);
		EXPECT_EQ(dump, expected[2 * i]) << generated.size();
		EXPECT_EQ(Hashes(*m, i), expected[2 * i + 1]) << dump;
		differing += dump != expected[2 * i] || Hashes(*m, i) != expected[2 * i + 1] ? 1 : 0;
	}
}

TEST_F(MaterialParseTest, OneThousandGeneratedProgramMaterialsAgreeWithThePythonModel) {
	const std::string oracle = std::string(VELMOR_SOURCE_DIR) + "/tests/renderer/materials/material_oracle.py";
	const std::vector<std::string> generated = OracleLines(oracle, {"genprog", "112", "1000"});
	std::string file;
	for (const std::string &line : generated) {
		file += line + "\n";
	}
	Put("materials/genprog.mtr", file);
	// Laid out as in the test above, two lines for each of the 1000 materials.
	const std::vector<std::string> expected = OracleLines(oracle, {"dump", PathOf("materials/genprog.mtr")});
	ASSERT_EQ(expected.size(), 2000u);
	declManagerLocal.Init();
	int differing = 0;
	int withPrograms = 0;
	for (int i = 0; i < 1000 && differing < 5; i++) {
		const kaMaterial *m = Find("m" + std::to_string(i));
		ASSERT_NE(m, nullptr);
		const std::string dump = "m" + std::to_string(i) + " " + Dump(*m);
		EXPECT_EQ(dump, expected[2 * i]);
		EXPECT_EQ(Hashes(*m, i), expected[2 * i + 1]) << dump;
		differing += dump != expected[2 * i] || Hashes(*m, i) != expected[2 * i + 1] ? 1 : 0;
		// Dump writes "{prog" just for stages with a program record, so this counts the materials
		// that have at least one.
		withPrograms += dump.find("{prog") != std::string::npos ? 1 : 0;
	}
	// The generator must reach the program records, not only their errors.
	EXPECT_GT(withPrograms, 300);
}

} // namespace

namespace {

// Every material that defaults says so once, naming itself and its file, whatever stopped it: a
// text cut short, a NUL byte, a stage text past its buffer, an unbalanced guide, or a nesting too
// deep, whose brackets would each have complained again.
TEST_F(MaterialParseTest, EveryDefaultedMaterialWarnsOnceNamingItselfAndItsFile) {
	const struct {
		const char *name;
		std::string text;
		const char *said;
	} cases[] = {
	    {"openstage", "openstage\n{\n { map a\n", "material 'openstage' in materials/x.mtr is defaulted"},
	    {"openmaterial", "openmaterial\n{\n sort 1\n", "material 'openmaterial' in materials/x.mtr is defaulted"},
	    {"nulbyte", std::string("nulbyte\n{\n { map a\n") + std::string(1, '\0') + " }\n}\n",
	     "material 'nulbyte' in materials/x.mtr is defaulted"},
	    {"shorthandcut", "shorthandcut { diffusemap addnormals( " + std::string(2000, 'n') + ", b ) }",
	     "material 'shorthandcut' in materials/x.mtr is defaulted"},
	    {"guideopen", "guideopen { inlineGuide two( x, 1 }", "material 'guideopen' in materials/x.mtr is defaulted"},
	    {"deep", "deep { { map a\n rgb " + std::string(100000, '(') + "1" + std::string(100000, ')') + " } }",
	     "expression nested too deeply in material 'deep'"},
	    {"deeptable", "deeptable { { map a\n rgb t[ " + std::string(1000, '(') + "1" + std::string(1000, ')') + " ] } }",
	     "expression nested too deeply in material 'deeptable'"},
	};
	// Each case gets a manager of its own: the file is written anew under the same name, and the
	// Shutdown at the end lets the next Init read the new text.
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		// The guide that guideopen calls exists, so what fails there is the open bracket and not
		// the lookup.
		Put("guides/g.guide", "guide two( p, q ) { { map p\n rgb q } }\n");
		// The table exists so that deeptable fails on its brackets and not on an unknown name.
		Put("materials/x.mtr", std::string("table t { { 0, 1 } }\n") + c.text);
		Common().Clear();
		declManagerLocal.Init();
		const kaMaterial *m = Find(c.name);
		ASSERT_NE(m, nullptr);
		EXPECT_TRUE(m->IsDefaulted());
		// Exactly one warning, and the assertion also protects the index 0 used below.
		ASSERT_EQ(Common().warnings.size(), 1u) << Common().WarningLines().substr(0, 2000);
		EXPECT_NE(Common().warnings[0].find(c.said), std::string::npos) << Common().warnings[0];
		// The expected texts for the nesting cases do not mention the file, so it is checked
		// separately for every case.
		EXPECT_NE(Common().warnings[0].find("materials/x.mtr"), std::string::npos) << Common().warnings[0];
		declManagerLocal.Shutdown();
	}
}

// A number that is no finite number keeps the setting's default, with a warning; a render map's
// size is clamped to what the device can hold.
TEST_F(MaterialParseTest, NonFiniteNumbersKeepTheirDefaultsAndRenderMapsClamp) {
	const int savedMax = glConfig.maxTextureSize;
	// A known limit, so the clamped sizes below do not depend on the device. It is read during the
	// parse, so it must be set before RunCases.
	glConfig.maxTextureSize = 4096;
	std::vector<ParseCase> cases = {
	    {"polyinf", "{ polygonOffset 1e999 }", "polygonOffset is not a finite number in material 'polyinf'", false,
	     [](const kaMaterial &m) { EXPECT_EQ(m.GetPolygonOffset(), 1.0f); }},
	    {"privateinf", "{ { map a\n privatePolygonOffset 1e999 } }",
	     "privatePolygonOffset is not a finite number in material 'privateinf'", false,
	     [](const kaMaterial &m) { EXPECT_EQ(m.GetStage(0)->privatePolygonOffset, 1.0f); }},
	    {"nearinf", "{ portalDistanceNear 1e999 }", "portalDistanceNear is not a finite number in material 'nearinf'",
	     false, [](const kaMaterial &m) { EXPECT_EQ(m.GetPortalDistanceNear(), 262144.0f); }},
	    {"farnan", "{ portalDistanceFar nan }", "found 'nan'", false,
	     [](const kaMaterial &m) { EXPECT_EQ(m.GetPortalDistanceFar(), 262144.0f); }},
	    {"fadeinf", "{ decalInfo 1, 1e999 }", "decalInfo fade is not a finite number in material 'fadeinf'", false,
	     [](const kaMaterial &m) { EXPECT_EQ(m.GetDecalFade(), 0.1f); }},
	    {"mirrorhuge", "{ { mirrorRenderMap 99999999 99999999 } }",
	     "mirrorRenderMap 99999999 99999999 in material 'mirrorhuge' is clamped to 4096 4096", false,
	     [](const kaMaterial &m) {
		     // Too large a size comes down to the device limit. The next case goes the other way:
		     // 0 and -5 are raised to 1.
		     EXPECT_EQ(m.GetStage(0)->texture.width, 4096);
		     EXPECT_EQ(m.GetStage(0)->texture.height, 4096);
	     }},
	    {"remotenone", "{ { remoteRenderMap 0 -5 } }", "remoteRenderMap 0 -5 in material 'remotenone' is clamped to 1 1",
	     false, [](const kaMaterial &m) { EXPECT_EQ(m.GetStage(0)->texture.width, 1); }},
	    {"mirrorfits", "{ { mirrorRenderMap 4096 256 } }", nullptr, false,
	     [](const kaMaterial &m) { EXPECT_EQ(m.GetStage(0)->texture.height, 256); }},
	    {"finite", "{ polygonOffset 2\n portalDistanceNear 10\n portalDistanceFar 20\n decalInfo 1, 0.5 }", nullptr,
	     false, [](const kaMaterial &m) {
		     EXPECT_EQ(m.GetPolygonOffset(), 2.0f);
		     EXPECT_EQ(m.GetPortalDistanceFar(), 20.0f);
		     EXPECT_EQ(m.GetDecalFade(), 0.5f);
	     }},
	};
	RunCases(cases);
	// A second lookup finds the material already parsed, so the warning is not repeated.
	for (const char *name : {"polyinf", "nearinf", "fadeinf", "mirrorhuge"}) {
		Common().Clear();
		Find(name);
		EXPECT_TRUE(Common().warnings.empty()) << name;
	}
	glConfig.maxTextureSize = savedMax;
}

// What one parse leaves for the material: its registers, ops and stages, the stages without the
// pointers that differ between two materials.
struct ParsedMaterial {
	bool parsed = false;
	std::vector<float> registers;
	std::vector<int32_t> ops;
	// The stage structs as raw bytes, which covers every field that is not cleared in ParseOne,
	// the image pointers among them.
	std::vector<uint8_t> stages;
};

void ExpectSame(const ParsedMaterial &got, const ParsedMaterial &want) {
	EXPECT_EQ(got.parsed, want.parsed);
	EXPECT_EQ(got.registers, want.registers);
	EXPECT_EQ(got.ops, want.ops);
	// Compared inside EXPECT_TRUE, so a mismatch does not print thousands of bytes.
	EXPECT_TRUE(got.stages == want.stages);
}

// Parses one text in a material outside the manager and copies out what it left before freeing it,
// so two results can be compared after both materials are gone.
ParsedMaterial ParseOne(const std::string &text) {
	kaDecl *decl = declManagerLocal.AllocateDecl(DECL_MATERIAL);
	kaMaterial *m = static_cast<kaMaterial *>(decl);
	ParsedMaterial out;
	out.parsed = m->Parse(text.c_str(), static_cast<int>(text.size()));
	out.registers.assign(m->ExpressionRegisters(), m->ExpressionRegisters() + m->GetNumRegisters());
	for (int i = 0; i < m->GetNumOps(); i++) {
		const materialOp_t &op = m->GetOps()[i];
		out.ops.insert(out.ops.end(), {op.type, op.a, op.b, op.c});
	}
	for (int i = 0; i < m->GetNumStages(); i++) {
		// A copy, so clearing the two pointers does not take them from the material, which still
		// has to free what they point at.
		shaderStage_t stage = *m->GetStage(i);
		stage.newStage = nullptr;
		stage.texture.cinematic = nullptr;
		const uint8_t *bytes = reinterpret_cast<const uint8_t *>(&stage);
		out.stages.insert(out.stages.end(), bytes, bytes + sizeof(stage));
	}
	// Same order as in the other tests that own a declaration: detach the record, free the data,
	// delete the declaration, then the record.
	kaDeclBase *record = decl->base;
	decl->base = nullptr;
	decl->FreeData();
	delete decl;
	delete record;
	return out;
}

// The parse buffer is reused and cleared only as far as a parse wrote it: after a material with
// hundreds of constants and dozens of stages, and after one that defaults halfway, a small
// material's temporaries must read zero where the big one stored constants, exactly as in a
// buffer nobody used before.
TEST_F(MaterialParseTest, AReusedParseBufferGivesWhatAFreshOneGives) {
	declManagerLocal.Init();
	std::string big = "{\n";
	// Multipliers, addends and alpha thresholds differ from stage to stage, so few constants are
	// shared and the buffer's registers fill far past what the small material uses.
	for (int i = 0; i < 120; i++) {
		big += "{ map _white\n rgb ( parm" + std::to_string(i % 12) + " * " + std::to_string(i) + ".5 + " +
		       std::to_string(i) + ".25 ) * time\n alphaTest " + std::to_string(i) + ".125\n}\n";
	}
	big += "}\n";
	std::string broken = "{\n";
	// Thirty good stages come before the bad word, so the parse has already filled part of the
	// buffer when it gives up.
	for (int i = 0; i < 30; i++) {
		broken += "{ map _white\n rgb parm3 * 7" + std::to_string(i) + ".5\n}\n";
	}
	broken += "{ map _white\n rgb parm1 * 3.5\n nonsense }\n}\n";
	const std::string small = "{ { map _white\n rgb parm0 * parm1\n alphaTest parm2 + parm3 } }";

	ParsedMaterial fresh;
	// The join comes before fresh is read, so the main thread sees the finished result.
	std::thread([&] { fresh = ParseOne(small); }).join(); // a thread of its own starts with no spare buffer
	ASSERT_TRUE(fresh.parsed);
	// Makes sure the small material has registers past the predefined ones, where leftovers of the
	// big one would show.
	ASSERT_GT(fresh.registers.size(), static_cast<size_t>(EXP_REG_NUM_PREDEFINED + 2));

	for (const std::string *first : {&big, &broken}) {
		Common().Clear();
		const ParsedMaterial before = ParseOne(*first);
		// big must parse and broken must not, so both ways of ending a parse are followed by the
		// reuse check.
		EXPECT_EQ(before.parsed, first == &big);
		// The spare the parse gave back is as zero-filled as a new buffer.
		materialParseData_t *spare = R_AcquireMaterialParseData();
		const std::vector<uint8_t> zeros(sizeof(materialParseData_t), 0);
		EXPECT_EQ(std::memcmp(spare, zeros.data(), zeros.size()), 0);
		// Given back before the small material is parsed, so that parse really runs in the used
		// buffer.
		R_ReleaseMaterialParseData(spare);
		ExpectSame(ParseOne(small), fresh);
	}
	// A parse inside a parse (a "guisurf" GUI's materials) takes a buffer of its own.
	materialParseData_t *held = R_AcquireMaterialParseData();
	held->registerValues[EXP_REG_NUM_PREDEFINED + 3] = 99.0f;
	// Releasing clears only as far as the buffer says it was used. The count is set by hand to one
	// past the register written above, or the 99 could stay behind.
	held->registersUsed = EXP_REG_NUM_PREDEFINED + 4;
	ExpectSame(ParseOne(small), fresh);
	// The inner parse gave the right result and also left the outer buffer's value alone.
	EXPECT_EQ(held->registerValues[EXP_REG_NUM_PREDEFINED + 3], 99.0f);
	R_ReleaseMaterialParseData(held);
	materialParseData_t *again = R_AcquireMaterialParseData();
	// The 99 was within the recorded range, so the release wiped it before the buffer was handed
	// out again.
	EXPECT_EQ(again->registerValues[EXP_REG_NUM_PREDEFINED + 3], 0.0f);
	R_ReleaseMaterialParseData(again);
}

} // namespace

// The inline keyword, text and prefix tests answer as kaStr's own compares do, texts holding a NUL
// and texts that only begin like the keyword included.
TEST(MaterialKeywordCompareTest, AnswersAsTheStringCompares) {
	const std::string texts[] = {"map", "MAP", "Map", "ma", "maps", "mapx", "map\x01x", "",
	                             "}", "}}", ">", ">=", "=", "==", "!", "!=", "&&", "&", "lights/a",
	                             "LIGHTS/", "light", "gfx/lights/x", "_retained/b", "_Retained", "[", "{"};
	// Chosen against the texts above to give equal words, longer and shorter neighbours such as
	// map and maps, and prefixes that match in another case.
	const char *keywords[] = {"map", "maps", "m", "}", ">", ">=", "==", "!=", "&&", "||", "{", "lights/",
	                          "gfx/lights/", "_retained/", "alphaTest"};
	for (const std::string &text : texts) {
		// \x01 stands for a NUL inside the text.
		kaStr str = text.c_str();
		// Writing the NUL in place leaves the string's length as it was: the text is still five
		// characters long, while a C string compare sees just "map".
		for (int i = 0; i < str.Length(); i++) {
			if (str[i] == '\x01') {
				str[i] = '\0';
			}
		}
		for (const char *keyword : keywords) {
			SCOPED_TRACE(text + " / " + keyword);
			EXPECT_EQ(R_IsKeyword(str, keyword), kaStr::Icmp(str.c_str(), keyword) == 0);
			EXPECT_EQ(R_IsText(str, keyword), str == keyword);
			// The compare length is the keyword's, so "LIGHTS/" has the prefix "lights/" while the
			// shorter "light" does not.
			EXPECT_EQ(R_HasPrefixNoCase(str.c_str(), keyword),
			          kaStr::Icmpn(str.c_str(), keyword, static_cast<int>(std::strlen(keyword))) == 0);
		}
	}
}

}  // namespace VELMOR_FILE_SCOPE
