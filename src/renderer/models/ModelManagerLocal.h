#pragma once

#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/cvars/CVar.h"
#include "renderer/models/ModelManager.h"

class kaRenderModelStatic;

// Read by name by the world loaders, which key their cached worlds on them.
extern kaCVar r_mergeModelSurfaces;
extern kaCVar r_slopVertex;
extern kaCVar r_slopTexCoord;
extern kaCVar r_slopNormal;

// The models the world builds in memory, held by name. No model file is ever read: CheckModel
// answers only what was added, and FindModel hands out the default model for anything else.
class kaRenderModelManagerLocal : public kaRenderModelManager {
public:
	kaRenderModelManagerLocal() = default;
	~kaRenderModelManagerLocal() override;
	kaRenderModelManagerLocal(const kaRenderModelManagerLocal &) = delete;
	kaRenderModelManagerLocal &operator=(const kaRenderModelManagerLocal &) = delete;

	void ReloadModels(bool forceAll) override;
	kaRenderModel *CheckModel(const char *modelName) override;
	kaRenderModel *FindModel(const char *modelName) override;
	void Init() override;
	// Deletes every model still held, and the default model.
	void Shutdown() override;
	void BeginLevelLoad() override;
	void EndLevelLoad() override;
	int CountPendingLevelLoads() override { return 0; }

	kaRenderModel *AllocModel() override;
	void AddModel(kaRenderModel *model) override;
	void RemoveModel(kaRenderModel *model) override;
	kaRenderModel *DefaultModel() override;
	bool ContainsModel(const kaRenderModel *model) const override;

	int NumModels() const { return static_cast<int>(held.size()); }
	// Whether CheckModel asked for the model since the last BeginLevelLoad.
	bool IsReferencedByLevel(const kaRenderModel *model) const;

private:
	static std::string Key(const char *modelName);
	kaRenderModel *Lookup(const char *modelName) const;

	// Newest last: a name added again hides the older model until the newer goes.
	std::unordered_map<std::string, std::vector<kaRenderModel *>> byName;
	std::unordered_map<const kaRenderModel *, std::string> held; // with the key it was added under
	std::unordered_set<const kaRenderModel *> referenced;
	kaRenderModelStatic *defaultModel = nullptr;
};

extern kaRenderModelManagerLocal &renderModelManagerLocal;
