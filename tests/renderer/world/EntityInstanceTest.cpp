// The instance a dynamic model builds for an entity belongs to the entity: it goes when the entity
// is freed, given another model or its derived data is dropped, and stays while the entity keeps
// its model.

#include <cstring>
#include <functional>

#include <gtest/gtest.h>

#include "renderer/models/RenderModelStatic.h"
#include "renderer/world/RenderViewFixture.h"
#include "renderer/world/RenderWorldLocal.h"
#include "renderer/world/view/ViewEntities.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using namespace renderViewTest;

// An instance that counts the instances alive.
class CountedInstance : public kaRenderModelStatic {
public:
	explicit CountedInstance(int *liveCount) : live(liveCount) { (*live)++; }
	~CountedInstance() override { (*live)--; }
	int *live;
};

// A dynamic model that builds a counted instance for each entity, or answers with itself.
class InstancingModel : public kaRenderModelStatic {
public:
	InstancingModel(int *liveCount, bool itself) : live(liveCount), answersItself(itself) { InitEmpty("instancing"); }
	dynamicModel_t IsDynamicModel() const override { return DM_CACHED; }
	using kaRenderModelStatic::InstantiateDynamicModel;
	kaRenderModel *InstantiateDynamicModel(const renderEntity_s *, const viewDef_s *, kaRenderModel *cached) override {
		if (answersItself) {
			return this;
		}
		return cached != nullptr ? cached : new CountedInstance(live);
	}
	int *live;
	bool answersItself;
};

class EntityInstanceTest : public RenderViewFixture {
protected:
	void SetUp() override {
		RenderViewFixture::SetUp();
		tr.viewDef = NewView(kaVec3(0, 0, 0), mat3_identity, 90.0f, 74.0f);
	}
	int Place(kaRenderModel *model) {
		renderEntity_s re;
		std::memset(&re, 0, sizeof(re));
		re.hModel = model;
		re.axis.Identity();
		const int handle = world.AddEntityDef(&re);
		R_EntityDefDynamicModel(world.entityDefs[handle], false);
		return handle;
	}
	void Remodel(int handle, kaRenderModel *model) {
		renderEntity_s re = world.entityDefs[handle]->parms;
		re.hModel = model;
		re.origin.x += 1.0f;
		world.UpdateEntityDef(handle, &re);
	}

	int live = 0;
	InstancingModel model{&live, false};
	InstancingModel other{&live, false};
	InstancingModel itself{&live, true};
};

TEST_F(EntityInstanceTest, TheEntitysInstanceGoesWithTheEntityOrItsModel) {
	struct Case {
		const char *what;
		std::function<void(int handle)> drop;
		int liveAfter;
	};
	const Case cases[] = {
	    {"freed", [this](int h) { world.FreeEntityDef(h); }, 0},
	    {"given another model", [this](int h) { Remodel(h, &other); }, 0},
	    {"moved with its model", [this](int h) { Remodel(h, &model); }, 1},
	    {"derived data dropped", [this](int h) { R_FreeEntityDefDerivedData(world.entityDefs[h], false, false, false); }, 0},
	    {"its world's defs freed", [this](int) { world.FreeDefs(); }, 0},
	};
	for (const Case &c : cases) {
		const int handle = Place(&model);
		EXPECT_EQ(live, 1) << c.what;
		c.drop(handle);
		EXPECT_EQ(live, c.liveAfter) << c.what;
		world.FreeDefs();
		EXPECT_EQ(live, 0) << c.what;
	}
	// A model that is its own instance is the registry's, whatever happens to the entity.
	world.FreeEntityDef(Place(&itself));
	EXPECT_STREQ(itself.Name(), "instancing");
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
