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

// The rest of R_IsKeyword once the first letters agree: length is the keyword's.
inline bool R_KeywordTail(const kaStr &text, const char *keyword, size_t length) {
	const auto fold = [](unsigned int c) { return c + (static_cast<unsigned int>(c - 'A' < 26u) << 5); };
	const char *t = text.c_str();
	if (static_cast<size_t>(text.Length()) < length || t[length] != '\0') {
		return false;
	}
	for (size_t i = 1; i < length; i++) {
		if (fold(static_cast<unsigned char>(t[i])) != fold(static_cast<unsigned char>(keyword[i]))) {
			return false;
		}
	}
	return true;
}

// Whether text is keyword, without case as kaStr::Icmp folds (ASCII letters only). Keyword lists
// are mostly misses: a first letter that differs, or text that does not end where the keyword does,
// says so at once. The end is read from the bytes, not the length, so text holding a NUL compares as
// Icmp compares it. Always inlined, so that a written keyword's length is known when compiling.
__attribute__((always_inline)) inline bool R_IsKeyword(const kaStr &text, const char *keyword) {
	const auto fold = [](unsigned int c) { return c + (static_cast<unsigned int>(c - 'A' < 26u) << 5); };
	return fold(static_cast<unsigned char>(text.c_str()[0])) == fold(static_cast<unsigned char>(keyword[0])) &&
	       R_KeywordTail(text, keyword, __builtin_strlen(keyword));
}

// Whether text begins with prefix, without case, as kaStr::Icmpn over the prefix's length answers.
__attribute__((always_inline)) inline bool R_HasPrefixNoCase(const char *text, const char *prefix) {
	const auto fold = [](unsigned int c) { return c + (static_cast<unsigned int>(c - 'A' < 26u) << 5); };
	return fold(static_cast<unsigned char>(text[0])) == fold(static_cast<unsigned char>(prefix[0])) &&
	       kaStr::Icmpn(text, prefix, static_cast<int>(__builtin_strlen(prefix))) == 0;
}

// Whether text is exactly match, as kaStr's == compares (up to the first NUL), without the call for
// the one- and two-character operators and braces the parse tries on every token.
inline bool R_IsText(const kaStr &text, const char *match) {
	const char *t = text.c_str();
	if (t[0] != match[0]) {
		return false;
	}
	if (match[0] == '\0') {
		return true;
	}
	if (match[1] == '\0') {
		return t[1] == '\0';
	}
	return t[1] == match[1] && (match[2] == '\0' ? t[2] == '\0' : kaStr::Cmp(t + 2, match + 2) == 0);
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
