#pragma once

#include <cstdint>

#include "renderer/modern/plan/DrawPlan.h"

struct viewDef_s;

/*
	The submit plan: the draw plan's entries as self-contained commands (program, buffers and
	offsets, index source, uniform locations, the seven material textures, matrices, state bits,
	scissor, screen and depth bounds) with the classification the sort and the passes read. Runs of
	reorderable commands are then sorted into state buckets. Commands point into the draw plan and
	the scene packet frame, so they are valid only while both live. Render thread only: the sort's
	scratch arrays are shared by every plan, so one plan is sorted at a time.
*/

const int MODERN_GL_SUBMIT_PLAN_MAX_COMMANDS = 4096;
const int MODERN_GL_SUBMIT_PLAN_STATUS = 96;
const int MODERN_GL_SUBMIT_TEXTURE_SLOTS = 7;

struct modernGLSubmitCommand_s {
	const modernGLDrawPlanEntry_s *entry;
	const materialResourceTableRecord_s *materialRecord; // may be null
	const viewDef_s *view;
	int32_t passCategory;
	int32_t pipeline;
	int32_t programKind;
	uint32_t program;
	uint32_t vertexBuffer;
	uint32_t indexBuffer; // 0 unless drawn from the index cache
	const int *uploadIndexes; // the CPU indexes when they are uploaded for this draw
	int32_t vertexOffset;
	int32_t indexOffset;
	int32_t indexBytes;
	int32_t uModelViewProjection;
	int32_t uModelViewMatrix;
	int32_t uDebugColor;
	int32_t uLocalParams;
	int32_t uPBRIBL;
	int32_t uBakedGrid;
	int32_t uMainTexture;
	int32_t uNormalTexture;
	int32_t uSpecularTexture;
	int32_t uEmissiveTexture;
	int32_t uMetallicTexture;
	int32_t uRoughnessTexture;
	int32_t uAOTexture;
	int32_t uTextureIndices;
	int32_t uTextureTableMode;
	int32_t uMaterialFlags;
	int32_t uMaterialEnhancement;
	int32_t uDrawRecordMode;
	int32_t uDrawRecordCount;
	int32_t vertexStride;
	int32_t indexType;
	int32_t numIndexes;
	int32_t numVerts;
	int32_t materialRecordIndex;
	int32_t materialTableIndex;
	int32_t geometryRecordIndex;
	int32_t instanceRecordIndex;
	uint32_t textureHandles[MODERN_GL_SUBMIT_TEXTURE_SLOTS];
	int32_t textureTableIndexes[MODERN_GL_SUBMIT_TEXTURE_SLOTS];
	uint32_t boundTextureMask;
	int32_t blendMode;
	int32_t cullMode;
	int32_t alphaTestRegister;
	int32_t insertionIndex;
	int32_t bucketIndex;
	int32_t stateBits; // low 8 bits the cull value, 0x100 two-sided, 0x200 back sides, 0x400 mirrored
	int32_t materialId;
	float modelViewMatrix[16];
	float modelViewProjectionMatrix[16];
	float modelDepthHack;
	int32_t scissor[4];
	int32_t lightScissor[4]; // read only with hasLightScissor
	int32_t screenBounds[4];
	float depthBounds[2];
	bool indexed;
	bool indexUpload;
	bool twoSided;
	bool backsides;
	bool weaponDepthHack;
	bool mirrored;
	bool boundsComputed;
	bool boundsCandidate;
	bool frustumCulled;
	bool screenBoundsValid;
	bool crossesNearPlane;
	bool gpuCullable;
	bool complexDraw;
	bool shadowPass;
	bool sortEligible;
	bool decalTransparent;
	bool alphaTested;
	bool alphaTestOrPerforated;
	bool hasLightScissor;
	bool directTextures; // the program reads the table's chosen maps on units 0-3, not by index
};

struct modernGLSubmitPlanStats_s {
	bool started;
	bool ready;
	bool overflow;
	int32_t sourceEntries;
	int32_t commands;
	int32_t fallbacks;
	int32_t depthCommands;
	int32_t materialCommands;
	int32_t indexedCommands;
	int32_t nonIndexedCommands;
	int32_t invalidSources;
	int32_t earlyGeometryFallbacks;
	int32_t missingVertexBuffers;
	int32_t missingIndexSources;
	int32_t zeroBufferNames;
	int32_t cachedIndexCommands;
	int32_t uploadIndexCommands;
	int32_t programChanges;
	int32_t vertexBufferChanges;
	int32_t indexBufferChanges;
	int32_t scissorChanges;
	int32_t materialChanges;
	int32_t sortEligible;
	int32_t sortLocked;
	int32_t sortSpans;
	int32_t sortBuckets;
	int32_t sortMoved;
	int32_t stateBucketsBefore;
	int32_t stateBucketsAfter;
	int32_t sortSaved;
	int32_t programSaved;
	int32_t materialSaved;
	int32_t vboSaved;
	int32_t recordedCommands;
	int32_t recordedCommandsValid;
	int32_t highestGLSL;
	char status[MODERN_GL_SUBMIT_PLAN_STATUS];
};

class kaModernGLSubmitPlan {
public:
	kaModernGLSubmitPlan();

	void Clear();
	bool Build(const kaModernGLDrawPlan &plan);
	bool AddCommand(const modernGLDrawPlanEntry_s &entry);

	int NumCommands() const { return numCommands; }
	const modernGLSubmitCommand_s &Command(int index) const { return commands[index]; }
	const modernGLSubmitPlanStats_s &Stats() const { return stats; }

private:
	modernGLSubmitCommand_s commands[MODERN_GL_SUBMIT_PLAN_MAX_COMMANDS];
	modernGLSubmitPlanStats_s stats;
	int32_t numCommands;
};

void R_ModernGLSubmitCommand_BuildModelViewProjection(modernGLSubmitCommand_s &command);
// Classifies a command of the scene category by world bounds (x1, y1, z1, x2, y2, z2) as AddCommand
// does: shadow pass, frustum candidate, and for a candidate its frustum cull, screen and depth bounds.
void R_ModernGLSubmitCommand_ClassifyBounds(modernGLSubmitCommand_s &command, int sceneCategory, const float bounds[6]);
float R_ModernGLSubmitPlan_CalcFovForAspect(float fov, float fromExtent, float toExtent);
void R_ModernGLSubmitPlan_SetTextureCacheSlot(modernGLSubmitCommand_s &command, int slot,
                                              const materialResourceTextureBinding_s *binding, int semantic);
int R_ModernGLSubmitPlan_CompareSortKey(const modernGLSubmitCommand_s &a, const modernGLSubmitCommand_s &b);
bool R_ModernGLSubmitPlan_StateBucketEquals(const modernGLSubmitCommand_s &a, const modernGLSubmitCommand_s &b);
void R_ModernGLSubmitPlan_StableSortRange(const modernGLSubmitCommand_s *commands, int *order, int begin, int end);
void R_ModernGLSubmitPlan_SortCommands(modernGLSubmitCommand_s *commands, int count, modernGLSubmitPlanStats_s &stats);
void R_ModernGLSubmitPlan_RebuildBatchStats(const modernGLSubmitCommand_s *commands, int count,
                                            modernGLSubmitPlanStats_s &stats);

// A test replaces the self-test's sort to see its order check fail; programs leave it null.
typedef void (*modernGLSubmitPlanSelfTestSort_t)(modernGLSubmitCommand_s *commands, int count,
                                                 modernGLSubmitPlanStats_s &stats);
extern modernGLSubmitPlanSelfTestSort_t rg_modernGLSubmitPlanSelfTestSortHook;

bool RendererModernGLSubmitPlan_RunSelfTest();
