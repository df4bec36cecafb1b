/*
 * Defines and checks the plain data the renderer hands to a graphics back end: material passes,
 * clip-space conventions, viewports, vertex layouts and buffer handles. Passes are validated as
 * they are appended to a fixed-size list, and evaluation later resolves their register references
 * into numbers and marks passes that need no drawing. Handles pack kind, lifetime, generation and
 * index into 64 bits, and slices are checked against the record of their buffer. The functions
 * keep no changing state: results go to return values and caller-owned storage, and failures come
 * back as false, a status or a nonzero code.
 */
#include "renderer/system/RendererContracts.h"

#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "lib/geometry/DrawVert.h"

// The classic layout describes kaDrawVert as it is laid out in memory.
static_assert(sizeof(kaDrawVert) == 64, "kaDrawVert is the 64-byte stride of the classic layout");
// The normal ends at byte 28 and the tangents start at 32, so four bytes lie unused between them;
// st fills 56 to 64, the end of the stride.
static_assert(offsetof(kaDrawVert, xyz) == 0 && offsetof(kaDrawVert, color) == 12 && offsetof(kaDrawVert, normal) == 16 &&
                  offsetof(kaDrawVert, tangents) == 32 && offsetof(kaDrawVert, st) == 56,
              "kaDrawVert offsets match the classic layout");

namespace {

// A NaN fails this test because comparisons with NaN are false, and an infinity fails because it
// exceeds FLT_MAX.
bool IsFinite(float v) {
	return std::fabs(v) <= FLT_MAX;
}

// One 64-byte stream with six attributes. The zero rows pad the fixed array and lie beyond the
// attribute count, so the count must change along with the rows.
const rendererVertexLayoutDesc_s legacyLayout = {
	1,
	6,
	{{0, 64, 0}, {0, 0, 0}, {0, 0, 0}},
	{{RENDERER_SEMANTIC_POSITION, RENDERER_VERTEX_FLOAT3, 0, 0},
	 {RENDERER_SEMANTIC_COLOUR, RENDERER_VERTEX_UBYTE4_NORM, 0, 12},
	 {RENDERER_SEMANTIC_NORMAL, RENDERER_VERTEX_FLOAT3, 0, 16},
	 {RENDERER_SEMANTIC_TANGENT0, RENDERER_VERTEX_FLOAT3, 0, 32},
	 {RENDERER_SEMANTIC_TANGENT1, RENDERER_VERTEX_FLOAT3, 0, 44},
	 {RENDERER_SEMANTIC_TEXCOORD, RENDERER_VERTEX_FLOAT2, 0, 56},
	 {0, 0, 0, 0},
	 {0, 0, 0, 0},
	 {0, 0, 0, 0},
	 {0, 0, 0, 0}},
};

// Repeats the six classic attributes on binding 0 and adds a second stream on binding 1, where 16
// bytes of joint indices and 16 bytes of weights fill the 32-byte stride. A change to the classic
// rows has to be made here too.
const rendererVertexLayoutDesc_s skinnedLayout = {
	2,
	8,
	{{0, 64, 0}, {1, 32, 0}, {0, 0, 0}},
	{{RENDERER_SEMANTIC_POSITION, RENDERER_VERTEX_FLOAT3, 0, 0},
	 {RENDERER_SEMANTIC_COLOUR, RENDERER_VERTEX_UBYTE4_NORM, 0, 12},
	 {RENDERER_SEMANTIC_NORMAL, RENDERER_VERTEX_FLOAT3, 0, 16},
	 {RENDERER_SEMANTIC_TANGENT0, RENDERER_VERTEX_FLOAT3, 0, 32},
	 {RENDERER_SEMANTIC_TANGENT1, RENDERER_VERTEX_FLOAT3, 0, 44},
	 {RENDERER_SEMANTIC_TEXCOORD, RENDERER_VERTEX_FLOAT2, 0, 56},
	 {RENDERER_SEMANTIC_JOINT_INDICES, RENDERER_VERTEX_INT4, 1, 0},
	 {RENDERER_SEMANTIC_JOINT_WEIGHTS, RENDERER_VERTEX_FLOAT4, 1, 16},
	 {0, 0, 0, 0},
	 {0, 0, 0, 0}},
};

// The fields act as flags, so values above 1 are refused.
bool ConventionValid(const rendererClipSpaceConvention_s &c) {
	return c.depthZeroToOne <= 1 && c.originTopLeft <= 1 && c.negativeHeight <= 1 && c.reserved <= 1;
}

// Registers and unused references pass here, as their value field is not what gets read.
bool ConstantFinite(const rendererRegisterRef_s &ref) {
	return ref.kind != RENDERER_REF_CONSTANT || IsFinite(ref.value);
}

// Finds blends that leave the target as it was: source times zero plus the target, adding black,
// or alpha blending at zero alpha. It reads the evaluated colour, so it must run after the
// references are resolved. The reason is written only when the result is true.
bool BlendIsSkippable(const rendererEvaluatedMaterialPass_s &e, uint32_t &reason) {
	if (e.srcBlend == RENDERER_BLEND_ZERO && e.dstBlend == RENDERER_BLEND_ONE) {
		reason = RENDERER_PASS_SKIP_ZERO_ONE;
		return true;
	}
	if (e.srcBlend == RENDERER_BLEND_ONE && e.dstBlend == RENDERER_BLEND_ONE && e.colour[0] <= 0.0f &&
	    e.colour[1] <= 0.0f && e.colour[2] <= 0.0f) {
		reason = RENDERER_PASS_SKIP_ADD_BLACK;
		return true;
	}
	if (e.srcBlend == RENDERER_BLEND_SRC_ALPHA && e.dstBlend == RENDERER_BLEND_ONE_MINUS_SRC_ALPHA &&
	    e.colour[3] <= 0.0f) {
		reason = RENDERER_PASS_SKIP_ALPHA_TRANSPARENT;
		return true;
	}
	return false;
}

// Checks constants, validates the pass, resolves its references, copies the fixed state and then
// decides whether the pass can be skipped. A failure may leave the output partly written; the list
// evaluation answers that by resetting the whole list.
rendererMaterialPassEvaluationStatus_t EvaluateMaterialPass(rendererEvaluatedMaterialPass_s &e,
                                                            const rendererMaterialPass_s &p, const float *registers,
                                                            uint32_t registerCount) {
	const rendererRegisterRef_s *constants[] = {&p.condition, &p.alphaRef, &p.polygonOffsetFactor, &p.polygonOffsetUnits,
	                                            &p.colour[0], &p.colour[1], &p.colour[2], &p.colour[3],
	                                            &p.textureMatrix[0], &p.textureMatrix[1], &p.textureMatrix[2],
	                                            &p.textureMatrix[3], &p.textureMatrix[4], &p.textureMatrix[5]};
	// Runs before validation, which also refuses non-finite constants; in the other order a NaN
	// constant would be reported as INVALID instead of NOT_FINITE.
	for (const rendererRegisterRef_s *ref : constants) {
		if (!ConstantFinite(*ref)) {
			return RENDERER_PASS_EVAL_NOT_FINITE;
		}
	}
	if (!RendererContracts_ValidateMaterialPass(p)) {
		return RENDERER_PASS_EVAL_INVALID;
	}

	// A 2 by 3 identity, row by row: (1, 0, 0) and (0, 1, 0).
	static const float matrixFallback[6] = {1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f};
	struct resolve_t {
		float *out;
		const rendererRegisterRef_s *ref;
		// Used just for unused references: condition and colour become 1, the alpha reference 0.5
		// and the polygon offsets 0. A register that cannot be read is an error and does not fall
		// back.
		float fallback;
	} resolves[] = {
		{&e.condition, &p.condition, 1.0f},
		{&e.colour[0], &p.colour[0], 1.0f},
		{&e.colour[1], &p.colour[1], 1.0f},
		{&e.colour[2], &p.colour[2], 1.0f},
		{&e.colour[3], &p.colour[3], 1.0f},
		{&e.textureMatrix[0], &p.textureMatrix[0], matrixFallback[0]},
		{&e.textureMatrix[1], &p.textureMatrix[1], matrixFallback[1]},
		{&e.textureMatrix[2], &p.textureMatrix[2], matrixFallback[2]},
		{&e.textureMatrix[3], &p.textureMatrix[3], matrixFallback[3]},
		{&e.textureMatrix[4], &p.textureMatrix[4], matrixFallback[4]},
		{&e.textureMatrix[5], &p.textureMatrix[5], matrixFallback[5]},
		{&e.alphaRef, &p.alphaRef, 0.5f},
		{&e.polygonOffsetFactor, &p.polygonOffsetFactor, 0.0f},
		{&e.polygonOffsetUnits, &p.polygonOffsetUnits, 0.0f},
	};
	for (const resolve_t &r : resolves) {
		const rendererMaterialPassEvaluationStatus_t status =
			RendererContracts_ResolveRegisterRef(*r.out, *r.ref, registers, registerCount, r.fallback);
		if (status != RENDERER_PASS_EVAL_OK) {
			return status;
		}
	}

	e.passIndex = p.passIndex;
	e.stageIndex = p.stageIndex;
	e.category = p.category;
	e.variant = p.variant;
	e.binding = p.binding;
	e.blendEnabled = p.blendEnabled;
	e.srcBlend = p.srcBlend;
	e.dstBlend = p.dstBlend;
	e.blendOp = p.blendOp;
	e.srcAlphaBlend = p.srcAlphaBlend;
	e.dstAlphaBlend = p.dstAlphaBlend;
	e.alphaBlendOp = p.alphaBlendOp;
	e.depthTest = p.depthTest;
	e.depthWrite = p.depthWrite;
	e.depthFunc = p.depthFunc;
	e.cull = p.cull;
	e.colourMask = p.colourMask;
	e.alphaTest = p.alphaTest;
	e.alphaFunc = p.alphaFunc;
	e.reserved = p.reserved;
	e.vertexColour = p.vertexColour;
	e.polygonOffset = p.polygonOffset;
	e.order = p.order;

	// Any nonzero condition enables the pass, negative values included.
	e.enabled = e.condition != 0.0f;
	e.skipReason = RENDERER_PASS_DRAW;
	uint32_t reason = RENDERER_PASS_DRAW;
	// A false condition takes precedence over the blend reasons. A pass skipped for its blend
	// stays enabled, so consumers have to look at skipReason as well.
	if (!e.enabled) {
		e.skipReason = RENDERER_PASS_SKIP_CONDITION;
	} else if (e.blendEnabled && BlendIsSkippable(e, reason)) {
		e.skipReason = reason;
	}
	return RENDERER_PASS_EVAL_OK;
}

// Splits a handle into index plus one in bits 0 to 23, generation in 24 to 47, kind in 48 to 55
// and lifetime from 56 up. The outputs are written even when the result is false, so they mean
// something only after true.
bool DecodeFields(uint64_t h, uint32_t &kind, uint32_t &lifetime, uint32_t &indexField, uint32_t &generation) {
	indexField = static_cast<uint32_t>(h & 0xFFFFFFu);
	generation = static_cast<uint32_t>((h >> 24) & 0xFFFFFFu);
	kind = static_cast<uint32_t>((h >> 48) & 0xFFu);
	lifetime = static_cast<uint32_t>((h >> 56) & 0xFFu);
	return h != 0 && h <= 0x0FFFFFFFFFFFFFFFull && indexField != 0 && generation != 0 && kind >= 1 && kind <= 5 &&
	       lifetime >= 1 && lifetime <= 2;
}

} // namespace

rendererRegisterRef_s RendererContracts_UnusedRegister() {
	return {RENDERER_REF_UNUSED, -1, 0.0f};
}

// The index is stored unchecked; a negative one is refused later by
// RendererContracts_RegisterRefValid.
rendererRegisterRef_s RendererContracts_Register(int32_t index) {
	return {RENDERER_REF_REGISTER, index, 0.0f};
}

rendererRegisterRef_s RendererContracts_Constant(float value) {
	return {RENDERER_REF_CONSTANT, -1, value};
}

// Can test only that a register index is not negative, since the register count is unknown until
// evaluation. Unknown kinds are refused.
bool RendererContracts_RegisterRefValid(const rendererRegisterRef_s &ref) {
	switch (ref.kind) {
	case RENDERER_REF_UNUSED:
		return true;
	case RENDERER_REF_REGISTER:
		return ref.index >= 0;
	case RENDERER_REF_CONSTANT:
		return IsFinite(ref.value);
	default:
		return false;
	}
}

// Turns a reference into a number. With 8 registers, index 7 is read and index 9 gives
// REGISTER_RANGE. Register values are checked for being finite here because validation sees only
// the reference.
rendererMaterialPassEvaluationStatus_t RendererContracts_ResolveRegisterRef(float &out, const rendererRegisterRef_s &ref,
                                                                            const float *registers, uint32_t registerCount,
                                                                            float fallback) {
	switch (ref.kind) {
	case RENDERER_REF_UNUSED:
		out = fallback;
		return RENDERER_PASS_EVAL_OK;
	case RENDERER_REF_CONSTANT:
		if (!IsFinite(ref.value)) {
			return RENDERER_PASS_EVAL_NOT_FINITE;
		}
		out = ref.value;
		return RENDERER_PASS_EVAL_OK;
	case RENDERER_REF_REGISTER:
		// Tested before the cast below, which would turn -1 into 4294967295 and report a range
		// error instead of an invalid reference.
		if (ref.index < 0) {
			return RENDERER_PASS_EVAL_INVALID;
		}
		if (registers == nullptr || registerCount == 0) {
			return RENDERER_PASS_EVAL_NO_REGISTERS;
		}
		if (static_cast<uint32_t>(ref.index) >= registerCount) {
			return RENDERER_PASS_EVAL_REGISTER_RANGE;
		}
		// Written before the finite check, so a NaN or infinite register is left in the output
		// along with the NOT_FINITE status.
		out = registers[ref.index];
		return IsFinite(out) ? RENDERER_PASS_EVAL_OK : RENDERER_PASS_EVAL_NOT_FINITE;
	default:
		return RENDERER_PASS_EVAL_INVALID;
	}
}

rendererMaterialPass_s RendererContracts_DefaultMaterialPass() {
	rendererMaterialPass_s p;
	std::memset(&p, 0, sizeof(p));
	// Validation refuses a negative stage, so a default pass cannot be appended until the caller
	// has set its stage index.
	p.stageIndex = -1;
	p.condition = RendererContracts_Constant(1.0f);
	for (rendererRegisterRef_s &c : p.colour) {
		c = RendererContracts_Constant(1.0f);
	}
	static const float matrix[6] = {1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f};
	for (int i = 0; i < 6; i++) {
		p.textureMatrix[i] = RendererContracts_Constant(matrix[i]);
	}
	p.srcBlend = RENDERER_BLEND_ONE;
	p.dstBlend = RENDERER_BLEND_ZERO;
	p.srcAlphaBlend = RENDERER_BLEND_ONE;
	p.dstAlphaBlend = RENDERER_BLEND_ZERO;
	p.depthTest = true;
	p.depthWrite = true;
	p.depthFunc = 3;
	p.cull = 2;
	p.colourMask = 15;
	p.alphaFunc = 4;
	p.alphaRef = RendererContracts_Constant(0.5f);
	p.polygonOffsetFactor = RendererContracts_Constant(0.0f);
	p.polygonOffsetUnits = RendererContracts_Constant(0.0f);
	return p;
}

// Accepts a pass only with a stage set, each listed state field within its upper bound, and all
// fourteen references valid. Both appending and evaluation call it, so a pass altered inside the
// list after appending is still caught.
bool RendererContracts_ValidateMaterialPass(const rendererMaterialPass_s &p) {
	if (p.stageIndex < 0 || p.category > 5 || p.variant > 11 || p.srcBlend > 10 || p.dstBlend > 10 || p.blendOp > 4 ||
	    p.srcAlphaBlend > 10 || p.dstAlphaBlend > 10 || p.alphaBlendOp > 4 || p.depthFunc > 7 || p.cull > 2 ||
	    p.colourMask > 15 || p.alphaFunc > 7 || p.reserved > 6 || p.vertexColour > 2 || p.order > 9) {
		return false;
	}
	const rendererRegisterRef_s *refs[] = {&p.condition, &p.alphaRef, &p.polygonOffsetFactor, &p.polygonOffsetUnits,
	                                       &p.colour[0], &p.colour[1], &p.colour[2], &p.colour[3],
	                                       &p.textureMatrix[0], &p.textureMatrix[1], &p.textureMatrix[2],
	                                       &p.textureMatrix[3], &p.textureMatrix[4], &p.textureMatrix[5]};
	for (const rendererRegisterRef_s *ref : refs) {
		if (!RendererContracts_RegisterRefValid(*ref)) {
			return false;
		}
	}
	return true;
}

void RendererContracts_ResetMaterialPassList(rendererMaterialPassList_s &list) {
	std::memset(&list, 0, sizeof(list));
}

void RendererContracts_ResetEvaluatedMaterialPassList(rendererEvaluatedMaterialPassList_s &list) {
	std::memset(&list, 0, sizeof(list));
}

// Validity is tested before capacity, so an invalid pass offered to a full list does not mark it
// as overflowed. Once set, the overflow flag stays until the list is reset, and evaluation refuses
// the list as a whole instead of drawing part of it.
bool RendererContracts_AppendMaterialPass(rendererMaterialPassList_s &list, const rendererMaterialPass_s &pass) {
	if (!RendererContracts_ValidateMaterialPass(pass)) {
		return false;
	}
	if (list.count >= RENDERER_MAX_MATERIAL_PASSES) {
		list.overflow = true;
		return false;
	}
	rendererMaterialPass_s &slot = list.passes[list.count];
	slot = pass;
	// The pass index follows from the slot, whatever the caller had put there.
	slot.passIndex = list.count;
	list.count++;
	return true;
}

rendererMaterialPassEvaluationStatus_t RendererContracts_EvaluateMaterialPassList(
	rendererEvaluatedMaterialPassList_s &evaluated, const rendererMaterialPassList_s &list, const float *registers,
	uint32_t registerCount) {
	// Only the passes written are cleared: a whole list is 256 passes, and callers evaluate a few per
	// surface.
	evaluated.count = 0;
	evaluated.enabledCount = 0;
	// Both counts are already zero here, so a refused list reads as empty even though old passes
	// remain in the array.
	if (list.overflow || list.count > RENDERER_MAX_MATERIAL_PASSES) {
		return RENDERER_PASS_EVAL_OVERFLOW;
	}
	// Null registers with a count of 0 are allowed, so a list that uses constants alone can be
	// evaluated without a register array.
	if (registers == nullptr && registerCount != 0) {
		return RENDERER_PASS_EVAL_NO_REGISTERS;
	}
	for (uint32_t i = 0; i < list.count; i++) {
		rendererEvaluatedMaterialPass_s &e = evaluated.passes[evaluated.count];
		e = rendererEvaluatedMaterialPass_s{};
		const rendererMaterialPassEvaluationStatus_t status = EvaluateMaterialPass(e, list.passes[i], registers, registerCount);
		if (status != RENDERER_PASS_EVAL_OK) {
			// Never hand back a partial list.
			RendererContracts_ResetEvaluatedMaterialPassList(evaluated);
			return status;
		}
		// Disabled passes are kept and counted too, so evaluated indices match those of the source
		// list; enabledCount tells how many had a true condition.
		evaluated.count++;
		if (e.enabled) {
			evaluated.enabledCount++;
		}
	}
	return RENDERER_PASS_EVAL_OK;
}

rendererClipSpaceConvention_s RendererContracts_GLClipSpace() {
	return {0, 0, 0, 0};
}

rendererClipSpaceConvention_s RendererContracts_VulkanClipSpace() {
	return {1, 1, 1, 0};
}

// Converts only the depth range of a column-major matrix. Differences in origin and height sign do
// not touch the matrix; RendererContracts_BuildViewport deals with those.
bool RendererContracts_ConvertClipMatrix(float *dst, const float *src, const rendererClipSpaceConvention_s &from,
                                         const rendererClipSpaceConvention_s &to) {
	if (dst == nullptr || src == nullptr || !ConventionValid(from) || !ConventionValid(to)) {
		return false;
	}
	float m[16];
	std::memcpy(m, src, sizeof(m));
	// Clip z is rebuilt from the z and w rows of each column. Towards 0 to 1 it becomes (z + w) /
	// 2, so z = -w maps to 0 and z = w stays w; the way back is 2z - w. Equal depth ranges leave a
	// plain copy.
	if (from.depthZeroToOne != to.depthZeroToOne) {
		for (int c = 0; c < 4; c++) {
			const float z = m[4 * c + 2];
			const float w = m[4 * c + 3];
			m[4 * c + 2] = from.depthZeroToOne == 0 ? (z + w) * 0.5f : 2.0f * z - w;
		}
	}
	// Work is done in a local copy, so source and destination may be the same matrix, as the self
	// test does.
	std::memcpy(dst, m, sizeof(m));
	return true;
}

// Turns a viewport measured from the bottom left into the form the convention asks for. The output
// is untouched when the input is refused.
bool RendererContracts_BuildViewport(rendererBackendViewport_s &out, const rendererCanonicalViewport_s &v,
                                     float targetHeight, const rendererClipSpaceConvention_s &convention) {
	if (!ConventionValid(convention)) {
		return false;
	}
	const float values[] = {v.x, v.y, v.width, v.height, v.minDepth, v.maxDepth, targetHeight};
	for (float f : values) {
		if (!IsFinite(f)) {
			return false;
		}
	}
	// Width, height and target height must be above zero, and the depth range must lie in 0 to 1
	// in ascending order; equal depths are allowed.
	if (targetHeight <= 0.0f || v.width <= 0.0f || v.height <= 0.0f || v.minDepth < 0.0f || v.maxDepth > 1.0f ||
	    v.minDepth > v.maxDepth) {
		return false;
	}
	out.x = v.x;
	out.width = v.width;
	out.minDepth = v.minDepth;
	out.maxDepth = v.maxDepth;
	// For a 1080-high target, y 100 and height 200 become 1080 - 100 - 200 = 780 with a top-left
	// origin. With negative height the viewport starts at its other edge: y 980 and height -200.
	const float y = convention.originTopLeft ? targetHeight - v.y - v.height : v.y;
	if (convention.negativeHeight) {
		out.y = y + v.height;
		out.height = -v.height;
	} else {
		out.y = y;
		out.height = v.height;
	}
	return true;
}

const rendererVertexLayoutDesc_s &RendererContracts_LegacyDrawVertLayout() {
	return legacyLayout;
}

const rendererVertexLayoutDesc_s &RendererContracts_SkinnedDrawVertLayout() {
	return skinnedLayout;
}

// Gives the size in bytes, or 0 for an unknown format.
uint32_t RendererContracts_VertexFormatSize(uint32_t format) {
	switch (format) {
	case RENDERER_VERTEX_FLOAT2:
		return 8;
	case RENDERER_VERTEX_FLOAT3:
		return 12;
	case RENDERER_VERTEX_FLOAT4:
		return 16;
	case RENDERER_VERTEX_UBYTE4_NORM:
		return 4;
	case RENDERER_VERTEX_INT4:
		return 16;
	default:
		return 0;
	}
}

// Passes a layout whose counts fit the fixed arrays, whose bindings and semantics are unique, and
// whose attributes lie inside their stream without overlapping. Gaps between attributes are
// accepted.
bool RendererContracts_ValidateVertexLayout(const rendererVertexLayoutDesc_s &layout) {
	if (layout.streamCount < 1 || layout.streamCount > RENDERER_MAX_VERTEX_STREAMS || layout.attributeCount < 1 ||
	    layout.attributeCount > RENDERER_MAX_VERTEX_ATTRIBUTES) {
		return false;
	}
	for (uint32_t s = 0; s < layout.streamCount; s++) {
		const rendererVertexStreamDesc_s &stream = layout.streams[s];
		if (stream.stride == 0 || stream.rate > 1) {
			return false;
		}
		// Bindings must be unique because the attribute check below takes the first stream that
		// matches.
		for (uint32_t t = s + 1; t < layout.streamCount; t++) {
			if (layout.streams[t].binding == stream.binding) {
				return false;
			}
		}
	}
	for (uint32_t a = 0; a < layout.attributeCount; a++) {
		const rendererVertexAttributeDesc_s &attr = layout.attributes[a];
		if (attr.semantic > RENDERER_SEMANTIC_JOINT_WEIGHTS || attr.format > RENDERER_VERTEX_INT4) {
			return false;
		}
		const rendererVertexStreamDesc_s *stream = nullptr;
		for (uint32_t s = 0; s < layout.streamCount; s++) {
			if (layout.streams[s].binding == attr.binding) {
				stream = &layout.streams[s];
				break;
			}
		}
		if (stream == nullptr) {
			return false;
		}
		// 64-bit sums so a huge offset cannot wrap past the stride check.
		const uint64_t end = static_cast<uint64_t>(attr.offset) + RendererContracts_VertexFormatSize(attr.format);
		// Ending exactly at the stride is allowed: the joint weights end at 16 + 16 = 32 in a
		// 32-byte stream.
		if (end > stream->stride) {
			return false;
		}
		// Starting at a + 1 compares each pair once.
		for (uint32_t b = a + 1; b < layout.attributeCount; b++) {
			const rendererVertexAttributeDesc_s &other = layout.attributes[b];
			if (other.semantic == attr.semantic) {
				return false;
			}
			const uint32_t otherSize = RendererContracts_VertexFormatSize(other.format);
			if (other.binding == attr.binding && otherSize != 0) {
				const uint64_t otherEnd = static_cast<uint64_t>(other.offset) + otherSize;
				// The ranges exclude their end, so neighbours may touch: colour covers 12 to 16
				// and the normal starts at 16, which is no overlap.
				if (attr.offset < otherEnd && other.offset < end) {
					return false;
				}
			}
		}
	}
	return true;
}

// The result points into the given layout and is valid only as long as that layout is. Null means
// the semantic is absent or the attribute count is out of range.
const rendererVertexAttributeDesc_s *RendererContracts_FindVertexAttribute(const rendererVertexLayoutDesc_s &layout,
                                                                           uint32_t semantic) {
	if (layout.attributeCount < 1 || layout.attributeCount > RENDERER_MAX_VERTEX_ATTRIBUTES) {
		return nullptr;
	}
	for (uint32_t a = 0; a < layout.attributeCount; a++) {
		if (layout.attributes[a].semantic == semantic) {
			return &layout.attributes[a];
		}
	}
	return nullptr;
}

rendererBufferHandle_s RendererContracts_InvalidBufferHandle() {
	return {0};
}

// Kind 1, lifetime 2, index 3 and generation 11 pack to 0x020100000B000004. The index is stored
// plus one, so its limit is 0xFFFFFE and a valid handle is never 0; arguments out of range give
// the zero handle.
rendererBufferHandle_s RendererContracts_MakeBufferHandle(uint32_t kind, uint32_t lifetime, uint32_t index,
                                                          uint32_t generation) {
	if (kind < 1 || kind > 5 || lifetime < 1 || lifetime > 2 || generation < 1 || generation > 0xFFFFFFu ||
	    index > 0xFFFFFEu) {
		return {0};
	}
	return {(static_cast<uint64_t>(index) + 1) | static_cast<uint64_t>(generation) << 24 |
	        static_cast<uint64_t>(kind) << 48 | static_cast<uint64_t>(lifetime) << 56};
}

// On false the index is unchanged, but kind, lifetime and generation may already have been
// overwritten.
bool RendererContracts_DecodeBufferHandle(rendererBufferHandle_s handle, uint32_t &kind, uint32_t &lifetime,
                                          uint32_t &index, uint32_t &generation) {
	if (handle.value == 0 || handle.value > 0x0FFFFFFFFFFFFFFFull) {
		return false;
	}
	uint32_t indexField = 0;
	if (!DecodeFields(handle.value, kind, lifetime, indexField, generation)) {
		return false;
	}
	index = indexField - 1;
	return true;
}

// Returns 0 for a usable slice, otherwise the code of the first check that fails: 1 undecodable
// handle, 4 kind, 2 index, 3 generation, 5 lifetime, 6 frame, 7 empty, 8 out of bounds. The codes
// do not follow the order of the checks.
uint32_t RendererContracts_ValidateBufferSlice(const rendererBufferSlice_s &slice, const rendererBufferRecord_s &record,
                                               uint32_t expectedKind, uint64_t currentFrame) {
	uint32_t sKind, sLifetime, sIndex, sGeneration;
	uint32_t rKind, rLifetime, rIndex, rGeneration;
	if (!DecodeFields(slice.handle.value, sKind, sLifetime, sIndex, sGeneration) ||
	    !DecodeFields(record.handle.value, rKind, rLifetime, rIndex, rGeneration)) {
		return 1;
	}
	if (sKind != expectedKind || rKind != expectedKind) {
		return 4;
	}
	if (sIndex != rIndex) {
		return 2;
	}
	// Reached only when both handles name the same index, so code 3 means the slice and the record
	// hold different generations of one slot.
	if (sGeneration != rGeneration) {
		return 3;
	}
	if (sLifetime != rLifetime) {
		return 5;
	}
	// Frame-lifetime buffers are valid only in the frame stored in their record; other lifetimes
	// skip this test.
	if (rLifetime == RENDERER_BUFFER_FRAME && record.frame != currentFrame) {
		return 6;
	}
	if (slice.size == 0) {
		return 7;
	}
	// Written so that offset + size cannot wrap.
	if (slice.offset > record.size || slice.size > record.size - slice.offset) {
		return 8;
	}
	return 0;
}

// Exercises appending, matrix conversion, both vertex layouts and the slice checks, and returns
// false at the first mismatch.
bool RendererContracts_RunSelfTest() {
	rendererMaterialPassList_s list;
	RendererContracts_ResetMaterialPassList(list);
	rendererMaterialPass_s first = RendererContracts_DefaultMaterialPass();
	first.stageIndex = 2;
	first.variant = 1;
	first.condition = RendererContracts_Register(4);
	rendererMaterialPass_s second = first;
	second.stageIndex = 5;
	second.condition = RendererContracts_Register(9);
	if (!RendererContracts_AppendMaterialPass(list, first) || !RendererContracts_AppendMaterialPass(list, second) ||
	    list.count != 2 || list.passes[0].passIndex != 0 || list.passes[1].passIndex != 1) {
		return false;
	}

	const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
	float m[16];
	// For the identity, both depth terms become 0.5: (1 + 0) / 2 at index 10 and (0 + 1) / 2 at
	// index 14.
	if (!RendererContracts_ConvertClipMatrix(m, identity, RendererContracts_GLClipSpace(),
	                                         RendererContracts_VulkanClipSpace()) ||
	    m[4 * 2 + 2] != 0.5f || m[4 * 3 + 2] != 0.5f) {
		return false;
	}
	// Converts in place and compares bytes, which works because these values halve and double
	// without rounding.
	if (!RendererContracts_ConvertClipMatrix(m, m, RendererContracts_VulkanClipSpace(), RendererContracts_GLClipSpace()) ||
	    std::memcmp(m, identity, sizeof(m)) != 0) {
		return false;
	}

	const rendererVertexLayoutDesc_s &skinned = RendererContracts_SkinnedDrawVertLayout();
	if (!RendererContracts_ValidateVertexLayout(RendererContracts_LegacyDrawVertLayout()) ||
	    !RendererContracts_ValidateVertexLayout(skinned)) {
		return false;
	}
	bool joints = false, weights = false;
	for (uint32_t a = 0; a < 8 && a < skinned.attributeCount; a++) {
		const rendererVertexAttributeDesc_s &attr = skinned.attributes[a];
		if (attr.semantic == RENDERER_SEMANTIC_JOINT_INDICES) {
			joints = attr.format == RENDERER_VERTEX_INT4 && attr.binding == 1 && attr.offset == 0;
		} else if (attr.semantic == RENDERER_SEMANTIC_JOINT_WEIGHTS) {
			weights = attr.format == RENDERER_VERTEX_FLOAT4 && attr.binding == 1 && attr.offset == 16;
		}
	}
	if (!joints || !weights) {
		return false;
	}

	const rendererBufferRecord_s record = {RendererContracts_MakeBufferHandle(1, 2, 3, 11), 1024, 17};
	rendererBufferSlice_s slice = {record.handle, 64, 128};
	if (record.handle.value == 0 || RendererContracts_ValidateBufferSlice(slice, record, 1, 17) != 0) {
		return false;
	}
	// The same slot at generation 12 against a record at 11 must be refused with code 3.
	slice.handle = RendererContracts_MakeBufferHandle(1, 2, 3, 12);
	return RendererContracts_ValidateBufferSlice(slice, record, 1, 17) == 3;
}
