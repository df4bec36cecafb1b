// The material record: the surface parameters and cull type its text gives, its defaults, queries
// and virtual slots.

#include <cmath>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/decls/DeclManagerLocal.h"
#include "engine/decls/DeclMatType.h"
#include "renderer/images/policy/ImagePolicyLocal.h"
#include "renderer/images/policy/ImagePolicy.h"
#include "renderer/materials/Material.h"
#include "renderer/memory/RenderHeap.h"
#include "support/DeclFixture.h"
#include "support/MaterialBuilder.h"
#include "support/SlotOf.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// For the tests that parse text through the declaration manager. Those written with plain TEST
// build a kaMaterial directly and need no registry.
class MaterialTest : public DeclFixture {
protected:
	const kaMaterial *Find(const std::string &name) { return declManagerLocal.FindMaterial(name.c_str()); }
};

// Each body becomes its own declaration in one file. A material starts out solid, 0x1: water
// replaces that bit with 0x4, while playerclip keeps it and adds 0x8 to make 0x9. Keyword case is
// ignored, and of two cull keywords the later one wins.
TEST_F(MaterialTest, SurfaceParametersAndCullTypeComeFromTheGlobalKeywords) {
	struct Case {
		const char *body;
		int contents;
		int surfaceFlags;
		materialCull_t cull;
	};
	const Case cases[] = {
	    {"{ }", 0x1, 0, CULL_FRONT},
	    {"{ water }", 0x4, 0, CULL_FRONT},
	    {"{ playerclip }", 0x9, 0, CULL_FRONT},
	    {"{ nonsolid }", 0, 0, CULL_FRONT},
	    {"{ areaportal }", 0x100000, 0, CULL_FRONT},
	    {"{ collision }", 0x1, 0x40, CULL_FRONT},
	    // A surface type replaces the one before it; the other surface flags stay.
	    {"{ slick metal glass }", 0x1, 0x27, CULL_FRONT},
	    {"{ surftype15 ladder wood }", 0x1, 0x84, CULL_FRONT},
	    // Contents gather in order, so "solid" after "water" gives solidity back.
	    {"{ water solid }", 0x5, 0, CULL_FRONT},
	    {"{ WATER PlayerClip NULLNORMAL sightClip }", 0x1000C, 0x1000, CULL_FRONT},
	    {"{ twoSided }", 0x1, 0, CULL_TWO_SIDED},
	    {"{ backSided }", 0x1, 0, CULL_BACK},
	    {"{ backsided TWOSIDED }", 0x1, 0, CULL_TWO_SIDED},
	    // Names given to other keywords are not surface parameters.
	    {"{\n materialType metal\n description water\n qer_editorimage textures/x nonsolid\n sort 2\n trigger\n}",
	     0x1001, 0, CULL_FRONT},
	    {"{ guide g( water, { nonsolid } ) slime }", 0x8000000, 0, CULL_FRONT},
	    // An opaque material gains the opaque content bit.
	    {"{ water { map textures/w } }", 0x6, 0, CULL_FRONT},
	};
	std::string file;
	for (size_t i = 0; i < std::size(cases); i++) {
		// The row number is the material's name, so row 3 is looked up as "m3" and the rows cannot
		// collide.
		file += "m" + std::to_string(i) + "\n" + cases[i].body + "\n";
	}
	Put("materials/m.mtr", file);
	// Gives the "materialType metal" row a type to find, as the test ends by requiring that
	// nothing warned.
	Put("materials/types/t.mtt", "metal { description \"metal\" rgb 0, 0, 255 }\n");
	declManagerLocal.Init();
	// Cleared after Init, so the final check covers only what the lookups print.
	Common().Clear();
	for (size_t i = 0; i < std::size(cases); i++) {
		const kaMaterial *material = Find("m" + std::to_string(i));
		ASSERT_NE(material, nullptr) << cases[i].body;
		EXPECT_EQ(material->GetContentFlags(), cases[i].contents) << cases[i].body;
		EXPECT_EQ(material->GetSurfaceFlags(), cases[i].surfaceFlags) << cases[i].body;
		EXPECT_EQ(material->GetCullType(), cases[i].cull) << cases[i].body;
		// Holds for the two-sided and back-sided rows too: the cull keywords alone do not ask for
		// separate back sides.
		EXPECT_FALSE(material->ShouldCreateBackSides()) << cases[i].body;
		EXPECT_FALSE(material->IsDefaulted()) << cases[i].body;
	}
	EXPECT_EQ(Common().warnings, std::vector<std::string>{}) << Common().Output();
}

// A name no file declares gets the built-in text that maps the image of that name.
TEST_F(MaterialTest, AMissingMaterialMapsTheImageOfItsNameAndIsSolid) {
	// Nothing is put in the file system, so the name can only be served by the generated text.
	// That text parses normally, which is why the material does not count as defaulted.
	declManagerLocal.Init();
	const kaMaterial *material = Find("textures/missing");
	ASSERT_NE(material, nullptr);
	EXPECT_FALSE(material->IsDefaulted());
	ASSERT_EQ(material->GetNumStages(), 1);
	EXPECT_STREQ(material->GetStage(0)->texture.image->GetName(), "textures/missing");
	EXPECT_EQ(material->GetContentFlags(), 0x1);
	EXPECT_EQ(material->GetSurfaceFlags(), 0);
	EXPECT_EQ(material->GetCullType(), CULL_FRONT);
}

// The new text sets neither a cull type nor a surface type, so anything left from the old one
// would show.
TEST_F(MaterialTest, AReparseForgetsWhatTheOldTextSet) {
	Put("materials/m.mtr", "m { water metal collision twoSided }\n");
	declManagerLocal.Init();
	const kaMaterial *material = Find("m");
	// Fatal, because if the first text had not taken effect, the checks after the reload would
	// prove nothing.
	ASSERT_EQ(material->GetContentFlags(), 0x4);
	ASSERT_EQ(material->GetCullType(), CULL_TWO_SIDED);

	Put("materials/m.mtr", "m { playerclip }\n");
	declManagerLocal.ReloadFile("materials/m.mtr", true);
	material = Find("m");
	// The result is 0x9 and not 0xC: the 0x4 from water is gone and the solid bit it had removed
	// is back.
	EXPECT_EQ(material->GetContentFlags(), 0x9);
	EXPECT_EQ(material->GetSurfaceFlags(), 0);
	EXPECT_EQ(material->GetCullType(), CULL_FRONT);
}

} // namespace

namespace {

// Four columns, one row; an entry without a type falls back to the material's own.
TEST(MaterialTypeTest, CoordinatesWrapRoundHalfToEvenAndNonFiniteOnesReadTexelZero) {
	moDeclMatType fallback, t0, t1, t2, t3;
	ScopedMaterialTypeTable table({&t0, &t1, &t2, &t3});
	kaMaterial material;
	EXPECT_FALSE(material.HasMaterialTypeMap());
	// With neither a map nor a default type the answer is null, so callers must be ready for it.
	EXPECT_EQ(material.GetMaterialType(kaVec2(0.3f, 0.3f)), nullptr);
	MaterialBuilder(material).DefaultType(&fallback);
	EXPECT_EQ(material.GetMaterialType(kaVec2(0.3f, 0.3f)), &fallback);

	// With four columns the coordinate is scaled by 4, which is exact in binary, so 0.125 and
	// 0.375 land precisely on the halves 0.5 and 1.5 that the rounding rule decides.
	MaterialBuilder(material).TypeArray(4, 1, {0, 1, 2, 3});
	ASSERT_TRUE(material.HasMaterialTypeMap());
	const float inf = std::numeric_limits<float>::infinity();
	struct Case {
		float s;
		const moDeclMatType *type;
	} cases[] = {
	    {-0.25f, &t3},      // wraps to 0.75: 3
	    {1.0f, &t0},        // wraps to 0
	    {0.125f, &t0},      // 0.5 rounds to even
	    {0.375f, &t2},      // 1.5 rounds to even
	    {0.6f, &t2},        // 2.4
	    {0.99f, &t3},       // 3.96 rounds to 4, clamped to 3
	    {std::nanf(""), &t0}, {inf, &t0}, {-inf, &t0},
	};
	for (const Case &c : cases) {
		EXPECT_EQ(material.GetMaterialType(kaVec2(c.s, 0.0f)), c.type) << c.s;
	}
	// The table holds four types, so index 9 is out of its range and must lead to the fallback
	// instead of a read past the end.
	MaterialBuilder(material).TypeArray(4, 1, {9, 9, 9, 9}); // no type of that index
	EXPECT_EQ(material.GetMaterialType(kaVec2(0.0f, 0.0f)), &fallback);
	material.FreeData();
	EXPECT_FALSE(material.HasMaterialTypeMap());
}

// These values apply before any text is parsed; a changed default alters every material whose text
// leaves that setting out.
TEST(MaterialRecordTest, AFreshMaterialHasItsDefaults) {
	kaMaterial material;
	EXPECT_FLOAT_EQ(material.GetSort(), -1.0f);
	EXPECT_EQ(material.GetContentFlags(), 1);
	EXPECT_TRUE(material.AllowOverlays());
	EXPECT_EQ(material.GetDecalStayMilliseconds(), 10000);
	EXPECT_FLOAT_EQ(material.GetDecalFade(), 0.1f);
	EXPECT_FLOAT_EQ(material.GetPortalDistanceNear(), 262144.0f);
	EXPECT_FLOAT_EQ(material.GetPortalDistanceFar(), 262144.0f);
	EXPECT_STREQ(material.GetDescription(), "<none>");
	EXPECT_EQ(material.Pbr().normalFormat, -1);
	EXPECT_FLOAT_EQ(material.SpecularProbe().blendFraction, 0.25f);
	EXPECT_FLOAT_EQ(material.GetEditorAlpha(), 1.0f);
	EXPECT_EQ(material.Size(), sizeof(kaMaterial));
	EXPECT_STREQ(material.DefaultDefinition(), "{\n\t{\n\t\tblend\tblend\n\t\tmap\t\t_default\n\t}\n}");
	kaMaterial second;
	EXPECT_NE(material.resourceIdentity, 0u);
	// Identities count up by one per material built, so no other kaMaterial may be constructed
	// between these two.
	EXPECT_EQ(second.resourceIdentity, material.resourceIdentity + 1);
}

TEST(MaterialRecordTest, ImageNameAndCollectedImages) {
	kaMaterial material;
	// The same name comes back with no stages at all and with a stage that has no image, so
	// callers never receive null here.
	EXPECT_STREQ(material.ImageName(), "_scratch");
	MaterialBuilder built(material);
	built.AddStage();
	EXPECT_STREQ(material.ImageName(), "_scratch"); // a stage without an image
	kaImage first("first"), second("second"), portal("portal"), falloff("falloff");
	material.stages[0].texture.image = &first;
	built.AddStage(&second, STAGE_DIFFUSE);
	material.portalImage = &portal;
	material.lightFalloffImage = &falloff;
	EXPECT_STREQ(material.ImageName(), "first");
	kaList<kaImage *> images;
	material.CollectImages(images);
	// Stage images come first in stage order, then the portal and the falloff image. The four are
	// followed by twelve nulls, so a caller walking the list has to skip empty entries.
	ASSERT_EQ(images.Num(), 16);
	EXPECT_EQ(images[0], &first);
	EXPECT_EQ(images[1], &second);
	EXPECT_EQ(images[2], &portal);
	EXPECT_EQ(images[3], &falloff);
	for (int i = 4; i < 16; i++) {
		EXPECT_EQ(images[i], nullptr) << i;
	}
	EXPECT_EQ(material.GetBumpStage(), nullptr);
	EXPECT_STREQ(material.GetPortalImageName(), "portal");
	material.AddReference();
	EXPECT_EQ(first.refCount, 1);
	EXPECT_EQ(portal.refCount, 1);
	EXPECT_EQ(falloff.refCount, 0); // the falloff image is not a reference
	// The images are declared after the material and so are destroyed before it. Freeing the
	// stages here means the material no longer points at them when its own destructor runs.
	material.FreeData();
}

TEST(MaterialRecordTest, FreeDataWaitsWhileContentMayNotChangeAndValidateLeavesNothing) {
	kaMaterial material;
	MaterialBuilder(material).AddStage();
	material.registerCount = 1;
	// Taken from the render heap because the material owns this block and FreeData has to release
	// it; registerCount must agree with its size.
	material.expressionRegisters = static_cast<float *>(R_ClearedStaticAlloc(sizeof(float)));
	// A read-only preparation refuses every content mutation.
	velmor::imagePolicy::Attempt preparation;
	preparation.preparation = true;
	ASSERT_TRUE(velmor::imagePolicy::BeginAttemptForTest(preparation));
	// Must do nothing except record the error in the active attempt: stages and registers stay in
	// place instead of being half freed.
	material.FreeData();
	velmor::imagePolicy::EndAttemptForTest(preparation);
	EXPECT_STREQ(preparation.error, "Resource mutation during read-only recovery preparation");
	EXPECT_EQ(material.GetNumStages(), 1);
	EXPECT_NE(material.stages, nullptr);
	EXPECT_NE(material.expressionRegisters, nullptr);
	// The attempt has ended, so the same call now goes through and leaves null pointers and a zero
	// stage count.
	material.FreeData();
	EXPECT_EQ(material.GetNumStages(), 0);
	EXPECT_EQ(material.stages, nullptr);
	EXPECT_EQ(material.expressionRegisters, nullptr);
}

TEST_F(MaterialTest, ValidateParsesApartFromTheRegistry) {
	declManagerLocal.Init();
	const int before = declManagerLocal.GetNumDecls(DECL_MATERIAL);
	// The list of parsed materials is shared, so its size is read under its mutex and returned as
	// a plain number.
	const auto parsedCount = [] {
		parsedMaterials_t &parsed = R_ParsedMaterials();
		std::lock_guard<std::mutex> lock(parsed.mutex);
		return parsed.materials.size();
	};
	const size_t parsedBefore = parsedCount();
	kaMaterial material;
	kaStr errors;
	// The 3 is the length of the text "{ }". The two counts taken before the call show that
	// nothing stays registered afterwards.
	EXPECT_TRUE(material.Validate("{ }", 3, errors));
	// The temporary material is gone from the registries it passed through.
	EXPECT_EQ(declManagerLocal.GetNumDecls(DECL_MATERIAL), before);
	EXPECT_EQ(parsedCount(), parsedBefore);
}

// Callers in separately built modules reach these methods by position. Inserting, removing or
// reordering a virtual shifts the numbers after it and makes such a caller run the wrong method.
TEST(MaterialRecordTest, VirtualSlotsStayWhereTheModulesExpectThem) {
	using M = kaMaterial;
	// SetDefaultText and Parse are overloaded, so the cast picks which overload is meant; the two
	// Parse forms hold different slots.
	EXPECT_EQ(SlotOf(static_cast<bool (M::*)()>(&M::SetDefaultText)), 2);
	EXPECT_EQ(SlotOf(&M::DefaultDefinition), 3);
	EXPECT_EQ(SlotOf(static_cast<bool (M::*)(const char *, const int)>(&M::Parse)), 4);
	EXPECT_EQ(SlotOf(static_cast<bool (M::*)(const char *, const int, bool)>(&M::Parse)), 5);
	EXPECT_EQ(SlotOf(&M::FreeData), 6);
	EXPECT_EQ(SlotOf(&M::Size), 7);
	EXPECT_EQ(SlotOf(&M::List), 8);
	EXPECT_EQ(SlotOf(&M::Print), 9);
	EXPECT_EQ(SlotOf(&M::RebuildTextSource), 10);
	EXPECT_EQ(SlotOf(&M::SetReferencedThisLevel), 11);
	EXPECT_EQ(SlotOf(&M::Validate), 12);
	EXPECT_EQ(SlotOf(&M::ImageName), 13);
	EXPECT_EQ(SlotOf(&M::ReloadImages), 14);
	EXPECT_EQ(SlotOf(&M::GetMaterialType), 15);
	EXPECT_EQ(SlotOf(&M::GetPortalImageName), 16);
	EXPECT_EQ(SlotOf(&M::CinematicLength), 17);
	EXPECT_EQ(SlotOf(&M::CinematicStatus), 18);
	EXPECT_EQ(SlotOf(&M::ResetCinematicTime), 19);
	EXPECT_EQ(SlotOf(&M::UpdateCinematic), 20);
	EXPECT_EQ(SlotOf(&M::GetImageWidth), 21);
	EXPECT_EQ(SlotOf(&M::GetImageHeight), 22);
	EXPECT_EQ(SlotOf(&M::SetImageClassifications), 23);
	EXPECT_EQ(SlotOf(&M::ResolveUse), 24);
}

} // namespace

namespace {

TEST_F(MaterialTest, AnEditorImageNameTooLongForTheRegistryGivesTheDefaultImage) {
	Put("materials/m.mtr", "m { }\nplain { }\n");
	declManagerLocal.Init();
	// Lookups return const materials; the cast allows the name to be set directly, without going
	// through the parser.
	kaMaterial *material = const_cast<kaMaterial *>(Find("m"));
	// Has no image of any kind and so supplies the default image to compare against.
	const kaMaterial *plain = Find("plain");
	ASSERT_NE(plain, nullptr);
	ASSERT_NE(material, nullptr);
	// At 300 characters the name is longer than the image registry accepts.
	material->editorImageName = std::string(300, 'x').c_str();
	Common().Clear();
	kaImage *image = nullptr;
	// The overlong name must end in a warning and a usable image, not in an exception that reaches
	// the caller.
	EXPECT_NO_THROW(image = material->GetEditorImage());
	// The same image a material without any image gets.
	EXPECT_EQ(image, plain->GetEditorImage());
	EXPECT_TRUE(Common().Warned("image name too long in material 'm'")) << Common().WarningLines();
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
