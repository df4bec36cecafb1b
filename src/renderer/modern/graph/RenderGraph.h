#pragma once

#include <cstdint>

#include "renderer/system/packets/ScenePacket.h"

struct emptyCommand_t;

/*
	One frame of rendering as passes, named resources and the accesses between them, rebuilt every
	frame from the scene packets. A plain fixed-capacity record: it owns no memory, its strings are
	static constants, and copying it copies the graph.
*/

const int RENDER_GRAPH_MAX_PASSES = 256;
const int RENDER_GRAPH_MAX_RESOURCES = 32;
const int RENDER_GRAPH_MAX_ACCESSES = 1024;

enum renderGraphResourceType_t : int32_t {
	RG_RESOURCE_COLOR = 0,
	RG_RESOURCE_DEPTH_STENCIL = 1,
	RG_RESOURCE_DEPTH = 2,
	RG_RESOURCE_BUFFER = 3
};

enum renderGraphAccessBits_t : uint32_t {
	RG_ACCESS_READ = 0x01,
	RG_ACCESS_WRITE = 0x02,
	RG_ACCESS_CLEAR = 0x04,
	RG_ACCESS_RESOLVE = 0x08,
	RG_ACCESS_PRESENT = 0x10,
	RG_ACCESS_INVALIDATE = 0x20
};

const char *RenderGraphResourceType_Name(int type);

struct renderGraphPass_s {
	uint32_t category; // renderPassCategory_t
	int32_t reserved;
	const char *name; // null prints as the category's name
	int32_t firstAccess;
	int32_t accessCount;
	int32_t packets;
	int32_t draws;
	int32_t packetScenes;
	int32_t commands;
	int32_t reads, writes, clears, resolves, presents, invalidates;
	bool enabled;
	bool legacy;
	bool packet;
	bool hasResources;
};

struct renderGraphResource_s {
	const char *name;
	renderGraphResourceType_t type;
	int32_t widthDivisor, heightDivisor;
	int32_t samples;
	bool imported;
	bool transient;
	bool presentable;
	int32_t aliasGroup;
	int32_t firstPass, lastPass;
	int32_t producer;
	int32_t lastWriter;
	bool read, written, cleared, resolved, presented, invalidated;
};

struct renderGraphAccess_s {
	int32_t pass;
	int32_t resource;
	uint32_t bits;
	const char *name;
};

struct renderGraphStats_s {
	int32_t passes, packetPasses, scenes, draws, commands, resources, imported, transient, aliasable, accesses, reads,
		writes, clears, resolves, presents, invalidates;
	bool overflow;
};

class kaRenderGraph {
public:
	kaRenderGraph() { Clear(); }

	void Clear();
	bool AddPass(renderPassCategory_t category, const char *name, bool enabled, bool legacy);
	bool AddPacketPass(renderPassCategory_t category, const char *name, int draws, int commands);
	int AddResource(const char *name, renderGraphResourceType_t type, bool imported, bool transient, bool presentable,
	                int aliasGroup, int samples);
	int FindResource(const char *name) const;
	bool AddPassResource(int pass, int resource, uint32_t bits, const char *label);
	void SetPacketFrameStats(int scenes, int commands, bool overflow);

	int NumPasses() const { return passCount; }
	int NumResources() const { return resourceCount; }
	int NumResourceAccesses() const { return accessCount; }
	const renderGraphPass_s &Pass(int i) const { return passes[i]; }
	const renderGraphResource_s &Resource(int i) const { return resources[i]; }
	const renderGraphAccess_s &ResourceAccess(int i) const { return accesses[i]; }
	int FindPass(int category) const;
	bool HasPass(int category) const;
	uint32_t PassCategoryMask() const { return passCategoryMask; }
	uint32_t PacketBackedPassCategoryMask() const { return packetBackedPassCategoryMask; }
	const renderGraphStats_s &Stats() const { return stats; }

private:
	// Tests write lifetimes no build produces (a reversed one) to see the consumers refuse them.
	friend struct renderGraphTestAccess_s;

	renderGraphPass_s passes[RENDER_GRAPH_MAX_PASSES];
	renderGraphResource_s resources[RENDER_GRAPH_MAX_RESOURCES];
	renderGraphAccess_s accesses[RENDER_GRAPH_MAX_ACCESSES];
	renderGraphStats_s stats;
	int32_t passCount;
	int32_t resourceCount;
	int32_t accessCount;
	uint32_t passCategoryMask;
	uint32_t packetBackedPassCategoryMask;
};

void R_RenderGraph_BuildFromScenePackets(const kaScenePacketFrame &frame, kaRenderGraph &graph);
void R_RenderGraph_BuildLegacyFrameGraph(const emptyCommand_t *cmds, kaRenderGraph &graph);
void R_RenderGraph_AddPassResources(kaRenderGraph &graph, int pass, renderPassCategory_t category);
void R_RenderGraph_AddPassOnce(kaRenderGraph &graph, renderPassCategory_t category, const char *name);
void R_RenderGraph_AddDeferredResolvePass(kaRenderGraph &graph);
void R_RenderGraph_AddForwardPlusPass(kaRenderGraph &graph);
void R_RenderGraph_AddShadowReceiverReads(kaRenderGraph &graph, int pass, const char *descriptorLabel,
                                          const char *projectedLabel, const char *pointLabel,
                                          const char *cascadeLabel, const char *translucentLabel);
void R_RenderGraph_AddSceneColorReadWrite(kaRenderGraph &graph, int pass, const char *label);
int R_RenderGraph_EnsureSceneColor(kaRenderGraph &graph);
int R_RenderGraph_EnsureSceneDepth(kaRenderGraph &graph);
int R_RenderGraph_EnsureMultisampleScene(kaRenderGraph &graph, bool depth);
bool R_RenderGraph_ShouldModelHiZ();
void R_RenderGraph_LogIfVerbose(const kaRenderGraph &graph);

// The pass name a scene-packet pass of that category gets ("unknown" outside 0..15).
const char *R_RenderGraph_PacketPassName(int category);

/*
	The self-test's command list and its expectations. A test may install a hook that edits the
	list before it is converted, to see a broken expectation reported; programs install none.
*/
struct renderCommandRecord_s;
typedef void (*renderGraphSelfTestListHook_t)(renderCommandRecord_s *first);
extern renderGraphSelfTestListHook_t rg_renderGraphSelfTestListHook;

// Builds the world case's graph (a world view, a special-effects command and a swap, post-processing
// skipped); false when the view cannot be set up. Shared with the physical resources' self-test.
bool R_RenderGraph_BuildWorldSelfTestGraph(kaRenderGraph &graph, int *expectedDraws);
bool RendererRenderGraph_RunSelfTest();
