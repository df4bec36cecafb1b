// The cel settings: band quantisation against a float32 NumPy model, the outline colour's parse and
// its cache, the clamped settings, and which surfaces take banding and outlines.

#include "backend/BackEndFixture.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "lib/math/Vector.h"
#include "renderer/classic/CelShading.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/materials/Material.h"
#include "renderer/models/RenderModelStatic.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/world/FrontEndRecords.h"
#include "renderer/world/view/ViewRecords.h"
#include "support/MaterialBuilder.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using CelShadingTest = BackEndTest;

// Drives the cel functions through cvar text and checks what they return, with no drawing. The
// quantiser is held bit for bit to result files that a Python script writes into a temporary
// directory, read back as raw floats. The other tests set cvars by name and call the matching
// reader, so what one step sets stays in force for the next step of the same test. CelSurfaces
// supplies hand-built surfaces whose space, material and geometry decide how the predicates sort
// them.
std::vector<float> ReadFloats(const std::string &path) {
	const std::string bytes = ReadFileBytes(path);
	// Integer division drops a trailing partial float and the copy below takes whole floats alone:
	// 10 bytes give 2 floats. The size assertions in the quantisation test turn a short file into
	// a failure.
	std::vector<float> out(bytes.size() / sizeof(float));
	std::memcpy(out.data(), bytes.data(), out.size() * sizeof(float));
	return out;
}

// Comparing representations is stricter than ==: it tells -0.0 from 0.0 and lets a NaN match a NaN
// with the same bits. The memcpy reads the bits without breaking the aliasing rules.
uint32_t Bits(float f) {
	uint32_t u;
	std::memcpy(&u, &f, sizeof(u));
	return u;
}

// The script leaves values.f32 with the inputs and one numbered .f32 file per combination, and
// prints a line of index, band count and softness for each. Its standard output is therefore the
// list of files to compare.
TEST_F(CelShadingTest, QuantisationEqualsTheFloat32Model) {
	const int COUNT = 100000;
	ScopedTempDir dir("cel-quantize");
	ASSERT_FALSE(dir.Path().empty());
	const CommandResult run =
	    RunPythonFile(std::string(VELMOR_SOURCE_DIR) + "/tests/fixtures/classic/cel_quantize.py",
	                  {"batch", dir.Path(), std::to_string(COUNT), "149"});
	ASSERT_EQ(run.status, 0);
	const std::vector<float> values = ReadFloats(dir.Path() + "/values.f32");
	ASSERT_EQ(values.size(), size_t(COUNT));

	std::istringstream lines(run.out);
	std::string index;
	int bands = 0;
	std::string softnessText;
	int combos = 0;
	// Extraction stops at the end of the output or at the first field that does not parse, and
	// neither raises an error. Empty output would compare nothing, which is why the combinations
	// are counted and checked after the loop.
	while (lines >> index >> bands >> softnessText) {
		// The softness is kept as text and converted directly to float, so it is rounded once. A
		// detour through double could round twice and break a bit-exact comparison.
		const float softness = std::strtof(softnessText.c_str(), nullptr);
		const std::vector<float> expected = ReadFloats(dir.Path() + "/" + index + ".f32");
		ASSERT_EQ(expected.size(), values.size()) << index;
		int wrong = 0;
		for (size_t i = 0; i < values.size(); i++) {
			const float got = R_CelQuantizeUnitValue(values[i], bands, softness);
			// The && evaluates wrong++ on a mismatch only, so wrong counts every bad value while
			// the test prints just the first five, those that find wrong at 0 to 4.
			if (Bits(got) != Bits(expected[i]) && wrong++ < 5) {
				ADD_FAILURE() << "bands " << bands << " softness " << softness << " v " << values[i] << " ("
				              << std::hexfloat << values[i] << std::defaultfloat << "): " << got << ", model "
				              << expected[i];
			}
		}
		EXPECT_EQ(wrong, 0) << "bands " << bands << " softness " << softness;
		combos++;
	}
	// Guards against output that was cut short: fewer than 35 lines would otherwise pass with the
	// missing combinations never compared.
	EXPECT_EQ(combos, 7 * 5);

	// The settings' own path reads the same bands and softness.
	cvarSystem->SetCVarString("r_celShadingSteps", "5");
	cvarSystem->SetCVarString("r_celShadingSoftness", "0.3");
	// The one-argument form takes its bands and softness from the cvars. Equal bits also require
	// the text "0.3" to be read as the same float as the literal 0.3f.
	for (const float v : {0.1f, 0.37f, 0.5f, 0.93f}) {
		EXPECT_EQ(Bits(R_CelQuantizeUnitValue(v)), Bits(R_CelQuantizeUnitValue(v, 5, 0.3f))) << v;
	}
}

struct ColorCase {
	const char *text;
	kaVec4 color;
};

// Components are given on a 0 to 255 scale, divided by 255 and clamped to 0..1, so 51 gives 0.2,
// 300 gives 1 and -5 gives 0. A missing fourth number means opaque, and a text with fewer than
// three numbers falls back to opaque black: "10 20" does not keep its 10 and 20. A NaN component
// becomes 0, and the infinities go to the nearer end.
TEST_F(CelShadingTest, OutlineColourTextsParseToClampedComponents) {
	const std::vector<ColorCase> cases = {
	    {"255 0 0", {1.0f, 0.0f, 0.0f, 1.0f}},
	    {"not a number", {0.0f, 0.0f, 0.0f, 1.0f}},
	    {"300 -5 128 255", {1.0f, 0.0f, 128.0f / 255.0f, 1.0f}},
	    {"0 0 0 255", {0.0f, 0.0f, 0.0f, 1.0f}},
	    {"10 20", {0.0f, 0.0f, 0.0f, 1.0f}},
	    {"", {0.0f, 0.0f, 0.0f, 1.0f}},
	    {"51 102 204 0", {0.2f, 0.4f, 0.8f, 0.0f}},
	    {"nan 255 inf -inf", {0.0f, 1.0f, 1.0f, 0.0f}},
	};
	// The world outline colour has its alpha multiplied by this cvar, so it must be 1 here for
	// color.w to show the parsed alpha itself.
	cvarSystem->SetCVarString("r_celShadingWorldAlpha", "1");
	for (const ColorCase &c : cases) {
		SCOPED_TRACE(c.text);
		cvarSystem->SetCVarString("r_celOutlineColor", c.text);
		kaVec4 color;
		R_CelWorldOutlineColor(color);
		for (int k = 0; k < 4; k++) {
			EXPECT_NEAR(color[k], c.color[k], 1e-6f) << k;
		}
	}
	EXPECT_NEAR(128.0f / 255.0f, 0.50196f, 1e-5f);

	// The alpha is scaled by the pass's opacity; a zero alpha turns both outlines off.
	cvarSystem->SetCVarString("r_celOutlineColor", "0 0 0 255");
	// The colour's own alpha is 255 / 255 = 1, so the product is 1 * 0.25 = 0.25.
	cvarSystem->SetCVarString("r_celShadingWorldAlpha", "0.25");
	kaVec4 color;
	R_CelWorldOutlineColor(color);
	EXPECT_FLOAT_EQ(color.w, 0.25f);
	cvarSystem->SetCVarString("r_celShading", "1");
	cvarSystem->SetCVarString("r_celShadingWorld", "1");
	EXPECT_TRUE(R_CelOutlineEnabled());
	EXPECT_TRUE(R_CelWorldOutlineEnabled());
	cvarSystem->SetCVarString("r_celOutlineColor", "0 0 0 0");
	EXPECT_FALSE(R_CelOutlineEnabled());
	EXPECT_FALSE(R_CelWorldOutlineEnabled());
	// With the colour opaque again, a world alpha of 0 switches off the world outline and leaves
	// the model outline on, because the world opacity does not enter into the model's.
	cvarSystem->SetCVarString("r_celOutlineColor", "0 0 0 255");
	cvarSystem->SetCVarString("r_celShadingWorldAlpha", "0");
	EXPECT_TRUE(R_CelOutlineEnabled());
	EXPECT_FALSE(R_CelWorldOutlineEnabled());
}

TEST_F(CelShadingTest, OutlineColourIsParsedAgainOnlyWhenItsTextChanges) {
	cvarSystem->SetCVarString("r_celShadingWorldAlpha", "1");
	cvarSystem->SetCVarString("r_celOutlineColor", "1 2 3 4");
	kaVec4 color;
	R_CelWorldOutlineColor(color);
	// The baseline is taken after a first read, so the parse of "1 2 3 4" is already in the count
	// and the loop below has to add nothing.
	const int parses = R_CelOutlineColorParseCount();
	// Three different readers take turns here: world colour, surface colour and the enabled check.
	// They must share one cached parse, or the count would rise.
	for (int i = 0; i < 3; i++) {
		R_CelWorldOutlineColor(color);
		R_CelOutlineColorForSurface(nullptr, color);
		R_CelOutlineEnabled();
	}
	EXPECT_EQ(R_CelOutlineColorParseCount(), parses);
	// Setting the same text again is no change.
	cvarSystem->SetCVarString("r_celOutlineColor", "1 2 3 4");
	R_CelWorldOutlineColor(color);
	EXPECT_EQ(R_CelOutlineColorParseCount(), parses);
	cvarSystem->SetCVarString("r_celOutlineColor", "255 255 255 255");
	R_CelWorldOutlineColor(color);
	EXPECT_EQ(R_CelOutlineColorParseCount(), parses + 1);
	EXPECT_FLOAT_EQ(color.x, 1.0f);
	// Going back to an earlier text is a change like any other: the cache holds the latest text
	// alone, so this costs a second parse after the white one. The colour check shows that the new
	// value is really returned, not the stale white.
	cvarSystem->SetCVarString("r_celOutlineColor", "1 2 3 4");
	R_CelWorldOutlineColor(color);
	EXPECT_EQ(R_CelOutlineColorParseCount(), parses + 2);
	EXPECT_FLOAT_EQ(color.x, 1.0f / 255.0f);
}

// Out-of-range cvar text is clamped when it is read and not rejected, so callers can rely on the
// range whatever was typed. Band counts stay within 2 to 8: "1" and "-3" read as 2, "20" as 8.
TEST_F(CelShadingTest, SettingsAreReadWithinTheirRanges) {
	struct StepCase {
		const char *steps;
		int bands;
	};
	for (const StepCase &c : std::vector<StepCase>{{"1", 2}, {"20", 8}, {"-3", 2}, {"2", 2}, {"5", 5}, {"8", 8}}) {
		cvarSystem->SetCVarString("r_celShadingSteps", c.steps);
		EXPECT_EQ(R_CelBandCount(), c.bands) << c.steps;
	}
	// Steps given straight to the quantiser are held to the same range.
	EXPECT_EQ(R_CelQuantizeUnitValue(0.3f, 1, 0.0f), R_CelQuantizeUnitValue(0.3f, 2, 0.0f));
	EXPECT_EQ(R_CelQuantizeUnitValue(0.3f, 20, 0.0f), R_CelQuantizeUnitValue(0.3f, 8, 0.0f));

	// 4 bands, hard steps: the band edges sit at the middles between 0, 1/3, 2/3 and 1.
	cvarSystem->SetCVarString("r_celShadingSteps", "4");
	cvarSystem->SetCVarString("r_celShadingSoftness", "0");
	// With 4 bands the levels are thirds. 0.49 * 3 = 1.47 is nearest to 1 and gives 1/3, while
	// 0.51 * 3 = 1.53 is nearest to 2 and gives 2/3.
	EXPECT_NEAR(R_CelQuantizeUnitValue(0.49f), 0.3333f, 1e-4f);
	EXPECT_NEAR(R_CelQuantizeUnitValue(0.51f), 0.6667f, 1e-4f);
	// Outside 0..1 the ends differ: a negative value and NaN both become 0, but a value above 1
	// comes back untouched, so 1.7 is not pulled down to the top band.
	EXPECT_EQ(R_CelQuantizeUnitValue(-0.2f), 0.0f);
	EXPECT_EQ(R_CelQuantizeUnitValue(std::numeric_limits<float>::quiet_NaN()), 0.0f);
	EXPECT_EQ(R_CelQuantizeUnitValue(1.7f), 1.7f);

	struct FloatCase {
		const char *cvar;
		const char *value;
		// A plain function pointer, so readers without arguments fit directly. The per-surface
		// readers are wrapped in lambdas without captures, which convert to the same type.
		float (*read)();
		float expected;
	};
	// The pairs probe the limits: softness 0..1, world width 1..8, depth threshold 0.0001..0.02
	// and model outline width 0.5..8. "nan" has to come out as the lower limit 0, since a NaN
	// would make later comparisons with it false. The readers given a null surface answer with the
	// general outline settings, not the view weapon's.
	const std::vector<FloatCase> floats = {
	    {"r_celShadingSoftness", "1.5", R_CelBandSoftness, 1.0f},
	    {"r_celShadingSoftness", "-1", R_CelBandSoftness, 0.0f},
	    {"r_celShadingSoftness", "0.4", R_CelBandSoftness, 0.4f},
	    {"r_celShadingWorldWidth", "0.2", R_CelWorldOutlineWidth, 1.0f},
	    {"r_celShadingWorldWidth", "12", R_CelWorldOutlineWidth, 8.0f},
	    {"r_celShadingWorldAlpha", "2", R_CelWorldOutlineAlpha, 1.0f},
	    {"r_celShadingWorldDepthThreshold", "0", R_CelWorldOutlineDepthThreshold, 0.0001f},
	    {"r_celShadingWorldDepthThreshold", "1", R_CelWorldOutlineDepthThreshold, 0.02f},
	    {"r_celShadingWorldNormalThreshold", "-1", R_CelWorldOutlineNormalThreshold, 0.0f},
	    {"r_celShadingWorldNormalThreshold", "nan", R_CelWorldOutlineNormalThreshold, 0.0f},
	    {"r_celOutlineWidth", "0", [] { return R_CelOutlineWidthForSurface(nullptr); }, 0.5f},
	    {"r_celOutlineWidth", "100", [] { return R_CelOutlineWidthForSurface(nullptr); }, 8.0f},
	    {"r_celOutlineAlpha", "-1", [] { return R_CelOutlineAlphaForSurface(nullptr); }, 0.0f},
	};
	for (const FloatCase &c : floats) {
		cvarSystem->SetCVarString(c.cvar, c.value);
		EXPECT_FLOAT_EQ(c.read(), c.expected) << c.cvar << " " << c.value;
	}
}

// A material whose stages go with it, as the declaration manager frees them.
class TestMaterial : public kaMaterial {
public:
	~TestMaterial() override { FreeData(); }
};

// A world model: the map's static model.
class WorldModel : public kaRenderModelStatic {
public:
	// The flag tells the two kinds of static model apart: an entity holding a plain
	// kaRenderModelStatic counts as a model, one holding this counts as world.
	WorldModel() { isStaticWorldModel = true; }
};

// One surface of each kind, with everything a participating surface needs.
class CelSurfaces {
public:
	// The spaces and definitions point at other members of the same object, and the surfaces it
	// hands out do too. It must therefore stay where it was built, uncopied, and outlive those
	// surfaces.
	CelSurfaces() {
		MaterialBuilder(opaque).AddStage();
		MaterialBuilder(translucent).AddStage();
		translucent.coverage = COVERAGE_TRANSLUCENT;
		// No index array is attached; the count is enough. A surface with a count of 0 keeps its
		// banding but loses its outline, as the "no indexes" case shows.
		tri.numIndexes = 3;
		entityDef.parms.hModel = &entityModel;
		worldDef.parms.hModel = &worldModel;
		weaponDef.parms.hModel = &entityModel;
		// weaponDef differs from entityDef in this id alone, so its surfaces show that a non-zero
		// id is enough to be a view weapon.
		weaponDef.parms.weaponInViewId = 7;
		entitySpace.def = &entityDef;
		worldEntitySpace.def = &worldDef;
		// Shares the ordinary entity's definition on purpose: the depth hack flag set next is then
		// the only thing that makes this space a weapon.
		weaponSpace.def = &entityDef;
		weaponSpace.depthHackInView = true;
		weaponDefSpace.def = &weaponDef;
	}
	// A null material means the opaque one, so a surface with no material at all has to be made by
	// clearing surfMaterial afterwards. A null space is passed through as it is.
	drawSurf_s Surface(const viewEntity_s *space, const kaMaterial *material = nullptr) {
		drawSurf_s surf;
		surf.entity = space;
		surf.triangles = &tri;
		surf.surfMaterial = material != nullptr ? material : &opaque;
		return surf;
	}

	TestMaterial opaque;
	TestMaterial translucent;
	srfTriangles_s tri{};
	kaRenderModelStatic entityModel;
	WorldModel worldModel;
	kaRenderEntityLocal entityDef;
	kaRenderEntityLocal worldDef;
	kaRenderEntityLocal weaponDef;
	// The constructor gives this space no def, and a space without one counts as the world.
	viewEntity_s worldSpace;
	viewEntity_s entitySpace;
	viewEntity_s worldEntitySpace;
	viewEntity_s weaponSpace;
	viewEntity_s weaponDefSpace;
};

// World and view weapon exclude each other in these cases, and a surface can be neither: a model
// entity, or a surface with no space. An entity whose definition lacks a model falls on the world
// side.
TEST_F(CelShadingTest, SurfacesAreSortedIntoWorldAndViewWeapon) {
	CelSurfaces s;
	kaRenderEntityLocal modelless;
	modelless.parms.hModel = nullptr;
	viewEntity_s modellessSpace;
	modellessSpace.def = &modelless;
	struct KindCase {
		const char *what;
		const viewEntity_s *space;
		bool world;
		bool weapon;
	};
	const std::vector<KindCase> cases = {
	    {"no space", nullptr, false, false},
	    {"world space", &s.worldSpace, true, false},
	    {"entity without a model", &modellessSpace, true, false},
	    {"entity with the world model", &s.worldEntitySpace, true, false},
	    {"model entity", &s.entitySpace, false, false},
	    {"weapon depth hack", &s.weaponSpace, false, true},
	    {"entity with a weapon view id", &s.weaponDefSpace, false, true},
	};
	for (const KindCase &c : cases) {
		SCOPED_TRACE(c.what);
		const drawSurf_s surf = s.Surface(c.space);
		EXPECT_EQ(R_CelSurfaceIsWorld(&surf), c.world);
		EXPECT_EQ(R_CelSurfaceIsViewWeapon(&surf), c.weapon);
	}
	EXPECT_FALSE(R_CelSurfaceIsWorld(nullptr));
	EXPECT_FALSE(R_CelSurfaceIsViewWeapon(nullptr));

	// The view weapon's outline settings are its own.
	cvarSystem->SetCVarString("r_celOutlineWidth", "3");
	cvarSystem->SetCVarString("r_celViewWeaponOutlineWidth", "1.5");
	cvarSystem->SetCVarString("r_celOutlineAlpha", "0.8");
	cvarSystem->SetCVarString("r_celViewWeaponOutlineAlpha", "0.4");
	// The colour text is shared by models and weapon, but its alpha is multiplied by the setting
	// of the surface's own kind: 128 / 255 * 0.8 is about 0.40 for the model and 128 / 255 * 0.4
	// about 0.20 for the weapon.
	cvarSystem->SetCVarString("r_celOutlineColor", "0 0 0 128");
	const drawSurf_s model = s.Surface(&s.entitySpace);
	const drawSurf_s weapon = s.Surface(&s.weaponDefSpace);
	EXPECT_FLOAT_EQ(R_CelOutlineWidthForSurface(&model), 3.0f);
	EXPECT_FLOAT_EQ(R_CelOutlineWidthForSurface(&weapon), 1.5f);
	EXPECT_FLOAT_EQ(R_CelOutlineAlphaForSurface(&weapon), 0.4f);
	kaVec4 color;
	R_CelOutlineColorForSurface(&model, color);
	EXPECT_FLOAT_EQ(color.w, 128.0f / 255.0f * 0.8f);
	R_CelOutlineColorForSurface(&weapon, color);
	EXPECT_FLOAT_EQ(color.w, 128.0f / 255.0f * 0.4f);
}

// Outlining is the narrower of the two. GUI, post-process, subview and subview-suppressed
// materials, and surfaces without indexes, are still banded but get no outline here. World
// surfaces are banded under their own switch and are refused by the per-surface outline check.
TEST_F(CelShadingTest, BandingAndOutlinesApplyOnlyWhereTheSettingsAndMaterialAllow) {
	CelSurfaces s;
	TestMaterial noStages;
	TestMaterial gui;
	MaterialBuilder(gui).AddStage();
	gui.entityGui = 1;
	// Has a GUI and no stages. It is still banded, whereas noStages, which has neither, is
	// refused, so either of the two is enough to make a material count as drawn.
	TestMaterial guiOnly;
	guiOnly.entityGui = 1;
	TestMaterial postProcess;
	MaterialBuilder(postProcess).AddStage();
	postProcess.sort = 100.0f;
	TestMaterial subview;
	MaterialBuilder(subview).AddStage();
	subview.sort = MATERIAL_SORT_SUBVIEW;
	TestMaterial suppressed;
	MaterialBuilder(suppressed).AddStage();
	suppressed.suppressInSubview = true;
	srfTriangles_s noIndexes{};

	struct SurfaceCase {
		const char *what;
		drawSurf_s surf;
		const char *cvar; // set to value for this case only; null for none
		const char *value;
		bool banded;
		bool outlined;
	};
	drawSurf_s effect = s.Surface(&s.entitySpace);
	effect.surfFlags = drawSurf_s::DSF_EFFECT;
	drawSurf_s noGeometry = s.Surface(&s.entitySpace);
	noGeometry.triangles = nullptr;
	drawSurf_s noMaterial = s.Surface(&s.entitySpace);
	noMaterial.surfMaterial = nullptr;
	drawSurf_s indexless = s.Surface(&s.entitySpace);
	indexless.triangles = &noIndexes;
	const std::vector<SurfaceCase> cases = {
	    {"model", s.Surface(&s.entitySpace), nullptr, nullptr, true, true},
	    {"model, cel shading off", s.Surface(&s.entitySpace), "r_celShading", "0", false, false},
	    {"model, bands off", s.Surface(&s.entitySpace), "r_celShadingBands", "0", false, true},
	    {"model, outline off", s.Surface(&s.entitySpace), "r_celOutline", "0", true, false},
	    {"model, outline alpha 0", s.Surface(&s.entitySpace), "r_celOutlineAlpha", "0", true, false},
	    {"model, outline colour alpha 0", s.Surface(&s.entitySpace), "r_celOutlineColor", "0 0 0 0", true, false},
	    {"translucent model", s.Surface(&s.entitySpace, &s.translucent), nullptr, nullptr, false, false},
	    {"weapon", s.Surface(&s.weaponSpace), nullptr, nullptr, true, true},
	    {"weapon, r_celViewWeapon 0", s.Surface(&s.weaponSpace), "r_celViewWeapon", "0", false, false},
	    {"weapon entity, r_celViewWeapon 0", s.Surface(&s.weaponDefSpace), "r_celViewWeapon", "0", false, false},
	    {"weapon, its outline alpha 0", s.Surface(&s.weaponSpace), "r_celViewWeaponOutlineAlpha", "0", true,
	     false},
	    {"translucent weapon", s.Surface(&s.weaponSpace, &s.translucent), nullptr, nullptr, false, false},
	    {"world, world shading off", s.Surface(&s.worldSpace), "r_celShadingWorld", "0", false, false},
	    {"world", s.Surface(&s.worldSpace), nullptr, nullptr, true, false},
	    {"world model entity", s.Surface(&s.worldEntitySpace), nullptr, nullptr, true, false},
	    {"translucent world", s.Surface(&s.worldSpace, &s.translucent), nullptr, nullptr, false, false},
	    {"effect", effect, nullptr, nullptr, false, false},
	    {"no geometry", noGeometry, nullptr, nullptr, false, false},
	    {"no material", noMaterial, nullptr, nullptr, false, false},
	    {"no space", s.Surface(nullptr), nullptr, nullptr, false, false},
	    {"material without stages", s.Surface(&s.entitySpace, &noStages), nullptr, nullptr, false, false},
	    {"GUI material", s.Surface(&s.entitySpace, &gui), nullptr, nullptr, true, false},
	    {"GUI without stages", s.Surface(&s.entitySpace, &guiOnly), nullptr, nullptr, true, false},
	    {"post-process sort", s.Surface(&s.entitySpace, &postProcess), nullptr, nullptr, true, false},
	    {"subview sort", s.Surface(&s.entitySpace, &subview), nullptr, nullptr, true, false},
	    {"suppressed in subviews", s.Surface(&s.entitySpace, &suppressed), nullptr, nullptr, true, false},
	    {"no indexes", indexless, nullptr, nullptr, true, false},
	};
	// Set again before every case, so an override lasts for one case. Without this the second case
	// would leave r_celShading at 0 and the model cases after it would fail. Each cvar that a case
	// overrides needs an entry here.
	const char *const defaults[][2] = {{"r_celShading", "1"}, {"r_celShadingWorld", "1"},
	                                   {"r_celShadingBands", "1"}, {"r_celOutline", "1"},
	                                   {"r_celViewWeapon", "1"}, {"r_celOutlineAlpha", "1"},
	                                   {"r_celViewWeaponOutlineAlpha", "1"}, {"r_celOutlineColor", "0 0 0 255"}};
	for (const SurfaceCase &c : cases) {
		SCOPED_TRACE(c.what);
		for (const auto &d : defaults) {
			cvarSystem->SetCVarString(d[0], d[1]);
		}
		// Must come after the defaults, which would otherwise overwrite the override.
		if (c.cvar != nullptr) {
			cvarSystem->SetCVarString(c.cvar, c.value);
		}
		EXPECT_EQ(R_CelShadingSurfaceActive(&c.surf), c.banded);
		EXPECT_EQ(R_CelOutlineSurfaceActive(&c.surf), c.outlined);
	}
	EXPECT_FALSE(R_CelShadingSurfaceActive(nullptr));
	EXPECT_FALSE(R_CelOutlineSurfaceActive(nullptr));
}

// The first check sets nothing beforehand, so it relies on both switches being off when the test
// starts. The combined check is true when either switch is on, and the world switch does not turn
// on the model one.
TEST_F(CelShadingTest, SwitchesReadTheirCvars) {
	EXPECT_FALSE(R_CelShadingAnyEnabled());
	cvarSystem->SetCVarString("r_celShadingWorld", "1");
	EXPECT_TRUE(R_CelShadingWorldEnabled());
	EXPECT_FALSE(R_CelShadingEnabled());
	EXPECT_TRUE(R_CelShadingAnyEnabled());
	// Switched off again so that the last combined check depends on r_celShading alone.
	cvarSystem->SetCVarString("r_celShadingWorld", "0");
	cvarSystem->SetCVarString("r_celShading", "1");
	EXPECT_TRUE(R_CelShadingEnabled());
	EXPECT_TRUE(R_CelShadingAnyEnabled());
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
