#pragma once

// One prepared primitive against the interaction the classic loop submits for it: the surface,
// the five images by identity, both colours, the local origins, the light projection, the stage
// matrices and the flags.

#include <gtest/gtest.h>

#include "renderer/classic/StageTextures.h"
#include "renderer/classic/domains/ClassicInteractionDomain.h"
#include "renderer/images/Image.h"

namespace classicInteractionComparison {

inline void ExpectVec(const float *prepared, const kaVec4 &classic, const char *what) {
	for (int i = 0; i < 4; i++) {
		EXPECT_EQ(prepared[i], classic[i]) << what << " [" << i << "]";
	}
}

inline const kaImage *ImageOf(classicDomainTextureHandle handle) {
	const classicInteractionDomainTexture_s *entry = R_ClassicInteractionDomain_ResolveTexture(handle);
	return entry != nullptr ? entry->image : nullptr;
}

inline void ExpectPrimitiveIsTheClassicInteraction(const classicInteractionDomainPrimitive_s &p,
                                                   const drawInteraction_t &c, const kaImage *black) {
	EXPECT_EQ(p.drawSurf, c.surface);
	EXPECT_EQ(ImageOf(p.lightProjectionTexture), c.lightImage);
	EXPECT_EQ(ImageOf(p.lightFalloffTexture), c.lightFalloffImage);
	EXPECT_EQ(ImageOf(p.bumpTexture), c.bumpImage);
	EXPECT_EQ(ImageOf(p.diffuseTexture), c.diffuseImage);
	EXPECT_EQ(ImageOf(p.specularTexture), c.specularImage);
	ExpectVec(p.diffuseColor, c.diffuseColor, "diffuse colour");
	ExpectVec(p.specularColor, c.specularColor, "specular colour");
	ExpectVec(p.localLightOrigin, c.localLightOrigin, "local light origin");
	ExpectVec(p.localViewOrigin, c.localViewOrigin, "local view origin");
	for (int plane = 0; plane < 4; plane++) {
		ExpectVec(&p.lightProjection[plane * 4], c.lightProjection[plane], "light projection");
	}
	// A stage the draw fills with "_black" samples nothing: the classic loop leaves whatever
	// matrix it last held there, the records the identity.
	for (int row = 0; row < 2; row++) {
		ExpectVec(&p.bumpMatrix[row * 4], c.bumpMatrix[row], "bump matrix");
		if (c.diffuseImage != black) {
			ExpectVec(&p.diffuseMatrix[row * 4], c.diffuseMatrix[row], "diffuse matrix");
		}
		if (c.specularImage != black) {
			ExpectVec(&p.specularMatrix[row * 4], c.specularMatrix[row], "specular matrix");
		}
	}
	EXPECT_EQ(p.vertexColor, c.vertexColor);
	EXPECT_EQ(p.ambientLight ? 1 : 0, c.ambientLight);
}

} // namespace classicInteractionComparison
