// What the render world writes into a render demo while the session records one.

#include <cstring>

#include "effects/EffectsManager.h"
#include "engine/common/Common.h"
#include "engine/decls/DeclManager.h"
#include "engine/decls/DeclSkin.h"
#include "engine/save/DemoFile.h"
#include "engine/session/Session.h"
#include "engine/session/demos/SessionRenderDemo.h"
#include "lib/geometry/JointTransform.h"
#include "renderer/grid/GuiModel.h"
#include "renderer/materials/Material.h"
#include "renderer/models/Model.h"
#include "renderer/models/RenderModelDecal.h"
#include "renderer/models/RenderModelOverlay.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/world/FrontEndRecords.h"
#include "renderer/world/RenderEffectLocal.h"
#include "renderer/world/RenderWorldLocal.h"
#include "renderer/world/demo/DemoJoints.h"
#include "renderer/world/demo/DemoRecords.h"
#include "renderer/world/view/ViewRecords.h"

namespace {

// Written into every DC_LOADMAP record ahead of the map name. Most fields in these records carry
// no tag or length, so a reader must take them in exactly the order and width used here.
constexpr int DEMO_INTERNAL_VERSION = 14;
// The map name takes a field of this fixed size, so a longer name is cut to 255 characters and a
// zero.
constexpr int WRITE_DEMO_MAP_NAME_CHARS = 256;

void WriteShowDemo(const char *fmt, ...) KA_PRINTF_FORMAT(1, 2);
// Formats only while r_showDemo is set. Text past 1023 characters is cut. The finished text goes
// to Printf through "%s", so a percent sign inside a map or model name is not read as a format
// again.
void WriteShowDemo(const char *fmt, ...) {
	if (!r_showDemo.GetBool()) {
		return;
	}
	char text[1024];
	va_list args;
	va_start(args, fmt);
	vsnprintf(text, sizeof(text), fmt, args);
	va_end(args);
	common->Printf("%s", text);
}

// The all-ones pointer value some callers use for "no prelight model" counts as none.
bool PrelightModelSet(const kaRenderModel *model) {
	return model != nullptr && model != reinterpret_cast<const kaRenderModel *>(~uintptr_t(0));
}

void WriteFloats(kaDemoFile *demo, const float *values, int count) {
	for (int i = 0; i < count; i++) {
		demo->WriteFloat(values[i]);
	}
}

} // namespace

// Shared by DC_RENDERVIEW records and by the remote view inside an entity record, so a change of
// layout here changes both. The material goes out as a flag and then its name, since a pointer has
// no meaning in the playing process.
void R_WriteDemoRenderView(kaDemoFile *demo, const renderView_s &view) {
	demo->WriteInt(view.viewID);
	demo->WriteInt(view.x);
	demo->WriteInt(view.y);
	demo->WriteInt(view.width);
	demo->WriteInt(view.height);
	demo->WriteFloat(view.fovX);
	demo->WriteFloat(view.fovY);
	demo->WriteVec3(view.origin);
	demo->WriteMat3(view.axis);
	demo->WriteBool(view.cramNearPlane);
	demo->WriteBool(view.alwaysUpdate);
	// Two constant zero bytes hold their place in the layout; dropping them would shift the time
	// and all fields after it.
	demo->WriteChar(0);
	demo->WriteChar(0);
	demo->WriteInt(view.time);
	WriteFloats(demo, view.globalParms, 12);
	demo->WriteBool(view.overrideMaterial != nullptr);
	if (view.overrideMaterial != nullptr) {
		demo->WriteHashString(view.overrideMaterial->GetName());
	}
}

// Portals in state 0 get no record, so a reader has to start from all portals at 0. Both callers
// send the map record first. The stream is not tested here; the callers have done that.
void kaRenderWorldLocal::WritePortalStates(kaDemoFile *demo) const {
	for (int i = 0; i < numInterAreaPortals; i++) {
		if (interAreaPortals[i].portalState != 0) {
			demo->WriteInt(RDT_RENDER);
			demo->WriteInt(DC_SET_PORTAL_STATE);
			// Portals are numbered from 1 in the stream: array entry 0 is written as 1, entry 4 as
			// 5.
			demo->WriteInt(i + 1);
			demo->WriteInt(interAreaPortals[i].portalState);
		}
	}
}

// A definition's archived flag means that its description is already in the stream. With the flag
// cleared, WriteVisibleDefs writes the definition again the next time a view shows it.
void kaRenderWorldLocal::ClearArchivedFlags() {
	for (int i = 0; i < entityDefs.Num(); i++) {
		if (entityDefs[i] != nullptr) {
			entityDefs[i]->archived = false;
		}
	}
	for (int i = 0; i < lightDefs.Num(); i++) {
		if (lightDefs[i] != nullptr) {
			lightDefs[i]->archived = false;
		}
	}
	for (int i = 0; i < effectDefs.Num(); i++) {
		if (effectDefs[i] != nullptr) {
			effectDefs[i]->archived = false;
		}
	}
}

void kaRenderWorldLocal::StartWritingDemo(kaDemoFile *demo) {
	writeDemo = demo;
	// DemoStream, not the argument, decides whether there is anything to write to; each writer
	// below asks it again for itself.
	if (DemoStream() == nullptr) {
		return;
	}
	// The map record leads, because the portal states refer to that map. The bookkeeping is
	// cleared afterwards, so nothing counts as already written to this stream.
	WriteLoadMap();
	WritePortalStates(DemoStream());
	ClearArchivedFlags();
	demoGuiChecksums.Clear();
	// demoPreviousValid lives in the renderer and not in a world, so only the world the session
	// uses as its game world may reset it.
	if (session != nullptr && session->gameRenderWorld == this) {
		tr.demoPreviousValid = false;
	}
}

// Records nothing; a stream given to StartWritingDemo is forgotten, so none is written after it closed.
void kaRenderWorldLocal::StopWritingDemo() {
	writeDemo = nullptr;
}

void kaRenderWorldLocal::WriteLoadMap() {
	kaDemoFile *demo = DemoStream();
	if (demo == nullptr) {
		return;
	}
	demo->WriteInt(RDT_RENDER);
	demo->WriteInt(DC_LOADMAP);
	// WriteDemoJoints encodes poses as changes against this history, so it is reset together with
	// the map record.
	ResetDemoJointHistory(-1);
	demo->WriteInt(DEMO_INTERNAL_VERSION);
	demo->WriteInt(360);
	demo->WriteInt(232);
	// The buffer starts zeroed and the copy stops one short of its end, so the name is always
	// terminated. All 256 bytes are written whatever the length, which keeps the record's size
	// constant and its unused tail zero.
	char name[WRITE_DEMO_MAP_NAME_CHARS] = {};
	std::strncpy(name, demoWriteMapName.c_str(), WRITE_DEMO_MAP_NAME_CHARS - 1);
	demo->Write(name, WRITE_DEMO_MAP_NAME_CHARS);
	WriteShowDemo("write DC_LOADMAP: %s\n", name);
}

void kaRenderWorldLocal::WriteRenderView(const renderView_s *view) {
	kaDemoFile *demo = DemoStream();
	if (demo == nullptr || view == nullptr) {
		return;
	}
	demo->WriteInt(RDT_RENDER);
	demo->WriteInt(DC_RENDERVIEW);
	R_WriteDemoRenderView(demo, *view);
	// Remembered for WriteRenderEffect, which has no view of its own to take a time from.
	lastDemoViewTime = view->time;
	WriteShowDemo("write DC_RENDERVIEW: %i\n", view->time);
}

namespace {

// Common form of the delete and stop records: record type, code, index. The null stream is tested
// here, so the four callers pass DemoStream() on as it comes.
void WriteIndexRecord(kaDemoFile *demo, int code, int index, const char *name) {
	if (demo == nullptr) {
		return;
	}
	demo->WriteInt(RDT_RENDER);
	demo->WriteInt(code);
	demo->WriteInt(index);
	WriteShowDemo("write %s: %i\n", name, index);
}

} // namespace

void kaRenderWorldLocal::WriteFreeEntity(int index) {
	WriteIndexRecord(DemoStream(), DC_DELETE_ENTITYDEF, index, "DC_DELETE_ENTITYDEF");
}
void kaRenderWorldLocal::WriteFreeLight(int index) {
	WriteIndexRecord(DemoStream(), DC_DELETE_LIGHTDEF, index, "DC_DELETE_LIGHTDEF");
}
void kaRenderWorldLocal::WriteFreeEffect(int index) {
	WriteIndexRecord(DemoStream(), DC_DELETE_EFFECTDEF, index, "DC_DELETE_EFFECTDEF");
}
void kaRenderWorldLocal::WriteStopEffect(int index) {
	WriteIndexRecord(DemoStream(), DC_STOP_EFFECTDEF, index, "DC_STOP_EFFECTDEF");
}

// The flags for the prelight model and the material come well before their names, with other
// fields in between, so a reader must keep both flags until it reaches the names.
void kaRenderWorldLocal::WriteRenderLight(int index, const renderLight_s *light) {
	kaDemoFile *demo = DemoStream();
	if (demo == nullptr || light == nullptr) {
		return;
	}
	demo->WriteInt(RDT_RENDER);
	demo->WriteInt(DC_UPDATE_LIGHTDEF);
	demo->WriteInt(index);
	demo->WriteMat3(light->axis);
	demo->WriteVec3(light->origin);
	demo->WriteInt(light->hiddenInViewId);
	demo->WriteInt(light->onlyInViewId);
	demo->WriteBool(light->noShadows);
	demo->WriteBool(light->specularOff);
	demo->WriteBool(light->isPointLight);
	demo->WriteBool(light->isParallel);
	demo->WriteVec3(light->lightRadius);
	demo->WriteVec3(light->lightCenter);
	demo->WriteVec3(light->projTarget);
	demo->WriteVec3(light->projRight);
	demo->WriteVec3(light->projUp);
	demo->WriteVec3(light->projStart);
	demo->WriteVec3(light->projEnd);
	// Tested once and kept, so that the flag and the later name agree. A plain null test would let
	// the all-ones pointer through to the Name() call.
	const bool prelight = PrelightModelSet(light->prelightShadowModel);
	demo->WriteBool(prelight);
	demo->WriteInt(light->lightNumber);
	demo->WriteBool(light->lightMaterial != nullptr);
	WriteFloats(demo, light->materialParms, 12);
	demo->WriteInt(light->soundEmitterIndex);
	demo->WriteInt(light->auxValue);
	if (prelight) {
		demo->WriteHashString(light->prelightShadowModel->Name());
	}
	if (light->lightMaterial != nullptr) {
		demo->WriteHashString(light->lightMaterial->GetName());
	}
	demo->WriteBool(light->noInteractionShadows);
	demo->WriteBool(light->noPortalCull);
	demo->WriteFloat(light->detailLevel);
	WriteShowDemo("write DC_UPDATE_LIGHTDEF: %i\n", index);
}

void kaRenderWorldLocal::WriteRenderEffect(int index, const renderEffect_s *effect) {
	kaDemoFile *demo = DemoStream();
	if (demo == nullptr || effect == nullptr) {
		return;
	}
	// The record carries the later of the last written view time and the effect's own start. With
	// a last view at 5000, an effect starting at 5200 is stamped 5200, and one that started at
	// 4800 is stamped 5000.
	int time = lastDemoViewTime;
	if (index >= 0 && index < effectDefs.Num() && effectDefs[index] != nullptr && effectDefs[index]->startTime > time) {
		time = effectDefs[index]->startTime;
	}
	demo->WriteInt(RDT_RENDER);
	demo->WriteInt(DC_UPDATE_EFFECTDEF);
	demo->WriteInt(index);
	demo->WriteInt(time);
	demo->WriteFloat(effect->effectStartTime);
	demo->WriteInt(effect->hiddenInViewId);
	demo->WriteInt(effect->onlyInViewId);
	demo->WriteInt(effect->effectParm0);
	demo->WriteVec3(effect->origin);
	demo->WriteMat3(effect->axis);
	demo->WriteVec3(effect->gravity);
	demo->WriteVec3(effect->endOrigin);
	demo->WriteFloat(effect->effectParm1);
	demo->WriteBool(effect->hasEndOrigin);
	demo->WriteBool(effect->looping);
	demo->WriteBool(effect->effectFlag20);
	demo->WriteBool(effect->effectFlag40);
	demo->WriteInt(effect->weaponInViewId);
	demo->WriteFloat(effect->modelDepthHack);
	demo->WriteInt(effect->soundEmitterIndex);
	WriteFloats(demo, effect->materialParms, 12);
	// Whether an effect has stopped is known to the effects manager and not to the description
	// passed in. Without a manager, or for an index with no definition, it is recorded as still
	// running.
	bool stopped = false;
	if (vuz != nullptr && index >= 0 && index < effectDefs.Num() && effectDefs[index] != nullptr) {
		stopped = vuz->IsEffectStopped(effectDefs[index]);
	}
	demo->WriteBool(stopped);
	demo->WriteBool(effect->effectDecl != nullptr);
	if (effect->effectDecl != nullptr) {
		demo->WriteHashString(effect->effectDecl->GetName());
	}
	WriteShowDemo("write DC_UPDATE_EFFECTDEF: %i = %s\n", index,
	         effect->effectDecl != nullptr ? effect->effectDecl->GetName() : "NULL");
}

// Writes the whole description each time, never just the changed fields. Flags come first and
// names later, in a different order: the flags run model, override, reference, skin, but the names
// run override, skin, model, reference.
void kaRenderWorldLocal::WriteRenderEntity(int index, const renderEntity_s *entity) {
	kaDemoFile *demo = DemoStream();
	if (demo == nullptr || entity == nullptr) {
		return;
	}
	demo->WriteInt(RDT_RENDER);
	demo->WriteInt(DC_UPDATE_ENTITYDEF);
	demo->WriteInt(index);
	demo->WriteBool(entity->hModel != nullptr);
	demo->WriteInt(entity->entityNumber);
	demo->WriteInt(entity->entityPart);
	demo->WriteVec3(entity->callbackBounds[0]);
	demo->WriteVec3(entity->callbackBounds[1]);
	// The callback and its parameter mean nothing in another process.
	demo->WriteBool(false);
	demo->WriteBool(false);
	demo->WriteInt(entity->hiddenInViewId);
	demo->WriteInt(entity->noShadowInViewId);
	demo->WriteInt(entity->noShadowFromLightId);
	demo->WriteInt(entity->onlyInViewId);
	demo->WriteVec3(entity->origin);
	demo->WriteMat3(entity->axis);
	demo->WriteBool(entity->overrideMaterial != nullptr);
	demo->WriteBool(entity->referenceMaterial != nullptr);
	demo->WriteBool(entity->skin != nullptr);
	demo->WriteInt(entity->auxValue);
	WriteFloats(demo, entity->materialParms, 12);
	WriteFloats(demo, entity->visColorA, 4);
	WriteFloats(demo, entity->visColorB, 4);
	WriteFloats(demo, entity->visColorC, 4);
	demo->WriteFloat(entity->visWidth);
	demo->WriteInt(entity->visFlags);
	WriteFloats(demo, entity->visParms, 4);
	demo->WriteInt(entity->visMode);
	// Only the presence of each gui is noted here; what it shows travels in the DC_GUI_SURFACE
	// records of WriteGuiSurface.
	for (const kaUserInterface *gui : entity->guis) {
		demo->WriteBool(gui != nullptr);
	}
	demo->WriteBool(entity->remoteView != nullptr);
	if (entity->remoteView != nullptr) {
		R_WriteDemoRenderView(demo, *entity->remoteView);
	}
	// A joint count without a matrix array is written as 0, so the count in the stream never
	// announces joints that the caller did not supply.
	const int jointCount = entity->jointMats != nullptr ? entity->jointCount : 0;
	demo->WriteInt(jointCount);
	demo->WriteFloat(entity->depthHack);
	demo->WriteBool(entity->lightBackFaces);
	demo->WriteBool(entity->castsNoShadow);
	demo->WriteBool(entity->staticInteractionsOnly);
	// This one goes out as an int, while the view's field of the same name is a bool; the reader
	// must use the same width.
	demo->WriteInt(entity->alwaysUpdate ? 1 : 0);
	if (entity->overrideMaterial != nullptr) {
		demo->WriteHashString(entity->overrideMaterial->GetName());
	}
	if (entity->skin != nullptr) {
		demo->WriteHashString(entity->skin->GetName());
	}
	if (entity->hModel != nullptr) {
		demo->WriteHashString(entity->hModel->Name());
	}
	if (entity->referenceMaterial != nullptr) {
		demo->WriteHashString(entity->referenceMaterial->GetName());
	}
	if (jointCount > 0) {
		WriteDemoJoints(index, entity->jointMats, jointCount);
	}
	demo->WriteInt(entity->weaponInViewId);
	demo->WriteFloat(entity->shadowLodDistanceSq);
	demo->WriteInt(entity->shadowLodMode);
	demo->WriteInt(entity->soundEmitterIndex);
	demo->WriteBool(entity->extraPassMaterial != nullptr);
	if (entity->extraPassMaterial != nullptr) {
		demo->WriteHashString(entity->extraPassMaterial->GetName());
	}
	// Decals and overlays belong to the definition, not to the description the caller passed.
	const kaRenderEntityLocal *def = index >= 0 && index < entityDefs.Num() ? entityDefs[index] : nullptr;
	const kaRenderModelDecal *decals = def != nullptr ? def->decals : nullptr;
	const kaRenderModelOverlay *overlay = def != nullptr ? def->overlay : nullptr;
	demo->WriteBool(decals != nullptr);
	if (decals != nullptr) {
		decals->WriteToDemoFile(demo);
	}
	demo->WriteBool(overlay != nullptr);
	if (overlay != nullptr) {
		overlay->WriteToDemoFile(demo);
	}
	WriteShowDemo("write DC_UPDATE_ENTITYDEF: %i = %s\n", index,
	         entity->hModel != nullptr ? entity->hModel->Name() : "NULL");
}

// Writes one pose, either whole (kind 0, all words) or as a delta against the entity's last pose
// (kind 1, then length, bytes and checksum). The entity index picks the history.
void kaRenderWorldLocal::WriteDemoJoints(int entity, const kaJointMat *joints, int count) {
	kaDemoFile *demo = DemoStream();
	if (demo == nullptr || joints == nullptr || count <= 0 || count > MAX_DEMO_JOINTS) {
		return;
	}
	const int numWords = count * DEMO_JOINT_WORDS;
	demoJointWords.SetNum(numWords);
	// The matrices are handled as raw 32-bit words, so a pose keeps its exact bits and floats are
	// never compared or rounded.
	std::memcpy(demoJointWords.Ptr(), joints, static_cast<size_t>(numWords) * sizeof(uint32_t));
	demoJointHistory_t *history = DemoJointHistory(entity, true);
	// A delta needs an earlier pose with the same number of joints. An entity going from 40 joints
	// to 42 sends the first 42-joint pose whole, and the next one as a delta.
	if (history != nullptr && history->numJoints == count && history->currentWords.Num() == numWords) {
		R_EncodeDemoJointDelta(*history, demoJointWords.Ptr(), count, demoJointBytes);
		const int length = demoJointBytes.Num();
		// Taken over the full new pose and not over the encoded bytes, so a reader can check the
		// result of its decoding.
		const uint32_t checksum = R_DemoJointChecksum(demoJointWords.Ptr(), numWords);
		const uint8_t kind = 1;
		demo->Write(&kind, 1);
		demo->WriteInt(length);
		demo->Write(demoJointBytes.Ptr(), length);
		demo->WriteInt(static_cast<int>(checksum));
	} else {
		const uint8_t kind = 0;
		demo->Write(&kind, 1);
		for (int i = 0; i < numWords; i++) {
			demo->WriteInt(static_cast<int>(demoJointWords[i]));
		}
	}
	// Must follow the encoding: the delta is taken against the previous pose, and updating the
	// history first would compare the new pose with itself. Whole poses update it too, which gives
	// the next delta its base.
	if (history != nullptr) {
		R_UpdateDemoJointHistory(*history, demoJointWords.Ptr(), count, true);
	}
}

// Writes a gui's surface only when its content differs from what was last written for the same
// entity and gui. Entity numbers up to 65535 and three guis each keep the slot below 196608.
void kaRenderWorldLocal::WriteGuiSurface(int entity, int gui, const kaGuiModel *model) {
	kaDemoFile *demo = DemoStream();
	if (demo == nullptr || model == nullptr || entity < 0 || entity > 65535 || gui < 0 || gui > 2) {
		return;
	}
	if (demoGuiScratch == nullptr) {
		demoGuiScratch = new kaGuiModel;
	}
	// The scratch model is reused between calls and must be emptied first. The checksum and the
	// record both come from this copy, so they describe the same content.
	demoGuiScratch->Clear();
	demoGuiScratch->AppendForDemo(*model);
	// The low bit is forced on so that a real checksum is never 0, the value that marks a slot
	// with nothing written: 0x10 becomes 0x11.
	const uint32_t checksum = demoGuiScratch->ContentChecksum() | 1u;
	// Three slots per entity: entity 5, gui 2 gives 17, and entity 6, gui 0 gives 18.
	const int slot = entity * 3 + gui;
	if (demoGuiChecksums.Num() <= slot) {
		if (slot + 1 > demoGuiChecksums.NumAllocated()) {
			// Doubling, so writing ever higher slots stays linear.
			const int doubled = 2 * demoGuiChecksums.NumAllocated();
			// With 16 allocated, slot 17 needs 18 and gets 32; slot 99 needs 100, more than the
			// doubled size, and gets exactly 100.
			demoGuiChecksums.Resize(doubled > slot + 1 ? doubled : slot + 1);
		}
		demoGuiChecksums.AssureSize(slot + 1, 0u);
	}
	if (demoGuiChecksums[slot] == checksum) {
		return;
	}
	demoGuiChecksums[slot] = checksum;
	demo->WriteInt(RDT_RENDER);
	demo->WriteInt(DC_GUI_SURFACE);
	demo->WriteInt(entity);
	demo->WriteInt(gui);
	demoGuiScratch->WriteToDemo(demo, nullptr);
	WriteShowDemo("write DC_GUI_SURFACE: %i:%i\n", entity, gui);
}

// Writes the definitions this view uses that are not in the stream yet. The view's records hold
// const pointers, so the const is cast away to set the archived flag, which also keeps a
// definition listed twice from being written twice.
void kaRenderWorldLocal::WriteVisibleDefs(const viewDef_s *view) {
	if (DemoStream() == nullptr || view == nullptr) {
		return;
	}
	for (const viewEntity_s *v = view->entities; v != nullptr; v = v->next) {
		kaRenderEntityLocal *def = const_cast<kaRenderEntityLocal *>(v->def);
		if (def == nullptr || def->archived) {
			continue;
		}
		WriteRenderEntity(def->index, &def->parms);
		def->archived = true;
	}
	for (const viewLight_s *v = view->lights; v != nullptr; v = v->next) {
		kaRenderLightLocal *def = const_cast<kaRenderLightLocal *>(v->def);
		if (def == nullptr || def->archived) {
			continue;
		}
		WriteRenderLight(def->index, &def->parms);
		def->archived = true;
	}
	for (int i = 0; i < effectDefs.Num(); i++) {
		moRenderEffectLocal *def = effectDefs[i];
		// Effects are not taken from a list in the view; one counts as visible when it was
		// serviced in the current frame.
		if (def == nullptr || def->archived || def->lastServicedFrame != tr.frameCount) {
			continue;
		}
		WriteRenderEffect(i, &def->parms);
		def->archived = true;
	}
}

// The short form repeats only the map and the portal states. The full form repeats each archived
// definition in its present state and leaves out the others, which WriteVisibleDefs writes once
// they are seen.
void kaRenderWorldLocal::WriteDemoKeyframe(bool full) {
	kaDemoFile *demo = DemoStream();
	if (demo == nullptr) {
		return;
	}
	if (!full) {
		WriteLoadMap();
		WritePortalStates(demo);
		return;
	}
	for (int i = 0; i < entityDefs.Num(); i++) {
		if (entityDefs[i] != nullptr && entityDefs[i]->archived) {
			WriteRenderEntity(i, &entityDefs[i]->parms);
		}
	}
	for (int i = 0; i < lightDefs.Num(); i++) {
		if (lightDefs[i] != nullptr && lightDefs[i]->archived) {
			WriteRenderLight(i, &lightDefs[i]->parms);
		}
	}
	for (int i = 0; i < effectDefs.Num(); i++) {
		if (effectDefs[i] != nullptr && effectDefs[i]->archived) {
			WriteRenderEffect(i, &effectDefs[i]->parms);
		}
	}
	ResetDemoJointHistory(-1);
	// With no checksums left, each gui surface is written again at its next call, even when its
	// content has not changed.
	demoGuiChecksums.Clear();
	if (session != nullptr && session->gameRenderWorld == this) {
		tr.demoPreviousValid = false;
	}
}
