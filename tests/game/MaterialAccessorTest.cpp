// The game module reads materials only through the inline accessors of the renderer's header, which
// it compiles into itself: this unit is compiled as the game side is and reads every one of them.

#include <gtest/gtest.h>

#include "renderer/materials/Material.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// What a game-side caller reads, summed so that every accessor is used.
float ReadEverything(const kaMaterial &m) {
	float sum = static_cast<float>(m.GetContentFlags() + m.GetSurfaceFlags() + m.GetMaterialFlags() +
	                               m.GetCullType() + m.GetNumStages() + m.GetNumAmbientStages() + m.Coverage() +
	                               m.Deform() + m.GetNumRegisters() + m.GetSpectrum() + m.GetEntityGui() +
	                               m.GetDecalStayMilliseconds() + m.GetLevelUseCount() + m.GetReferenceCount() +
	                               m.GetQualityInputs());
	sum += m.GetSort() + m.GetPolygonOffset() + m.GetDecalFade() + m.GetEditorAlpha();
	sum += (m.ShouldCreateBackSides() ? 1 : 0) + (m.NoFog() ? 1 : 0) + (m.SuppressInSubview() ? 1 : 0) +
	       (m.IsPortalSky() ? 1 : 0) + (m.HasSubview() ? 1 : 0) + (m.IsFogLight() ? 1 : 0) +
	       (m.IsBlendLight() ? 1 : 0) + (m.IsAmbientLight() ? 1 : 0) + (m.AllowOverlays() ? 1 : 0) +
	       (m.IsDrawn() ? 1 : 0) + (m.HasGui() ? 1 : 0) + (m.HasMaterialTypeMap() ? 1 : 0);
	sum += m.GetStage(0) != nullptr ? 1.0f : 0.0f;
	sum += m.GetDefaultMaterialType() != nullptr ? 1.0f : 0.0f;
	sum += m.LightFalloffImage() != nullptr ? 1.0f : 0.0f;
	sum += m.Pbr().hasPBR ? 1.0f : 0.0f;
	return sum;
}

TEST(MaterialAccessorTest, AFreshMaterialReadsItsDefaultsThroughTheAccessors) {
	kaMaterial material;
	// Solid contents 1, decal stay 10000, sort -1, decal fade 0.1, editor alpha 1, overlays allowed.
	EXPECT_FLOAT_EQ(ReadEverything(material), 1.0f + 10000.0f - 1.0f + 0.1f + 1.0f + 1.0f);
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
