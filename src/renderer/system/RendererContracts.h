/*
 * Describes a draw before it reaches a graphics API, as records that several back ends can read
 * alike. Material passes start with register references, collect in a fixed-size list, and are
 * evaluated against a float array into a second list of plain numbers and a skip reason. Alongside
 * stand records for clip space and viewports, vertex streams and attributes, and buffer handles
 * with the slices cut from them. Enum values are stored in plain integer fields, so the compiler
 * does not catch a wrong one.
 */
#pragma once

// Plain records and pure functions the back ends share so that every path agrees on material
// register references, evaluated passes, clip-space and viewport conventions, the vertex layouts of
// kaDrawVert and packed buffer handles. Nothing here keeps state, allocates or locks.

#include <cstdint>

// One input of a pass, either looked up per evaluation or fixed. Register 5 is {1, 5, 0}, the
// constant 0.5 is {2, -1, 0.5} and an unused one is {0, -1, 0}. Zero-filled memory gives index 0,
// which differs from that unused form.
struct rendererRegisterRef_s {
	int32_t kind;  // 0 unused, 1 register, 2 constant
	int32_t index; // -1 for unused and constant references
	float value;   // 0 for unused and register references
};

enum rendererRegisterRefKind_t : int32_t {
	RENDERER_REF_UNUSED = 0,
	RENDERER_REF_REGISTER = 1,
	RENDERER_REF_CONSTANT = 2,
};

// The unevaluated form of a pass. Members of type rendererRegisterRef_s depend on registers; the
// rest is fixed state, which has members of the same names in rendererEvaluatedMaterialPass_s. A
// new member usually has to be added to both.
struct rendererMaterialPass_s {
	uint32_t passIndex;
	int32_t stageIndex;
	uint32_t category;
	uint32_t variant;
	uint64_t binding;
	rendererRegisterRef_s condition;
	rendererRegisterRef_s colour[4];
	rendererRegisterRef_s textureMatrix[6];
	bool blendEnabled;
	uint32_t srcBlend;
	uint32_t dstBlend;
	uint32_t blendOp;
	uint32_t srcAlphaBlend;
	uint32_t dstAlphaBlend;
	uint32_t alphaBlendOp;
	bool depthTest;
	bool depthWrite;
	uint32_t depthFunc;
	uint32_t cull;
	uint32_t colourMask;
	bool alphaTest;
	uint32_t alphaFunc;
	rendererRegisterRef_s alphaRef;
	uint32_t reserved;
	uint32_t vertexColour;
	bool polygonOffset;
	rendererRegisterRef_s polygonOffsetFactor;
	rendererRegisterRef_s polygonOffsetUnits;
	uint32_t order;
};

// Sizes the inline arrays of both pass lists. With 8-byte alignment of uint64_t a pass takes 264
// bytes and an evaluated one 160, so the lists need about 66 KB and 40 KB; keep that in mind
// before placing them on a stack or copying them by value.
constexpr uint32_t RENDERER_MAX_MATERIAL_PASSES = 256;

struct rendererMaterialPassList_s {
	uint32_t count;
	// Kept apart from count, because a count of 256 alone cannot tell a list that is exactly full
	// from one that was offered more.
	bool overflow;
	rendererMaterialPass_s passes[RENDERER_MAX_MATERIAL_PASSES];
};

// Blend factors, in the order the pass fields use.
enum rendererBlendFactor_t : uint32_t {
	RENDERER_BLEND_ZERO = 0,
	RENDERER_BLEND_ONE = 1,
	RENDERER_BLEND_SRC_COLOUR = 2,
	RENDERER_BLEND_ONE_MINUS_SRC_COLOUR = 3,
	RENDERER_BLEND_DST_COLOUR = 4,
	RENDERER_BLEND_ONE_MINUS_DST_COLOUR = 5,
	RENDERER_BLEND_SRC_ALPHA = 6,
	RENDERER_BLEND_ONE_MINUS_SRC_ALPHA = 7,
	RENDERER_BLEND_DST_ALPHA = 8,
	RENDERER_BLEND_ONE_MINUS_DST_ALPHA = 9,
	// Values 0 to 9 equal Vulkan's VkBlendFactor numbers, but this one does not: 10 is the
	// constant colour there and saturate is 14. A plain cast to the Vulkan type would therefore
	// pick the wrong factor here.
	RENDERER_BLEND_SRC_ALPHA_SATURATE = 10,
};

enum rendererPassSkipReason_t : uint32_t {
	RENDERER_PASS_DRAW = 0,
	RENDERER_PASS_SKIP_CONDITION = 1,
	RENDERER_PASS_SKIP_ZERO_ONE = 2,
	RENDERER_PASS_SKIP_ADD_BLACK = 3,
	RENDERER_PASS_SKIP_ALPHA_TRANSPARENT = 4,
};

// Holds numbers where rendererMaterialPass_s holds references, so a reader needs no registers. The
// condition is kept as a value beside enabled and skipReason, which record the decision and its
// cause.
struct rendererEvaluatedMaterialPass_s {
	uint32_t passIndex;
	int32_t stageIndex;
	uint32_t category;
	uint32_t variant;
	uint64_t binding;
	float condition;
	bool enabled;
	uint32_t skipReason;
	float colour[4];
	float textureMatrix[6];
	bool blendEnabled;
	uint32_t srcBlend;
	uint32_t dstBlend;
	uint32_t blendOp;
	uint32_t srcAlphaBlend;
	uint32_t dstAlphaBlend;
	uint32_t alphaBlendOp;
	bool depthTest;
	bool depthWrite;
	uint32_t depthFunc;
	uint32_t cull;
	uint32_t colourMask;
	bool alphaTest;
	uint32_t alphaFunc;
	float alphaRef;
	uint32_t reserved;
	uint32_t vertexColour;
	bool polygonOffset;
	float polygonOffsetFactor;
	float polygonOffsetUnits;
	uint32_t order;
};

struct rendererEvaluatedMaterialPassList_s {
	uint32_t count;
	// May be lower than count. The record does not promise that enabled passes come first, so test
	// enabled on each of the count entries.
	uint32_t enabledCount;
	rendererEvaluatedMaterialPass_s passes[RENDERER_MAX_MATERIAL_PASSES];
};

// Success is 0, so a status used as a truth value is true on failure, the reverse of the bool
// functions below.
enum rendererMaterialPassEvaluationStatus_t : uint32_t {
	RENDERER_PASS_EVAL_OK = 0,
	RENDERER_PASS_EVAL_OVERFLOW = 1,
	RENDERER_PASS_EVAL_INVALID = 2,
	RENDERER_PASS_EVAL_NO_REGISTERS = 3,
	RENDERER_PASS_EVAL_REGISTER_RANGE = 4,
	RENDERER_PASS_EVAL_NOT_FINITE = 5,
};

struct rendererClipSpaceConvention_s {
	// Clip depth runs from 0 to w when set and from -w to w otherwise. The step from the second to
	// the first is z' = (z + w) / 2, which takes -w to 0 and leaves w at w.
	uint32_t depthZeroToOne;
	uint32_t originTopLeft;
	uint32_t negativeHeight;
	uint32_t reserved; // must be 0 or 1; not used otherwise
};

struct rendererCanonicalViewport_s {
	float x, y, width, height, minDepth, maxDepth;
};

// Has the same members as the canonical viewport but is a type of its own, so that an unconverted
// viewport cannot be passed where a converted one is expected.
struct rendererBackendViewport_s {
	float x, y, width, height, minDepth, maxDepth;
};

enum rendererVertexFormat_t : uint32_t {
	RENDERER_VERTEX_FLOAT2 = 0,
	RENDERER_VERTEX_FLOAT3 = 1,
	RENDERER_VERTEX_FLOAT4 = 2,
	// Normalised bytes: a stored 255 reads as 1.0 in the shader and 0 as 0.0.
	RENDERER_VERTEX_UBYTE4_NORM = 3,
	RENDERER_VERTEX_INT4 = 4,
};

enum rendererVertexSemantic_t : uint32_t {
	RENDERER_SEMANTIC_POSITION = 0,
	RENDERER_SEMANTIC_COLOUR = 1,
	RENDERER_SEMANTIC_NORMAL = 2,
	RENDERER_SEMANTIC_TANGENT0 = 3,
	RENDERER_SEMANTIC_TANGENT1 = 4,
	RENDERER_SEMANTIC_TEXCOORD = 5,
	RENDERER_SEMANTIC_JOINT_INDICES = 6,
	RENDERER_SEMANTIC_JOINT_WEIGHTS = 7,
};

struct rendererVertexAttributeDesc_s {
	uint32_t semantic;
	uint32_t format;
	uint32_t binding;
	uint32_t offset;
};

struct rendererVertexStreamDesc_s {
	uint32_t binding;
	uint32_t stride;
	uint32_t rate; // 0 per vertex, 1 per instance
};

constexpr uint32_t RENDERER_MAX_VERTEX_STREAMS = 3;
constexpr uint32_t RENDERER_MAX_VERTEX_ATTRIBUTES = 10;

// Only the first streamCount and attributeCount entries carry meaning; the arrays are always
// present at full size.
struct rendererVertexLayoutDesc_s {
	uint32_t streamCount;
	uint32_t attributeCount;
	rendererVertexStreamDesc_s streams[RENDERER_MAX_VERTEX_STREAMS];
	rendererVertexAttributeDesc_s attributes[RENDERER_MAX_VERTEX_ATTRIBUTES];
};

// Kinds and lifetimes both start at 1, so neither has a value that matches the zero of an invalid
// handle.
enum rendererBufferKind_t : uint32_t {
	RENDERER_BUFFER_VERTEX = 1,
	RENDERER_BUFFER_INDEX = 2,
	RENDERER_BUFFER_UNIFORM = 3,
	RENDERER_BUFFER_STORAGE = 4,
	RENDERER_BUFFER_INDIRECT = 5,
};

enum rendererBufferLifetime_t : uint32_t {
	RENDERER_BUFFER_PERSISTENT = 1,
	RENDERER_BUFFER_FRAME = 2, // the record belongs to one frame
};

struct rendererBufferHandle_s {
	uint64_t value; // 0 is invalid
};

struct rendererBufferRecord_s {
	rendererBufferHandle_s handle;
	uint64_t size;
	uint64_t frame;
};

struct rendererBufferSlice_s {
	rendererBufferHandle_s handle;
	uint64_t offset;
	uint64_t size;
};

rendererRegisterRef_s RendererContracts_UnusedRegister();
rendererRegisterRef_s RendererContracts_Register(int32_t index);
rendererRegisterRef_s RendererContracts_Constant(float value);
bool RendererContracts_RegisterRefValid(const rendererRegisterRef_s &ref);
rendererMaterialPassEvaluationStatus_t RendererContracts_ResolveRegisterRef(float &out, const rendererRegisterRef_s &ref,
                                                                            const float *registers, uint32_t registerCount,
                                                                            float fallback);

rendererMaterialPass_s RendererContracts_DefaultMaterialPass();
bool RendererContracts_ValidateMaterialPass(const rendererMaterialPass_s &pass);
void RendererContracts_ResetMaterialPassList(rendererMaterialPassList_s &list);
void RendererContracts_ResetEvaluatedMaterialPassList(rendererEvaluatedMaterialPassList_s &list);
bool RendererContracts_AppendMaterialPass(rendererMaterialPassList_s &list, const rendererMaterialPass_s &pass);
rendererMaterialPassEvaluationStatus_t RendererContracts_EvaluateMaterialPassList(
	rendererEvaluatedMaterialPassList_s &evaluated, const rendererMaterialPassList_s &list, const float *registers,
	uint32_t registerCount);

rendererClipSpaceConvention_s RendererContracts_GLClipSpace();
rendererClipSpaceConvention_s RendererContracts_VulkanClipSpace();
bool RendererContracts_ConvertClipMatrix(float *dst, const float *src, const rendererClipSpaceConvention_s &from,
                                         const rendererClipSpaceConvention_s &to);
// Moving a rectangle between a bottom-left and a top-left origin needs the target height: in a
// target 600 high, y 100 with height 200 becomes 600 - 100 - 200 = 300.
bool RendererContracts_BuildViewport(rendererBackendViewport_s &out, const rendererCanonicalViewport_s &canonical,
                                     float targetHeight, const rendererClipSpaceConvention_s &convention);

const rendererVertexLayoutDesc_s &RendererContracts_LegacyDrawVertLayout();
const rendererVertexLayoutDesc_s &RendererContracts_SkinnedDrawVertLayout();
uint32_t RendererContracts_VertexFormatSize(uint32_t format);
bool RendererContracts_ValidateVertexLayout(const rendererVertexLayoutDesc_s &layout);
const rendererVertexAttributeDesc_s *RendererContracts_FindVertexAttribute(const rendererVertexLayoutDesc_s &layout,
                                                                           uint32_t semantic);

rendererBufferHandle_s RendererContracts_InvalidBufferHandle();
// Four 32-bit arguments go into one 64-bit value, so they cannot all use their full range.
rendererBufferHandle_s RendererContracts_MakeBufferHandle(uint32_t kind, uint32_t lifetime, uint32_t index,
                                                          uint32_t generation);
bool RendererContracts_DecodeBufferHandle(rendererBufferHandle_s handle, uint32_t &kind, uint32_t &lifetime,
                                          uint32_t &index, uint32_t &generation);
// 0 usable; 1 malformed handle, 4 kind, 2 index, 3 generation, 5 lifetime, 6 frame, 7 empty slice,
// 8 slice beyond the record, checked in that order.
uint32_t RendererContracts_ValidateBufferSlice(const rendererBufferSlice_s &slice, const rendererBufferRecord_s &record,
                                               uint32_t expectedKind, uint64_t currentFrame);

bool RendererContracts_RunSelfTest();
