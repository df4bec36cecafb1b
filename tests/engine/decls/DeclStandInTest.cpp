// The declaration classes other systems own, as far as the declarations rely on them.

#include <memory>

#include <gtest/gtest.h>

#include "effects/DeclEffect.h"
#include "renderer/materials/Material.h"
#include "support/FakeRenderSystem.h"

namespace {

TEST(DeclStandInTest, MaterialIsDrawnWhenAnyOfItsThreeSourcesHasSomething) {
	struct Case {
		int stages;
		int entityGui;
		bool gui;
		bool drawn;
	};
	const Case cases[] = {
	    {0, 0, false, false}, {1, 0, false, true}, {-1, 0, false, false}, {0, 2, false, true},
	    {0, -1, false, true}, {0, 0, true, true},  {3, 1, true, true},
	};
	for (const Case &c : cases) {
		kaMaterial material;
		material.SetNumStages(c.stages);
		material.SetEntityGui(c.entityGui);
		material.SetHasGui(c.gui);
		EXPECT_EQ(material.IsDrawn(), c.drawn) << c.stages << " " << c.entityGui << " " << c.gui;
	}
}

TEST(DeclStandInTest, RenderSystemHandsOutFreshEmptyMaterials) {
	FakeRenderSystem render;
	std::unique_ptr<kaDecl> a(render.AllocMaterialDecl());
	std::unique_ptr<kaDecl> b(render.AllocMaterialDecl());
	const kaMaterial *material = dynamic_cast<const kaMaterial *>(a.get());
	ASSERT_NE(material, nullptr);
	EXPECT_NE(a.get(), b.get());
	EXPECT_FALSE(material->IsDrawn());
	EXPECT_EQ(material->GetLevelUseCount(), 0);
	EXPECT_EQ(a->base, nullptr);
}

TEST(DeclStandInTest, OnlyTheBuiltInEffectClassIsTakenForAnEffect) {
	std::unique_ptr<kaDecl> effect(velMor_AllocIntegratedVUZDeclEffect());
	kaMaterial material;
	EXPECT_TRUE(velMor_IsIntegratedVUZDeclEffect(effect.get()));
	EXPECT_FALSE(velMor_IsIntegratedVUZDeclEffect(&material));
	EXPECT_FALSE(velMor_IsIntegratedVUZDeclEffect(nullptr));
}

} // namespace
