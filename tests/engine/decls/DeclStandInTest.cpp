// The declaration classes other systems own, as far as the declarations rely on them.

#include <memory>

#include <gtest/gtest.h>

#include "effects/DeclEffect.h"
#include "renderer/materials/Material.h"
#include "engine/decls/DeclManagerLocal.h"
#include "support/FakeCommon.h"
#include "support/FakeRenderSystem.h"
#include "support/MaterialBuilder.h"

namespace VELMOR_FILE_SCOPE {

namespace {

TEST(DeclStandInTest, MaterialIsDrawnWhenAnyOfItsThreeSourcesHasSomething) {
	struct Case {
		int stages;
		int entityGui;
		bool gui;
		bool drawn;
	};
	// The middle rows set one source each, a negative entityGui among them. The last sets all
	// three.
	const Case cases[] = {
	    {0, 0, false, false}, {1, 0, false, true}, {0, 2, false, true},
	    {0, -1, false, true}, {0, 0, true, true},  {3, 1, true, true},
	};
	for (const Case &c : cases) {
		kaMaterial material;
		for (int i = 0; i < c.stages; i++) {
			MaterialBuilder(material).AddStage();
		}
		material.entityGui = c.entityGui;
		// Only whether there is one is read; the pointer is never followed.
		material.gui = c.gui ? reinterpret_cast<kaUserInterface *>(&material) : nullptr;
		EXPECT_EQ(material.IsDrawn(), c.drawn) << c.stages << " " << c.entityGui << " " << c.gui;
		// The pointer is a made-up one that refers to the material itself, so it is removed before
		// any clean-up runs.
		material.gui = nullptr;
		material.FreeData();
	}
}

TEST(DeclStandInTest, WithoutARenderSystemMaterialsNeedTheInstalledAllocator) {
	ScopedFakeCommon fake;
	// The render system is global. It is put back at the end, and the allocator is installed
	// again, so that later tests find both.
	kaRenderSystem *savedRenderSystem = renderSystem;
	renderSystem = nullptr;
	std::unique_ptr<kaDecl> made(velMor_MaterialDeclAllocator());
	// The cast gives null for a null pointer as well as for another class, so this one check
	// covers both.
	EXPECT_NE(dynamic_cast<kaMaterial *>(made.get()), nullptr);
	DeclManager_SetMaterialAllocator(nullptr);
	// With neither source left, the request ends in a fatal error, which the fake turns into an
	// exception and records.
	EXPECT_THROW(velMor_MaterialDeclAllocator(), kaFatalErrorForTest);
	ASSERT_EQ(fake.fake.fatalErrors.size(), 1u);
	EXPECT_EQ(fake.fake.fatalErrors[0], "DECL_MATERIAL allocator is not installed: no render system and no material allocator.");
	R_InstallMaterialDeclAllocator();
	renderSystem = savedRenderSystem;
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
	// A fresh material belongs to no record yet.
	EXPECT_EQ(a->base, nullptr);
}

TEST(DeclStandInTest, OnlyTheBuiltInEffectClassIsTakenForAnEffect) {
	std::unique_ptr<kaDecl> effect(velMor_AllocIntegratedVUZDeclEffect());
	kaMaterial material;
	EXPECT_TRUE(velMor_IsIntegratedVUZDeclEffect(effect.get()));
	// A valid declaration of another class is refused, so the answer depends on the class and not
	// merely on the pointer being set.
	EXPECT_FALSE(velMor_IsIntegratedVUZDeclEffect(&material));
	EXPECT_FALSE(velMor_IsIntegratedVUZDeclEffect(nullptr));
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
