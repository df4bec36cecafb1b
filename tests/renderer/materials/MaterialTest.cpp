// What the material stand-in reads of its text: the surface parameters and the cull type.

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/decls/DeclManagerLocal.h"
#include "engine/decls/DeclMatType.h"
#include "renderer/materials/Material.h"
#include "support/DeclFixture.h"

namespace {

class MaterialTest : public DeclFixture {
protected:
	const kaMaterial *Find(const std::string &name) { return declManagerLocal.FindMaterial(name.c_str()); }
};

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
	    // Stage blocks have keywords of their own.
	    {"{ { blend add water twoSided { nonsolid } } metal }", 0x1, 1, CULL_FRONT},
	    // Names given to other keywords are not surface parameters.
	    {"{\n materialType metal\n description water\n qer_editorimage textures/x nonsolid\n sort lava\n trigger\n}",
	     0x1001, 0, CULL_FRONT},
	    {"{ guide g( water, { nonsolid } ) slime }", 0x8000000, 0, CULL_FRONT},
	    // What the stand-in does not know it passes over, without a word.
	    {"{ frobnicate 3 water \"odd text\" }", 0x4, 0, CULL_FRONT},
	};
	std::string file;
	for (size_t i = 0; i < std::size(cases); i++) {
		file += "m" + std::to_string(i) + "\n" + cases[i].body + "\n";
	}
	Put("materials/m.mtr", file);
	declManagerLocal.Init();
	Common().Clear();
	for (size_t i = 0; i < std::size(cases); i++) {
		const kaMaterial *material = Find("m" + std::to_string(i));
		ASSERT_NE(material, nullptr) << cases[i].body;
		EXPECT_EQ(material->GetContentFlags(), cases[i].contents) << cases[i].body;
		EXPECT_EQ(material->GetSurfaceFlags(), cases[i].surfaceFlags) << cases[i].body;
		EXPECT_EQ(material->GetCullType(), cases[i].cull) << cases[i].body;
		EXPECT_FALSE(material->ShouldCreateBackSides()) << cases[i].body;
		EXPECT_FALSE(material->IsDefaulted()) << cases[i].body;
	}
	EXPECT_EQ(Common().warnings, std::vector<std::string>{}) << Common().Output();
}

TEST_F(MaterialTest, AMissingMaterialIsDefaultedAndSolid) {
	declManagerLocal.Init();
	const kaMaterial *material = Find("textures/missing");
	ASSERT_NE(material, nullptr);
	EXPECT_TRUE(material->IsDefaulted());
	EXPECT_EQ(material->GetContentFlags(), 0x1);
	EXPECT_EQ(material->GetSurfaceFlags(), 0);
	EXPECT_EQ(material->GetCullType(), CULL_FRONT);
}

TEST_F(MaterialTest, AReparseForgetsWhatTheOldTextSet) {
	Put("materials/m.mtr", "m { water metal collision twoSided }\n");
	declManagerLocal.Init();
	const kaMaterial *material = Find("m");
	ASSERT_EQ(material->GetContentFlags(), 0x4);
	ASSERT_EQ(material->GetCullType(), CULL_TWO_SIDED);

	Put("materials/m.mtr", "m { playerclip }\n");
	declManagerLocal.ReloadFile("materials/m.mtr", true);
	material = Find("m");
	EXPECT_EQ(material->GetContentFlags(), 0x9);
	EXPECT_EQ(material->GetSurfaceFlags(), 0);
	EXPECT_EQ(material->GetCullType(), CULL_FRONT);
}

} // namespace

namespace {

// Two by two texels: the top left names a type, the one to its right none, so it falls back.
TEST(MaterialTypeTest, TexelsWrapIntoTheMapAndEmptyOnesFallBackToTheDefault) {
	moDeclMatType fallback;
	moDeclMatType metal;
	moDeclMatType wood;
	kaMaterial material;
	EXPECT_FALSE(material.HasMaterialTypeMap());
	EXPECT_EQ(material.GetMaterialType(kaVec2(0.3f, 0.3f)), nullptr);
	material.SetDefaultMaterialType(&fallback);
	EXPECT_EQ(material.GetMaterialType(kaVec2(0.3f, 0.3f)), &fallback);

	material.SetMaterialTypeMap(2, 2, {&metal, nullptr, &wood, &metal});
	ASSERT_TRUE(material.HasMaterialTypeMap());
	struct Case {
		float s, t;
		const moDeclMatType *type;
	};
	const Case cases[] = {
	    {0.25f, 0.25f, &metal}, {0.75f, 0.25f, &fallback}, {0.25f, 0.75f, &wood}, {0.75f, 0.75f, &metal},
	    {1.25f, -0.75f, &metal},  // wrapped into 0.25, 0.25
	    {0.999999f, 0.999999f, &metal},
	    {std::nanf(""), 0.75f, &wood},  // not a number: texel 0
	};
	for (const Case &c : cases) {
		EXPECT_EQ(material.GetMaterialType(kaVec2(c.s, c.t)), c.type) << c.s << " " << c.t;
	}

	// A map whose size does not match its entries is no map.
	material.SetMaterialTypeMap(3, 2, {&metal});
	EXPECT_FALSE(material.HasMaterialTypeMap());
}

} // namespace
