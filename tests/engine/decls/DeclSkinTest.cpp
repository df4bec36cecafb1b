/*
 * Checks skin declarations from their text to the material they hand back. A test puts material
 * and skin files in place, restarts the global declaration manager over them, looks the skin up by
 * name and asks it to remap materials. Files have to be written before Start, because that is when
 * the manager takes them up. The manager, the add-on campaign switch and the captured warnings are
 * shared by the tests, so the fixture clears or resets them around each one. One test stands apart
 * and compares virtual table positions with the base class.
 */
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/decls/DeclManagerLocal.h"
#include "engine/decls/DeclSkin.h"
#include "engine/files/FileSystemLocal.h"
#include "renderer/materials/Material.h"
#include "support/MaterialBuilder.h"
#include "support/DeclFixture.h"
#include "support/SlotOf.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// Looks for a part of a warning, so a test can pin the file, line and reason without the rest of
// the wording. An empty list gives false.
bool SkinAnyWarningHas(const std::vector<std::string> &warnings, const std::string &part) {
	for (const std::string &w : warnings) {
		if (w.find(part) != std::string::npos) {
			return true;
		}
	}
	return false;
}

// The game module calls skins by slot: the base class's operations where kaDecl has them, the
// remapping right after them.
TEST(DeclSkinSlots, KeepTheBaseOrderAndEndWithTheRemap) {
	// Parse is overloaded, so its address has no single type until a cast picks one. The const on
	// the int does not change the function type.
	typedef bool (kaDecl::*parse2_t)(const char *, const int);
	typedef bool (kaDecl::*parse3_t)(const char *, const int, bool);
	EXPECT_EQ(SlotOf(static_cast<parse2_t>(&kaDeclSkin::Parse)), SlotOf(static_cast<parse2_t>(&kaDecl::Parse)));
	EXPECT_EQ(SlotOf(static_cast<parse3_t>(&kaDeclSkin::Parse)), SlotOf(static_cast<parse3_t>(&kaDecl::Parse)));
	EXPECT_EQ(SlotOf(&kaDeclSkin::SetDefaultText), SlotOf(&kaDecl::SetDefaultText));
	EXPECT_EQ(SlotOf(&kaDeclSkin::DefaultDefinition), SlotOf(&kaDecl::DefaultDefinition));
	EXPECT_EQ(SlotOf(&kaDeclSkin::FreeData), SlotOf(&kaDecl::FreeData));
	EXPECT_EQ(SlotOf(&kaDeclSkin::Size), SlotOf(&kaDecl::Size));
	EXPECT_EQ(SlotOf(&kaDeclSkin::RebuildTextSource), SlotOf(&kaDecl::RebuildTextSource));
	EXPECT_EQ(SlotOf(&kaDeclSkin::Validate), SlotOf(&kaDecl::Validate));
	// Validate holds the last slot of the base, so the first operation a skin adds lands one
	// further. A new virtual function declared before the remapping would push it away from there.
	EXPECT_EQ(SlotOf(&kaDeclSkin::RemapShaderBySkin), SlotOf(&kaDecl::Validate) + 1);
}

class DeclSkinTest : public DeclFixture {
protected:
	// The switch is global and the campaign test turns it on, so it is put back here even when a
	// test stopped early at a failed assertion.
	void TearDown() override {
		kaFileSystemLocal::fs_emberfallActive.SetBool(false);
		DeclFixture::TearDown();
	}

	// Starts the manager over the files written so far.
	void Start() {
		// The manager is taken down first so that nothing parsed from earlier files survives.
		// Messages are cleared last, which leaves only what later lookups report.
		declManagerLocal.Shutdown();
		declManagerLocal.Init();
		Common().Clear();
	}

	// The material of that name, drawn: one stage.
	kaMaterial *Drawn(const char *name) {
		// The manager hands out const materials, but adding a stage changes them. The stage
		// matters because a skin returns a material with nothing to draw unchanged, and the bodies
		// in these tests are empty.
		kaMaterial *material = const_cast<kaMaterial *>(declManagerLocal.FindMaterial(name));
		MaterialBuilder(*material).AddStage();
		return material;
	}
	// With makeDefault false an unknown name gives null instead of a new material, which lets a
	// test ask whether something already exists.
	const kaMaterial *Material(const char *name, bool makeDefault = true) {
		return declManagerLocal.FindMaterial(name, makeDefault);
	}
	// Never makes a default skin, so a name missing from the files shows up as null.
	const kaDeclSkin *Skin(const char *name) { return declManagerLocal.FindSkin(name, false); }
};

// The three skins differ in where the wildcard stands. In "skins/wild" it comes first, so the wall
// turns red and the later blue rule is not reached. In "skins/ordered" the wall meets its own rule
// first and turns blue, while the floor falls through to the wildcard. In "skins/named" nothing
// matches the floor, which comes back as it was. The files also cover a quoted asterisk and the
// keyword in capitals.
TEST_F(DeclSkinTest, TheFirstMatchingRuleDecidesAndAWildcardHidesWhatFollows) {
	Put("materials/m.mtr", "textures/wall { }\ntextures/floor { }\ntextures/red { }\ntextures/blue { }\n");
	Put("skins/s.skin",
	    "skins/wild\n{\n\tmodel models/a.lwo\n\t\"*\" textures/red\n\ttextures/wall textures/blue\n}\n"
	    "skins/ordered\n{\n\ttextures/wall textures/blue\n\t* textures/red\n\tMODEL models/b.lwo\n}\n"
	    "skins/named\n{\n\ttextures/wall textures/blue\n}\n");
	Start();
	// Only the inputs need a stage. The targets are compared by pointer and their own contents do
	// not matter.
	const kaMaterial *wall = Drawn("textures/wall");
	const kaMaterial *floor = Drawn("textures/floor");
	const kaMaterial *red = Material("textures/red");
	const kaMaterial *blue = Material("textures/blue");

	const struct {
		const char *skin;
		const kaMaterial *in;
		const kaMaterial *out;
	} cases[] = {
	    {"skins/wild", wall, red},      {"skins/wild", floor, red},      {"skins/ordered", wall, blue},
	    {"skins/ordered", floor, red},  {"skins/named", wall, blue},     {"skins/named", floor, floor},
	    {"skins/wild", nullptr, nullptr},
	};
	for (const auto &c : cases) {
		const kaDeclSkin *skin = Skin(c.skin);
		ASSERT_NE(skin, nullptr) << c.skin;
		// Null in gives null out even under a wildcard, so the message must not ask a null
		// material for its name.
		EXPECT_EQ(skin->RemapShaderBySkin(c.in), c.out) << c.skin << " " << (c.in ? c.in->GetName() : "null");
	}
	EXPECT_TRUE(Common().warnings.empty()) << Common().Output();

	const kaDeclSkin *wild = Skin("skins/wild");
	ASSERT_EQ(wild->GetNumModelAssociations(), 1);
	EXPECT_STREQ(wild->GetAssociatedModel(0), "models/a.lwo");
	// The rule behind the wildcard is still stored, although no lookup gets to it. The model line
	// is kept apart and does not count as a remap.
	EXPECT_EQ(wild->GetNumRemaps(), 2);
	const kaDeclSkin *ordered = Skin("skins/ordered");
	ASSERT_EQ(ordered->GetNumModelAssociations(), 1);
	EXPECT_STREQ(ordered->GetAssociatedModel(0), "models/b.lwo");
}

TEST_F(DeclSkinTest, MaterialsWithNothingToDrawAreNeverRemapped) {
	Put("materials/m.mtr", "textures/hidden { }\ntextures/red { }\n");
	Put("skins/s.skin", "skins/wild { * textures/red }\n");
	Start();
	// The skin is parsed while the material is still empty. The rows below change the material
	// afterwards, so the remapping has to look at its state at the time of the call.
	const kaDeclSkin *wild = Skin("skins/wild");
	ASSERT_NE(wild, nullptr);
	kaMaterial *hidden = const_cast<kaMaterial *>(Material("textures/hidden"));
	const kaMaterial *red = Material("textures/red");

	// Each row after the first switches on exactly one source. The row with -1 shows that
	// entityGui counts when it is not zero, not only when it is positive.
	const struct {
		int stages;
		int entityGui;
		bool gui;
		bool remapped;
	} cases[] = {
	    {0, 0, false, false}, {1, 0, false, true}, {0, 2, false, true}, {0, -1, false, true}, {0, 0, true, true},
	};
	for (const auto &c : cases) {
		// Drops the stage a former row added. Otherwise the row {0, 2} would pass because of the
		// stage from {1, 0} and prove nothing about entityGui. The other two fields are assigned
		// anew in each row.
		hidden->FreeData();
		if (c.stages > 0) {
			MaterialBuilder(*hidden).AddStage();
		}
		hidden->entityGui = c.entityGui;
		// Only whether there is one is read; the pointer is never followed.
		hidden->gui = c.gui ? reinterpret_cast<kaUserInterface *>(hidden) : nullptr;
		EXPECT_EQ(wild->RemapShaderBySkin(hidden), c.remapped ? red : hidden)
		    << c.stages << " " << c.entityGui << " " << c.gui;
	}
}

// A material no file declares is made from its built-in text, which maps the image of its name.
TEST_F(DeclSkinTest, MissingMaterialsBecomeImplicitMaterialsAndTheRuleStays) {
	Put("skins/s.skin", "skins/loose { textures/gone textures/alsogone }\n");
	Start();
	const kaDeclSkin *skin = Skin("skins/loose");
	ASSERT_NE(skin, nullptr);
	// Names without a declaration are no parse error: the skin counts as parsed and not as
	// defaulted.
	EXPECT_EQ(skin->GetState(), DECL_STATE_PARSED);
	ASSERT_EQ(skin->GetNumRemaps(), 1);
	// Looked up without makeDefault, so these are found only if parsing the skin has already
	// created them.
	const kaMaterial *gone = Material("textures/gone", false);
	const kaMaterial *alsoGone = Material("textures/alsogone", false);
	ASSERT_NE(gone, nullptr);
	EXPECT_TRUE(gone->IsImplicit());
	EXPECT_EQ(gone->GetState(), DECL_STATE_PARSED);
	// Compared by pointer: the rule refers to the manager's own materials, not to copies.
	EXPECT_EQ(skin->GetRemap(0).from, gone);
	EXPECT_EQ(skin->GetRemap(0).to, alsoGone);
}

TEST_F(DeclSkinTest, AnUnfinishedPairMakesTheSkinDefault) {
	Put("materials/m.mtr", "textures/wall { }\n_default { }\n");
	Put("skins/s.skin", "skins/cut\n{\n\ttextures/wall textures/red\n\ttextures/wall\n");
	Start();
	const kaDeclSkin *skin = Skin("skins/cut");
	ASSERT_NE(skin, nullptr);
	EXPECT_EQ(skin->GetState(), DECL_STATE_DEFAULTED);
	EXPECT_TRUE(SkinAnyWarningHas(Common().warnings, "skins/s.skin, line 4: Unexpected end of file")) << Common().Output();
	// The default: every drawn material becomes "_default".
	const kaMaterial *wall = Drawn("textures/wall");
	EXPECT_EQ(skin->RemapShaderBySkin(wall), Material("_default"));
	// The complete pair read before the error is gone too. The one remap left belongs to the
	// default definition, which is why the wall becomes "_default" and not "textures/red".
	EXPECT_EQ(skin->GetNumRemaps(), 1);
}

TEST_F(DeclSkinTest, ValidateIsTrueUnlessTheTextMakesTheSkinDefault) {
	Put("skins/s.skin", "skins/a { * textures/red }\n");
	Start();
	const kaDeclSkin *skin = Skin("skins/a");
	ASSERT_NE(skin, nullptr);
	const int skins = declManagerLocal.GetNumDecls(DECL_SKIN);
	// Text before the first brace is skipped and a missing end brace is accepted between pairs. In
	// the garbage row the second and third braces form a pair and the closing one ends the skin.
	// In "{ textures/a }" the brace is taken as the target and the text then ends between pairs,
	// which is valid. The last two rows end where a second word is required.
	const struct {
		const char *text;
		bool valid;
	} cases[] = {
	    {"{ * textures/red }", true},
	    {"{ model m textures/a textures/b }", true},
	    {"{ }", true},
	    {"", true},
	    {"garbage { { { } ", true},
	    // A closing brace is a name like any other in the second place.
	    {"{ textures/a }", true},
	    {"{ textures/a", false},
	    {"{ model", false},
	};
	for (const auto &c : cases) {
		// The marker shows that the error string is left alone for valid and invalid text alike.
		kaStr errors = "untouched";
		EXPECT_EQ(skin->Validate(c.text, static_cast<int>(std::strlen(c.text)), errors), c.valid) << c.text;
		EXPECT_STREQ(errors.c_str(), "untouched");
	}
	// The trial parse adds no skin to the manager, and the skin it was called on keeps its single
	// rule.
	EXPECT_EQ(declManagerLocal.GetNumDecls(DECL_SKIN), skins);
	EXPECT_EQ(skin->GetNumRemaps(), 1);
}

TEST_F(DeclSkinTest, AnImplicitSkinNeedsAMaterialOfItsName) {
	// The longest canonical name still names its own material in the generated text.
	const std::string longName = "models/" + std::string(1016, 'x');
	Put("materials/m.mtr", "models/crate { }\n_default { }\n\"" + longName + "\" { }\n");
	Start();
	const kaMaterial *defaultMaterial = Drawn("_default");

	// No skin file is written in this test, so the skin can come only from generated text. It
	// applies to any drawn material, tried here with "_default".
	const kaDeclSkin *crate = declManagerLocal.FindSkin("models/crate");
	ASSERT_NE(crate, nullptr);
	EXPECT_EQ(crate->GetState(), DECL_STATE_PARSED);
	EXPECT_TRUE(crate->IsImplicit());
	EXPECT_EQ(crate->RemapShaderBySkin(defaultMaterial), Material("models/crate"));
	// The generated text is dropped once parsed.
	EXPECT_EQ(crate->GetTextLength(), 0);

	const kaDeclSkin *longSkin = declManagerLocal.FindSkin(longName.c_str());
	ASSERT_NE(longSkin, nullptr);
	// A shortened name would lead the rule to some other material, and the pointers would differ.
	EXPECT_EQ(longSkin->RemapShaderBySkin(defaultMaterial), Material(longName.c_str(), false));

	// No material of the name: no text, and the default definition.
	const int materials = declManagerLocal.GetNumDecls(DECL_MATERIAL);
	// Gets the bare record without parsing, so that SetDefaultText can be called directly and its
	// refusal seen. AllocateSelf has to come before self is used.
	kaDeclLocal *record = declManagerLocal.FindTypeWithoutParsing(DECL_SKIN, "models/nothing", true);
	record->AllocateSelf();
	EXPECT_FALSE(record->self->SetDefaultText());
	EXPECT_EQ(record->GetTextLength(), 0);
	const kaDeclSkin *nothing = declManagerLocal.FindSkin("models/nothing");
	EXPECT_EQ(nothing->GetState(), DECL_STATE_DEFAULTED);
	const kaMaterial *other = Drawn("models/crate");
	EXPECT_EQ(nothing->RemapShaderBySkin(other), Material("_default"));
	// Looking for a material called "models/nothing" must not create one as a side effect, so the
	// count taken before is unchanged.
	EXPECT_EQ(declManagerLocal.GetNumDecls(DECL_MATERIAL), materials);
}

TEST_F(DeclSkinTest, TheAddOnCampaignFallsBackToTheBaseArmsOnlyWhileActive) {
	const std::string gun = "skins/monsters/tzx_kravok_marine/tzx_drx_machinegun";
	const std::string shotgun = "skins/monsters/tzx_kravok_marine/tzx_drx_shotgun";
	const std::string arms3 = "models/monsters/tzx_kravok_marine/tzx_drx_arms3_lo";
	const std::string arms2 = "models/monsters/tzx_kravok_marine/tzx_drx_arms2_lo";
	const std::string base3 = "models/monsters/kravok_marine/drx_arms3_lo";
	const std::string base2 = "models/monsters/kravok_marine/drx_arms2_lo";
	// The fallback name is the wanted one without its two "tzx_" prefixes. It applies to the
	// machine gun skin with arms3 and the shotgun skin with arms2, and the first row shows that
	// case is ignored. Asking for arms2 from the machine gun skin gets no fallback, even though
	// its base material exists.
	const struct {
		bool active;
		std::string skin;
		std::string wanted;
		std::string materials;
		std::string result;
	} cases[] = {
	    {true, gun, "models/monsters/TZX_kravok_marine/tzx_drx_arms3_lo", base3, base3},
	    {true, shotgun, arms2, base2, base2},
	    {false, gun, arms3, base3, arms3},
	    // The wanted material exists: it is used.
	    {true, gun, arms3, base3 + " { }\n" + arms3, arms3},
	    // Other skins and other materials are not affected.
	    {true, "skins/other", arms3, base3, arms3},
	    {true, gun, arms2, base2, arms2},
	    // No fallback either: the wanted name becomes a default material.
	    {true, gun, arms3, "", arms3},
	};
	for (const auto &c : cases) {
		// The closing text is added once, after the last name. The row with two materials
		// therefore carries the braces of its first one itself. Both files are overwritten on each
		// pass, so no row sees the declarations of another.
		Put("materials/m.mtr", c.materials.empty() ? "" : c.materials + " { }\n");
		Put("skins/s.skin", c.skin + " { * " + c.wanted + " }\n");
		// The switch is set before the restart and the lookup, because the target is already
		// settled in the parsed rule.
		kaFileSystemLocal::fs_emberfallActive.SetBool(c.active);
		Start();
		const kaDeclSkin *skin = Skin(c.skin.c_str());
		ASSERT_NE(skin, nullptr) << c.skin;
		ASSERT_EQ(skin->GetNumRemaps(), 1) << c.skin;
		const kaMaterial *to = skin->GetRemap(0).to;
		ASSERT_NE(to, nullptr);
		EXPECT_STREQ(to->GetName(), c.result.c_str()) << c.active << " " << c.skin << " " << c.wanted;
		if (c.materials.empty()) {
			EXPECT_TRUE(to->IsImplicit());
			// The failed attempt to fall back must not leave an implicit base material behind.
			EXPECT_EQ(Material(base3.c_str(), false), nullptr);
		}
	}
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
