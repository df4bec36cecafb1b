#pragma once

class kaFile;
class kaRenderModel;

// The render-model manager as far as the engine and the render system reach it. velmor-ded and the
// renderer module point `renderModelManager` at their manager; velmor-test-client, which installs
// no renderer, keeps it null.
class kaRenderModelManager {
public:
	virtual ~kaRenderModelManager() {}
	// Reloads the models whose files changed, or every model when forceAll is set.
	virtual void ReloadModels(bool forceAll) = 0;
	// The model when it is known, without making a default.
	virtual kaRenderModel *CheckModel(const char *modelName) = 0;
	// The model, loading it when needed.
	virtual kaRenderModel *FindModel(const char *modelName) = 0;
	// Writes the commands that preload the models in use.
	virtual void WritePrecacheCommands(kaFile * /*file*/) {}
	virtual void Init() = 0;
	virtual void Shutdown() = 0;
	virtual void BeginLevelLoad() = 0;
	virtual void EndLevelLoad() = 0;
	// Models still to load for the level.
	virtual int CountPendingLevelLoads() = 0;

	// A new empty static model, the caller's until it is handed to AddModel.
	virtual kaRenderModel *AllocModel() { return nullptr; }
	// Registers the model under its name; the manager owns it from then on.
	virtual void AddModel(kaRenderModel * /*model*/) {}
	// Unregisters the model; the caller owns it again.
	virtual void RemoveModel(kaRenderModel * /*model*/) {}
	// What FindModel hands out for a model that cannot be had.
	virtual kaRenderModel *DefaultModel() { return nullptr; }
	virtual bool ContainsModel(const kaRenderModel * /*model*/) const { return false; }
};

inline kaRenderModelManager *renderModelManager = nullptr;
