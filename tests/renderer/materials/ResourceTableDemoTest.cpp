// The demo game's materials through the scene packets' material records into the material
// resource table, checked against resource_table.py given the same materials described as JSON.

#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <fstream>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <gtest/gtest.h>

#include "ResourceTableJson.h"
#include "ResourceTableSelfTestSetting.h"
#include "renderer/images/ImageManager.h"
#include "renderer/materials/Material.h"
#include "renderer/materials/MaterialSelfTests.h"
#include "renderer/materials/ResourceTable.h"
#include "renderer/materials/ResourceTableLocal.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderCommands.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/system/packets/ScenePacket.h"
#include "renderer/world/view/ViewRecords.h"
#include "support/DeclFixture.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// Checks the material resource table against a second implementation and drives its self-test over
// real declarations. The first test builds one packet record per material, prepares the table from
// them, then writes the inputs and the resulting table as JSON for the script to compare. Images
// are named in that JSON by numbers the fixture hands out on first sight, so the inputs, the table
// and the image pool must share one fixture and the pool must be written last. The other tests
// prepare a live frame, run the self-test whole or with one stage broken through the patch hook,
// and check that the live frame is back afterwards.
class ResourceTableDemoTest : public DeclFixture {
public:
	// The demo data's files of these folders, as the game's archive holds them.
	void PutDemo(std::initializer_list<const char *> folders) {
		const std::string demo = std::string(VELMOR_SOURCE_DIR) + "/demo/basevlq/pak0/";
		for (const std::string folder : folders) {
			// The iterator does not descend into subfolders, so a nested folder such as
			// "materials/types" has to be listed beside "materials". A folder that does not exist
			// makes it throw, which fails the test.
			for (const std::filesystem::directory_entry &entry : std::filesystem::directory_iterator(demo + folder)) {
				if (entry.is_regular_file()) {
					// Binary mode keeps line endings and any non-text bytes exactly as they are on
					// disk.
					std::ifstream in(entry.path(), std::ios::binary);
					Put(folder + "/" + entry.path().filename().string(),
					    std::string(std::istreambuf_iterator<char>(in), {}));
				}
			}
		}
	}

protected:
	// Leaves declManagerLocal.Init() to each test, because the demo files have to be put in place
	// first and the tests choose different folders.
	void SetUp() override {
		DeclFixture::SetUp();
		R_InstallMaterialDeclAllocator();
	}
	void TearDown() override {
		// The table goes before the base fixture is torn down, since its records hold pointers to
		// materials and images.
		R_MaterialResourceTable_Shutdown();
		DeclFixture::TearDown();
	}
	// Numbers images in the order they are first asked for, and gives -1 for null. The first image
	// gets 0, the next new one 1, and asking for the first again still gives 0. The number is also
	// the image's position in the images vector.
	int ImageIndex(const kaImage *image) {
		if (image == nullptr) {
			return -1;
		}
		const auto found = imageIndex.find(image);
		if (found != imageIndex.end()) {
			return found->second;
		}
		// The size is read before the push, so it is the position the image is about to take.
		imageIndex.emplace(image, static_cast<int>(images.size()));
		images.push_back(image);
		return static_cast<int>(images.size()) - 1;
	}
	// A stage as the generator describes one.
	void Describe(JsonOut &o, const shaderStage_t &s) {
		// The values carry no keys, so their position is their only meaning: the order here has to
		// stay in step with what the script reads.
		o.Open('[').Int(ImageIndex(s.texture.image)).Int(s.lighting).Int(s.drawStateBits).Int(s.conditionRegister);
		o.Int(s.firstRegister).Int(s.registerCount).Ints(s.colorRegisters, 4).Int(s.hasAlphaTest ? 1 : 0);
		o.Int(s.alphaTestRegister).Int(s.alphaFunc).Int(s.texture.texgen).Int(s.texture.hasMatrix ? 1 : 0);
		o.Open('[');
		// Flattens the two rows of three into six values, row by row: i = 4 reads matrix[1][1].
		for (int i = 0; i < 6; i++) {
			o.Int(s.texture.matrix[i / 3][i % 3]);
		}
		o.Close(']').Int(s.texture.dynamic).Int(s.vertexColor).Float(s.privatePolygonOffset);
		// Three cases in one number: 0 without a newStage, 1 with one that has no GLSL program, 2
		// with one that has.
		o.Int(s.newStage == nullptr ? 0 : s.newStage->hasGlslProgram ? 2 : 1).Int(s.texture.cinematic != nullptr ? 1 : 0);
		o.Close(']');
	}
	void Describe(JsonOut &o, const kaMaterial &m) {
		o.Open('[').String(m.GetName()).Int(m.GetMaterialFlags()).Float(m.GetSort()).Int(m.GetCullType());
		o.Int(m.ShouldCreateBackSides() ? 1 : 0).Int(m.HasGui() ? 1 : 0).Int(m.HasSubview() ? 1 : 0);
		o.Float(m.GetPolygonOffset()).Int(m.Coverage()).Int(m.Pbr().hasPBR ? 1 : 0);
		// Each variable list starts with its own length inside the bracket, so two registers
		// holding 1 and 0.5 come out as [2,1,0.5]. The ops and stages below follow the same form.
		o.Open('[').Int(m.GetNumRegisters());
		for (int i = 0; i < m.GetNumRegisters(); i++) {
			o.Float(m.ExpressionRegisters()[i]);
		}
		o.Close(']').Open('[').Int(m.GetNumOps());
		for (int i = 0; i < m.GetNumOps(); i++) {
			o.Int(m.GetOps()[i].c);
		}
		o.Close(']').Open('[').Int(m.GetNumStages());
		for (int s = 0; s < m.GetNumStages(); s++) {
			Describe(o, *m.GetStage(s));
		}
		o.Close(']').Close(']');
	}
	// The caller passes the material's index, which the record is then described under. Image
	// pointers become pool numbers, with -1 for an empty slot.
	void Describe(JsonOut &o, const scenePacketMaterialRecord_s &r, int material) {
		o.Open('[').Int(material).Int(ImageIndex(r.diffuseImage)).Int(ImageIndex(r.bumpImage));
		o.Int(ImageIndex(r.specularImage)).Open('[');
		for (const kaImage *image : r.pbrImages) {
			o.Int(ImageIndex(image));
		}
		o.Close(']').Int(r.pbr).Int(r.pbrWorkflow).Int(r.pbrNormalMapFormat).Ints(r.pbrOptions, 5);
		o.Open('[').Int(r.metallicRegister).Int(r.roughnessRegister).Int(r.ambientOcclusionRegister);
		o.Int(r.normalScaleRegister).Close(']').Ints(r.emissiveRegisters, 3).Int(r.declIndex).Int(r.materialClass);
		o.Int(r.coverage).Close(']');
	}

	// The two directions of one numbering, pointer to number and number to pointer. Only
	// ImageIndex adds to them, always to both.
	std::unordered_map<const kaImage *, int> imageIndex;
	std::vector<const kaImage *> images;
};

TEST_F(ResourceTableDemoTest, TheDemoMaterialsMatchThePythonTranscription) {
	PutDemo({"materials", "materials/types", "guides", "tables", "textures/demo"});
	declManagerLocal.Init();
	const int count = declManagerLocal.GetNumDecls(DECL_MATERIAL);
	// Besides proving that the demo files were found, this guarantees a record 0, whose address is
	// taken further down.
	ASSERT_GT(count, 8);

	// The scene packets' own records, one per material, as a frame's surfaces would make them.
	auto frame = std::make_unique<kaScenePacketFrame>();
	frame->Clear();
	std::vector<drawSurf_s> surfaces(static_cast<size_t>(count)); // value-initialised
	std::unordered_map<const kaMaterial *, int> materialIndex;
	std::vector<const kaMaterial *> materials;
	for (int i = 0; i < count; i++) {
		const kaMaterial *m = declManagerLocal.MaterialByIndex(i, true);
		ASSERT_NE(m, nullptr);
		surfaces[i].surfMaterial = m;
		// Each material must get a new record at its own index. The draws, materialIndex and the
		// description all use i for both the material and its record, so a shared or reordered
		// record would make them disagree.
		ASSERT_EQ(frame->FindOrAddMaterialRecord(&surfaces[i]), i);
		materialIndex.emplace(m, i);
		materials.push_back(m);
	}
	ASSERT_EQ(frame->NumMaterialRecords(), count);
	// Every record drawn in the GUI and in the world's ambient pass, so both pools compile.
	std::vector<drawPacket_s> draws;
	for (int i = 0; i < count; i++) {
		// Two draws for each material, GUI first: with three materials there are six draws, and
		// material 1 has those at positions 2 and 3.
		for (const bool gui : {true, false}) {
			drawPacket_s d;
			// Clears the whole packet, so the fields not set below are zero rather than
			// indeterminate.
			std::memset(&d, 0, sizeof(d));
			d.passCategory = gui ? RPC_GUI : RPC_AMBIENT;
			d.sceneCategory = gui ? SPC_GUI : SPC_WORLD;
			d.materialIndex = i;
			draws.push_back(d);
		}
	}

	// Texture names as a device would give them, put back afterwards.
	std::vector<std::pair<kaImage *, int32_t>> named;
	// Names only images that are not loaded, and leaves mutable render images alone. The entry is
	// added before the size is read, so names run from 1001 upwards. An image shared by several
	// stages is named once, as it no longer counts as not loaded the second time.
	auto name = [&named](kaImage *image) {
		if (image != nullptr && image->texnum == kaImage::TEXTURE_NOT_LOADED && !R_IsMutableRenderImage(image)) {
			named.emplace_back(image, image->texnum);
			image->texnum = 1000 + static_cast<int32_t>(named.size());
		}
	};
	if (globalImages != nullptr) {
		for (kaImage *image : {globalImages->defaultImage, globalImages->whiteImage, globalImages->blackImage,
		                       globalImages->flatNormalMap}) {
			name(image);
		}
	}
	for (const kaMaterial *m : materials) {
		for (int s = 0; s < m->GetNumStages(); s++) {
			name(m->GetStage(s)->texture.image);
		}
	}
	// Puts the old names back from its destructor, so it also happens when an ASSERT below returns
	// from the test early. It refers to named, which is declared before it and therefore outlives
	// it.
	struct restore_t {
		std::vector<std::pair<kaImage *, int32_t>> &named;
		~restore_t() {
			for (auto &entry : named) {
				entry.first->texnum = entry.second;
			}
		}
	} restore{named};

	renderBackendCaps_s caps{};
	// These capabilities and the features below are repeated by hand as numbers at the start of
	// the description, so a change here needs the same change there.
	caps.maxTextureImageUnits = caps.maxTextureUnits = 16;
	caps.textureArray = caps.textureView = true;
	renderFeatureSet_s features{};
	features.scenePackets = features.modern = true;
	R_MaterialResourceTable_Init(caps, features);
	// Passes the address of the first record with a count, so the frame's records are read as one
	// contiguous array. The source points into frame and draws and owns neither.
	materialResourceFrameSource_s source{&frame->MaterialRecord(0), count, draws.data(), static_cast<int>(draws.size())};
	R_MaterialResourceTable_PrepareFrameFromSource(source);
	ASSERT_EQ(R_MaterialResourceTable_Stats()->records, count);
	// Guards against an empty comparison: at least one material must have been eligible in one of
	// the two pools.
	EXPECT_GT(R_MaterialResourceTable_Stats()->guiEligible + R_MaterialResourceTable_Stats()->worldEligible, 0);

	JsonOut described;
	described.Open('[');
	described.Open('[').Int(16).Int(1).Int(1).Int(0).Close(']').Open('[').Int(1).Int(0).Int(1).Close(']');
	// The console variables are read rather than assumed, so the script works from the settings
	// the test really ran with.
	described.Open('[').Int(r_rendererModernQuality.GetInteger()).Int(r_pbrMaterials.GetInteger());
	described.Int(r_rendererMetrics.GetInteger()).Float(r_offsetFactor.GetFloat()).Float(r_offsetUnits.GetFloat());
	described.Close(']').Open('[').Int(count);
	for (const kaMaterial *m : materials) {
		Describe(described, *m);
	}
	described.Close(']').Open('[').Int(count);
	for (int i = 0; i < count; i++) {
		Describe(described, frame->MaterialRecord(i), i);
	}
	described.Close(']').Open('[').Int(static_cast<int>(draws.size()));
	for (const drawPacket_s &d : draws) {
		described.Open('[').Int(d.passCategory).Int(d.sceneCategory).Int(d.materialIndex).Close(']');
	}
	// The image manager and its default, white, black and flat images.
	described.Close(']').Open('[').Int(globalImages != nullptr ? 1 : 0);
	if (globalImages != nullptr) {
		for (const kaImage *image : {globalImages->defaultImage, globalImages->whiteImage, globalImages->blackImage,
		                             globalImages->flatNormalMap}) {
			described.Int(ImageIndex(image));
		}
	} else {
		// Four -1 values keep this list five entries long whether or not there is an image
		// manager.
		described.Int(-1).Int(-1).Int(-1).Int(-1);
	}
	described.Close(']').Close(']');
	// Uses the same ImageIndex as the description, so a number means the same image in both. The
	// table may bring in images not seen before, which then get the next numbers.
	const std::string table =
		WriteResourceTable(materialIndex, [this](const kaImage *image) { return ImageIndex(image); });
	// Built only now because both the description and the table can still add images. Written
	// earlier, the pool could miss some that the table refers to.
	JsonOut pool;
	pool.Open('[').Int(static_cast<int>(images.size()));
	for (const kaImage *image : images) {
		pool.Open('[').String(image->GetName()).Int(image->texnum).Int(image->filter).Int(image->repeat);
		pool.Int(image->defaulted ? 1 : 0).Int(image->isScratch ? 1 : 0).Close(']');
	}
	pool.Close(']');

	ScopedTempDir dir("resource_table_demo");
	// The pool goes in as the first line although it was built last, then the line [1], then the
	// described inputs.
	const std::string frames = dir.Write("frames.jsonl", pool.text + "\n[1]\n" + described.text + "\n");
	const std::string tablePath = dir.Write("table.jsonl", table + "\n");
	const CommandResult checked =
		RunCommand("/usr/bin/python3 " +
		           ShellQuote(std::string(VELMOR_SOURCE_DIR) + "/tests/fixtures/materials/resource_table.py") +
		           " check " + ShellQuote(frames) + " " + ShellQuote(tablePath));
	EXPECT_EQ(checked.status, 0) << checked.out;
	// Checked as well as the exit status, so a run that ended cleanly without comparing the frame
	// would not pass.
	EXPECT_NE(checked.out.find("ok 1 frames"), std::string::npos) << checked.out;
}

// The demo's declarations and the rest of what the self-test needs.
class SelfTestSetting : public resourceTableSelfTestSetting_t {
public:
	// The files have to be in place before Init reads the declarations, and the images and default
	// material are installed after it.
	explicit SelfTestSetting(ResourceTableDemoTest &test) {
		test.PutDemo({"materials", "materials/types", "guides", "tables"});
		declManagerLocal.Init();
		InstallImagesAndDefaultMaterial();
	}
};

// The self-test over the demo's declarations: skipped past its first stages without a table, run
// whole with one, and the live frame it found is there again afterwards.
TEST_F(ResourceTableDemoTest, TheSelfTestRunsOnTheLiveTableAndPutsItBack) {
	SelfTestSetting setting(*this);
	ASSERT_NE(tr.defaultMaterial, nullptr);

	// Without an initialized table the self-test still returns true, but prints only the contract
	// line and the skip line. The output is compared whole, so one more line would fail.
	R_MaterialResourceTable_Shutdown();
	Common().Clear();
	EXPECT_TRUE(RendererMaterialResourceTable_RunSelfTest()) << Common().Output();
	EXPECT_EQ(Common().Output(), "RendererMaterialResourceTable PBR contract self-test passed\n"
	                             "RendererMaterialResourceTable full self-test skipped: material resource table "
	                             "uninitialized\n");

	setting.PrepareLiveFrame();
	// The generation and the handle are kept as plain values, to be compared once the self-test
	// has built and removed its own records.
	const uint32_t generation = R_MaterialResourceTable_Generation();
	const uint64_t handle = R_MaterialResourceTable_RecordForIndex(0)->bindings[0].resourceHandle;

	Common().Clear();
	EXPECT_TRUE(RendererMaterialResourceTable_RunSelfTest()) << Common().Output();
	const std::string out = Common().Output();
	EXPECT_NE(out.find("RendererMaterialResourceTable PBR contract self-test passed\n"), std::string::npos) << out;
	EXPECT_NE(out.find("RendererMaterialResourceTable ordered GUI/world pass contract self-test passed\n"),
	          std::string::npos)
		<< out;
	EXPECT_NE(out.find("RendererMaterialResourceTable self-test passed (records=6 "), std::string::npos) << out;
	EXPECT_EQ(out.find("failed"), std::string::npos) << out;

	// The self-test reported six records of its own, while the live frame has one, for the default
	// material. The generation, that record and the old handle must all be valid again, not merely
	// replaced by an equal frame.
	EXPECT_EQ(R_MaterialResourceTable_Generation(), generation);
	ASSERT_NE(R_MaterialResourceTable_RecordForIndex(0), nullptr);
	EXPECT_EQ(R_MaterialResourceTable_RecordForIndex(0)->material, tr.defaultMaterial);
	EXPECT_EQ(R_MaterialResourceTable_Stats()->records, 1);
	EXPECT_NE(R_MaterialResourceTable_ResolveTextureResource(handle), nullptr);
	EXPECT_EQ(R_MaterialResourceTable_FindRecordForMaterial(tr.defaultMaterial), R_MaterialResourceTable_RecordForIndex(0));
}

// One stage of the self-test broken: the record it classified, changed before it is checked.
struct brokenSelfTestStage_t {
	int stage;
	void (*breakRecord)(materialResourceTableRecord_s &record);
	const char *failure; // the stage's line after the common prefix, up to its counters
	bool wholeLine;      // the line ends there
};

// Global because the patch hook is a plain function pointer and can carry no state. Null means
// that no stage is broken.
const brokenSelfTestStage_t *brokenStage = nullptr;

// Changes the record only at the chosen stage. Records of the other stages pass through as they
// were, so the failure can be traced to one change.
void BreakSelfTestStage(int stage, materialResourceTableRecord_s &record) {
	if (brokenStage != nullptr && brokenStage->stage == stage) {
		brokenStage->breakRecord(record);
	}
}

// Every stage that can fail, broken in turn through the self-test's patch hook, as the console
// command runs it: that stage's failure line, the command's failure warning, nothing of the later
// stages, and the live frame back in place.
TEST_F(ResourceTableDemoTest, EachBrokenSelfTestStageFailsWithItsOwnLine) {
	SelfTestSetting setting(*this);
	ASSERT_NE(tr.defaultMaterial, nullptr);
	const brokenSelfTestStage_t stages[] = {
		{1, [](materialResourceTableRecord_s &r) { r.shadowReady = false; },
		 "RGB modulation changed opaque shadow coverage", true},
		{2, [](materialResourceTableRecord_s &r) { r.packed = false; }, "PBR contract added=1/1/0/0/0/0/0/0/0/0 ",
		 false},
		{4, [](materialResourceTableRecord_s &r) { r.guiEligible = false; },
		 "ordered pass contract unreferenced=1 added=1 record=1 eligible=0 ", false},
		{5, [](materialResourceTableRecord_s &r) { r.blendMode = MRBM_OPAQUE; }, "perforated classification mismatch",
		 true},
		{6, [](materialResourceTableRecord_s &r) { r.fallbackFlags = 0; }, "additive overlay fallback mismatch", true},
		{7, [](materialResourceTableRecord_s &r) { r.sourceIndex = 1; }, "packet record identity mismatch", true},
	};
	rg_materialResourceTableSelfTestPatch = BreakSelfTestStage;
	// Clears the hook and brokenStage on every way out of the test, including a failed ASSERT.
	// brokenStage points into the local stages array, so it must not outlive this function.
	struct unhook_t {
		~unhook_t() {
			rg_materialResourceTableSelfTestPatch = nullptr;
			brokenStage = nullptr;
		}
	} unhook;
	kaCmdArgs command;
	command.TokenizeString("rendererMaterialResourceTableSelfTest", false);
	for (const brokenSelfTestStage_t &broken : stages) {
		SCOPED_TRACE(broken.stage);
		// A fresh live frame for each round, so what one broken stage left behind cannot affect
		// the next.
		setting.PrepareLiveFrame();
		const uint32_t generation = R_MaterialResourceTable_Generation();
		brokenStage = &broken;
		Common().Clear();
		R_RunSelfTest_f(command);
		const std::string out = Common().Output();
		const std::string line = std::string("RendererMaterialResourceTable self-test failed: ") + broken.failure;
		const size_t at = out.find(line);
		ASSERT_NE(at, std::string::npos) << out;
		// Searches only after the expected line, so a second failure line from a later stage is
		// caught.
		EXPECT_EQ(out.find("self-test failed", at + line.size()), std::string::npos) << out;
		// Lines with counters are matched only up to those counters. For the others the next
		// character must be a newline, and output that simply stops there fails too.
		if (broken.wholeLine) {
			EXPECT_EQ(out.compare(at + line.size(), 1, "\n"), 0) << out;
		}
		EXPECT_TRUE(Common().Warned("Renderer material resource-table self-test failed")) << Common().WarningLines();
		EXPECT_EQ(out.find("self-test passed (records="), std::string::npos) << out;
		// A contract's success line may appear only when the break comes after it. Breaking stage
		// 1 allows neither line, stage 4 only the PBR one, and stage 5 both.
		EXPECT_EQ(out.find("GUI/world pass contract self-test passed") != std::string::npos, broken.stage > 4) << out;
		EXPECT_EQ(out.find("PBR contract self-test passed") != std::string::npos, broken.stage > 2) << out;
		// The live frame must also come back when the self-test fails, not just when it passes.
		EXPECT_EQ(R_MaterialResourceTable_Generation(), generation);
		EXPECT_EQ(R_MaterialResourceTable_Stats()->records, 1);
	}
	// Unbroken, the same command passes: each break above was what failed.
	brokenStage = nullptr;
	// The hook is still installed here, but with brokenStage null it changes nothing.
	Common().Clear();
	R_RunSelfTest_f(command);
	EXPECT_FALSE(Common().Warned("Renderer material resource-table self-test failed")) << Common().Output();
	EXPECT_NE(Common().Output().find("RendererMaterialResourceTable self-test passed (records=6 "), std::string::npos)
		<< Common().Output();
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
