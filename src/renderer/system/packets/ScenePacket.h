/*
 * Holds a frame's scenes, passes and draw packets in fixed pools and declares the functions that
 * fill them. A scene is added first, then a pass, then its draw packets, and FinishScene closes
 * the scene; scenes and passes refer to their children by first index and count. The front end
 * writes into one of two global frames, chosen by R_ScenePackets_CurrentSlot, between
 * R_ScenePackets_BeginFrame and R_ScenePackets_EndFrame. R_ScenePackets_BuildLegacyCommandStream
 * instead fills a frame supplied by its caller from a finished command list.
 */
#pragma once

#include <cstdint>

#include "renderer/classic/domains/ClassicDeformDomain.h"
#include "renderer/classic/GpuSkinningSurface.h"
#include "renderer/system/RenderCommandList.h"

class kaMaterial;
class kaImage;
struct drawSurf_s;
struct viewDef_s;
struct viewEntity_s;
struct viewLight_s;
struct srfTriangles_s;

/*
	Scene packets: the backend-neutral description of one frame. Scenes hold passes, passes hold
	draw packets, and every packet points at de-duplicated material, geometry and instance records.
	Everything lives in fixed pools inside the frame; records point into the frame's view data and
	are valid only while it lives.
*/

enum renderPassCategory_t : int32_t {
	// The values are not the order in which passes are captured: R_ScenePackets_AddDrawView adds
	// RPC_SHADOW_MAP (2) before RPC_STENCIL_SHADOW (1), and RPC_AMBIENT (5) before RPC_LIGHT_GRID
	// (4). Code that needs the capture order must walk the pass pool instead of comparing
	// categories.
	RPC_DEPTH = 0,
	RPC_STENCIL_SHADOW,
	RPC_SHADOW_MAP,
	RPC_ARB2_INTERACTION,
	RPC_LIGHT_GRID,
	RPC_AMBIENT,
	RPC_DEFERRED_RESOLVE,
	RPC_FORWARD_PLUS,
	RPC_FOG_BLEND,
	RPC_SSAO,
	RPC_MOTION_BLUR,
	RPC_BLOOM,
	RPC_AUTHORED_POST,
	RPC_SPECIAL_EFFECTS,
	RPC_GUI,
	RPC_PRESENT
};

enum scenePacketCategory_t : int32_t {
	SPC_UNKNOWN = 0,
	SPC_WORLD,
	SPC_SUBVIEW,
	SPC_REMOTE_CAMERA,
	SPC_SPECIAL_EFFECTS,
	SPC_VIEWMODEL,
	SPC_RENDER_DEMO,
	SPC_GUI,
	SPC_POST_PROCESS,
	SPC_PRESENT,
	SPC_COMMAND
};

// There is one cause for each fixed pool of the frame, in the same order as the SCENE_PACKET_MAX_
// constants, so a new pool needs a new cause here and a name in ScenePacketOverflowCause_Name.
enum scenePacketOverflowCause_t : int32_t {
	SPO_NONE = 0,
	SPO_SCENES,
	SPO_PASSES,
	SPO_DRAWS,
	SPO_MATERIALS,
	SPO_GEOMETRY_RECORDS,
	SPO_INSTANCE_RECORDS,
	SPO_SUBVIEW_CAPTURES
};

enum rendererMaterialClass_t : int32_t {
	RMC_NONE = 0,
	RMC_SHADOW_ONLY,
	RMC_OPAQUE,
	RMC_PERFORATED,
	RMC_TRANSLUCENT,
	RMC_GUI,
	RMC_SUBVIEW,
	RMC_POST_PROCESS
};

enum geometryResourceFallbackReason_t : int32_t {
	GRF_NONE = 0,
	GRF_MISSING_GEOMETRY,
	GRF_UNSUPPORTED_DEFORM,
	GRF_UNSUPPORTED_GPU_SKINNING,
	GRF_MISSING_VERTEX_BUFFER,
	GRF_MISSING_INDEX_DATA
};

enum sceneInteractionReceiverClass_t : int32_t { SIR_NONE = 0, SIR_LOCAL = 1, SIR_GLOBAL = 2, SIR_TRANSLUCENT = 3 };
enum sceneFogBlendReceiverClass_t : int32_t { SFR_NONE = 0, SFR_GLOBAL = 1, SFR_LOCAL = 2 };
// The shadow-map capture passes 3 + c for its eight caster chains, c running from 0 to 7, so chain
// 0 becomes class 3 and chain 7 becomes class 10. A new named class must therefore stay clear of 3
// to 10.
enum sceneShadowCasterClass_t : int32_t { SSC_NONE = 0, SSC_GLOBAL = 1, SSC_LOCAL = 2 }; // 3..10 shadow-map chains

// These limits size arrays held directly inside kaScenePacketFrame, so raising one enlarges both
// global frames. The three matrices of an instance record take 192 bytes, which for 4096 instances
// is already 768 KB in one frame.
const int SCENE_PACKET_MAX_SCENES = 64;
const int SCENE_PACKET_MAX_PASSES = 256;
const int SCENE_PACKET_MAX_DRAWS = 4096;
const int SCENE_PACKET_MAX_MATERIALS = 1024;
const int SCENE_PACKET_MAX_GEOMETRY = 4096;
const int SCENE_PACKET_MAX_INSTANCES = 4096;
const int SCENE_PACKET_MAX_SUBVIEW_CAPTURES = 64;

struct scenePacket_s {
	const viewDef_s *view;
	scenePacketCategory_t category;
	// The scene's passes are the range firstPass to firstPass + passCount - 1 of the frame's pass
	// pool, and its draws are a range of the draw pool in the same way. This works because scenes
	// are filled one after another and never interleaved by the capture code.
	int32_t firstPass;
	int32_t passCount;
	int32_t firstDrawPacket;
	int32_t drawPacketCount;
	uint8_t legacyBridge;
	uint8_t renderDemoPlayback;
	uint32_t specialEffectsMask;
	uint64_t viewIdentity;
	int32_t historyGeneration;
	int32_t jitterIndex;
	int32_t temporalMode;
	uint8_t subviewHistory;
	uint8_t temporalAAActive;
	uint8_t takingScreenshot;
};

struct scenePacketPass_s {
	renderPassCategory_t category;
	scenePacketCategory_t sceneCategory;
	int32_t firstDrawPacket;
	int32_t drawPacketCount;
	// A pass may be present without draws: the capture adds passes such as RPC_DEPTH before it
	// looks at any surface, and the screen-wide ones such as RPC_SSAO receive no draw packets from
	// it. Readers have to accept a drawPacketCount of 0.
	uint8_t enabled;
	// The capture sets this for passes that stand for a frame-level command or a screen-wide
	// effect, and leaves it clear for the passes it fills from surfaces.
	uint8_t countsCategory;
};

struct scenePacketMaterialRecord_s;
struct scenePacketGeometryRecord_s;
struct scenePacketInstanceRecord_s;

// Ties a packet to the light and the surface chain it came from. For interaction, fog and shadow
// packets the capture passes a chain position that counts skipped surfaces too, while the ordinal
// counts accepted ones: if the second of three surfaces is rejected, the third has position 2 and,
// in the first chain of the pass, ordinal 1.
struct scenePacketLightLink_s {
	const viewLight_s *light;
	// Position in the view's light list, counting lights the pass skips, so the same light has the
	// same index in the shadow, interaction and fog passes.
	int32_t lightIndex;
	int32_t chainPosition;
	int32_t ordinal;
	int32_t receiverClass; // or caster class for shadows
};

struct drawPacket_s {
	const drawSurf_s *surface;
	const viewDef_s *view;
	const viewEntity_s *space;
	// The three record pointers lead into the pools of the frame that holds this packet, and the
	// matching indices below name the same records by position. They must not be used once that
	// frame has been cleared or refilled.
	const scenePacketMaterialRecord_s *material;
	const scenePacketGeometryRecord_s *geometry;
	const scenePacketInstanceRecord_s *instance;
	uint64_t sortKey;
	renderPassCategory_t passCategory;
	scenePacketCategory_t sceneCategory;
	uint32_t surfaceSort;
	int32_t materialIndex;
	int32_t geometryIndex;
	int32_t instanceIndex;
	uint32_t vertexCount;
	uint32_t reserved0;
	uint32_t indexCount;
	uint32_t reserved1[2];
	uint32_t instanceCount;
	uint32_t motionClass;
	uint32_t historyKind;
	uint32_t temporalFlags;
	// Three separate links are kept because the packet type is shared by interaction, fog or
	// blend, and shadow draws; passCategory tells which kind of draw the packet is.
	scenePacketLightLink_s interaction;
	scenePacketLightLink_s fogBlend;
	scenePacketLightLink_s shadow;
	int32_t scissor[4];
	const classicDeformRecord_s *deform;
	uint8_t hasGeometry;
	uint8_t hasRegisters;
	uint8_t hasIndexCache;
	uint8_t hasAmbientCache;
	uint8_t deformProvenanceMatches;
	uint8_t rigidMotionEligible;
};

struct scenePacketMaterialRecord_s {
	const kaMaterial *material;
	const kaImage *diffuseImage;
	const kaImage *bumpImage;
	const kaImage *specularImage;
	const kaImage *pbrImages[7]; // albedo, normal, ORM, metallic, roughness, ambient occlusion, emissive
	uint8_t pbr;
	int32_t pbrWorkflow;
	int32_t pbrNormalMapFormat;
	uint8_t pbrOptions[5];
	int32_t metallicRegister;
	int32_t roughnessRegister;
	int32_t ambientOcclusionRegister;
	int32_t normalScaleRegister;
	int32_t emissiveRegisters[3];
	int32_t declIndex;
	uint8_t hasRemoteRenderStage;
	rendererMaterialClass_t materialClass;
	uint32_t stageMask;
	uint32_t shadowBits;
	int32_t coverage;
	int32_t gpuSkinned;
	int32_t hasDeform;
	uint32_t ambientBits;
	int32_t fogReceiver;
	int32_t reserved;
	int32_t tier;
};

struct scenePacketGeometryRecord_s {
	const srfTriangles_s *triangles;
	float bounds[6];
	int32_t recordIndex;
	int32_t vertexBuffer;
	int32_t indexBuffer;
	int32_t vertexOffset;
	int32_t indexOffset;
	int32_t vertexSize;
	int32_t indexSize;
	int32_t vertexStride;
	int32_t indexType;
	int32_t vertexCount;
	int32_t indexCount;
	int32_t reserved[2];
	int32_t skinningMode;
	int32_t deformState;
	int32_t lifetime;
	classicDeformRecord_s deformRecord;
	geometryResourceFallbackReason_t fallbackReason;
	uint32_t fallbackFlags;
	int32_t skinningValue;
	int32_t skinningJoints;
	gpuSkinningSurface_s gpuSkinning;
	const int *cpuIndexes;
	uint8_t vertexBufferResident;
	uint8_t indexBufferResident;
	uint8_t hasCpuIndexes;
	uint8_t hasPackedMesh;
	uint8_t gpuSkinned;
	uint8_t boundsValid;
	uint8_t deformRecordValid;
};

enum scenePacketInstanceFlags_t {
	// Each value is a single bit, so one instance can carry several: 9 means SPIF_WORLD together
	// with SPIF_SUBVIEW. A new flag has to take the next free bit, 128.
	SPIF_WORLD = 1,
	SPIF_GUI = 2,
	SPIF_VIEWMODEL = 4,
	SPIF_SUBVIEW = 8,
	SPIF_REMOTE_CAMERA = 16,
	SPIF_RENDER_DEMO = 32,
	SPIF_LEGACY_BRIDGE = 64
};

struct scenePacketInstanceRecord_s {
	const viewEntity_s *space;
	const float *registers;
	int32_t recordIndex;
	int32_t entityIndex;
	int32_t registerBase;
	int32_t registerCount;
	int32_t reserved;
	uint32_t flags;
	uint64_t viewIdentity;
	int32_t historyGeneration;
	int32_t historyAge;
	float modelMatrix[16];
	float previousModelMatrix[16];
	float modelViewMatrix[16];
	float color[4];
	float modelDepthHack;
	uint8_t valid;
	uint8_t hasPreviousTransform;
	uint8_t hasRegisters;
	uint8_t weaponDepthHack;
	uint8_t mirrored;
	uint8_t legacyBridge;
	uint8_t noHistory;
};

// Records that a subview's picture was copied into an image. The capture adds one only when the
// copy command directly follows the drawing of a view marked as a subview.
struct scenePacketSubviewCapture_s {
	const viewDef_s *view;
	const kaImage *image;
	int32_t sceneIndex;
	int32_t x, y, width, height;
	int32_t parameter;
	uint8_t flag;
};

struct scenePacketFrameStats_s {
	// The first counters also serve as the fill levels of the pools: NumScenes, NumDrawPackets and
	// the other Num accessors return them directly. Changing one without storing a record would
	// expose a stale or empty pool entry.
	int32_t scenes, passes, draws, clipped, cmds, drawViews, materials, geometryRecords, instanceRecords;
	int32_t withMaterial, resources, geometryRecordRefs, instanceRefs, geometry, regs, indexCache, ambientCache,
		deformRecords;
	int32_t deformMaterial, deformFinalized, deformInteraction, deformFog, deformShadowVolume, deformOther,
		deformCompleted, deformEmpty, deformNotApplicable, deformSkipped, deformFailed, deformUnsupported,
		deformFallback;
	int32_t world, subview, remote, fx, viewmodel, demo, gui, post, present, command;
	int32_t motionClasses[8];
	int32_t temporalReactive, temporalPrevious, temporalSubview; // packets with temporal flag 2, 1, 8
	int32_t subviewCaptures;
	int32_t sortFailures;
	uint8_t frontEndDerived;
	uint8_t backendDerived;
	uint8_t overflow;
	int32_t overflowCause;
};

// What one instance leaves behind for the next frame. The view identity, history generation and
// entity index accompany the matrix, since an entity index alone would not separate two views that
// show the same entity.
struct scenePacketTemporalInstanceHistory_s {
	uint64_t viewIdentity;
	int32_t historyGeneration;
	int32_t frame;
	int32_t entityIndex;
	float modelMatrix[16];
};

struct temporalViewMotionPolicy_s {
	uint32_t presentClassMask;
	uint32_t reactiveClassMask;
	uint32_t historyClassMask;
	struct {
		float x0, y0, x1, y1;
		uint32_t classMask;
	} regions[2];
	// Number of regions in use; it must stay between 0 and 2, the size of the array above.
	int32_t regionCount;
	uint8_t regionsMerged;
};

class kaScenePacketFrame {
public:
	kaScenePacketFrame();
	~kaScenePacketFrame();
	// Copying is forbidden because packets hold pointers to records in the frame's own pools. A
	// member-wise copy would leave the new frame's packets pointing into the old one.
	kaScenePacketFrame(const kaScenePacketFrame &) = delete;
	kaScenePacketFrame &operator=(const kaScenePacketFrame &) = delete;

	void Clear();
	// Must succeed before passes are added for the scene. The capture skips the scene's contents
	// when it returns false, so a full pool loses a whole scene and not just part of it.
	bool AddScene(const viewDef_s *view, bool legacyBridge);
	bool AddPass(renderPassCategory_t category, bool enabled, bool countsCategory);
	// The ordinal is the packet's place among the accepted surfaces of its pass and has to grow
	// from packet to packet. On false, the caller stops and reports the remaining surfaces through
	// AddClippedDrawPackets.
	bool AddDrawPacket(const drawSurf_s *surface, renderPassCategory_t passCategory, int ordinal, int deformRole);
	bool AddInteractionDrawPacket(const drawSurf_s *surface, int ordinal, const viewLight_s *light, int lightIndex,
	                              int receiverClass, int chainPosition);
	bool AddFogBlendDrawPacket(const drawSurf_s *surface, int ordinal, const viewLight_s *light, int lightIndex,
	                           int receiverClass, int chainPosition);
	bool AddShadowDrawPacket(const drawSurf_s *surface, renderPassCategory_t passCategory, int ordinal,
	                         const viewLight_s *light, int lightIndex, int casterClass, int chainPosition);
	void FinishScene();
	void AddCommandPacket(scenePacketCategory_t category);
	bool AddSubviewCapture(const viewDef_s *view, const kaImage *image, int x, int y, int width, int height,
	                       int parameter, bool flag);
	void AddLegacyDrawView() { stats.drawViews++; }
	// Callers pass the number of qualifying surfaces that come after the one that failed; the
	// failed surface itself is not part of the count.
	void AddClippedDrawPackets(int count);
	void MarkFrontEndDerived() { stats.frontEndDerived = 1; }
	void MarkBackendDerived() { stats.backendDerived = 1; }
	void SetLastSceneSpecialEffectsMask(uint32_t mask);
	void SetOverflow(scenePacketOverflowCause_t cause);
	void CountCategory(scenePacketCategory_t category);

	int FindOrAddMaterialRecord(const drawSurf_s *surface);
	int FindOrAddGeometryRecord(const drawSurf_s *surface, const classicDeformRecord_s &deformRecord);
	int FindOrAddInstanceRecord(const drawSurf_s *surface, scenePacketCategory_t sceneCategory);

	int NumScenes() const { return stats.scenes; }
	int NumPasses() const { return stats.passes; }
	int NumDrawPackets() const { return stats.draws; }
	int NumMaterialRecords() const { return stats.materials; }
	int NumGeometryRecords() const { return stats.geometryRecords; }
	int NumInstanceRecords() const { return stats.instanceRecords; }
	int NumSubviewCaptures() const { return stats.subviewCaptures; }
	// The index is not checked here or in the accessors below, so it must be at least 0 and less
	// than the matching Num value.
	const scenePacket_s &Scene(int i) const { return scenes[i]; }
	const scenePacketPass_s &Pass(int i) const { return passes[i]; }
	const drawPacket_s &DrawPacket(int i) const { return draws[i]; }
	const scenePacketMaterialRecord_s &MaterialRecord(int i) const { return materials[i]; }
	const scenePacketGeometryRecord_s &GeometryRecord(int i) const { return geometry[i]; }
	const scenePacketInstanceRecord_s &InstanceRecord(int i) const { return instances[i]; }
	const scenePacketSubviewCapture_s &SubviewCapture(int i) const { return captures[i]; }
	const scenePacketFrameStats_s &Stats() const { return stats; }
	bool ValidateSortKeys() const;
	bool BuildTemporalViewMotionPolicy(const viewDef_s *view, uint32_t ownedClassMask,
	                                   temporalViewMotionPolicy_s &policy, bool presenceOnly) const;

	// The current scene (-1 none), for the capture code.
	int CurrentScene() const { return currentScene; }

private:
	int LookupSlot() const;
	void ComputeMotion(drawPacket_s &packet) const;

	scenePacket_s scenes[SCENE_PACKET_MAX_SCENES];
	scenePacketPass_s passes[SCENE_PACKET_MAX_PASSES];
	drawPacket_s draws[SCENE_PACKET_MAX_DRAWS];
	scenePacketMaterialRecord_s materials[SCENE_PACKET_MAX_MATERIALS];
	scenePacketGeometryRecord_s geometry[SCENE_PACKET_MAX_GEOMETRY];
	scenePacketInstanceRecord_s instances[SCENE_PACKET_MAX_INSTANCES];
	scenePacketSubviewCapture_s captures[SCENE_PACKET_MAX_SUBVIEW_CAPTURES];
	scenePacketFrameStats_s stats;
	int32_t currentScene;
	int32_t currentPass;
	uint64_t lastSortKey;
	bool hasLastSortKey;
};

// The order-preserving key of a packet.
uint64_t R_ScenePackets_SortKey(renderPassCategory_t pass, const drawSurf_s *surface, int ordinal);

const char *RenderPassCategory_Name(int category);
const char *ScenePacketCategory_Name(int category);
const char *ScenePacketOverflowCause_Name(int cause);
const char *RendererMaterialClass_Name(int materialClass);
const char *GeometryResourceFallbackReason_Name(int reason);

// The two front-end frames, one per frame-data slot, and their flags.
extern kaScenePacketFrame rg_scenePacketFrames[2];
// Per-slot state of the capture: whether the frame accepts packets, whether its instances have
// already been saved as history, and the view drawn by the immediately preceding command, or null
// if that command was something else.
extern bool rg_scenePacketFramesOpen[2];
extern bool rg_scenePacketHistoryCommitted[2];
extern const viewDef_s *rg_scenePacketLastViews[2];

// Capture.
bool R_ScenePackets_FrontEndCaptureRequired();
// Wherever R_ScenePackets_FrontEndCaptureRequired is true this one is true as well, except when
// tr.backEndRenderer is 2, which makes it false before any setting is read.
bool R_ScenePackets_SidePipelineRequired();
void R_ScenePackets_BeginFrame();
void R_ScenePackets_AddCommandOnly();
void R_ScenePackets_AddRenderView(const viewDef_s *view);
void R_ScenePackets_AddSpecialEffects(const viewDef_s *view, int mask);
void R_ScenePackets_AddRenderTargetOp();
void R_ScenePackets_AddCopyRender(const kaImage *image, int x, int y, int width, int height, int parameter, bool flag);
void R_ScenePackets_AddPresent();
void R_ScenePackets_EndFrame();
kaScenePacketFrame &R_ScenePackets_FrontEndFrame();
bool R_ScenePackets_FrontEndFrameAvailable();
void R_ScenePackets_AddDrawView(kaScenePacketFrame &frame, const viewDef_s *view);
// Clears the given frame first, so whatever the caller had in it is lost. The command records may
// be released afterwards, but the views and images they name must outlive the frame's use.
void R_ScenePackets_BuildLegacyCommandStream(const renderCommandRecord_s *commands, kaScenePacketFrame &frame);
bool R_ScenePackets_CommandStreamHasPBR(const renderCommandRecord_s *commands);
// The same over the frame's render command list.
void R_ScenePackets_BuildLegacyCommandStream(const emptyCommand_t *cmds, kaScenePacketFrame &frame);
bool R_ScenePackets_CommandStreamHasPBR(const emptyCommand_t *cmds);
// Returns 0 for no skinning, 1 for a surface that is a candidate but has no description, and 2 for
// a skinned one. A result of 2 does not prove that the description was written, so a caller that
// reads it should initialise it first.
int R_ScenePackets_DrawSurfSkinningMode(const drawSurf_s *surface, gpuSkinningSurface_s *description);
// Saves the instance history ahead of R_ScenePackets_EndFrame while leaving the frame open and
// readable. Packets added after this call do not reach the history.
void R_ScenePackets_SealFrame();
void R_ScenePackets_LogIfVerbose(const kaScenePacketFrame &frame);
bool RendererScenePacket_RunSelfTest();

// The frame-data slot the packets of this thread go to (0 without frame data).
int R_ScenePackets_CurrentSlot();

// Temporal motion.
bool R_ScenePackets_TemporalRigidMotionEligible(const drawSurf_s *surface);
int R_ScenePackets_TemporalSurfaceMotion(const drawSurf_s *surface);
float R_ScenePackets_TemporalSurfaceReactiveStrength(const drawSurf_s *surface);
bool R_ScenePackets_BuildTemporalViewMotionPolicy(const viewDef_s *view, uint32_t ownedClassMask,
                                                  temporalViewMotionPolicy_s &policy, bool presenceOnly);
void TemporalHistoryCore_AddReactiveRegion(temporalViewMotionPolicy_s &policy, uint32_t classMask, float x0, float y0,
                                           float x1, float y1);
// Looks the previous transform of an instance up in this thread's history.
void R_ScenePackets_LookupInstanceHistory(scenePacketInstanceRecord_s &record);
// Records the frame's instances as this thread's history for the next frame.
void R_ScenePackets_CommitInstanceHistory(const kaScenePacketFrame &frame);
