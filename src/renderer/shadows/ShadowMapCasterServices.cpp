#include "renderer/shadows/ShadowMapCasterServices.h"

#include <cstring>

shadowMapCasterAnswers_s shadowMapCasterAnswers;

int R_ShadowMapHashFloat(int hash, float value) {
	uint32_t bits = 0;
	std::memcpy(&bits, &value, sizeof(bits));
	return static_cast<int>((static_cast<uint32_t>(hash) ^ bits) * 16777619u);
}

int R_ShadowMapCutoutCoverageSignature(const kaMaterial *, int hash) {
	return hash;
}

bool R_ShadowMapCutoutCoverageAnimates(const kaMaterial *) {
	return shadowMapCasterAnswers.coverageAnimates;
}

int R_ShadowMapLiveCasterSinceFrame() {
	return shadowMapCasterAnswers.liveCasterSinceFrame;
}

bool R_ShadowMapLightIsMoving(const kaRenderLightLocal *, int) {
	return shadowMapCasterAnswers.lightIsMoving;
}
