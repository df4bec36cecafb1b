#pragma once

#include <cstdint>

#include "renderer/materials/ResourceTable.h"
#include "renderer/modern/graph/RenderGraph.h"
#include "renderer/modern/shaders/ShaderLibrary.h"
#include "renderer/system/packets/ScenePacket.h"

/*
	The draw plan: which draw packets of a frame the modern path may draw, with which pipeline and
	built-in program. Every packet it does not take is counted by reason and stays with the classic
	path for the frame. The plan allocates nothing; entries point into the scene packet frame, so
	they are valid only while that frame lives. Render thread only.
*/

const int MODERN_GL_DRAW_PLAN_MAX_ENTRIES = 4096;
const int MODERN_GL_DRAW_PLAN_STATUS = 96;

enum modernGLDrawPlanPipeline_t : int32_t {
	MGDP_NONE = 0,
	MGDP_DEPTH,
	MGDP_SHADOW_DEPTH,
	MGDP_FLAT_MATERIAL,
	MGDP_GBUFFER,
	MGDP_LIGHT_GRID,
	MGDP_FOG_BLEND,
	MGDP_GUI,
	MGDP_FORWARD_PLUS_OPAQUE,
	MGDP_FORWARD_PLUS_ALPHA_TEST,
	MGDP_FORWARD_PLUS_TRANSPARENT,
	MGDP_PIPELINE_COUNT
};

const char *ModernGLDrawPlanPipeline_Name(modernGLDrawPlanPipeline_t pipeline);

struct modernGLDrawPlanEntry_s {
	const drawPacket_s *packet;
	renderPassCategory_t passCategory;
	modernGLDrawPlanPipeline_t pipeline;
	modernGLShaderProgramKind_t programKind;
	uint32_t program;
	modernGLShaderProgramKey_s key;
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
	int32_t packetIndex;
	int32_t materialRecordIndex;
	int32_t materialTableIndex;
	int32_t geometryRecordIndex;
	int32_t instanceRecordIndex;
	int32_t materialId;
	int32_t materialFallbackReason;
	int32_t geometryFallbackReason;
	int32_t glslVersion;
	int32_t numIndexes;
	int32_t numVerts;
	bool indexed;
};

struct modernGLDrawPlanStats_s {
	bool started;
	bool ready;
	bool overflow;
	int32_t sourcePackets;
	int32_t plannedDraws;
	int32_t depthDraws;
	int32_t materialFamilyDraws;
	int32_t fallbackPackets;
	int32_t materialRecordMisses;
	int32_t missingGeometryRecords;
	int32_t missingInstanceRecords;
	int32_t unsupportedMaterials;
	int32_t geometryFallbacks;
	int32_t unsupportedDeformFallbacks;
	int32_t unsupportedGpuSkinningFallbacks;
	int32_t missingVertexBufferFallbacks;
	int32_t missingIndexDataFallbacks;
	int32_t indexedDraws;
	int32_t nonIndexedDraws;
	int32_t pipelineDraws[MGDP_PIPELINE_COUNT];
	int32_t decalTransparentDraws;
	int32_t pbrForwardPlusOwners;
	int32_t pbrInteractionsConsumed;
	int32_t pipelineRuns;
	int32_t geometryChanges;
	int32_t materialChanges;
	int32_t scissorChanges;
	int32_t transparentOrderViolations;
	int32_t stateBatches;
	int32_t programChanges;
	int32_t batchMaterialChanges;
	int32_t highestGLSL;
	char status[MODERN_GL_DRAW_PLAN_STATUS];
};

// What one Build decides before it walks the packets.
struct modernGLDrawPlanBuildContext_s {
	modernGLDrawPlanPipeline_t pipeline;
	modernGLShaderProgramKind_t programKind;
	uint32_t packetBackedPassCategoryMask;
	bool modernVisible;
	bool gbufferEnabled;
	bool forwardPlusEnabled;
	const modernGLShaderProgramInfo_s *programs[MGSP_KIND_COUNT];
};

class kaModernGLDrawPlan {
public:
	kaModernGLDrawPlan();

	void Clear();
	// Rebuilds the plan from the frame; true when it is ready.
	bool Build(const kaScenePacketFrame &frame, const kaRenderGraph &graph);
	bool AddEntry(const drawPacket_s &packet, int packetIndex, const materialResourceTableRecord_s &record,
	              modernGLDrawPlanPipeline_t pipeline, const modernGLShaderProgramInfo_s &program);

	int NumEntries() const { return numEntries; }
	const modernGLDrawPlanEntry_s &Entry(int index) const { return entries[index]; }
	const modernGLDrawPlanStats_s &Stats() const { return stats; }

private:
	void ClassifyPacket(const kaScenePacketFrame &frame, int packetIndex, modernGLDrawPlanBuildContext_s &context);
	void CountBatch(const modernGLDrawPlanEntry_s &entry);
	void ResetBatchState();

	modernGLDrawPlanEntry_s entries[MODERN_GL_DRAW_PLAN_MAX_ENTRIES];
	int32_t numEntries;
	modernGLDrawPlanStats_s stats;
	// The batch statistics' memory of the previous accepted entries.
	const modernGLDrawPlanEntry_s *previousEntry;
	const modernGLDrawPlanEntry_s *previousTransparentEntry;
};

bool R_ModernGLDrawPlan_ShouldUseForwardPlus(const modernGLDrawPlanBuildContext_s &context, const drawPacket_s &packet,
                                             const materialResourceTableRecord_s &record,
                                             modernGLDrawPlanPipeline_t &pipeline,
                                             modernGLShaderProgramKind_t &programKind);
geometryResourceFallbackReason_t R_ModernGLDrawPlan_GeometryFallbackReason(const drawPacket_s &packet);

// The geometry an interaction packet shares with its ambient twin: the source surface of the draw
// surface's triangles when they have one, else the triangles; null without either.
const srfTriangles_s *R_ModernGLDrawPlan_BaseGeometry(const drawPacket_s &packet);
// Whether two packets are an ambient packet and the interaction drawn over the same surface.
bool R_ModernGLDrawPlan_SameSurface(const drawPacket_s &a, const drawPacket_s &b);

/*
	Finds the first ambient packet of the frame that is the same surface as the interaction packet,
	or -1. Build looks interactions up in an index of the ambient packets made once per Build; a test
	or benchmark may install a search of its own (the plain scan of every packet) to compare.
*/
typedef int (*modernGLDrawPlanTwinSearch_t)(const kaScenePacketFrame &frame, int interactionPacket);
extern modernGLDrawPlanTwinSearch_t rg_modernGLDrawPlanTwinSearch;

bool RendererModernGLDrawPlan_RunSelfTest();
