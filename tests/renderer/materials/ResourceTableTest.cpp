/*
 * Drives the material resource table through whole frames and checks what it then holds. A test
 * builds materials stage by stage, wraps them in source records, optionally adds draws that refer
 * to those records by index, prepares a frame and reads the records, handles or compiled passes
 * back. The table is one global object, so the base fixture initialises it before each test and
 * shuts it down afterwards, while the materials and images it points to live in the fixture. The
 * last fixture instead reads generated frames as token lines, writes the resulting table as JSON
 * and leaves the comparison to Python scripts.
 */
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

#include <gtest/gtest.h>

#include "ResourceTableJson.h"
#include "engine/decls/DeclManagerLocal.h"
#include "lib/memory/Heap.h"
#include "renderer/images/ImageManager.h"
#include "renderer/materials/Material.h"
#include "renderer/materials/ResourceTable.h"
#include "renderer/materials/ResourceTableLocal.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/standins/RenderStandIns.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"
#include "support/MaterialBuilder.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// Holds a cvar at a value for one scope. The destructor writes back the string found at
// construction, so later changes in the scope, such as the SetInteger calls in RunFrame, are
// undone as well.
class ScopedTableCvar {
public:
	ScopedTableCvar(kaCVar &cvar, const char *value) : var(cvar), saved(cvar.GetString()) { var.SetString(value); }
	~ScopedTableCvar() { var.SetString(saved.c_str()); }

private:
	kaCVar &var;
	// A copy taken in the initialiser list, before the constructor's body overwrites the value.
	std::string saved;
};

// A material owned by the test: its declaration record names it, its register file is plain
// constants except the registers an expression writes.
struct TestMaterial {
	// material.base points here. Being declared before the material, this record is also destroyed
	// after it.
	kaDeclLocal decl;
	kaMaterial material;
	std::vector<kaCinematic *> cinematics;

	// By default there are four registers past the predefined ones, so EXP_REG_NUM_PREDEFINED to
	// EXP_REG_NUM_PREDEFINED + 3 are valid indices for a stage. All registers hold 1 and no
	// expression writes any of them.
	explicit TestMaterial(const std::string &name, int registers = EXP_REG_NUM_PREDEFINED + 4) {
		decl.name = name.c_str();
		material.base = &decl;
		SetRegisters(std::vector<float>(static_cast<size_t>(registers), 1.0f), {});
	}
	~TestMaterial() {
		// Has to come before FreeData: RunFrame stores a stage's own address as the cinematic, and
		// that must not be taken for an object to release.
		for (int s = 0; s < material.stageCount; s++) {
			material.stages[s].texture.cinematic = nullptr; // a marker, not an object
		}
		material.FreeData();
		// The record is a member of this struct and not the material's to deal with, so the link
		// is cut before the material's own destructor runs.
		material.base = nullptr;
	}
	// Replaces the whole register file and the whole op list. An empty vector leaves a null
	// pointer with a count of 0. Otherwise the arrays come from the static allocator, which is
	// also what frees them here. Each entry of written becomes one op, whose remaining fields are
	// zero because the memory is cleared.
	void SetRegisters(const std::vector<float> &values, const std::vector<int> &written) {
		// The constructor has already called this once by the time a test or RunFrame sets its own
		// registers, so the earlier arrays go first.
		R_StaticFree(material.expressionRegisters);
		R_StaticFree(material.ops);
		material.registerCount = static_cast<int>(values.size());
		material.expressionRegisters = nullptr;
		if (!values.empty()) {
			material.expressionRegisters = static_cast<float *>(R_StaticAlloc(sizeof(float) * values.size()));
			std::memcpy(material.expressionRegisters, values.data(), sizeof(float) * values.size());
		}
		material.opCount = static_cast<int>(written.size());
		material.ops = nullptr;
		if (!written.empty()) {
			material.ops = static_cast<materialOp_t *>(R_ClearedStaticAlloc(sizeof(materialOp_t) * written.size()));
			for (size_t i = 0; i < written.size(); i++) {
				material.ops[i].c = written[i];
			}
		}
	}
	// A plain stage: blend byte 0, constant condition and colours (register 22 holds 1).
	shaderStage_t &Stage(kaImage *image, stageLightingKind_t lighting = STAGE_AMBIENT) {
		// Stages are appended, so the order of calls gives the stage index: in Lit the second call
		// makes stages[1].
		shaderStage_t &stage = MaterialBuilder(material).AddStage(image, lighting);
		// All five registers are the same one, holding 1 and written by no op. A stage left like
		// this adds no fallback of its own, which lets a test change one field and put the result
		// down to that field.
		stage.conditionRegister = EXP_REG_NUM_PREDEFINED;
		for (int32_t &c : stage.colorRegisters) {
			c = EXP_REG_NUM_PREDEFINED;
		}
		return stage;
	}
};

// Both unit counts get the same number, so a test of a unit limit need not know which of the two
// the table reads. Bindless textures stay off unless the caller sets them, as RunFrame does.
renderBackendCaps_s Caps(int units, bool arrays = false, bool views = false) {
	renderBackendCaps_s caps{};
	caps.maxTextureUnits = units;
	caps.maxTextureImageUnits = units;
	caps.textureArray = arrays;
	caps.textureView = views;
	return caps;
}

// By default only scene packets are on. Texture arrays need modern as well, so the base fixture's
// frames have none.
renderFeatureSet_s Features(bool scenePackets = true, bool modern = false) {
	renderFeatureSet_s set{};
	set.scenePackets = scenePackets;
	set.modern = modern;
	return set;
}

// Clearing the record makes it a non-PBR one without images. Its register indices become 0, which
// is a real register and not a mark for "none", so a PBR test must set the ones that matter.
scenePacketMaterialRecord_s Source(const kaMaterial *material, rendererMaterialClass_t cls = RMC_OPAQUE) {
	scenePacketMaterialRecord_s r;
	std::memset(&r, 0, sizeof(r));
	r.material = material;
	r.materialClass = cls;
	r.coverage = COVERAGE_OPAQUE;
	return r;
}

// The material argument is an index into the frame's source records, not a material number: two
// records of the same material are told apart by it.
drawPacket_s Draw(renderPassCategory_t pass, scenePacketCategory_t scene, int material) {
	drawPacket_s d;
	std::memset(&d, 0, sizeof(d));
	d.passCategory = pass;
	d.sceneCategory = scene;
	d.materialIndex = material;
	return d;
}

// Passes the vectors by pointer, and an empty one as null with a count of 0. Many callers hand
// over temporaries that die at the end of the statement, so the table must have taken what it
// needs by the time the call returns.
void Prepare(const std::vector<scenePacketMaterialRecord_s> &records, const std::vector<drawPacket_s> &draws = {}) {
	materialResourceFrameSource_s source;
	source.records = records.empty() ? nullptr : records.data();
	source.recordCount = static_cast<int>(records.size());
	source.draws = draws.empty() ? nullptr : draws.data();
	source.drawCount = static_cast<int>(draws.size());
	R_MaterialResourceTable_PrepareFrameFromSource(source);
}

// Starts each test with 16 texture units, scene packets on, modern off and no image manager.
// Fixtures that need an image manager install their own after this set-up.
class ResourceTableTest : public LibTest {
protected:
	void SetUp() override {
		kaCVar::RegisterStaticVars();
		savedImages = globalImages;
		// Without a manager the table cannot match images against the engine's own ones, and no
		// test depends on what an earlier one left behind.
		globalImages = nullptr;
		R_MaterialResourceTable_Init(Caps(16), Features());
	}
	void TearDown() override {
		// The table is shut down while the materials and images still exist; the fixture's members
		// are destroyed only after TearDown.
		R_MaterialResourceTable_Shutdown();
		globalImages = savedImages;
	}
	// The fixture owns the image until the test ends, and its address stays put as the vector
	// grows. Images with equal names are still separate objects, which tests use when only the
	// texture number matters.
	kaImage *Image(const std::string &name, int texnum = 7) {
		images.push_back(std::make_unique<kaImage>(name.c_str()));
		images.back()->texnum = texnum;
		return images.back().get();
	}
	TestMaterial &Material(const std::string &name) {
		materials.push_back(std::make_unique<TestMaterial>(name));
		return *materials.back();
	}
	// For indices the table is known to hold; tests of an absent record ask
	// R_MaterialResourceTable_RecordForIndex themselves. The reference is into the table, so a
	// test that needs the contents past the next Prepare takes a copy.
	const materialResourceTableRecord_s &Record(int index) {
		const materialResourceTableRecord_s *r = R_MaterialResourceTable_RecordForIndex(index);
		EXPECT_NE(r, nullptr);
		return *r;
	}

	ScopedConsoleSystems console;
	kaImageManager *savedImages = nullptr;
	std::vector<std::unique_ptr<kaImage>> images;
	// Declared after the images and so destroyed before them, since the stages hold image
	// pointers.
	std::deque<std::unique_ptr<TestMaterial>> materials;
};


// A frame without records still counts as prepared: the status says "empty", and index 0 is
// already out of range.
TEST_F(ResourceTableTest, AnEmptyFrameIsEmpty) {
	Prepare({});
	EXPECT_STREQ(R_MaterialResourceTable_Stats()->status, "empty");
	EXPECT_EQ(R_MaterialResourceTable_Stats()->records, 0);
	EXPECT_TRUE(R_MaterialResourceTable_Stats()->prepared);
	EXPECT_EQ(R_MaterialResourceTable_RecordForIndex(0), nullptr);
}

// Each Prepare and each Init moves the generation on by one, while Shutdown leaves it alone. After
// 0xFFFFFFFF comes 1 and not 0, so no live frame carries generation 0.
TEST_F(ResourceTableTest, TheGenerationWrapsToOneAndSurvivesRestarts) {
	rg_materialResourceTable.generation = 0xFFFFFFFEu;
	Prepare({});
	EXPECT_EQ(R_MaterialResourceTable_Generation(), 0xFFFFFFFFu);
	Prepare({});
	EXPECT_EQ(R_MaterialResourceTable_Generation(), 1u);
	R_MaterialResourceTable_Shutdown();
	EXPECT_EQ(R_MaterialResourceTable_Generation(), 1u);
	R_MaterialResourceTable_Init(Caps(16), Features());
	EXPECT_EQ(R_MaterialResourceTable_Generation(), 2u);
}

// Both ways of exceeding 1024 records are covered, and each has its own status text: adding one
// record to a full table, and preparing a frame whose source is too long. A record with a null
// material takes a slot like any other.
TEST_F(ResourceTableTest, The1025thRecordIsRefused) {
	std::vector<scenePacketMaterialRecord_s> records(MATERIAL_RESOURCE_TABLE_MAX_RECORDS, Source(nullptr));
	Prepare(records);
	EXPECT_STREQ(R_MaterialResourceTable_Stats()->status, "ready");
	EXPECT_FALSE(R_MaterialResourceTable_AddRecordFromSource(Source(nullptr), 1024, true, false, false));
	EXPECT_STREQ(R_MaterialResourceTable_Stats()->status, "material table overflow");
	EXPECT_TRUE(R_MaterialResourceTable_Stats()->overflow);

	// The surplus record is dropped and the first 1024 are kept. The source count still reports
	// 1025, so the loss can be read from the statistics.
	records.push_back(Source(nullptr));
	Prepare(records);
	EXPECT_STREQ(R_MaterialResourceTable_Stats()->status, "overflow");
	EXPECT_TRUE(R_MaterialResourceTable_Stats()->overflow);
	EXPECT_EQ(R_MaterialResourceTable_Stats()->records, 1024);
	EXPECT_EQ(R_MaterialResourceTable_Stats()->sourceRecords, 1025);
	EXPECT_EQ(R_MaterialResourceTable_RecordForIndex(1024), nullptr);
	EXPECT_EQ(Record(1023).sourceIndex, 1023);
}

// Filling the 16 bindings does not end the walk: all 17 stages are visited, and the seventeenth
// image only raises the fallback. The images have texture numbers 10 to 26, so none is a repeat of
// another.
TEST_F(ResourceTableTest, SeventeenStageImagesKeepSixteenBindings) {
	TestMaterial &m = Material("textures/seventeen");
	for (int i = 0; i < 17; i++) {
		m.Stage(Image("img" + std::to_string(i), 10 + i));
	}
	Prepare({Source(&m.material)});
	const materialResourceTableRecord_s &r = Record(0);
	EXPECT_EQ(r.bindingCount, 16);
	EXPECT_EQ(r.fallbackFlags, 0x80u);
	EXPECT_EQ(r.fallbackReason, MRFR_TOO_MANY_TEXTURES);
	EXPECT_EQ(r.stagesVisited, 17);
	EXPECT_EQ(R_MaterialResourceTable_FindRecordForMaterial(&m.material), &r);
}

// A handle holds the generation in its upper 32 bits, the record index plus one in bits 16 to 31
// and the binding index plus one in the low 16 bits. Record 1, binding 1 therefore ends in (2 <<
// 16) | 2, and a zero in either part can never name anything.
TEST_F(ResourceTableTest, HandlesResolveOnlyInTheirOwnFrame) {
	TestMaterial &m = Material("textures/handles");
	m.Stage(Image("a", 3));
	m.Stage(Image("b", 4));
	const std::vector<scenePacketMaterialRecord_s> records = {Source(&m.material), Source(&m.material)};
	Prepare(records);
	const uint64_t handle = Record(1).bindings[1].resourceHandle;
	const uint32_t generation = R_MaterialResourceTable_Generation();
	EXPECT_EQ(handle, (uint64_t(generation) << 32) | (2u << 16) | 2u);
	EXPECT_EQ(R_MaterialResourceTable_ResolveTextureResource(handle), &Record(1).bindings[1]);
	// The lookup names the first record of a material.
	EXPECT_EQ(R_MaterialResourceTable_FindRecordForMaterial(&m.material), &Record(0));

	const uint64_t top = uint64_t(generation) << 32;
	// In turn: the null handle, a missing record part, a missing binding part, record index 2 in a
	// frame of two records, and binding index 2 in a record with two bindings. All but the first
	// carry the current generation, so only the range checks can refuse them.
	for (const uint64_t bad : {uint64_t(0), top | 2u, top | (2u << 16), top | (3u << 16) | 1u, top | (2u << 16) | 3u}) {
		EXPECT_EQ(R_MaterialResourceTable_ResolveTextureResource(bad), nullptr) << std::hex << bad;
	}
	Prepare(records); // the same records rebuilt under a new generation
	EXPECT_EQ(R_MaterialResourceTable_ResolveTextureResource(handle), nullptr);
	EXPECT_NE(R_MaterialResourceTable_ResolveTextureResource(Record(1).bindings[1].resourceHandle), nullptr);
}

// From 0, Init gives generation 1 and Prepare gives 2, which the handle carries. After the restart
// Init gives 3 and the four frames 4 to 7. Were the count to start again at 0, the first new frame
// would be generation 2 and the old handle would resolve to a new binding.
TEST_F(ResourceTableTest, AHandleFromBeforeADeviceRestartStaysStale) {
	TestMaterial &m = Material("textures/restart");
	m.Stage(Image("a", 3));
	R_MaterialResourceTable_Shutdown();
	rg_materialResourceTable.generation = 0; // as in a fresh process
	R_MaterialResourceTable_Init(Caps(16), Features());
	Prepare({Source(&m.material)});
	const uint64_t handle = Record(0).bindings[0].resourceHandle;
	ASSERT_NE(R_MaterialResourceTable_ResolveTextureResource(handle), nullptr);

	R_MaterialResourceTable_Shutdown();
	EXPECT_EQ(R_MaterialResourceTable_ResolveTextureResource(handle), nullptr);
	R_MaterialResourceTable_Init(Caps(16), Features());
	for (int frame = 0; frame < 4; frame++) {
		Prepare({Source(&m.material)});
		EXPECT_EQ(R_MaterialResourceTable_ResolveTextureResource(handle), nullptr) << frame;
	}
}

// The handle and the material come from a frame that was live, so the empty answers are due to the
// shutdown and not to bad arguments. The statistics pointer stays valid throughout and reports the
// state.
TEST_F(ResourceTableTest, WithoutInitEveryAccessorAnswersNothing) {
	TestMaterial &m = Material("textures/uninitialised");
	m.Stage(Image("a", 3));
	Prepare({Source(&m.material)});
	const uint64_t handle = Record(0).bindings[0].resourceHandle;
	R_MaterialResourceTable_Shutdown();
	const materialResourceTableStats_s *stats = R_MaterialResourceTable_Stats();
	ASSERT_NE(stats, nullptr);
	EXPECT_FALSE(stats->initialized);
	EXPECT_FALSE(stats->available);
	EXPECT_EQ(stats->records, 0);
	EXPECT_STREQ(stats->status, "shutdown");
	EXPECT_EQ(R_MaterialResourceTable_RecordForIndex(0), nullptr);
	EXPECT_EQ(R_MaterialResourceTable_FindRecordForMaterial(&m.material), nullptr);
	EXPECT_EQ(R_MaterialResourceTable_ResolveTextureResource(handle), nullptr);
	// Starts at a value the call would not give, so the 0 below shows that the count was written.
	int count = -1;
	R_MaterialResourceTable_TextureArrayTable(count);
	EXPECT_EQ(count, 0);
	EXPECT_EQ(R_MaterialResourceTable_TextureArrayTableIndexForHandle(3), -1);
}

TEST_F(ResourceTableTest, ShutdownIsTraced) {
	std::vector<std::string> log;
	// The observer is a plain function pointer, which a lambda can become only if it captures
	// nothing. A static pointer gives it access to the local log without a capture.
	static std::vector<std::string> *seen;
	seen = &log;
	r_standInObserver = [](const char *name) { seen->push_back(name); };
	R_MaterialResourceTable_Shutdown();
	// Must be cleared before the test returns: TearDown calls Shutdown again, and the observer
	// would then write into a vector that no longer exists.
	r_standInObserver = nullptr;
	EXPECT_EQ(log, std::vector<std::string>{"R_MaterialResourceTable_Shutdown"});
}

// The glow stage takes one colour component from the next register. That register holds 1 like its
// neighbour, so the differing index, not a differing value, brings the fallback. The opaque shadow
// result ignores it.
TEST_F(ResourceTableTest, StageColourLeavesOpaqueShadowsAlone) {
	TestMaterial &m = Material("textures/colours");
	m.SetRegisters(std::vector<float>(EXP_REG_NUM_PREDEFINED + 4, 1.0f), {});
	m.Stage(Image("diffuse", 3), STAGE_DIFFUSE);
	shaderStage_t &emissive = m.Stage(Image("glow", 4));
	emissive.colorRegisters[1] = EXP_REG_NUM_PREDEFINED + 1;
	Prepare({Source(&m.material)});
	const materialResourceTableRecord_s &r = Record(0);
	EXPECT_EQ(r.fallbackReason, MRFR_STAGE_COLOR);
	EXPECT_EQ(r.fallbackFlags, 0x10000u);
	EXPECT_TRUE(r.shadowReady);
	EXPECT_EQ(r.shadowFlags, 0u);
}

// The second stage asks for an alpha test but has no image to take the alpha from. The record
// remembers that such a stage exists, its binding stays -1, and the shadow pass is refused. The
// blend mode is still alpha test.
TEST_F(ResourceTableTest, APerforatedStageWithoutImageIsNotShadowReady) {
	TestMaterial &m = Material("textures/perforated");
	m.Stage(Image("base", 3), STAGE_DIFFUSE);
	m.Stage(nullptr).hasAlphaTest = true;
	// Source makes an opaque record, so both the class and the coverage are overridden. The
	// material itself is left alone: the table takes these from the source record.
	scenePacketMaterialRecord_s source = Source(&m.material, RMC_PERFORATED);
	source.coverage = COVERAGE_PERFORATED;
	Prepare({source});
	const materialResourceTableRecord_s &r = Record(0);
	EXPECT_TRUE(r.hasAlphaTestStage);
	EXPECT_EQ(r.alphaTestBinding, -1);
	EXPECT_NE(r.shadowFlags & 0x4u, 0u);
	EXPECT_FALSE(r.shadowReady);
	EXPECT_EQ(r.blendMode, MRBM_ALPHA_TEST);
}

// Sorts from 0 up to 2 are opaque, from 2 up to 3 decals, from 3 up to 100 translucent, and 100 is
// post-process; 1.99, 2.99 and 99.9 sit just below the edges. Below zero single values count, so
// -1 has no class.
TEST_F(ResourceTableTest, SortValuesGiveSortClasses) {
	const struct {
		float sort;
		int sortClass;
	} cases[] = {{-4.0f, MRSC_SUBVIEW},   {-2.0f, MRSC_GUI},         {-3.0f, MRSC_GUI},
	             {0.0f, MRSC_OPAQUE},     {1.99f, MRSC_OPAQUE},      {2.0f, MRSC_DECAL},
	             {2.99f, MRSC_DECAL},     {3.0f, MRSC_TRANSLUCENT},  {99.9f, MRSC_TRANSLUCENT},
	             {100.0f, MRSC_POST_PROCESS}, {-1.0f, MRSC_UNKNOWN}};
	std::vector<scenePacketMaterialRecord_s> records;
	for (const auto &c : cases) {
		TestMaterial &m = Material("textures/sort");
		m.material.SetSort(c.sort);
		m.Stage(Image("s", 3));
		records.push_back(Source(&m.material));
	}
	// One frame holds all the cases, so record i belongs to cases[i].
	Prepare(records);
	for (size_t i = 0; i < records.size(); i++) {
		EXPECT_EQ(Record(static_cast<int>(i)).sortClass, cases[i].sortClass) << cases[i].sort;
	}
}

// A non-zero byte decides the mode alone, whatever the record's class. With byte 0 the class
// decides: the same material is opaque in an opaque record and blended in a translucent one.
TEST_F(ResourceTableTest, TheFirstStageBlendByteGivesTheBlendMode) {
	const struct {
		int byte;
		int opaque;
		int translucent;
	} cases[] = {{0x20, MRBM_ADD, MRBM_ADD},       {0x65, MRBM_BLEND, MRBM_BLEND},  {0x03, MRBM_FILTER, MRBM_FILTER},
	             {0x31, MRBM_FILTER, MRBM_FILTER}, {0x33, MRBM_FILTER, MRBM_FILTER}, {0x41, MRBM_FILTER, MRBM_FILTER},
	             {0x00, MRBM_OPAQUE, MRBM_BLEND}};
	for (const auto &c : cases) {
		TestMaterial &m = Material("textures/blend");
		m.Stage(Image("s", 3)).drawStateBits = c.byte;
		Prepare({Source(&m.material, RMC_OPAQUE), Source(&m.material, RMC_TRANSLUCENT)});
		EXPECT_EQ(Record(0).blendMode, c.opaque) << c.byte;
		EXPECT_EQ(Record(1).blendMode, c.translucent) << c.byte;
	}
}

// Eleven units leave the arrays off with a capacity of 0 even though the caps and features allow
// them; twelve turn them on with a capacity of 12.
TEST_F(ResourceTableTest, TextureArraysNeedTwelveUnits) {
	R_MaterialResourceTable_Init(Caps(11, true, true), Features(true, true));
	EXPECT_FALSE(R_MaterialResourceTable_Stats()->textureArraysEnabled);
	Prepare({});
	EXPECT_EQ(R_MaterialResourceTable_Stats()->arrayCapacity, 0);

	R_MaterialResourceTable_Init(Caps(12, true, true), Features(true, true));
	EXPECT_TRUE(R_MaterialResourceTable_Stats()->textureArraysEnabled);
	TestMaterial &m = Material("textures/arrays");
	// Thirteen images with texture numbers 40 to 52 meet twelve layers. Numbers 40 to 51 take
	// layers 0 to 11, so 45 is found at index 5. Number 52 keeps its ordinary binding, but its
	// layer is -1 and it counts as one overflow.
	for (int i = 0; i < 13; i++) {
		m.Stage(Image("layer" + std::to_string(i), 40 + i));
	}
	Prepare({Source(&m.material)});
	const materialResourceTableStats_s *stats = R_MaterialResourceTable_Stats();
	EXPECT_EQ(stats->arrayCapacity, 12);
	EXPECT_EQ(stats->arrayTableCount, 12);
	EXPECT_EQ(stats->arrayOverflow, 1);
	EXPECT_TRUE(stats->arrayTableActive);
	const materialResourceTableRecord_s &r = Record(0);
	EXPECT_EQ(r.bindings[11].arrayLayer, 11);
	EXPECT_TRUE(r.bindings[11].array);
	EXPECT_EQ(r.bindings[12].arrayLayer, -1);
	EXPECT_FALSE(r.bindings[12].array);
	EXPECT_EQ(R_MaterialResourceTable_TextureArrayTableIndexForHandle(45), 5);
	EXPECT_EQ(R_MaterialResourceTable_TextureArrayTableIndexForHandle(52), -1);
	EXPECT_EQ(R_MaterialResourceTable_TextureArrayTableIndexForHandle(0), -1);
}

// Gives the path tests an image manager that knows the flat normal map and the black image. The
// fixed-function checks need it, and a material's bump and specular stages are built on these same
// image objects.
class ResourceTablePathTest : public ResourceTableTest {
protected:
	void SetUp() override {
		// Comes first because it saves the real image manager and sets the global to null;
		// installing ours earlier would lose both.
		ResourceTableTest::SetUp();
		flat = Image("_flat", 2);
		black = Image("_black", 3);
		manager.flatNormalMap = flat;
		manager.blackImage = black;
		globalImages = &manager;
	}
	void TearDown() override {
		// The images belong to the fixture's vector, so the manager lets go of them before either
		// is destroyed.
		manager.flatNormalMap = manager.blackImage = nullptr;
		ResourceTableTest::TearDown();
	}
	// Bump on the flat image, one diffuse stage, specular on the given image.
	TestMaterial &Lit(kaImage *specular, materialCoverage_t coverage = COVERAGE_OPAQUE) {
		// Adds a new material on each call, with bump as stage 0, diffuse as stage 1 and specular
		// as stage 2. Tests rely on that order when they change stages[1].
		TestMaterial &m = Material("textures/lit");
		MaterialBuilder(m.material).Coverage(coverage);
		m.Stage(flat, STAGE_BUMP);
		m.Stage(Image("diffuse", 5), STAGE_DIFFUSE);
		m.Stage(specular, STAGE_SPECULAR);
		return m;
	}
	kaImageManager manager;
	kaImage *flat = nullptr;
	kaImage *black = nullptr;
};

// Both records share a material and differ only in the source's coverage. The blend mode of the
// second is asserted to be opaque first, so its refusals can come only from the alpha flag.
TEST_F(ResourceTablePathTest, AnOpaqueRecordWithTheAlphaFlagTakesNoFixedFunctionPath) {
	TestMaterial &m = Lit(black);
	scenePacketMaterialRecord_s plain = Source(&m.material);
	scenePacketMaterialRecord_s alpha = plain;
	alpha.coverage = COVERAGE_PERFORATED; // the source's coverage sets the alpha flag
	Prepare({plain, alpha});
	ASSERT_EQ(Record(1).blendMode, MRBM_OPAQUE);
	ASSERT_TRUE(Record(1).alpha);
	EXPECT_TRUE(R_MaterialResourceTable_ClassicFixedPathEligible(Record(0)));
	EXPECT_TRUE(R_MaterialResourceTable_ClassicCorridorPathEligible(Record(0)));
	EXPECT_TRUE(R_MaterialResourceTable_ClassicDiffusePathEligible(Record(0)));
	// "Only" means that the fixed path does not take the record; here both do.
	EXPECT_FALSE(R_MaterialResourceTable_ClassicCorridorOnly(Record(0)));
	EXPECT_TRUE(R_MaterialResourceTable_ClassicModernPathEligible(Record(0)));
	EXPECT_FALSE(R_MaterialResourceTable_ClassicFixedPathEligible(Record(1)));
	EXPECT_FALSE(R_MaterialResourceTable_ClassicCorridorPathEligible(Record(1)));
	EXPECT_FALSE(R_MaterialResourceTable_ClassicDiffusePathEligible(Record(1)));
	// The check reads the global at the moment of the call, so a record prepared earlier loses its
	// path without a new frame.
	globalImages = nullptr; // every fixed-function path needs the image manager
	EXPECT_FALSE(R_MaterialResourceTable_ClassicFixedPathEligible(Record(0)));
	globalImages = &manager;
}

// These checks take a material instead of a table record, so no frame is prepared. They look at
// the stages each time, which is why the change to stages[1] counts at once.
TEST_F(ResourceTablePathTest, MaterialTestsFollowTheirStages) {
	TestMaterial &perforated = Material("textures/perforated");
	MaterialBuilder(perforated.material).Coverage(COVERAGE_PERFORATED);
	perforated.Stage(flat, STAGE_BUMP);
	perforated.Stage(Image("d", 5), STAGE_DIFFUSE);
	// Perforated coverage without an alpha-tested stage is a contradiction and is refused; marking
	// the diffuse stage resolves it.
	EXPECT_FALSE(R_MaterialResourceTable_ClassicFixedMaterialEligible(&perforated.material));
	perforated.material.stages[1].hasAlphaTest = true;
	EXPECT_TRUE(R_MaterialResourceTable_ClassicFixedMaterialEligible(&perforated.material));

	// The diffuse path accepts only the black specular image. The fixed path also takes a real
	// one, but an added ambient stage or a null material closes it.
	EXPECT_TRUE(R_MaterialResourceTable_ClassicDiffuseMaterialEligible(&Lit(black).material));
	EXPECT_FALSE(R_MaterialResourceTable_ClassicDiffuseMaterialEligible(&Lit(Image("shiny", 6)).material));
	EXPECT_TRUE(R_MaterialResourceTable_ClassicFixedMaterialEligible(&Lit(Image("shiny", 6)).material));
	TestMaterial &ambient = Lit(black);
	ambient.Stage(Image("glow", 7));
	EXPECT_FALSE(R_MaterialResourceTable_ClassicFixedMaterialEligible(&ambient.material));
	EXPECT_FALSE(R_MaterialResourceTable_ClassicFixedMaterialEligible(nullptr));
}

// A plain PBR record, one blended over its albedo and one adding its emissive map: each opens its
// PBR path, and without modern quality none of the three paths is open for any of them.
TEST_F(ResourceTablePathTest, WithoutModernQualityNoPBRPathIsOpen) {
	ScopedTableCvar quality(r_rendererModernQuality, "1");
	ScopedTableCvar pbr(r_pbrMaterials, "1");
	// One image serves as the albedo of all three records and as the stage image of the blended
	// and glowing ones, so those stages can be recognised by the image they draw.
	kaImage *albedo = Image("albedo", 8);
	TestMaterial &plain = Material("textures/pbr");
	plain.Stage(Image("base", 5), STAGE_DIFFUSE);
	TestMaterial &blended = Material("textures/pbr_blend");
	blended.Stage(albedo).drawStateBits = 0x165; // source alpha over its albedo, no depth write
	TestMaterial &glowing = Material("textures/pbr_glow");
	glowing.Stage(albedo).drawStateBits = 0x20; // added, as its emissive map
	std::vector<scenePacketMaterialRecord_s> sources;
	for (const TestMaterial *m : {&plain, &blended, &glowing}) {
		scenePacketMaterialRecord_s source = Source(&m->material);
		source.pbr = 1;
		source.pbrWorkflow = 1;
		source.pbrImages[0] = albedo;
		// The cleared record would name register 0 here, which is not the register the stage takes
		// its colour from.
		for (int32_t &e : source.emissiveRegisters) {
			e = EXP_REG_NUM_PREDEFINED; // the stage's own colour register
		}
		sources.push_back(source);
	}
	// The glowing record alone has an emissive image, the same one its added stage draws. That
	// match is what separates it from the other two.
	sources[2].pbrImages[6] = albedo;
	Prepare(sources);
	using path_t = bool (*)(const materialResourceTableRecord_s &);
	const path_t paths[] = {R_MaterialResourceTable_PBRModernPathEligible,
	                        R_MaterialResourceTable_PBRTransparentPathEligible,
	                        R_MaterialResourceTable_PBREmissivePathEligible};
	// One row for each record, one column for each path in the order of the array above. All three
	// records open the modern path; the second also opens the transparent one and the third the
	// emissive one.
	const bool open[3][3] = {{true, false, false}, {true, true, false}, {true, false, true}};
	for (int i = 0; i < 3; i++) {
		const materialResourceTableRecord_s &r = Record(i);
		ASSERT_TRUE(r.pbrModernReady) << i << " " << MaterialResourcePBRFallbackReason_Name(r.pbrFallbackReason);
		EXPECT_FALSE(R_MaterialResourceTable_ClassicModernPathEligible(r));
		for (int p = 0; p < 3; p++) {
			EXPECT_EQ(paths[p](r), open[i][p]) << i << " " << p;
		}
	}
	// The records are not rebuilt yet, so this shows that the path checks read the cvar at each
	// call. Preparing again below moves the refusal into the record itself, with its own reason.
	r_rendererModernQuality.SetInteger(0);
	for (int i = 0; i < 3; i++) {
		for (const path_t path : paths) {
			EXPECT_FALSE(path(Record(i))) << i;
		}
	}
	Prepare(sources);
	EXPECT_FALSE(Record(0).pbrModernReady);
	EXPECT_EQ(Record(0).pbrFallbackReason, MRPF_DISABLED);
}

// A texture matrix on the diffuse stage rules out the plain fixed path but not the corridor. It
// has to be the sole fallback: a second flag closes the corridor too.
TEST_F(ResourceTablePathTest, ATextureMatrixAloneNeedsTheCorridor) {
	TestMaterial &m = Lit(black);
	m.material.stages[1].texture.hasMatrix = true;
	Prepare({Source(&m.material)});
	// A copy, so that its flags can be edited without touching the table. These path checks accept
	// one, unlike the compiled-pass accessors, which want the table's own record.
	materialResourceTableRecord_s r = Record(0);
	ASSERT_EQ(r.fallbackReason, MRFR_TEXTURE_MATRIX);
	ASSERT_EQ(r.fallbackFlags, uint32_t(MRFF_TEXTURE_MATRIX));
	EXPECT_TRUE(R_MaterialResourceTable_ClassicCorridorOnly(r));
	EXPECT_FALSE(R_MaterialResourceTable_ClassicFixedPathEligible(r));
	r.fallbackFlags |= MRFF_CUSTOM_PROGRAM;
	EXPECT_FALSE(R_MaterialResourceTable_ClassicCorridorOnly(r));
	r.fallbackFlags = 0; // flags and reason must agree
	EXPECT_FALSE(R_MaterialResourceTable_ClassicCorridorPathEligible(r));
}

// Passes are compiled only for records that a draw refers to, and for the GUI or the world
// according to that draw. These tests therefore need draws as well as records.
class ResourceTablePassTest : public ResourceTableTest {
protected:
	// One GUI-referenced and one world-referenced copy of each material's record.
	void PrepareReferenced(const std::vector<const kaMaterial *> &list) {
		std::vector<scenePacketMaterialRecord_s> records;
		std::vector<drawPacket_s> draws;
		for (const kaMaterial *material : list) {
			// The material at position k gets its GUI record at 2k and its world record at 2k + 1,
			// so the second material's GUI record is Record(2).
			const int gui = static_cast<int>(records.size());
			records.push_back(Source(material));
			draws.push_back(Draw(RPC_GUI, SPC_GUI, gui));
			records.push_back(Source(material));
			draws.push_back(Draw(RPC_AMBIENT, SPC_WORLD, gui + 1));
		}
		Prepare(records, draws);
	}
};

// The two records differ only in the draw that refers to them. The GUI one gets a pass without a
// depth test, category 4 and order 5; the world one keeps the depth test, with category and order
// 0. Neither is open to the other's use.
TEST_F(ResourceTablePassTest, ABlendedStageGivesOneGuiAndOneWorldPass) {
	TestMaterial &m = Material("textures/gui");
	m.Stage(Image("gui", 9)).drawStateBits = GLS_SRC_SRC_ALPHA | GLS_DST_ONE_MINUS_SRC_ALPHA;
	PrepareReferenced({&m.material});
	const materialResourceTableRecord_s &gui = Record(0);
	ASSERT_TRUE(R_MaterialResourceTable_GuiPassEligible(gui));
	EXPECT_FALSE(R_MaterialResourceTable_WorldPassEligible(gui));
	int count = 0;
	const rendererMaterialPass_s *pass = R_MaterialResourceTable_GuiPasses(gui, count);
	ASSERT_EQ(count, 1);
	EXPECT_FALSE(pass->depthTest);
	EXPECT_EQ(pass->category, 4u);
	EXPECT_EQ(pass->variant, 1u);
	EXPECT_EQ(pass->order, 5u);
	EXPECT_EQ(pass->srcBlend, RENDERER_BLEND_SRC_ALPHA);
	EXPECT_EQ(pass->dstBlend, RENDERER_BLEND_ONE_MINUS_SRC_ALPHA);
	EXPECT_TRUE(pass->blendEnabled);
	// The pass names its texture by the table's handle, so it goes stale together with the frame.
	EXPECT_EQ(pass->binding, gui.bindings[0].resourceHandle);
	EXPECT_TRUE(RendererContracts_ValidateMaterialPass(*pass));

	const materialResourceTableRecord_s &world = Record(1);
	ASSERT_TRUE(R_MaterialResourceTable_WorldPassEligible(world));
	pass = R_MaterialResourceTable_WorldPasses(world, count);
	ASSERT_EQ(count, 1);
	EXPECT_TRUE(pass->depthTest);
	EXPECT_EQ(pass->category, 0u);
	EXPECT_EQ(pass->order, 0u);
	EXPECT_EQ(R_MaterialResourceTable_Stats()->guiPasses, 1);
	EXPECT_EQ(R_MaterialResourceTable_Stats()->worldPasses, 1);
}

// The sort rules out the material as a whole, before any stage is to blame. The failing stage and
// the pass start both stay -1.
TEST_F(ResourceTablePassTest, DecalAndPostProcessSortsDoNotCompile) {
	TestMaterial &decal = Material("textures/decal");
	decal.material.SetSort(2.0f);
	decal.Stage(Image("d", 3));
	TestMaterial &post = Material("textures/post");
	post.material.SetSort(100.0f);
	post.Stage(Image("p", 3));
	PrepareReferenced({&decal.material, &post.material});
	EXPECT_EQ(Record(0).guiFailure, MRGF_DECAL_SORT);
	EXPECT_EQ(Record(2).guiFailure, MRGF_POST_PROCESS_SORT);
	EXPECT_EQ(Record(0).guiFailingStage, -1);
	EXPECT_EQ(Record(0).guiPassStart, -1);
	EXPECT_STREQ(MaterialResourceGuiPassFailure_Name(Record(2).guiFailure), "postProcessSort");
}

TEST_F(ResourceTablePassTest, DrawStatesWithoutAPassFormFailAtTheirStage) {
	// Includes the source codes 2 and 12 to 15 and the destination codes 1 and 9 to 15, the latter
	// shifted by four bits. The blend code test below finds no factor for the same codes. The cast
	// on the top bit is needed because an unsigned value of that size cannot be narrowed to int
	// inside braces.
	const int unsupported[] = {0x2000, 0x02, 0x0C, 0x0D, 0x0E, 0x0F, 0x10, 0x90, 0xA0, 0xB0, 0xC0, 0xD0, 0xE0, 0xF0,
	                           0x30000, int(0x80000000u), 0x30000000};
	for (const int bits : unsupported) {
		TestMaterial &m = Material("textures/state");
		// A sound stage comes first so that the reported index, 1, points at the bad stage and not
		// just at the start. One bad stage fails the whole record, in the GUI and the world alike.
		m.Stage(Image("ok", 3));
		m.Stage(Image("bad", 4)).drawStateBits = bits;
		PrepareReferenced({&m.material});
		EXPECT_EQ(Record(0).guiFailure, MRGF_UNSUPPORTED_STATE) << std::hex << bits;
		EXPECT_EQ(Record(0).guiFailingStage, 1) << std::hex << bits;
		EXPECT_EQ(Record(1).worldFailure, MRGF_UNSUPPORTED_STATE) << std::hex << bits;
	}
}

// The count is the first index past the end: the last usable register here is
// EXP_REG_NUM_PREDEFINED + 3. The check covers each colour component, not just the first.
TEST_F(ResourceTablePassTest, AColourRegisterAtTheRegisterCountIsInvalid) {
	TestMaterial &m = Material("textures/registers");
	m.Stage(Image("r", 3)).colorRegisters[2] = m.material.GetNumRegisters();
	PrepareReferenced({&m.material});
	EXPECT_EQ(Record(0).guiFailure, MRGF_INVALID_REGISTER);
	EXPECT_EQ(Record(0).guiFailingStage, 0);
	// Pins the number too, so that a failure inserted ahead of it is noticed.
	EXPECT_EQ(MRGF_INVALID_REGISTER, 20);
}

// Stage 0 has just the material's offset and passes; stage 1 adds its own and is reported. With
// the material's offset alone the pass compiles.
TEST_F(ResourceTablePassTest, AMaterialAndAStageOffsetTogetherAreUnsupported) {
	TestMaterial &m = Material("textures/offset");
	m.material.materialFlags |= MTL_POLYGON_OFFSET;
	m.material.polygonOffset = 1.0f;
	m.Stage(Image("a", 3));
	m.Stage(Image("b", 4)).privatePolygonOffset = 2.0f;
	// Set before the frame is prepared, because the pass stores the resulting offset as constants.
	ScopedTableCvar factor(r_offsetFactor, "-1");
	ScopedTableCvar units(r_offsetUnits, "-600");
	PrepareReferenced({&m.material});
	EXPECT_EQ(Record(0).guiFailure, MRGF_UNSUPPORTED_STATE);
	EXPECT_EQ(Record(0).guiFailingStage, 1);

	TestMaterial &only = Material("textures/materialOffset");
	only.material.materialFlags |= MTL_POLYGON_OFFSET;
	only.material.polygonOffset = 1.5f;
	only.Stage(Image("a", 3));
	PrepareReferenced({&only.material});
	int count = 0;
	const rendererMaterialPass_s *pass = R_MaterialResourceTable_GuiPasses(Record(0), count);
	ASSERT_EQ(count, 1);
	EXPECT_TRUE(pass->polygonOffset);
	EXPECT_EQ(pass->polygonOffsetFactor.kind, RENDERER_REF_CONSTANT);
	// The material's offset scales the units but not the factor: 1.5 * -600 gives -900, while the
	// factor stays at the cvar's -1.
	EXPECT_EQ(pass->polygonOffsetFactor.value, -1.0f);
	EXPECT_EQ(pass->polygonOffsetUnits.value, 1.5f * -600.0f);
	// The record keeps its general fallback reason even though its GUI pass compiled; the two
	// results are independent.
	EXPECT_EQ(Record(0).fallbackReason, MRFR_POLYGON_OFFSET);
}

TEST_F(ResourceTablePassTest, ARecordOfThePreviousFrameIsStale) {
	TestMaterial &m = Material("textures/stale");
	m.Stage(Image("s", 3));
	PrepareReferenced({&m.material});
	// Taken while the frame is live. It equals the table's record in content but not in address,
	// and the address is what counts.
	const materialResourceTableRecord_s kept = Record(0);
	ASSERT_TRUE(R_MaterialResourceTable_GuiPassEligible(Record(0)));
	EXPECT_FALSE(R_MaterialResourceTable_GuiPassEligible(kept)); // a copy is not the table's record
	// No draws this time, so even the table's own new record has no GUI pass.
	Prepare({Source(&m.material)});
	EXPECT_FALSE(R_MaterialResourceTable_GuiPassEligible(kept));
	int count = -1;
	EXPECT_EQ(R_MaterialResourceTable_GuiPasses(kept, count), nullptr);
	EXPECT_EQ(count, 0);
	static rendererMaterialPassList_s list;
	// A value that must not survive: a refused copy leaves an empty list, not the old count.
	list.count = 7;
	EXPECT_FALSE(R_MaterialResourceTable_CopyGuiPassList(kept, list));
	EXPECT_EQ(list.count, 0u);
	EXPECT_FALSE(R_MaterialResourceTable_GuiPassEligible(Record(0))); // rebuilt, not referenced
}

// The first 255 records take 255 * 16 = 4080 passes and the next one 15, which makes 4095. The
// last needs two and would bring the total to 4097, so it fails as a whole and takes none, not
// even the one that would fit.
TEST_F(ResourceTablePassTest, AFullGuiPoolFailsOnlyTheRecordThatDoesNotFit) {
	TestMaterial &sixteen = Material("textures/sixteen");
	TestMaterial &fifteen = Material("textures/fifteen");
	TestMaterial &two = Material("textures/two");
	for (int i = 0; i < 16; i++) {
		sixteen.Stage(Image("s", 100 + i));
	}
	for (int i = 0; i < 15; i++) {
		fifteen.Stage(Image("f", 200 + i));
	}
	two.Stage(Image("t", 300));
	two.Stage(Image("t", 301));
	std::vector<scenePacketMaterialRecord_s> records(255, Source(&sixteen.material));
	records.push_back(Source(&fifteen.material));
	records.push_back(Source(&two.material));
	std::vector<drawPacket_s> draws;
	for (int i = 0; i < static_cast<int>(records.size()); i++) {
		draws.push_back(Draw(RPC_GUI, SPC_GUI, i));
	}
	Prepare(records, draws);
	EXPECT_EQ(R_MaterialResourceTable_GuiPoolCount(), 4095);
	const materialResourceTableRecord_s &last = Record(256);
	EXPECT_EQ(last.guiFailure, MRGF_PASS_POOL_OVERFLOW);
	EXPECT_FALSE(last.guiEligible);
	EXPECT_EQ(last.guiPassStart, -1);
	EXPECT_EQ(R_MaterialResourceTable_Stats()->guiPoolOverflow, 1);
	EXPECT_EQ(R_MaterialResourceTable_Stats()->guiEligible, 256);
	EXPECT_EQ(R_MaterialResourceTable_Stats()->guiFallback, 1);
	// The overflow does not touch records compiled before it.
	EXPECT_TRUE(R_MaterialResourceTable_GuiPassEligible(Record(255)));
	static rendererMaterialPassList_s list;
	ASSERT_TRUE(R_MaterialResourceTable_CopyGuiPassList(Record(255), list));
	EXPECT_EQ(list.count, 15u);
	// Pass indices start at 0 within each record's list, whatever the position in the shared pool.
	EXPECT_EQ(list.passes[14].passIndex, 14u);
}

// The source code sits in the low four bits of the draw state and the destination code in the next
// four, hence the shift. The two sets differ: code 9 has a source factor but no destination
// factor.
TEST_F(ResourceTablePassTest, BlendCodesMapOnlyWhereAFactorExists) {
	for (int code = 0; code < 16; code++) {
		rendererBlendFactor_t factor = RENDERER_BLEND_ZERO;
		const bool source = code == 2 || code >= 12;
		EXPECT_EQ(R_MaterialResourceTable_MapSourceBlendFactor(code, factor), !source) << code;
		const bool destination = code == 1 || code >= 9;
		EXPECT_EQ(R_MaterialResourceTable_MapDestinationBlendFactor(code << 4, factor), !destination) << code;
	}
	// Left unset on purpose of the order below: it is read only after an ASSERT has shown that the
	// mapping wrote it.
	rendererBlendFactor_t factor;
	ASSERT_TRUE(R_MaterialResourceTable_MapSourceBlendFactor(GLS_SRC_ONE_MINUS_SRC_COLOR, factor));
	EXPECT_EQ(factor, RENDERER_BLEND_ONE_MINUS_SRC_COLOUR);
	ASSERT_TRUE(R_MaterialResourceTable_MapDestinationBlendFactor(GLS_DST_ONE, factor));
	EXPECT_EQ(factor, RENDERER_BLEND_ONE);
}

// Checks the ends of each name table, where a new or removed entry shows first. Semantics 1 to 13
// have a bit, 13 giving 1 << 13 = 0x2000; 0 and 14 lie outside and give none.
TEST(ResourceTableNamesTest, NamesAndBits) {
	EXPECT_STREQ(MaterialResourceTextureSemantic_Name(13), "pbrEmissive");
	EXPECT_STREQ(MaterialResourceTextureSemantic_Name(14), "none");
	EXPECT_EQ(MaterialResourceTextureSemantic_Bit(13), 0x2000u);
	EXPECT_EQ(MaterialResourceTextureSemantic_Bit(0), 0u);
	EXPECT_EQ(MaterialResourceTextureSemantic_Bit(14), 0u);
	EXPECT_STREQ(MaterialResourceFallbackReason_Name(17), "tooManyTextures");
	EXPECT_STREQ(MaterialResourceFallbackReason_Name(18), "unknown");
	EXPECT_STREQ(MaterialResourcePBRFallbackReason_Name(11), "shaderPathUnavailable");
	EXPECT_STREQ(MaterialResourceBlendMode_Name(7), "unknown");
	EXPECT_STREQ(MaterialResourceSortClass_Name(6), "postProcess");
	EXPECT_STREQ(MaterialResourceWorldPassFailure_Name(22), "invalidPass");
	EXPECT_STREQ(MaterialResourceGuiPassFailure_Name(23), "unknown");
}

// Rebuilds generated frames from token lines. The fixture's image vector is the pool that the
// frames refer to by position, so nothing else may be added to it before the pool is loaded.
class ResourceTableOracleTest : public ResourceTableTest {
protected:
	// The reverse of PoolImage: an image becomes its position in the pool, and null or a foreign
	// image becomes -1.
	int ImageIndex(const kaImage *image) const {
		for (size_t i = 0; i < images.size(); i++) {
			if (images[i].get() == image) {
				return static_cast<int>(i);
			}
		}
		return -1;
	}
	void LoadPool(const std::string &line) {
		FrameTokens pool(line);
		const int count = pool.Int();
		for (int i = 0; i < count; i++) {
			// Read into a variable first because C++ does not fix the order in which arguments are
			// evaluated. With both reads inside the call, the number could be taken before the
			// name.
			std::string name = pool.Text();
			kaImage *image = Image(name, pool.Int());
			image->filter = static_cast<textureFilter_t>(pool.Int());
			image->repeat = static_cast<textureRepeat_t>(pool.Int());
			image->defaulted = pool.Bool();
			image->isScratch = pool.Bool();
		}
	}
	void TearDown() override {
		// As in the path fixture, the manager drops images that the pool owns.
		manager.defaultImage = manager.whiteImage = manager.blackImage = manager.flatNormalMap = nullptr;
		ResourceTableTest::TearDown();
	}
	// An index outside the pool, such as -1, means no image.
	kaImage *PoolImage(int index) { return index >= 0 && index < static_cast<int>(images.size()) ? images[index].get() : nullptr; }

	// One frame: its settings, materials, records and draws, prepared; the table as one JSON line.
	std::string RunFrame(const std::string &line, const std::function<void()> &whilePrepared = {}) {
		// Tokens have no names, so the reads below must keep exactly the generator's order; one
		// read too many or too few shifts all that follow. The materials are locals and die on
		// return, while the table still refers to them. Whatever needs them has to run inside,
		// through whilePrepared.
		FrameTokens in(line);
		const int units = in.Int();
		const bool arrays = in.Bool();
		const bool views = in.Bool();
		renderBackendCaps_s caps = Caps(units, arrays, views);
		caps.bindlessTexture = in.Bool();
		renderFeatureSet_s features{};
		features.modern = in.Bool();
		features.bindless = in.Bool();
		features.scenePackets = in.Bool();
		r_rendererModernQuality.SetInteger(in.Int());
		r_pbrMaterials.SetInteger(in.Int());
		r_rendererMetrics.SetInteger(in.Int());
		r_offsetFactor.SetFloat(in.Float());
		r_offsetUnits.SetFloat(in.Float());

		std::vector<std::unique_ptr<TestMaterial>> frameMaterials;
		const int materialCount = in.Int();
		for (int m = 0; m < materialCount; m++) {
			const std::string name = in.Text();
			// Held by pointer so that its address stays the same as the list grows: the records
			// and the index map below refer to it by address.
			auto material = std::make_unique<TestMaterial>(name);
			kaMaterial &mat = material->material;
			mat.materialFlags = in.Int();
			mat.SetSort(in.Float());
			mat.cullType = static_cast<materialCull_t>(in.Int());
			mat.shouldCreateBackSides = in.Bool();
			mat.entityGui = in.Int();
			mat.hasSubview = in.Bool();
			mat.polygonOffset = in.Float();
			mat.coverage = static_cast<materialCoverage_t>(in.Int());
			mat.pbr.hasPBR = in.Bool();
			std::vector<float> registers(static_cast<size_t>(in.Int()));
			for (float &v : registers) {
				v = in.Float();
			}
			std::vector<int> written(static_cast<size_t>(in.Int()));
			for (int &c : written) {
				c = in.Int();
			}
			material->SetRegisters(registers, written);
			const int stageCount = in.Int();
			for (int s = 0; s < stageCount; s++) {
				kaImage *image = PoolImage(in.Int());
				const stageLightingKind_t lighting = static_cast<stageLightingKind_t>(in.Int());
				// Uses the builder directly instead of Stage, since the frame supplies the
				// condition and colour registers itself.
				shaderStage_t &stage = MaterialBuilder(mat).AddStage(image, lighting);
				stage.drawStateBits = in.Int();
				stage.conditionRegister = in.Int();
				stage.firstRegister = in.Int();
				stage.registerCount = in.Int();
				for (int32_t &c : stage.colorRegisters) {
					c = in.Int();
				}
				stage.hasAlphaTest = in.Bool();
				stage.alphaTestRegister = in.Int();
				stage.alphaFunc = in.Int();
				stage.texture.texgen = static_cast<texCoordGen_t>(in.Int());
				stage.texture.hasMatrix = in.Bool();
				for (int i = 0; i < 6; i++) {
					// Six values fill two rows of three: i = 4 goes to matrix[1][1].
					stage.texture.matrix[i / 3][i % 3] = in.Int();
				}
				stage.texture.dynamic = static_cast<dynamicImageKind_t>(in.Int());
				stage.vertexColor = static_cast<stageVertexColor_t>(in.Int());
				stage.privatePolygonOffset = in.Float();
				// Read here to keep the token order, used only after the cinematic. 0 means no
				// program, 1 a program without GLSL and 2 one with it.
				const int program = in.Int();
				// A marker the material's teardown clears; the table only asks whether one is there.
				stage.texture.cinematic = in.Bool() ? reinterpret_cast<kaCinematic *>(&stage) : nullptr;
				if (program != 0) {
					MaterialBuilder(mat).AddProgram().hasGlslProgram = program == 2;
				}
			}
			frameMaterials.push_back(std::move(material));
		}
		std::vector<scenePacketMaterialRecord_s> records(static_cast<size_t>(in.Int()));
		for (scenePacketMaterialRecord_s &r : records) {
			// Clears whatever the frame does not mention, so that no stray memory reaches the
			// table.
			std::memset(&r, 0, sizeof(r));
			const int material = in.Int();
			r.material = material >= 0 ? &frameMaterials[static_cast<size_t>(material)]->material : nullptr;
			r.diffuseImage = PoolImage(in.Int());
			r.bumpImage = PoolImage(in.Int());
			r.specularImage = PoolImage(in.Int());
			for (const kaImage *&image : r.pbrImages) {
				image = PoolImage(in.Int());
			}
			r.pbr = in.Bool() ? 1 : 0;
			r.pbrWorkflow = in.Int();
			r.pbrNormalMapFormat = in.Int();
			for (uint8_t &option : r.pbrOptions) {
				option = in.Bool() ? 1 : 0;
			}
			r.metallicRegister = in.Int();
			r.roughnessRegister = in.Int();
			r.ambientOcclusionRegister = in.Int();
			r.normalScaleRegister = in.Int();
			for (int32_t &e : r.emissiveRegisters) {
				e = in.Int();
			}
			r.declIndex = in.Int();
			r.materialClass = static_cast<rendererMaterialClass_t>(in.Int());
			r.coverage = in.Int();
		}
		std::vector<drawPacket_s> draws(static_cast<size_t>(in.Int()));
		for (drawPacket_s &d : draws) {
			// Two reads go into variables for the sake of order; the third can stay in the call
			// because it is the sole read there.
			const int pass = in.Int();
			const int scene = in.Int();
			d = Draw(static_cast<renderPassCategory_t>(pass), static_cast<scenePacketCategory_t>(scene), in.Int());
		}
		const bool withImages = in.Bool();
		manager.defaultImage = PoolImage(in.Int());
		manager.whiteImage = PoolImage(in.Int());
		manager.blackImage = PoolImage(in.Int());
		manager.flatNormalMap = PoolImage(in.Int());
		// The four image tokens are read even when the frame has no manager, or the line would not
		// end where Failed expects it.
		globalImages = withImages ? &manager : nullptr;
		EXPECT_FALSE(in.Failed());

		// Units and features differ from frame to frame, so the table is initialised anew each
		// time. The cvars and the image manager are already in place, as both can affect what
		// Prepare decides.
		R_MaterialResourceTable_Init(caps, features);
		Prepare(records, draws);
		// Lets the written table name materials by number, since addresses would differ between
		// runs and mean nothing to the Python side.
		std::unordered_map<const kaMaterial *, int> materialIndex;
		for (size_t m = 0; m < frameMaterials.size(); m++) {
			materialIndex[&frameMaterials[m]->material] = static_cast<int>(m);
		}
		std::string out = WriteResourceTable(materialIndex, [this](const kaImage *image) { return ImageIndex(image); });
		CheckAccessors();
		if (whilePrepared) {
			whilePrepared();
		}
		return out;
	}
	kaImageManager manager; // a frame's image manager, when it has one

	// What the oracle does not model: the lookups, the handles and the pass contract.
	void CheckAccessors() {
		// A failed ASSERT returns only from this method, which must be void for that reason.
		// RunFrame carries on, and the caller has to ask HasFatalFailure.
		const int records = R_MaterialResourceTable_Stats()->records;
		std::unordered_map<const kaMaterial *, int> first;
		for (int i = 0; i < records; i++) {
			const materialResourceTableRecord_s &r = *R_MaterialResourceTable_RecordForIndex(i);
			if (r.material != nullptr) {
				// emplace keeps an existing entry, so each material ends up with its lowest record
				// index. The lookup checked at the end must return exactly that one.
				first.emplace(r.material, i);
			}
			for (int b = 0; b < r.bindingCount; b++) {
				ASSERT_EQ(R_MaterialResourceTable_ResolveTextureResource(r.bindings[b].resourceHandle), &r.bindings[b]);
			}
			for (int semantic = 0; semantic < 15; semantic++) {
				const materialResourceTextureBinding_s *b = R_MaterialResourceTable_TextureBindingForSemantic(r, semantic);
				// The range is tested before firstBinding is indexed, so the out-of-range semantic
				// 14 never reaches the array.
				if (semantic == 0 || semantic > 13 || r.firstBinding[semantic] < 0) {
					ASSERT_EQ(b, nullptr);
				} else {
					ASSERT_EQ(b, &r.bindings[r.firstBinding[semantic]]);
				}
			}
			for (const bool gui : {true, false}) {
				int count = 0;
				const rendererMaterialPass_s *passes =
					gui ? R_MaterialResourceTable_GuiPasses(r, count) : R_MaterialResourceTable_WorldPasses(r, count);
				// A null list and a record that is not eligible must go together, in both
				// directions.
				ASSERT_EQ(passes != nullptr, gui ? r.guiEligible : r.worldEligible);
				for (int p = 0; p < count; p++) {
					ASSERT_TRUE(RendererContracts_ValidateMaterialPass(passes[p]));
				}
			}
		}
		for (const auto &entry : first) {
			ASSERT_EQ(R_MaterialResourceTable_FindRecordForMaterial(entry.first), R_MaterialResourceTable_RecordForIndex(entry.second));
		}
	}
};

// The generator, the table and two transcriptions run side by side: each frame comes from the
// generator's pipe and goes on, followed by the table it gave, to the even or the odd frames'
// transcription, the slowest of the four.
TEST_F(ResourceTableOracleTest, TwoThousandGeneratedFramesMatchThePythonTranscription) {
	ScopedTempDir dir("resource_table");
	const std::string fixtures = std::string(VELMOR_SOURCE_DIR) + "/tests/fixtures/materials/";
	// RunFrame overwrites these five cvars for each frame. The guards matter for the values they
	// put back, not for the ones they set.
	ScopedTableCvar quality(r_rendererModernQuality, "1");
	ScopedTableCvar pbr(r_pbrMaterials, "1");
	ScopedTableCvar metrics(r_rendererMetrics, "0");
	ScopedTableCvar factor(r_offsetFactor, "0");
	ScopedTableCvar units(r_offsetUnits, "-600");
	// A transcription that has gone must fail the test, not end it.
	struct sigpipe_t {
		// With the signal ignored, writing to a dead process merely fails and its exit status
		// tells the rest. Declared ahead of the pipes, this is undone after they close, so the
		// flush in pclose is covered too.
		void (*saved)(int) = std::signal(SIGPIPE, SIG_IGN);
		~sigpipe_t() { std::signal(SIGPIPE, saved); }
	} sigpipe;
	// Has to divide the frame count evenly, because each checker is told to expect frameCount /
	// checkers frames.
	constexpr int checkers = 2;
	// Closes whatever is still open when an ASSERT leaves the test early. Pipes closed by hand are
	// set to null, so none is closed twice.
	struct pipes_t {
		FILE *frames = nullptr;
		FILE *check[checkers] = {};
		char *line = nullptr;
		size_t capacity = 0;
		~pipes_t() {
			if (frames != nullptr) {
				pclose(frames);
			}
			for (FILE *c : check) {
				if (c != nullptr) {
					pclose(c);
				}
			}
			std::free(line);
		}
		// Reads one line of any length into a buffer that getline grows and reuses, and strips the
		// newline if there is one. At the end of the stream or on an error it returns false and
		// leaves out unchanged.
		bool Next(std::string &out) {
			const ssize_t length = getline(&line, &capacity, frames);
			if (length <= 0) {
				return false;
			}
			out.assign(line, static_cast<size_t>(line[length - 1] == '\n' ? length - 1 : length));
			return true;
		}
		void Forward(int checker, const std::string &text) {
			std::fwrite(text.data(), 1, text.size(), check[checker]);
			std::fputc('\n', check[checker]);
		}
	} pipes;
	pipes.frames = popen(("/usr/bin/python3 " + ShellQuote(fixtures + "gen_materials.py") + " 138 2000 -").c_str(), "r");
	ASSERT_NE(pipes.frames, nullptr);
	for (int c = 0; c < checkers; c++) {
		// popen gives a pipe in one direction only. Input goes through it, so the verdict is sent
		// to a file of its own for each checker.
		pipes.check[c] = popen(("/usr/bin/python3 " + ShellQuote(fixtures + "resource_table.py") + " check - --varied > " +
		                        ShellQuote(dir.Path() + "/verdict" + std::to_string(c) + ".txt"))
		                           .c_str(),
		                       "w");
		ASSERT_NE(pipes.check[c], nullptr);
	}
	std::string pool;
	// The generator writes the image pool first, then the frame count, then one line for each
	// frame.
	ASSERT_TRUE(pipes.Next(pool));
	LoadPool(pool);
	std::string line;
	ASSERT_TRUE(pipes.Next(line));
	const int frameCount = FrameTokens(line).Int();
	ASSERT_EQ(frameCount, 2000);
	for (int c = 0; c < checkers; c++) {
		pipes.Forward(c, pool);
		// Each checker sees a complete stream of its own: the pool, its share of the count, here
		// [1000], and then pairs of a frame line and a table line.
		pipes.Forward(c, "[" + std::to_string(frameCount / checkers) + "]");
	}
	int largest = 0;
	for (int f = 0; f < frameCount; f++) {
		ASSERT_TRUE(pipes.Next(line)) << "frame " << f;
		pipes.Forward(f % checkers, line);
		pipes.Forward(f % checkers, RunFrame(line));
		// The statistics outlive the frame's materials, so they can still be read after RunFrame
		// has returned.
		largest = std::max(largest, R_MaterialResourceTable_Stats()->sourceRecords);
		// Stops at the first frame whose accessors failed rather than repeating the failure for
		// the remaining ones.
		if (HasFatalFailure()) {
			return;
		}
	}
	EXPECT_GT(largest, 1024); // some frames overflow
	EXPECT_EQ(pclose(pipes.frames), 0);
	pipes.frames = nullptr;
	for (int c = 0; c < checkers; c++) {
		// Closing the pipe marks the end of the input and waits for the process to exit. Only then
		// is the verdict file complete and worth reading.
		const int status = pclose(pipes.check[c]);
		pipes.check[c] = nullptr;
		const std::string out = ReadFileBytes(dir.Path() + "/verdict" + std::to_string(c) + ".txt");
		EXPECT_EQ(status, 0) << out;
		// A zero status alone would not show how much was compared, so the number of frames is
		// checked as well.
		EXPECT_NE(out.find("ok " + std::to_string(frameCount / checkers) + " frames"), std::string::npos) << out;
	}
}

TEST_F(ResourceTableOracleTest, TheDumpPrintsEveryFieldOfTheTable) {
	ScopedTempDir dir("resource_table_dump");
	const std::string fixtures = std::string(VELMOR_SOURCE_DIR) + "/tests/fixtures/materials/";
	const std::string frames = dir.Path() + "/frames.jsonl";
	// The frames go to a file here, since two readers need them: this test and later the script
	// that compares them with the dump.
	const CommandResult generated = RunCommand("/usr/bin/python3 " + ShellQuote(fixtures + "gen_materials.py") +
	                                           " 139 60 " + ShellQuote(frames));
	ASSERT_EQ(generated.status, 0) << generated.out;
	std::ifstream in(frames);
	std::string line;
	ASSERT_TRUE(std::getline(in, line));
	LoadPool(line);
	ASSERT_TRUE(std::getline(in, line));
	const int frameCount = FrameTokens(line).Int();
	std::string tables;
	std::string dumps;
	for (int f = 0; f < frameCount; f++) {
		ASSERT_TRUE(std::getline(in, line));
		// The dump reads the frame's materials, so it prints while they live.
		tables += RunFrame(line, [&dumps, this]() {
			// Drops what Init and Prepare may have printed, so that each frame contributes its
			// dump and nothing else.
			Common().Clear();
			R_MaterialResourceTable_DumpLatest();
			dumps += Common().Output();
		}) + "\n";
	}
	const std::string dumpPath = dir.Write("dump.txt", dumps);
	const std::string tablePath = dir.Write("table.jsonl", tables);
	// The script gets the frames, the printed dumps and the JSON tables, all in the same frame
	// order, and must report all 60.
	const CommandResult checked = RunCommand("/usr/bin/python3 " + ShellQuote(fixtures + "resource_table.py") +
	                                         " dump " + ShellQuote(frames) + " " + ShellQuote(dumpPath) + " " +
	                                         ShellQuote(tablePath));
	EXPECT_EQ(checked.status, 0) << checked.out;
	EXPECT_NE(checked.out.find("ok 60 dumps"), std::string::npos) << checked.out;
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
