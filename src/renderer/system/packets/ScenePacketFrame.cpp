/*
 * Builds a frame's record of rendering work: scenes own runs of passes, passes own runs of draw
 * packets, and packets point at shared material, geometry and instance records. The expected order
 * is Clear, AddScene, AddPass, the draw adders, then FinishScene, though a draw without a pass or
 * a pass without a scene tries to open one itself. The stats block holds both the fill counts of
 * the bounded arrays and the running totals, and reaching a limit marks overflow there. Record
 * lookups go through per-thread hash tables, or a linear scan when the frame owns no table on this
 * thread. ValidateSortKeys checks the ordering afterwards.
 */
#include "renderer/draw/present/TemporalPresentation.h"
#include "renderer/system/packets/ScenePacket.h"
#include "renderer/system/packets/ScenePacketThread.h"

#include <cstring>
#include "engine/session/Session.h"

#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/materials/Material.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/world/FrontEndRecords.h"

// The constructor of each element calls Clear, so static initialisation already uses
// rg_scenePacketThread and claims lookup slots on the initialising thread.
kaScenePacketFrame rg_scenePacketFrames[2];
bool rg_scenePacketFramesOpen[2];
bool rg_scenePacketHistoryCommitted[2];
const viewDef_s *rg_scenePacketLastViews[2];

thread_local scenePacketThreadState_s rg_scenePacketThread;
// A plain pointer beside the object it tracks: reading it does not construct the thread state, and
// it is null both before construction and after destruction. The frame destructor depends on that,
// because static frames outlive the main thread's thread_local objects.
thread_local scenePacketThreadState_s *rg_scenePacketThreadState = nullptr;

// Resetting the pointer here is what tells a frame destroyed later on this thread that the lookup
// tables are gone.
scenePacketThreadState_s::~scenePacketThreadState_s() { rg_scenePacketThreadState = nullptr; }

// Sets up one material, geometry and instance table per lookup slot, all unowned, plus two history
// tables and two history lists. The history pointers start with A as current and B as next, so the
// two roles can be exchanged by swapping pointers rather than copying contents. Publishing the
// state pointer comes last, once everything it leads to is ready.
scenePacketThreadState_s::scenePacketThreadState_s() {
	for (int i = 0; i < SCENE_PACKET_LOOKUP_SLOTS; i++) {
		// The 1024 buckets go with the "& 1023" mask that the FindOrAdd methods apply to their
		// hashes; change both together.
		rg_scenePacketMaterialLookup[i].Init(1024, 1024);
		rg_scenePacketGeometryLookup[i].Init(1024, 1024);
		rg_scenePacketInstanceLookup[i].Init(1024, 1024);
		rg_scenePacketLookupOwner[i] = nullptr;
		rg_scenePacketLookupDirty[i] = false;
	}
	rg_scenePacketTemporalHistoryLookupA.Init(1024, 1024);
	rg_scenePacketTemporalHistoryLookupB.Init(1024, 1024);
	rg_scenePacketTemporalHistoryLookup = &rg_scenePacketTemporalHistoryLookupA;
	rg_scenePacketTemporalNextHistoryLookup = &rg_scenePacketTemporalHistoryLookupB;
	rg_scenePacketTemporalInstanceHistory = &historyListA;
	rg_scenePacketTemporalNextInstanceHistory = &historyListB;
	// At most one entry per instance record: reserve once so sealing never regrows the lists.
	historyListA.Resize(SCENE_PACKET_MAX_INSTANCES);
	historyListB.Resize(SCENE_PACKET_MAX_INSTANCES);
	rg_scenePacketThreadState = this;
}

namespace {

// Range-checked table lookup: a negative value, or one at or past count, gives "unknown". The
// callers pass count as a literal, so it has to change along with the length of their table.
const char *NameOf(const char *const *names, int count, int value) {
	return value >= 0 && value < count ? names[value] : "unknown";
}

// Folds two shifted copies of the address together, dropping the low four bits, which alignment
// tends to leave equal. For address 0x12340, 0x4 ^ 0x1234 gives 0x1230, and the callers' 1023 mask
// then picks bucket 0x230. A null pointer hashes to 0, so it needs no special case.
uint32_t PointerHash(const void *p) {
	const uintptr_t v = reinterpret_cast<uintptr_t>(p);
	return static_cast<uint32_t>((v >> 14) ^ (v >> 4));
}

bool MaterialHasRemoteStage(const kaMaterial *material) {
	for (int i = 0; i < material->GetNumStages(); i++) {
		if (material->GetStage(i)->texture.dynamic == 7) {
			return true;
		}
	}
	return false;
}

// A view of the world the session plays a render demo back into.
bool IsRenderDemoPlayback(const viewDef_s *view) {
	// The null tests must precede the comparison, since session, its demo and its world may each
	// be absent. Views without entities and subviews are excluded, so during playback they are
	// categorised by the later rules instead.
	return view != nullptr && view->entities != nullptr && view->world != nullptr && !view->subview &&
	       session != nullptr && session->playbackDemo != nullptr && session->gameRenderWorld != nullptr &&
	       session->gameRenderWorld == static_cast<const kaRenderWorld *>(view->world);
}

// Chooses the category for passes that have no fixed one of their own. The playback test runs
// first and copes with null; the null test must then come before the fields are read. An ordinary
// view ends up as SPC_COMMAND here, whereas AddScene labels the same view SPC_WORLD.
scenePacketCategory_t ViewCommandCategory(const viewDef_s *view) {
	if (IsRenderDemoPlayback(view)) {
		return SPC_RENDER_DEMO;
	}
	if (view == nullptr) {
		return SPC_COMMAND;
	}
	if (view->subview) {
		return SPC_SUBVIEW;
	}
	if (view->request.viewID < 0) {
		return SPC_RENDER_DEMO;
	}
	return SPC_COMMAND;
}

// The first matching rule wins, so the order is part of the result: a material with a GUI stays
// RMC_GUI whatever its sort, and one with sort 100 that is not drawn is RMC_POST_PROCESS rather
// than RMC_SHADOW_ONLY. Coverage decides only for drawn materials that no earlier rule claimed.
rendererMaterialClass_t ClassifyMaterial(const kaMaterial *material) {
	const float sort = material->GetSort();
	if (material->HasGui() || material->GetEntityGui() != 0 || sort == -2.0f || sort == -3.0f) {
		return RMC_GUI;
	}
	if (material->HasSubview() || sort == -4.0f) {
		return RMC_SUBVIEW;
	}
	if (sort >= 100.0f) {
		return RMC_POST_PROCESS;
	}
	if (!material->IsDrawn()) {
		return RMC_SHADOW_ONLY;
	}
	switch (material->Coverage()) {
		case COVERAGE_TRANSLUCENT: return RMC_TRANSLUCENT;
		case COVERAGE_PERFORATED: return RMC_PERFORATED;
		case COVERAGE_OPAQUE: return RMC_OPAQUE;
		default: return RMC_NONE;
	}
}

// Determinant of the 3x3 part of a 4x4 matrix; elements 3, 7 and 11 to 15 are ignored, so
// translation has no effect. Only the sign is used here: scaling one axis by -1 gives a negative
// result, meaning the transform mirrors.
float Det3(const float m[16]) {
	return m[0] * (m[5] * m[10] - m[6] * m[9]) - m[1] * (m[4] * m[10] - m[6] * m[8]) +
	       m[2] * (m[4] * m[9] - m[5] * m[8]);
}

} // namespace

const char *RenderPassCategory_Name(int category) {
	// Indexed by the pass value, so the entries must stay in enum order. A value inserted in the
	// enum needs its name at the same index and a larger count below.
	static const char *names[] = {"depth",        "stencilShadow", "shadowMap",      "arb2Interaction",
	                              "lightGrid",    "ambient",       "deferredResolve", "forwardPlus",
	                              "fogBlend",     "ssao",          "motionBlur",      "bloom",
	                              "authoredPost", "specialEffects", "gui",            "present"};
	return NameOf(names, 16, category);
}

const char *ScenePacketCategory_Name(int category) {
	static const char *names[] = {"unknown",   "world", "subview",     "remoteCamera", "specialEffects", "viewmodel",
	                              "renderDemo", "gui",  "postProcess", "present",      "command"};
	return NameOf(names, 11, category);
}

const char *ScenePacketOverflowCause_Name(int cause) {
	static const char *names[] = {"none",  "scenes",          "passes",          "draws",
	                              "materials", "geometryRecords", "instanceRecords", "subviewCaptures"};
	return NameOf(names, 8, cause);
}

const char *RendererMaterialClass_Name(int materialClass) {
	static const char *names[] = {"none",        "shadowOnly", "opaque",  "perforated",
	                              "translucent", "gui",        "subview", "postProcess"};
	return NameOf(names, 8, materialClass);
}

const char *GeometryResourceFallbackReason_Name(int reason) {
	static const char *names[] = {"none",                   "missingGeometry",    "unsupportedDeform",
	                              "unsupportedGpuSkinning", "missingVertexBuffer", "missingIndexData"};
	return NameOf(names, 6, reason);
}

// Packs a 64-bit key that compares in draw order: pass in bits 56 to 63, the surface's float sort
// in bits 24 to 55, ordinal in bits 0 to 23. Outside the four passes tested below, the middle bits
// stay zero and the ordinal alone decides the order. The ordinal is cut to 24 bits, so 16777216
// wraps to 0 and would sort first.
uint64_t R_ScenePackets_SortKey(renderPassCategory_t pass, const drawSurf_s *surface, int ordinal) {
	uint64_t key = static_cast<uint64_t>(static_cast<uint8_t>(pass)) << 56;
	if (pass == RPC_DEPTH || pass == RPC_LIGHT_GRID || pass == RPC_AMBIENT || pass == RPC_AUTHORED_POST) {
		// A null surface leaves these bits at zero, which the mapping below turns into 0x80000000,
		// the same as a sort of 0.0. For comparison, -2.0 becomes 0x3FFFFFFF, -1.0 becomes
		// 0x407FFFFF and 1.0 becomes 0xBF800000, so unsigned order follows float order.
		uint32_t bits = 0;
		if (surface != nullptr) {
			std::memcpy(&bits, &surface->sortKey, sizeof(bits));
		}
		// Negative floats order backwards as integers: invert them all; positives just rise above.
		bits = (bits & 0x80000000u) ? ~bits : (bits | 0x80000000u);
		key |= static_cast<uint64_t>(bits) << 24;
	}
	return key | (static_cast<uint32_t>(ordinal) & 0xffffffu);
}

kaScenePacketFrame::kaScenePacketFrame() { Clear(); }

// Gives up the slots this frame owns on the destroying thread, so that a later object at the same
// address is not taken for their owner. It goes through the pointer rather than
// rg_scenePacketThread, because that object may already be destroyed when static frames are torn
// down.
kaScenePacketFrame::~kaScenePacketFrame() {
	scenePacketThreadState_s *thread = rg_scenePacketThreadState;
	for (int i = 0; thread != nullptr && i < SCENE_PACKET_LOOKUP_SLOTS; i++) {
		if (thread->rg_scenePacketLookupOwner[i] == this) {
			thread->rg_scenePacketLookupOwner[i] = nullptr;
			thread->rg_scenePacketLookupDirty[i] = true;
		}
	}
}

// Empties the frame by zeroing the counts; the record arrays keep their old contents, which is why
// each add resets its entry before filling it. It also claims a lookup slot on the calling thread:
// the one already owned, else a free one, else one taken from another frame. Zeroing stats also
// resets backendDerived, so that flag has to be set after Clear.
void kaScenePacketFrame::Clear() {
	std::memset(&stats, 0, sizeof(stats));
	currentScene = -1;
	currentPass = -1;
	lastSortKey = 0;
	hasLastSortKey = false;

	scenePacketThreadState_s &thread = rg_scenePacketThread;
	int slot = -1;
	for (int i = 0; i < SCENE_PACKET_LOOKUP_SLOTS && slot < 0; i++) {
		if (thread.rg_scenePacketLookupOwner[i] == this) {
			slot = i;
		}
	}
	for (int i = 0; i < SCENE_PACKET_LOOKUP_SLOTS && slot < 0; i++) {
		if (thread.rg_scenePacketLookupOwner[i] == nullptr) {
			slot = i;
		}
	}
	if (slot < 0) {
		// With no free slot, the victims rotate through the counter. A frame that loses its slot
		// still works: LookupSlot then returns -1 for it and its searches scan the record arrays.
		slot = static_cast<int>(thread.rg_scenePacketLookupNextSteal++ % SCENE_PACKET_LOOKUP_SLOTS);
	}
	thread.rg_scenePacketLookupOwner[slot] = this;
	// The tables are only marked here and are emptied at the first lookup, so a frame that is
	// cleared but gets no records does not pay for it.
	thread.rg_scenePacketLookupDirty[slot] = true;
}

// Returns the slot this frame owns on the calling thread, or -1. Although const, it may empty that
// slot's three tables when they are marked dirty. That has to happen before any search, as the old
// entries index records of an earlier fill.
int kaScenePacketFrame::LookupSlot() const {
	scenePacketThreadState_s &thread = rg_scenePacketThread;
	for (int i = 0; i < SCENE_PACKET_LOOKUP_SLOTS; i++) {
		if (thread.rg_scenePacketLookupOwner[i] == this) {
			if (thread.rg_scenePacketLookupDirty[i]) {
				thread.rg_scenePacketMaterialLookup[i].Clear();
				thread.rg_scenePacketGeometryLookup[i].Clear();
				thread.rg_scenePacketInstanceLookup[i].Clear();
				thread.rg_scenePacketLookupDirty[i] = false;
			}
			return i;
		}
	}
	return -1;
}

// Keeps the first cause only: if passes run out and then draws, overflowCause still names the
// passes.
void kaScenePacketFrame::SetOverflow(scenePacketOverflowCause_t cause) {
	stats.overflow = 1;
	if (stats.overflowCause == SPO_NONE) {
		stats.overflowCause = cause;
	}
}

// The table follows the category enum from value 1, so category 6 increments the sixth entry,
// stats.demo. Zero and values above 10 are ignored, which also keeps the index in range.
void kaScenePacketFrame::CountCategory(scenePacketCategory_t category) {
	int32_t *counters[] = {&stats.world,     &stats.subview, &stats.remote, &stats.fx,      &stats.viewmodel,
	                       &stats.demo,      &stats.gui,     &stats.post,   &stats.present, &stats.command};
	if (category >= 1 && category <= 10) {
		(*counters[category - 1])++;
	}
}

// Starts a scene whose pass and draw ranges begin at the current counts, and makes it the target
// for what follows. The view pointer is stored, not a copy of the view, and a null view is
// allowed: identity and temporal fields then stay zero. When the array is full, no scene is
// current and the call returns false.
bool kaScenePacketFrame::AddScene(const viewDef_s *view, bool legacyBridge) {
	if (stats.scenes >= SCENE_PACKET_MAX_SCENES) {
		SetOverflow(SPO_SCENES);
		currentScene = -1;
		return false;
	}
	scenePacket_s &scene = scenes[stats.scenes];
	std::memset(&scene, 0, sizeof(scene));
	scene.view = view;
	scene.firstPass = stats.passes;
	scene.firstDrawPacket = stats.draws;
	scene.legacyBridge = legacyBridge ? 1 : 0;
	scene.renderDemoPlayback = IsRenderDemoPlayback(view) ? 1 : 0;
	if (scene.renderDemoPlayback) {
		scene.category = SPC_RENDER_DEMO;
	} else if (view == nullptr) {
		scene.category = SPC_WORLD;
	} else if (view->subview) {
		scene.category = SPC_SUBVIEW;
	} else if (view->request.viewID < 0) {
		scene.category = SPC_RENDER_DEMO;
	} else {
		scene.category = SPC_WORLD;
	}
	if (view != nullptr) {
		// An identity already stored on the view takes precedence; zero means none was assigned,
		// and it is then computed from the view.
		scene.viewIdentity = view->temporalIdentity != 0 ? view->temporalIdentity : R_TemporalPresentation_ViewIdentity(view);
		scene.historyGeneration = static_cast<int32_t>(view->temporalGeneration);
		scene.jitterIndex = view->temporalJitterIndex;
		scene.temporalMode = view->temporalSlot;
		scene.subviewHistory = view->subviewHistory ? 1 : 0;
		scene.temporalAAActive = view->temporalJittered ? 1 : 0;
		scene.takingScreenshot = view->temporalCapture ? 1 : 0;
	}
	currentScene = stats.scenes++;
	// Closing the previous pass makes the next draw open one inside this scene, rather than extend
	// a pass that belongs to the scene before.
	currentPass = -1;
	hasLastSortKey = false;
	return true;
}

// Opens a pass in the current scene, first creating a view-less scene flagged as legacy bridge if
// none is open. Draws are appended only to the current pass, so firstDrawPacket plus
// drawPacketCount describes one unbroken run. Set countsCategory to false when the pass itself
// should not add to the category totals.
bool kaScenePacketFrame::AddPass(renderPassCategory_t category, bool enabled, bool countsCategory) {
	if (currentScene < 0 && !AddScene(nullptr, true)) {
		return false;
	}
	if (stats.passes >= SCENE_PACKET_MAX_PASSES) {
		SetOverflow(SPO_PASSES);
		currentPass = -1;
		return false;
	}
	const viewDef_s *view = currentScene >= 0 ? scenes[currentScene].view : nullptr;
	scenePacketPass_s &pass = passes[stats.passes];
	pass.category = category;
	pass.firstDrawPacket = stats.draws;
	pass.drawPacketCount = 0;
	pass.enabled = enabled ? 1 : 0;
	pass.countsCategory = countsCategory ? 1 : 0;
	if (category == RPC_GUI) {
		pass.sceneCategory = view != nullptr && view->entities != nullptr ? SPC_WORLD : SPC_GUI;
	} else if (category == RPC_SPECIAL_EFFECTS) {
		// The range tests here and in AddDrawPacket rely on the post-processing passes from
		// RPC_SSAO to RPC_AUTHORED_POST being adjacent in the enum.
		pass.sceneCategory = SPC_SPECIAL_EFFECTS;
	} else if (category >= RPC_SSAO && category <= RPC_AUTHORED_POST) {
		pass.sceneCategory = SPC_POST_PROCESS;
	} else if (category == RPC_PRESENT) {
		pass.sceneCategory = SPC_PRESENT;
	} else {
		pass.sceneCategory = ViewCommandCategory(view);
	}
	currentPass = stats.passes++;
	// Keys are compared only within a pass, so the first draw of a new pass has no predecessor to
	// be measured against.
	hasLastSortKey = false;
	scenes[currentScene].passCount++;
	if (countsCategory) {
		CountCategory(pass.sceneCategory);
	}
	return true;
}

// Appends one draw to the current pass, linking it to shared records that are found or created on
// the way. A deformRole of 0 means the role is derived from the pass. A full material, geometry or
// instance array does not reject the draw: the packet is still stored, with index -1 and a null
// pointer for that record. The surface may be null, in which case only the view, category and key
// are meaningful.
bool kaScenePacketFrame::AddDrawPacket(const drawSurf_s *surface, renderPassCategory_t passCategory, int ordinal,
                                       int deformRole) {
	// The implicit pass is opened with countsCategory false, so a lone draw adds to its category
	// once, through the CountCategory call further down. passCategory matters here only when no
	// pass is open; otherwise the draw joins the current pass whatever its category.
	if (currentPass < 0 && !AddPass(passCategory, true, false)) {
		return false;
	}
	if (stats.draws >= SCENE_PACKET_MAX_DRAWS) {
		SetOverflow(SPO_DRAWS);
		stats.clipped++;
		return false;
	}
	drawPacket_s &packet = draws[stats.draws];
	std::memset(&packet, 0, sizeof(packet));
	const int materialIndex = FindOrAddMaterialRecord(surface);
	const scenePacketMaterialRecord_s *materialRecord = materialIndex >= 0 ? &materials[materialIndex] : nullptr;
	const viewDef_s *view = currentScene >= 0 ? scenes[currentScene].view : nullptr;
	const kaMaterial *material = surface != nullptr ? surface->surfMaterial : nullptr;

	scenePacketCategory_t category;
	// Pass rules come first, then the view, then the surface. A view model drawn inside a subview
	// is therefore SPC_SUBVIEW, and it is SPC_VIEWMODEL only in an ordinary view.
	if (passCategory == RPC_SPECIAL_EFFECTS) {
		category = SPC_SPECIAL_EFFECTS;
	} else if (passCategory == RPC_PRESENT) {
		category = SPC_PRESENT;
	} else if (passCategory >= RPC_SSAO && passCategory <= RPC_AUTHORED_POST) {
		category = SPC_POST_PROCESS;
	} else if (passCategory == RPC_GUI) {
		category = view != nullptr && view->entities != nullptr ? SPC_WORLD : SPC_GUI;
	} else if (IsRenderDemoPlayback(view)) {
		category = SPC_RENDER_DEMO;
	} else if (view != nullptr && view->subview) {
		category = SPC_SUBVIEW;
	} else if (view != nullptr && view->request.viewID < 0) {
		category = SPC_RENDER_DEMO;
	} else if (surface != nullptr) {
		const viewEntity_s *space = surface->entity;
		if (space != nullptr && space->depthHackInView) {
			category = SPC_VIEWMODEL;
		} else if (space != nullptr && space->def != nullptr && space->def->parms.remoteView != nullptr) {
			category = SPC_REMOTE_CAMERA;
		} else if (materialRecord != nullptr) {
			category = materialRecord->hasRemoteRenderStage         ? SPC_REMOTE_CAMERA
			           : materialRecord->materialClass == RMC_SUBVIEW ? SPC_SUBVIEW
			                                                          : SPC_WORLD;
		} else if (material != nullptr && MaterialHasRemoteStage(material)) {
			category = SPC_REMOTE_CAMERA;
		} else if (material != nullptr && ClassifyMaterial(material) == RMC_SUBVIEW) {
			category = SPC_SUBVIEW;
		} else {
			category = SPC_WORLD;
		}
	} else {
		category = SPC_COMMAND;
	}

	// The deform snapshot must carry the token of the side that builds this frame, as the same
	// token is used below to validate the geometry record.
	const uint64_t token =
		stats.backendDerived ? R_ClassicDeformDomain_BackEndFrameToken() : R_ClassicDeformDomain_CurrentFrameToken();
	int role = deformRole;
	if (role == 0) {
		static const int rolesByPass[8] = {CDR_SHADOW_VOLUME,  CDR_FINALIZED_DRAW, CDR_INTERACTION_RECEIVER, CDR_FINALIZED_DRAW,
		                                   CDR_FINALIZED_DRAW, CDR_FINALIZED_DRAW, CDR_FINALIZED_DRAW,       CDR_FOG_RECEIVER};
		// Indexed by pass minus one: pass 1 gives CDR_SHADOW_VOLUME, pass 3
		// CDR_INTERACTION_RECEIVER and pass 8 CDR_FOG_RECEIVER. Passes outside 1 to 8 use
		// CDR_FINALIZED_DRAW. The table depends on the enum order of the passes.
		role = passCategory >= 1 && passCategory <= 8 ? rolesByPass[passCategory - 1] : CDR_FINALIZED_DRAW;
	}
	classicDeformRecord_s snapshot;
	// The snapshot has to exist before the geometry lookup, because its provenance is part of what
	// identifies a geometry record.
	R_ClassicDeformDomain_SnapshotDrawSurf(surface, role, token, snapshot);

	const int geometryIndex = FindOrAddGeometryRecord(surface, snapshot);
	const int instanceIndex = FindOrAddInstanceRecord(surface, category);
	const scenePacketGeometryRecord_s *geometryRecord = geometryIndex >= 0 ? &geometry[geometryIndex] : nullptr;
	const srfTriangles_s *tri = surface != nullptr ? surface->triangles : nullptr;

	packet.surface = surface;
	packet.view = view;
	packet.space = surface != nullptr ? surface->entity : nullptr;
	// These pointers lead into the frame's own arrays, so they describe this draw only until the
	// frame is cleared and refilled. The indices stored below name the same records by position.
	packet.material = materialRecord;
	packet.geometry = geometryRecord;
	packet.instance = instanceIndex >= 0 ? &instances[instanceIndex] : nullptr;
	packet.sortKey = R_ScenePackets_SortKey(passCategory, surface, ordinal);
	packet.passCategory = passCategory;
	packet.sceneCategory = category;
	if (surface != nullptr) {
		std::memcpy(&packet.surfaceSort, &surface->sortKey, sizeof(packet.surfaceSort));
		packet.scissor[0] = surface->clipRect.left;
		packet.scissor[1] = surface->clipRect.bottom;
		packet.scissor[2] = surface->clipRect.right;
		packet.scissor[3] = surface->clipRect.top;
		packet.hasRegisters = surface->registers != nullptr ? 1 : 0;
		packet.instanceCount = 1;
	}
	packet.materialIndex = materialIndex;
	packet.geometryIndex = geometryIndex;
	packet.instanceIndex = instanceIndex;
	if (tri != nullptr) {
		packet.vertexCount = static_cast<uint32_t>(tri->numVerts);
		packet.indexCount = static_cast<uint32_t>(tri->numIndexes);
		packet.hasGeometry = tri->indexes != nullptr ? 1 : 0;
		packet.hasIndexCache = tri->indexCacheEntry != nullptr ? 1 : 0;
		packet.hasAmbientCache = tri->vertexCacheEntry != nullptr ? 1 : 0;
	}
	packet.deform = geometryRecord != nullptr ? &geometryRecord->deformRecord : nullptr;
	ComputeMotion(packet);
	if (view != nullptr && view->subview) {
		// Bit 8 is combined with the flags already on the packet; the totals further down count
		// bits 1, 2 and 8 separately.
		packet.temporalFlags |= 8;
	}

	// A match requires a record that is valid for this frame's token and has the same provenance
	// as the snapshot just taken. A missing geometry record leaves the flag at zero.
	if (geometryRecord != nullptr &&
	    R_ClassicDeformDomain_ValidateRecordForFrame(geometryRecord->deformRecord, token) &&
	    R_ClassicDeformDomain_SameProvenance(geometryRecord->deformRecord, snapshot)) {
		packet.deformProvenanceMatches = 1;
	}
	R_ClassicDeformDomain_RecordPacket(snapshot);

	// An out-of-order key is counted, not refused, and the packet is kept. Equal keys are fine.
	// ValidateSortKeys reports failure later if this count is above zero.
	if (hasLastSortKey && packet.sortKey < lastSortKey) {
		stats.sortFailures++;
	}
	lastSortKey = packet.sortKey;
	hasLastSortKey = true;

	// The slot becomes part of the frame only here, after it is filled. The wrappers rely on this:
	// after a successful call, draws[stats.draws - 1] is the packet just added.
	stats.draws++;
	passes[currentPass].drawPacketCount++;
	// Each draw overwrites the category AddPass chose, so a pass ends up with the category of its
	// last draw.
	passes[currentPass].sceneCategory = category;
	scenes[currentScene].drawPacketCount++;
	CountCategory(category);
	if (packet.motionClass < 8) {
		stats.motionClasses[packet.motionClass]++;
	}
	stats.temporalReactive += (packet.temporalFlags & 2) ? 1 : 0;
	stats.temporalPrevious += (packet.temporalFlags & 1) ? 1 : 0;
	stats.temporalSubview += (packet.temporalFlags & 8) ? 1 : 0;
	stats.withMaterial += material != nullptr ? 1 : 0;
	stats.resources += materialRecord != nullptr ? 1 : 0;
	stats.geometryRecordRefs += geometryRecord != nullptr ? 1 : 0;
	stats.instanceRefs += packet.instance != nullptr ? 1 : 0;
	stats.geometry += packet.hasGeometry;
	stats.regs += packet.hasRegisters;
	stats.indexCache += packet.hasIndexCache;
	stats.ambientCache += packet.hasAmbientCache;
	stats.deformRecords += packet.deformProvenanceMatches;

	// Surfaces with kind 0 stay out of the deform totals. For the others, one role counter and at
	// most one outcome counter go up, as an outcome not listed is left uncounted.
	if (snapshot.kind != 0) {
		stats.deformMaterial++;
		switch (snapshot.role) {
			case CDR_FINALIZED_DRAW: stats.deformFinalized++; break;
			case CDR_INTERACTION_RECEIVER: stats.deformInteraction++; break;
			case CDR_FOG_RECEIVER: stats.deformFog++; break;
			case CDR_SHADOW_VOLUME: stats.deformShadowVolume++; break;
			default: stats.deformOther++; break;
		}
		switch (snapshot.outcome) {
			case CDO_NOT_APPLICABLE: stats.deformNotApplicable++; break;
			case CDO_SKIPPED: stats.deformSkipped++; break;
			case CDO_COMPLETED: stats.deformCompleted++; break;
			case CDO_EMPTY: stats.deformEmpty++; break;
			case CDO_FAILED: stats.deformFailed++; break;
			case CDO_UNSUPPORTED: stats.deformUnsupported++; break;
			default: break;
		}
		// Counted once even if both conditions hold. Flag 2 is the one FindOrAddGeometryRecord
		// sets for an unsupported deform.
		if ((geometryRecord != nullptr && (geometryRecord->fallbackFlags & 2)) ||
		    R_ClassicDeformDomain_IsFailClosed(snapshot)) {
			stats.deformFallback++;
		}
	}
	return true;
}

bool kaScenePacketFrame::AddInteractionDrawPacket(const drawSurf_s *surface, int ordinal, const viewLight_s *light,
                                                  int lightIndex, int receiverClass, int chainPosition) {
	if (!AddDrawPacket(surface, RPC_ARB2_INTERACTION, ordinal, 0)) {
		return false;
	}
	// The light details are attached afterwards, because AddDrawPacket zeroes the packet before
	// filling it.
	draws[stats.draws - 1].interaction = {light, lightIndex, chainPosition, ordinal, receiverClass};
	return true;
}

bool kaScenePacketFrame::AddFogBlendDrawPacket(const drawSurf_s *surface, int ordinal, const viewLight_s *light,
                                               int lightIndex, int receiverClass, int chainPosition) {
	// Checked before the draw is added, so a refused receiver class leaves no packet and changes
	// no counters.
	if (receiverClass != SFR_GLOBAL && receiverClass != SFR_LOCAL) {
		return false;
	}
	if (!AddDrawPacket(surface, RPC_FOG_BLEND, ordinal, 0)) {
		return false;
	}
	draws[stats.draws - 1].fogBlend = {light, lightIndex, chainPosition, ordinal, receiverClass};
	return true;
}

// Accepts only the two shadow passes and caster classes 1 to 10, and refuses anything else before
// touching the frame.
bool kaScenePacketFrame::AddShadowDrawPacket(const drawSurf_s *surface, renderPassCategory_t passCategory, int ordinal,
                                             const viewLight_s *light, int lightIndex, int casterClass,
                                             int chainPosition) {
	if ((passCategory != RPC_STENCIL_SHADOW && passCategory != RPC_SHADOW_MAP) || casterClass < 1 || casterClass > 10) {
		return false;
	}
	// Passed explicitly because the pass alone does not settle it: in RPC_SHADOW_MAP, caster class
	// 8 gives CDR_FINALIZED_DRAW while 9 and 10 give CDR_SHADOW_VOLUME.
	const int role = passCategory == RPC_STENCIL_SHADOW || casterClass >= 9 ? CDR_SHADOW_VOLUME : CDR_FINALIZED_DRAW;
	if (!AddDrawPacket(surface, passCategory, ordinal, role)) {
		return false;
	}
	draws[stats.draws - 1].shadow = {light, lightIndex, chainPosition, ordinal, casterClass};
	return true;
}

// Only ends the current scene; its stored data stays. A pass added after this without AddScene
// goes into a new view-less scene.
void kaScenePacketFrame::FinishScene() {
	currentScene = -1;
	currentPass = -1;
	hasLastSortKey = false;
}

void kaScenePacketFrame::AddCommandPacket(scenePacketCategory_t category) {
	stats.cmds++;
	CountCategory(category);
}

// Lets a caller report draws it dropped itself, so they show up as clipped and as draw overflow.
// Zero and negative counts do nothing.
void kaScenePacketFrame::AddClippedDrawPackets(int count) {
	if (count > 0) {
		stats.clipped += count;
		SetOverflow(SPO_DRAWS);
	}
}

// Addresses the newest scene through the count rather than currentScene, so it still works after
// FinishScene. Only the low two bits are kept: a mask of 7 is stored as 3.
void kaScenePacketFrame::SetLastSceneSpecialEffectsMask(uint32_t mask) {
	if (stats.scenes > 0) {
		scenes[stats.scenes - 1].specialEffectsMask = mask & 3;
	}
}

// Records a capture against the scene that shows its view, so that scene must have been added
// first. A null view or image and an empty rectangle are refused without marking overflow.
bool kaScenePacketFrame::AddSubviewCapture(const viewDef_s *view, const kaImage *image, int x, int y, int width,
                                           int height, int parameter, bool flag) {
	if (view == nullptr || image == nullptr || width <= 0 || height <= 0) {
		return false;
	}
	if (stats.subviewCaptures >= SCENE_PACKET_MAX_SUBVIEW_CAPTURES) {
		SetOverflow(SPO_SUBVIEW_CAPTURES);
		return false;
	}
	int sceneIndex = -1;
	// Searches from the newest scene back, so if a view was added more than once the capture
	// belongs to its latest scene.
	for (int i = stats.scenes - 1; i >= 0 && sceneIndex < 0; i--) {
		if (scenes[i].view == view) {
			sceneIndex = i;
		}
	}
	if (sceneIndex < 0) {
		return false;
	}
	captures[stats.subviewCaptures++] = {view, image, sceneIndex, x, y, width, height, parameter, flag ? uint8_t(1) : uint8_t(0)};
	return true;
}

// Returns the index of the one record for the surface's material, creating it on first use, or -1
// when there is no material or no room. Image choices, class and flag bits are worked out once
// here and shared by later draws with that material.
int kaScenePacketFrame::FindOrAddMaterialRecord(const drawSurf_s *surface) {
	if (surface == nullptr || surface->surfMaterial == nullptr) {
		return -1;
	}
	const kaMaterial *material = surface->surfMaterial;
	const int slot = LookupSlot();
	const uint32_t hash = PointerHash(material) & 1023;
	if (slot >= 0) {
		kaHashIndex &index = rg_scenePacketThread.rg_scenePacketMaterialLookup[slot];
		for (int i = index.FirstInBucket(static_cast<int>(hash)); i != -1; i = index.NextInChain(i)) {
			// The bucket only narrows the search, as different materials can share a hash. The
			// count check confines matches to records that belong to the current fill.
			if (i < stats.materials && materials[i].material == material) {
				return i;
			}
		}
	} else {
		for (int i = 0; i < stats.materials; i++) {
			if (materials[i].material == material) {
				return i;
			}
		}
	}
	if (stats.materials >= SCENE_PACKET_MAX_MATERIALS) {
		SetOverflow(SPO_MATERIALS);
		return -1;
	}
	const int recordIndex = stats.materials++;
	scenePacketMaterialRecord_s &record = materials[recordIndex];
	std::memset(&record, 0, sizeof(record));
	record.material = material;

	const int numStages = material->GetNumStages();
	const bool decalSorted = material->GetSort() >= 2.0f && material->GetSort() < 3.0f;
	const kaImage *firstAmbient = nullptr;
	const kaImage *chosenAmbient = nullptr;
	// The first stage of each kind that has an image wins; stages without one are skipped.
	for (int i = 0; i < numStages; i++) {
		const shaderStage_t *stage = material->GetStage(i);
		if (stage->texture.image == nullptr) {
			continue;
		}
		switch (stage->lighting) {
			case STAGE_DIFFUSE:
				if (record.diffuseImage == nullptr) {
					record.diffuseImage = stage->texture.image;
				}
				break;
			case STAGE_BUMP:
				if (record.bumpImage == nullptr) {
					record.bumpImage = stage->texture.image;
				}
				break;
			case STAGE_SPECULAR:
				if (record.specularImage == nullptr) {
					record.specularImage = stage->texture.image;
				}
				break;
			case STAGE_AMBIENT:
				// Two candidates are tracked. For a decal with sort 2 whose first ambient stage is
				// programmed and whose second is plain, firstAmbient is the first image and
				// chosenAmbient the second. If all of its ambient stages are programmed,
				// chosenAmbient stays null and the first image is used after all.
				if (firstAmbient == nullptr) {
					firstAmbient = stage->texture.image;
				}
				// A decal's programmed stages blend over the base colour; the base is the one to show.
				if (chosenAmbient == nullptr && !(decalSorted && (stage->newStage != nullptr))) {
					chosenAmbient = stage->texture.image;
				}
				break;
		}
	}
	// An ambient image stands in only when no diffuse stage supplied one; with neither, the field
	// stays null.
	if (record.diffuseImage == nullptr) {
		record.diffuseImage = chosenAmbient != nullptr ? chosenAmbient : firstAmbient;
	}

	const pbrMaterial_t &pbr = material->Pbr();
	// Without PBR data these fields keep the zeros from the memset, so record.pbr is what
	// separates an absent setup from one whose values are zero.
	if (pbr.hasPBR) {
		const pbrMaterialTexture_t *maps[7] = {&pbr.albedo, &pbr.normal, &pbr.orm, &pbr.metallicMap, &pbr.roughnessMap,
		                                       &pbr.aoMap, &pbr.emissive};
		for (int i = 0; i < 7; i++) {
			record.pbrImages[i] = maps[i]->present ? maps[i]->image : nullptr;
		}
		record.pbr = 1;
		record.pbrWorkflow = pbr.workflow;
		record.pbrNormalMapFormat = pbr.normalFormat;
		for (int i = 0; i < 5; i++) {
			record.pbrOptions[i] = R_PbrOptionFlag(pbr, i) ? 1 : 0;
		}
		record.metallicRegister = pbr.metallic;
		record.roughnessRegister = pbr.roughness;
		record.ambientOcclusionRegister = pbr.ao;
		record.normalScaleRegister = pbr.normalScale;
		for (int i = 0; i < 3; i++) {
			record.emissiveRegisters[i] = pbr.emissiveColor[i];
		}
	}
	// Materials built outside the declaration manager have no declaration behind them.
	record.declIndex = material->base != nullptr ? material->Index() : -1;
	record.hasRemoteRenderStage = MaterialHasRemoteStage(material) ? 1 : 0;
	record.materialClass = ClassifyMaterial(material);
	const bool drawable = material->IsDrawn();
	const bool hasAmbient = material->GetNumAmbientStages() > 0;
	// Any stage that is not ambient counts as an interaction stage, so unequal counts mean there
	// is at least one.
	const bool hasInteraction = material->GetNumStages() != material->GetNumAmbientStages();
	const bool fogReceiver = drawable && !material->NoFog() && material->Coverage() != COVERAGE_TRANSLUCENT;
	// Bits 1, 2, 4 and 8 mean drawn, ambient, interaction and fog receiver. A drawn opaque
	// material with three stages, one of them ambient, and fog allowed gets 15; a translucent one
	// with the same stages gets 7.
	record.stageMask = (drawable ? 1u : 0u) | (hasAmbient ? 2u : 0u) | (hasInteraction ? 4u : 0u) | (fogReceiver ? 8u : 0u);
	const int flags = material->GetMaterialFlags();
	// Forcing shadows overrides the flag that disables them: a material with both gets bits 1 and
	// 4, giving 5, while MTL_NO_SHADOWS alone leaves bit 1 clear.
	record.shadowBits = (((flags & MTL_FORCE_SHADOWS) || !(flags & MTL_NO_SHADOWS)) ? 1u : 0u) |
	                    ((flags & MTL_NO_SELF_SHADOW) ? 2u : 0u) | ((flags & MTL_FORCE_SHADOWS) ? 4u : 0u);
	record.coverage = material->Coverage();
	record.gpuSkinned = surface->triangles != nullptr && R_ScenePackets_DrawSurfSkinningMode(surface, nullptr) != 0 ? 1 : 0;
	record.hasDeform = material->Deform() != 0 ? 1 : 0;
	record.ambientBits = (hasInteraction ? 1u : 0u) | (hasAmbient ? 2u : 0u);
	record.fogReceiver = fogReceiver ? 1 : 0;
	record.tier = glConfig.tier;
	// Linked only when this frame owns a table; otherwise the linear scan finds the record without
	// it.
	if (slot >= 0) {
		rg_scenePacketThread.rg_scenePacketMaterialLookup[slot].Link(static_cast<int>(hash), recordIndex);
	}
	return recordIndex;
}

// Returns the record for this mesh in this deform state, or -1 without triangles or room. The same
// triangles with different deform provenance get separate records, so a draw is not tied to
// another role's result.
int kaScenePacketFrame::FindOrAddGeometryRecord(const drawSurf_s *surface, const classicDeformRecord_s &deformRecord) {
	if (surface == nullptr || surface->triangles == nullptr) {
		return -1;
	}
	const srfTriangles_s *tri = surface->triangles;
	const uintptr_t t = reinterpret_cast<uintptr_t>(tri);
	const uint64_t h = deformRecord.semanticHash;
	const uint64_t token = deformRecord.frameToken;
	// Mixes the things that tell records apart: semantic hash, role, frame token and mesh address.
	// It only selects a bucket; the matches lambda makes the actual decision.
	const uint32_t hash = (static_cast<uint32_t>(h >> 32) ^ (static_cast<uint32_t>(deformRecord.role) * 0x9E3779B9u) ^
	                       static_cast<uint32_t>(h) ^ static_cast<uint32_t>(token) ^ static_cast<uint32_t>(token >> 32) ^
	                       static_cast<uint32_t>(t >> 4) ^ static_cast<uint32_t>(t >> 14)) &
	                      1023;
	const int slot = LookupSlot();
	auto matches = [&](int i) {
		return geometry[i].triangles == tri && R_ClassicDeformDomain_SameProvenance(geometry[i].deformRecord, deformRecord);
	};
	if (slot >= 0) {
		kaHashIndex &index = rg_scenePacketThread.rg_scenePacketGeometryLookup[slot];
		for (int i = index.FirstInBucket(static_cast<int>(hash)); i != -1; i = index.NextInChain(i)) {
			if (i < stats.geometryRecords && matches(i)) {
				return i;
			}
		}
	} else {
		for (int i = 0; i < stats.geometryRecords; i++) {
			if (matches(i)) {
				return i;
			}
		}
	}
	if (stats.geometryRecords >= SCENE_PACKET_MAX_GEOMETRY) {
		SetOverflow(SPO_GEOMETRY_RECORDS);
		return -1;
	}
	const int recordIndex = stats.geometryRecords++;
	scenePacketGeometryRecord_s &record = geometry[recordIndex];
	// Assigning a fresh value drops whatever an earlier frame left in this entry, so fields not
	// set below have their defaults.
	record = scenePacketGeometryRecord_s();
	record.triangles = tri;
	record.bounds[0] = tri->bounds[0].x;
	record.bounds[1] = tri->bounds[0].y;
	record.bounds[2] = tri->bounds[0].z;
	record.bounds[3] = tri->bounds[1].x;
	record.bounds[4] = tri->bounds[1].y;
	record.bounds[5] = tri->bounds[1].z;
	record.recordIndex = recordIndex;
	const vertCache_s *vc = tri->vertexCacheEntry;
	const vertCache_s *ic = tri->indexCacheEntry;
	if (vc != nullptr) {
		record.vertexBuffer = vc->bufferName;
		record.vertexOffset = vc->offset;
		record.vertexSize = vc->size;
	}
	if (ic != nullptr) {
		record.indexBuffer = ic->bufferName;
		record.indexOffset = ic->offset;
		record.indexSize = ic->size;
	}
	record.vertexStride = 64;
	record.indexType = 5125;
	record.vertexCount = tri->numVerts;
	record.indexCount = tri->numIndexes;
	gpuSkinningSurface_s skinning;
	// The mode decides whether skinning is used: its contents are read below only when the mode is
	// 2.
	record.skinningMode = R_ScenePackets_DrawSurfSkinningMode(surface, &skinning);
	// State 1 means the mesh is already a deformed copy, 2 that a deform applies but there is no
	// such copy, and 0 that none applies. State 2 leads to the unsupported-deform fallback below.
	record.deformState = tri->deformedCopy ? 1 : deformRecord.kind != 0 ? 2 : 0;
	const bool staticEntries = (vc != nullptr && vc->state == VCS_STATIC) || (ic != nullptr && ic->state == VCS_STATIC);
	// Ordered so that the shortest-lived cache entry decides: a static vertex entry with a
	// temporary index entry gives 2, not 1. Value 3 means there are only CPU arrays, and a mesh
	// that fits no case keeps the default.
	if ((vc != nullptr && vc->state == VCS_TEMPORARY) || (ic != nullptr && ic->state == VCS_TEMPORARY)) {
		record.lifetime = 2;
	} else if (tri->deformedCopy || tri->packedMeshRef != nullptr) {
		record.lifetime = 4;
	} else if (staticEntries) {
		record.lifetime = 1;
	} else if (tri->verts != nullptr || tri->indexes != nullptr) {
		record.lifetime = 3;
	}
	record.deformRecord = deformRecord;
	// A buffer counts as resident only if it has a name and is of the right kind, so an index
	// entry in the vertex slot does not pass, nor the reverse.
	record.vertexBufferResident = vc != nullptr && vc->bufferName != 0 && !vc->isIndex ? 1 : 0;
	record.indexBufferResident = ic != nullptr && ic->bufferName != 0 && ic->isIndex ? 1 : 0;
	record.hasCpuIndexes = tri->indexes != nullptr ? 1 : 0;
	record.hasPackedMesh = tri->packedMeshRef != nullptr ? 1 : 0;
	record.gpuSkinned = record.skinningMode == 2 ? 1 : 0;
	record.boundsValid = 1;
	record.deformRecordValid = R_ClassicDeformDomain_ValidateRecordForFrame(deformRecord, token) ? 1 : 0;
	record.cpuIndexes = tri->indexes;
	if (record.skinningMode == 2) {
		record.gpuSkinning = skinning;
		record.skinningValue = skinning.skinnedVertexSource;
		record.skinningJoints = skinning.numJoints;
	} else {
		record.skinningValue = 0;
		record.skinningJoints = tri->numSkinToModelTransforms;
	}
	// Flags accumulate but the reason stays with the first call, so the order of the checks below
	// is their priority. An unsupported deform that also lacks a vertex buffer gets flags 2 | 8 =
	// 10 and the reason GRF_UNSUPPORTED_DEFORM.
	auto fallback = [&](uint32_t flag, geometryResourceFallbackReason_t reason) {
		record.fallbackFlags |= flag;
		if (record.fallbackReason == GRF_NONE) {
			record.fallbackReason = reason;
		}
	};
	if (record.deformState == 2) {
		fallback(2, GRF_UNSUPPORTED_DEFORM);
	}
	if (record.skinningMode == 2 && !(skinning.vertexData != nullptr && skinning.fallback == 0)) {
		fallback(4, GRF_UNSUPPORTED_GPU_SKINNING);
	}
	if (!record.vertexBufferResident) {
		fallback(8, GRF_MISSING_VERTEX_BUFFER);
	}
	// CPU indexes are enough to avoid this fallback, and a mesh with no indexes has nothing
	// missing.
	if (record.indexCount > 0 && !record.indexBufferResident && !record.hasCpuIndexes) {
		fallback(16, GRF_MISSING_INDEX_DATA);
	}
	if (slot >= 0) {
		rg_scenePacketThread.rg_scenePacketGeometryLookup[slot].Link(static_cast<int>(hash), recordIndex);
	}
	return recordIndex;
}

// Returns the record for one pairing of entity and register set, or -1 without an entity or room.
// The same entity drawn with other registers gets its own record, since its colour and register
// count can differ. Null registers are a valid part of the key.
int kaScenePacketFrame::FindOrAddInstanceRecord(const drawSurf_s *surface, scenePacketCategory_t sceneCategory) {
	if (surface == nullptr || surface->entity == nullptr) {
		return -1;
	}
	const viewEntity_s *space = surface->entity;
	const float *registers = surface->registers;
	const uint32_t hash = (PointerHash(space) + PointerHash(registers)) & 1023;
	const int slot = LookupSlot();
	if (slot >= 0) {
		kaHashIndex &index = rg_scenePacketThread.rg_scenePacketInstanceLookup[slot];
		for (int i = index.FirstInBucket(static_cast<int>(hash)); i != -1; i = index.NextInChain(i)) {
			if (i < stats.instanceRecords && instances[i].space == space && instances[i].registers == registers) {
				return i;
			}
		}
	} else {
		for (int i = 0; i < stats.instanceRecords; i++) {
			if (instances[i].space == space && instances[i].registers == registers) {
				return i;
			}
		}
	}
	if (stats.instanceRecords >= SCENE_PACKET_MAX_INSTANCES) {
		SetOverflow(SPO_INSTANCE_RECORDS);
		return -1;
	}
	const int recordIndex = stats.instanceRecords++;
	scenePacketInstanceRecord_s &record = instances[recordIndex];
	std::memset(&record, 0, sizeof(record));
	const kaMaterial *material = surface->surfMaterial;
	const scenePacket_s *scene = currentScene >= 0 ? &scenes[currentScene] : nullptr;
	record.space = space;
	record.registers = registers;
	record.recordIndex = recordIndex;
	record.entityIndex = space->def != nullptr ? space->def->index : -1;
	// Base 0 with registers and -1 without, so a missing set can be told from one that starts at
	// zero.
	record.registerBase = registers != nullptr ? 0 : -1;
	record.registerCount = registers != nullptr && material != nullptr ? material->GetNumRegisters() : 0;
	switch (sceneCategory) {
		case SPC_GUI: record.flags = SPIF_GUI; break;
		case SPC_VIEWMODEL: record.flags = SPIF_VIEWMODEL; break;
		case SPC_SUBVIEW: record.flags = SPIF_SUBVIEW; break;
		case SPC_REMOTE_CAMERA: record.flags = SPIF_REMOTE_CAMERA; break;
		case SPC_RENDER_DEMO: record.flags = SPIF_RENDER_DEMO; break;
		default: record.flags = SPIF_WORLD; break;
	}
	if (space->depthHackInView) {
		// Added on top of the category flag, so an entity with the depth hack is marked as view
		// model even when its draw was categorised as GUI or subview.
		record.flags |= SPIF_VIEWMODEL;
	}
	if (scene != nullptr && scene->legacyBridge) {
		record.flags |= SPIF_LEGACY_BRIDGE;
		record.legacyBridge = 1;
	}
	if (scene != nullptr) {
		record.viewIdentity = scene->viewIdentity;
		record.historyGeneration = scene->historyGeneration;
		record.noHistory = scene->takingScreenshot;
	}
	std::memcpy(record.modelMatrix, space->modelMat, sizeof(record.modelMatrix));
	std::memcpy(record.modelViewMatrix, space->modelViewMat, sizeof(record.modelViewMatrix));
	// Registers evaluated for this surface hold the colour in entries 1 to 4. If the pointer is
	// the material's constant set, the entity's first four material parameters are used instead,
	// and without an entity definition the colour is white.
	if (registers != nullptr && (material == nullptr || registers != material->ConstantRegisters())) {
		for (int i = 0; i < 4; i++) {
			record.color[i] = registers[1 + i];
		}
	} else if (space->def != nullptr) {
		for (int i = 0; i < 4; i++) {
			record.color[i] = space->def->parms.materialParms[i];
		}
	} else {
		for (float &c : record.color) {
			c = 1.0f;
		}
	}
	record.modelDepthHack = space->modelDepthHack;
	record.valid = 1;
	record.hasRegisters = registers != nullptr ? 1 : 0;
	record.weaponDepthHack = space->depthHackInView ? 1 : 0;
	record.mirrored = Det3(record.modelMatrix) < 0.0f ? 1 : 0;
	// Runs after the identity, generation, flags and matrices are filled in, because the lookup
	// receives nothing but this record.
	R_ScenePackets_LookupInstanceHistory(record);
	if (slot >= 0) {
		rg_scenePacketThread.rg_scenePacketInstanceLookup[slot].Link(static_cast<int>(hash), recordIndex);
	}
	return recordIndex;
}

// Checks that each non-empty pass covers draws that exist, carry the pass's own category and have
// keys that do not decrease. A draw added while a pass of another category was open therefore
// fails here. Keys are not compared across passes.
bool kaScenePacketFrame::ValidateSortKeys() const {
	for (int p = 0; p < stats.passes; p++) {
		const scenePacketPass_s &pass = passes[p];
		if (pass.drawPacketCount <= 0) {
			continue;
		}
		if (pass.firstDrawPacket < 0) {
			return false;
		}
		for (int i = 0; i < pass.drawPacketCount; i++) {
			const int d = pass.firstDrawPacket + i;
			if (d >= stats.draws || draws[d].passCategory != pass.category) {
				return false;
			}
			if (i > 0 && draws[d].sortKey < draws[d - 1].sortKey) {
				return false;
			}
		}
	}
	// Order errors noticed while adding also fail the frame, even if the walk above found nothing.
	return stats.sortFailures == 0;
}
