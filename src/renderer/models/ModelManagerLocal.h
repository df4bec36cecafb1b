#pragma once

#include "lib/containers/HashIndex.h"
#include "lib/containers/List.h"
#include "renderer/models/ModelManager.h"

class kaCmdArgs;

// The one model registry: every model by name in a list, with a case-insensitive hash of the
// names holding positions in that list.
class kaRenderModelManagerLocal : public kaRenderModelManager {
public:
	kaRenderModelManagerLocal();
	~kaRenderModelManagerLocal() override;
	kaRenderModelManagerLocal(const kaRenderModelManagerLocal &) = delete;
	kaRenderModelManagerLocal &operator=(const kaRenderModelManagerLocal &) = delete;

	void Init() override;
	void Shutdown() override;
	void BeginLevelLoad() override;
	void EndLevelLoad() override;
	int CountPendingLevelLoads() const override;
	kaRenderModel *AllocModel() override;
	void FreeModel(kaRenderModel *model) override;
	kaRenderModel *FindModel(const char *modelName) override;
	kaRenderModel *CheckModel(const char *modelName) override;
	bool ContainsModel(const kaRenderModel *model) const override;
	kaRenderModel *DefaultModel() override { return defaultModel; }
	void AddModel(kaRenderModel *model) override;
	void RemoveModel(kaRenderModel *model) override;
	void ReloadModels(bool forceAll = false) override;
	void WritePrecacheCommands(kaFile *file) override;
	void FreeModelVertexCaches() override;
	void PrintMemInfo(MemInfo_t *mi) override;

	int NumModels() const { return models.Num(); }
	kaRenderModel *ModelAt(int index) const { return models[index]; }
	bool InsideLevelLoad() const { return insideLevelLoad; }
	// The case-insensitive hash of a model name.
	static int NameHash(const char *name);

private:
	kaRenderModel *GetModel(const char *modelName, bool createIfNotFound);
	// The registered model of that name, loaded, touched and marked as a lookup does.
	kaRenderModel *Registered(const char *canonical);
	void LinkAll();

	static void ListModels_f(const kaCmdArgs &args);
	static void PrintModel_f(const kaCmdArgs &args);
	static void ReloadModels_f(const kaCmdArgs &args);
	static void TouchModel_f(const kaCmdArgs &args);

	kaList<kaRenderModel *> models;
	kaHashIndex hash;
	kaRenderModel *defaultModel = nullptr;
	kaRenderModel *beamModel = nullptr;
	kaRenderModel *coneBeamModel = nullptr;
	kaRenderModel *spriteModel = nullptr;
	bool insideLevelLoad = false;
};

// Never destroyed: its models' geometry pools go first at exit.
extern kaRenderModelManagerLocal &localModelManager;
// The same object, for static initialisers that may run before localModelManager is bound.
kaRenderModelManagerLocal &R_LocalModelManager();
