// The PBR and specular-probe blocks, the re-parse after the high-quality hint setting changed, and
// the built-in texts of materials no file declares, over the recording image store.

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/cvars/CVarSystem.h"
#include "engine/decls/DeclManagerLocal.h"
#include "engine/session/Session.h"
#include "lib/text/CmdArgs.h"
#include "renderer/images/ImageManager.h"
#include "renderer/images/ImageStorage.h"
#include "renderer/materials/Material.h"
#include "renderer/materials/QualityInputs.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderCommands.h"
#include "renderer/system/RenderSystemLocal.h"
#include "support/DeclFixture.h"
#include "support/FakeCommon.h"
#include "support/NullSession.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// One row of RunCases. The name is written into the material file and then looked up, so names
// within one list must differ. It is a bare pointer, so a built name needs a string that outlives
// the run. The body holds the braces and what is between them.
struct BlockCase {
	const char *name;
	std::string body;
	const char *warning; // a warning the parse must print, null for none at all, "" for any
	bool defaulted;
	std::function<void(const kaMaterial &)> check;
};

// The warnings other than those of image files the fixture does not provide.
std::string OtherWarnings(const FakeCommon &fake) {
	// The filter drops lines by substring, so a missing texture stays quiet while other warnings
	// are kept with a newline each. An empty result means the parse was silent apart from those
	// files.
	std::string out;
	for (const std::string &line : fake.warnings) {
		if (line.find("Couldn't load image") == std::string::npos) {
			out += line + "\n";
		}
	}
	return out;
}

// A null stage or a stage without an image gives "", so a comparison on a stage that was not made
// fails with a readable difference instead of dereferencing null.
std::string ImageOf(const shaderStage_t *stage) {
	return stage != nullptr && stage->texture.image != nullptr ? stage->texture.image->GetName() : "";
}

// Returns the first match in stage order. Callers that dereference the result check it for null
// first or have already checked the stage count, while ImageOf accepts null.
const shaderStage_t *StageOfKind(const kaMaterial &m, stageLightingKind_t kind) {
	for (int i = 0; i < m.GetNumStages(); i++) {
		if (m.GetStage(i)->lighting == kind) {
			return m.GetStage(i);
		}
	}
	return nullptr;
}

float Constant(const kaMaterial &m, int reg) {
	// The start value is one that no case expects. If the register is not constant, the comparison
	// at the caller fails as well as the check here, which must be a non-fatal EXPECT because the
	// function returns a value.
	float value = -1234.0f;
	EXPECT_TRUE(m.GetConstantRegisterValue(reg, value)) << "register " << reg;
	return value;
}

// The workflow line comes first, so a case about a missing, empty or unknown workflow has to spell
// out its whole body instead of using this helper.
std::string Pbr(const std::string &entries) {
	return "{\n pbr {\n  workflow metallicRoughness\n" + entries + "\n }\n}";
}

// The text in after lands behind the closed block but still inside the material, which is how a
// case adds an ordinary stage beside the probe.
std::string Probe(const std::string &entries, const std::string &after = "") {
	return "{\n velMorSpecularProbe {\n" + entries + "\n }\n" + after + "}";
}

class MaterialPbrTest : public DeclFixture {
protected:
	void SetUp() override {
		DeclFixture::SetUp();
		R_InstallMaterialDeclAllocator();
		// The global config is copied before it is overwritten, as TearDown needs the old value
		// back.
		savedConfig = glConfig;
		glConfig = glDeviceConfig_s{};
		glConfig.isInitialized = true;
		R_SelectImageStorage(&R_RecordingImageStorage());
		// The image manager is restarted after the storage has been selected, so that its Init
		// already runs over the recording storage.
		globalImages->Shutdown();
		globalImages->Init();
		// These settings change what a parse produces, so each test starts from the same values
		// and sets its own before it looks up a material.
		SetCVar("com_makingBuild", "0");
		SetCVar("image_ignoreHighQuality", "0");
		r_pbrGeneratedLegacyFallback.SetInteger(1);
	}
	void TearDown() override {
		SetCVar("com_makingBuild", "0");
		SetCVar("image_ignoreHighQuality", "0");
		// Setting the value back is itself a change to the cvar. The modified flag is cleared so
		// that it does not carry over into the next test.
		if (kaCVar *cvar = cvarSystem != nullptr ? cvarSystem->Find("image_ignoreHighQuality") : nullptr) {
			cvar->ClearModified();
		}
		r_pbrGeneratedLegacyFallback.SetInteger(1);
		// The decl side goes down first, because materials hold pointers to images. The image
		// manager follows while the recording storage is still selected, and only then is the
		// storage deselected.
		DeclFixture::TearDown();
		globalImages->Shutdown();
		R_SelectImageStorage(nullptr);
		glConfig = savedConfig;
	}
	static void SetCVar(const char *name, const char *value) {
		if (cvarSystem != nullptr) {
			cvarSystem->SetCVarString(name, value);
		}
	}
	// Writes the bodies into one file in list order, then looks the materials up one by one. The
	// log is cleared before each lookup, so the warnings checked belong to that material's parse.
	// A body without its closing braces swallows whatever follows it and so has to be the last
	// row.
	void RunCases(const std::vector<BlockCase> &cases) {
		std::string file;
		for (const BlockCase &c : cases) {
			file += std::string(c.name) + "\n" + c.body + "\n";
		}
		// The file has to exist before Init, which is where the manager takes in the material
		// files.
		Put("materials/p.mtr", file);
		declManagerLocal.Init();
		for (const BlockCase &c : cases) {
			Common().Clear();
			const kaMaterial *m = declManagerLocal.FindMaterial(c.name);
			// A failure here leaves RunCases, so the rows after it are not run. The EXPECT checks
			// below let the loop go on.
			ASSERT_NE(m, nullptr) << c.name;
			EXPECT_EQ(m->IsDefaulted(), c.defaulted) << c.name << "\n" << Common().Output();
			// A warning of "" takes neither branch: the row neither asks for a message nor forbids
			// one.
			if (c.warning != nullptr && c.warning[0] != '\0') {
				EXPECT_TRUE(Common().Warned(c.warning)) << c.name << "\n" << Common().WarningLines();
			} else if (c.warning == nullptr) {
				EXPECT_EQ(OtherWarnings(Common()), "") << c.name;
			}
			if (c.defaulted) {
				// Nothing of a rejected block stays behind.
				EXPECT_FALSE(m->Pbr().hasPBR) << c.name;
				EXPECT_FALSE(m->SpecularProbe().present) << c.name;
			}
			// A row given nullptr has an empty function and is skipped. The trace adds the case
			// name to failures inside the check, and an ASSERT in there ends that check only, not
			// the loop.
			if (c.check) {
				SCOPED_TRACE(c.name);
				c.check(*m);
			}
		}
	}
	glDeviceConfig_s savedConfig;
};

TEST_F(MaterialPbrTest, PbrBlockEdgeCases) {
	// nomips reaches an image's flags only while a build is being made. The legacy row looks its
	// image up with flags 1 and so depends on this setting.
	SetCVar("com_makingBuild", "1");
	// The material has both its own bump and diffuse stages and a PBR block. The classic stages
	// must be taken as they are, so the stage count stays at 2 and no fallback is generated.
	const std::string dual = "{\n { blend bumpmap\n map _flat\n }\n { blend diffusemap\n map _white\n }\n"
	                         " pbr {\n  workflow metallicRoughness\n  albedoMap add( textures/p/albedo, _black )\n"
	                         "  normalMap textures/p/normal\n  normalFormat tangentRG\n  ormMap textures/p/orm\n"
	                         "  emissiveMap textures/p/emissive\n  metallic 0.25\n  roughness 0.6\n  ao 0.9\n"
	                         "  normalScale 0.75\n  emissiveColor 0.1 0.2 0.3\n }\n}";
	// Looks the image up again with the settings the map recorded and expects the same object
	// back. That ties the record to the image the parse really asked for, which comparing names
	// alone would not do.
	const auto sameObject = [](const pbrMaterialTexture_t &map, textureUsage_t usage) {
		ASSERT_NE(map.image, nullptr);
		EXPECT_EQ(map.image->usage, usage) << map.image->GetName();
		EXPECT_EQ(globalImages->GetImageWithParameters(map.image->GetName(), map.filter, map.repeat, usage, CF_2D,
		                                               map.allowDownsize, map.image->imageFlags),
		          map.image);
	};
	// Padding for names at the length limit. substr(9) leaves 219 letters, with "textures/" a 228
	// character name, and "packORM( name, _white, _white )" is then 9 + 228 + 2 + 6 + 2 + 6 + 2 =
	// 255 characters. substr(8) gives one more, 256. substr(100) makes two names of 137, and
	// "packORMH( a, b )" comes to 10 + 137 + 2 + 137 + 2 = 288.
	const std::string longName(228, 'a');
	// Rows that leave autoLegacyFallback at its default may also print the warning about generated
	// stages. They therefore name a warning or use "", and null is kept for rows whose parse must
	// be silent.
	std::vector<BlockCase> cases = {
	    {"dual", dual, nullptr, false,
	     [&](const kaMaterial &m) {
		     const pbrMaterial_t &p = m.Pbr();
		     EXPECT_TRUE(p.hasPBR);
		     // The workflow is stored as a number: metallicRoughness is 1 here and
		     // specularglossiness is 2 in the caseless row. Likewise tangentRG is 1 and tangentXYZ
		     // is 2 in the noGeneration row.
		     EXPECT_EQ(p.workflow, 1);
		     EXPECT_EQ(p.normalFormat, 1);
		     EXPECT_TRUE(p.albedo.present && p.normal.present && p.orm.present && p.emissive.present);
		     // Albedo is colour and is loaded as sRGB, while the normal and ORM maps are data and
		     // must be loaded linear.
		     sameObject(p.albedo, TD_SRGB);
		     sameObject(p.normal, TD_HIGHQUALITY_LINEAR);
		     sameObject(p.orm, TD_HIGHQUALITY_LINEAR);
		     // The normal map was loaded twice: both images of the name exist.
		     EXPECT_NE(globalImages->GetImageWithParameters("textures/p/normal", TF_DEFAULT, TR_REPEAT, TD_BUMP),
		               nullptr);
		     // The order must match the register list below. The scalars are kept as expression
		     // registers, not as plain floats in the record, so they are read back through the
		     // material.
		     const float expected[7] = {0.25f, 0.6f, 0.9f, 0.75f, 0.1f, 0.2f, 0.3f};
		     const int regs[7] = {p.metallic, p.roughness, p.ao, p.normalScale,
		                          p.emissiveColor[0], p.emissiveColor[1], p.emissiveColor[2]};
		     for (int i = 0; i < 7; i++) {
			     EXPECT_NEAR(Constant(m, regs[i]), expected[i], 1e-4f) << i;
		     }
		     EXPECT_TRUE(p.authoredClassicInteraction);
		     EXPECT_FALSE(p.generatedFallback);
		     EXPECT_FALSE(p.missingFallback);
		     EXPECT_EQ(m.GetNumStages(), 2);
	     }},
	    {"registers", Pbr("albedoMap _white\n metallic time * 0.1\n roughness 0.25 + 0.25\n autoLegacyFallback 0"), "",
	     false,
	     [](const kaMaterial &m) {
		     // 0.25 + 0.25 is folded at parse time and reads back as 0.5. An expression with time
		     // in it has no value until it is evaluated, so the same query returns false for
		     // metallic.
		     EXPECT_FLOAT_EQ(Constant(m, m.Pbr().roughness), 0.5f);
		     float value = 0.0f;
		     EXPECT_FALSE(m.GetConstantRegisterValue(m.Pbr().metallic, value));
		     // The scalars not given take their defaults.
		     EXPECT_FLOAT_EQ(Constant(m, m.Pbr().ao), 1.0f);
		     EXPECT_FLOAT_EQ(Constant(m, m.Pbr().normalScale), 1.0f);
	     }},
	    {"legacy",
	     Pbr("albedoMap _white\n legacyBumpMap _flat\n"
	         " legacyDiffuseMap nearest clamp nopicmip nomips forceHighQuality textures/p/legacy\n"
	         " autoLegacyFallback 0"),
	     nullptr, false,
	     [](const kaMaterial &m) {
		     const pbrMaterial_t &p = m.Pbr();
		     EXPECT_TRUE(p.hasLegacyMaps);
		     // autoLegacyFallback 0 turns off only the stages guessed from the PBR maps. Legacy
		     // maps written in the block still give a bump and a diffuse stage, which count as
		     // generated but not as approximate.
		     EXPECT_TRUE(p.generatedFallback);
		     EXPECT_FALSE(p.approximateFallback);
		     const pbrMaterialTexture_t &d = p.legacyDiffuse;
		     EXPECT_EQ(d.filter, TF_NEAREST);
		     EXPECT_EQ(d.repeat, TR_CLAMP);
		     // nopicmip is what clears allowDownsize, nomips sets noMips, and forceHighQuality
		     // sets the plain hint as well as its own flag.
		     EXPECT_FALSE(d.allowDownsize);
		     EXPECT_TRUE(d.noMips && d.highQualityHint && d.forceHighQuality);
		     ASSERT_EQ(m.GetNumStages(), 2);
		     const shaderStage_t *diffuse = StageOfKind(m, STAGE_DIFFUSE);
		     ASSERT_NE(diffuse, nullptr);
		     // The stage must hold the image loaded with the map's own options. The last two
		     // arguments stand for nopicmip and nomips, and an image loaded with default options
		     // would be a different object.
		     EXPECT_EQ(diffuse->texture.image, globalImages->GetImageWithParameters("textures/p/legacy", TF_NEAREST,
		                                                                            TR_CLAMP, TD_HIGHQUALITY, CF_2D,
		                                                                            false, 1));
		     EXPECT_EQ(ImageOf(StageOfKind(m, STAGE_BUMP)), "_flat");
	     }},
	    {"albedoOnly", Pbr("albedoMap _white\n autoLegacyFallback 0"),
	     "has no usable classic bump+diffuse fallback", false,
	     [](const kaMaterial &m) {
		     EXPECT_TRUE(m.Pbr().hasPBR);
		     // Without legacy maps and with generation off there is nothing to draw classically.
		     // The block is still accepted and keeps its data, the material gets no stages, and a
		     // warning is the only complaint.
		     EXPECT_TRUE(m.Pbr().missingFallback);
		     EXPECT_FALSE(m.Pbr().generatedFallback);
		     EXPECT_EQ(m.GetNumStages(), 0);
	     }},
	    {"generated", Pbr("albedoMap _white\n normalMap _flat\n normalFormat tangentRG"),
	     "uses an approximate generated classic fallback", false,
	     [](const kaMaterial &m) {
		     // Bump, diffuse and specular. The PBR maps give no classic specular map, so that
		     // stage gets _black.
		     ASSERT_EQ(m.GetNumStages(), 3);
		     EXPECT_EQ(ImageOf(StageOfKind(m, STAGE_BUMP)), "_flat");
		     ASSERT_NE(StageOfKind(m, STAGE_DIFFUSE), nullptr);
		     // Compared by pointer: the diffuse stage shares the albedo image instead of loading
		     // the same name again with another usage.
		     EXPECT_EQ(StageOfKind(m, STAGE_DIFFUSE)->texture.image, m.Pbr().albedo.image);
		     EXPECT_EQ(ImageOf(StageOfKind(m, STAGE_SPECULAR)), "_black");
		     EXPECT_TRUE(m.Pbr().generatedFallback && m.Pbr().approximateFallback);
		     EXPECT_FALSE(m.Pbr().missingFallback);
	     }},
	    {"madeNormal", Pbr("albedoMap _white\n normalMap addnormals( _flat, _flat )\n normalFormat tangentRG"), "",
	     false, [](const kaMaterial &m) { EXPECT_EQ(ImageOf(StageOfKind(m, STAGE_BUMP)), "_flat"); }},
	    {"agbNormal", Pbr("albedoMap _white\n normalMap textures/p/agb\n normalFormat tharn4AGB"), "", false,
	     [](const kaMaterial &m) {
		     // In this format the normal map can serve the bump stage directly, so it is loaded as
		     // TD_BUMP. The tangentRG map in the dual row is loaded as linear data and needs a
		     // second image of the same name for bump.
		     EXPECT_EQ(StageOfKind(m, STAGE_BUMP)->texture.image->GetName(), std::string("textures/p/agb"));
		     EXPECT_EQ(m.Pbr().normal.image->usage, TD_BUMP);
	     }},
	    {"emissiveGenerated", Pbr("albedoMap _white\n emissiveMap textures/p/glow\n emissiveColor 1, 0.5 , 0.25"),
	     "", false,
	     [](const kaMaterial &m) {
		     // The emissive map adds an ambient stage to the three that are generated without it.
		     ASSERT_EQ(m.GetNumStages(), 4);
		     EXPECT_EQ(ImageOf(StageOfKind(m, STAGE_AMBIENT)), "textures/p/glow");
		     // The colour in this row has commas between its values, one with a space before it.
		     // The third value must still come through as 0.25.
		     EXPECT_FLOAT_EQ(Constant(m, m.Pbr().emissiveColor[2]), 0.25f);
	     }},
	    {"noGeneration", Pbr("albedoMap _white\n normalMap _flat\n normalFormat tangentXYZ"), "", false,
	     [](const kaMaterial &m) { EXPECT_EQ(m.Pbr().normalFormat, 2); }},
	    {"packed", Pbr("albedoMap _white\n aoMap textures/p/ao\n metallicMap linear textures/p/metal"),
	     "packs separate material-data maps with differing sampling", false,
	     [](const kaMaterial &m) {
		     const pbrMaterial_t &p = m.Pbr();
		     // Separate maps are merged into one ORM image and their own entries are cleared, so
		     // later code sees either a packed map or separate ones and not both.
		     EXPECT_TRUE(p.ormPacked && p.orm.present);
		     EXPECT_FALSE(p.aoMap.present || p.metallicMap.present || p.roughnessMap.present);
		     EXPECT_EQ(p.aoMap.image, nullptr);
		     // The sources go in as AO, roughness, metallic. No roughnessMap was given, so _white
		     // fills the middle place.
		     EXPECT_EQ(std::string(p.orm.image->GetName()), "packORM( textures/p/ao, _white, textures/p/metal )");
		     // metallicMap asked for linear and aoMap for nothing. One image can have only one
		     // filter, so the default wins here and the row expects a warning about it.
		     EXPECT_EQ(p.orm.filter, TF_DEFAULT);
		     EXPECT_EQ(p.orm.image->usage, TD_HIGHQUALITY_LINEAR);
	     }},
	    {"packed255", Pbr("albedoMap _white\n aoMap textures/" + longName.substr(9)), "", false,
	     [](const kaMaterial &m) {
		     EXPECT_TRUE(m.Pbr().ormPacked);
		     // The longest packed name that is still accepted, built from the 228 character source
		     // name.
		     EXPECT_EQ(std::strlen(m.Pbr().orm.image->GetName()), 255u);
	     }},
	    {"packed256", Pbr("albedoMap _white\n aoMap textures/" + longName.substr(8)),
	     "could not pack its separate material-data maps into one ORM image (image names too long)", false,
	     [](const kaMaterial &m) {
		     // One character more and packing is given up. The separate maps then stay present and
		     // no ORM map is made, but the material is not rejected.
		     EXPECT_FALSE(m.Pbr().ormPacked);
		     EXPECT_TRUE(m.Pbr().aoMap.present);
		     EXPECT_FALSE(m.Pbr().orm.present);
	     }},
	    {"heightWhite", Pbr("albedoMap _white\n heightMap textures/p/height"), "", false,
	     [](const kaMaterial &m) {
		     const pbrMaterial_t &p = m.Pbr();
		     // There is no ORM map to carry the height, so a white one stands in for it, and a
		     // second flag records that the ORM part was not authored.
		     EXPECT_TRUE(p.heightPacked && p.heightPackedWithWhite);
		     EXPECT_EQ(std::string(p.orm.image->GetName()), "packORMH( _white, textures/p/height )");
		     // heightScale and heightReference were not given and take their defaults, 0.04 and 1.
		     EXPECT_NEAR(Constant(m, p.heightScale), 0.04f, 1e-6f);
		     EXPECT_FLOAT_EQ(Constant(m, p.heightReference), 1.0f);
	     }},
	    {"heightOrm", Pbr("albedoMap _white\n ormMap textures/p/orm2\n heightMap nearest textures/p/h2\n heightScale 0.5"),
	     "packs its heightMap with differing sampling; the ORM map's sampling serves both", false,
	     [](const kaMaterial &m) {
		     const pbrMaterial_t &p = m.Pbr();
		     EXPECT_TRUE(p.heightPacked);
		     EXPECT_FALSE(p.heightPackedWithWhite);
		     EXPECT_EQ(std::string(p.orm.image->GetName()), "packORMH( textures/p/orm2, textures/p/h2 )");
		     // The heightMap asked for nearest, but the packed image keeps the sampling of the ORM
		     // map.
		     EXPECT_EQ(p.orm.filter, TF_DEFAULT);
		     EXPECT_FLOAT_EQ(Constant(m, p.heightScale), 0.5f);
	     }},
	    {"heightTooLong", Pbr("albedoMap _white\n ormMap textures/" + longName.substr(100) + "\n heightMap textures/" +
	                          longName.substr(100)),
	     "has a heightMap but the packed image name is too long; it draws without parallax", false,
	     [](const kaMaterial &m) { EXPECT_FALSE(m.Pbr().heightPacked); }},
	    {"heightUnpacked", Pbr("albedoMap _white\n aoMap textures/" + longName.substr(8) + "\n heightMap textures/p/h"),
	     "has a heightMap but its separate material-data maps could not be packed", false,
	     [](const kaMaterial &m) { EXPECT_FALSE(m.Pbr().heightPacked); }},
	    {"scaleWithoutHeight", Pbr("albedoMap _white\n heightScale 0.1"),
	     "sets heightScale or heightReference without a heightMap", false, nullptr},
	    {"caseless", "{\n PhysicallyBased {\n  WORKFLOW specularglossiness\n  ALBEDOMAP _white\n }\n}", "", false,
	     [](const kaMaterial &m) { EXPECT_EQ(m.Pbr().workflow, 2); }},
	};
	// Each body is paired with part of the warning it must cause. The first message contains the
	// name rejected0, which comes from the row's index, so that row has to stay first. Dynamic
	// images are tried both alone and as an argument of add(), since a check of the first token
	// alone would miss the second kind. A value on the next line does not count as the value of
	// autoLegacyFallback.
	const std::vector<std::pair<std::string, const char *>> rejected = {
	    {Pbr("albedoMap _white\n normalMap _flat"), "PBR normalMap in 'rejected0' requires normalFormat"},
	    {Pbr("albedoMap _white\n ormMap _white\n roughnessMap _white"),
	     "cannot combine ormMap with separate metallic/roughness/AO maps"},
	    {Pbr("albedoMap _white\n autoLegacyFallback 0.5"), "PBR autoLegacyFallback expects 0 or 1"},
	    {Pbr("albedoMap _white\n autoLegacyFallback\n 1"), "PBR autoLegacyFallback expects 0 or 1"},
	    {Pbr("albedoMap reflectionRenderMap"), "dynamic or cube image token 'reflectionRenderMap' is not supported"},
	    {Pbr("albedoMap glslProgram"), "dynamic or cube image token 'glslProgram'"},
	    {Pbr("albedoMap add( _white, reflectionRenderMap )"), "dynamic or cube image token 'reflectionRenderMap'"},
	    {Pbr("albedoMap add( _white, glslProgram )"), "dynamic or cube image token 'glslProgram'"},
	    {Pbr("albedoMap add( _white, _currentRender )"), "dynamic or cube image token '_currentRender'"},
	    {Pbr("albedoMap add( _white, _reflectionRender )"), "dynamic or cube image token '_reflectionRender'"},
	    {Pbr("albedoMap add( _white, alphaTest )"), "dynamic or cube image token 'alphaTest'"},
	    {Pbr("albedoMap _scratch"), "dynamic or cube image token '_scratch'"},
	    {Pbr("albedoMap _white\n albedoMap _black"), "duplicate PBR image semantic"},
	    {Pbr("albedoMap _white\n heightMap _white\n heightMap _black"), "PBR heightMap is duplicated"},
	    {Pbr("albedoMap nearest\n"), "PBR image semantic expects an image program"},
	    {Pbr("albedoMap _white\n sparkle 1"), "unknown PBR parameter 'sparkle'"},
	    {Pbr("albedoMap _white\n normalFormat sideways"), "unknown PBR normalFormat 'sideways'"},
	    {"{\n pbr {\n  workflow\n  albedoMap _white\n }\n}", "PBR workflow expects a value"},
	    {"{\n pbr {\n  workflow cartoon\n }\n}", "unknown PBR workflow 'cartoon'"},
	    {"{\n pbr {\n  albedoMap _white\n }\n}", "has no workflow"},
	    {Pbr(""), "has no albedoMap"},
	    {"{\n pbr {\n  workflow metallicRoughness\n  albedoMap _white\n }\n pbr {\n }\n}", "multiple PBR blocks"},
	    // Last: it runs to the end of the file.
	    {"{\n pbr {\n  workflow metallicRoughness\n  albedoMap _white\n", "unterminated PBR block"},
	};
	// Filled completely before the next loop takes c_str() from it. Growing the vector can move
	// the strings, and a short string keeps its characters inside the object, so pointers taken
	// earlier would dangle. The vector must also live until RunCases returns.
	std::vector<std::string> names;
	for (size_t i = 0; i < rejected.size(); i++) {
		names.push_back("rejected" + std::to_string(i));
	}
	for (size_t i = 0; i < rejected.size(); i++) {
		// Appended behind the accepted rows, which keeps the unterminated body at the end of the
		// file. The shared checks for defaulted rows are enough, so no check is given.
		cases.push_back({names[i].c_str(), rejected[i].first, rejected[i].second, true, nullptr});
	}
	RunCases(cases);
}

TEST_F(MaterialPbrTest, GeneratedFallbackFollowsItsCVar) {
	// Set before the lookup, as the parse decides about the fallback. The body says nothing about
	// autoLegacyFallback, so the cvar alone stops the generation, and TearDown sets it back to 1.
	r_pbrGeneratedLegacyFallback.SetInteger(0);
	RunCases({{"off", Pbr("albedoMap _white"), "has no usable classic bump+diffuse fallback", false,
	           [](const kaMaterial &m) {
		           EXPECT_EQ(m.GetNumStages(), 0);
		           EXPECT_TRUE(m.Pbr().missingFallback);
	           }}});
}

TEST_F(MaterialPbrTest, ProbeBlockEdgeCases) {
	// The quiet rows must print no warning besides missing images, because a probe block asks for
	// no classic fallback.
	std::vector<BlockCase> cases = {
	    {"valid",
	     Probe("  cubeMap normalCubeMap\n  tint 0.75 1 1.25\n  intensity 2\n  blendFraction 0.4\n  priority 17\n"
	           "  boxParallax",
	           " { blend add\n  map _white\n }\n"),
	     nullptr, false,
	     [](const kaMaterial &m) {
		     const specularProbeRecord_t &p = m.SpecularProbe();
		     EXPECT_TRUE(p.present);
		     EXPECT_EQ(p.cubeImage, globalImages->normalCubeMapImage);
		     // cubeMap is stored as kind 1 and cameraCubeMap as kind 2, as the camera row shows.
		     EXPECT_EQ(p.cubeKind, 1);
		     EXPECT_NEAR(p.tint[0], 0.75f, 1e-4f);
		     EXPECT_NEAR(p.tint[1], 1.0f, 1e-4f);
		     EXPECT_NEAR(p.tint[2], 1.25f, 1e-4f);
		     EXPECT_NEAR(p.intensity, 2.0f, 1e-4f);
		     EXPECT_NEAR(p.blendFraction, 0.4f, 1e-4f);
		     EXPECT_EQ(p.priority, 17);
		     EXPECT_TRUE(p.boxParallax);
		     // The one stage is the blend stage written after the block, so the probe itself adds
		     // none and does not swallow what follows it.
		     ASSERT_EQ(m.GetNumStages(), 1);
		     EXPECT_EQ(ImageOf(m.GetStage(0)), "_white");
	     }},
	    {"defaults", Probe("  cubeMap normalCubeMap"), nullptr, false,
	     [](const kaMaterial &m) {
		     const specularProbeRecord_t &p = m.SpecularProbe();
		     EXPECT_TRUE(p.present);
		     // The default tint is 1 1 1. Small whole numbers add exactly in float, so the sum can
		     // be compared without a tolerance.
		     EXPECT_EQ(p.tint[0] + p.tint[1] + p.tint[2], 3.0f);
		     EXPECT_EQ(p.intensity, 1.0f);
		     EXPECT_EQ(p.blendFraction, 0.25f);
		     EXPECT_EQ(p.priority, 0);
		     EXPECT_FALSE(p.boxParallax);
	     }},
	    {"priority255", Probe("  cubeMap normalCubeMap\n  priority 255"), nullptr, false,
	     [](const kaMaterial &m) { EXPECT_EQ(m.SpecularProbe().priority, 255); }},
	    {"camera", Probe("  cameraCubeMap normalCubeMap"), nullptr, false,
	     [](const kaMaterial &m) { EXPECT_EQ(m.SpecularProbe().cubeKind, 2); }},
	};
	// The values sit just past or on the ends of the ranges: intensity 0 is refused because its
	// range is open below, and priority 256 is one above the 255 accepted earlier. 1e999 is read
	// as a number but overflows, so it fails as not finite, while nan is not taken as a number at
	// all. boxParallax has no value, so the 1 after it is read as an unknown parameter. The
	// unterminated body again comes last.
	const std::vector<std::pair<std::string, const char *>> rejected = {
	    {"{\n velMorSpecularProbe {\n  cubeMap normalCubeMap\n }\n velMorSpecularProbe {\n  cubeMap normalCubeMap\n }\n}",
	     "multiple velMorSpecularProbe blocks"},
	    {Probe("  cubeMap normalCubeMap\n  boxParallax\n  boxParallax"), "boxParallax is duplicated"},
	    {Probe("  cubeMap normalCubeMap\n  boxParallax 1"), "unknown velMorSpecularProbe parameter '1'"},
	    {Probe("  intensity 2"), "has no cubeMap"},
	    {Probe("  cubeMap _white"), "probe cube image '_white' is unavailable or invalid"},
	    {Probe("  cubeMap textures/missing/cube"), "probe cube image 'textures/missing/cube' is unavailable"},
	    {Probe("  cubeMap _currentRender"), "mutable or dynamic probe image '_currentRender'"},
	    {Probe("  cubeMap add( normalCubeMap, normalCubeMap )"), "cubeMap expects one static image name"},
	    {Probe("  cubeMap normalCubeMap\n  cubeMap normalCubeMap"), "has multiple cube maps"},
	    {Probe("  cubeMap normalCubeMap\n  intensity 0"), "intensity must be in (0,64]"},
	    {Probe("  cubeMap normalCubeMap\n  intensity 2\n  intensity 2"), "intensity must be in (0,64]"},
	    {Probe("  cubeMap normalCubeMap\n  priority 1.5"), "priority expects one integer"},
	    {Probe("  cubeMap normalCubeMap\n  priority 256"), "priority must be in [0,255]"},
	    {Probe("  cubeMap normalCubeMap\n  priority 4 5"), "priority expects one integer"},
	    {Probe("  cubeMap normalCubeMap\n  tint 1 1e999 1"), "velMorSpecularProbe tint is not finite"},
	    {Probe("  cubeMap normalCubeMap\n  tint 1 nan 1"), "velMorSpecularProbe tint expects 3 numeric values"},
	    {Probe("  cubeMap normalCubeMap\n  tint 1 1"), "velMorSpecularProbe tint expects 3 numeric values"},
	    {Probe("  cubeMap normalCubeMap\n  tint 1 1 1 1"), "tint has an unexpected value '1'"},
	    {Probe("  cubeMap normalCubeMap\n  tint 1 65 1"), "tint must be in [0,64]"},
	    {Probe("  cubeMap normalCubeMap\n  blendFraction 1.5"), "blendFraction must be in (0,1]"},
	    {Probe("  cubeMap normalCubeMap\n  intensity"), "intensity expects 1 numeric value in"},
	    {"{\n velMorSpecularProbe {\n  cubeMap normalCubeMap\n", "unterminated velMorSpecularProbe block"},
	};
	std::vector<std::string> names;
	for (size_t i = 0; i < rejected.size(); i++) {
		names.push_back("probeRejected" + std::to_string(i));
	}
	for (size_t i = 0; i < rejected.size(); i++) {
		cases.push_back({names[i].c_str(), rejected[i].first, rejected[i].second, true, nullptr});
	}
	RunCases(cases);
}

TEST_F(MaterialPbrTest, SelfTestsPassAndRestoreTheirCVars) {
	// Points the global manager at the fixture's instance, for code that reaches materials through
	// the global pointer.
	declManager = &declManagerLocal;
	declManagerLocal.Init();
	SetCVar("com_makingBuild", "0");
	// Both renderer settings start at 0, not at the 1 they are left with below. A self-test that
	// put back a fixed 1 instead of the values it found would be caught.
	r_useConstantMaterials.SetInteger(0);
	r_pbrGeneratedLegacyFallback.SetInteger(0);
	Common().Clear();
	EXPECT_TRUE(R_PBRMaterialParserSelfTest()) << Common().Output();
	// Checked besides the return value, so a self-test that prints a complaint and still reports
	// success does not pass.
	EXPECT_EQ(Common().Output().find("self-test:"), std::string::npos) << Common().Output();
	EXPECT_EQ(cvarSystem->GetCVarInteger("com_makingBuild"), 0);
	EXPECT_EQ(r_useConstantMaterials.GetInteger(), 0);
	EXPECT_EQ(r_pbrGeneratedLegacyFallback.GetInteger(), 0);
	// The fixture's TearDown does not touch r_useConstantMaterials, so this test has to put it
	// back itself.
	r_useConstantMaterials.SetInteger(1);
	r_pbrGeneratedLegacyFallback.SetInteger(1);
}

// The self-test command in a multiplayer game: where cheats are off the cvar system locks what the
// test changes, so it says why it does not run instead of failing on its own settings.
TEST_F(MaterialPbrTest, TheSelfTestCommandNeverFailsOnTheMultiplayerLock) {
	// Lets each case choose what the engine is told about multiplayer. It starts as false, so the
	// manager is initialised as in a single player game.
	class MultiplayerSession : public NullSession {
	public:
		bool IsMultiplayer() override { return multiplayer; }
		bool multiplayer = false;
	} mp;
	kaSession *const savedSession = session;
	session = &mp;
	declManager = &declManagerLocal;
	declManagerLocal.Init();
	const rendererSelfTest_t *row = nullptr;
	// The row is found by its command name, so its position in the table does not matter.
	for (int i = 0; i < rendererSelfTestCount; i++) {
		row = std::string(rendererSelfTests[i].command) == "rendererPBRMaterialSelfTest" ? &rendererSelfTests[i] : row;
	}
	ASSERT_NE(row, nullptr);
	// The lock needs both multiplayer and cheats off, so only the third combination must refuse to
	// run. The other two must really run the test and pass.
	const struct {
		bool multiplayer;
		const char *cheats;
		const char *printed;
	} cases[] = {
	    {false, "0", "RendererPBRMaterial self-test passed"},
	    {true, "1", "RendererPBRMaterial self-test passed"},
	    {true, "0", "rendererPBRMaterialSelfTest not run: it changes r_useConstantMaterials"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(std::string(c.multiplayer ? "multiplayer" : "single") + " cheats " + c.cheats);
		// Cheats are set while the session still reports single player, and the mode of the case
		// is applied afterwards. That keeps the lock out of the set-up.
		mp.multiplayer = false;
		SetCVar("sv_cheats", c.cheats);
		mp.multiplayer = c.multiplayer;
		Common().Clear();
		kaCmdArgs args;
		args.TokenizeString("rendererPBRMaterialSelfTest", false);
		R_RunSelfTestRow(*row, args);
		EXPECT_EQ(Common().WarningLines().find("self-test failed"), std::string::npos) << Common().WarningLines();
		EXPECT_NE(Common().Output().find(c.printed), std::string::npos) << Common().Output();
		// The cvar system must not have refused a change either: the command has to decide before
		// it touches a setting, not after the first refusal.
		EXPECT_EQ(Common().Output().find("cannot be changed"), std::string::npos) << Common().Output();
	}
	mp.multiplayer = false;
	SetCVar("sv_cheats", "0");
	session = savedSession;
}

// The quality check prints its report through the common object; a developer line goes to DPrintf.
class MaterialQualityTest : public MaterialPbrTest {
protected:
	void SetUp() override {
		MaterialPbrTest::SetUp();
		// Six materials with one stage each. hqShared and plainShared name the same texture, one
		// with the hint and one with the forced form, so they ask for the same image but react
		// differently when the setting changes.
		Put("materials/q.mtr", "hq\n{\n { blend blend\n  highquality\n  map textures/q/hq\n }\n}\n"
		                       "hqShared\n{\n { blend blend\n  highquality\n  map textures/q/shared\n }\n}\n"
		                       "plainShared\n{\n { blend blend\n  forceHighQuality\n  map textures/q/shared\n }\n}\n"
		                       "forced\n{\n { blend blend\n  forceHighQuality\n  map textures/q/forced\n }\n}\n"
		                       "plain\n{\n { blend blend\n  map textures/q/plain\n }\n}\n"
		                       "mips\n{\n { blend blend\n  nomips\n  map textures/q/mips\n }\n}\n");
		declManagerLocal.Init();
	}
	// Clears the log between setting the cvar and running the check, so the output afterwards
	// holds only what the check printed.
	void Change(const char *value) {
		SetCVar("image_ignoreHighQuality", value);
		Common().Clear();
		R_CheckMaterialQualityInputs();
	}
	static kaImage *StageImage(const kaMaterial *m) { return m->GetStage(0)->texture.image; }
};

TEST_F(MaterialQualityTest, NoReaderPrintsTheDeveloperLine) {
	// Neither of these two materials uses the highquality hint, so no parsed material depends on
	// the setting and the check must find nothing to do.
	const kaMaterial *plain = declManagerLocal.FindMaterial("plain");
	const kaMaterial *forced = declManagerLocal.FindMaterial("forced");
	EXPECT_EQ(StageImage(forced)->usage, TD_HIGHQUALITY);
	// The low byte tells whether the hint was read. A forced material must not count as a reader,
	// because the setting does not change its result.
	EXPECT_EQ(forced->GetQualityInputs() & 0xff, 0);
	EXPECT_EQ(plain->GetQualityInputs(), 0);
	int parsed = 0;
	{
		// The count is taken from the registry because Init may parse materials besides these two.
		// The inner block releases the lock before Change runs: std::mutex is not recursive, so
		// the check could not take it again on this thread.
		parsedMaterials_t &registry = R_ParsedMaterials();
		std::lock_guard<std::mutex> lock(registry.mutex);
		parsed = static_cast<int>(registry.materials.size());
	}
	// The line is a developer message, so the flag is on just for this one check.
	Common().developer = true;
	Change("1");
	Common().developer = false;
	EXPECT_NE(Common().Output().find("High-quality texture hints ignored: none of " + std::to_string(parsed) +
	                                 " parsed materials (0 read the hint) needs another parse\n"),
	          std::string::npos)
	    << Common().Output();
	// forceHighQuality keeps its usage under either value.
	EXPECT_EQ(StageImage(forced)->usage, TD_HIGHQUALITY);
}

TEST_F(MaterialQualityTest, ChangedSettingReparsesReadersOnceAndReleasesTheirImages) {
	const kaMaterial *hq = declManagerLocal.FindMaterial("hq");
	kaImage *before = StageImage(hq);
	ASSERT_EQ(before->usage, TD_HIGHQUALITY);
	ASSERT_TRUE(before->IsLoaded());
	// Set by hand so that the check on the replacement further down can tell that the flag was
	// carried over.
	before->referencedOutsideLevelLoad = true;
	// The low byte marks the hint as read. After the parse under the new value the word is 0x0101,
	// so the next byte follows the setting the parse saw.
	EXPECT_EQ(hq->GetQualityInputs(), 0x0001);

	// During a level load the change waits.
	globalImages->insideLevelLoad = true;
	Change("1");
	EXPECT_EQ(StageImage(hq), before);
	globalImages->insideLevelLoad = false;
	Common().Clear();
	// Called directly because the cvar already has its new value. The check that was put off
	// during the level load must still notice the change.
	R_CheckMaterialQualityInputs();
	// hq is the only reader parsed so far, and no other material uses its texture, so one is
	// re-parsed and one image is released.
	EXPECT_NE(Common().Output().find("High-quality texture hints ignored: re-parsed 1 of 1 materials, released 1 images"),
	          std::string::npos)
	    << Common().Output();
	// The re-parse works on the same material object. The pointer from before stays valid and just
	// the image in its stage is replaced.
	kaImage *after = StageImage(hq);
	ASSERT_NE(after, before);
	EXPECT_EQ(after->usage, TD_DEFAULT);
	EXPECT_EQ(hq->GetQualityInputs(), 0x0101);
	// Releasing unloads the image data but keeps the image object, so the old pointer can still be
	// asked.
	EXPECT_FALSE(before->IsLoaded());
	EXPECT_TRUE(after->referencedOutsideLevelLoad);

	// The same value again re-parses nothing.
	Change("1");
	EXPECT_EQ(Common().Output().find("re-parsed"), std::string::npos) << Common().Output();
	EXPECT_EQ(StageImage(hq), after);
}

TEST_F(MaterialQualityTest, AnImageAnotherMaterialStillUsesIsKept) {
	const kaMaterial *shared = declManagerLocal.FindMaterial("hqShared");
	const kaMaterial *other = declManagerLocal.FindMaterial("plainShared");
	kaImage *before = StageImage(shared);
	// The hint and the forced form both lead to TD_HIGHQUALITY, so the same name gives one shared
	// image object. The rest of the test rests on that.
	ASSERT_EQ(before, StageImage(other));
	// A replacement takes the flag of what it replaced, not the one its own load gave it.
	before->referencedOutsideLevelLoad = false;
	Change("1");
	// Only hqShared read the hint, so it alone is parsed again. plainShared still holds the old
	// image, hence 0 released.
	EXPECT_NE(Common().Output().find("re-parsed 1 of 1 materials, released 0 images"), std::string::npos)
	    << Common().Output();
	ASSERT_NE(StageImage(shared), before);
	EXPECT_TRUE(before->IsLoaded());
	EXPECT_FALSE(StageImage(shared)->referencedOutsideLevelLoad);
}

TEST_F(MaterialQualityTest, NoMipsActsOnlyWhileABuildIsMade) {
	EXPECT_EQ(StageImage(declManagerLocal.FindMaterial("mips"))->imageFlags & 1u, 0u);
	// Shutting down and starting again makes the material be parsed anew. The build setting is
	// changed in between, so that the second parse sees it.
	declManagerLocal.Shutdown();
	SetCVar("com_makingBuild", "1");
	declManagerLocal.Init();
	EXPECT_EQ(StageImage(declManagerLocal.FindMaterial("mips"))->imageFlags & 1u, 1u);
}

// The records, stages and warnings the Python model prints for each generated material.
std::string PbrBits(float value) {
	// Gives the bits of the float as eight hex digits, 3f800000 for 1.0f. The dumps then agree
	// only if the values are identical, with no rounding by a decimal print. memcpy reads the bits
	// without breaking the aliasing rules.
	uint32_t word;
	std::memcpy(&word, &value, 4);
	char text[16];
	std::snprintf(text, sizeof(text), "%08x", word);
	return text;
}

std::string PbrImageText(const kaImage *image) {
	if (image == nullptr) {
		return "null";
	}
	// Images whose name starts with an underscore are printed by name alone. Others, packed images
	// included, also show their load settings, so a wrong usage or flag makes the dump differ.
	if (image->GetName()[0] == '_') {
		return image->GetName();
	}
	return std::string(image->GetName()) + ":" + std::to_string(image->filter) + ":" + std::to_string(image->repeat) +
	       ":" + std::to_string(image->usage) + ":" + std::to_string(image->cubeFiles) + ":" +
	       std::to_string(image->allowDownSize ? 1 : 0) + ":" + std::to_string(image->imageFlags);
}

std::string MapText(const pbrMaterialTexture_t &map) {
	if (!map.present) {
		return "-";
	}
	// The settings held by the map follow those of its image, so a disagreement between the two is
	// visible in the dump.
	return PbrImageText(map.image) + "|" + std::to_string(map.filter) + "|" + std::to_string(map.repeat) + "|" +
	       std::to_string(map.allowDownsize ? 1 : 0) + "|" + std::to_string(map.noMips ? 1 : 0) + "|" +
	       std::to_string(map.highQualityHint ? 1 : 0) + "|" + std::to_string(map.forceHighQuality ? 1 : 0);
}

std::string PbrDump(const kaMaterial &m, const std::vector<std::string> &warnings) {
	const pbrMaterial_t &p = m.Pbr();
	// Three outcomes: "-" for a negative index, which means no register, the exact bits for a
	// constant, and "v" for a register whose value is not known at parse time.
	const auto reg = [&m](int r) {
		float value = 0.0f;
		return r < 0 ? std::string("-") : m.GetConstantRegisterValue(r, value) ? PbrBits(value) : std::string("v");
	};
	std::string maps;
	for (int i = 0; i < PBR_TEXTURE_SLOTS; i++) {
		maps += MapText(p.Slot(i)) + ",";
	}
	maps += MapText(p.height);
	// The order of the registers and of the flags below is part of the text format. The model
	// prints the same layout, so a change here needs the same change in the script.
	const int regs[9] = {p.metallic,         p.roughness,        p.ao,          p.normalScale,    p.emissiveColor[0],
	                     p.emissiveColor[1], p.emissiveColor[2], p.heightScale, p.heightReference};
	std::string regText;
	for (int i = 0; i < 9; i++) {
		regText += (i > 0 ? "," : "") + reg(regs[i]);
	}
	std::string flags;
	// One digit per flag in this order. With only autoLegacyFallback, generatedFallback and
	// approximateFallback set the text is 100110000.
	for (bool f : {p.autoLegacyFallback, p.authoredClassicInteraction, p.hasLegacyMaps, p.generatedFallback,
	               p.approximateFallback, p.missingFallback, p.ormPacked, p.heightPacked, p.heightPackedWithWhite}) {
		flags += f ? "1" : "0";
	}
	const specularProbeRecord_t &r = m.SpecularProbe();
	const std::string probe = std::to_string(r.present ? 1 : 0) + ":" +
	                          (r.cubeImage != nullptr ? r.cubeImage->GetName() : "null") + ":" +
	                          std::to_string(r.cubeKind) + ":" + PbrBits(r.tint[0]) + "," + PbrBits(r.tint[1]) + "," +
	                          PbrBits(r.tint[2]) + ":" + PbrBits(r.intensity) + ":" + PbrBits(r.blendFraction) + ":" +
	                          std::to_string(r.priority) + ":" + std::to_string(r.boxParallax ? 1 : 0);
	std::string stages;
	for (int i = 0; i < m.GetNumStages(); i++) {
		// The fixed buffer holds just the two numbers and the labels. The image text has no such
		// bound and is appended as a string.
		char head[64];
		std::snprintf(head, sizeof(head), "[L%d dsb=%x img=", m.GetStage(i)->lighting, m.GetStage(i)->drawStateBits);
		stages += head + PbrImageText(m.GetStage(i)->texture.image) + "]";
	}
	std::string warned;
	for (const std::string &w : warnings) {
		warned += (warned.empty() ? "" : "|") + w;
	}
	return "def=" + std::to_string(m.IsDefaulted() ? 1 : 0) + " pbr=" + std::to_string(p.hasPBR ? 1 : 0) +
	       " wf=" + std::to_string(p.workflow) + " nf=" + std::to_string(p.normalFormat) + " maps=" + maps +
	       " regs=" + regText + " flags=" + flags + " probe=" + probe + " stages=" + stages + " warn=" + warned;
}

// A material's warnings without the lexer's position, and without the image loader's about files the
// fixture does not have or about the cache paths of the packed images it makes.
std::vector<std::string> ParseWarnings(const FakeCommon &fake) {
	std::vector<std::string> out;
	for (std::string line : fake.warnings) {
		// rfind with position 0 can match only at the start, so this tests a prefix and leaves
		// warnings alone that contain the words further in.
		if (line.rfind("Couldn't load ", 0) == 0 || line.rfind("Non-portable: ", 0) == 0) {
			continue;
		}
		if (line.rfind("file ", 0) == 0) {
			const size_t at = line.find(": ", line.find(", line "));
			line = at != std::string::npos ? line.substr(at + 2) : line;
		}
		out.push_back(line);
	}
	return out;
}

TEST_F(MaterialPbrTest, AThousandGeneratedPbrAndProbeMaterialsAgreeWithThePythonModel) {
	const std::string oracle = std::string(VELMOR_SOURCE_DIR) + "/tests/renderer/materials/material_oracle.py";
	// The script runs twice: first it writes the materials, then it reads that same file back and
	// prints what the parse should give. The engine parses the identical text.
	const CommandResult generated = RunPythonFile(oracle, {"genpbr", "118", "1000"});
	ASSERT_EQ(generated.status, 0) << generated.out;
	Put("materials/genpbr.mtr", generated.out);
	const CommandResult expected = RunPythonFile(oracle, {"dumppbr", PathOf("materials/genpbr.mtr")});
	ASSERT_EQ(expected.status, 0) << expected.out;
	std::vector<std::string> lines;
	std::istringstream in(expected.out);
	for (std::string line; std::getline(in, line);) {
		lines.push_back(line);
	}
	// One line for each material, in file order, as the loop pairs material m7 with lines[7]. A
	// short output must stop the test before lines is indexed.
	ASSERT_EQ(lines.size(), 1000u);
	declManagerLocal.Init();
	int differing = 0, accepted = 0, probes = 0, packed = 0;
	// Stops after five differences, since one systematic error would otherwise print a thousand
	// long lines. The counts below are then low too, so their failures can be a mere consequence.
	for (int i = 0; i < 1000 && differing < 5; i++) {
		Common().Clear();
		const kaMaterial *m = declManagerLocal.FindMaterial(("m" + std::to_string(i)).c_str());
		ASSERT_NE(m, nullptr);
		const std::string dump = "m" + std::to_string(i) + " " + PbrDump(*m, ParseWarnings(Common()));
		EXPECT_EQ(dump, lines[i]);
		differing += dump != lines[i] ? 1 : 0;
		accepted += m->Pbr().hasPBR ? 1 : 0;
		probes += m->SpecularProbe().present ? 1 : 0;
		// The condition covers both flags, so a material with its ORM and its height packed counts
		// once.
		packed += m->Pbr().ormPacked || m->Pbr().heightPacked ? 1 : 0;
	}
	// The generator must reach accepted blocks and their packing, not only their errors.
	EXPECT_GT(accepted, 300);
	EXPECT_GT(probes, 50);
	EXPECT_GT(packed, 100);
}

// The built-in texts against the transcription of their table in the material oracle.
class MaterialDefaultTextTest : public MaterialPbrTest {};

TEST_F(MaterialDefaultTextTest, EveryFormMatchesTheOracleAndParsesCleanly) {
	// The list mixes complete names with damaged ones, such as a missing number, a letter after
	// the digits, a negative index or other letter case. Both sides must agree on which of them
	// have a built-in text.
	const std::vector<std::string> names = {
	    "_retainedModel/3",          "_retainedModel/",          "_retainedModel/3a",
	    "_retainedModelResolve/4",   "_retainedModelResolve/x",  "_retainedLinearMask/0",
	    "_retainedLinearMask/7",     "_retainedLinearMask/",     "_retainedPauseScene",
	    "_retainedMask/5",           "_retainedLayer/12",        "_retainedLayer/",
	    "_retainedLayer/1a",         "_retainedGenerated/9",     "_retainedBlur/reducedResult",
	    "_retainedBlur/backdrop",    "_retainedBlur/scratch",    "_retainedBlur/reducedScratch",
	    "_retainedBlur/streak",      "_retainedBlur/glitch",     "_retainedBlur/glitchWindow",
	    "_retainedSolid",            "_RETAINEDSOLID",           "_retainedMultiply",
	    "_retainedMultiplyAtlas/2",  "_retainedAtlas/8",         "_retainedAtlas/-1",
	    "_retainedAdd/gfx/a.tga",    "_retainedAdd/_repeat/gfx/b", "_retained/_repeat/gfx/guis/c",
	    "_retained/gfx/with space",  "_retained/",               "_retained/_repeat/",
	    "gfx/guis/menu/back",        "fonts/body",               "textures/base/wall",
	    "_retainedBlur/other",       "_retained/quote\"d",
	};
	std::string list;
	for (const std::string &name : names) {
		list += name + "\n";
	}
	Put("names.txt", list);
	const std::string oracle = std::string(VELMOR_SOURCE_DIR) + "/tests/renderer/materials/material_oracle.py";
	// The command goes through a shell, so both paths are quoted.
	const std::string command = "/usr/bin/python3 " + ShellQuote(oracle) + " defaults " + ShellQuote(PathOf("names.txt"));
	FILE *pipe = popen(command.c_str(), "r");
	ASSERT_NE(pipe, nullptr);
	std::string out;
	char buffer[4096];
	// The output contains NUL bytes, so it is collected by length and not as C strings.
	for (size_t n; (n = fread(buffer, 1, sizeof(buffer), pipe)) > 0;) {
		out.append(buffer, n);
	}
	ASSERT_EQ(pclose(pipe), 0);
	// One record a name: "1" and the text up to a NUL, or "0".
	size_t at = 0;
	declManager = &declManagerLocal;
	declManagerLocal.Init();
	for (const std::string &name : names) {
		// Guards the read of the next record: if the script printed too few, the failure names the
		// first one missing.
		ASSERT_LT(at, out.size()) << name;
		const bool expected = out[at] == '1';
		std::string expectedText;
		// Steps over the digit and the byte after it. With a five character text at offset 0, the
		// text is at 2 to 6, its NUL at 7, and the end + 2 below puts the next record at 9. A "0"
		// record is just these two bytes.
		at += 2;
		if (expected) {
			const size_t end = out.find('\0', at);
			ASSERT_NE(end, std::string::npos);
			expectedText = out.substr(at, end - at);
			at = end + 2;
		}
		std::string text;
		EXPECT_EQ(R_DefaultMaterialText(name.c_str(), text), expected) << name;
		// For a name without a built-in text the output string must also stay empty.
		EXPECT_EQ(text, expected ? expectedText : std::string()) << name;
		// Names without a text end here, and a name with a quote in it is compared as text but not
		// looked up.
		if (!expected || name.find('"') != std::string::npos) {
			continue;
		}
		Common().Clear();
		// No material file declares these names, so the lookup parses the built-in text. It must
		// give a real material without a warning.
		const kaMaterial *m = declManagerLocal.FindMaterial(name.c_str());
		ASSERT_NE(m, nullptr) << name;
		EXPECT_FALSE(m->IsDefaulted()) << name << "\n" << Common().Output();
		EXPECT_EQ(OtherWarnings(Common()), "") << name;
	}
}

TEST_F(MaterialDefaultTextTest, NamedFormsTheEdgeCasesCallOut) {
	std::string text;
	ASSERT_TRUE(R_DefaultMaterialText("_retainedLayer/12", text));
	// The space after 12 is part of the match, so the number has to end there.
	EXPECT_NE(text.find("nearest clamp map _retainedLayerImage12 "), std::string::npos);
	ASSERT_TRUE(R_DefaultMaterialText("_retainedLinearMask/0", text));
	// Index 0 stands for no layer and gives _white, while 7 in the next check gives the layer
	// image of that number.
	EXPECT_NE(text.find("nopicmip _white } }"), std::string::npos);
	ASSERT_TRUE(R_DefaultMaterialText("_retainedLinearMask/7", text));
	EXPECT_NE(text.find("nopicmip _retainedLayerImage7 } }"), std::string::npos);
	ASSERT_TRUE(R_DefaultMaterialText("_retained/_repeat/gfx/x", text));
	// The _repeat/ prefix is removed from the path and no clamp is written. The two spaces belong
	// to the text and must match exactly.
	EXPECT_NE(text.find("linear  map \"gfx/x\""), std::string::npos) << text;
	ASSERT_TRUE(R_DefaultMaterialText("gfx/guis/x", text));
	// Names under gfx/guis/ get clamp and nopicmip, and the ordinary texture name checked next
	// must not get nopicmip.
	EXPECT_NE(text.find("clamp\nnopicmip\n}"), std::string::npos);
	ASSERT_TRUE(R_DefaultMaterialText("textures/x", text));
	EXPECT_EQ(text.find("nopicmip"), std::string::npos);
	ASSERT_TRUE(R_DefaultMaterialText("_RETAINEDSOLID", text));
	// The name is matched without regard to case, but the text uses the spelling of the built-in
	// form and not that of the caller.
	EXPECT_EQ(text.rfind("material _retainedSolid {", 0), 0u);
	EXPECT_FALSE(R_DefaultMaterialText("_retainedModelResolve/", text));
}

TEST_F(MaterialDefaultTextTest, ALongNameGivesACutTextThatDefaultsCleanly) {
	// 9 + 3000 = 3009 characters, more than the 2047 the text may have, so the name alone forces
	// the cut.
	const std::string name = "textures/" + std::string(3000, 'n');
	std::string text;
	ASSERT_TRUE(R_DefaultMaterialText(name.c_str(), text));
	// The function still reports success for a cut text, so a caller cannot tell the cut from the
	// return value.
	EXPECT_EQ(text.size(), 2047u);
	declManagerLocal.Init();
	const kaMaterial *m = declManagerLocal.FindMaterial(name.c_str());
	ASSERT_NE(m, nullptr);
	// The cut loses the end of the text with its closing brace, so the parse fails. The lookup
	// must still return a material, in its defaulted form.
	EXPECT_TRUE(m->IsDefaulted());
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
