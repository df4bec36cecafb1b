#pragma once

#include <cstdint>

#include "lib/containers/List.h"
#include "lib/geometry/DrawVert.h"
#include "renderer/models/RenderModelStatic.h"

class kaParser;
struct deformInfo_s;

// The largest grid a parameter file may ask for; past it the model is refused.
const int LIQUID_MAX_VERTS = 1048576;
const int LIQUID_MAX_INDEXES = 16777216;

// A water surface: a grid in the model's XY plane whose heights follow a two-buffer wave
// simulation stepped at a fixed rate, with random drops starting new ripples. Each view advances
// the simulation to its time and gets a new static model with one deformed surface.
class kaRenderModelLiquid : public kaRenderModelStatic {
public:
	kaRenderModelLiquid();
	~kaRenderModelLiquid() override;

	void InitFromFile(const char *fileName) override;
	void Reset() override;
	dynamicModel_t IsDynamicModel() const override { return DM_CONTINUOUS; }
	kaBounds Bounds(const renderEntity_s *ent = nullptr) const override;
	using kaRenderModel::InstantiateDynamicModel;
	kaRenderModel *InstantiateDynamicModel(const renderEntity_s *ent, const viewDef_s *view,
	                                       kaRenderModel *cachedModel) override;

	// Read by the tests and the benchmark, which drive the simulation directly.
	int VertsX() const { return verts_x; }
	int VertsY() const { return verts_y; }
	float SpacingX() const { return spacing_x; }
	float SpacingY() const { return spacing_y; }
	int StepMsec() const { return stepMsec; }
	int SimTime() const { return simTime; }
	int LiquidType() const { return liquid_type; }
	float DropDelay() const { return drop_delay; }
	const float *CurrentHeights() const { return currentHeights; }
	const float *PreviousHeights() const { return previousHeights; }
	const deformInfo_s *DeformInfo() const { return deformInfo; }
	const kaMaterial *Shader() const { return shader; }
	void Update();
	// A negative x or y is drawn from the generator.
	void WaterDrop(int x, int y, float *buffer);
	// Below n, advancing the generator; 0 for n = 0 without advancing it.
	int DrawBelow(int n);

private:
	void SetDefaultParameters();
	// False after the parser's warning for a rejected parameter.
	bool ParseParameters(kaParser &parser, float &size_x, float &size_y);
	void BuildGrid(float size_x, float size_y);
	void FreeGrid();
	modelSurface_s GenerateSurface(float lerp);

	int verts_x;
	int verts_y;
	float spacing_x;
	float spacing_y;
	int simTime;
	int liquid_type;
	int stepMsec;
	int seed;
	int dropRandom;
	const kaMaterial *shader;
	deformInfo_s *deformInfo;
	float density;
	float drop_height;
	int drop_radius;
	float drop_delay;
	kaList<float> heightBuffers;
	float *currentHeights;
	float *previousHeights;
	kaList<kaDrawVert> gridVerts;
	int nextDropAt;
};
