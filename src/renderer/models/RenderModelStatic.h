#pragma once

#include "lib/containers/List.h"
#include "lib/strings/Str.h"
#include "renderer/models/Model.h"

// A model of plain triangle surfaces, made in memory by its owner (the world's area and shadow
// models). It owns its surfaces' geometry.
class kaRenderModelStatic : public kaRenderModel {
public:
	kaRenderModelStatic();
	~kaRenderModelStatic() override;
	kaRenderModelStatic(const kaRenderModelStatic &) = delete;
	kaRenderModelStatic &operator=(const kaRenderModelStatic &) = delete;

	const char *Name() const override { return name.c_str(); }
	unsigned int Timestamp() const override { return 0; }
	kaBounds Bounds(const renderEntity_s *ent = nullptr) const override;
	int NumSurfaces() const override { return surfaces.Num(); }
	const modelSurface_s *Surface(int surfaceNum) const override;

	void InitEmpty(const char *fileName) override;
	void AddSurface(modelSurface_s surface) override;
	void FinishSurfaces() override;
	int NumBaseSurfaces() const override { return surfaces.Num(); }
	bool IsDefaultModel() const override { return defaulted; }
	bool IsStaticWorldModel() const override { return isStaticWorldModel; }
	int IsDynamicModel() const override { return 0; }

	int Memory() const override;
	int LevelLoadCachePayloadType() const override { return 1; }
	// Name, sky flag, surfaces with their material names, vertexes and indexes, and the bounds.
	bool WriteLevelLoadCachePayload(kaFile &file) const override;
	bool ReadLevelLoadCachePayload(kaFile &file) override;

	void SetProcSky(bool procSky) { hasProcSky = procSky; }
	bool HasProcSky() const { return hasProcSky; }
	// Marks the model as the manager's stand-in for models it cannot have.
	void MakeDefault() { defaulted = true; }

private:
	void PurgeModel();

	kaStr name;
	kaList<modelSurface_s> surfaces;
	kaBounds bounds;
	bool defaulted = false;
	bool isStaticWorldModel = false;
	bool hasProcSky = false;
};
