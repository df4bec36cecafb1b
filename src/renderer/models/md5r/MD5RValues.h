#pragma once

#include <cstdint>

/*
==============================================================
	Decoding of packed MD5R vertex values

	A value of a packed type is one integer token that carries 2, 3 or 4 components; the other
	types carry one component per token. These are the per-word rules the reader applies, kept
	apart so the reader and its tests share one definition.
==============================================================
*/

// Components one token of the type carries: 1 for "Float", "Int", "UInt", "IntN", "UIntN" and for
// codes outside the type table, else 2, 3 or 4.
int R_MD5R_ComponentsPerToken(int type);

// True for the types whose tokens are integers that carry more than one component.
bool R_MD5R_IsPackedType(int type);

// An IEEE 754 half-precision value (zero, subnormals, infinities and NaN included).
float R_MD5R_HalfToFloat(uint16_t half);

// Decodes one integer token of a packed type into its R_MD5R_ComponentsPerToken(type) components;
// false for a type that is not packed (out is left alone).
bool R_MD5R_DecodePackedWord(int type, uint32_t word, float out[4]);

// One integer token of a one-per-token type as a component: "Int" signed, "UInt" unsigned, "IntN"
// and "UIntN" scaled in double precision; any other code gives the signed value.
float R_MD5R_DecodeScalarWord(int type, uint32_t word);

// A "Float" token stored as a blend-index or colour word: truncated towards zero after clamping
// to the signed 32-bit range; NaN and infinities give 0.
uint32_t R_MD5R_FloatToWord(float value);
