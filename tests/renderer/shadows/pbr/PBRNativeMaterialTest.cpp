// Which PBR materials the native path may draw, on materials parsed from text: the classic stage
// shape, the coverage rules, the factor clamps, the parallax decision and its statistics.

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <random>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "engine/cvars/CVarSystem.h"
#include "engine/decls/DeclManagerLocal.h"
#include "renderer/images/ImageManager.h"
#include "renderer/images/ImageStorage.h"
#include "renderer/materials/Material.h"
#include "renderer/materials/ResourceTable.h"
#include "renderer/shadows/pbr/PBRNativeMaterial.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderCommands.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/system/packets/ScenePacket.h"
#include "renderer/world/view/ViewRecords.h"
#include "support/DeclFixture.h"
#include "support/FakeCommon.h"
#include "support/JsonNumber.h"
#include "support/PBRMaterialFixture.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// Fed into registers to test the clamps. A NaN compares false with everything, so a clamp must
// handle it on purpose: below, a NaN metallic has to come out as 0 and a NaN heightScale as 0.04.
const float kNaN = std::numeric_limits<float>::quiet_NaN();

// The classic stages the native path replaces, and a PBR block around the given entries.
const char *const kClassic = " bumpmap textures/t/n\n diffusemap textures/t/a\n specularmap _black\n";
// The entries go in verbatim ahead of the closing brace, so a caller indents each one and ends it
// with a newline. An empty string gives a block with just the workflow and the albedo.
std::string Block(const std::string &entries) {
	return " pbr {\n  workflow metallicRoughness\n  albedoMap textures/t/a\n" + entries + " }\n";
}
// The body has no name: Parse writes the case's name in front of it. The order is global keywords,
// then the PBR block, then the classic stages.
std::string Mat(const std::string &global, const std::string &pbr, const std::string &stages) {
	return "{\n" + global + Block(pbr) + stages + "}\n";
}

// One material and the answer expected from R_PBRNative_Material. The name is a borrowed pointer,
// so the string behind it must outlive the case and must not move.
struct ContractCase {
	const char *name;
	std::string body;
	bool allowTranslucent;
	bool native;
	// Register overrides by the material's own register index, then what the description holds.
	std::function<void(const kaMaterial &, std::vector<float> &)> registers = nullptr;
	// Run calls this just for a case that is expected to be native and has a check; on a refused
	// case it would be ignored.
	std::function<void(const pbrNativeMaterial_s &)> check = nullptr;
};

// Builds materials from text and asks the native path about them. SetUp installs a test device
// configuration, an image storage and known cvar values; Parse turns the text into materials with
// loaded images and a prepared resource table; Surface wraps a material with its own copy of the
// registers. Whatever SetUp, Load or a test changes in global state is recorded first, so TearDown
// can put it back for the next test.
class PBRNativeMaterialTest : public DeclFixture {
protected:
	// The storage is selected before globalImages is rebuilt, so that the images are created on
	// it. Each cvar's string is saved before its first change.
	void SetUp() override {
		DeclFixture::SetUp();
		R_InstallMaterialDeclAllocator();
		savedConfig = glConfig;
		glConfig = glDeviceConfig_s{};
		glConfig.isInitialized = true;
		R_SelectImageStorage(&R_RecordingImageStorage());
		globalImages->Shutdown();
		globalImages->Init();
		// These two must be on for any material to be native, and the three skip cvars set to 0
		// below must be off. Parallax also starts off, so a test that wants it sets
		// r_parallaxOcclusion itself.
		for (kaCVar *cvar : {&r_rendererModernQuality, &r_pbrMaterials}) {
			saved.emplace_back(cvar, cvar->GetString());
			cvar->SetInteger(1);
		}
		for (kaCVar *cvar : {&r_skipBump, &r_skipDiffuse, &r_skipSpecular, &r_parallaxOcclusion, &r_parallaxShadows}) {
			saved.emplace_back(cvar, cvar->GetString());
			cvar->SetInteger(0);
		}
		// Saved but not set here: the tests that depend on these two give them their own values
		// and leave the restoring to TearDown.
		saved.emplace_back(&r_parallaxSamples, r_parallaxSamples.GetString());
		saved.emplace_back(&r_parallaxDistance, r_parallaxDistance.GetString());
		savedFrame = tr.frameCount;
		g_parallaxStats = {};
		g_parallaxLastStats = {};
	}
	// The order matters. The image fields are put back while the images still exist, and
	// globalImages shuts down while the recording storage and the test's glConfig are still in
	// place. Both are given up last.
	void TearDown() override {
		R_MaterialResourceTable_Shutdown();
		for (const NamedImage &entry : named) {
			entry.image->texnum = entry.texnum;
			entry.image->defaulted = entry.defaulted;
		}
		for (auto &entry : saved) {
			entry.first->SetString(entry.second.c_str());
		}
		tr.frameCount = savedFrame;
		g_parallaxStats = {};
		g_parallaxLastStats = {};
		DeclFixture::TearDown();
		globalImages->Shutdown();
		R_SelectImageStorage(nullptr);
		glConfig = savedConfig;
	}

	// Gives an image a texture name as a device would, and clears the failed load of a file the
	// scratch folder does not hold.
	void Load(kaImage *image) {
		// An image that is already named and not defaulted is left alone, so calling this twice on
		// a shared image records its original state once. That keeps TearDown from restoring a
		// value this function made up.
		if (image != nullptr && (image->texnum == kaImage::TEXTURE_NOT_LOADED || image->defaulted)) {
			named.push_back({image, image->texnum, image->defaulted});
			if (image->texnum == kaImage::TEXTURE_NOT_LOADED) {
				// The entry was pushed just before, so the first invented name is 1001 and each
				// later one is higher. No two images named here share a number. A defaulted image
				// that already has a name keeps it.
				image->texnum = 1000 + static_cast<int32_t>(named.size());
			}
			image->defaulted = false;
		}
	}

	// Parses every case's material, loads their images and prepares the resource table over them.
	std::vector<const kaMaterial *> Parse(const std::vector<ContractCase> &cases) {
		std::string file;
		for (const ContractCase &c : cases) {
			file += std::string(c.name) + "\n" + c.body;
		}
		// Cases with empty bodies leave only names in the text. Nothing is written then, and the
		// materials must come from files the test put in place earlier, as the demo test does.
		if (!file.empty() && file.find('{') != std::string::npos) {
			Put("materials/t.mtr", file);
		}
		declManagerLocal.Init();
		std::vector<const kaMaterial *> materials;
		frame = std::make_unique<kaScenePacketFrame>();
		frame->Clear();
		// Sized once, before the loop, because the address of each element is handed to the frame
		// and growing the vector would move them.
		surfaces.assign(cases.size(), drawSurf_s{});
		for (size_t i = 0; i < cases.size(); i++) {
			const kaMaterial *m = declManagerLocal.FindMaterial(cases[i].name);
			EXPECT_NE(m, nullptr) << cases[i].name;
			// A material that fails to parse becomes a defaulted one, which would be refused for
			// the wrong reason. The warnings are printed to show which word was at fault.
			EXPECT_FALSE(m->IsDefaulted()) << cases[i].name << "\n" << Common().WarningLines();
			materials.push_back(m);
			// Images come from two places, the classic stages and the slots of the PBR block, and
			// both have to be ready before the table is prepared. An image used in both is handled
			// by the first call.
			for (int s = 0; s < m->GetNumStages(); s++) {
				Load(m->GetStage(s)->texture.image);
			}
			for (int slot = 0; slot < PBR_TEXTURE_SLOTS; slot++) {
				if (m->Pbr().Slot(slot).present) {
					Load(m->Pbr().Slot(slot).image);
				}
			}
			surfaces[i].surfMaterial = m;
			frame->FindOrAddMaterialRecord(&surfaces[i]);
		}
		// The built-in images stand in for maps a block does not name, as the "t/bare" case
		// expects, so they need texture names as well.
		for (kaImage *image : {globalImages->whiteImage, globalImages->blackImage, globalImages->flatNormalMap}) {
			Load(image);
		}
		// Last, so that the table sees the images as loaded. Tests that spoil an image do it after
		// this point and so check that the decision looks at the image again.
		pbrTest::PrepareResourceTable(*frame);
		return materials;
	}

	// The surface of a material with its parse-time register values.
	drawSurf_s Surface(const kaMaterial *m, std::vector<float> &registers) {
		// The surface points into the caller's vector instead of owning the values. A later write
		// to the vector is seen through the surface, but the vector must outlive it and must not
		// be resized. A second call with the same vector ends the use of the first surface.
		registers.assign(m->ExpressionRegisters(), m->ExpressionRegisters() + m->GetNumRegisters());
		drawSurf_s surf;
		surf.surfMaterial = m;
		surf.registers = registers.data();
		return surf;
	}

	void Run(const std::vector<ContractCase> &cases) {
		const std::vector<const kaMaterial *> materials = Parse(cases);
		for (size_t i = 0; i < cases.size(); i++) {
			SCOPED_TRACE(cases[i].name);
			const ContractCase &c = cases[i];
			std::vector<float> registers;
			drawSurf_s surf = Surface(materials[i], registers);
			// After Surface, which fills the vector and would overwrite anything set earlier.
			if (c.registers) {
				c.registers(*materials[i], registers);
			}
			pbrNativeMaterial_s out;
			// Every byte is set first, so the null image and the zero layout expected after a
			// refusal can only be there if the function wrote them.
			std::memset(&out, 0xFF, sizeof(out));
			EXPECT_EQ(R_PBRNative_Material(&surf, c.allowTranslucent, out), c.native);
			if (!c.native) {
				EXPECT_EQ(out.albedoImage, nullptr);
				EXPECT_EQ(out.layout, 0);
			} else if (c.check) {
				c.check(out);
			}
		}
	}

	glDeviceConfig_s savedConfig;
	std::vector<std::pair<kaCVar *, std::string>> saved;
	// The state an image had before Load changed it.
	struct NamedImage {
		kaImage *image;
		int32_t texnum;
		bool defaulted;
	};
	std::vector<NamedImage> named;
	// The frame and the surfaces are members so that they live on after Parse returns. TearDown
	// shuts the resource table down before they are destroyed.
	std::unique_ptr<kaScenePacketFrame> frame;
	std::vector<drawSurf_s> surfaces;
	int32_t savedFrame = 0;
};

using velmorTest::JsonNumber;

// Enums go out as plain numbers and the name without escaping, so an image name may not hold a
// quote or a backslash. The generator's names keep to that.
std::string ImageJson(const kaImage *image) {
	if (image == nullptr) {
		return "null";
	}
	return std::string("{\"name\":\"") + image->GetName() + "\",\"usage\":" + std::to_string(image->usage) +
	       ",\"texnum\":" + std::to_string(image->texnum) + ",\"defaulted\":" + (image->defaulted ? "true" : "false") +
	       ",\"filter\":" + std::to_string(image->filter) + ",\"repeat\":" + std::to_string(image->repeat) + "}";
}

// A material text from the generator: stage kinds, order, blends, alpha tests, conditions, colours,
// coverage words and which maps the block names.
std::string GeneratedMaterial(std::mt19937 &random) {
	// A word listed more than once is drawn more often: metallicRoughness comes up three times in
	// four. Each statement here draws at most once, so the sequence a seed gives does not depend
	// on the order in which a compiler evaluates operands.
	const auto pick = [&random](std::initializer_list<const char *> words) {
		return std::string(words.begin()[random() % words.size()]);
	};
	// The usual albedo fills two of the four places, so a stage often draws the same image as the
	// block and the coverage rules get a real chance to accept it.
	const char *const images[] = {"textures/g/a", "textures/g/b", "textures/g/a", "_white"};
	std::string text = "{\n" + pick({"", "", "translucent\n", "twoSided\n", "clamp\n"});
	text += " pbr {\n  workflow " + pick({"metallicRoughness", "metallicRoughness", "metallicRoughness", "specularGlossiness"});
	text += "\n  albedoMap " + pick({"textures/g/a", "textures/g/a", "nearest textures/g/a", "textures/g/b"}) + "\n";
	// One draw decides all the maps, bit by bit. With 38, which is 32 + 4 + 2, the block gets an
	// ORM map and factors read from parms; bit 4 has no effect because a separate map is added
	// only when there is no ORM map.
	const unsigned maps = random();
	if (maps & 1) {
		text += "  normalMap textures/g/n\n  normalFormat " + pick({"tharn4AGB", "tangentRG", "tangentXYZ"}) + "\n";
	}
	if (maps & 2) {
		// Half of these name the "spoilt" image, which the test marks as defaulted once the
		// resource table has been prepared.
		text += "  ormMap " + pick({"textures/g/orm", "textures/g/spoilt"}) + "\n";
	} else if (maps & 4) {
		text += pick({"  metallicMap textures/g/m\n", "  roughnessMap textures/g/r\n", "  aoMap textures/g/o\n"});
	}
	if ((maps & 8) && (maps & 16)) {
		text += "  emissiveMap textures/g/e\n  emissiveColor 1 1 1\n";
	}
	// The factors use parm0 to parm6 and the stages below parm7 to parm11, so the clamps and the
	// stage rules get their awkward values independently.
	if (maps & 32) {
		text += "  metallic parm0\n  roughness parm1\n  normalScale parm2\n  ao parm3\n  emissiveColor parm4 parm5 parm6\n";
	}
	text += " }\n";
	// Often the shape the contract accepts, with at most one more stage of any kind.
	const bool shaped = random() % 5 < 3;
	if (shaped) {
		text += " bumpmap textures/g/n\n diffusemap textures/g/a\n specularmap _black\n";
	}
	// A shaped material gets no extra stage or one; the others get two to five stages in any
	// mixture, most of which should be refused.
	const int stages = shaped ? static_cast<int>(random() % 2) : 2 + static_cast<int>(random() % 4);
	for (int s = 0; s < stages; s++) {
		const unsigned kind = random() % 8;
		// Three in eight times one half: about 3 stages in 16 take the one-line classic form and
		// skip the options below.
		if (kind < 3 && random() % 2) {
			text += pick({" bumpmap textures/g/n\n", " diffusemap textures/g/a\n", " specularmap _black\n"});
			continue;
		}
		text += " {\n  blend " + pick({"bumpmap", "diffusemap", "specularmap", "blend", "add", "diffusemap"});
		text += std::string("\n  map ") + images[random() % 4] + "\n";
		const unsigned extra = random();
		if (extra & 1) {
			text += "  alphaTest " + pick({"0.5", "parm7", "parm8"}) + "\n";
		}
		if (extra & 2) {
			text += "  if " + pick({"parm9", "parm10", "1"}) + "\n";
		}
		if (extra & 4) {
			text += "  alpha " + pick({"parm11", "0.5", "1"}) + "\n";
		}
		// Both bits must be set, so one in four of these stages gets something unusual, such as a
		// vertex colour, a texture matrix or its own program.
		if ((extra & 24) == 24) {
			text += pick({"  vertexColor\n", "  translate 0.5, 0\n", "  privatePolygonOffset 1\n", "  red parm11\n",
			              "  glslProgram p\n  customLighting\n", "  glslProgram p\n"});
		}
		text += " }\n";
	}
	return text + "}\n";
}

// The usual map set of the tests. It is built above kHeight because that string is made from it
// during static initialisation, which runs in order within a file.
const std::string kOrm = "  normalMap textures/t/n\n  normalFormat tangentRG\n  ormMap textures/t/orm\n";
const std::string kHeight = kOrm + "  heightMap textures/t/h\n";
// An emissive map and the classic stage it replaces.
const std::string kGlow = "  emissiveMap textures/t/e\n  emissiveColor 0.25 0.5 0.75\n";
// The stage adds the same image in the same colour as the block's emissive entries, so drawing
// both would add the glow twice.
const char *const kGlowStage = " { blend add\n map textures/t/e\n color 0.25, 0.5, 0.75, 1\n }\n";

// Most refused cases sit close to an accepted one, such as a missing specular stage, a second
// diffuse stage or another image under the alpha test, so a rule that is dropped shows up under
// the name of its case.
TEST_F(PBRNativeMaterialTest, TheContractOverParsedMaterials) {
	// Accepted as it stands: the alpha-tested stage draws the albedo image with full alpha, so the
	// albedo alone gives the same holes. The refused variants below change the image, the alpha or
	// the number of such stages.
	const std::string alphaTested = " bumpmap textures/t/n\n { blend diffusemap\n map textures/t/a\n alphaTest 0.5\n }\n"
	                                " specularmap _black\n";
	// Its coverage is the albedo's alpha: the blended stage draws the albedo unchanged.
	const std::string glass = std::string(kClassic) + " { blend blend\n map textures/t/a\n }\n";
	// The fields of pbrMaterial_t used here are register indices, not values, so the override goes
	// through the index into the register vector. A roughness of 1.5 must come out as 1, a
	// normalScale of 6 as 4, and a NaN metallic as 0 rather than the parsed 0.5. With at(), a
	// factor without a register throws instead of writing outside the vector.
	const auto setReg = [](int (pbrMaterial_t::*field), float value) {
		return [field, value](const kaMaterial &m, std::vector<float> &r) { r.at(m.Pbr().*field) = value; };
	};
	const std::vector<ContractCase> cases = {
	    {"t/opaque", Mat("", kOrm, kClassic), false, true, nullptr,
	     [](const pbrNativeMaterial_s &m) {
		     EXPECT_EQ(m.layout, PBR_NATIVE_LAYOUT_ORM);
		     // The mode follows the normal format: 2 for tangentRG here, 1 for tharn4AGB in
		     // "t/agb", and 0 when the block has no normal map.
		     EXPECT_EQ(m.normalMode, 2);
		     EXPECT_STREQ(m.albedoImage->GetName(), "textures/t/a");
		     EXPECT_STREQ(m.ormImage->GetName(), "textures/t/orm");
		     EXPECT_EQ(m.metallicImage, nullptr);
		     EXPECT_EQ(m.emissiveImage, nullptr);
		     // The block sets no factors, so this and the next three lines pin the defaults.
		     EXPECT_FLOAT_EQ(m.metallic, 0.0f);
		     EXPECT_FLOAT_EQ(m.roughness, 0.5f);
		     EXPECT_FLOAT_EQ(m.normalScale, 1.0f);
		     EXPECT_FLOAT_EQ(m.ao, 1.0f);
		     EXPECT_FALSE(m.parallaxEnabled);
	     }},
	    {"t/bare", Mat("", "", kClassic), false, true, nullptr,
	     [](const pbrNativeMaterial_s &m) {
		     // A missing normal or ORM map is replaced by a built-in image, while an unused
		     // metallic or emissive image stays null, as "t/opaque" shows.
		     EXPECT_EQ(m.normalImage, globalImages->flatNormalMap);
		     EXPECT_EQ(m.ormImage, globalImages->whiteImage);
		     EXPECT_EQ(m.normalMode, 0);
		     EXPECT_EQ(m.layout, 0);
	     }},
	    // A block without classic stages gets generated bump, diffuse and "_black" specular ones.
	    {"t/generated", "{\n" + Block(kOrm) + "}\n", false, true, nullptr, nullptr},
	    {"t/dual", Mat("", kOrm, " bumpmap textures/t/n\n diffusemap textures/t/a\n"), false, false, nullptr, nullptr},
	    {"t/secondDiffuse", Mat("", kOrm, std::string(kClassic) + " diffusemap textures/t/b\n"), false, false, nullptr,
	     nullptr},
	    {"t/diffuseOff",
	     Mat("", kOrm, " bumpmap textures/t/n\n { blend diffusemap\n map textures/t/a\n if 0\n }\n specularmap _black\n"),
	     false, false, nullptr, nullptr},
	    {"t/customLighting", Mat("", kOrm, std::string(kClassic) + " { blend add\n map _white\n glslProgram p\n customLighting\n }\n"),
	     false, false, nullptr, nullptr},
	    {"t/perforated", Mat("", kOrm, alphaTested), false, true, nullptr, nullptr},
	    {"t/perforatedOtherImage",
	     Mat("", kOrm, " bumpmap textures/t/n\n { blend diffusemap\n map textures/t/b\n alphaTest 0.5\n }\n"
	                   " specularmap _black\n"),
	     false, false, nullptr, nullptr},
	    {"t/perforatedAlpha",
	     Mat("", kOrm, " bumpmap textures/t/n\n { blend diffusemap\n map textures/t/a\n alpha 0.5\n alphaTest 0.5\n }\n"
	                   " specularmap _black\n"),
	     false, false, nullptr, nullptr},
	    {"t/perforatedTwice", Mat("", kOrm, alphaTested + " { blend diffusemap\n map textures/t/a\n alphaTest 0.5\n }\n"),
	     false, false, nullptr, nullptr},
	    {"t/glass", Mat(" translucent\n", kOrm, glass), true, true, nullptr, nullptr},
	    {"t/glassNotAllowed", Mat(" translucent\n", kOrm, glass), false, false, nullptr, nullptr},
	    {"t/glassTinted",
	     Mat(" translucent\n", kOrm, std::string(kClassic) + " { blend blend\n map textures/t/a\n color 1, 0.5, 1, 0.5\n }\n"),
	     true, false, nullptr, nullptr},
	    {"t/glassOtherImage",
	     Mat(" translucent\n", kOrm, std::string(kClassic) + " { blend blend\n map textures/t/b\n alpha 0.5\n }\n"), true,
	     false, nullptr, nullptr},
	    {"t/glassAdd",
	     Mat(" translucent\n", kOrm, std::string(kClassic) + " { blend add\n map textures/t/a\n alpha 0.5\n }\n"), true,
	     false, nullptr, nullptr},
	    {"t/glassTwice", Mat(" translucent\n", kOrm, glass + " { blend blend\n map textures/t/a\n alpha 0.5\n }\n"), true,
	     false, nullptr, nullptr},
	    {"t/roughness", Mat("", kOrm, kClassic), false, true, setReg(&pbrMaterial_t::roughness, 1.5f),
	     [](const pbrNativeMaterial_s &m) { EXPECT_FLOAT_EQ(m.roughness, 1.0f); }},
	    {"t/normalScale", Mat("", kOrm, kClassic), false, true, setReg(&pbrMaterial_t::normalScale, 6.0f),
	     [](const pbrNativeMaterial_s &m) { EXPECT_FLOAT_EQ(m.normalScale, 4.0f); }},
	    {"t/metallicNaN", Mat("", kOrm + "  metallic 0.5\n", kClassic), false, true,
	     setReg(&pbrMaterial_t::metallic, kNaN), [](const pbrNativeMaterial_s &m) { EXPECT_FLOAT_EQ(m.metallic, 0.0f); }},
	    {"t/emissive", Mat("", kOrm + kGlow, std::string(kClassic) + kGlowStage), false, true,
	     [](const kaMaterial &m, std::vector<float> &r) {
		     // Only the red channel is pushed below its range. It must be clamped to 0 by itself
		     // while green and blue keep their parsed values.
		     r.at(m.Pbr().emissiveColor[0]) = -1.0f;
	     },
	     [](const pbrNativeMaterial_s &m) {
		     EXPECT_STREQ(m.emissiveImage->GetName(), "textures/t/e");
		     EXPECT_FLOAT_EQ(m.emissiveColor[0], 0.0f);
		     EXPECT_FLOAT_EQ(m.emissiveColor[1], 0.5f);
		     EXPECT_FLOAT_EQ(m.emissiveColor[2], 0.75f);
	     }},
	    {"t/agb", Mat("", "  normalMap textures/t/n\n  normalFormat tharn4AGB\n", kClassic), false, true, nullptr,
	     [](const pbrNativeMaterial_s &m) {
		     EXPECT_EQ(m.normalMode, 1);
		     EXPECT_EQ(m.normalImage->usage, TD_BUMP);
	     }},
	};
	Run(cases);
}

// The demo game's physically based materials, as its archive holds them.
TEST_F(PBRNativeMaterialTest, TheDemoMaterialsAreNative) {
	const std::string demo = std::string(VELMOR_SOURCE_DIR) + "/demo/basevlq/pak0/";
	for (const char *folder : {"materials", "materials/types", "guides", "tables", "textures/demo"}) {
		for (const auto &entry : std::filesystem::directory_iterator(demo + folder)) {
			// The iterator does not go into subfolders, which is why "materials/types" has its own
			// entry in the list above.
			if (entry.is_regular_file()) {
				Put(std::string(folder) + "/" + entry.path().filename().string(), ReadFileBytes(entry.path().string()));
			}
		}
	}
	// The bodies are empty, so Parse adds no text of its own and looks the names up in the files
	// copied above.
	const std::vector<const kaMaterial *> materials =
	    Parse({{"textures/demo/pbr_panel", "", false, true}, {"textures/demo/pbr_grate", "", false, true},
	           {"textures/demo/pbr_glass", "", true, true}});
	r_parallaxOcclusion.SetInteger(1);
	for (size_t i = 0; i < materials.size(); i++) {
		SCOPED_TRACE(materials[i]->GetName());
		const std::string warnings = Common().WarningLines();
		// Only warnings that name this material count; the other demo files may warn about their
		// own.
		EXPECT_EQ(warnings.find(std::string(" in '") + materials[i]->GetName()), std::string::npos) << warnings;
		std::vector<float> registers;
		drawSurf_s surf = Surface(materials[i], registers);
		pbrNativeMaterial_s out;
		EXPECT_TRUE(R_PBRNative_Material(&surf, true, out));
		// Index 2 is the glass, which is translucent and therefore native only when the caller
		// allows it. This call overwrites the description, so the parallax values below come from
		// the stricter call.
		EXPECT_EQ(R_PBRNative_Material(&surf, false, out), i != 2);
		if (i == 0) {
			EXPECT_TRUE(out.parallaxEnabled);
			EXPECT_FLOAT_EQ(out.parallaxScale, 0.03f);
		}
	}
	EXPECT_EQ(materials[1]->Coverage(), COVERAGE_PERFORATED);
	EXPECT_EQ(materials[2]->Coverage(), COVERAGE_TRANSLUCENT);
}

// 2,000 generated materials with registers from a list of awkward values, the engine's decision
// dumped beside each and re-decided by native_material.py's transcription.
TEST_F(PBRNativeMaterialTest, GeneratedMaterialsMatchTheTranscription) {
	// The C++ standard fixes the output of mt19937, and the generator reduces it with plain
	// remainders, not library distributions, so a given seed yields the same materials everywhere.
	std::mt19937 random(173);
	std::vector<ContractCase> cases;
	std::vector<std::string> names;
	// All names are built before any case is made. The cases keep c_str() pointers, and growing
	// this vector moves short strings along with their characters.
	for (int i = 0; i < 2000; i++) {
		names.push_back("g/" + std::to_string(i));
	}
	for (int i = 0; i < 2000; i++) {
		// The two flags are placeholders: this test calls Parse, not Run, and the script decides
		// what is right.
		cases.push_back({names[i].c_str(), GeneratedMaterial(random), false, false});
	}
	const std::vector<const kaMaterial *> materials = Parse(cases);
	// One ORM map stays unloaded, after the table was prepared with it ready.
	for (const kaMaterial *m : materials) {
		if (m->Pbr().orm.present && m->Pbr().orm.image != nullptr &&
		    std::strstr(m->Pbr().orm.image->GetName(), "spoilt") != nullptr) {
			m->Pbr().orm.image->defaulted = true;
		}
	}
	// Twelve values, to match the remainder taken below. They cover NaN, both infinities,
	// negatives, the ends of the ranges and values beyond them.
	const float awkward[] = {NAN, INFINITY, -INFINITY, -1.0f, 0.0f, 0.5f, 1.0f, 1e30f, 1.5f, 6.0f, 0.25f, 1.0f};
	ScopedTempDir tmp("pbr-native");
	std::string dump;
	int native = 0;
	for (size_t i = 0; i < materials.size(); i++) {
		const kaMaterial *m = materials[i];
		std::vector<float> registers;
		drawSurf_s surf = Surface(m, registers);
		// Registers 1 to 12 hold parm0 to parm11, the ones the generator uses. Register 0 is left
		// alone, and the second bound covers materials with fewer registers.
		for (int parm = 1; parm <= 12 && parm < static_cast<int>(registers.size()); parm++) {
			registers[parm] = awkward[random() % 12];
		}
		pbrNativeMaterial_s outNo, outYes;
		// Both permissions are asked of the same surface, so the script can also check that a
		// translucent material is refused without the flag.
		const bool no = R_PBRNative_Material(&surf, false, outNo);
		const bool yes = R_PBRNative_Material(&surf, true, outYes);
		native += yes ? 1 : 0;
		const materialResourceTableRecord_s *record = R_MaterialResourceTable_FindRecordForMaterial(m);
		const pbrMaterial_t &p = m->Pbr();
		std::string line = "{\"name\":\"" + std::string(m->GetName()) + "\",\"cvarsOn\":true,\"pbr\":" +
		                   (p.hasPBR ? "true" : "false") + ",\"coverage\":" + std::to_string(m->Coverage()) +
		                   ",\"workflow\":" + std::to_string(p.workflow) + ",\"normalFormat\":" +
		                   std::to_string(p.normalFormat) + ",\"recordEligible\":" +
		                   (record != nullptr && R_MaterialResourceTable_PBRModernPathEligible(*record) ? "true" : "false") +
		                   ",\"emissiveEligible\":" +
		                   (record != nullptr && R_MaterialResourceTable_PBREmissivePathEligible(*record) ? "true" : "false");
		// A slot that is not present is written as null even if it has an image pointer.
		line += ",\"maps\":{";
		const std::pair<const char *, const pbrMaterialTexture_t *> slots[] = {
		    {"albedo", &p.albedo}, {"normal", &p.normal},     {"orm", &p.orm},          {"metallic", &p.metallicMap},
		    {"roughness", &p.roughnessMap}, {"ao", &p.aoMap}, {"emissive", &p.emissive}};
		for (size_t k = 0; k < 7; k++) {
			line += std::string(k ? "," : "") + "\"" + slots[k].first + "\":" +
			        ImageJson(slots[k].second->present ? slots[k].second->image : nullptr);
		}
		// These are indices into the "registers" array written next, not the factor values
		// themselves.
		line += "},\"factorRegisters\":{\"metallic\":" + std::to_string(p.metallic) + ",\"roughness\":" +
		        std::to_string(p.roughness) + ",\"normalScale\":" + std::to_string(p.normalScale) + ",\"ao\":" +
		        std::to_string(p.ao) + ",\"emissive\":[" + std::to_string(p.emissiveColor[0]) + "," +
		        std::to_string(p.emissiveColor[1]) + "," + std::to_string(p.emissiveColor[2]) + "]},\"registers\":[";
		for (size_t r = 0; r < registers.size(); r++) {
			// JsonNumber is used for the values because std::to_string keeps six decimals and
			// prints NaN and infinity as words, which are not valid JSON.
			line += (r ? "," : "") + JsonNumber(registers[r]);
		}
		line += "],\"stages\":[";
		for (int st = 0; st < m->GetNumStages(); st++) {
			const shaderStage_t &stage = *m->GetStage(st);
			// A stage without a program has a null newStage, so the customLighting flag is read
			// only after that test.
			line += std::string(st ? "," : "") + "{\"lighting\":" + std::to_string(stage.lighting) + ",\"program\":" +
			        (stage.newStage != nullptr ? "true" : "false") + ",\"custom\":" +
			        (stage.newStage != nullptr && stage.newStage->customLighting ? "true" : "false") + ",\"image\":" +
			        ImageJson(stage.texture.image) + ",\"condition\":" + std::to_string(stage.conditionRegister) +
			        ",\"color\":[" + std::to_string(stage.colorRegisters[0]) + "," + std::to_string(stage.colorRegisters[1]) +
			        "," + std::to_string(stage.colorRegisters[2]) + "," + std::to_string(stage.colorRegisters[3]) +
			        "],\"alphaTest\":" + (stage.hasAlphaTest ? "true" : "false") + ",\"alphaRef\":" +
			        std::to_string(stage.alphaTestRegister) + ",\"blend\":" + std::to_string(stage.drawStateBits) +
			        ",\"texgen\":" + std::to_string(stage.texture.texgen) + ",\"matrix\":" +
			        (stage.texture.hasMatrix ? "true" : "false") + ",\"vertexColor\":" + std::to_string(stage.vertexColor) +
			        ",\"offset\":" + JsonNumber(stage.privatePolygonOffset) + "}";
		}
		// The first answer is without permission for translucent materials, the second with it,
		// and the factors come from the second call. The newline makes each material one record of
		// a JSON Lines file.
		line += std::string("],\"native\":[") + (no ? "true" : "false") + "," + (yes ? "true" : "false") + "],\"out\":[" +
		        JsonNumber(outYes.metallic) + "," + JsonNumber(outYes.roughness) + "," + JsonNumber(outYes.normalScale) + "," +
		        JsonNumber(outYes.ao) + "," + JsonNumber(outYes.emissiveColor[0]) + "," + JsonNumber(outYes.emissiveColor[1]) + "," +
		        JsonNumber(outYes.emissiveColor[2]) + "]}\n";
		dump += line;
	}
	// The generator must reach both answers often enough to mean something.
	EXPECT_GT(native, 100);
	EXPECT_LT(native, 1900);
	const std::string path = tmp.Write("materials.jsonl", dump);
	// The -B switch keeps Python from writing bytecode files beside the fixture. A non-zero exit
	// status fails the test and shows what the script printed.
	const CommandResult check = RunCommand("/usr/bin/python3 -B " +
	                                       ShellQuote(std::string(VELMOR_FIXTURES_DIR) + "/pbr/native_material.py") +
	                                       " " + ShellQuote(path));
	EXPECT_EQ(check.status, 0) << check.out;
}

// The stage rules over a colour register the surface sets (parm3, register 4): the translucent
// stage's alpha must lie in (0, 1], the alpha-tested stage's alpha must be exactly 1.
TEST_F(PBRNativeMaterialTest, StageColourRulesReadTheSurfaceRegisters) {
	const std::vector<const kaMaterial *> materials = Parse({
	    {"t/glass", Mat(" translucent\n", kOrm, std::string(kClassic) + " { blend blend\n map textures/t/a\n alpha parm3\n }\n"),
	     true, false},
	    {"t/grate",
	     Mat("", kOrm, " bumpmap textures/t/n\n { blend diffusemap\n map textures/t/a\n alpha parm3\n alphaTest 0.5\n }\n"
	                   " specularmap _black\n"),
	     false, false},
	});
	// Unlike the factors, a stage alpha out of range is not clamped: 1.5 refuses both materials.
	// At 0.5 the glass is merely more transparent, but the grate's coverage changes: a texel of
	// alpha 0.8 would become 0.4 and fail the 0.5 test that the albedo alone passes.
	const struct {
		float parm3;
		bool glass;
		bool grate;
	} cases[] = {{1.0f, true, true},   {0.5f, true, false},       {0.0f, false, false}, {-0.5f, false, false},
	             {1.5f, false, false}, {kNaN, false, false},      {INFINITY, false, false}};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.parm3);
		std::vector<float> glassRegisters, grateRegisters;
		drawSurf_s glass = Surface(materials[0], glassRegisters);
		drawSurf_s grate = Surface(materials[1], grateRegisters);
		glassRegisters.at(4) = grateRegisters.at(4) = c.parm3;
		// Both start at -1, which no accepted stage can give, so a call that returns true without
		// filling them is caught.
		int stage = -1;
		float alpha = -1.0f;
		EXPECT_EQ(R_PBRNative_TransparentStage(&glass, &stage, &alpha), c.glass);
		if (c.glass) {
			ASSERT_NE(materials[0]->GetStage(stage), nullptr);
			EXPECT_EQ(materials[0]->GetStage(stage)->lighting, STAGE_AMBIENT);
			EXPECT_FLOAT_EQ(alpha, c.parm3);
		}
		// The two outputs are optional: null pointers must give the same answer.
		EXPECT_TRUE(R_PBRNative_TransparentStage(&glass, nullptr, nullptr) == c.glass);
		EXPECT_EQ(R_PBRNative_PerforatedCoverageMatches(&grate), c.grate);
		// Only a translucent material has a transparent stage.
		EXPECT_FALSE(R_PBRNative_TransparentStage(&grate, nullptr, nullptr));
	}
}

// Both materials have the same additive stage; only the first also has an emissive map in its
// block. The bump, diffuse and specular stages must not be reported as replaced.
TEST_F(PBRNativeMaterialTest, TheEmissionStageTheEmissiveMapReplaces) {
	const std::vector<const kaMaterial *> materials =
	    Parse({{"t/emissive", Mat("", kOrm + kGlow, std::string(kClassic) + kGlowStage), false, true},
	           {"t/opaque", Mat("", kOrm, std::string(kClassic) + kGlowStage), false, true}});
	std::vector<float> registers;
	drawSurf_s glow = Surface(materials[0], registers);
	for (int i = 0; i < materials[0]->GetNumStages(); i++) {
		EXPECT_EQ(R_PBRNative_IsReplacedEmissionStage(&glow, i), materials[0]->GetStage(i)->lighting == STAGE_AMBIENT) << i;
	}
	// Without an emissive map no stage is replaced.
	drawSurf_s plain = Surface(materials[1], registers);
	// Filling the shared register vector again changed what the first surface points to, so only
	// the second is used from here on.
	for (int i = 0; i < materials[1]->GetNumStages(); i++) {
		EXPECT_FALSE(R_PBRNative_IsReplacedEmissionStage(&plain, i)) << i;
	}
}

TEST_F(PBRNativeMaterialTest, ImagesMustBeLoadedForTheirUsage) {
	const std::vector<const kaMaterial *> materials = Parse({{"t/opaque", Mat("", kOrm, kClassic), false, true}});
	kaImage *albedo = materials[0]->Pbr().albedo.image;
	kaImage *orm = materials[0]->Pbr().orm.image;
	// Readiness depends on usage as well as on loading: the albedo is held as colour, so the same
	// image is not ready as linear data.
	EXPECT_TRUE(R_PBRNative_ImageReady(albedo, TD_SRGB));
	EXPECT_FALSE(R_PBRNative_ImageReady(albedo, TD_HIGHQUALITY_LINEAR));
	EXPECT_FALSE(R_PBRNative_ImageReady(nullptr, TD_SRGB));
	const struct {
		const char *what;
		kaImage *image;
		std::function<void(kaImage &)> spoil;
	} cases[] = {
	    {"albedo unnamed", albedo, [](kaImage &i) { i.texnum = 0; }},
	    {"albedo unloaded", albedo, [](kaImage &i) { i.texnum = kaImage::TEXTURE_NOT_LOADED; }},
	    {"albedo defaulted", albedo, [](kaImage &i) { i.defaulted = true; }},
	    {"orm defaulted", orm, [](kaImage &i) { i.defaulted = true; }},
	    {"orm as colour", orm, [](kaImage &i) { i.usage = TD_SRGB; }},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		const int32_t texnum = c.image->texnum;
		const bool defaulted = c.image->defaulted;
		const textureUsage_t usage = c.image->usage;
		// One field is changed at a time and put back afterwards. The material must then be native
		// again, which shows that the refusal came from that field and that no answer is
		// remembered between calls.
		c.spoil(*c.image);
		std::vector<float> registers;
		drawSurf_s surf = Surface(materials[0], registers);
		pbrNativeMaterial_s out;
		EXPECT_FALSE(R_PBRNative_Material(&surf, false, out));
		c.image->texnum = texnum;
		c.image->defaulted = defaulted;
		c.image->usage = usage;
		EXPECT_TRUE(R_PBRNative_Material(&surf, false, out));
	}
	// Any of the settings the contract reads turns it off.
	for (kaCVar *cvar : {&r_rendererModernQuality, &r_pbrMaterials, &r_skipBump, &r_skipDiffuse, &r_skipSpecular}) {
		SCOPED_TRACE(cvar->GetName());
		const std::string was = cvar->GetString();
		// Flips each setting away from the value SetUp gave it: the two enabling cvars go to 0 and
		// the three skip cvars to 1. The value is restored before the next one, so each is tested
		// alone.
		cvar->SetInteger(was == "0" ? 1 : 0);
		std::vector<float> registers;
		drawSurf_s surf = Surface(materials[0], registers);
		pbrNativeMaterial_s out;
		EXPECT_FALSE(R_PBRNative_Material(&surf, false, out));
		cvar->SetString(was.c_str());
	}
	pbrNativeMaterial_s out;
	EXPECT_FALSE(R_PBRNative_Material(nullptr, true, out));
}

TEST_F(PBRNativeMaterialTest, TheParallaxDecision) {
	r_parallaxOcclusion.SetInteger(1);
	tr.frameCount = 5;
	// A surface and its expected parallax result. All the materials here stay native: a declined
	// parallax only means that the surface is drawn flat.
	struct ParallaxCase {
		const char *name;
		std::string body;
		float heightScale; // overrides the register; a NaN leaves a NaN
		// Tells a row that really sets the register from one whose heightScale is just a filler
		// zero.
		bool override;
		bool enabled;
		float scale;
		float bias;
		// Null means no reason is recorded, either because parallax was enabled or because the
		// material has no height map at all.
		const char *decline;
	};
	// The scale is limited to 0.25 and the bias is minus scale times reference. "t/half" asks for
	// 0.5, gets 0.25, and with a reference of 0.5 its bias is -0.125. Without a scale, or with a
	// NaN, it is 0.04, and without a reference the bias is -0.04. A negative scale ends up as zero
	// and is declined.
	const std::vector<ParallaxCase> parallax = {
	    {"t/half", Mat("", kHeight + "  heightScale 0.5\n  heightReference 0.5\n", kClassic), 0, false, true, 0.25f,
	     -0.125f, nullptr},
	    {"t/missing", Mat("", kHeight, kClassic), 0, false, true, 0.04f, -0.04f, nullptr},
	    {"t/nan", Mat("", kHeight + "  heightScale 0.1\n", kClassic), kNaN, true, true, 0.04f, -0.04f, nullptr},
	    {"t/negative", Mat("", kHeight + "  heightScale -0.1\n", kClassic), -0.1f, true, false, 0, 0, "zero heightScale"},
	    {"t/glow", Mat("", kHeight + kGlow, std::string(kClassic) + kGlowStage), 0, false, false, 0, 0, "emissive"},
	    {"t/grate",
	     Mat("", kHeight, " bumpmap textures/t/n\n { blend diffusemap\n map textures/t/a\n alphaTest 0.5\n }\n"
	                      " specularmap _black\n"),
	     0, false, false, 0, 0, "perforated coverage"},
	    {"t/noHeight", Mat("", kOrm, kClassic), 0, false, false, 0, 0, nullptr},
	};
	std::vector<ContractCase> contract;
	for (const ParallaxCase &c : parallax) {
		contract.push_back({c.name, c.body, false, true});
	}
	const std::vector<const kaMaterial *> materials = Parse(contract);
	uint32_t admitted = 0, flat = 0;
	for (size_t i = 0; i < parallax.size(); i++) {
		const ParallaxCase &c = parallax[i];
		SCOPED_TRACE(c.name);
		std::vector<float> registers;
		drawSurf_s surf = Surface(materials[i], registers);
		if (c.override) {
			registers.at(materials[i]->Pbr().heightScale) = c.heightScale;
		}
		// A decline stays in the record until another replaces it, so it is cleared for each case;
		// otherwise an admitted surface would show the reason of the one before.
		g_parallaxStats.lastDecline = nullptr;
		pbrNativeMaterial_s out;
		ASSERT_TRUE(R_PBRNative_Material(&surf, false, out));
		EXPECT_EQ(out.parallaxEnabled, c.enabled);
		EXPECT_FLOAT_EQ(out.parallaxScale, c.scale);
		EXPECT_FLOAT_EQ(out.parallaxBias, c.bias);
		admitted += c.enabled ? 1 : 0;
		flat += c.decline != nullptr ? 1 : 0;
		if (c.decline != nullptr) {
			EXPECT_STREQ(g_parallaxStats.lastDecline, c.decline);
		} else {
			EXPECT_EQ(g_parallaxStats.lastDecline, nullptr);
		}
		// The ORM image must be the material's own packed one.
		bool enabled = true;
		// The outputs start as enabled with non-zero values, so the refusal has to be written by
		// the call.
		float scale = 1, bias = 1;
		R_PBRNative_ResolveParallax(&surf, out.layout, globalImages->whiteImage, enabled, scale, bias);
		EXPECT_FALSE(enabled);
		// This second decision is counted too, so the expected total grows by one, but only for a
		// material with a packed height. Without one, parallax is off and nothing is counted.
		if (materials[i]->Pbr().heightPacked) {
			EXPECT_STREQ(g_parallaxStats.lastDecline, "no packed height");
			flat++;
		}
	}
	// The totals also show that a material without a height map was counted neither as admitted
	// nor as flat.
	EXPECT_EQ(g_parallaxStats.admitted, admitted);
	EXPECT_EQ(g_parallaxStats.flat, flat);
	EXPECT_EQ(g_parallaxStats.frame, 5);

	// Switched off, nothing is decided and nothing counted.
	r_parallaxOcclusion.SetInteger(0);
	std::vector<float> registers;
	drawSurf_s surf = Surface(materials[0], registers);
	pbrNativeMaterial_s out;
	ASSERT_TRUE(R_PBRNative_Material(&surf, false, out));
	EXPECT_FALSE(out.parallaxEnabled);
	EXPECT_EQ(g_parallaxStats.admitted, admitted);
	EXPECT_EQ(g_parallaxStats.flat, flat);
}

TEST_F(PBRNativeMaterialTest, ParallaxUniforms) {
	r_parallaxOcclusion.SetInteger(1);
	pbrNativeMaterial_s m{};
	m.parallaxEnabled = true;
	m.parallaxScale = 0.1f;
	m.parallaxBias = -0.05f;
	const struct {
		const char *distance;
		const char *samples;
		int shadows;
		// The first four go to p: scale, bias, samples, shadows. The rest go to f: three quarters
		// of the distance, the distance, and two zeros. Samples are kept within 8 to 64 and the
		// distance within 64 to 16384, so "10" and "4" give 64, 48 and 8.
		float expect[8];
	} cases[] = {
	    {"100", "32", 0, {0.1f, -0.05f, 32, 0, 75, 100, 0, 0}},
	    {"10", "4", 1, {0.1f, -0.05f, 8, 1, 48, 64, 0, 0}},
	    {"1536", "99", 0, {0.1f, -0.05f, 64, 0, 1152, 1536, 0, 0}},
	    {"99999", "16", 0, {0.1f, -0.05f, 16, 0, 12288, 16384, 0, 0}},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.distance);
		// Past the cvars' own range clamp, as a value a config could hold before it.
		r_parallaxDistance.SetString(c.distance);
		r_parallaxSamples.SetString(c.samples);
		r_parallaxShadows.SetInteger(c.shadows);
		float p[4], f[4];
		R_PBRNative_ParallaxParameters(m, p, f);
		for (int i = 0; i < 8; i++) {
			EXPECT_FLOAT_EQ(i < 4 ? p[i] : f[i - 4], c.expect[i]) << i;
		}
	}
	// The retail cases below expect this distance in f[1].
	r_parallaxDistance.SetString("100");
	// Filled with nines so that the zeros expected for a disabled material must have been written.
	float p[4] = {9, 9, 9, 9}, f[4] = {9, 9, 9, 9};
	m.parallaxEnabled = false;
	R_PBRNative_ParallaxParameters(m, p, f);
	for (int i = 0; i < 4; i++) {
		EXPECT_EQ(p[i], 0.0f);
		EXPECT_EQ(f[i], 0.0f);
	}
	// The retail form clamps its inputs and refuses what it cannot use.
	const struct {
		float scale, bias;
		bool on;
		float p0, p1;
	} retail[] = {
	    {0.5f, -0.5f, true, 0.25f, -0.25f}, {0.02f, 0.01f, true, 0.02f, 0.01f}, {0.0f, 0.0f, false, 0, 0},
	    {-1.0f, 0.0f, false, 0, 0},         {kNaN, 0.0f, false, 0, 0},          {0.1f, INFINITY, false, 0, 0},
	};
	for (const auto &c : retail) {
		R_Parallax_RetailParameters(c.scale, c.bias, p, f);
		EXPECT_FLOAT_EQ(p[0], c.p0);
		EXPECT_FLOAT_EQ(p[1], c.p1);
		EXPECT_FLOAT_EQ(f[1], c.on ? 100.0f : 0.0f);
	}
	r_parallaxOcclusion.SetInteger(0);
	R_Parallax_RetailParameters(0.1f, 0.0f, p, f);
	EXPECT_EQ(p[0], 0.0f);
}

// The printed line read back into its fields.
struct PrintedParallax {
	// Starts at -1, so a field the scan never reached cannot be taken for a printed zero.
	int requested = -1, samples = -1, shadows = -1, admitted = -1, flat = -1, draws = -1;
	float distance = -1;
	// Room for the 63 characters the scan allows plus the terminating zero.
	char decline[64] = {};
};
PrintedParallax ParsePrinted(const std::string &text) {
	PrintedParallax p;
	// The match starts at the first character, so nothing but the statistics line may come first.
	// The last field takes the rest of the line because a reason can contain spaces, and fewer
	// than eight fields means that the format has changed.
	const int n = std::sscanf(text.c_str(),
	                          "Renderer parallax occlusion: requested=%d samples=%d distance=%f shadows=%d admitted=%d "
	                          "flat=%d draws=%d lastDecline=%63[^\n]",
	                          &p.requested, &p.samples, &p.distance, &p.shadows, &p.admitted, &p.flat, &p.draws, p.decline);
	EXPECT_EQ(n, 8) << text;
	return p;
}

TEST_F(PBRNativeMaterialTest, StatisticsRollOverAndPrintTheLastCompletedFrame) {
	// Clears the captured output first, so the scan sees just the line printed by this call.
	const auto print = [this]() {
		Common().Clear();
		R_Parallax_PrintInfo();
		return ParsePrinted(Common().Output());
	};
	r_parallaxOcclusion.SetInteger(1);
	r_parallaxSamples.SetString("99");
	r_parallaxDistance.SetString("10");
	tr.frameCount = 0;
	PrintedParallax p = print();
	EXPECT_EQ(p.requested, 1);
	// The line shows the limited values, not the cvars' text: 99 samples print as 64 and a
	// distance of 10 as 64.
	EXPECT_EQ(p.samples, 64);
	EXPECT_FLOAT_EQ(p.distance, 64.0f);
	EXPECT_EQ(p.shadows, 0);
	EXPECT_EQ(p.draws, 0);
	EXPECT_STREQ(p.decline, "none");

	tr.frameCount = 7;
	R_Parallax_CountDraw();
	R_Parallax_CountDraw();
	EXPECT_EQ(g_parallaxStats.frame, 7);
	// Frame 7 in progress, nothing before it: zeros.
	EXPECT_EQ(print().draws, 0);
	tr.frameCount = 8;
	// The current record is the frame just completed.
	EXPECT_EQ(print().draws, 2);
	// Set by hand on the record of frame 7. The next count then finds frame 8, copies this record
	// into the last one and starts a new one at a single draw.
	g_parallaxStats.lastDecline = "emissive";
	R_Parallax_CountDraw();
	EXPECT_EQ(g_parallaxLastStats.frame, 7);
	EXPECT_EQ(g_parallaxLastStats.draws, 2u);
	EXPECT_EQ(g_parallaxStats.draws, 1u);
	// Frame 8 in progress: the last record is frame 7.
	p = print();
	EXPECT_EQ(p.draws, 2);
	// The decline survives the roll-over.
	EXPECT_STREQ(p.decline, "emissive");
	tr.frameCount = 12;
	// Rolls the record over without counting a draw. The frame number jumps from 8 to 12 here, so
	// the last record is frame 8 and not frame 11, and its draw must not be printed.
	R_Parallax_TouchStats();
	EXPECT_STREQ(g_parallaxStats.lastDecline, "emissive");
	EXPECT_EQ(g_parallaxStats.draws, 0u);
	EXPECT_EQ(g_parallaxLastStats.frame, 8);
	// The last record is not the frame before the one in progress.
	EXPECT_EQ(print().draws, 0);
	// The records now hold frames 12 and 8, and neither is frame 19, the one just completed, so
	// zeros are printed.
	tr.frameCount = 20;
	EXPECT_EQ(print().draws, 0);
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
