// The material-stage evaluators of the interaction domain: registers, conditions, colours and
// texture matrices, each read through one checked register access.

#include <cmath>

#include "renderer/classic/domains/ClassicInteractionDomain.h"
#include "renderer/classic/domains/ClassicInteractionDomainShadows.h"
#include "renderer/materials/Material.h"

// The gate through which the other evaluators read a register. A failure returns false with the
// reason in error and leaves *value untouched; a null value pointer turns the call into a pure
// check. The reported detail is the count when the array itself is absent, otherwise the offending
// index.
bool R_ClassicInteractionDomain_ReadRegister(const float *registers, int count, int index, float *value,
                                             classicInteractionBuildError_s *error, int stage) {
	if (registers == nullptr || count <= 0) {
		R_ClassicInteractionDomain_SetError(error, CIDF_MISSING_SHADER_REGISTERS, count, -1, -1, -1, -1, stage);
		return false;
	}
	if (index < 0 || index >= count) {
		R_ClassicInteractionDomain_SetError(error, CIDF_REGISTER_OUT_OF_RANGE, index, -1, -1, -1, -1, stage);
		return false;
	}
	const float v = registers[index];
	// Stopping NaN here matters because both comparisons of the colour clamp are false for it, so
	// it would pass through unclamped, and converting it to int in the matrix evaluator is
	// undefined.
	if (!std::isfinite(v)) {
		R_ClassicInteractionDomain_SetError(error, CIDF_NONFINITE_VALUE, index, -1, -1, -1, -1, stage);
		return false;
	}
	if (value != nullptr) {
		*value = v;
	}
	return true;
}

bool R_ClassicInteractionDomain_EvaluateCondition(const shaderStage_t *stage, const float *registers, int count,
                                                  bool *result, classicInteractionBuildError_s *error, int stageIndex) {
	if (stage == nullptr) {
		R_ClassicInteractionDomain_SetError(error, CIDF_UNSUPPORTED_MATERIAL, 0, -1, -1, -1, -1, stageIndex);
		return false;
	}
	float v = 0.0f;
	// Any nonzero value makes the condition true, negative ones included. When the read fails,
	// *result keeps its old value, so the caller must test the return value first.
	if (!R_ClassicInteractionDomain_ReadRegister(registers, count, stage->conditionRegister, &v, error, stageIndex)) {
		return false;
	}
	if (result != nullptr) {
		*result = v != 0.0f;
	}
	return true;
}

// Reads all four channels before writing any, so a bad register leaves color as it was. With clamp
// set, each channel including alpha is held to [0, 1]: 1.5 becomes 1 and -0.25 becomes 0. Without
// it, finite values pass unchanged.
bool R_ClassicInteractionDomain_EvaluateStageColor(const shaderStage_t *stage, const float *registers, int count,
                                                   float color[4], bool clamp, classicInteractionBuildError_s *error,
                                                   int stageIndex) {
	if (stage == nullptr) {
		R_ClassicInteractionDomain_SetError(error, CIDF_UNSUPPORTED_MATERIAL, 0, -1, -1, -1, -1, stageIndex);
		return false;
	}
	float out[4];
	for (int i = 0; i < 4; i++) {
		if (!R_ClassicInteractionDomain_ReadRegister(registers, count, stage->colorRegisters[i], &out[i], error,
		                                             stageIndex)) {
			return false;
		}
		if (clamp) {
			out[i] = out[i] < 0.0f ? 0.0f : out[i] > 1.0f ? 1.0f : out[i];
		}
	}
	for (int i = 0; i < 4; i++) {
		color[i] = out[i];
	}
	return true;
}

// Produces two rows of four floats, each laid out as s factor, t factor, 0, translation, so a row
// dotted with (s, t, 0, 1) gives one new coordinate. A stage without a matrix gets the identity
// rows. The result is built locally and copied last, so rows stays untouched on failure.
bool R_ClassicInteractionDomain_EvaluateTextureMatrix(const textureStage_t *texture, const float *registers, int count,
                                                      float rows[8], classicInteractionBuildError_s *error,
                                                      int stageIndex) {
	static const float identity[8] = {1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f};
	if (texture == nullptr) {
		R_ClassicInteractionDomain_SetError(error, CIDF_UNSUPPORTED_MATERIAL, 0, -1, -1, -1, -1, stageIndex);
		return false;
	}
	float out[8];
	for (int i = 0; i < 8; i++) {
		out[i] = identity[i];
	}
	if (texture->hasMatrix) {
		for (int r = 0; r < 2; r++) {
			float s = 0.0f, t = 0.0f, translation = 0.0f;
			if (!R_ClassicInteractionDomain_ReadRegister(registers, count, texture->matrix[r][0], &s, error,
			                                             stageIndex) ||
			    !R_ClassicInteractionDomain_ReadRegister(registers, count, texture->matrix[r][1], &t, error,
			                                             stageIndex) ||
			    !R_ClassicInteractionDomain_ReadRegister(registers, count, texture->matrix[r][2], &translation, error,
			                                             stageIndex)) {
				return false;
			}
			// Large scrolls lose texel precision and only the fraction matters to a repeating
			// texture; past the int range the integer part cannot be taken.
			if (std::fabs(static_cast<double>(translation)) > 2147483647.0) {
				// The comparison runs in double because a float would round the limit up to
				// 2147483648 and let that value through to an int cast it overflows. The detail
				// names the translation register.
				R_ClassicInteractionDomain_SetError(error, CIDF_NONFINITE_VALUE, texture->matrix[r][2], -1, -1, -1, -1,
				                                    stageIndex);
				return false;
			}
			// The test is on the integer part: 40.5 stays, 41.25 becomes 0.25.
			const int whole = static_cast<int>(translation);
			// The cast truncates toward zero, so the fraction keeps its sign: -41.25 becomes
			// -0.25.
			if (whole < -40 || whole > 40) {
				translation -= static_cast<float>(whole);
			}
			out[r * 4 + 0] = s;
			out[r * 4 + 1] = t;
			out[r * 4 + 2] = 0.0f;
			out[r * 4 + 3] = translation;
		}
	}
	for (int i = 0; i < 8; i++) {
		rows[i] = out[i];
	}
	return true;
}

// Accepts a stage only if it has no newStage, a static image and explicit texture coordinates. No
// register is read. The checks run in this order and the first that fails names the error, so a
// stage with both a newStage and a cinematic reports custom lighting.
bool R_ClassicInteractionDomain_TextureStageFixed(const shaderStage_t *stage, classicInteractionBuildError_s *error,
                                                  int stageIndex) {
	if (stage == nullptr) {
		R_ClassicInteractionDomain_SetError(error, CIDF_UNSUPPORTED_MATERIAL, 0, -1, -1, -1, -1, stageIndex);
		return false;
	}
	if (stage->newStage != nullptr) {
		R_ClassicInteractionDomain_SetError(error, CIDF_CUSTOM_LIGHTING, 0, -1, -1, -1, -1, stageIndex);
		return false;
	}
	if (stage->texture.cinematic != nullptr || stage->texture.dynamic != DYNAMIC_STATIC) {
		// The detail is the dynamic value even when the cinematic caused the failure, so it can
		// equal DYNAMIC_STATIC here.
		R_ClassicInteractionDomain_SetError(error, CIDF_DYNAMIC_RESOURCE, stage->texture.dynamic, -1, -1, -1, -1,
		                                    stageIndex);
		return false;
	}
	if (stage->texture.texgen != TEXGEN_EXPLICIT) {
		R_ClassicInteractionDomain_SetError(error, CIDF_UNSUPPORTED_STATE, stage->texture.texgen, -1, -1, -1, -1,
		                                    stageIndex);
		return false;
	}
	return true;
}
