#pragma once

#include <cstdint>

#include "renderer/materials/Material.h"

// What one material's parse builds before it is copied into the material's own blocks. About
// 124 KB, so a parse does not keep it on the stack: a GUI loaded by "guisurf" can parse further
// materials inside this parse. Parses take it zero-filled from R_AcquireMaterialParseData.
struct materialParseData_t {
	uint8_t temporaryFlags[MAX_EXPRESSION_REGISTERS]; // set for predefined and temporary registers
	float registerValues[MAX_EXPRESSION_REGISTERS];   // the values of constant registers
	materialOp_t shaderOps[MAX_EXPRESSION_OPS];
	shaderStage_t parseStages[MAX_SHADER_STAGES];
	uint8_t allRegistersConstant;
	uint8_t forceOverlays;
	uint8_t ignoreHighQuality;
	uint8_t makingBuild;
	uint8_t highQualityHint;
	// How deep the expression being read nests; hostile text must not exhaust the stack.
	int32_t expressionDepth;
	// How far this parse wrote into the register, op and stage arrays: giving the buffer back
	// clears that much and no more, since most materials use a few hundred of its 124 KB.
	int32_t registersUsed;
	int32_t opsUsed;
	int32_t stagesUsed;
};

// A zero-filled parse buffer, one of this thread's spares when it has one. Nested parses each
// take their own.
materialParseData_t *R_AcquireMaterialParseData();
// Clears what the parse wrote (as its used marks say) and keeps the buffer as a spare, so the next
// parse finds it as zero-filled as a new one. Null is ignored.
void R_ReleaseMaterialParseData(materialParseData_t *data);

// Whether text is keyword, without case as kaStr::Icmp compares. Keyword lists are mostly misses,
// and a first letter that differs says so without the call.
inline bool R_IsKeyword(const kaStr &text, const char *keyword) {
	const auto fold = [](unsigned int c) { return c + (static_cast<unsigned int>(c - 'A' < 26u) << 5); };
	return fold(static_cast<unsigned char>(text.c_str()[0])) == fold(static_cast<unsigned char>(keyword[0])) &&
	       kaStr::Icmp(text.c_str(), keyword) == 0;
}

// Reads a number for keyword into value. A number that is not finite, or no number at all, warns
// (the lexer has said what it found instead) and leaves value as it was.
class kaLexer;
void R_ParseMaterialFloat(kaLexer &src, const char *keyword, const char *material, float &value);
// The largest side a render map may ask for: the device's largest texture once it is known.
int R_LargestRenderMapSide();

// Starts a material's expression state: the predefined registers, nothing constant read yet.
void R_BeginMaterialExpressions(kaMaterial &material, materialParseData_t &data);
// Copies the ops and register values the parse built into the material's own blocks and computes
// the constant block when nothing read can change between draws.
void R_FinishMaterialExpressions(kaMaterial &material, materialParseData_t &data);
