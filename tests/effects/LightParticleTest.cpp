/*
 * Plays small light effects against a render world that records what it is told, and checks the
 * lights that come out. The fixture writes the effect declarations, and Start() plays one of them,
 * services it once at time 1 and returns its light particle. That first service adds the light;
 * later ones update it, and it is freed when its life ends or its effect is freed or turned off.
 * Tests steer time by setting the def's millisecond start time along with the seconds passed to
 * the service. Global pointers, the random seed and the machine setting are saved in SetUp() and
 * put back in TearDown().
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "effects/DeclEffect.h"
#include "effects/Effect.h"
#include "effects/EffectsCVars.h"
#include "effects/EffectsManager.h"
#include "effects/ParticleKinds.h"
#include "effects/SegmentTemplate.h"
#include "engine/common/GameModule.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/decls/DeclManagerLocal.h"
#include "engine/session/Session.h"
#include "lib/math/Random.h"
#include "renderer/world/RenderEffectLocal.h"
#include "renderer/world/RenderWorldLocal.h"
#include "support/DeclFixture.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// Keeps the lights handed to it; refuses them when asked to.
class LightWorld : public kaRenderWorldLocal {
public:
	// Handles count up from 7, so a test can tell a handle from a default of 0 or from -1, which
	// stands for a refusal.
	int AddLightDef(const renderLight_s *rlight) override {
		if (refuse) {
			return -1;
		}
		// Stored by value, so the test sees the light as it was at this call, even if the particle
		// changes it later.
		added.push_back(*rlight);
		return next++;
	}
	// Every update is kept in order, so back() is the latest one.
	void UpdateLightDef(int handle, const renderLight_s *rlight) override {
		updated.push_back({handle, *rlight});
	}
	void FreeLightDef(int handle) override { freed.push_back(handle); }
	bool refuse = false;
	int next = 7;
	std::vector<renderLight_s> added;
	std::vector<std::pair<int, renderLight_s>> updated;
	std::vector<int> freed;
};

class LightParticleTest : public DeclFixture {
protected:
	void SetUp() override {
		DeclFixture::SetUp();
		// The size has one component below 1 and the tint three different values, so a clamped or
		// swapped component shows up in the checks.
		const std::string body = "light \"l\" { duration 2, 2 light { duration 2, 2 material \"lights/x\" start { "
		                         "size { point 0.5, 40, 96 } tint { point 0.25, 0.5, 1 } } } }";
		// This light asks for shadows and specular in its own template, and its effect lies in a
		// folder that gets no shadows from its name.
		const std::string shadows = "light \"l\" { duration 2, 2 light { shadows specular duration 2, 2 } }";
		const std::string decls[][2] = {
		    {"effects/weapons/flash", body},       {"effects/monsters/glow", body},
		    {"effects/VEHICLES/lamp", body},       {"effects/world/torch", body},
		    {"effects/world/shadowed", shadows},
		};
		// The effect name comes from the table, not from the file name, so the folder rule can be
		// tested with flat file names.
		for (size_t i = 0; i < sizeof(decls) / sizeof(decls[0]); i++) {
			Put("effects/s_light" + std::to_string(i) + ".fx", "effect " + decls[i][0] + " { " + decls[i][1] + " }\n");
		}
		declManagerLocal.Init();
		savedVuz = vuz;
		vuz = &vuzLocal;
		savedGame = game;
		game = nullptr;
		savedSeed = moRandom::mSeed;
		moRandom::mSeed = 777;
		// Setting the variable by name brings it into existence, so whether it was there before
		// has to be noted now. The "absent" case depends on it.
		hadShadowSetting = cvarSystem->Find("g_dynamicLightShadows") != nullptr;
		savedMachineSpec = cvarSystem->GetCVarInteger("com_machineSpec");
	}
	void TearDown() override {
		// Effects are freed while the global manager is still the local one. Some tests have
		// already freed theirs, so this can be a second FreeEffect() on the same def.
		for (moRenderEffectLocal *def : defs) {
			vuzLocal.FreeEffect(def);
			delete def;
		}
		defs.clear();
		cvarSystem->SetCVarInteger("com_machineSpec", savedMachineSpec);
		// Once it exists the variable is set back to "0", not removed.
		if (hadShadowSetting || cvarSystem->Find("g_dynamicLightShadows") != nullptr) {
			cvarSystem->SetCVarString("g_dynamicLightShadows", "0");
		}
		moRandom::mSeed = savedSeed;
		game = savedGame;
		vuz = savedVuz;
		DeclFixture::TearDown();
	}

	// The light particle of a played effect, its light started at time 1.
	moLightParticle *Start(const char *name, kaRenderWorldLocal *world, moVUZ **effectOut = nullptr) {
		moRenderEffectLocal *def = new moRenderEffectLocal;
		// TearDown() deletes the def through this list, so callers must not. Its index is its
		// place in the list, which gives each def of a test its own.
		defs.push_back(def);
		def->index = static_cast<int>(defs.size()) - 1;
		def->parms.axis = mat3_identity;
		def->parms.origin.Set(100.0f, 200.0f, 300.0f);
		def->parms.effectParm1 = 1.0f;
		def->world = world;
		const kaDecl *decl = declManagerLocal.FindEffect(name, false);
		EXPECT_NE(decl, nullptr) << name;
		if (decl == nullptr) {
			return nullptr;
		}
		def->parms.effectDecl = decl->base;
		def->parms.effectStartTime = 1.0f;
		EXPECT_TRUE(vuzLocal.PlayEffect(def, 1.0f));
		def->startTime = 1000;
		// The light is started by this service, not by PlayEffect(), so the world's records are
		// filled from here on.
		vuzLocal.ServiceEffect(def, 1.0f, 1.0f);
		moVUZ *effect = static_cast<moVUZ *>(def->effect);
		if (effectOut != nullptr) {
			*effectOut = effect;
		}
		// Takes the first entry of the segment's particle array, not its used list, so a particle
		// whose light was refused is still returned. Null means the effect did not start.
		return effect != nullptr ? static_cast<moLightParticle *>(effect->segments[0].particles) : nullptr;
	}

	moVUZManager *savedVuz = nullptr;
	kaGame *savedGame = nullptr;
	uint32_t savedSeed = 0;
	bool hadShadowSetting = false;
	int savedMachineSpec = 0;
	std::vector<moRenderEffectLocal *> defs;
};

TEST_F(LightParticleTest, LightParameters) {
	LightWorld world;
	moLightParticle *p = Start("effects/world/torch", &world);
	ASSERT_NE(p, nullptr);
	ASSERT_EQ(world.added.size(), 1u);
	// A reference into the world's vector: another added light could move it.
	const renderLight_s &l = world.added[0];
	// A size of 0.5 becomes a radius of 1.
	EXPECT_EQ(l.lightRadius, kaVec3(1.0f, 40.0f, 96.0f));
	EXPECT_EQ(l.origin, kaVec3(100.0f, 200.0f, 300.0f));
	EXPECT_FLOAT_EQ(l.materialParms[0], 0.25f);
	EXPECT_FLOAT_EQ(l.materialParms[1], 0.5f);
	EXPECT_FLOAT_EQ(l.materialParms[2], 1.0f);
	EXPECT_EQ(l.materialParms[3], 0.0f);
	EXPECT_TRUE(l.isPointLight);
	EXPECT_EQ(l.detailLevel, 10.0f);
	// The torch's template has neither the specular nor the shadows keyword, so both are off.
	EXPECT_TRUE(l.specularOff);
	EXPECT_TRUE(l.noShadows);
	EXPECT_NE(l.lightMaterial, nullptr);
	EXPECT_EQ(p->lightHandle, 7);
	EXPECT_EQ(p->lightWorld, &world);
}

TEST_F(LightParticleTest, ShadowRule) {
	// The rows spell out the rule. "1" gives shadows to effects under weapons, monsters and
	// vehicles on any machine, "-1" does so at spec 3 but not at 2, and "0" or no variable gives
	// none. The shadows keyword in the template wins over both setting and folder.
	struct Case {
		const char *effect;
		const char *setting; // null: the variable does not exist
		int machineSpec;
		bool shadows;
	} cases[] = {
	    {"effects/weapons/flash", nullptr, 3, false},
	    {"effects/weapons/flash", "0", 3, false},
	    {"effects/weapons/flash", "1", 0, true},
	    {"effects/monsters/glow", "1", 0, true},
	    {"effects/VEHICLES/lamp", "1", 0, true},
	    {"effects/weapons/flash", "-1", 2, false},
	    {"effects/weapons/flash", "-1", 3, true},
	    {"effects/world/torch", "1", 3, false},
	    {"effects/world/shadowed", "0", 0, true},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(std::string(c.effect) + " " + (c.setting != nullptr ? c.setting : "absent") + " " +
		             std::to_string(c.machineSpec));
		if (c.setting == nullptr) {
			// This row comes first because the later ones create the variable. If it already
			// exists, the absent state cannot be tested and the row is skipped.
			if (hadShadowSetting || cvarSystem->Find("g_dynamicLightShadows") != nullptr) {
				continue;
			}
		} else {
			cvarSystem->SetCVarString("g_dynamicLightShadows", c.setting);
		}
		cvarSystem->SetCVarInteger("com_machineSpec", c.machineSpec);
		LightWorld world;
		moVUZ *effect = nullptr;
		moLightParticle *p = Start(c.effect, &world, &effect);
		ASSERT_NE(p, nullptr);
		ASSERT_EQ(world.added.size(), 1u);
		EXPECT_EQ(world.added[0].noShadows, !c.shadows);
		// defs.back() is the def that Start() has just added.
		vuzLocal.FreeEffect(defs.back());
		// The freed effect gave its light back.
		EXPECT_EQ(world.freed, std::vector<int>{7});
	}
	// A declaration name written with backslashes counts as its folder; the folder is matched
	// whole, without regard to case.
	cvarSystem->SetCVarString("g_dynamicLightShadows", "1");
	// Backslashes and slashes may be mixed within one name. "weapon" without its "s" fails because
	// a folder has to match in full.
	EXPECT_TRUE(moLightParticle::NameCastsShadows("effects\\weapons\\flash"));
	EXPECT_TRUE(moLightParticle::NameCastsShadows("Effects\\Monsters/x"));
	EXPECT_FALSE(moLightParticle::NameCastsShadows("effects/weapon/flash"));
	EXPECT_FALSE(moLightParticle::NameCastsShadows(""));
}

TEST_F(LightParticleTest, LifecycleAndFailures) {
	// Refused by the world: no light, nothing presented, nothing freed.
	LightWorld refusing;
	refusing.refuse = true;
	moVUZ *effect = nullptr;
	moLightParticle *p = Start("effects/world/torch", &refusing, &effect);
	ASSERT_NE(p, nullptr);
	EXPECT_EQ(p->lightHandle, -1);
	EXPECT_EQ(p->lightWorld, nullptr);
	// Without a handle there is nothing to update, so the call reports false and the world hears
	// nothing.
	EXPECT_FALSE(p->PresentLight(effect, &effect->segments[0].GetSegmentTemplate()->particleTemplate, 1.5f, false));
	EXPECT_TRUE(refusing.updated.empty());
	// Destroy() reports success even with no light, and must not hand -1 to the world.
	EXPECT_TRUE(p->Destroy());
	EXPECT_TRUE(refusing.freed.empty());

	// Without any world the light is not started.
	moLightParticle *none = Start("effects/world/torch", nullptr, &effect);
	ASSERT_NE(none, nullptr);
	EXPECT_EQ(none->lightHandle, -1);
	// Called directly as well, to show that InitLight() itself reports the failure when the effect
	// has no world.
	EXPECT_FALSE(none->InitLight(effect, effect->segments[0].GetSegmentTemplate(), 1.0f));

	// A particle that never had a light: cleared, true.
	moLightParticle fresh;
	// A non-zero origin, so that the zero checked below proves Destroy() cleared it.
	fresh.lightParms.origin.Set(1.0f, 2.0f, 3.0f);
	EXPECT_TRUE(fresh.Destroy());
	EXPECT_EQ(fresh.lightHandle, -1);
	EXPECT_EQ(fresh.lightParms.origin, kaVec3(0.0f, 0.0f, 0.0f));

	// Updated every service while alive, moved with the effect, freed at the end of its life.
	LightWorld world;
	moLightParticle *lit = Start("effects/world/torch", &world, &effect);
	ASSERT_NE(lit, nullptr);
	moRenderEffectLocal *def = defs.back();
	def->parms.origin.Set(110.0f, 200.0f, 300.0f);
	// Half a second into a life of two seconds, so the light is still alive.
	def->startTime = 1500;
	vuzLocal.ServiceEffect(def, 1.5f, 1.5f);
	ASSERT_FALSE(world.updated.empty());
	EXPECT_EQ(world.updated.back().first, 7);
	// Unlocked, the light stays where it started in the world while the effect moves.
	EXPECT_EQ(world.updated.back().second.origin, kaVec3(100.0f, 200.0f, 300.0f));
	EXPECT_EQ(world.updated.back().second.detailLevel, 10.0f);
	// The light started at 1.0 and lasts 2 s, so 3.5 is past its end at 3.0, and this service
	// frees it.
	def->startTime = 3500;
	vuzLocal.ServiceEffect(def, 3.5f, 3.5f);
	EXPECT_EQ(world.freed, std::vector<int>{7});
	EXPECT_EQ(lit->lightHandle, -1);
}

// A running effect turned off, or filtered out by another's name, frees its light at its next
// service instead of leaving it lit as it last was; the owner's next update plays it again.
TEST_F(LightParticleTest, AnEffectTurnedOffFreesItsLight) {
	// Two ways to stop an effect: the general switch, and a filter that names some other effect.
	// An empty filter lets every effect play again.
	const struct {
		kaCVar *setting;
		const char *off;
		const char *on;
	} cases[] = {{&vuz_enabled, "0", "1"}, {&vuz_singleEffect, "effects/world/shadowed", ""}};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.setting->GetName());
		LightWorld world;
		moVUZ *effect = nullptr;
		ASSERT_NE(Start("effects/world/torch", &world, &effect), nullptr);
		ASSERT_EQ(world.added.size(), 1u);
		moRenderEffectLocal *def = defs.back();
		c.setting->SetString(c.off);
		def->startTime = 1100;
		EXPECT_TRUE(vuzLocal.ServiceEffect(def, 1.1f, 1.1f));
		// Switched back on at once, because the replay below needs it and a failed check must not
		// leave it off for later tests.
		c.setting->SetString(c.on);
		EXPECT_EQ(world.freed, std::vector<int>{7});
		EXPECT_EQ(def->effect, nullptr);
		EXPECT_TRUE(def->expired);
		// Nothing is left to service or present.
		const size_t updates = world.updated.size();
		// A def without an effect still answers true, the same as for a finished one; a running
		// effect answers false, as after the replay below.
		EXPECT_TRUE(vuzLocal.ServiceEffect(def, 1.2f, 1.2f));
		EXPECT_EQ(world.updated.size(), updates);
		// Played again, as the render world does for a def without an effect, it lights anew.
		ASSERT_TRUE(vuzLocal.PlayEffect(def, 1.3f));
		def->startTime = 1300;
		EXPECT_FALSE(vuzLocal.ServiceEffect(def, 1.3f, 1.3f));
		EXPECT_EQ(world.added.size(), 2u);
		// The replay added a second light, so freeing it brings the count to two: one from the
		// switch-off, one from here.
		vuzLocal.FreeEffect(def);
		EXPECT_EQ(world.freed.size(), 2u);
	}
}

// Each Start() makes a def and an effect of its own in one shared world. Equal numbers added and
// freed show that no light is refused, shared or lost at this count.
TEST_F(LightParticleTest, ManyLightsInOneFrame) {
	LightWorld world;
	for (int i = 0; i < 2048; i++) {
		ASSERT_NE(Start("effects/world/torch", &world), nullptr);
	}
	EXPECT_EQ(world.added.size(), 2048u);
	for (moRenderEffectLocal *def : defs) {
		vuzLocal.FreeEffect(def);
	}
	EXPECT_EQ(world.freed.size(), 2048u);
}

} // namespace

} // namespace VELMOR_FILE_SCOPE
