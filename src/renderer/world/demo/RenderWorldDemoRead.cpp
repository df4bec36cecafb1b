// Render-demo playback: each render record read, checked whole and then applied to the world. A
// damaged or hostile record ends playback with a sentence and leaves the world as it was.

#include <cmath>
#include <cstdarg>
#include <cstring>
#include <memory>
#include <new>

#include "effects/EffectsManager.h"
#include "engine/common/Common.h"
#include "engine/decls/DeclManager.h"
#include "engine/save/DemoFile.h"
#include "engine/session/Session.h"
#include "engine/session/demos/SessionRenderDemo.h"
#include "lib/geometry/JointTransform.h"
#include "platform/Sys.h"
#include "renderer/grid/GuiModel.h"
#include "renderer/models/Model.h"
#include "renderer/models/ModelManager.h"
#include "renderer/models/RenderModelDecal.h"
#include "renderer/models/RenderModelOverlay.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderSystem.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/world/FrontEndRecords.h"
#include "renderer/world/RenderEffectLocal.h"
#include "renderer/world/RenderWorldLocal.h"
#include "renderer/world/demo/DemoJoints.h"
#include "renderer/world/demo/DemoRecords.h"
#include "ui/UserInterfaceManager.h"

namespace {

// Highest entity, light or effect index a record may name, itself included: 10000 passes and 10001
// ends playback. It also caps the joint history list, at 10001 slots.
constexpr int MAX_DEMO_DEF_INDEX = 10000;
// Largest width or height accepted for both a render view and a crop.
constexpr int MAX_DEMO_VIEW_SIDE = 32768;
// The map name is a fixed field of this many bytes in the record, whatever the length of the name
// in it.
constexpr int DEMO_MAP_NAME_CHARS = 256;

// Formats only while r_showDemo is on. The text is cut at 1023 characters and printed through
// "%s", so a percent sign in a name taken from the demo is not read as a format a second time.
void ShowDemo(const char *fmt, ...) KA_PRINTF_FORMAT(1, 2);
void ShowDemo(const char *fmt, ...) {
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

// Formats a reason, cut at 255 characters, and passes on the false that R_RejectRenderDemo
// returns, so a reader can write "return Reject(...)" and stop in one step.
bool Reject(kaDemoFile *demo, const char *fmt, ...) KA_PRINTF_FORMAT(2, 3);
bool Reject(kaDemoFile *demo, const char *fmt, ...) {
	char reason[256];
	va_list args;
	va_start(args, fmt);
	vsnprintf(reason, sizeof(reason), fmt, args);
	va_end(args);
	return R_RejectRenderDemo(demo, reason);
}

// Stops at the first short read, which has already ended playback by then. Values before that
// point stay written, so a caller must drop the whole record on false.
bool ReadFloats(kaDemoFile *demo, float *values, int count) {
	for (int i = 0; i < count; i++) {
		if (!R_ReadDemoFloat(demo, values[i])) {
			return false;
		}
	}
	return true;
}

// A set-flag: a bool from version 6, an int before.
bool ReadFlag(kaDemoFile *demo, int version, bool &value) {
	if (version >= 6) {
		return R_ReadDemoBool(demo, value);
	}
	int flag = 0;
	if (!R_ReadDemoInt(demo, flag)) {
		return false;
	}
	// Any non-zero int counts as set. The two forms differ in size, one byte against four, so
	// taking the wrong one would put every later field of the record out of step.
	value = flag != 0;
	return true;
}

// A hashed name; an unreadable one has closed the demo with its own warning.
bool ReadName(kaDemoFile *demo, kaStr &name) {
	name = demo->ReadHashString();
	return demo->IsOpen();
}

const kaMaterial *DemoMaterial(const char *name) {
	// Callers read the name from the stream before this lookup, so the stream stays in step even
	// when there is no decl manager and the result is null.
	return declManager != nullptr ? declManager->FindMaterial(name, true) : nullptr;
}

// Counterpart of AllocJoints: the alignment given here must match the one used there. Null is
// accepted, which lets callers free empty slots without a test.
void FreeJoints(kaJointMat *joints) {
	::operator delete[](joints, std::align_val_t(16));
}

// Grows a slot list geometrically, so a stream naming ever higher slots costs linear time.
template <typename T>
void GrowSlots(kaList<T> &list, int num, const T &init) {
	// With 100 slots allocated, a request for 101 resizes to 200, while a request for 500 goes
	// straight to 500. The doubling is done in 64 bits so that it cannot overflow an int before
	// the comparison.
	if (num > list.NumAllocated()) {
		const int64_t doubled = 2 * static_cast<int64_t>(list.NumAllocated());
		list.Resize(doubled > num ? static_cast<int>(doubled) : num);
	}
	list.AssureSize(num, init);
}

// Raw 16-byte aligned storage: no constructor runs, so the joints must be filled before anyone
// reads them. A failed allocation throws instead of returning null.
kaJointMat *AllocJoints(int count) {
	return static_cast<kaJointMat *>(
	    ::operator new[](static_cast<size_t>(count) * sizeof(kaJointMat), std::align_val_t(16)));
}

// Crops and captures mean something only with a device to render into.
kaRenderSystem *PlaybackRenderSystem() {
	return renderSystem != nullptr && renderSystem->IsOpenGLRunning() ? renderSystem : nullptr;
}

} // namespace

// Closing the file is what makes a rejection stick: later code sees it through IsOpen. The result
// is a constant false so that it can end a condition or a return statement.
bool R_RejectRenderDemo(kaDemoFile *demo, const char *reason) {
	common->Warning("Malformed render demo: %s; playback stopped safely", reason);
	if (demo != nullptr) {
		demo->Close();
	}
	return false;
}

// The typed readers share one pattern: the byte count the read returns is compared with the size
// of the value, and only a mismatch evaluates the right side, which stops playback and yields
// false.
bool R_ReadDemoInt(kaDemoFile *demo, int &value) {
	return demo->ReadInt(value) == 4 || R_RejectRenderDemo(demo, "truncated integer payload");
}
bool R_ReadDemoFloat(kaDemoFile *demo, float &value) {
	return demo->ReadFloat(value) == 4 || R_RejectRenderDemo(demo, "truncated floating-point payload");
}
bool R_ReadDemoBool(kaDemoFile *demo, bool &value) {
	return demo->ReadBool(value) == 1 || R_RejectRenderDemo(demo, "truncated boolean payload");
}
bool R_ReadDemoChar(kaDemoFile *demo, char &value) {
	return demo->ReadChar(value) == 1 || R_RejectRenderDemo(demo, "truncated byte payload");
}
bool R_ReadDemoVec3(kaDemoFile *demo, kaVec3 &value) {
	return demo->ReadVec3(value) == 12 || R_RejectRenderDemo(demo, "truncated vector payload");
}
bool R_ReadDemoVec4(kaDemoFile *demo, kaVec4 &value) {
	return demo->ReadVec4(value) == 16 || R_RejectRenderDemo(demo, "truncated vector payload");
}
// Nine floats of four bytes make the 36.
bool R_ReadDemoMat3(kaDemoFile *demo, kaMat3 &value) {
	return demo->ReadMat3(value) == 36 || R_RejectRenderDemo(demo, "truncated matrix payload");
}

namespace {

// The render view as demo records carry it; a size outside 1-32768 ends playback too.
bool ReadRenderView(kaDemoFile *demo, int version, renderView_s &view) {
	// Starts from a reset view, so whatever the record does not carry holds no leftovers from the
	// caller.
	view = renderView_s();
	char pad[2];
	// The order of these calls is the record's layout. The || chain runs left to right and stops
	// at the first failure, so moving a term changes which bytes land in which field.
	if (!R_ReadDemoInt(demo, view.viewID) || !R_ReadDemoInt(demo, view.x) || !R_ReadDemoInt(demo, view.y) ||
	    !R_ReadDemoInt(demo, view.width) || !R_ReadDemoInt(demo, view.height) || !R_ReadDemoFloat(demo, view.fovX) ||
	    !R_ReadDemoFloat(demo, view.fovY) || !R_ReadDemoVec3(demo, view.origin) || !R_ReadDemoMat3(demo, view.axis) ||
	    !R_ReadDemoBool(demo, view.cramNearPlane) || !R_ReadDemoBool(demo, view.alwaysUpdate)) {
		return false;
	}
	if (view.width < 1 || view.height < 1 || view.width > MAX_DEMO_VIEW_SIDE || view.height > MAX_DEMO_VIEW_SIDE) {
		return Reject(demo, "invalid render view size %d x %d", view.width, view.height);
	}
	// The two pad bytes are read and dropped. Together with the two bools before them they fill
	// four bytes, and skipping them would shift the time and all that follows.
	if (!R_ReadDemoChar(demo, pad[0]) || !R_ReadDemoChar(demo, pad[1]) || !R_ReadDemoInt(demo, view.time) ||
	    !ReadFloats(demo, view.globalParms, 12)) {
		return false;
	}
	// Streams before version 5 have an int here that is read only to keep the position; later ones
	// have a bool and, if it is set, a material name.
	if (version < 5) {
		int ignored = 0;
		return R_ReadDemoInt(demo, ignored);
	}
	bool hasOverride = false;
	if (!R_ReadDemoBool(demo, hasOverride)) {
		return false;
	}
	if (hasOverride) {
		kaStr name;
		if (!ReadName(demo, name)) {
			return false;
		}
		view.overrideMaterial = DemoMaterial(name.c_str());
	}
	return true;
}

} // namespace

namespace {

// Returns null when nothing matches. A light accepts that for its prelight model, whereas an
// entity update without a model is rejected.
kaRenderModel *FindDemoModel(const kaRenderWorldLocal &world, const char *name) {
	if (renderModelManager != nullptr) {
		return renderModelManager->FindModel(name);
	}
	// Without a manager the world's own models are all there is to replay.
	for (int i = 0; i < world.worldModels.Num(); i++) {
		if (world.worldModels[i] != nullptr && kaStr::Icmp(world.worldModels[i]->Name(), name) == 0) {
			return world.worldModels[i];
		}
	}
	return nullptr;
}

} // namespace

// Handles one command and its payload per call. True means only that the frame has ended; false
// covers both an applied record and a failed one, so it must not be taken as an error. demoReading
// and demoReadVersion are set here first because the Read members take the file and the layout
// from them, not from parameters.
bool kaRenderWorldLocal::ProcessDemoCommand(kaDemoFile *demo, renderView_s *view, int *timeOffset) {
	if (demo == nullptr) {
		return false;
	}
	demoReading = demo;
	// This version chooses the field layouts of the records below. The number inside DC_LOADMAP is
	// checked for range but does not change it.
	demoReadVersion = session != nullptr ? session->playbackStreamVersion : RENDER_DEMO_STREAM_VERSION;
	int command = 0;
	if (demo->ReadInt(command) != 4) {
		return R_RejectRenderDemo(demo, "truncated render command");
	}
	switch (command) {
		case DC_RENDERVIEW: {
			// Read into a local first, so a truncated record leaves the caller's view unchanged.
			renderView_s read;
			if (!ReadRenderView(demo, demoReadVersion, read)) {
				return false;
			}
			if (view != nullptr) {
				*view = read;
			}
			ShowDemo("DC_RENDERVIEW: %i\n", read.time);
			// Only the first view after a map load sets the offset, as the flag is cleared right
			// after. If that view has time 5000 while the clock shows 12000, the offset is -7000,
			// and clock plus offset gives demo time.
			if (demoMapLoaded && timeOffset != nullptr) {
				// Both are millisecond clocks that may wrap: the difference wraps with them.
				*timeOffset = static_cast<int>(static_cast<uint32_t>(read.time) - static_cast<uint32_t>(Sys_Milliseconds()));
			}
			demoMapLoaded = false;
			return false;
		}
		case DC_UPDATE_ENTITYDEF:
			// The reader's result is dropped on purpose of the return contract: either way the
			// frame is not finished yet, so the answer is false.
			ReadRenderEntity();
			return false;
		case DC_UPDATE_LIGHTDEF:
			ReadRenderLight();
			return false;
		case DC_UPDATE_EFFECTDEF:
			ReadRenderEffect();
			return false;
		case DC_GUI_SURFACE:
			if (demoReadVersion < 11) {
				return R_RejectRenderDemo(demo, "in-world GUI record before render demo v11");
			}
			ReadGuiSurface();
			return false;
		// These four records have the same payload, a single index, so the read is shared and the
		// command only selects the call.
		case DC_DELETE_ENTITYDEF:
		case DC_DELETE_LIGHTDEF:
		case DC_DELETE_EFFECTDEF:
		case DC_STOP_EFFECTDEF: {
			int index = 0;
			if (!R_ReadDemoInt(demo, index)) {
				return false;
			}
			if (command == DC_DELETE_ENTITYDEF) {
				FreeEntityDef(index);
				ShowDemo("DC_DELETE_ENTITYDEF: %i\n", index);
			} else if (command == DC_DELETE_LIGHTDEF) {
				FreeLightDef(index);
				ShowDemo("DC_DELETE_LIGHTDEF: %i\n", index);
			} else if (command == DC_DELETE_EFFECTDEF) {
				FreeEffectDef(index);
				ShowDemo("DC_DELETE_EFFECTDEF: %i\n", index);
			} else {
				StopEffectDef(index);
				ShowDemo("DC_STOP_EFFECTDEF: %i\n", index);
			}
			return false;
		}
		case DC_LOADMAP: {
			int version = 0;
			int ignored = 0;
			char name[DEMO_MAP_NAME_CHARS];
			// Only the first of the three ints is used; the other two are read to reach the name.
			if (!R_ReadDemoInt(demo, version) || !R_ReadDemoInt(demo, ignored) || !R_ReadDemoInt(demo, ignored)) {
				return false;
			}
			if (demo->Read(name, DEMO_MAP_NAME_CHARS) != DEMO_MAP_NAME_CHARS) {
				return R_RejectRenderDemo(demo, "truncated byte payload");
			}
			// The field may fill all 256 bytes without a terminator, so the last byte is forced to
			// zero before any string function sees it.
			name[DEMO_MAP_NAME_CHARS - 1] = '\0';
			if (version < 4 || version > 14) {
				return Reject(demo, "unsupported internal version %d", version);
			}
			ShowDemo("DC_LOADMAP: %s\n", name);
			// The name comes from the file: it must stay inside the game's search path.
			if (name[0] == '\0' || name[0] == '/' || name[0] == '\\' || std::strstr(name, "..") != nullptr ||
			    std::strchr(name, ':') != nullptr) {
				// For example "maps/../x" is refused for its "..", and "c:maps" for its colon. A
				// refused name and a failed load give the same sentence.
				return Reject(demo, "map '%s' could not be loaded", name);
			}
			// Must come before the new map's records: a history left from the old map could have a
			// matching joint count, and a delta would then be decoded against the wrong frame.
			// After this, each entity needs a full joint record before its first delta.
			ResetDemoJointHistory(-1);
			if (!InitFromMap(name)) {
				return Reject(demo, "map '%s' could not be loaded", name);
			}
			// Arms the time offset for the next DC_RENDERVIEW.
			demoMapLoaded = true;
			return false;
		}
		case DC_CROP_RENDER: {
			ShowDemo("DC_CROP_RENDER\n");
			int width = 0;
			int height = 0;
			int flag = 0;
			// The payload is read and checked before looking for a device, so playback without one
			// still consumes the same bytes and rejects the same records.
			if (!R_ReadDemoInt(demo, width) || !R_ReadDemoInt(demo, height) || !R_ReadDemoInt(demo, flag)) {
				return false;
			}
			if (width < 1 || height < 1 || width > MAX_DEMO_VIEW_SIDE || height > MAX_DEMO_VIEW_SIDE) {
				return Reject(demo, "invalid crop size %d x %d", width, height);
			}
			if (kaRenderSystem *rs = PlaybackRenderSystem()) {
				rs->CropRenderSize(width, height, flag != 0, false);
			}
			return false;
		}
		case DC_UNCROP:
			ShowDemo("DC_UNCROP\n");
			if (kaRenderSystem *rs = PlaybackRenderSystem()) {
				rs->UnCrop();
			}
			return false;
		case DC_CAPTURE_RENDER: {
			ShowDemo("DC_CAPTURE_RENDER\n");
			kaStr name;
			if (!ReadName(demo, name)) {
				return false;
			}
			if (kaRenderSystem *rs = PlaybackRenderSystem()) {
				rs->CaptureRenderToImage(name.c_str());
			}
			return false;
		}
		case DC_END_FRAME:
			// The one path that returns true.
			return true;
		// Accepted without payload or effect. Without this case the command would fall to the
		// default and stop playback.
		case 11:
			return false;
		case DC_SET_PORTAL_STATE: {
			int portal = 0;
			int bits = 0;
			if (!R_ReadDemoInt(demo, portal) || !R_ReadDemoInt(demo, bits)) {
				return false;
			}
			// Both ends are accepted: 0 and numInterAreaPortals itself.
			if (portal < 0 || portal > numInterAreaPortals) {
				return Reject(demo, "portal %d is out of range", portal);
			}
			SetPortalState(portal, bits);
			ShowDemo("DC_SET_PORTAL_STATE: %i %i\n", portal, bits);
			return false;
		}
		case DC_GUI_MODEL: {
			ShowDemo("DC_GUI_MODEL\n");
			// Each record repeats surfaces of the one before, so the model read last is kept.
			kaGuiModel *target = renderSystem != nullptr ? tr.demoPlaybackGuiModel : nullptr;
			// The fallback model is created on first use and reused by later records. The world
			// owns it until FreeDemoGuiSurfaces is called with a negative handle.
			if (target == nullptr) {
				if (demoGuiPlayback == nullptr) {
					demoGuiPlayback = new kaGuiModel;
					demoGuiPlayback->Clear();
				}
				target = demoGuiPlayback;
			}
			target->ReadFromDemo(demo);
			return false;
		}
		default:
			// Records carry no length, so an unknown command cannot be skipped: the start of the
			// next one would be unknown.
			return Reject(demo, "invalid render command %d", command);
	}
}

// Fills a local light and calls UpdateLightDef as the last step, so an early return at any field
// leaves the existing light def untouched.
bool kaRenderWorldLocal::ReadRenderLight() {
	kaDemoFile *demo = demoReading;
	const int version = demoReadVersion;
	int index = 0;
	if (!R_ReadDemoInt(demo, index)) {
		return false;
	}
	// A negative index would reach UpdateLightDef as a huge handle and raise an error mid-playback.
	if (index < 0 || index > MAX_DEMO_DEF_INDEX) {
		return Reject(demo, "light index %d is out of range", index);
	}
	renderLight_s light;
	std::memset(&light, 0, sizeof(light));
	// Streams before version 4 do not carry this field, so the default has to be set after the
	// memset, which would otherwise leave it 0.
	light.detailLevel = 10.0f;
	bool prelight = false;
	bool hasMaterial = false;
	if (!R_ReadDemoMat3(demo, light.axis) || !R_ReadDemoVec3(demo, light.origin) ||
	    !R_ReadDemoInt(demo, light.hiddenInViewId) || !R_ReadDemoInt(demo, light.onlyInViewId) ||
	    !R_ReadDemoBool(demo, light.noShadows) || !R_ReadDemoBool(demo, light.specularOff) ||
	    !R_ReadDemoBool(demo, light.isPointLight) || !R_ReadDemoBool(demo, light.isParallel) ||
	    !R_ReadDemoVec3(demo, light.lightRadius) || !R_ReadDemoVec3(demo, light.lightCenter) ||
	    !R_ReadDemoVec3(demo, light.projTarget) || !R_ReadDemoVec3(demo, light.projRight) ||
	    !R_ReadDemoVec3(demo, light.projUp) || !R_ReadDemoVec3(demo, light.projStart) ||
	    !R_ReadDemoVec3(demo, light.projEnd) || !ReadFlag(demo, version, prelight) ||
	    !R_ReadDemoInt(demo, light.lightNumber) || !ReadFlag(demo, version, hasMaterial) ||
	    !ReadFloats(demo, light.materialParms, 12)) {
		return false;
	}
	// Fields added by a version sit at their place within the record, not at its end: this one
	// comes before auxValue, so the test cannot be merged with the version 4 group below.
	if (version >= 3 && !R_ReadDemoInt(demo, light.soundEmitterIndex)) {
		return false;
	}
	if (!R_ReadDemoInt(demo, light.auxValue)) {
		return false;
	}
	kaStr name;
	// The flags were read earlier; the names follow here, prelight model first and then material,
	// each present only if its flag was set.
	if (prelight) {
		if (!ReadName(demo, name)) {
			return false;
		}
		light.prelightShadowModel = FindDemoModel(*this, name.c_str());
	}
	if (hasMaterial) {
		if (!ReadName(demo, name)) {
			return false;
		}
		light.lightMaterial = DemoMaterial(name.c_str());
	}
	if (version >= 4 && (!R_ReadDemoBool(demo, light.noInteractionShadows) ||
	                     !R_ReadDemoBool(demo, light.noPortalCull) || !R_ReadDemoFloat(demo, light.detailLevel))) {
		return false;
	}
	UpdateLightDef(index, &light);
	ShowDemo("DC_UPDATE_LIGHTDEF: %i\n", index);
	return true;
}

// Reads the whole record into a local, then updates the def. The record's time is an int in
// milliseconds, while effectStartTime is a float in seconds, so the two are brought to seconds
// before they are compared.
bool kaRenderWorldLocal::ReadRenderEffect() {
	kaDemoFile *demo = demoReading;
	int index = 0;
	if (!R_ReadDemoInt(demo, index)) {
		return false;
	}
	if (index < 0 || index > MAX_DEMO_DEF_INDEX) {
		return Reject(demo, "effect index %d is out of range", index);
	}
	renderEffect_s effect;
	std::memset(&effect, 0, sizeof(effect));
	int recordTime = 0;
	bool stopped = false;
	bool hasDecl = false;
	if (!R_ReadDemoInt(demo, recordTime) || !R_ReadDemoFloat(demo, effect.effectStartTime) ||
	    !R_ReadDemoInt(demo, effect.hiddenInViewId) || !R_ReadDemoInt(demo, effect.onlyInViewId) ||
	    !R_ReadDemoInt(demo, effect.effectParm0) || !R_ReadDemoVec3(demo, effect.origin) ||
	    !R_ReadDemoMat3(demo, effect.axis) || !R_ReadDemoVec3(demo, effect.gravity) ||
	    !R_ReadDemoVec3(demo, effect.endOrigin) || !R_ReadDemoFloat(demo, effect.effectParm1) ||
	    !R_ReadDemoBool(demo, effect.hasEndOrigin) || !R_ReadDemoBool(demo, effect.looping) ||
	    !R_ReadDemoBool(demo, effect.effectFlag20) || !R_ReadDemoBool(demo, effect.effectFlag40) ||
	    !R_ReadDemoInt(demo, effect.weaponInViewId) || !R_ReadDemoFloat(demo, effect.modelDepthHack) ||
	    !R_ReadDemoInt(demo, effect.soundEmitterIndex) || !ReadFloats(demo, effect.materialParms, 12) ||
	    !R_ReadDemoBool(demo, stopped) || !R_ReadDemoBool(demo, hasDecl)) {
		return false;
	}
	kaStr name;
	if (hasDecl) {
		if (!ReadName(demo, name)) {
			return false;
		}
		const kaDecl *decl = declManager != nullptr ? declManager->FindType(DECL_EFFECT, name.c_str(), true) : nullptr;
		// Stays null when the decl is not found, which also rules out the warm-up below.
		effect.effectDecl = decl != nullptr ? decl->base : nullptr;
	}
	// An effect first seen long after its start is run up to the record's time, so it looks as it did.
	const bool exists = index < effectDefs.Num() && effectDefs[index] != nullptr;
	const double start = effect.effectStartTime;
	const double now = recordTime * 0.001;
	// Only a new, running effect that is more than a quarter second old is warmed up. With start
	// 10.0 and a record time of 14000, the loop runs at 10.0, 10.25 and so on to 13.75, which
	// makes 16 updates, and the normal update follows at 14000.
	if (!exists && !stopped && effect.effectDecl != nullptr && start >= 0.0 && now - start > 0.25) {
		renderEffect_s warm = effect;
		// The warm-up uses a copy with no sound emitter, so the catch-up steps are not tied to the
		// emitter; the update after the loop passes the real index.
		warm.soundEmitterIndex = 0;
		// At most the last 12 seconds are replayed. With start 10 and now 60, it begins at 48.0
		// and ends at 59.75, so 48 steps bound the cost of an effect of any age.
		for (double w = start > now - 12.0 ? start : now - 12.0; w < now - 0.125; w += 0.25) {
			// A true result ends the warm-up and frees the def, so the update below then starts
			// from an empty slot.
			if (UpdateEffectDef(index, &warm, static_cast<int>(w * 1000.0))) {
				FreeEffectDef(index);
				break;
			}
		}
	}
	UpdateEffectDef(index, &effect, recordTime);
	// The slot is looked up again because the update may have grown the list or left no def.
	// Passing the flag in both states lets a later record clear a stop as well as set one.
	if (index < effectDefs.Num() && effectDefs[index] != nullptr && vuz != nullptr) {
		vuz->SetEffectStopped(effectDefs[index], stopped);
	}
	ShowDemo("DC_UPDATE_EFFECTDEF: %i = %s\n", index, hasDecl ? name.c_str() : "NULL");
	return true;
}

// Works in three stages: read and check the record into locals that own their memory, hand it to
// UpdateEntityDef, then move that ownership to the def and the world's lists. Work that can fail
// on bad input belongs in the first stage.
bool kaRenderWorldLocal::ReadRenderEntity() {
	kaDemoFile *demo = demoReading;
	const int version = demoReadVersion;
	int index = 0;
	if (!R_ReadDemoInt(demo, index)) {
		return false;
	}
	if (index < 0 || index > MAX_DEMO_DEF_INDEX) {
		return Reject(demo, "entity index %d is out of range", index);
	}
	renderEntity_s ent;
	std::memset(&ent, 0, sizeof(ent));
	bool hasModel = false;
	bool ignoredFlag = false;
	bool hasOverride = false;
	bool hasReference = false;
	bool hasSkin = false;
	bool hasGui[3] = {};
	bool hasRemote = false;
	// The two ignoredFlag reads only keep the position; their values are not used.
	if (!ReadFlag(demo, version, hasModel) || !R_ReadDemoInt(demo, ent.entityNumber) ||
	    !R_ReadDemoInt(demo, ent.entityPart) || !R_ReadDemoVec3(demo, ent.callbackBounds[0]) ||
	    !R_ReadDemoVec3(demo, ent.callbackBounds[1]) || !ReadFlag(demo, version, ignoredFlag) ||
	    !ReadFlag(demo, version, ignoredFlag) || !R_ReadDemoInt(demo, ent.hiddenInViewId) ||
	    !R_ReadDemoInt(demo, ent.noShadowInViewId) || !R_ReadDemoInt(demo, ent.noShadowFromLightId) ||
	    !R_ReadDemoInt(demo, ent.onlyInViewId) || !R_ReadDemoVec3(demo, ent.origin) ||
	    !R_ReadDemoMat3(demo, ent.axis) || !ReadFlag(demo, version, hasOverride) ||
	    !ReadFlag(demo, version, hasReference) || !ReadFlag(demo, version, hasSkin) ||
	    !R_ReadDemoInt(demo, ent.auxValue) || !ReadFloats(demo, ent.materialParms, 12)) {
		return false;
	}
	// The version groups add up: a version 10 record carries all three. Older streams leave the
	// fields at the zeros set by the memset.
	if (version >= 8 && (!ReadFloats(demo, ent.visColorA, 4) || !ReadFloats(demo, ent.visColorB, 4))) {
		return false;
	}
	if (version >= 9 && (!ReadFloats(demo, ent.visColorC, 4) || !R_ReadDemoFloat(demo, ent.visWidth) ||
	                     !R_ReadDemoInt(demo, ent.visFlags))) {
		return false;
	}
	if (version >= 10 && (!ReadFloats(demo, ent.visParms, 4) || !R_ReadDemoInt(demo, ent.visMode))) {
		return false;
	}
	for (bool &gui : hasGui) {
		if (!ReadFlag(demo, version, gui)) {
			return false;
		}
	}
	renderView_s remote;
	// Before version 5 an int stands here and is dropped, so hasRemote stays false and such an
	// entity ends up without a remote view.
	if (version >= 5) {
		if (!R_ReadDemoBool(demo, hasRemote) || (hasRemote && !ReadRenderView(demo, version, remote))) {
			return false;
		}
	} else {
		int ignored = 0;
		if (!R_ReadDemoInt(demo, ignored)) {
			return false;
		}
	}
	if (!R_ReadDemoInt(demo, ent.jointCount)) {
		return false;
	}
	// Checked before the count is multiplied or allocated. The largest, 65536, gives 786432 words
	// or 3145728 bytes, well within an int.
	if (ent.jointCount < 0 || ent.jointCount > MAX_DEMO_JOINTS) {
		return Reject(demo, "entity joint count %d is out of range", ent.jointCount);
	}
	if (version <= 5) {
		int ignored = 0;
		if (!R_ReadDemoInt(demo, ignored)) {
			return false;
		}
	}
	int alwaysUpdate = 0;
	// alwaysUpdate is an int in every version, so it is not read through ReadFlag.
	if (!R_ReadDemoFloat(demo, ent.depthHack) || !R_ReadDemoBool(demo, ent.lightBackFaces) ||
	    !R_ReadDemoBool(demo, ent.castsNoShadow) || !R_ReadDemoBool(demo, ent.staticInteractionsOnly) ||
	    !R_ReadDemoInt(demo, alwaysUpdate)) {
		return false;
	}
	ent.alwaysUpdate = alwaysUpdate != 0;
	kaStr name;
	kaStr modelName = "NULL";
	// The names come in the order override, skin, model, reference, which differs from the order
	// of their flags. Reordering these blocks would give names to the wrong fields.
	if (hasOverride) {
		if (!ReadName(demo, name)) {
			return false;
		}
		ent.overrideMaterial = DemoMaterial(name.c_str());
	}
	if (hasSkin) {
		if (!ReadName(demo, name)) {
			return false;
		}
		ent.skin = declManager != nullptr ? declManager->FindSkin(name.c_str(), true) : nullptr;
	}
	if (hasModel) {
		// Kept apart from name, which the next block may overwrite, because the trace at the end
		// prints it.
		if (!ReadName(demo, modelName)) {
			return false;
		}
		ent.hModel = FindDemoModel(*this, modelName.c_str());
	}
	if (hasReference) {
		if (!ReadName(demo, name)) {
			return false;
		}
		ent.referenceMaterial = DemoMaterial(name.c_str());
	}
	// Owned here until the def holds them, so a failure or an error raised by the update frees them.
	std::unique_ptr<kaJointMat, void (*)(kaJointMat *)> joints(nullptr, FreeJoints);
	if (ent.jointCount > 0) {
		joints.reset(AllocJoints(ent.jointCount));
		// Also advances this entity's joint history from version 12 on, which the next delta
		// record depends on.
		if (!ReadDemoJoints(index, joints.get(), ent.jointCount)) {
			return false;
		}
		ent.jointMats = joints.get();
	}
	std::unique_ptr<kaRenderModelDecal, void (*)(kaRenderModelDecal *)> decals(nullptr, R_FreeDecalChain);
	std::unique_ptr<kaRenderModelOverlay, void (*)(kaRenderModelOverlay *)> overlay(nullptr,
	                                                                               kaRenderModelOverlay::Free);
	if (version >= 3) {
		bool hasExtra = false;
		bool hasDecals = false;
		bool hasOverlay = false;
		if (!R_ReadDemoInt(demo, ent.weaponInViewId) || !R_ReadDemoFloat(demo, ent.shadowLodDistanceSq) ||
		    !R_ReadDemoInt(demo, ent.shadowLodMode) || !R_ReadDemoInt(demo, ent.soundEmitterIndex) ||
		    !R_ReadDemoBool(demo, hasExtra)) {
			return false;
		}
		if (hasExtra) {
			if (!ReadName(demo, name)) {
				return false;
			}
			ent.extraPassMaterial = DemoMaterial(name.c_str());
		}
		if (!R_ReadDemoBool(demo, hasDecals)) {
			return false;
		}
		// The record readers give their own reasons; a name that closed the file stops here too.
		if (hasDecals) {
			decals.reset(kaRenderModelDecal::Alloc());
			if (!decals->ReadFromDemoFile(demo) || !demo->IsOpen()) {
				return false;
			}
		}
		if (!R_ReadDemoBool(demo, hasOverlay)) {
			return false;
		}
		if (hasOverlay) {
			overlay.reset(kaRenderModelOverlay::Alloc());
			if (!overlay->ReadFromDemoFile(demo) || !demo->IsOpen()) {
				return false;
			}
		}
	}
	// The last check before entity defs and GUI slots are changed. It comes after the full read,
	// so everything the record carried has been consumed by then.
	if (ent.hModel == nullptr) {
		R_RejectRenderDemo(demo, "entity update has no replayable model");
		return false;
	}
	// A known entity has its remote view copied into the block it already owns, keeping the
	// address stable. A new one has no def to own it yet, so localRemote holds it through the
	// update.
	kaRenderEntityLocal *existing = index < entityDefs.Num() ? entityDefs[index] : nullptr;
	std::unique_ptr<renderView_s> localRemote;
	if (hasRemote) {
		if (existing != nullptr) {
			if (existing->remoteViewCopy == nullptr) {
				existing->remoteViewCopy = new renderView_s;
			}
			*existing->remoteViewCopy = remote;
			ent.remoteView = existing->remoteViewCopy;
		} else {
			localRemote = std::make_unique<renderView_s>(remote);
			ent.remoteView = localRemote.get();
		}
	}
	// An entity keeps the GUIs it was given across its updates: one allocation per record would
	// grow with the demo's length and belong to nobody.
	if (demoEntityGuis.Num() < (index + 1) * 3) {
		GrowSlots<kaUserInterface *>(demoEntityGuis, (index + 1) * 3, nullptr);
	}
	for (int i = 0; i < 3; i++) {
		kaUserInterface *&gui = demoEntityGuis[index * 3 + i];
		// A GUI is allocated when its flag is first set, kept while the flag stays set and given
		// back once it clears, so repeated updates reuse the same pointer.
		if (hasGui[i] && gui == nullptr && uiManager != nullptr) {
			gui = uiManager->Alloc();
		} else if (!hasGui[i] && gui != nullptr) {
			if (uiManager != nullptr) {
				uiManager->DeAlloc(gui);
			}
			gui = nullptr;
		}
		ent.guis[i] = gui;
	}
	UpdateEntityDef(index, &ent);
	// Fetched again instead of using existing, since the update may have created the def.
	kaRenderEntityLocal *def = index < entityDefs.Num() ? entityDefs[index] : nullptr;
	if (def != nullptr) {
		if (hasRemote) {
			// Set only when the entity was new. Any copy the update made is deleted, and
			// parms.remoteView is pointed at the one that survives, so it cannot refer to the
			// deleted copy.
			if (localRemote != nullptr) {
				delete def->remoteViewCopy;
				def->remoteViewCopy = localRemote.release();
				def->parms.remoteView = def->remoteViewCopy;
			}
		} else {
			delete def->remoteViewCopy;
			def->remoteViewCopy = nullptr;
		}
		// From version 3 the record is the full state: without decals or an overlay, release()
		// gives null and the old ones are cleared. Older records say nothing of them, so the def
		// keeps what it has.
		if (version >= 3) {
			R_FreeEntityDefDecals(def);
			def->decals = decals.release();
			R_FreeEntityDefOverlay(def);
			def->overlay = overlay.release();
		}
		// The def keeps pointing at the joints: they live until its next record or its end.
		GrowSlots<kaJointMat *>(demoEntityJoints, index + 1, nullptr);
		// The previous joints are freed only now, after the update gave the def its new
		// parameters. If the record has no joints, null is stored. If there is no def, the
		// unique_ptr frees the new array on return.
		FreeJoints(demoEntityJoints[index]);
		demoEntityJoints[index] = joints.release();
	}
	ShowDemo("DC_UPDATE_ENTITYDEF: %i = %s\n", index, modelName.c_str());
	return true;
}

// Up to version 11 joints are plain floats with no history. Later streams start with a kind byte:
// 0 is a full frame, which starts a history, and 1 is a delta, which needs one. The joints array
// is written in these later forms only once the record has been read whole and, for a delta, its
// checksum matched.
bool kaRenderWorldLocal::ReadDemoJoints(int entity, kaJointMat *joints, int count) {
	kaDemoFile *demo = demoReading;
	const int version = demoReadVersion;
	const int numWords = count * DEMO_JOINT_WORDS;
	if (version <= 11) {
		return ReadFloats(demo, &joints[0].mat[0], numWords);
	}
	char kindByte = 0;
	if (!R_ReadDemoChar(demo, kindByte)) {
		return false;
	}
	// Through uint8_t, so a byte of 200 is reported as 200 and not as -56 where char is signed.
	const int kind = static_cast<uint8_t>(kindByte);
	if (kind == 0) {
		demoJointWords.SetNum(numWords);
		const int bytes = numWords * 4;
		if (demo->Read(demoJointWords.Ptr(), bytes) != bytes) {
			return R_RejectRenderDemo(demo, "truncated joint payload");
		}
		for (int i = 0; i < numWords; i++) {
			// Brings the words to host order before they go anywhere, so the history and the
			// joints hold the same bits.
			demoJointWords[i] = static_cast<uint32_t>(LittleLong(static_cast<int>(demoJointWords[i])));
		}
		demoJointHistory_t *history = DemoJointHistory(entity, true);
		if (history != nullptr) {
			// The history is marked empty first, as a full frame does not build on what was there.
			history->numJoints = 0;
			R_UpdateDemoJointHistory(*history, demoJointWords.Ptr(), count, version >= 13);
		}
		std::memcpy(joints, demoJointWords.Ptr(), static_cast<size_t>(bytes));
		return true;
	}
	if (kind != 1) {
		return Reject(demo, "unknown joint record %d", kind);
	}
	demoJointHistory_t *history = DemoJointHistory(entity, false);
	// A delta has meaning only against a frame of the same size. This refuses a delta that comes
	// before any full frame, after a reset or with a changed joint count, before the decoder reads
	// the history.
	if (history == nullptr || history->numJoints != count || history->currentWords.Num() != numWords) {
		return Reject(demo, "entity %d predicts joints it never recorded", entity);
	}
	int length = 0;
	if (!R_ReadDemoInt(demo, length)) {
		return false;
	}
	// The length comes from the file, so it is bounded before it sizes the buffer: at least the
	// change mask, at most the largest payload for this many joints.
	if (length < R_DemoJointMaskBytes(count) || length > R_DemoJointMaxPayload(count)) {
		return Reject(demo, "joint payload of %d bytes is out of range", length);
	}
	// The four extra bytes are the checksum that follows the payload: with a length of 100 it is
	// at bytes 100 to 103.
	demoJointBytes.SetNum(length + 4);
	if (demo->Read(demoJointBytes.Ptr(), length + 4) != length + 4) {
		return R_RejectRenderDemo(demo, "truncated joint payload");
	}
	demoJointWords.SetNum(numWords);
	// Decodes into the scratch words, not into the joints or the history, so a bad payload or
	// checksum leaves both as they were.
	if (const char *reason = R_DecodeDemoJointDelta(*history, demoJointBytes.Ptr(), length, count,
	                                                demoJointWords.Ptr())) {
		return R_RejectRenderDemo(demo, reason);
	}
	const uint8_t *sum = demoJointBytes.Ptr() + length;
	// Lowest byte first on any host: the bytes 78 56 34 12 give 0x12345678. The casts keep the top
	// byte's shift out of the sign bit.
	const uint32_t checksum = static_cast<uint32_t>(sum[0]) | static_cast<uint32_t>(sum[1]) << 8 |
	                          static_cast<uint32_t>(sum[2]) << 16 | static_cast<uint32_t>(sum[3]) << 24;
	if (checksum != R_DemoJointChecksum(demoJointWords.Ptr(), numWords)) {
		return Reject(demo, "entity %d joints do not match their checksum", entity);
	}
	std::memcpy(joints, demoJointWords.Ptr(), static_cast<size_t>(numWords) * 4);
	// Comes last because decoding needs the old frames. Version 12 swaps whole frames and later
	// ones go joint by joint; with the wrong rule the next delta would be predicted from other
	// words than the writer used.
	R_UpdateDemoJointHistory(*history, demoJointWords.Ptr(), count, version >= 13);
	return true;
}

bool kaRenderWorldLocal::ReadGuiSurface() {
	kaDemoFile *demo = demoReading;
	int entity = 0;
	int gui = 0;
	if (!R_ReadDemoInt(demo, entity) || !R_ReadDemoInt(demo, gui)) {
		return false;
	}
	// The entity limit here is 65535, wider than that for entity records. The largest slot is
	// 65535 * 3 + 2 = 196607, so the int arithmetic below cannot overflow.
	if (entity < 0 || entity > 65535 || gui < 0 || gui > 2) {
		return Reject(demo, "in-world GUI %d:%d is out of range", entity, gui);
	}
	const int slot = entity * 3 + gui;
	if (demoGuiSurfaces.Num() <= slot) {
		GrowSlots<kaGuiModel *>(demoGuiSurfaces, slot + 1, nullptr);
	}
	if (demoGuiSurfaces[slot] == nullptr) {
		demoGuiSurfaces[slot] = new kaGuiModel;
	}
	// The slot's model is passed in again for each record, so what it read before is still there.
	// On failure it is deleted and the slot emptied, so no half-read surface can be fetched.
	if (!demoGuiSurfaces[slot]->ReadFromDemo(demo)) {
		delete demoGuiSurfaces[slot];
		demoGuiSurfaces[slot] = nullptr;
		return false;
	}
	ShowDemo("DC_GUI_SURFACE: %i:%i\n", entity, gui);
	return true;
}

// The pointer stays owned by the world and ends with FreeDemoGuiSurfaces. A slot never filled
// gives null.
kaGuiModel *kaRenderWorldLocal::DemoGuiSurface(int entity, int gui) const {
	if (entity < 0 || gui < 0 || gui > 2) {
		return nullptr;
	}
	// The entity has no upper check here, so the slot is computed in 64 bits: 1000000000 * 3 would
	// not fit an int. The cast back is made only once the slot is known to be inside the list.
	const int64_t slot = static_cast<int64_t>(entity) * 3 + gui;
	return slot < demoGuiSurfaces.Num() ? demoGuiSurfaces[static_cast<int>(slot)] : nullptr;
}

// A negative handle frees the playback state of all entities along with the shared GUI models;
// otherwise one entity's slots are emptied and the lists keep their length, so other entities'
// slots do not move.
void kaRenderWorldLocal::FreeDemoGuiSurfaces(int entityHandle) {
	if (entityHandle < 0) {
		for (int i = 0; i < demoGuiSurfaces.Num(); i++) {
			delete demoGuiSurfaces[i];
		}
		demoGuiSurfaces.Clear();
		demoGuiChecksums.Clear();
		delete demoGuiScratch;
		demoGuiScratch = nullptr;
		delete demoGuiPlayback;
		demoGuiPlayback = nullptr;
		for (int i = 0; i < demoEntityJoints.Num(); i++) {
			FreeJoints(demoEntityJoints[i]);
		}
		demoEntityJoints.Clear();
		for (int i = 0; i < demoEntityGuis.Num(); i++) {
			// GUIs go back through the manager that allocated them; with no manager left, the
			// pointers are just dropped.
			if (demoEntityGuis[i] != nullptr && uiManager != nullptr) {
				uiManager->DeAlloc(demoEntityGuis[i]);
			}
		}
		demoEntityGuis.Clear();
		return;
	}
	for (int gui = 0; gui < 3; gui++) {
		// The three slot lists grow separately, so each is tested against its own length.
		const int64_t slot = static_cast<int64_t>(entityHandle) * 3 + gui;
		if (slot < demoGuiSurfaces.Num()) {
			delete demoGuiSurfaces[static_cast<int>(slot)];
			demoGuiSurfaces[static_cast<int>(slot)] = nullptr;
		}
		if (slot < demoGuiChecksums.Num()) {
			demoGuiChecksums[static_cast<int>(slot)] = 0;
		}
		if (slot < demoEntityGuis.Num()) {
			if (demoEntityGuis[static_cast<int>(slot)] != nullptr && uiManager != nullptr) {
				uiManager->DeAlloc(demoEntityGuis[static_cast<int>(slot)]);
			}
			demoEntityGuis[static_cast<int>(slot)] = nullptr;
		}
	}
	// Joints are indexed by entity alone, one array each, unlike the lists above with three slots
	// per entity.
	if (entityHandle < demoEntityJoints.Num()) {
		FreeJoints(demoEntityJoints[entityHandle]);
		demoEntityJoints[entityHandle] = nullptr;
	}
}

// Full frames ask with create set and deltas without, so a delta cannot bring an empty history
// into being. Null means an index outside 0 to 10000 or, without create, an entity that has no
// history.
demoJointHistory_t *kaRenderWorldLocal::DemoJointHistory(int entity, bool create) {
	if (entity < 0 || entity > MAX_DEMO_DEF_INDEX) {
		return nullptr;
	}
	if (entity >= demoJointHistory.Num()) {
		if (!create) {
			return nullptr;
		}
		GrowSlots<demoJointHistory_t *>(demoJointHistory, entity + 1, nullptr);
	}
	if (demoJointHistory[entity] == nullptr && create) {
		demoJointHistory[entity] = new demoJointHistory_t;
	}
	return demoJointHistory[entity];
}

// A negative entity drops all histories and the scratch buffers. For a single entity the slot is
// set to null, so its next delta is refused until a full frame arrives.
void kaRenderWorldLocal::ResetDemoJointHistory(int entity) {
	if (entity < 0) {
		for (int i = 0; i < demoJointHistory.Num(); i++) {
			delete demoJointHistory[i];
		}
		demoJointHistory.Clear();
		demoJointBytes.Clear();
		demoJointWords.Clear();
		return;
	}
	if (entity < demoJointHistory.Num()) {
		delete demoJointHistory[entity];
		demoJointHistory[entity] = nullptr;
	}
}
