// The model registry and the static model: slots, names, the extension table, level loads,
// reloads, the commands and the memory report.

#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <cstring>
#include <string>
#include <typeinfo>
#include <vector>

#include <gtest/gtest.h>

#include "engine/cvars/CVarSystem.h"
#include "engine/cvars/CmdSystem.h"
#include "engine/decls/DeclManagerLocal.h"
#include "engine/frame/MemInfo.h"
#include "renderer/geometry/RenderGeoHooks.h"
#include "renderer/materials/Material.h"
#include "renderer/models/ModelManagerLocal.h"
#include "renderer/models/RenderModelBeam.h"
#include "renderer/models/md5r/RenderModelMD5R.h"
#include "renderer/models/RenderModelLiquid.h"
#include "renderer/models/RenderModelPrt.h"
#include "renderer/models/RenderModelSprite.h"
#include "renderer/models/formats/RenderModelMD3.h"
#include "renderer/models/md5/RenderModelMD5.h"
#include "renderer/models/RenderModelStatic.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderSystemLocal.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"
#include "support/FakeFileSystem.h"
#include "support/NullDeclManager.h"
#include "support/NullSession.h"
#include "support/SlotOf.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// A packed model without buffers or meshes, as text and as its compiled companion.
const char EMPTY_MD5R[] = "MD5RVersion 1 VertexBuffer [ 0 ] { } Mesh [ 0 ] { } Bounds 0 0 0 0 0 0";
// The text is cut into separate literals because a hex escape takes in every hex digit after it:
// written in one piece, the escape before "Bounds" would swallow the B. The data holds zero bytes,
// so its length has to come from sizeof less the closing zero, as the random test does; strlen
// would stop early.
const char EMPTY_MD5R_COMPILED[] =
	"\x5b" "MD5RVersion" "\x02\x01\x63" "VertexBuffer" "\x24\x02\x00\x25\x0c\x0d\x23" "Mesh"
	"\x24\x02\x00\x25\x0c\x0d\x33" "Bounds" "\x02\x00\x02\x00\x02\x00\x02\x00\x02\x00\x02\x00";


// A material with a name, as declarations make them.
struct NamedMaterial {
	// The material points at the record inside the same object. A copy would still point into the
	// object it was copied from, so keep one instance in place for as long as a surface or the
	// declaration map refers to its material.
	explicit NamedMaterial(const char *name) {
		record.name = name;
		material.base = &record;
	}
	kaDeclLocal record;
	kaMaterial material;
};

// Hands out the test's materials by name.
class ModelTestDecls : public NullDeclManager {
public:
	// Every call counts, hit or miss, because the recorder prints the number of material lookups
	// per request. Names match exactly as spelled here, unlike model names. An unknown name gives
	// the fallback only when a default is asked for, otherwise null.
	const kaMaterial *FindMaterial(const char *name, bool makeDefault) override {
		finds++;
		const auto found = materials.find(name);
		if (found != materials.end()) {
			return found->second;
		}
		return makeDefault ? fallback : nullptr;
	}
	// Borrowed pointers: the map does not own the materials that tests put into it.
	std::map<std::string, const kaMaterial *> materials;
	const kaMaterial *fallback = nullptr;
	int finds = 0;
};

// One triangle at the three points, normals to be made.
srfTriangles_s *Triangle(const kaVec3 &a, const kaVec3 &b, const kaVec3 &c) {
	// The allocation calls only make room, so the counts are set by hand, and R_BoundTriSurf runs
	// last, once points and counts are in place. The three texture coordinates differ, which gives
	// the triangle a usable tangent space.
	srfTriangles_s *tri = R_AllocStaticTriSurf();
	R_AllocStaticTriSurfVerts(tri, 3);
	R_AllocStaticTriSurfIndexes(tri, 3);
	const kaVec3 points[3] = {a, b, c};
	const kaVec2 st[3] = {kaVec2(0, 0), kaVec2(1, 0), kaVec2(0, 1)};
	for (int i = 0; i < 3; i++) {
		tri->verts[i].Clear();
		tri->verts[i].xyz = points[i];
		tri->verts[i].st = st[i];
		tri->indexes[i] = i;
	}
	tri->numVerts = 3;
	tri->numIndexes = 3;
	tri->smoothNormals = true;
	R_BoundTriSurf(tri);
	return tri;
}

class ModelManagerTest : public LibTest {
protected:
	// Init comes last on purpose: it builds the built-in models, and the default one takes its
	// material from tr.defaultMaterial, so the fake declarations, files and default material must
	// already be installed. Each replaced global is saved first for TearDown.
	void SetUp() override {
		kaCVar::RegisterStaticVars();
		R_InitTriSurfData();
		renderGeoHooks_s none = {};
		RenderGeo_SetHooks(&none);
		savedDecls = declManager;
		declManager = &decls;
		decls.fallback = &defaultMaterial.material;
		decls.materials["_default"] = &defaultMaterial.material;
		savedDefault = tr.defaultMaterial;
		tr.defaultMaterial = &defaultMaterial.material;
		savedFiles = fileSystem;
		fileSystem = &files;
		savedManager = renderModelManager;
		renderModelManager = &localModelManager;
		localModelManager.Init();
	}
	// The registry shuts down while the fakes are still installed, and only then do the globals go
	// back, in the reverse order of SetUp. The registry is one object shared by all these tests,
	// so this is also what lets the next test start with just the four built-ins.
	void TearDown() override {
		localModelManager.Shutdown();
		renderModelManager = savedManager;
		fileSystem = savedFiles;
		tr.defaultMaterial = savedDefault;
		declManager = savedDecls;
	}
	// Clears the captured console first, so that output and warnings checked afterwards belong to
	// this command alone. CMD_EXEC_NOW runs the command before the call returns.
	void Run(const std::string &line) {
		Common().Clear();
		cmdSystem->BufferCommandText(CMD_EXEC_NOW, line.c_str());
	}
	// Counts warnings that contain the text; one warning counts once however often the text occurs
	// in it.
	int Warnings(const std::string &text) {
		int n = 0;
		for (const std::string &w : Common().warnings) {
			n += w.find(text) != std::string::npos ? 1 : 0;
		}
		return n;
	}

	// Members are destroyed in reverse order of declaration, so the console systems outlive the
	// other fakes. For the same reason useFiles must stay below files, which it refers to.
	ScopedConsoleSystems console;
	ModelTestDecls decls;
	NamedMaterial defaultMaterial{"_default"};
	FakeFileSystem files;
	// The MD5 reader opens its text through the library's file system.
	ScopedFileSystem useFiles{files};
	kaRenderModelManagerLocal &manager = localModelManager;
	kaDeclManager *savedDecls = nullptr;
	const kaMaterial *savedDefault = nullptr;
	kaFileSystem *savedFiles = nullptr;
	kaRenderModelManager *savedManager = nullptr;
};

// Pins virtual methods to their places in the tables. Adding, removing or moving a virtual method
// ahead of one of these shifts it and those behind it. The static model's own methods carry on at
// 47, straight after SetViewEntity at 46. The casts choose one overload where a name has several.
TEST_F(ModelManagerTest, TheTablesKeepTheirSlots) {
	const struct {
		int slot;
		int expected;
		const char *name;
	} cases[] = {
		{SlotOf(&kaRenderModel::DampenFluidGrid), 0, "DampenFluidGrid"},
		{SlotOf(&kaRenderModel::InitFromFile), 3, "InitFromFile"},
		{SlotOf(&kaRenderModel::InitEmpty), 5, "InitEmpty"},
		{SlotOf(static_cast<void (kaRenderModel::*)()>(&kaRenderModel::FinishSurfaces)), 7, "FinishSurfaces"},
		{SlotOf(&kaRenderModel::Name), 16, "Name"},
		{SlotOf(&kaRenderModel::Surface), 23, "Surface"},
		{SlotOf(&kaRenderModel::IsDynamicModel), 29, "IsDynamicModel"},
		{SlotOf(&kaRenderModel::Bounds), 31, "Bounds"},
		{SlotOf(static_cast<kaRenderModel *(kaRenderModel::*)(const renderEntity_s *, const viewDef_s *, kaRenderModel *)>(
		     &kaRenderModel::InstantiateDynamicModel)),
		 36, "InstantiateDynamicModel/3"},
		{SlotOf(static_cast<kaRenderModel *(kaRenderModel::*)(const renderEntity_s *, const viewDef_s *, kaRenderModel *,
		                                                      unsigned int)>(&kaRenderModel::InstantiateDynamicModel)),
		 37, "InstantiateDynamicModel/4"},
		{SlotOf(&kaRenderModel::GetSurfaceMask), 45, "GetSurfaceMask"},
		{SlotOf(&kaRenderModel::SetViewEntity), 46, "SetViewEntity"},
		{SlotOf(&kaRenderModelStatic::ReadFromDemoFile), 47, "ReadFromDemoFile"},
		{SlotOf(&kaRenderModelStatic::WriteToDemoFile), 48, "WriteToDemoFile"},
		{SlotOf(&kaRenderModelStatic::LevelLoadCachePayloadType), 49, "LevelLoadCachePayloadType"},
		{SlotOf(&kaRenderModelStatic::WriteLevelLoadCachePayload), 50, "WriteLevelLoadCachePayload"},
		{SlotOf(&kaRenderModelStatic::ReadLevelLoadCachePayload), 51, "ReadLevelLoadCachePayload"},
		{SlotOf(&kaRenderModelManager::Init), 2, "Init"},
		{SlotOf(&kaRenderModelManager::FindModel), 9, "FindModel"},
		{SlotOf(&kaRenderModelManager::CheckModel), 10, "CheckModel"},
		{SlotOf(&kaRenderModelManager::ReloadModels), 15, "ReloadModels"},
		{SlotOf(&kaRenderModelManager::PrintMemInfo), 18, "PrintMemInfo"},
	};
	for (const auto &c : cases) {
		EXPECT_EQ(c.slot, c.expected) << c.name;
	}
}

// The positions matter as well as the names: the random test takes slots 0 to 3 for the built-ins
// and only removes, marks or purges from slot 4 up. Not being reloadable is what keeps them out of
// purges and reloads.
TEST_F(ModelManagerTest, InitRegistersTheBuiltInsFirstAndNoneIsReloadable) {
	const char *names[] = {"_DEFAULT", "_BEAM", "_CONEBEAM", "_SPRITE"};
	ASSERT_EQ(manager.NumModels(), 4);
	for (int i = 0; i < 4; i++) {
		kaRenderModel *model = manager.ModelAt(i);
		EXPECT_STREQ(model->Name(), names[i]);
		EXPECT_FALSE(model->IsReloadable()) << names[i];
		EXPECT_TRUE(model->IsLevelLoadReferenced()) << names[i];
		EXPECT_EQ(manager.FindModel(names[i]), model);
	}
	EXPECT_EQ(manager.DefaultModel(), manager.ModelAt(0));
	EXPECT_TRUE(manager.DefaultModel()->IsDefaultModel());
	EXPECT_EQ(manager.FindModel("_beam")->IsDynamicModel(), DM_CONTINUOUS);
	EXPECT_NE(dynamic_cast<kaRenderModelConeBeam *>(manager.FindModel("_CONEBEAM")), nullptr);
	EXPECT_NE(dynamic_cast<kaRenderModelSprite *>(manager.FindModel("_sprite")), nullptr);
}

// Each character is folded to lower case and weighted by 119 plus its position. "Ab" gives 97 *
// 119 + 98 * 120 = 11543 + 11760 = 23303, the same as "ab". Lookups without case depend on this
// folding, since two spellings of one name must hash alike.
TEST_F(ModelManagerTest, TheNameHashSumsLowerCaseCharactersByPosition) {
	EXPECT_EQ(kaRenderModelManagerLocal::NameHash("Ab"), 'a' * 119 + 'b' * 120);
	EXPECT_EQ(kaRenderModelManagerLocal::NameHash("MODELS/X.ASE"), kaRenderModelManagerLocal::NameHash("models/x.ase"));
}

// Each row is looked up with CheckModel and then FindModel. CheckModel answers null when the load
// fails, while FindModel registers the default cube under the requested name, a model of its own
// and not the shared "_DEFAULT". The warning columns hold the count for one attempt.
TEST_F(ModelManagerTest, LookupsFollowTheExtensionTable) {
	const struct {
		const char *name;
		bool foundByCheck;
		int typeWarnings;
		int loadWarnings;
		bool reloadable;
	} cases[] = {
		{"Models/X.Foo", false, 1, 0, false},
		{"models/x", false, 0, 0, false},
		{"models/two.dots.ase", false, 0, 1, true},
		{"models/a.ase", false, 0, 1, true},
		{"models/a.lwo", false, 0, 1, true},
		{"models/a.flt", false, 0, 1, true},
		{"models/a.ma", false, 0, 1, true},
		{"models/a.md5mesh", false, 0, 0, true},
		{"models/a.md5r", false, 0, 0, true},
		// A missing MD3 loads nothing, unannounced, rather than the cube.
		{"models/a.md3", true, 0, 0, true},
		// A particle file is a placeholder that reads nothing.
		{"models/a.prt", true, 0, 0, true},
		{"models/a.liquid", false, 0, 0, true}, // a missing liquid file is the cube, unannounced
		{"../../etc/x.ase", false, 0, 1, true},
		{"/etc/x.ase", false, 0, 1, true},
		{"a::b.ase", false, 0, 1, true},
	};
	for (const auto &c : cases) {
		Common().Clear();
		const int before = manager.NumModels();
		kaRenderModel *checked = manager.CheckModel(c.name);
		EXPECT_EQ(checked != nullptr, c.foundByCheck) << c.name;
		kaRenderModel *model = manager.FindModel(c.name);
		ASSERT_NE(model, nullptr) << c.name;
		if (c.foundByCheck) {
			EXPECT_EQ(model, checked) << c.name;
		}
		EXPECT_NE(model, manager.DefaultModel()) << c.name;
		EXPECT_EQ(model->IsDefaultModel(), !c.foundByCheck) << c.name;
		// The name keeps the spelling it was first asked for under.
		EXPECT_STREQ(model->Name(), c.name);
		EXPECT_EQ(model->IsReloadable(), c.reloadable) << c.name;
		// The two lookups together add a single entry: a failed CheckModel leaves nothing behind,
		// and a successful one is what FindModel then returns.
		EXPECT_EQ(manager.NumModels(), before + 1) << c.name;
		// Twice the column, because a failed CheckModel registers nothing and FindModel has to try
		// again. "models/a.ase" warns once in each call, so 2 in all. Rows found by CheckModel
		// expect no warnings, so doubling does not matter there.
		EXPECT_EQ(Warnings("unknown model type"), 2 * c.typeWarnings) << c.name << Common().WarningLines();
		EXPECT_EQ(Warnings("Couldn't load model"), 2 * c.loadWarnings) << c.name << Common().WarningLines();
		// Registered now: found again without a second load.
		Common().Clear();
		EXPECT_EQ(manager.FindModel(c.name), model);
		// CheckModel now returns even the defaulted models it answered with null before, because a
		// registered name is returned as it is, without another load.
		EXPECT_EQ(manager.CheckModel(c.name), model);
		EXPECT_TRUE(Common().warnings.empty()) << c.name;
	}
}

// Counts what level loads ask of the session.
class ModelLoadSession : public NullSession {
public:
	// Both counters only grow; the recorder works with differences between requests, so nothing
	// here needs resetting.
	void AdvanceLoadingAssetQueue(int done) override { advanced += done; }
	void PacifierUpdate() override { pacified++; }
	int advanced = 0;
	int pacified = 0;
};

// The registry's record of one request, as model_registry.py prints it.
class RegistryRecorder {
public:
	// Gives the built-ins the ids 0 to 3 in registry order. It must be built before the first
	// request, or the numbering would no longer start from the same state as the Python model's.
	RegistryRecorder(kaRenderModelManagerLocal &manager, FakeCommon &common, ModelTestDecls &decls,
	                 ModelLoadSession &loads)
	    : manager(manager), common(common), decls(decls), loads(loads) {
		for (int i = 0; i < manager.NumModels(); i++) {
			Id(manager.ModelAt(i));
		}
	}
	// Call this right before each request. It empties the captured console and notes the counters,
	// and Finish reports what changed since then.
	void Start() {
		common.Clear();
		finds = decls.finds;
		advanced = loads.advanced;
		pacified = loads.pacified;
	}
	// Gives id, name, class and flags, or "-" for null. Describing a model for the first time also
	// assigns its id, so the order in which models are described is part of the record.
	std::string Describe(kaRenderModel *model) {
		if (model == nullptr) {
			return "-";
		}
		return std::to_string(Id(model)) + " " + model->Name() + "|" + Class(model) + "|" + Flags(model);
	}
	// Builds the line that is compared word for word with the Python model's. Parts that would be
	// empty, such as prints or queue progress, are left out rather than written as zero, so both
	// sides must agree on when a part appears.
	std::string Finish(const std::string &head, bool state) {
		std::string record = head + " n=" + std::to_string(manager.NumModels()) + " w=";
		for (size_t i = 0; i < common.warnings.size(); i++) {
			record += (i != 0 ? ";" : "") + common.warnings[i];
		}
		record += " t=" + std::to_string(decls.finds - finds);
		std::string prints;
		std::istringstream output(common.Output());
		for (std::string line; std::getline(output, line);) {
			if (line.find("models purged from previous level") != std::string::npos) {
				prints += (prints.empty() ? "" : ";") + line;
			} else if (line.find(" new models loaded in ") != std::string::npos) {
				// The text after " in " is elapsed time, which differs from run to run, so it is
				// cut: a line starting "    1 new models loaded in" is recorded as "    1 new
				// models loaded". The test above has already found " in " in the line, so the cut
				// position is valid.
				prints += (prints.empty() ? "" : ";") + line.substr(0, line.find(" in "));
			}
		}
		if (!prints.empty()) {
			record += " p=" + prints;
		}
		// Written as loads over refreshes. Ending a level load with 40 pending models would add
		// "q=40/2".
		if (loads.advanced != advanced || loads.pacified != pacified) {
			record += " q=" + std::to_string(loads.advanced - advanced) + "/" + std::to_string(loads.pacified - pacified);
		}
		if (state) {
			record += " s=";
			for (int i = 0; i < manager.NumModels(); i++) {
				kaRenderModel *model = manager.ModelAt(i);
				record += (i != 0 ? "," : "") + std::to_string(Id(model)) + ":" + Flags(model);
			}
		}
		return record;
	}

private:
	// Ids follow the order of first sight and are keyed by address. If a model were deleted and a
	// new one landed at the same address, the new one would inherit the old id, so models must
	// stay alive while the recorder is in use.
	int Id(kaRenderModel *model) {
		const auto found = ids.find(model);
		if (found != ids.end()) {
			return found->second;
		}
		const int id = static_cast<int>(ids.size());
		ids[model] = id;
		return id;
	}
	// Four digits in a fixed order: loaded, referenced by the level, reloadable, default.
	// "_DEFAULT" reads "1101" right after Init.
	static std::string Flags(kaRenderModel *model) {
		std::string flags;
		for (bool set : {model->IsLoaded(), model->IsLevelLoadReferenced(), model->IsReloadable(), model->IsDefaultModel()}) {
			flags += set ? '1' : '0';
		}
		return flags;
	}
	// Compares the exact dynamic type, so a derived model is never reported under its base class.
	// The pointer must not be null, which Describe checks first. A class missing from the table
	// comes out as "?".
	static const char *Class(kaRenderModel *model) {
		const std::type_info &type = typeid(*model);
		const struct {
			const std::type_info &type;
			const char *name;
		} classes[] = {
		    {typeid(kaRenderModelStatic), "static"}, {typeid(kaRenderModelMD5), "md5"},
		    {typeid(kaRenderModelMD3), "md3"},       {typeid(kaRenderModelPrt), "prt"},
		    {typeid(kaRenderModelLiquid), "liquid"}, {typeid(moRenderModelMD5R), "md5r"},
		    {typeid(kaRenderModelBeam), "beam"},     {typeid(kaRenderModelConeBeam), "conebeam"},
		    {typeid(kaRenderModelSprite), "sprite"},
		};
		for (const auto &c : classes) {
			if (c.type == type) {
				return c.name;
			}
		}
		return "?";
	}

	kaRenderModelManagerLocal &manager;
	FakeCommon &common;
	ModelTestDecls &decls;
	ModelLoadSession &loads;
	std::map<const kaRenderModel *, int> ids;
	int finds = 0;
	int advanced = 0;
	int pacified = 0;
};

// Random requests through the real registry, each recorded and compared with the independent
// model's record of the same request.
TEST_F(ModelManagerTest, RandomRequestsAgreeWithTheRegistryModel) {
	// The seed is fixed and the helpers take remainders of the raw generator output. The standard
	// defines the mt19937 sequence exactly, whereas the library's distributions may give different
	// values on different platforms.
	std::mt19937 random(133);
	const auto chance = [&random](int percent) { return static_cast<int>(random() % 100) < percent; };
	// The argument must not be zero, since it is a divisor; callers make sure that the list is not
	// empty first.
	const auto pick = [&random](size_t n) { return static_cast<size_t>(random() % n); };
	// Plain names, a dot in a folder, two dots in the file name (a bare "t3.y" has the unknown type "y").
	std::vector<std::string> bases;
	for (int i = 0; i < 24; i++) {
		bases.push_back("models/m" + std::to_string(i));
	}
	for (int i = 0; i < 6; i++) {
		bases.push_back("models/d" + std::to_string(i) + ".x/m");
		bases.push_back("models/t" + std::to_string(i) + ".y");
	}
	const char *extensions[] = {"", ".ase", ".lwo", ".flt", ".ma", ".md5mesh", ".md5r", ".md3", ".prt", ".liquid", ".foo"};
	const char *builtIns[] = {"_default", "_beam", "_conebeam", "_sprite", ""};
	std::vector<std::string> allocated;
	// About a quarter of the characters are offered for upper case, so that repeated requests for
	// one model arrive in different spellings.
	const auto mixCase = [&](std::string name) {
		for (char &c : name) {
			if (chance(25)) {
				c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
			}
		}
		return name;
	};
	// Mostly a base with any extension, including none and the unknown ".foo". Now and then it is
	// a built-in or the empty name, or an allocated model, which has no file to load from.
	const auto someName = [&]() -> std::string {
		if (chance(4)) {
			return builtIns[pick(5)];
		}
		if (!allocated.empty() && chance(8)) {
			return allocated[pick(allocated.size())];
		}
		return bases[pick(bases.size())] + extensions[pick(sizeof(extensions) / sizeof(extensions[0]))];
	};
	// Chooses files that the lookups can run into. Companion names are cut at the first dot of the
	// path, as the registry does it: "models/d3.x/m" becomes "models/d3_static.md5r". A base
	// without a dot is kept whole, because find then returns npos.
	const auto someFile = [&]() -> std::string {
		const std::string base = bases[pick(bases.size())];
		const std::string cut = base.substr(0, base.find('.'));
		switch (pick(5)) {
		case 0: return cut + "_static.md5r";
		case 1: return cut + ".md5r";
		case 2: return cut + (chance(50) ? "_static.md5rc" : ".md5rc");
		// Cases 3 and 4 both land here, so two files in five are sources. The index runs from 1 to
		// 9, ".ase" to ".liquid", leaving out the empty extension at 0 and ".foo" at 10.
		default: return base + extensions[1 + pick(9)];
		}
	};

	ModelLoadSession loads;
	kaSession *savedSession = session;
	session = &loads;
	RegistryRecorder recorder(manager, Common(), decls, loads);
	std::vector<std::unique_ptr<kaRenderModel>> removed;
	std::vector<std::string> requests;
	std::vector<std::string> records;
	const char *cvars[] = {"com_purgeAll", "r_forceConvertMD5R", "com_binaryRead"};
	// 5000 random requests and one closing "dump", so 5001 records. The dump lists every model in
	// full, which exposes a wrong name or class that the earlier records did not show.
	for (int step = 0; step <= 5000; step++) {
		std::string request;
		// The ranges below split 100 as 56 lookups, 4 allocations, 5 for remove, mark and purge, 8
		// files added, 3 removed, 4 cvar changes, 7 level begins, 7 ends and 6 reloads.
		const int roll = static_cast<int>(random() % 100);
		if (step == 5000) {
			request = "dump";
		} else if (roll < 56) {
			request = (chance(50) ? "find " : "check ") + mixCase(someName());
		} else if (roll < 60) {
			// The running count makes every allocated name distinct. The name is remembered as it
			// was finally spelled; 6 is the length of "alloc ".
			request = "alloc " + mixCase((chance(50) ? "_area" : "models/alloc") + std::to_string(allocated.size()));
			allocated.push_back(request.substr(6));
		} else if (roll < 65) {
			const char *kinds[] = {"remove ", "mark ", "purge "};
			// Slots start at 4 so that the built-ins are never touched: with 10 models the choice
			// is 4 to 9. With only the built-ins left there would be nothing to pick from, and
			// pick(0) would divide by zero, so the request becomes "begin".
			request = manager.NumModels() > 4 ? kinds[pick(3)] + std::to_string(4 + pick(static_cast<size_t>(manager.NumModels() - 4)))
			                                  : "begin";
		} else if (roll < 73) {
			// The stamps go down as well as up, so a file can be replaced by an older, an equal or
			// a newer one, which is what a reload decides on.
			const int stamps[] = {-7, -1, 0, 1, 3, 10, 50, 1000};
			request = "file " + someFile() + " " + std::to_string(stamps[pick(8)]);
		} else if (roll < 76) {
			request = "unfile " + someFile();
		} else if (roll < 80) {
			request = std::string("cvar ") + cvars[pick(3)] + (chance(50) ? " 1" : " 0");
		} else if (roll < 87) {
			request = "begin";
		} else if (roll < 94) {
			request = "end";
		} else {
			request = chance(25) ? "reload 1" : "reload 0";
		}
		requests.push_back(request);

		// Requests without an argument have no space. The position is then npos, and the operation
		// is the whole text.
		const size_t space = request.find(' ');
		const std::string op = request.substr(0, space);
		const std::string arg = space == std::string::npos ? "" : request.substr(space + 1);
		recorder.Start();
		std::string head = op;
		bool state = true;
		if (op == "find" || op == "check") {
			head = "r=" + recorder.Describe(op == "find" ? manager.FindModel(arg.c_str()) : manager.CheckModel(arg.c_str()));
			// The result already describes the one model asked for. Requests that can change many
			// models leave state on, and Finish then appends the flags of the whole registry.
			state = false;
		} else if (op == "alloc") {
			kaRenderModel *model = manager.AllocModel();
			// The name has to be set before AddModel, which takes no name of its own and registers
			// the model under the one it carries.
			model->InitEmpty(arg.c_str());
			manager.AddModel(model);
			head = "r=" + recorder.Describe(model);
		} else if (op == "remove") {
			kaRenderModel *model = manager.ModelAt(std::stoi(arg));
			manager.RemoveModel(model);
			removed.emplace_back(model); // kept alive so no later model reuses its address
			head = "r=" + recorder.Describe(model);
		} else if (op == "mark" || op == "purge") {
			kaRenderModel *model = manager.ModelAt(std::stoi(arg));
			if (op == "mark") {
				model->SetLevelLoadReferenced(true);
			} else {
				model->PurgeModel();
			}
			head = "r=" + recorder.Describe(model);
		} else if (op == "begin") {
			manager.BeginLevelLoad();
		} else if (op == "end") {
			// Counted before EndLevelLoad, which loads the pending models and brings the count to
			// zero.
			head = "pending=" + std::to_string(manager.CountPendingLevelLoads());
			manager.EndLevelLoad();
		} else if (op == "reload") {
			manager.ReloadModels(arg == "1");
		} else if (op == "file" || op == "unfile" || op == "cvar") {
			state = false;
			// The last space separates a file's stamp or a cvar's value from the name. "unfile"
			// has no second part and does not use it.
			const size_t last = arg.rfind(' ');
			if (op == "file") {
				// MD5 and MD5R files must parse: they hold no joints and no meshes (an MD5R companion
				// in its compiled form).
				const std::string fileName = arg.substr(0, last);
				// Compares the tail only, so ".md5r" does not match a ".md5rc" file and the order
				// of the tests below is free.
				const auto endsWith = [&fileName](const char *suffix) {
					const size_t n = std::strlen(suffix);
					return fileName.size() > n && kaStr::Icmp(fileName.c_str() + fileName.size() - n, suffix) == 0;
				};
				// For the other formats a single byte is enough: the file exists and has a stamp,
				// and the load fails in the way the Python model expects.
				std::string contents = "x";
				if (endsWith(".md5mesh")) {
					contents = "MD5Version 10 commandline \"\" numJoints 0 numMeshes 0 joints { }";
				} else if (endsWith(".md5r")) {
					contents = EMPTY_MD5R;
				} else if (endsWith(".md5rc")) {
					// The length is given explicitly because the data contains zero bytes; without
					// it the string would end at the first one.
					contents = std::string(EMPTY_MD5R_COMPILED, sizeof(EMPTY_MD5R_COMPILED) - 1);
				}
				files.AddFile(fileName.c_str(), contents, std::stoi(arg.substr(last + 1)));
			} else if (op == "unfile") {
				files.RemoveFile(arg.c_str());
			} else {
				cvarSystem->SetCVarInteger(arg.substr(0, last).c_str(), std::stoi(arg.substr(last + 1)));
			}
		} else {
			// Only "dump" gets here. Its head lists every model with its flags, so the state part
			// would repeat them.
			state = false;
			head.clear();
			for (int i = 0; i < manager.NumModels(); i++) {
				head += (i != 0 ? "," : "") + recorder.Describe(manager.ModelAt(i));
			}
		}
		records.push_back(recorder.Finish(head, state));
	}
	// The cvars and the session are put back before the first ASSERT, because a failed ASSERT
	// leaves the test at once. The session would otherwise keep pointing at a local object, and
	// later tests would start with changed settings.
	for (const char *cvar : cvars) {
		cvarSystem->SetCVarInteger(cvar, 0);
	}
	session = savedSession;

	ScopedTempDir tmp("registry");
	std::string text;
	for (const std::string &request : requests) {
		text += request + "\n";
	}
	const std::string path = tmp.Write("requests.txt", text);
	const std::vector<std::string> expected =
	    PythonLines(ReadFileBytes(std::string(VELMOR_FIXTURES_DIR) + "/models/model_registry.py"), {path});
	// Must hold before the loop, which indexes both lists with the same number.
	ASSERT_EQ(expected.size(), records.size());
	// Stops after five differences. Each request works on the registry left by the ones before it,
	// so one wrong step can make many later records differ; the first one reported is the one to
	// look at.
	int mismatches = 0;
	for (size_t i = 0; i < records.size() && mismatches < 5; i++) {
		if (records[i] != expected[i]) {
			mismatches++;
			ADD_FAILURE() << "request " << i << ": " << requests[i] << "\n engine: " << records[i]
			              << "\n  model: " << expected[i];
		}
	}
	// The stream reached what it is for.
	EXPECT_GT(manager.NumModels(), 100);
	EXPECT_FALSE(removed.empty());
}

// Two layers warn differently. The registry names the lower-case path and the unknown type. A
// static model loaded directly reports the unknown type, then the failed load, and becomes a cube
// that is not reloadable.
TEST_F(ModelManagerTest, AnUnknownExtensionWarnsWithTheLowerCaseNameAndStaticModelsWarnTwice) {
	manager.FindModel("Models/X.Foo");
	EXPECT_TRUE(Common().Warned("unknown model type 'models/x.foo'")) << Common().WarningLines();

	Common().Clear();
	kaRenderModelStatic model;
	model.InitFromFile("m.foo");
	ASSERT_EQ(Common().warnings.size(), 2u) << Common().WarningLines();
	EXPECT_NE(Common().warnings[0].find("kaRenderModelStatic::InitFromFile: unknown type for model: 'm.foo'"),
	          std::string::npos);
	EXPECT_NE(Common().warnings[1].find("Couldn't load model: 'm.foo'"), std::string::npos);
	EXPECT_TRUE(model.IsDefaultModel());
	EXPECT_FALSE(model.IsReloadable());
}

TEST_F(ModelManagerTest, NamesCompareWithoutCaseAndKeepTheirFirstSpelling) {
	kaRenderModel *first = manager.FindModel("Models/X.ASE");
	EXPECT_EQ(manager.FindModel("models/x.ase"), first);
	EXPECT_EQ(manager.CheckModel("MODELS/x.Ase"), first);
	EXPECT_STREQ(first->Name(), "Models/X.ASE");
	// Four built-ins and one model: the three spellings share a single entry.
	EXPECT_EQ(manager.NumModels(), 5);
}

TEST_F(ModelManagerTest, AnMD5RCompanionStandsInForItsSource) {
	files.AddFile("models/b_static.md5r", EMPTY_MD5R);
	files.AddFile("models/b.lwo", "FORM");
	files.AddFile("models/a_static.md5r", EMPTY_MD5R);

	// The lookup loads the companion and registers it under its own name, found again through the
	// source's name.
	kaRenderModel *companion = manager.CheckModel("models/b.lwo");
	ASSERT_NE(companion, nullptr);
	EXPECT_NE(dynamic_cast<moRenderModelMD5R *>(companion), nullptr);
	EXPECT_FALSE(companion->IsDefaultModel());
	EXPECT_STREQ(companion->Name(), "models/b_static.md5r");
	EXPECT_EQ(manager.FindModel("models/b.lwo"), companion);
	EXPECT_EQ(manager.FindModel("Models/B.lwo"), companion);

	// The cut is at the first dot of the whole path.
	kaRenderModel *dotted = manager.FindModel("models/a.b/c.lwo");
	// The path is cut to "models/a" at the dot in the folder name, and "_static.md5r" is added.
	// The "b/c" part is lost, so any path starting with "models/a." leads to this companion.
	EXPECT_STREQ(dotted->Name(), "models/a_static.md5r");

	// Forced conversion never opens the companion: the source is read.
	cvarSystem->SetCVarBool("r_forceConvertMD5R", true);
	files.AddFile("models/d_static.md5r", EMPTY_MD5R);
	// Emptied so that the log covers only the next lookup. There is no d.lwo file, so that lookup
	// ends in a cube, but one registered under the source's name.
	files.readLog.clear();
	kaRenderModel *source = manager.FindModel("models/d.lwo");
	EXPECT_STREQ(source->Name(), "models/d.lwo");
	EXPECT_EQ(dynamic_cast<moRenderModelMD5R *>(source), nullptr);
	EXPECT_EQ(files.readLog.find("md5r"), std::string::npos) << files.readLog;
	cvarSystem->SetCVarBool("r_forceConvertMD5R", false);
}

// Walks one registry through three level loads. Later steps rely on earlier ones: the model purged
// by the first load is the one brought back by the second, and com_purgeAll is switched on only
// for the third.
TEST_F(ModelManagerTest, LevelLoadsMarkPurgeAndLoad) {
	kaRenderModel *kept = manager.FindModel("models/kept.ase");
	kaRenderModel *dropped = manager.FindModel("models/dropped.ase");
	kaRenderModel *area = manager.AllocModel();
	area->InitEmpty("_area0");
	manager.AddModel(area);

	manager.BeginLevelLoad();
	EXPECT_TRUE(manager.InsideLevelLoad());
	// Marks cleared, nothing deleted or purged without com_purgeAll.
	for (int i = 0; i < manager.NumModels(); i++) {
		EXPECT_FALSE(manager.ModelAt(i)->IsLevelLoadReferenced()) << manager.ModelAt(i)->Name();
		EXPECT_TRUE(manager.ModelAt(i)->IsLoaded()) << manager.ModelAt(i)->Name();
	}
	EXPECT_EQ(manager.CheckModel("_AREA0"), area);
	// Finding a model during a level load marks it as referenced, which is what saves it from the
	// purge at the end. The pending count stays 0 because it takes in only models that are marked
	// and not loaded.
	EXPECT_EQ(manager.FindModel("models/KEPT.ase"), kept);
	EXPECT_TRUE(kept->IsLevelLoadReferenced());
	EXPECT_EQ(manager.CountPendingLevelLoads(), 0);

	Common().Clear();
	manager.EndLevelLoad();
	EXPECT_FALSE(manager.InsideLevelLoad());
	// The unmarked file model is purged; the unmarked built-ins and the world's are not reloadable.
	EXPECT_FALSE(dropped->IsLoaded());
	EXPECT_TRUE(kept->IsLoaded());
	EXPECT_TRUE(area->IsLoaded());
	EXPECT_TRUE(manager.FindModel("_BEAM")->IsLoaded());
	// Seven models are registered: four built-ins, kept, dropped and the area. One is purged, so
	// six are kept.
	EXPECT_NE(Common().Output().find("    1 models purged from previous level,     6 models kept.\n"), std::string::npos)
	    << Common().Output();

	// Asked for again in the next load, the purged model is loaded by EndLevelLoad.
	manager.BeginLevelLoad();
	EXPECT_EQ(manager.ContainsModel(dropped), true);
	// Marked by hand, not through FindModel: a lookup loads a purged model on the spot, and
	// nothing would be left pending for EndLevelLoad.
	dropped->SetLevelLoadReferenced(true);
	EXPECT_EQ(manager.CountPendingLevelLoads(), 1);
	Common().Clear();
	manager.EndLevelLoad();
	EXPECT_TRUE(dropped->IsLoaded());
	EXPECT_NE(Common().Output().find("    1 new models loaded in"), std::string::npos) << Common().Output();

	// com_purgeAll purges every reloadable model at the start, and a lookup loads it back.
	cvarSystem->SetCVarInteger("com_purgeAll", 1);
	manager.BeginLevelLoad();
	EXPECT_FALSE(kept->IsLoaded());
	EXPECT_TRUE(area->IsLoaded());
	EXPECT_EQ(manager.FindModel("models/kept.ase"), kept);
	EXPECT_TRUE(kept->IsLoaded());
	manager.EndLevelLoad();
	cvarSystem->SetCVarInteger("com_purgeAll", 0);

	// RemoveModel only takes the model out of the registry and does not free it, so the test
	// deletes it at the end. Until then the pointer is valid for the ContainsModel check.
	manager.RemoveModel(area);
	EXPECT_FALSE(manager.ContainsModel(area));
	EXPECT_EQ(manager.CheckModel("_area0"), nullptr);
	// Positions after the removed one moved down and are still found.
	EXPECT_EQ(manager.FindModel("models/dropped.ase"), dropped);
	delete area;
}

// Needs models that are registered, marked and not loaded. Looking up 40 missing files registers
// cubes, com_purgeAll unloads them as the level begins, and marking them makes all 40 pending.
TEST_F(ModelManagerTest, EndLevelLoadAdvancesTheQueueOnceAModelAndRefreshesEverySixteenth) {
	std::vector<kaRenderModel *> models;
	for (int i = 0; i < 40; i++) {
		models.push_back(manager.FindModel(("models/q" + std::to_string(i) + ".ase").c_str()));
	}
	cvarSystem->SetCVarInteger("com_purgeAll", 1);
	manager.BeginLevelLoad();
	// The purge has already happened in BeginLevelLoad, so the cvar can be put back at once and
	// does not leak into later tests.
	cvarSystem->SetCVarInteger("com_purgeAll", 0);
	for (kaRenderModel *model : models) {
		EXPECT_FALSE(model->IsLoaded());
		model->SetLevelLoadReferenced(true); // as a restored level asks for them
	}
	EXPECT_EQ(manager.CountPendingLevelLoads(), 40);
	ModelLoadSession loads;
	kaSession *savedSession = session;
	// Installed only around EndLevelLoad, so that the counters see nothing of the lookups above.
	session = &loads;
	manager.EndLevelLoad();
	session = savedSession;
	EXPECT_EQ(loads.advanced, 40);
	// One refresh per sixteen models: 40 / 16 rounds down to 2, and the eight models left over
	// bring no third.
	EXPECT_EQ(loads.pacified, 2);
	// The files do not exist, yet nothing stays pending: a failed load ends in the default cube,
	// which counts as loaded.
	EXPECT_EQ(manager.CountPendingLevelLoads(), 0);
	for (kaRenderModel *model : models) {
		EXPECT_TRUE(model->IsLoaded());
	}
}

// The contents "x" never parse, so each attempt to load gives one warning, and the warnings show
// which models were reloaded. A stamp of 5 counts as newer although the file has not changed since
// the first lookup; a stamp of 0 or a missing file does not.
TEST_F(ModelManagerTest, ReloadsTakeOnlyNewerFilesUnlessAllAreAsked) {
	files.AddFile("models/old.lwo", "x", 0);
	files.AddFile("models/new.lwo", "x", 5);
	manager.FindModel("models/old.lwo");
	manager.FindModel("models/new.lwo");
	manager.FindModel("models/missing.lwo");

	Run("reloadModels");
	EXPECT_NE(Common().Output().find("Checking for changed model files...\n"), std::string::npos);
	EXPECT_EQ(Warnings("Couldn't load model: 'models/new.lwo'"), 1) << Common().WarningLines();
	EXPECT_EQ(Warnings("Couldn't load model: 'models/old.lwo'"), 0);
	EXPECT_EQ(Warnings("Couldn't load model: 'models/missing.lwo'"), 0);

	Run("reloadModels ALL");
	EXPECT_NE(Common().Output().find("Reloading all model files...\n"), std::string::npos);
	// All three reloadable models are tried again, the missing one included. Run cleared the
	// console, so the warnings of the first command are not counted.
	EXPECT_EQ(Warnings("Couldn't load model"), 3) << Common().WarningLines();
	// The built-ins are never loaded again.
	EXPECT_TRUE(manager.DefaultModel()->IsDefaultModel());
	EXPECT_EQ(manager.DefaultModel(), manager.ModelAt(0));
}

// The refusal is an error that throws, and the model stays registered. Both beam models share one
// message. Null is accepted, and so is a model that was allocated but never added to the registry.
TEST_F(ModelManagerTest, FreeModelRefusesTheBuiltInsAndDeletesOthers) {
	const struct {
		const char *name;
		const char *error;
	} cases[] = {
		{"_DEFAULT", "kaRenderModelManager::FreeModel: can't free the default model"},
		{"_BEAM", "kaRenderModelManager::FreeModel: can't free the beam model"},
		{"_CONEBEAM", "kaRenderModelManager::FreeModel: can't free the beam model"},
		{"_SPRITE", "kaRenderModelManager::FreeModel: can't free the sprite model"},
	};
	for (const auto &c : cases) {
		Common().Clear();
		EXPECT_THROW(manager.FreeModel(manager.FindModel(c.name)), kaException) << c.name;
		ASSERT_FALSE(Common().errors.empty()) << c.name;
		EXPECT_EQ(Common().errors.back(), c.error);
	}
	manager.FreeModel(nullptr);
	manager.FreeModel(manager.AllocModel());
}

// The expected text only has to occur somewhere in the output. The rows run in order, and
// "listModels" comes last: its count of 4 also shows that printing and touching a missing model
// registered nothing.
TEST_F(ModelManagerTest, TheCommandsPrintTheirLines) {
	const struct {
		const char *command;
		const char *expected;
	} cases[] = {
		{"printModel", "usage: printModel <modelName>\n"},
		{"printModel a b", "usage: printModel <modelName>\n"},
		{"touchModel", "usage: touchModel <modelName>\n"},
		{"printModel models/nothing.ase", "model \"models/nothing.ase\" not found\n"},
		{"printModel _DEFAULT", "_DEFAULT\nStatic model.\nbounds: (-8.000000 -8.000000 -8.000000) to (8.000000 8.000000 8.000000)\n"},
		{"touchModel models/nothing.ase", "touchModel models/nothing.ase\n...not found\n"},
		{"listModels", "4 loaded models\n"},
	};
	for (const auto &c : cases) {
		Run(c.command);
		EXPECT_NE(Common().Output().find(c.expected), std::string::npos) << c.command << "\n" << Common().Output();
	}
	Run("listModels");
	EXPECT_NE(Common().Output().find(" (DEFAULTED)"), std::string::npos);
	EXPECT_NE(Common().Output().find(" (DM_CONTINUOUS)"), std::string::npos);
}

// The lines are run later and a map names its models: each name is one argument, and one that cannot
// be quoted is left out.
TEST_F(ModelManagerTest, PrecacheCommandsNameEveryReloadableModel) {
	// Inside quotes a semicolon is part of the name, so "models/b;quit.lwo" is written; unquoted
	// it would end the command after "models/b". A quote or a line break in a name would end the
	// argument even there, so the last two names are skipped.
	manager.FindModel("models/a.ase");
	manager.FindModel("models/b;quit.lwo");
	manager.FindModel("models/c\"; quit; \".ase");
	manager.FindModel("models/d.ase\nquit");
	kaFile *out = files.OpenFileWrite("precache.cfg");
	manager.WritePrecacheCommands(out);
	// Closed before it is read back through a separate stream, so that everything written has
	// reached the file.
	files.CloseFile(out);
	std::ifstream in(files.OSPath("precache.cfg"));
	std::stringstream text;
	text << in.rdbuf();
	std::string lines = text.str();
	// Carriage returns are dropped, so that the comparison holds for either kind of line ending.
	lines.erase(std::remove(lines.begin(), lines.end(), '\r'), lines.end());
	EXPECT_EQ(lines, "touchModel \"models/a.ase\"\ntouchModel \"models/b;quit.lwo\"\n");
}

TEST_F(ModelManagerTest, TheMemoryReportListsLoadedModelsLargestFirst) {
	// The surfaces go in before the report is made, so that this model has memory of its own to
	// list.
	kaRenderModelStatic *big = static_cast<kaRenderModelStatic *>(manager.AllocModel());
	big->InitEmpty("models/big");
	for (int i = 0; i < 3; i++) {
		big->AddSurface({i, &defaultMaterial.material, Triangle(kaVec3(0, 0, 0), kaVec3(1, 0, 0), kaVec3(0, 1, 0))});
	}
	manager.AddModel(big);
	MemInfo_t mi;
	mi.filebase = "report";
	manager.PrintMemInfo(&mi);
	std::ifstream in(files.OSPath("report_models.txt"));
	ASSERT_TRUE(in.good());
	std::string line;
	std::vector<std::string> lines;
	while (std::getline(in, line)) {
		line.erase(std::remove(line.begin(), line.end(), '\r'), line.end());
		lines.push_back(line);
	}
	// One line a loaded model, an empty line and the total.
	ASSERT_EQ(lines.size(), static_cast<size_t>(manager.NumModels() + 2));
	long previous = 0x7fffffff;
	bool listed = false;
	for (int i = 0; i < manager.NumModels(); i++) {
		// A line is the size, a space and the name. Cutting at the last space and removing the
		// commas turns "1,234 models/big" into 1234. This works because none of the names here
		// contains a space.
		std::string number = lines[static_cast<size_t>(i)].substr(0, lines[static_cast<size_t>(i)].rfind(' '));
		number.erase(std::remove(number.begin(), number.end(), ','), number.end());
		const long bytes = std::stol(number);
		EXPECT_LE(bytes, previous) << lines[static_cast<size_t>(i)];
		previous = bytes;
		listed = listed || lines[static_cast<size_t>(i)] == kaStr::FormatNumber(big->Memory()).c_str() + std::string(" models/big");
	}
	EXPECT_TRUE(listed);
	EXPECT_EQ(lines[static_cast<size_t>(manager.NumModels())], "");
	int total = 0;
	for (int i = 0; i < manager.NumModels(); i++) {
		total += manager.ModelAt(i)->Memory();
	}
	EXPECT_EQ(mi.modelAssetsTotal, total);
	EXPECT_EQ(lines.back(), std::string("Total model bytes allocated: ") + kaStr::FormatNumber(total).c_str());
}

// The values are compared as text, so a default written as "0.010" would fail although the number
// is the same.
TEST_F(ModelManagerTest, TheWeldingCVarsAreRegisteredWithTheirDefaults) {
	const struct {
		const char *name;
		const char *value;
	} cases[] = {
		{"r_mergeModelSurfaces", "1"},
		{"r_slopVertex", "0.01"},
		{"r_slopTexCoord", "0.001"},
		{"r_slopNormal", "0.02"},
		{"r_decalFadeEarlyOut", "1"},
	};
	for (const auto &c : cases) {
		EXPECT_STREQ(cvarSystem->GetCVarString(c.name), c.value) << c.name;
	}
}

// The static model's own rules.
TEST_F(ModelManagerTest, StaticWorldModelsAreNamedExactlyUnderscoreArea) {
	// The prefix is matched with case and only at the start of the name, unlike registry lookups,
	// which ignore case. "_ar" covers a name shorter than the prefix.
	const struct {
		const char *name;
		bool world;
	} cases[] = {{"_areaX", true}, {"_area12", true}, {"_AREAx", false}, {"_ar", false}, {"models/_area0", false}};
	for (const auto &c : cases) {
		kaRenderModelStatic model;
		model.InitEmpty(c.name);
		EXPECT_EQ(model.IsStaticWorldModel(), c.world) << c.name;
		EXPECT_FALSE(model.IsReloadable());
	}
}

TEST_F(ModelManagerTest, FinishingBoundsTheSurfaces) {
	kaRenderModelStatic empty;
	empty.InitEmpty("empty");
	// Without surfaces the bounds are a point at the origin, not an inverted box.
	empty.FinishSurfaces();
	EXPECT_EQ(empty.Bounds()[0], kaVec3(0, 0, 0));
	EXPECT_EQ(empty.Bounds()[1], kaVec3(0, 0, 0));

	// The partial load bounds from the origin out, so a far model still holds it.
	kaRenderModelStatic partial;
	partial.InitEmpty("partial");
	partial.AddSurface({0, nullptr, Triangle(kaVec3(100, 100, 100), kaVec3(101, 100, 100), kaVec3(100, 101, 100))});
	// The first surface has no material, and FinishSurfaces throws on such a surface, as the end
	// of this test shows. So the calls between here and there must drop it, while the mark of a
	// partial load survives InitEmpty.
	partial.PartialInitFromFile("models/partial.foo");
	partial.InitEmpty("partial");
	partial.AddSurface({0, &defaultMaterial.material,
	                    Triangle(kaVec3(100, 100, 100), kaVec3(101, 100, 100), kaVec3(100, 101, 100))});
	partial.FinishSurfaces();
	// The points span 100 to 101 in x and y and stay at 100 in z. Starting from the origin pulls
	// the lower corner down to 0 and leaves the upper one at (101, 101, 100).
	EXPECT_EQ(partial.Bounds()[0], kaVec3(0, 0, 0));
	EXPECT_EQ(partial.Bounds()[1], kaVec3(101, 101, 100));

	// A deformed material: a cube around the centre, half-diagonal + 20.
	NamedMaterial deformed("deformed");
	deformed.material.deform = DFRM_SPRITE;
	kaRenderModelStatic sprite;
	sprite.InitEmpty("sprite");
	sprite.AddSurface({0, &deformed.material, Triangle(kaVec3(0, 0, 0), kaVec3(2, 0, 0), kaVec3(0, 2, 0))});
	sprite.FinishSurfaces();
	// The triangle's box runs from (0, 0, 0) to (2, 2, 0), so its centre is (1, 1, 0) and its
	// half-diagonal about 1.414, which makes r about 21.414. The bounds then start at x = -20.414
	// and reach y = 22.414 and z = 21.414, although the triangle itself is flat.
	const float r = kaVec3(1, 1, 0).Length() + 20.0f;
	EXPECT_FLOAT_EQ(sprite.Bounds()[0].x, 1 - r);
	EXPECT_FLOAT_EQ(sprite.Bounds()[1].z, 0 + r);
	EXPECT_FLOAT_EQ(sprite.Bounds()[1].y, 1 + r);

	// Missing geometry or material: the cube and a recoverable error.
	kaRenderModelStatic broken;
	broken.InitEmpty("broken");
	broken.AddSurface({0, &defaultMaterial.material, nullptr});
	// The error is thrown, but the model is already usable by then: it has become the default
	// cube.
	EXPECT_THROW(broken.FinishSurfaces(), kaException);
	EXPECT_EQ(Common().errors.back(), "Model broken, surface 0 had NULL geometry");
	EXPECT_TRUE(broken.IsDefaultModel());
	kaRenderModelStatic unshaded;
	unshaded.InitEmpty("unshaded");
	unshaded.AddSurface({0, nullptr, Triangle(kaVec3(0, 0, 0), kaVec3(1, 0, 0), kaVec3(0, 1, 0))});
	EXPECT_THROW(unshaded.FinishSurfaces(), kaException);
	EXPECT_EQ(Common().errors.back(), "Model unshaded, surface 0 had NULL shader");
}

TEST_F(ModelManagerTest, GeneratedBackSidesAreReversedCopiesAddedOnce) {
	NamedMaterial twoSided("twoSided");
	twoSided.material.shouldCreateBackSides = true;
	kaRenderModelStatic model;
	model.InitEmpty("sides");
	model.AddSurface({0, &defaultMaterial.material, Triangle(kaVec3(0, 0, 0), kaVec3(1, 0, 0), kaVec3(0, 1, 0))});
	model.AddSurface({7, &twoSided.material, Triangle(kaVec3(0, 0, 0), kaVec3(1, 0, 0), kaVec3(0, 1, 0))});
	model.FinishSurfaces();
	// Only the second surface's material asks for back sides, so two surfaces become three. The
	// copy goes to the end of the list and takes its index, 2, as its id, not the front's 7.
	ASSERT_EQ(model.NumSurfaces(), 3);
	const modelSurface_s *front = model.Surface(1);
	const modelSurface_s *back = model.Surface(2);
	EXPECT_EQ(back->id, 2);
	EXPECT_EQ(back->shader, &twoSided.material);
	// The winding is reversed and the normal faces the other way.
	EXPECT_EQ(back->geometry->indexes[0], front->geometry->indexes[1]);
	EXPECT_EQ(back->geometry->indexes[1], front->geometry->indexes[0]);
	EXPECT_FLOAT_EQ(back->geometry->verts[0].normal.z, -front->geometry->verts[0].normal.z);
	// Without this the comparison above would also pass if no normals had been made, since zero
	// equals minus zero.
	EXPECT_NE(front->geometry->verts[0].normal.z, 0.0f);
}

TEST_F(ModelManagerTest, SurfaceMasksAndSurfaceIds) {
	NamedMaterial shared("shared");
	decls.materials["shared"] = &shared.material;
	kaRenderModelStatic model;
	model.InitEmpty("forty");
	for (int i = 0; i < 40; i++) {
		model.AddSurface({i, &shared.material, Triangle(kaVec3(0, 0, 0), kaVec3(1, 0, 0), kaVec3(0, 1, 0))});
	}
	// The mask has 32 bits for 40 surfaces. Surfaces 32 to 39 have no bit, and they must not
	// disturb the others, so all bits are set and nothing more.
	EXPECT_EQ(model.GetSurfaceMask("shared"), 0xffffffffu);
	EXPECT_EQ(model.GetSurfaceMask("missing"), 0u);
	EXPECT_EQ(model.GetSurfaceMask(""), 0u);
	EXPECT_EQ(model.GetSurfaceMask(nullptr), 0u);

	kaRenderModelStatic ids;
	ids.InitEmpty("ids");
	for (int id : {3, -1, -2, 3, 5}) {
		ids.AddSurface({id, &shared.material, Triangle(kaVec3(0, 0, 0), kaVec3(1, 0, 0), kaVec3(0, 1, 0))});
	}
	// Two surfaces share the id 3, so only the geometry pointer can tell which of them was
	// deleted.
	const srfTriangles_s *secondThree = ids.Surface(3)->geometry;
	int index = -1;
	EXPECT_TRUE(ids.FindSurfaceWithId(-2, index));
	EXPECT_EQ(index, 2);
	// Removes only the first match and moves the rest down: 3, -1, -2, 3, 5 becomes -1, -2, 3, 5.
	// The second 3 is now at index 2. Indexes taken before a deletion are therefore no longer
	// valid.
	EXPECT_TRUE(ids.DeleteSurfaceWithId(3));
	ASSERT_EQ(ids.NumSurfaces(), 4);
	EXPECT_EQ(ids.Surface(0)->id, -1);
	EXPECT_EQ(ids.Surface(2)->geometry, secondThree);
	ids.DeleteSurfacesWithNegativeId();
	ASSERT_EQ(ids.NumSurfaces(), 2);
	EXPECT_EQ(ids.Surface(0)->id, 3);
	EXPECT_EQ(ids.Surface(1)->id, 5);
	EXPECT_FALSE(ids.DeleteSurfaceWithId(-1));
	EXPECT_FALSE(ids.FindSurfaceWithId(-2, index));
}

// Asking a static model for an instance is an error that names the model. It has no joints, so
// joint queries answer -1 and do not fail.
TEST_F(ModelManagerTest, AStaticModelIsNotInstantiated) {
	kaRenderModelStatic model;
	model.InitEmpty("still");
	EXPECT_THROW(model.InstantiateDynamicModel(nullptr, nullptr, new kaRenderModelStatic), kaException);
	EXPECT_EQ(Common().errors.back(), "InstantiateDynamicModel called on static model 'still'");
	EXPECT_EQ(model.NearestJoint(0, 0, 1, 2), -1);
	EXPECT_EQ(model.GetJointHandle("origin"), -1);
	EXPECT_EQ(model.LevelLoadCachePayloadType(), 1);
	kaRenderModelBeam beam;
	EXPECT_EQ(beam.LevelLoadCachePayloadType(), 0);
}

TEST_F(ModelManagerTest, TheDefaultCubeHasSixFacesOfTwoTriangles) {
	kaRenderModelStatic cube;
	cube.InitEmpty("cube");
	cube.MakeDefaultModel();
	ASSERT_EQ(cube.NumSurfaces(), 1);
	const modelSurface_s *surface = cube.Surface(0);
	EXPECT_EQ(surface->shader, &defaultMaterial.material);
	// Six faces of two triangles with three indexes each: 6 * 2 * 3 = 36.
	EXPECT_EQ(surface->geometry->numIndexes, 36);
	EXPECT_EQ(cube.Bounds()[0], kaVec3(-8, -8, -8));
	EXPECT_EQ(cube.Bounds()[1], kaVec3(8, 8, 8));
	EXPECT_TRUE(cube.IsDefaultModel());
	EXPECT_TRUE(cube.IsLoaded());
}

// The registry's "_DEFAULT" against the cube built by default_cube.py from the same rules:
// corners, texture coordinates and indexes exactly, the smoothed normals and tangents to 1e-5.
TEST_F(ModelManagerTest, TheDefaultModelEqualsTheIndependentCube) {
	const std::vector<std::string> lines =
	    PythonLines(ReadFileBytes(std::string(VELMOR_FIXTURES_DIR) + "/models/default_cube.py"));
	// Three header lines for material, bounds and indexes, then one line for each of 24 vertices.
	// The corners are not shared between faces: 6 faces * 4 corners.
	ASSERT_EQ(lines.size(), 3u + 24u);
	kaRenderModel *model = manager.DefaultModel();
	ASSERT_EQ(model->NumSurfaces(), 1);
	const modelSurface_s *surface = model->Surface(0);
	EXPECT_EQ(surface->id, 0);
	EXPECT_EQ(surface->shader, tr.defaultMaterial);
	EXPECT_EQ(lines[0], std::string("material ") + surface->shader->GetName());
	const srfTriangles_s *tri = surface->geometry;
	ASSERT_NE(tri, nullptr);

	// Skips the word "bounds " of 7 characters; the index line below skips "indexes " of 8.
	std::istringstream bounds(lines[1].substr(7));
	for (int k = 0; k < 6; k++) {
		float expected = 0;
		bounds >> expected;
		// The six numbers are the lower corner and then the upper one: k = 4 is [1][1], the upper
		// y.
		EXPECT_EQ(model->Bounds()[k / 3][k % 3], expected) << "bounds " << k;
		EXPECT_EQ(tri->bounds[k / 3][k % 3], expected) << "surface bounds " << k;
	}
	std::istringstream indexes(lines[2].substr(8));
	ASSERT_EQ(tri->numIndexes, 36);
	for (int i = 0; i < tri->numIndexes; i++) {
		int expected = -1;
		indexes >> expected;
		EXPECT_EQ(static_cast<int>(tri->indexes[i]), expected) << "index " << i;
	}
	ASSERT_EQ(tri->numVerts, 24);
	for (int v = 0; v < tri->numVerts; v++) {
		std::istringstream line(lines[static_cast<size_t>(3 + v)]);
		// Position and texture coordinates take the first 5 values, the normal and two tangents
		// the other 9.
		float expected[14];
		for (float &x : expected) {
			line >> x;
		}
		const kaDrawVert &vert = tri->verts[v];
		const float exact[5] = {vert.xyz.x, vert.xyz.y, vert.xyz.z, vert.st.x, vert.st.y};
		for (int k = 0; k < 5; k++) {
			EXPECT_EQ(exact[k], expected[k]) << "vertex " << v << " value " << k;
		}
		const kaVec3 *frames[3] = {&vert.normal, &vert.tangents[0], &vert.tangents[1]};
		for (int f = 0; f < 3; f++) {
			for (int k = 0; k < 3; k++) {
				// The vectors start at value 5 and take three each: the second tangent's y, with f
				// = 2 and k = 1, is value 5 + 6 + 1 = 12.
				EXPECT_NEAR((*frames[f])[k], expected[5 + 3 * f + k], 1e-5) << "vertex " << v << " frame " << f << " axis " << k;
			}
		}
	}
}

TEST_F(ModelManagerTest, SwappingExchangesTheModelButNotItsCacheOrigin) {
	kaRenderModelStatic a;
	kaRenderModelStatic b;
	a.InitEmpty("a");
	a.AddSurface({0, &defaultMaterial.material, Triangle(kaVec3(0, 0, 0), kaVec3(1, 0, 0), kaVec3(0, 1, 0))});
	a.SetProcSky(true);
	b.InitEmpty("_area1");
	// Name, surfaces, sky mark and world mark travel together. After the swap the first object
	// answers as the empty world area, and the second holds the triangle.
	a.SwapLevelLoadCacheState(b);
	EXPECT_STREQ(a.Name(), "_area1");
	EXPECT_TRUE(a.IsStaticWorldModel());
	EXPECT_EQ(a.NumSurfaces(), 0);
	EXPECT_STREQ(b.Name(), "a");
	EXPECT_EQ(b.NumSurfaces(), 1);
	EXPECT_TRUE(b.HasProcSky());
}

} // namespace

namespace {

// A world area of thousands of surfaces is read one AddSurface at a time: the surface list must
// grow by doubling, not by its fixed step, or the reads copy the list a quadratic number of times.
// Each growth moves the list, so the first surface's address changes exactly when it grows.
TEST(RenderModelStaticGrowthTest, SurfacesAppendedOneByOneCopyTheListLinearly) {
	for (const int count : {1000, 20000}) {
		SCOPED_TRACE(count);
		kaRenderModelStatic model;
		model.InitEmpty("_area_growth");
		const modelSurface_s *last = nullptr;
		int growths = 0;
		int64_t copied = 0; // surfaces moved to a new array, over every growth
		// The first surface counts as a growth with nothing copied. With doubling from 16 places,
		// 20000 surfaces need 12 growths and copy 16 + 32 + ... + 16384 = 32752 entries, well
		// below the limits of 24 and 60000. A fixed step would exceed both.
		for (int i = 0; i < count; i++) {
			// Surfaces without geometry or material are fine here, because the model is never
			// finished.
			model.AddSurface(modelSurface_s{i, nullptr, nullptr});
			const modelSurface_s *now = model.Surface(0);
			if (now != last) {
				growths++;
				copied += i;
				last = now;
			}
		}
		ASSERT_EQ(model.NumSurfaces(), count);
		EXPECT_LE(growths, 24);
		EXPECT_LE(copied, 3 * static_cast<int64_t>(count));
	}
}

// A damaged file of any reader, cut short or with a table or number forged, is reported with the
// file's name and becomes the default cube: loading goes on, and the model does not load again at
// every lookup.
TEST_F(ModelManagerTest, ADamagedModelOfEveryFormatIsTheDefaultCubeWithAWarning) {
	// The damage is done to real files, so that a reader gets well into its work before it meets
	// the bad value or the early end.
	const std::string demo = std::string(VELMOR_SOURCE_DIR) + "/demo/basevlq/pak0/models/demo/";
	const struct {
		const char *file; // the demo's model it starts from
		const char *find; // forged: this text is replaced, or at this offset when it is empty
		const char *with;
		size_t at;
	} formats[] = {
	    {"crate.ase", "*MESH_NUMVERTEX 12", "*MESH_NUMVERTEX 99999999", 0},
	    {"crate.lwo", "", "\x7f\xff\xff\x00", 4}, // the form's size
	    {"pillar.ma", "\".vt[0:7]\" -8 0", "\".vt[0:7]\" x 0", 0},
	    {"crate.md5mesh", "vert 3 ( 0.000000", "vert 3 ( x", 0},
	    {"crate_packed.md5r", "Vertex [ 24 ]", "Vertex [ 99999999 ]", 0},
	};
	int n = 0;
	for (const auto &format : formats) {
		const std::string source = ReadFileBytes(demo + format.file);
		// Keeps the test from passing for the wrong reason: a file that could not be read would be
		// empty and would fail to load anyway.
		ASSERT_GT(source.size(), 100u) << format.file;
		kaStr extension;
		kaStr(format.file).ExtractFileExtension(extension);
		std::string forged = source;
		if (format.find[0] == '\0') {
			// Overwrites four bytes in place, so the file's size does not change. The length is
			// given because the replacement ends in a zero byte.
			forged.replace(format.at, 4, std::string(format.with, 4));
		} else {
			const size_t at = forged.find(format.find);
			ASSERT_NE(at, std::string::npos) << format.file;
			forged.replace(at, std::strlen(format.find), format.with);
		}
		for (const std::string &bytes : {source.substr(0, source.size() / 3), forged}) {
			// Each variant gets a fresh name, m0 to m9 over five formats with two variants each.
			// With a repeated name the registry would return the earlier model and read nothing.
			const std::string name = "models/bad/m" + std::to_string(n++) + "." + extension.c_str();
			SCOPED_TRACE(std::string(format.file) + " as " + name);
			files.AddFile(name.c_str(), bytes);
			Common().Clear();
			kaRenderModel *model = nullptr;
			EXPECT_NO_THROW(model = manager.FindModel(name.c_str()));
			ASSERT_NE(model, nullptr);
			EXPECT_TRUE(model->IsDefaultModel()) << Common().WarningLines();
			EXPECT_STREQ(model->Name(), name.c_str());
			EXPECT_EQ(Warnings("Couldn't load model: '" + name + "'"), 1) << Common().WarningLines();
			Common().Clear();
			// The defaulted model stays registered, so the second lookup returns it without
			// opening the file again.
			EXPECT_EQ(manager.FindModel(name.c_str()), model);
			EXPECT_EQ(Warnings("Couldn't load model"), 0) << Common().WarningLines();
		}
	}
}

// An empty file of any reader says so by name, as an unreadable one does; only its model's form
// follows the reader (the MD3 reader's structure failures leave an empty model).
TEST_F(ModelManagerTest, AnEmptyModelFileOfEveryFormatIsReported) {
	// For the MD5, MD5R, MD3 and liquid readers this differs from a missing file, which the
	// extension table expects to pass without a load warning; an existing but empty one is
	// reported once.
	for (const char *extension : {"ase", "lwo", "flt", "ma", "md5mesh", "md5r", "md3", "liquid"}) {
		SCOPED_TRACE(extension);
		const std::string name = std::string("models/empty/m.") + extension;
		files.AddFile(name.c_str(), "");
		Common().Clear();
		kaRenderModel *model = nullptr;
		EXPECT_NO_THROW(model = manager.FindModel(name.c_str()));
		ASSERT_NE(model, nullptr);
		EXPECT_EQ(Warnings("Couldn't load model: '" + name + "'"), 1) << Common().WarningLines();
		EXPECT_EQ(model->IsDefaultModel(), std::string(extension) != "md3");
	}
	// Comments alone hold no liquid either.
	files.AddFile("models/empty/comment.liquid", "// nothing here\n");
	Common().Clear();
	EXPECT_TRUE(manager.FindModel("models/empty/comment.liquid")->IsDefaultModel());
	EXPECT_EQ(Warnings("Couldn't load model: 'models/empty/comment.liquid'"), 1) << Common().WarningLines();
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
