#pragma once

class kaFile;
class kaRenderModel;

// The render-model manager as far as the engine and the render system reach it. velmor-ded points
// `renderModelManager` at the linked-in manager; velmor-test-client, which links no renderer, keeps
// it null.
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
};

inline kaRenderModelManager *renderModelManager = nullptr;
