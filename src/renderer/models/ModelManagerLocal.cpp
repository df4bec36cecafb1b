#include "renderer/models/ModelManagerLocal.h"

#include "renderer/models/RenderModelStatic.h"
#include "renderer/world/RenderWorldLocal.h"

kaCVar r_mergeModelSurfaces("r_mergeModelSurfaces", "1", CVAR_RENDERER | CVAR_BOOL,
	"combine model surfaces with the same material");
kaCVar r_slopVertex("r_slopVertex", "0.01", CVAR_RENDERER | CVAR_FLOAT, "merge xyz coordinates this far apart");
kaCVar r_slopTexCoord("r_slopTexCoord", "0.001", CVAR_RENDERER | CVAR_FLOAT,
	"merge texture coordinates this far apart");
kaCVar r_slopNormal("r_slopNormal", "0.02", CVAR_RENDERER | CVAR_FLOAT, "merge normals that dot less than this");

// Never destroyed: its models may hold geometry whose pools go away first at exit.
kaRenderModelManagerLocal &renderModelManagerLocal = *new kaRenderModelManagerLocal;

kaRenderModelManagerLocal::~kaRenderModelManagerLocal() {
	Shutdown();
}

std::string kaRenderModelManagerLocal::Key(const char *modelName) {
	std::string key = modelName != nullptr ? modelName : "";
	for (char &c : key) {
		c = c == '\\' ? '/' : kaStr::ToLower(c);
	}
	return key;
}

kaRenderModel *kaRenderModelManagerLocal::Lookup(const char *modelName) const {
	const auto found = byName.find(Key(modelName));
	return found == byName.end() || found->second.empty() ? nullptr : found->second.back();
}

void kaRenderModelManagerLocal::ReloadModels(bool) {
	// Every model held was made in memory: there is no file to read again.
}

kaRenderModel *kaRenderModelManagerLocal::CheckModel(const char *modelName) {
	kaRenderModel *model = Lookup(modelName);
	if (model != nullptr) {
		referenced.insert(model);
	}
	return model;
}

kaRenderModel *kaRenderModelManagerLocal::FindModel(const char *modelName) {
	kaRenderModel *model = CheckModel(modelName);
	return model != nullptr ? model : DefaultModel();
}

void kaRenderModelManagerLocal::Init() {
	DefaultModel();
}

void kaRenderModelManagerLocal::Shutdown() {
	for (const auto &entry : byName) {
		for (kaRenderModel *model : entry.second) {
			R_CheckForEntityDefsUsingModel(model);
			delete model;
		}
	}
	byName.clear();
	held.clear();
	referenced.clear();
	delete defaultModel;
	defaultModel = nullptr;
}

void kaRenderModelManagerLocal::BeginLevelLoad() {
	referenced.clear();
}

void kaRenderModelManagerLocal::EndLevelLoad() {
	// Nothing is loaded from files, so nothing waits and nothing unused is purged.
}

kaRenderModel *kaRenderModelManagerLocal::AllocModel() {
	return new kaRenderModelStatic;
}

void kaRenderModelManagerLocal::AddModel(kaRenderModel *model) {
	if (model == nullptr || model == defaultModel || held.count(model) != 0) {
		return;
	}
	std::string key = Key(model->Name());
	byName[key].push_back(model);
	held.emplace(model, std::move(key));
}

void kaRenderModelManagerLocal::RemoveModel(kaRenderModel *model) {
	const auto entry = model != nullptr ? held.find(model) : held.end();
	if (entry == held.end()) {
		return;
	}
	R_CheckForEntityDefsUsingModel(model);
	referenced.erase(model);
	// Under the name it was added with, which a model renamed since no longer answers to.
	const auto named = byName.find(entry->second);
	held.erase(entry);
	if (named == byName.end()) {
		return;
	}
	std::vector<kaRenderModel *> &models = named->second;
	for (auto it = models.begin(); it != models.end(); ++it) {
		if (*it == model) {
			models.erase(it);
			break;
		}
	}
	if (models.empty()) {
		byName.erase(named);
	}
}

kaRenderModel *kaRenderModelManagerLocal::DefaultModel() {
	if (defaultModel == nullptr) {
		defaultModel = new kaRenderModelStatic;
		defaultModel->InitEmpty("_DEFAULT");
		defaultModel->MakeDefault();
	}
	return defaultModel;
}

bool kaRenderModelManagerLocal::ContainsModel(const kaRenderModel *model) const {
	return model != nullptr && held.count(model) != 0;
}

bool kaRenderModelManagerLocal::IsReferencedByLevel(const kaRenderModel *model) const {
	return referenced.count(model) != 0;
}
