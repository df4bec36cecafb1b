/*
 * Keeps one light in a render world in step with a particle. InitLight evaluates the particle,
 * adds the light and remembers its handle and world; PresentLight evaluates again and updates that
 * light; Destroy frees it. All three work on the shared lightParms, which EvaluateLight fills with
 * origin, radius and tint. A handle of -1 means no light is held, so 0 counts as a real one.
 */
#include <cstring>

#include "effects/Effect.h"
#include "effects/EffectsCVars.h"
#include "effects/ParticleKinds.h"
#include "effects/ParticleTemplate.h"
#include "effects/SegmentTemplate.h"
#include "engine/common/Common.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/session/Session.h"
#include "lib/strings/Str.h"
#include "renderer/world/RenderWorld.h"

namespace {

// The declaration folders whose lights cast shadows when the shadow setting allows it.
const char *const SHADOWED_FOLDERS[] = {"effects/weapons/", "effects/monsters/", "effects/vehicles/"};

// Fallback for an effect that has no render world of its own.
kaRenderWorld *SessionWorld() {
	return session != nullptr ? session->gameRenderWorld : nullptr;
}

// What the world was handed, for "vuz_debug": a screenshot's light can be told from the frame's line.
void LogLight(const char *what, const moVUZ *effect, int handle, const renderLight_s &parms, float time) {
	if (vuz_debug.GetInteger() == 0 || common == nullptr) {
		return;
	}
	const char *name = effect->GetDeclName();
	common->Printf("VUZ light %s %d %s: origin=%.3f,%.3f,%.3f radius=%.3f,%.3f,%.3f tint=%.4f,%.4f,%.4f time=%.4f\n", what,
	               handle, name != nullptr ? name : "", parms.origin.x, parms.origin.y, parms.origin.z,
	               parms.lightRadius.x, parms.lightRadius.y, parms.lightRadius.z, parms.materialParms[0],
	               parms.materialParms[1], parms.materialParms[2], time);
}

} // namespace

bool moLightParticle::NameCastsShadows(const char *declName) {
	if (cvarSystem == nullptr || declName == nullptr || declName[0] == '\0') {
		return false;
	}
	kaStr name = declName;
	// Backslashes are turned first so that "effects\weapons\x" matches too. The match ignores case
	// and is made at the start of the name; the folder's closing slash keeps "effects/weaponsmith"
	// out.
	name.Replace("\\", "/");
	bool inFolder = false;
	for (const char *folder : SHADOWED_FOLDERS) {
		if (kaStr::Icmpn(name.c_str(), folder, static_cast<int>(std::strlen(folder))) == 0) {
			inFolder = true;
			break;
		}
	}
	if (!inFolder) {
		return false;
	}
	kaCVar *setting = cvarSystem->Find("g_dynamicLightShadows");
	if (setting == nullptr) {
		return false;
	}
	// 0 turns these shadows off and a positive value turns them on for every machine.
	const int v = setting->GetInteger();
	if (v < 0) {
		// Negative: only machines of the higher presets.
		return cvarSystem->GetCVarInteger("com_machineSpec") > 2;
	}
	return v != 0;
}


// Fills lightParms but leaves the render world alone; the caller hands the result over. Outside
// the particle's life it returns false with lightParms unchanged.
bool moLightParticle::EvaluateLight(moVUZ *effect, const moParticleTemplate *pt, float time, bool infinite) {
	float t = 0.0f;
	if (!GetEvaluationTime(time, t, infinite)) {
		return false;
	}
	float tint[3] = {1.0f, 1.0f, 1.0f};
	float fade = 1.0f;
	if (pt->tintEnvelope != nullptr) {
		pt->tintEnvelope->Evaluate(tintEnv, t, invDuration, tint);
	}
	if (pt->fadeEnvelope != nullptr) {
		pt->fadeEnvelope->Evaluate(fadeEnv, t, invDuration, &fade);
	}
	float radius[3] = {1.0f, 1.0f, 1.0f};
	if (pt->sizeEnvelope != nullptr) {
		EvaluateSize(pt->sizeEnvelope, t, invDuration, radius);
	}
	for (float &r : radius) {
		// Also turns a NaN size into the smallest light.
		r = r >= 1.0f ? r : 1.0f;
	}
	kaVec3 p;
	// Takes the absolute time, not t, because EvaluatePosition measures from the start of motion
	// itself. The result is in the effect's frame, hence the turn and shift into the world below.
	EvaluatePosition(effect, pt, p, time);
	lightParms.origin = p * effect->axis + effect->origin;
	lightParms.axis = effect->axis;
	lightParms.lightRadius.Set(radius[0], radius[1], radius[2]);
	lightParms.materialParms[0] = tint[0];
	lightParms.materialParms[1] = tint[1];
	lightParms.materialParms[2] = tint[2];
	return true;
}

bool moLightParticle::InitLight(moVUZ *effect, const moSegmentTemplate *st, float time) {
	if (effect == nullptr) {
		return false;
	}
	kaRenderWorld *world = effect->renderWorld != nullptr ? effect->renderWorld : SessionWorld();
	if (world == nullptr || st == nullptr) {
		return false;
	}
	const moParticleTemplate *pt = &st->particleTemplate;
	float t = 0.0f;
	// Tested before Destroy, so a time outside the life leaves the slot as it was. EvaluateLight
	// repeats the same test, which is why its result need not be checked below.
	if (!GetEvaluationTime(time, t, false)) {
		return false;
	}
	// A reused slot may still own the light of its last life.
	Destroy();
	std::memset(static_cast<void *>(&lightParms), 0, sizeof(lightParms));
	EvaluateLight(effect, pt, time, false);
	lightParms.isPointLight = true;
	lightParms.detailLevel = 10.0f;
	lightParms.lightMaterial = pt->material;
	const unsigned int ptFlags = pt->GetFlags();
	lightParms.specularOff = (ptFlags & PTFLAG_SPECULAR) == 0;
	// The template's own flag wins; without it the declaration's folder and the shadow setting
	// decide.
	if ((ptFlags & PTFLAG_SHADOWS) != 0) {
		lightParms.noShadows = false;
	} else {
		lightParms.noShadows = !NameCastsShadows(effect->GetDeclName());
	}
	lightHandle = world->AddLightDef(&lightParms);
	// The world is kept with the handle so that later updates and the release go to the world that
	// issued it, even if the effect has since been given another.
	lightWorld = lightHandle != -1 ? world : nullptr;
	LogLight("added", effect, lightHandle, lightParms, time);
	return lightHandle != -1;
}

// False after the end of life does not remove the light; it stays in the world until Destroy is
// called.
bool moLightParticle::PresentLight(moVUZ *effect, const moParticleTemplate *pt, float time, bool infinite) {
	if (lightHandle == -1 || lightWorld == nullptr || effect == nullptr || pt == nullptr) {
		return false;
	}
	if (!EvaluateLight(effect, pt, time, infinite)) {
		return false;
	}
	lightWorld->UpdateLightDef(lightHandle, &lightParms);
	LogLight("updated", effect, lightHandle, lightParms, time);
	return true;
}

// Can be called repeatedly: the handle becomes -1, so a second call frees nothing and still
// returns true.
bool moLightParticle::Destroy() {
	kaRenderWorld *world = lightWorld != nullptr ? lightWorld : SessionWorld();
	if (world != nullptr && lightHandle != -1) {
		world->FreeLightDef(lightHandle);
	}
	lightHandle = -1;
	lightWorld = nullptr;
	std::memset(static_cast<void *>(&lightParms), 0, sizeof(lightParms));
	return true;
}
