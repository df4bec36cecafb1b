#pragma once

class kaFile;
class kaRenderModel;

// The render-model manager as far as the engine framework reaches it. The server loads no render
// models: `renderModelManager` stays null there.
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
};

inline kaRenderModelManager *renderModelManager = nullptr;
