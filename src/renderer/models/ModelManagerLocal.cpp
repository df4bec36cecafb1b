/*
 * Keeps the render models in a list, found by name through a hash of list positions, and loads,
 * purges and reloads them. A lookup asks the registry first, then for some source formats an MD5R
 * companion, then the named file; a new model enters list and hash together through AddModel.
 * Lookups also set a level-load mark: BeginLevelLoad clears the marks, the new level's lookups set
 * them again, and EndLevelLoad purges unmarked models before it loads marked ones. Init adds the
 * default model first, and ReloadModels relies on finding it at position 0.
 */
#include "renderer/models/ModelManagerLocal.h"

#include <memory>
#include <vector>

#include "collision/CollisionModelManager.h"
#include "engine/common/Common.h"
#include "engine/common/Exception.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/cvars/CmdSystem.h"
#include "engine/files/File.h"
#include "engine/files/FileSystem.h"
#include "engine/frame/MemInfo.h"
#include "engine/session/Session.h"
#include "lib/Lib.h"
#include "lib/text/CmdArgs.h"
#include "platform/Sys.h"
#include "renderer/models/RenderModelBeam.h"
#include "renderer/models/RenderModelLiquid.h"
#include "renderer/models/RenderModelPrt.h"
#include "renderer/models/RenderModelSprite.h"
#include "renderer/models/formats/RenderModelMD3.h"
#include "renderer/models/md5/RenderModelMD5.h"
#include "renderer/models/md5r/RenderModelMD5R.h"
#include "renderer/models/RenderModelStatic.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/world/view/FrameData.h"
#include "renderer/world/RenderWorldLocal.h"

// Never destroyed: its models may hold geometry whose pools go away first at exit. Made on first
// use, so static initialisers of other files that point at it find it whatever the link order.
kaRenderModelManagerLocal &R_LocalModelManager() {
	static kaRenderModelManagerLocal *manager = new kaRenderModelManagerLocal;
	return *manager;
}

kaRenderModelManagerLocal &localModelManager = R_LocalModelManager();

namespace {

// The starting size only: AddModel multiplies the bucket count by four when the table is crowded,
// so it goes from 1024 to 4096 and on.
const int MODEL_HASH_BUCKETS = 1024;

// The models are only ever ones the manager made or was handed: all derive from the static model.
kaRenderModelStatic *AsStaticModel(kaRenderModel *model) {
	// The cast gives null for a model of another class, and the callers here test for that before
	// they use the result.
	return dynamic_cast<kaRenderModelStatic *>(model);
}

// Without a cvar system each switch reads as 0, so GetModel still looks for MD5R companions but
// does not probe for their binary form.
int ModelManagerCVarInt(const char *cvarName) {
	return cvarSystem != nullptr ? cvarSystem->GetCVarInteger(cvarName) : 0;
}

// Purging a model first drops what every world derived from it.
void PurgeRegisteredModel(kaRenderModel *model) {
	// The references must go while the model still has its data, so this call stays ahead of
	// PurgeModel.
	R_CheckForEntityDefsUsingModel(model);
	model->PurgeModel();
}

// Tests by opening the file and closing it again, which costs a file open per call; with no file
// system nothing exists.
bool ModelFileExists(const char *name) {
	if (fileSystem == nullptr) {
		return false;
	}
	kaFile *file = fileSystem->OpenFileRead(name);
	if (file == nullptr) {
		return false;
	}
	fileSystem->CloseFile(file);
	return true;
}

// A damaged model file is reported with its reader's reason and becomes the default cube: the map
// goes on, on the server as on the client, whichever reader failed.
template <typename Load> void LoadRecoverably(kaRenderModel &model, const char *fileName, Load load) {
	// The name is copied because the caller's pointer may belong to the model, and the warning
	// needs it after the load has changed that model.
	const kaStr file = fileName != nullptr ? fileName : "";
	try {
		// Lives only inside the try block: it is destroyed before the handler runs, so making the
		// default cube is outside its scope.
		kaRecoverableLibErrors recover;
		load();
	} catch (const kaException &error) {
		common->Warning("Couldn't load model: '%s': %s", file.c_str(), error.GetError());
		if (kaRenderModelStatic *stat = AsStaticModel(&model)) {
			// A loader may have made the cube itself before it threw; it is not built a second
			// time.
			if (!stat->IsDefaultModel()) {
				stat->MakeDefaultModel();
			}
		}
	}
}

void InitModelFromFile(kaRenderModel &model, const char *fileName) {
	LoadRecoverably(model, fileName, [&]() { model.InitFromFile(fileName); });
}

// For a model that is already registered: it loads again by its own name, in place, so pointers
// held to it stay valid.
void LoadRegisteredModel(kaRenderModel &model) {
	const kaStr file = model.Name();
	LoadRecoverably(model, file.c_str(), [&]() { model.LoadModel(); });
}

} // namespace

// With the manager, so the renderer module, which carries no command system, has it too.
void kaCmdSystem::ArgCompletion_ModelName(const kaCmdArgs &args, void (*callback)(const char *s)) {
	// The list of extensions ends with a null. The cast matters because a variadic call does not
	// convert a bare 0 or NULL to a pointer.
	cmdSystem->ArgCompletion_FolderExtension(args, callback, "models/", 0, ".lwo", ".ase", ".md5mesh", ".ma",
	                                         static_cast<const char *>(nullptr));
}

kaRenderModelManagerLocal::kaRenderModelManagerLocal() : hash(MODEL_HASH_BUCKETS, MODEL_HASH_BUCKETS) {
	models.SetGrowthStep(16);
}

kaRenderModelManagerLocal::~kaRenderModelManagerLocal() {
	hash.Free();
	models.Clear();
}

// Weights each lower-cased character by its position plus 119, so order counts: "ab" gives 97*119
// + 98*120 = 23303 and "ba" gives 23302, while "AB" equals "ab". Names that kaStr::Icmp calls
// equal must hash alike, or Registered would search the wrong chain.
int kaRenderModelManagerLocal::NameHash(const char *name) {
	int value = 0;
	for (int i = 0; name[i] != '\0'; i++) {
		value += kaStr::ToLower(name[i]) * (i + 119);
	}
	return value;
}

// Rebuilds the hash from the list, which is the authority; needed after the table is resized,
// since the old links are gone.
void kaRenderModelManagerLocal::LinkAll() {
	hash.Clear();
	for (int i = 0; i < models.Num(); i++) {
		hash.Link(NameHash(models[i]->Name()), i);
	}
}

void kaRenderModelManagerLocal::Init() {
	if (cmdSystem != nullptr) {
		cmdSystem->AddCommand("listModels", ListModels_f, CMD_FL_RENDERER, "lists all models");
		cmdSystem->AddCommand("printModel", PrintModel_f, CMD_FL_RENDERER, "prints model info",
		                      kaCmdSystem::ArgCompletion_ModelName);
		cmdSystem->AddCommand("reloadModels", ReloadModels_f, CMD_FL_RENDERER | CMD_FL_CHEAT, "reloads models");
		cmdSystem->AddCommand("touchModel", TouchModel_f, CMD_FL_RENDERER, "touches a model",
		                      kaCmdSystem::ArgCompletion_ModelName);
	}
	insideLevelLoad = false;
	if (defaultModel != nullptr) {
		return; // a second Init keeps the built-ins it made
	}

	// Must be the first model added: ReloadModels starts at position 1 to leave this one alone.
	kaRenderModelStatic *model = new kaRenderModelStatic;
	model->InitEmpty("_DEFAULT");
	model->MakeDefaultModel();
	model->SetLevelLoadReferenced(true);
	defaultModel = model;
	AddModel(model);

	kaRenderModel *beam = new kaRenderModelBeam;
	beam->InitEmpty("_BEAM");
	beam->SetLevelLoadReferenced(true);
	beamModel = beam;
	AddModel(beam);

	kaRenderModel *coneBeam = new kaRenderModelConeBeam;
	coneBeam->InitEmpty("_CONEBEAM");
	coneBeam->SetLevelLoadReferenced(true);
	coneBeamModel = coneBeam;
	AddModel(coneBeam);

	kaRenderModel *sprite = new kaRenderModelSprite;
	sprite->InitEmpty("_SPRITE");
	sprite->SetLevelLoadReferenced(true);
	spriteModel = sprite;
	AddModel(sprite);
}

// Deletes the models and then forgets the built-in pointers; with defaultModel null again, a later
// Init makes a new set instead of returning early.
void kaRenderModelManagerLocal::Shutdown() {
	for (int i = 0; i < models.Num(); i++) {
		delete models[i];
	}
	models.Clear();
	hash.Free();
	defaultModel = beamModel = coneBeamModel = spriteModel = nullptr;
}

// Finds a model by name in any case and readies it for use. One that is held but purged is loaded
// here, so a hit can read files and, on damage, return the default cube in the same object.
kaRenderModel *kaRenderModelManagerLocal::Registered(const char *canonical) {
	const int key = NameHash(canonical);
	for (int i = hash.FirstInBucket(key); i != -1; i = hash.NextInChain(i)) {
		if (i >= models.Num()) {
			break;
		}
		kaRenderModel *model = models[i];
		if (kaStr::Icmp(model->Name(), canonical) != 0) {
			continue;
		}
		// Data that is already loaded is touched only on the first lookup within a level load: the
		// mark set below makes later lookups skip it.
		if (!model->IsLoaded()) {
			LoadRegisteredModel(*model);
		} else if (insideLevelLoad && !model->IsLevelLoadReferenced()) {
			model->TouchData();
		}
		model->SetLevelLoadReferenced(true);
		return model;
	}
	return nullptr;
}

// The common path of FindModel and CheckModel. With createIfNotFound false, a newly loaded model
// that ends as the default cube is discarded and null returned; with true it is registered, so the
// next lookup of that name stops at the registry.
kaRenderModel *kaRenderModelManagerLocal::GetModel(const char *modelName, bool createIfNotFound) {
	if (modelName == nullptr || modelName[0] == '\0') {
		return nullptr;
	}
	// The registry hashes and compares without case, so a model already held is found without a copy.
	if (kaRenderModel *found = Registered(modelName)) {
		return found;
	}
	kaStr canonical = modelName;
	canonical.ToLower();

	kaStr extension;
	canonical.ExtractFileExtension(extension);

	// Held until it is registered: a loader's recoverable error must not leak it.
	std::unique_ptr<kaRenderModel> model;

	if (extension == "ase" || extension == "lwo" || extension == "flt" || extension == "md5mesh") {
		// The companion's name comes from the source's: "models/crate.lwo" looks for
		// "models/crate_static.md5r", and "models/guard.md5mesh" for "models/guard.md5r".
		const int dot = canonical.Find('.');
		kaStr companion = dot >= 0 ? canonical.Mid(0, dot) : canonical;
		if (extension != "md5mesh") {
			companion += "_static";
		}
		companion += ".md5r";
		// A companion already registered serves the source name too, so two names can lead to one
		// model.
		if (kaRenderModel *found = Registered(companion.c_str())) {
			return found;
		}
		if (ModelManagerCVarInt("r_forceConvertMD5R") == 0) {
			bool exists = false;
			if (ModelManagerCVarInt("com_binaryRead") != 0) {
				// Probes for "crate_static.md5rc" before "crate_static.md5r"; either is enough,
				// and InitFromFile gets the name without the "c" in both cases.
				exists = ModelFileExists((companion + "c").c_str());
			}
			if (!exists) {
				exists = ModelFileExists(companion.c_str());
			}
			if (exists) {
				// An export under the save path that was cut or damaged later must not stop every
				// start: it is reported and the source is loaded instead.
				try {
					kaRecoverableLibErrors recover;
					model.reset(new moRenderModelMD5R);
					model->InitFromFile(companion.c_str());
				} catch (const kaException &error) {
					common->Warning("kaRenderModelManager::GetModel: MD5R companion '%s' is damaged: %s; loading "
					                "'%s' instead",
					                companion.c_str(), error.GetError(), modelName);
					// Drops the half-read model, so the test for null below falls through to the
					// source file.
					model.reset();
				}
			}
		}
	}

	// Still null unless a companion was read, so a good companion means the source is not opened
	// at all.
	if (model == nullptr) {
		if (extension.Icmp("ase") == 0 || extension.Icmp("lwo") == 0 || extension.Icmp("flt") == 0) {
			std::unique_ptr<kaRenderModelStatic> source(new kaRenderModelStatic);
			InitModelFromFile(*source, modelName);
			if (!source->IsDefaultModel()) {
				R_DisableUnavailableMD5RCVar(&r_convertStaticToMD5R, "the moRenderModelMD5R runtime");
				if (r_convertStaticToMD5R.GetBool()) {
					std::unique_ptr<moRenderModelMD5R> packed(new moRenderModelMD5R);
					if (packed->InitFromStaticModel(*source, MD5R_SOURCE_STATIC)) {
						// The collision model is taken while the static source still exists; the
						// reset below deletes that source and puts the packed model in its place.
						if (collisionModelManager != nullptr) {
							collisionModelManager->ExtractCollisionModel(source.get(), source->Name());
						}
						source.reset(packed.release());
					} else {
						// The unpacked source stays in use when the conversion fails, so the
						// caller still gets a model.
						common->Warning("Failed to convert the static model '%s' to an MD5R", source->Name());
					}
				}
			}
			model = std::move(source);
		} else if (extension.Icmp("ma") == 0) {
			model.reset(new kaRenderModelStatic);
			InitModelFromFile(*model, modelName);
		} else if (extension.Icmp("md5mesh") == 0) {
			std::unique_ptr<kaRenderModelMD5> source(new kaRenderModelMD5);
			InitModelFromFile(*source, modelName);
			// Held as the static base class so that either the MD5 or its packed form fits. The
			// downcast below is sound because the MD5 is still the object held there. A dedicated
			// server keeps the MD5 unconverted.
			std::unique_ptr<kaRenderModelStatic> result(source.release());
			if (!result->IsDefaultModel() && ModelManagerCVarInt("net_serverDedicated") == 0) {
				R_DisableUnavailableMD5RCVar(&r_convertMD5toMD5R, "the moRenderModelMD5R runtime");
				if (r_convertMD5toMD5R.GetBool()) {
					std::unique_ptr<moRenderModelMD5R> packed(new moRenderModelMD5R);
					if (packed->InitFromMD5Model(*static_cast<kaRenderModelMD5 *>(result.get()))) {
						result.reset(packed.release());
					} else {
						common->Warning("Failed to convert the MD5 '%s' to an MD5R", result->Name());
					}
				}
			}
			model = std::move(result);
		} else if (extension.Icmp("md5r") == 0) {
			model.reset(new moRenderModelMD5R);
			InitModelFromFile(*model, modelName);
		} else if (extension.Icmp("md3") == 0) {
			model.reset(new kaRenderModelMD3);
			InitModelFromFile(*model, modelName);
		} else if (extension.Icmp("prt") == 0) {
			model.reset(new kaRenderModelPrt);
			InitModelFromFile(*model, modelName);
		} else if (extension.Icmp("liquid") == 0) {
			model.reset(new kaRenderModelLiquid);
			InitModelFromFile(*model, modelName);
		} else {
			// A name without an extension is not reported; FindModel quietly registers a default
			// cube for it.
			if (extension.Length() != 0) {
				common->Warning("unknown model type '%s'", canonical.c_str());
			}
			if (!createIfNotFound) {
				return nullptr;
			}
			std::unique_ptr<kaRenderModelStatic> made(new kaRenderModelStatic);
			made->InitEmpty(modelName);
			made->MakeDefaultModel();
			model = std::move(made);
		}
	}

	model->SetLevelLoadReferenced(true);
	// The unique_ptr deletes the cube on this return, so a failed CheckModel leaves nothing
	// registered and a repeated call tries the file again.
	if (!createIfNotFound && model->IsDefaultModel()) {
		return nullptr;
	}
	kaRenderModel *result = model.release();
	AddModel(result);
	return result;
}

kaRenderModel *kaRenderModelManagerLocal::FindModel(const char *modelName) {
	return GetModel(modelName, true);
}

kaRenderModel *kaRenderModelManagerLocal::CheckModel(const char *modelName) {
	return GetModel(modelName, false);
}

// Compares pointers without reading through the one given, so it can be asked about a model that
// may already be deleted.
bool kaRenderModelManagerLocal::ContainsModel(const kaRenderModel *model) const {
	if (model == nullptr) {
		return false;
	}
	for (int i = 0; i < models.Num(); i++) {
		if (models[i] == model) {
			return true;
		}
	}
	return false;
}

kaRenderModel *kaRenderModelManagerLocal::AllocModel() {
	return new kaRenderModelStatic;
}

// Does not touch the list or hash: a registered model has to go through RemoveModel first, or the
// registry would keep a dangling pointer. The built-ins are refused because the manager holds
// pointers to them.
void kaRenderModelManagerLocal::FreeModel(kaRenderModel *model) {
	if (model == nullptr) {
		return;
	}
	if (AsStaticModel(model) == nullptr) {
		common->Error("kaRenderModelManager::FreeModel: model '%s' is not a static model", model->Name());
	}
	if (model == defaultModel) {
		common->Error("kaRenderModelManager::FreeModel: can't free the default model");
	}
	if (model == beamModel || model == coneBeamModel) {
		common->Error("kaRenderModelManager::FreeModel: can't free the beam model");
	}
	if (model == spriteModel) {
		common->Error("kaRenderModelManager::FreeModel: can't free the sprite model");
	}
	R_CheckForEntityDefsUsingModel(model);
	delete model;
}

// Takes ownership without looking for an existing model of the same name; a duplicate gets its own
// entry, and a lookup returns whichever its chain reaches first.
void kaRenderModelManagerLocal::AddModel(kaRenderModel *model) {
	if (model == nullptr) {
		return;
	}
	// Past two names a bucket the table grows, so thousands of models still find in constant time.
	if (hash.Crowded(models.Num() + 1)) {
		// Resizing loses the links, so the models already listed are linked again before the new
		// one is appended.
		hash.Reset(hash.GetHashSize() * 4, hash.GetIndexSize());
		LinkAll();
	}
	hash.ReserveFor(models.Num());
	hash.Link(NameHash(model->Name()), models.Append(model));
}

// The chain is found from the current name, so a model must not be renamed while registered. Hash
// entries are list positions, which is why they are renumbered along with the removal.
void kaRenderModelManagerLocal::RemoveModel(kaRenderModel *model) {
	const int index = models.FindIndex(model);
	if (index < 0) {
		return;
	}
	hash.UnlinkAndRenumber(NameHash(model->Name()), index);
	models.RemoveIndex(index);
}

int kaRenderModelManagerLocal::CountPendingLevelLoads() const {
	int pending = 0;
	for (int i = 0; i < models.Num(); i++) {
		kaRenderModel *model = models[i];
		// The same test as the loading loop of EndLevelLoad, so that the count matches the work
		// left; change them together.
		if (model->IsLevelLoadReferenced() && !model->IsLoaded() && model->IsReloadable()) {
			pending++;
		}
	}
	return pending;
}

void kaRenderModelManagerLocal::BeginLevelLoad() {
	insideLevelLoad = true;
	const bool refused = fileSystem != nullptr && !fileSystem->GeneratedCacheReadsEnabled(GENERATED_CACHE_MODELS);
	const bool purgeAll = ModelManagerCVarInt("com_purgeAll") != 0;

	int decodedPurged = 0;
	for (int i = 0; i < models.Num(); i++) {
		kaRenderModel *model = models[i];
		kaRenderModelStatic *staticModel = AsStaticModel(model);
		// While cache reads are refused, a model decoded from the cache is purged even if it is
		// not reloadable; others need com_purgeAll as well as being reloadable. The count printed
		// later covers the decoded ones only.
		if (staticModel != nullptr && refused) {
			const bool decoded = staticModel->DecodedFromGeneratedCache();
			if (decoded || (purgeAll && model->IsReloadable())) {
				PurgeRegisteredModel(model);
			}
			if (decoded) {
				decodedPurged++;
			}
		} else if (purgeAll && model->IsReloadable()) {
			PurgeRegisteredModel(model);
		}
		// Kept models start the new level afresh: the liquid's simulation runs on the old level's clock.
		model->Reset();
		// Built-in models lose their mark here too; what keeps a model through EndLevelLoad
		// without one is not being reloadable.
		model->SetLevelLoadReferenced(false);
	}
	if (decodedPurged > 0) {
		common->Printf("%i models decoded from the generated cache purged: generated-cache reads are refused\n",
		               decodedPurged);
	}
	R_PurgeTriSurfData(frameData);
}

void kaRenderModelManagerLocal::EndLevelLoad() {
	common->Printf("----- kaRenderModelManagerLocal::EndLevelLoad -----\n");
	const int start = Sys_Milliseconds();
	insideLevelLoad = false;

	int purgeCount = 0;
	int keepCount = 0;
	for (int i = 0; i < models.Num(); i++) {
		kaRenderModel *model = models[i];
		// Purging finishes before any loading starts, so the old level's data does not add to the
		// new level's peak. The kept count also includes marked models that are not loaded yet.
		if (!model->IsLevelLoadReferenced() && model->IsLoaded() && model->IsReloadable()) {
			purgeCount++;
			PurgeRegisteredModel(model);
		} else {
			keepCount++;
		}
	}
	R_PurgeTriSurfData(frameData);

	int loadCount = 0;
	for (int i = 0; i < models.Num(); i++) {
		kaRenderModel *model = models[i];
		if (model->IsLevelLoadReferenced() && !model->IsLoaded() && model->IsReloadable()) {
			loadCount++;
			LoadRegisteredModel(*model);
			if (session != nullptr) {
				session->AdvanceLoadingAssetQueue(1);
				// True on each sixteenth load: with 40 models to load the pacifier is updated
				// twice, after 16 and after 32.
				if ((loadCount & 15) == 0) {
					session->PacifierUpdate();
				}
			}
		}
	}

	common->Printf("%5i models purged from previous level, ", purgeCount);
	common->Printf("%5i models kept.\n", keepCount);
	if (loadCount > 0) {
		common->Printf("%5i new models loaded in %5.1f seconds\n", loadCount, (Sys_Milliseconds() - start) * 0.001);
	}
	common->Printf("---------------------------------------------------\n");
}

void kaRenderModelManagerLocal::ReloadModels(bool forceAll) {
	common->Printf(forceAll ? "Reloading all model files...\n" : "Checking for changed model files...\n");
	R_FreeDerivedData();

	// Every world gets its references back, whatever a reload raised.
	struct WorldReferences {
		~WorldReferences() { R_ReCreateWorldReferences(); }
	} recreate;

	for (int i = 1; i < models.Num(); i++) {
		kaRenderModel *model = models[i];
		if (!model->IsReloadable()) {
			continue;
		}
		if (!forceAll) {
			long stamp = -1;
			if (fileSystem != nullptr) {
				// The null buffer asks for the time stamp alone. A stamp of -1 means there is no
				// file to compare, and the model stays as it is.
				fileSystem->ReadFile(model->Name(), nullptr, &stamp);
			}
			const int64_t current = model->Timestamp();
			if (stamp == -1) {
				continue;
			}
			// Normally only a newer file counts: stamp 200 against 100 reloads, 100 against 200
			// does not. If either value is below -1, order means nothing and any difference
			// counts, so -5 against 100 reloads.
			const bool changed = (stamp < -1 || current < -1) ? stamp != current : stamp > current;
			if (!changed) {
				continue;
			}
		}
		common->DPrintf("reloading %s.\n", model->Name());
		LoadRegisteredModel(*model);
	}
}

// Prints the lines to the console as well, so a null file is allowed and gives a listing only.
void kaRenderModelManagerLocal::WritePrecacheCommands(kaFile *file) {
	for (int i = 0; i < models.Num(); i++) {
		kaRenderModel *model = models[i];
		if (!model->IsReloadable()) {
			continue;
		}
		// A map names its models, and the lines are run later.
		kaStr line;
		if (!CmdArgs_QuotedCommandLine(line, "touchModel", model->Name())) {
			continue;
		}
		common->Printf("%s", line.c_str());
		if (file != nullptr) {
			file->Printf("%s", line.c_str());
		}
	}
}

void kaRenderModelManagerLocal::FreeModelVertexCaches() {
	for (int i = 0; i < models.Num(); i++) {
		models[i]->FreeVertexCache();
	}
}

void kaRenderModelManagerLocal::PrintMemInfo(MemInfo_t *mi) {
	if (mi == nullptr || fileSystem == nullptr) {
		return;
	}
	kaFile *file = fileSystem->OpenFileWrite((mi->filebase + "_models.txt").c_str());
	// On this return modelAssetsTotal keeps its earlier value, since the total is stored only
	// after the list is written.
	if (file == nullptr) {
		return;
	}

	// Sorted once by memory, largest first, keeping the list order between equals.
	const int count = models.Num();
	std::vector<int> order(static_cast<size_t>(count));
	std::vector<int> memory(static_cast<size_t>(count));
	for (int i = 0; i < count; i++) {
		order[static_cast<size_t>(i)] = i;
		// Memory() is read once per model, so the sort compares fixed values. Sizes 10, 40, 40
		// give the order 1, 2, 0.
		memory[static_cast<size_t>(i)] = models[i]->Memory();
	}
	std::stable_sort(order.begin(), order.end(),
	                 [&memory](int a, int b) { return memory[static_cast<size_t>(a)] > memory[static_cast<size_t>(b)]; });

	int64_t total = 0;
	for (int index : order) {
		kaRenderModel *model = models[index];
		if (!model->IsLoaded()) {
			continue;
		}
		const int mem = memory[static_cast<size_t>(index)];
		total += mem;
		file->Printf("%s %s\n", kaStr::FormatNumber(mem).c_str(), model->Name());
	}
	// The sum is kept in 64 bits and capped for the int field: 3000000000 becomes 2147483647
	// instead of a negative number.
	const int totalBytes = total > 0x7fffffff ? 0x7fffffff : static_cast<int>(total);
	mi->modelAssetsTotal = totalBytes;
	file->Printf("\nTotal model bytes allocated: %s\n", kaStr::FormatNumber(totalBytes).c_str());
	fileSystem->CloseFile(file);
}

void kaRenderModelManagerLocal::ListModels_f(const kaCmdArgs &) {
	kaRenderModelManagerLocal &manager = localModelManager;
	int64_t totalMem = 0;
	int inUse = 0;
	common->Printf(" mem   srf verts tris\n");
	common->Printf(" ---   --- ----- ----\n");
	for (int i = 0; i < manager.models.Num(); i++) {
		kaRenderModel *model = manager.models[i];
		if (!model->IsLoaded()) {
			continue;
		}
		model->List();
		totalMem += model->Memory();
		inUse++;
	}
	common->Printf(" ---   --- ----- ----\n");
	common->Printf(" mem   srf verts tris\n");
	common->Printf("%i loaded models\n", inUse);
	common->Printf("total memory: %4.1fM\n", static_cast<double>(totalMem) / (1024.0 * 1024.0));
}

void kaRenderModelManagerLocal::PrintModel_f(const kaCmdArgs &args) {
	if (args.Argc() != 2) {
		common->Printf("usage: printModel <modelName>\n");
		return;
	}
	// Not a plain query: a model that is not held yet is loaded, registered and marked by this
	// lookup.
	kaRenderModel *model = localModelManager.CheckModel(args.Argv(1));
	if (model == nullptr) {
		common->Printf("model \"%s\" not found\n", args.Argv(1));
		return;
	}
	model->Print();
}

void kaRenderModelManagerLocal::ReloadModels_f(const kaCmdArgs &args) {
	// Only the word "all", in any case, forces every reloadable model; otherwise file stamps
	// decide.
	localModelManager.ReloadModels(kaStr::Icmp(args.Argv(1), "all") == 0);
}

void kaRenderModelManagerLocal::TouchModel_f(const kaCmdArgs &args) {
	const char *model = args.Argv(1);
	if (model == nullptr || model[0] == '\0') {
		common->Printf("usage: touchModel <modelName>\n");
		return;
	}
	common->Printf("touchModel %s\n", model);
	if (session != nullptr) {
		session->UpdateScreen(true);
	}
	// The lookup does the work: it loads, registers and marks the model, so one touched during a
	// level load survives EndLevelLoad.
	if (localModelManager.CheckModel(model) == nullptr) {
		common->Printf("...not found\n");
	}
}
