#pragma once

class kaFile;
class kaRenderModel;
struct MemInfo_t;

// The registry of render models by name. The game module calls it through this table by slot,
// so the order of the operations is fixed.
class kaRenderModelManager {
public:
	virtual ~kaRenderModelManager() {}
	// Registers the commands and the built-in models.
	virtual void Init() = 0;
	// Deletes every model.
	virtual void Shutdown() = 0;
	// Clears every level-load mark; models asked for until EndLevelLoad are marked again.
	virtual void BeginLevelLoad() = 0;
	// Purges the unmarked models that can be loaded again and loads the marked ones.
	virtual void EndLevelLoad() = 0;
	// Marked models still to load.
	virtual int CountPendingLevelLoads() const = 0;
	// A new empty static model, the caller's until it is handed to AddModel.
	virtual kaRenderModel *AllocModel() = 0;
	// Deletes a model that is not registered.
	virtual void FreeModel(kaRenderModel *model) = 0;
	// The model, loading it when needed; the default cube when it cannot be had.
	virtual kaRenderModel *FindModel(const char *modelName) = 0;
	// The model, loading it when needed; null when it cannot be had.
	virtual kaRenderModel *CheckModel(const char *modelName) = 0;
	virtual bool ContainsModel(const kaRenderModel *model) const = 0;
	virtual kaRenderModel *DefaultModel() = 0;
	// Registers the model under its name; the manager owns it from then on.
	virtual void AddModel(kaRenderModel *model) = 0;
	// Unregisters the model; the caller owns it again.
	virtual void RemoveModel(kaRenderModel *model) = 0;
	// Loads again the models whose files changed, or every model when forceAll is set.
	virtual void ReloadModels(bool forceAll = false) = 0;
	// Writes the commands that preload the models in use.
	virtual void WritePrecacheCommands(kaFile *file) = 0;
	virtual void FreeModelVertexCaches() = 0;
	// Writes "<base>_models.txt" and adds the model total to mi.
	virtual void PrintMemInfo(MemInfo_t *mi) = 0;
};

// velmor-ded and the renderer module point it at their manager; velmor-test-client, which installs
// no renderer, keeps it null.
inline kaRenderModelManager *renderModelManager = nullptr;
