/*
 * Collects the lights and entities one view can see by walking between areas through portal sides,
 * and spreads a light's references over areas in the same way. FindViewLightsAndEntities starts
 * the view walk: it finds the eye's area, marks connected areas, raises tr.viewCount and floods.
 * View and light floods share side marks, a depth and a step count, set up by flowScope_t and kept
 * by FlowMayEnter, FlowPush and FlowPop. An area stamped with the current tr.viewCount counts as
 * visited; a copy of those stamps goes to portalFadeViews, from which RenderPortalFades later
 * works. Connectivity and frustum walks keep marks of their own.
 */
#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "engine/common/Common.h"
#include "lib/geometry/Winding.h"
#include "lib/math/Math.h"
#include "renderer/classic/BackEndState.h"
#include "renderer/images/Image.h"
#include "renderer/materials/Material.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/system/capture/LevelShot.h"
#include "renderer/world/RenderWorldLocal.h"
#include "renderer/world/view/FrameData.h"
#include "renderer/world/view/RenderView.h"
#include "sound/SoundSystem.h"

/*
	Portal visibility: the view flows from the area of its eye through every portal side it faces,
	each side clipped by the planes gathered on the way and adding the planes through its edges, so
	an area is reached only through the openings that can be seen. Lights flow the same way from
	their origin when their references are made.
*/

static kaVec3 Xyz(const kaVec5 &v) { return kaVec3(v.x, v.y, v.z); }

namespace {

// The last area announced with r_singleArea.
int lastPrintedAreaNum = -1;

// The views of one frame that visited areas, for the back end's portal fades.
const int MAX_PORTAL_FADE_VIEWS = 64;
// Entries are found again by the view's address, and the areas bytes live in frame memory, so an
// entry serves just the frame that recorded it.
struct portalFadeView_s {
	const viewDef_s *view;
	const uint8_t *areas; // one byte per area, in frame memory
	int numAreas;
};
portalFadeView_s portalFadeViews[MAX_PORTAL_FADE_VIEWS];
int numPortalFadeViews = 0;
int portalFadeViewFrameCount = -1;

// Planes through the origin and each edge of the clipped winding, at most 20; an edge seen nearly
// end on gives no usable plane and is left out.
void AddEdgePlanes(const kaVec3 &origin, const kaWinding &w, portalStack_s &step) {
	const int numPoints = w.GetNumPoints();
	// Edges past the limit get no plane. The step's volume is then wider than the opening, so it
	// may let more through but cuts off nothing visible. With 4 points the edges are 0-1, 1-2, 2-3
	// and 3-0, the last one from the wrap of j.
	const int limit = numPoints < MAX_PORTAL_EDGE_PLANES ? numPoints : MAX_PORTAL_EDGE_PLANES;
	step.numPlanes = 0;
	for (int i = 0; i < limit; i++) {
		const int j = i + 1 == numPoints ? 0 : i + 1;
		const kaVec3 a = origin - Xyz(w[i]);
		const kaVec3 b = origin - Xyz(w[j]);
		const kaVec3 n = b.Cross(a);
		// The cross product is as long as twice the area of the triangle between the origin and
		// the edge. Below 0.01 its direction is too uncertain to clip by.
		if (n.LengthSqr() < 0.01f * 0.01f) {
			continue;
		}
		kaPlane &plane = step.planes[step.numPlanes];
		plane.SetNormal(n);
		plane.d = 0.0f;
		plane.Normalize();
		// Puts the origin at distance zero from the plane. The clipping and culling code treats
		// the positive side of a step's planes as outside.
		plane.d = -(plane.Normal() * origin);
		step.numPlanes++;
	}
}

// The winding a flow step clips: the fixed one while the side's points, and the one point each
// clip may add, fit in it; the heap one for any larger side the reader accepted.
class flowStepWinding_c {
public:
	// numClips has to cover all the ClipInPlace calls the caller will make, since it decides
	// whether the fixed winding is large enough: 4 points and 21 clips need room for 25.
	flowStepWinding_c(const kaWinding &side, int numClips) {
		if (side.GetNumPoints() + numClips <= MAX_POINTS_ON_WINDING) {
			fixed = side;
			w = &fixed;
		} else {
			heap = side;
			w = &heap;
		}
	}
	kaWinding &Get() { return *w; }

private:
	kaFixedWinding fixed;
	kaWinding heap;
	// Points at a member of this same object, so it holds only while the object stays where it was
	// built.
	kaWinding *w;
};

} // namespace

// The flow's depth bound: a compiled world holds at most 1024 portals, so no real path is longer;
// a hostile file's longer chain would exhaust the thread's stack.
static const int MAX_FLOW_DEPTH = 1024;

// The flow's work bound: a flow takes every simple path of open portals, so a hostile file's lattice
// of interconnected portals has exponentially many; a compiled map's view enters a few thousand sides.
static const int MAX_FLOW_STEPS = 1 << 18;

// Lets depths 0 to 1023 pass and stops at 1024. The flag silences repeated warnings, not the bound
// itself. The portal floods pass flowDepth; the frustum flood passes a counter of its own.
bool kaRenderWorldLocal::FlowDepthExceeded(int depth) {
	if (depth < MAX_FLOW_DEPTH) {
		return false;
	}
	if (!flowDepthWarned) {
		flowDepthWarned = true;
		common->DWarning("portal flow stopped after %d steps in '%s'", MAX_FLOW_DEPTH, worldName.c_str());
	}
	return true;
}

// Opens a flow: saves the depth and steps of the flow it interrupts, starts both from zero and
// takes a new mark. FlowMayEnter and FlowPush read activeFlowMarks.back(), so a scope must be open
// before either is called.
kaRenderWorldLocal::flowScope_t::flowScope_t(kaRenderWorldLocal &w) : world(w), outerDepth(w.flowDepth), outerSteps(w.flowSteps) {
	const size_t sides = static_cast<size_t>(world.numInterAreaPortals) * 2;
	if (world.flowSideMarks.size() != sides) {
		world.flowSideMarks.resize(sides, 0);
	}
	// Raising the mark from UINT32_MAX would give 0, the value of a side that is on no chain.
	if (world.lastFlowMark == UINT32_MAX) {
		world.RenumberFlowMarks();
	}
	world.activeFlowMarks.push_back(++world.lastFlowMark);
	world.flowDepth = 0;
	world.flowSteps = 0;
}

// Scopes close in the reverse order of their opening, so the mark popped is this flow's own, and
// the outer flow continues with the depth and steps it had.
kaRenderWorldLocal::flowScope_t::~flowScope_t() {
	world.activeFlowMarks.pop_back();
	world.flowDepth = outerDepth;
	world.flowSteps = outerSteps;
}

// Before the marks wrap: the running flows keep their sides under marks 1, 2, ..., every other mark
// is dropped, and numbering goes on after them.
void kaRenderWorldLocal::RenumberFlowMarks() {
	// With active marks {7, 9}, sides marked 7 become 1, those marked 9 become 2, a leftover 8
	// becomes 0, and the next flow gets mark 3.
	for (uint32_t &mark : flowSideMarks) {
		uint32_t renumbered = 0;
		for (size_t k = 0; k < activeFlowMarks.size(); k++) {
			if (mark == activeFlowMarks[k]) {
				renumbered = static_cast<uint32_t>(k) + 1;
				break;
			}
		}
		mark = renumbered;
	}
	for (size_t k = 0; k < activeFlowMarks.size(); k++) {
		activeFlowMarks[k] = static_cast<uint32_t>(k) + 1;
	}
	lastFlowMark = static_cast<uint32_t>(activeFlowMarks.size());
}

// Makes the cached connectivity stale by moving the generation on. It has to follow a change of
// portalState, or BuildConnectedAreas would go on serving areas reached under the old states.
void kaRenderWorldLocal::PortalStatesChanged() {
	if (++portalStateGeneration == 0) {
		// A wrapped generation could meet a stale entry's: drop them all instead.
		for (connectedAreas_t &entry : connectedAreasCache) {
			// -1 matches no lookup, because the cache is searched only for a valid view area.
			entry.area = -1;
		}
	}
}

// Gives each direction through an inter-area portal its own slot: sides[1] of portal 3 gets 3 * 2
// + 1 = 7. A side whose pair is null or outside the array gets -1, and callers must handle that.
int kaRenderWorldLocal::FlowSideIndex(const portal_s *side) const {
	const interAreaPortal_s *pair = side->pair;
	if (pair == nullptr || pair < interAreaPortals || pair >= interAreaPortals + numInterAreaPortals) {
		return -1;
	}
	return static_cast<int>(pair - interAreaPortals) * 2 + (pair->sides[1] == side ? 1 : 0);
}

// Whether the side may be passed now: not already on the chain, and the chain not at its bound.
bool kaRenderWorldLocal::FlowMayEnter(const portal_s *side, const portalStack_s *stack) {
	const int index = FlowSideIndex(side);
	if (index >= 0 && static_cast<size_t>(index) < flowSideMarks.size()) {
		if (flowSideMarks[static_cast<size_t>(index)] == activeFlowMarks.back()) {
			return false;
		}
	} else {
		// A side without a slot in flowSideMarks is looked for on the chain of steps itself.
		for (const portalStack_s *check = stack; check != nullptr; check = check->next) {
			if (check->portal == side) {
				return false;
			}
		}
	}
	if (FlowDepthExceeded(flowDepth)) {
		return false;
	}
	// A side of more points than the fixed winding holds costs its clipping work: a hostile file's
	// lattice of 4,096-point portals must not buy 64 times the bound's work.
	const int points = side->winding != nullptr ? side->winding->GetNumPoints() : 0;
	// The charge falls before the side is clipped, so sides that turn out to be invisible use up
	// steps too. The division rounds up: one point over MAX_POINTS_ON_WINDING costs 2 steps.
	flowSteps += points > MAX_POINTS_ON_WINDING ? (points + MAX_POINTS_ON_WINDING - 1) / MAX_POINTS_ON_WINDING : 1;
	// flowSteps does not fall within a flow, so once over the bound the remaining sides are
	// refused as well. Areas reached before that keep their references.
	if (flowSteps > MAX_FLOW_STEPS) {
		if (!flowStepsWarned) {
			flowStepsWarned = true;
			common->DWarning("portal flow stopped after %d portal sides in '%s'", MAX_FLOW_STEPS, worldName.c_str());
		}
		return false;
	}
	return true;
}

// Puts the side on the chain under the running flow's mark, so that FlowMayEnter refuses it deeper
// in the recursion. Each push needs its FlowPop.
void kaRenderWorldLocal::FlowPush(const portal_s *side) {
	const int index = FlowSideIndex(side);
	if (index >= 0 && static_cast<size_t>(index) < flowSideMarks.size()) {
		flowSideMarks[static_cast<size_t>(index)] = activeFlowMarks.back();
	}
	flowDepth++;
}

// Takes the side off the chain, so the flow may pass it again along another path. Without this,
// whatever is seen through it by a second route would be missed.
void kaRenderWorldLocal::FlowPop(const portal_s *side) {
	const int index = FlowSideIndex(side);
	if (index >= 0 && static_cast<size_t>(index) < flowSideMarks.size()) {
		flowSideMarks[static_cast<size_t>(index)] = 0;
	}
	flowDepth--;
}

// The order of steps matters: viewArea must be set before BuildConnectedAreas reads it,
// reachableAreas must exist before lights are tested against it, and tr.viewCount must rise before
// areas are stamped, or the previous view's areas would count as visited.
void kaRenderWorldLocal::FindViewLightsAndEntities() {
	viewDef_s *view = tr.viewDef;
	if (view == nullptr) {
		return;
	}
	view->lights = nullptr;
	view->entities = nullptr;
	// With -1 the view does without portals: all areas count as reachable and are added with the
	// frustum planes alone. The area is looked up at areaOrigin, while the flow looks out from
	// request.origin.
	view->viewArea = r_usePortals.GetBool() ? PointInArea(view->areaOrigin) : -1;
	BuildConnectedAreas();
	tr.viewCount++;

	if (r_singleArea.GetInteger() == 0) {
		// With r_singleArea set, the eye's area is added on its own and no portal is passed; if
		// that area is unknown, nothing is added.
		FlowViewThroughPortals(view->request.origin, 5, view->frustumPlanes);
	} else if (view->viewArea != -1) {
		if (view->viewArea != lastPrintedAreaNum) {
			lastPrintedAreaNum = view->viewArea;
			common->Printf("entering portal area %i\n", view->viewArea);
		}
		portalStack_s ps;
		ps.portal = nullptr;
		ps.next = nullptr;
		ps.rect = view->clipRect;
		ps.numPlanes = 5;
		for (int i = 0; i < 5; i++) {
			ps.planes[i] = view->frustumPlanes[i];
		}
		AddAreaRefs(view->viewArea, &ps);
	}

	// A shifted level-shot tile sees past the unshifted frustum: no entity of a reached area is lost.
	if (tr_levelshotProjectionShiftActive) {
		portalStack_s ps;
		ps.portal = nullptr;
		ps.next = nullptr;
		ps.rect = view->clipRect;
		// Without planes there is nothing to cull an entity by, and the rectangle is that of the
		// whole view.
		ps.numPlanes = 0;
		for (int i = 0; i < numPortalAreas; i++) {
			if (portalAreas[i].visitedViewCount == tr.viewCount) {
				AddAreaEntityRefs(i, &ps);
			}
		}
	}

	// The first view of a new frame empties the list, whose entries point into an earlier frame's
	// memory. Once the list is full, further views are not recorded and get no fades.
	if (tr.frameCount != portalFadeViewFrameCount) {
		portalFadeViewFrameCount = tr.frameCount;
		numPortalFadeViews = 0;
	} else if (numPortalFadeViews >= MAX_PORTAL_FADE_VIEWS) {
		return;
	}
	if (numPortalAreas > 0) {
		// The stamps in portalAreas are overtaken as soon as the next view raises tr.viewCount, so
		// this view's answer is copied now for the back end.
		uint8_t *areas = static_cast<uint8_t *>(R_FrameAlloc(numPortalAreas));
		std::memset(areas, 0, static_cast<size_t>(numPortalAreas));
		if (visitedAreasValid && visitedAreasViewCount == tr.viewCount) {
			for (int area : visitedAreas) {
				if (area < numPortalAreas) {
					areas[area] = portalAreas[area].visitedViewCount == tr.viewCount ? 1 : 0;
				}
			}
		}
		portalFadeViews[numPortalFadeViews++] = {view, areas, numPortalAreas};
	}
}

// Marks the areas joined to the view's area by portals with bit 0 of portalState clear, whether or
// not they can be seen. The result is copied into frame memory, so reusing the cache entry later
// does not alter this view's marks.
void kaRenderWorldLocal::BuildConnectedAreas() {
	viewDef_s *view = tr.viewDef;
	if (view == nullptr) {
		return;
	}
	// At least one element is allocated, even in a world without areas.
	const int count = numPortalAreas > 0 ? numPortalAreas : 1;
	view->reachableAreas = static_cast<bool *>(R_FrameAlloc(count));
	bool *reached = view->reachableAreas;
	if (view->viewArea < 0 || view->viewArea >= numPortalAreas) {
		for (int i = 0; i < count; i++) {
			reached[i] = true;
		}
		return;
	}
	connectedAreas_t *entry = nullptr;
	for (connectedAreas_t &cached : connectedAreasCache) {
		if (cached.area == view->viewArea && cached.generation == portalStateGeneration &&
		    cached.reached.size() == static_cast<size_t>(count)) {
			entry = &cached;
			break;
		}
	}
	if (entry == nullptr) {
		entry = &connectedAreasCache[nextConnectedAreasCache];
		nextConnectedAreasCache = (nextConnectedAreasCache + 1) % NUM_CONNECTED_AREAS_CACHED;
		// The entry matches no lookup until its marks are complete and its area is set again
		// below.
		entry->area = -1;
		entry->reached.assign(static_cast<size_t>(count), 0);
		uint8_t *marks = entry->reached.data();
		// An explicit stack: a chain of thousands of areas needs no call depth.
		std::vector<int> pending;
		pending.push_back(view->viewArea);
		marks[view->viewArea] = 1;
		while (!pending.empty()) {
			const int area = pending.back();
			pending.pop_back();
			for (const portal_s *p = portalAreas[area].portals; p != nullptr; p = p->next) {
				if (p->pair != nullptr && (p->pair->portalState & 1) != 0) {
					continue;
				}
				if (p->toArea < 0 || p->toArea >= numPortalAreas || marks[p->toArea] != 0) {
					continue;
				}
				// Marking on push rather than on pop puts an area into pending at most once, so a
				// ring of portals ends the walk.
				marks[p->toArea] = 1;
				pending.push_back(p->toArea);
			}
		}
		entry->area = view->viewArea;
		entry->generation = portalStateGeneration;
	}
	// The byte copy relies on bool taking one byte and on the marks being just 0 or 1, which are
	// valid bool values.
	static_assert(sizeof(bool) == 1);
	std::memcpy(reached, entry->reached.data(), static_cast<size_t>(count));
}

// Builds the bottom step of the chain and floods from the view's area. Afterwards areaScreenRects
// holds, for each area, the union of the rectangles it was seen through, and screenRectAreas lists
// the areas to clear next time.
void kaRenderWorldLocal::FlowViewThroughPortals(const kaVec3 &origin, int numPlanes, const kaPlane *planes) {
	viewDef_s *view = tr.viewDef;
	portalStack_s ps;
	ps.portal = nullptr;
	ps.next = nullptr;
	ps.rect = view->clipRect;
	ps.numPlanes = numPlanes < MAX_PORTAL_PLANES ? numPlanes : MAX_PORTAL_PLANES;
	for (int i = 0; i < ps.numPlanes; i++) {
		ps.planes[i] = planes[i];
	}
	// Only the rectangles the last flow set are not clear already.
	if (screenRectsClearedFor != areaScreenRects) {
		for (int i = 0; i < numPortalAreas; i++) {
			areaScreenRects[i].Clear();
		}
		// Remembers which array was cleared in full. If areaScreenRects later points to another
		// array, the short list no longer describes it and a full pass is needed.
		screenRectsClearedFor = areaScreenRects;
	} else {
		for (int area : screenRectAreas) {
			if (area < numPortalAreas) {
				areaScreenRects[area].Clear();
			}
		}
	}
	screenRectAreas.clear();
	if (view->viewArea < 0 || view->viewArea >= numPortalAreas) {
		for (int i = 0; i < numPortalAreas; i++) {
			areaScreenRects[i] = view->clipRect;
			if (!areaScreenRects[i].IsEmpty()) {
				screenRectAreas.push_back(i);
			}
			AddAreaRefs(i, &ps);
		}
		return;
	}
	// Opened only here, since the branch above passes no portal side and needs no mark.
	flowScope_t scope(*this);
	FloodViewThroughArea_r(origin, view->viewArea, &ps);
}

// Clips the side's winding into the next step of the view flow; false when the side is not passed.
// Kept out of the recursion so the winding's room is not held at every level.
bool kaRenderWorldLocal::BuildViewFlowStep(const kaVec3 &origin, const portal_s *p, float d,
                                           const portalStack_s *stack, portalStack_s &newStack) {
	flowStepWinding_c room(*p->winding, stack->numPlanes);
	kaWinding &w = room.Get();
	for (int j = 0; j < stack->numPlanes; j++) {
		// The planes face outward, so the negated plane keeps the part of the side inside the
		// volume.
		if (!w.ClipInPlace(-stack->planes[j], 0.0f)) {
			return false;
		}
	}
	if (w.GetNumPoints() == 0) {
		return false;
	}
	// This test and the distance test below judge the whole side, not its clipped part: one reads
	// p->winding, the other the eye's distance from the plane.
	if (PortalIsFoggedOut(p)) {
		return false;
	}
	if (r_portalsDistanceCull.GetBool() && d > p->distanceFar) {
		return false;
	}
	newStack.portal = p;
	newStack.next = stack;
	newStack.rect = ScreenRectFromWinding(&w, tr.identitySpace);
	// Cutting by the parent's rectangle keeps rect from growing along the chain, even though
	// ScreenRectFromWinding expands its result.
	newStack.rect.Intersect(stack->rect);
	AddEdgePlanes(origin, w, newStack);
	// The eye is on the positive side of the portal's plane, so what lies between eye and opening
	// counts as outside. The plane must stay last, because CullLightByPortals leaves out the last
	// one.
	newStack.planes[newStack.numPlanes++] = p->plane;
	return true;
}

// Adds the area's contents as seen along one path, then goes on through its portals. An area can
// be entered by several chains, each with its own planes and rectangle. The steps are locals of
// the calls above, so a stack pointer must not be kept after the recursion.
void kaRenderWorldLocal::FloodViewThroughArea_r(const kaVec3 &origin, int areaNum, const portalStack_s *stack) {
	portalArea_s *area = &portalAreas[areaNum];
	AddAreaRefs(areaNum, stack);
	if (areaScreenRects[areaNum].IsEmpty()) {
		areaScreenRects[areaNum] = stack->rect;
		if (!stack->rect.IsEmpty()) {
			screenRectAreas.push_back(areaNum);
		}
	} else {
		areaScreenRects[areaNum].Union(stack->rect);
	}
	for (const portal_s *p = area->portals; p != nullptr; p = p->next) {
		if (p->pair != nullptr && (p->pair->portalState & 1) != 0) {
			continue;
		}
		if (p->winding == nullptr || p->toArea < 0 || p->toArea >= numPortalAreas) {
			continue;
		}
		const float d = p->plane.Distance(origin);
		// d is the eye's distance in front of the side. At -5 the side faces away and is skipped;
		// at 0.5 the current planes are passed on, with no fog or distance test; at 40 the side is
		// clipped.
		if (d < -0.1f) {
			continue;
		}
		if (!FlowMayEnter(p, stack)) {
			continue;
		}
		portalStack_s newStack;
		if (d < 1.0f) {
			// The viewer stands in the opening: nothing to clip by.
			newStack = *stack;
			newStack.portal = p;
			newStack.next = stack;
		} else if (!BuildViewFlowStep(origin, p, d, stack, newStack)) {
			continue;
		}
		// The push comes after the step is built, so a rejected side leaves no mark behind.
		FlowPush(p);
		FloodViewThroughArea_r(origin, p->toArea, &newStack);
		FlowPop(p);
	}
}

// Adds references to the areas the light can reach from its own area; a light whose lightAreaNum
// is out of range gets none here. The rectangle stays cleared because the light flow never reads
// it.
void kaRenderWorldLocal::FlowLightThroughPortals(kaRenderLightLocal *light) {
	if (light == nullptr || light->lightAreaNum < 0 || light->lightAreaNum >= numPortalAreas) {
		return;
	}
	portalStack_s ps;
	ps.portal = nullptr;
	ps.next = nullptr;
	ps.rect.Clear();
	ps.numPlanes = 6;
	for (int i = 0; i < 6; i++) {
		ps.planes[i] = light->frustumPlanes[i];
	}
	// A light may be flowed while a view flows; each keeps its own chain.
	flowScope_t scope(*this);
	FloodLightThroughArea_r(light, light->lightAreaNum, &ps);
}

bool kaRenderWorldLocal::BuildLightFlowStep(const kaRenderLightLocal *light, const portal_s *p,
                                            const portalStack_s *stack, portalStack_s &newStack) {
	const portalStack_s *first = stack;
	// The bottom step holds the light's six frustum planes, put there by FlowLightThroughPortals.
	while (first->next != nullptr) {
		first = first->next;
	}
	// Counts both clip loops below: a 4-point side at the first step needs room for 4 + 6 + 6 = 16
	// points.
	flowStepWinding_c room(*p->winding, stack->numPlanes + first->numPlanes);
	kaWinding &w = room.Get();
	for (int j = 0; j < stack->numPlanes; j++) {
		if (!w.ClipInPlace(-stack->planes[j], 0.0f)) {
			return false;
		}
	}
	// The light's planes need not reach to infinity: the first step clips again at every step.
	for (int j = 0; j < first->numPlanes; j++) {
		if (!w.ClipInPlace(-first->planes[j], 0.0f)) {
			return false;
		}
	}
	if (w.GetNumPoints() == 0) {
		return false;
	}
	newStack.portal = p;
	newStack.next = stack;
	newStack.rect.Clear();
	AddEdgePlanes(light->globalLightOrigin, w, newStack);
	return true;
}

// Unlike the view flood, this one does not look at portalState, so references also reach areas
// behind closed portals. AddAreaLightRefs can leave such lights out for each view through
// reachableAreas.
void kaRenderWorldLocal::FloodLightThroughArea_r(kaRenderLightLocal *light, int areaNum, const portalStack_s *stack) {
	portalArea_s *area = &portalAreas[areaNum];
	AddLightRefToArea(light, area);
	for (const portal_s *p = area->portals; p != nullptr; p = p->next) {
		if (p->winding == nullptr || p->toArea < 0 || p->toArea >= numPortalAreas) {
			continue;
		}
		const float d = p->plane.Distance(light->globalLightOrigin);
		if (d < -0.1f) {
			continue;
		}
		if (!FlowMayEnter(p, stack)) {
			continue;
		}
		portalStack_s newStack;
		if (d < 1.0f) {
			newStack = *stack;
			newStack.portal = p;
			newStack.next = stack;
		} else if (!BuildLightFlowStep(light, p, stack, newStack)) {
			continue;
		}
		FlowPush(p);
		FloodLightThroughArea_r(light, p->toArea, &newStack);
		FlowPop(p);
	}
}

void kaRenderWorldLocal::AddAreaRefs(int areaNum, const portalStack_s *stack) {
	if (!visitedAreasValid || visitedAreasViewCount != tr.viewCount) {
		visitedAreas.clear();
		visitedAreasViewCount = tr.viewCount;
		visitedAreasValid = true;
	}
	// Tested before the stamp below is written, so an area entered along several paths is listed
	// once per view.
	if (portalAreas[areaNum].visitedViewCount != tr.viewCount) {
		visitedAreas.push_back(areaNum);
	}
	portalAreas[areaNum].visitedViewCount = tr.viewCount;
	AddAreaEntityRefs(areaNum, stack);
	AddAreaLightRefs(areaNum, stack);
}

void kaRenderWorldLocal::AddAreaEntityRefs(int areaNum, const portalStack_s *stack) {
	viewDef_s *view = tr.viewDef;
	portalArea_s *area = &portalAreas[areaNum];
	const int viewId = view->request.viewID;
	const int singleEntity = r_singleEntity.GetInteger();
	// The references form a ring through the area's own entityRefs, so the loop ends on returning
	// to that head, and an empty ring ends at once.
	for (areaReference_s *ref = area->entityRefs.areaNext; ref != &area->entityRefs; ref = ref->areaNext) {
		kaRenderEntityLocal *entity = ref->refEntity;
		if (entity == nullptr) {
			continue;
		}
		if (singleEntity >= 0 && singleEntity != entity->index) {
			continue;
		}
		if (r_skipEntities.GetBool() && (entity->parms.hModel == nullptr || !entity->modelIsStaticWorld)) {
			continue;
		}
		// Runs before the view and culling tests, so faded decals are freed even for entities this
		// view then leaves out.
		R_FreeEntityDefFadedDecals(entity, view->request.time);
		// Leaves out both the entities shown just to this view and its weapon, and does so even
		// when r_skipSuppress turns off the rules below.
		if (tr.hideViewOwnedEntities && viewId != 0 &&
		    ((entity->parms.onlyInViewId != 0 && entity->parms.onlyInViewId == viewId) ||
		     (entity->parms.weaponInViewId != 0 && entity->parms.weaponInViewId == viewId))) {
			continue;
		}
		if (!r_skipSuppress.GetBool()) {
			// View 2 skips an entity with hiddenInViewId 2 and one with onlyInViewId 3. A zero in
			// either field sets no restriction.
			if (entity->parms.hiddenInViewId != 0 && entity->parms.hiddenInViewId == viewId) {
				continue;
			}
			if (entity->parms.onlyInViewId != 0 && entity->parms.onlyInViewId != viewId) {
				continue;
			}
		}
		if (CullEntityByPortals(entity, stack)) {
			continue;
		}
		viewEntity_s *vEntity = R_SetEntityDefViewEntity(entity);
		if (vEntity != nullptr) {
			// A union, since the same entity may be met through several openings and has to be
			// drawn in all of them.
			vEntity->clipRect.Union(stack->rect);
		}
	}
}

bool kaRenderWorldLocal::CullEntityByPortals(const kaRenderEntityLocal *entity, const portalStack_s *stack) {
	if (tr.skipEntityCulling || !r_useEntityCulling.GetBool()) {
		return false;
	}
	return R_CullLocalBox(entity->referenceBounds, entity->modelMatrix, stack->numPlanes, stack->planes);
}

// A null material casts shadows, and MTL_FORCE_SHADOWS outranks both MTL_NO_SHADOWS and the fog,
// blend and ambient kinds.
bool R_LightMaterialCastsShadows(const kaMaterial *material) {
	if (material == nullptr) {
		return true;
	}
	if ((material->GetMaterialFlags() & MTL_FORCE_SHADOWS) != 0) {
		return true;
	}
	return !material->IsFogLight() && !material->IsBlendLight() && !material->IsAmbientLight() &&
	       (material->GetMaterialFlags() & MTL_NO_SHADOWS) == 0;
}

// A light whose shadows fall where the view can reach.
static bool LightCastsShadows(const kaRenderLightLocal *light) {
	// noShadows on the light wins even over a material with MTL_FORCE_SHADOWS.
	return !light->parms.noShadows && R_LightMaterialCastsShadows(light->activeLightMaterial);
}

void kaRenderWorldLocal::AddAreaLightRefs(int areaNum, const portalStack_s *stack) {
	viewDef_s *view = tr.viewDef;
	portalArea_s *area = &portalAreas[areaNum];
	const int singleLight = r_singleLight.GetInteger();
	for (areaReference_s *ref = area->lightRefs.areaNext; ref != &area->lightRefs; ref = ref->areaNext) {
		kaRenderLightLocal *light = ref->refLight;
		if (light == nullptr) {
			continue;
		}
		if (singleLight >= 0 && singleLight != light->index) {
			continue;
		}
		if (r_lightDetailLevel.GetFloat() > light->parms.detailLevel) {
			continue;
		}
		// In modes above 2, a shadow-casting light is dropped when no chain of open portals joins
		// its area to the view's. Lights without shadows, or with no valid area, go on to the
		// portal test.
		if (r_useLightCulling.GetInteger() > 2 && LightCastsShadows(light) && light->lightAreaNum >= 0 &&
		    light->lightAreaNum < numPortalAreas && view->reachableAreas != nullptr &&
		    !view->reachableAreas[light->lightAreaNum]) {
			continue;
		}
		if (!light->parms.noPortalCull && CullLightByPortals(light, stack)) {
			continue;
		}
		viewLight_s *vLight = R_SetLightDefViewLight(light);
		if (vLight != nullptr) {
			vLight->clipRect.Union(stack->rect);
		}
	}
}

// Returns true when the light can be left out for this step. Mode 0 keeps all lights, mode 1 tests
// the frustum's vertices against each plane, and higher modes clip the faces of its volume. Both
// tests ignore the step's last plane, which can only keep more lights.
bool kaRenderWorldLocal::CullLightByPortals(const kaRenderLightLocal *light, const portalStack_s *stack) {
	const int mode = r_useLightCulling.GetInteger();
	if (mode <= 0) {
		return false;
	}
	if (mode == 1) {
		if (stack->numPlanes < 2) {
			return false;
		}
		const srfTriangles_s *tri = light->frustumTris;
		for (int i = 0; i < stack->numPlanes - 1; i++) {
			const kaPlane &plane = stack->planes[i];
			bool allFront = true;
			// One vertex behind the plane is enough to keep the light as far as this plane goes.
			for (int j = 0; tri != nullptr && j < tri->numVerts; j++) {
				if (plane.Distance(tri->verts[j].xyz) < 0.0f) {
					allFront = false;
					break;
				}
			}
			if (allFront) {
				tr.frameCounters[FC_BOX_CULL_OUT]++;
				return true;
			}
		}
		return false;
	}
	const kaVec3 &eye = tr.viewDef->request.origin;
	for (int i = 0; i < 6; i++) {
		// Looks just at faces the eye is behind. A line of sight that crosses the light's volume
		// leaves it through such a face, so if none of them survives the clipping, nothing of the
		// volume shows through the opening.
		if (light->frustumPlanes[i].Distance(eye) >= 0.0f || light->frustumWindings[i] == nullptr) {
			continue;
		}
		// A copy, because ClipInPlace changes the winding and the light's own faces are needed
		// again for other steps.
		kaFixedWinding w(*light->frustumWindings[i]);
		bool survived = true;
		for (int j = 0; j < stack->numPlanes - 1; j++) {
			if (!w.ClipInPlace(-stack->planes[j], 0.1f)) {
				survived = false;
				break;
			}
		}
		if (survived && w.GetNumPoints() > 0) {
			return false;
		}
	}
	return true;
}

// Bounds the winding on screen: each point goes through the column-major model matrix, with its
// translation in m[12] to m[14], and then to device coordinates.
kaScreenRect kaRenderWorldLocal::ScreenRectFromWinding(const kaWinding *w, const identitySpace_t &space) {
	const viewDef_s *view = tr.viewDef;
	kaScreenRect r;
	r.Clear();
	const float width = static_cast<float>(view->viewportRect.right - view->viewportRect.left);
	const float height = static_cast<float>(view->viewportRect.top - view->viewportRect.bottom);
	const float *m = space.modelMatrix;
	for (int i = 0; i < w->GetNumPoints(); i++) {
		const kaVec3 local = Xyz((*w)[i]);
		const kaVec3 global(local.x * m[0] + local.y * m[4] + local.z * m[8] + m[12],
		                    local.x * m[1] + local.y * m[5] + local.z * m[9] + m[13],
		                    local.x * m[2] + local.y * m[6] + local.z * m[10] + m[14]);
		kaVec3 ndc;
		R_GlobalToNormalizedDeviceCoordinates(global, ndc);
		// Maps -1..1 to pixels: with a width of 640, ndc.x = 0.5 gives 640 * 1.5 * 0.5 = 480.
		r.AddPoint(width * (1.0f + ndc.x) * 0.5f, height * (1.0f + ndc.y) * 0.5f);
	}
	r.Expand();
	return r;
}

// True when all the side's points lie at or beyond the fog's full depth, so the flow can stop
// there. A portal without a fog light is never fogged out.
bool kaRenderWorldLocal::PortalIsFoggedOut(const portal_s *p) {
	const kaRenderLightLocal *fog = p->pair != nullptr ? p->pair->fogLightDef : nullptr;
	const viewDef_s *view = tr.viewDef;
	if (fog == nullptr || view == nullptr) {
		return false;
	}
	const kaMaterial *material = fog->activeLightMaterial;
	float fogDistance = 0.0f;
	if (material != nullptr && material->GetNumStages() > 0 && material->GetNumRegisters() > 0) {
		// EvaluateRegisters fills the whole register set, so the buffer has room for all of them,
		// though only the alpha of the first stage is used, as the fog distance.
		std::vector<float> registers(static_cast<size_t>(material->GetNumRegisters()));
		kaSoundEmitter *emitter = nullptr;
		if (fog->parms.soundEmitterIndex != 0 && soundSystem != nullptr) {
			kaSoundWorld *soundWorld = soundSystem->GetSoundWorldFromId(1);
			if (soundWorld != nullptr) {
				emitter = soundWorld->EmitterForIndex(fog->parms.soundEmitterIndex);
			}
		}
		material->EvaluateRegisters(registers.data(), fog->parms.materialParms, view, emitter);
		const int alphaRegister = material->GetStage(0)->colorRegisters[3];
		if (alphaRegister >= 0 && alphaRegister < material->GetNumRegisters()) {
			fogDistance = registers[static_cast<size_t>(alphaRegister)];
		}
	}
	// A fog light without a usable distance counts as 500 units deep.
	const float scale = fogDistance > 1.0f ? -0.5f / fogDistance : -0.001f;
	const float *m = view->worldEntity.modelViewMat;
	const kaWinding *w = p->winding;
	for (int i = 0; w != nullptr && i < w->GetNumPoints(); i++) {
		const kaVec3 pt = Xyz((*w)[i]);
		// The view looks down negative z, so depth is negative ahead of the eye and the negative
		// scale turns it positive. With a fog distance of 1000 the scale is -0.0005: depth -800
		// gives 0.4 and keeps the portal open, depth -1000 gives 0.5 and counts as fogged.
		const float depth = pt.x * m[2] + pt.y * m[6] + pt.z * m[10] + m[14];
		if (depth * scale < 0.5f) {
			return false;
		}
	}
	return true;
}

// Marks areas by open portals alone, with no clipping, so the result is what could be reached
// rather than what is seen; the position argument is not used. An areaNum out of range marks all
// areas.
void kaRenderWorldLocal::FindVisibleAreas(kaVec3, int areaNum, bool *areas) {
	if (areas == nullptr || numPortalAreas <= 0) {
		return;
	}
	if (areaNum < 0 || areaNum >= numPortalAreas) {
		for (int i = 0; i < numPortalAreas; i++) {
			areas[i] = true;
		}
		return;
	}
	// The caller's marks are only added to; the walk keeps its own.
	std::vector<bool> reached(static_cast<size_t>(numPortalAreas), false);
	std::vector<int> pending;
	pending.push_back(areaNum);
	reached[static_cast<size_t>(areaNum)] = true;
	while (!pending.empty()) {
		const int area = pending.back();
		pending.pop_back();
		areas[area] = true;
		for (const portal_s *p = portalAreas[area].portals; p != nullptr; p = p->next) {
			if ((p->pair != nullptr && (p->pair->portalState & 1) != 0) || p->toArea < 0 ||
			    p->toArea >= numPortalAreas || reached[static_cast<size_t>(p->toArea)]) {
				continue;
			}
			reached[static_cast<size_t>(p->toArea)] = true;
			pending.push_back(p->toArea);
		}
	}
}

// Extends a list of areas by those the frustum reaches through portals. New entries go in front of
// the given ones, and the new head is returned.
areaNumRef_s *kaRenderWorldLocal::FloodFrustumAreas(const kaFrustum &frustum, areaNumRef_s *areas) {
	kaBounds bounds;
	// The bounds are in the frustum's own space: x is the distance along it, y and z run from -1
	// to 1 across it.
	bounds[0] = kaVec3(frustum.GetNearDistance(), -1.0f, -1.0f);
	bounds[1] = kaVec3(frustum.GetFarDistance(), 1.0f, 1.0f);
	if (frustumAreaMarks.size() != static_cast<size_t>(numPortalAreas > 0 ? numPortalAreas : 0)) {
		frustumAreaMarks.assign(static_cast<size_t>(numPortalAreas > 0 ? numPortalAreas : 0), 0);
	}
	// On reaching the top value the old marks are wiped before numbering restarts, or a leftover
	// mark could match a new one.
	if (lastFrustumAreaMark == UINT32_MAX) {
		std::fill(frustumAreaMarks.begin(), frustumAreaMarks.end(), 0);
		lastFrustumAreaMark = 0;
	}
	frustumAreaMark = ++lastFrustumAreaMark;
	for (const areaNumRef_s *ref = areas; ref != nullptr; ref = ref->next) {
		if (ref->areaNum >= 0 && ref->areaNum < numPortalAreas) {
			frustumAreaMarks[static_cast<size_t>(ref->areaNum)] = frustumAreaMark;
		}
	}
	areaNumRef_s *list = areas;
	// Walks only the areas handed in: additions are placed before their head, where this loop does
	// not come by.
	for (const areaNumRef_s *ref = areas; ref != nullptr; ref = ref->next) {
		list = FloodFrustumAreas_r(frustum, ref->areaNum, bounds, list, 0);
	}
	// Zero tells FloodFrustumAreas_r that no marks are valid and that it has to search the list
	// instead.
	frustumAreaMark = 0;
	return list;
}

areaNumRef_s *kaRenderWorldLocal::FloodFrustumAreas_r(const kaFrustum &frustum, int areaNum, const kaBounds &bounds,
                                                       areaNumRef_s *areas, int depth) {
	if (areaNum < 0 || areaNum >= numPortalAreas || FlowDepthExceeded(depth)) {
		return areas;
	}
	for (const portal_s *p = portalAreas[areaNum].portals; p != nullptr; p = p->next) {
		if (p->winding == nullptr || p->toArea < 0 || p->toArea >= numPortalAreas) {
			continue;
		}
		bool listed = false;
		if (frustumAreaMark != 0) {
			listed = frustumAreaMarks[static_cast<size_t>(p->toArea)] == frustumAreaMark;
		} else {
			for (const areaNumRef_s *a = areas; a != nullptr; a = a->next) {
				if (a->areaNum == p->toArea) {
					listed = true;
					break;
				}
			}
		}
		// An area is taken up just once, with the bounds of the first path to reach it. This also
		// ends the walk in a ring of portals.
		if (listed) {
			continue;
		}
		if (p->plane.Distance(frustum.GetOrigin()) < -0.1f) {
			continue;
		}
		// The frustum has to lie on both sides of the portal's plane to pass through it.
		if (frustum.PlaneSide(p->plane, 0.0f) != PLANESIDE_CROSS) {
			continue;
		}
		kaBounds newBounds;
		if (!frustum.ProjectionBounds(*p->winding, newBounds)) {
			continue;
		}
		bool empty = false;
		for (int i = 0; i < 3; i++) {
			newBounds[0][i] = std::fmax(newBounds[0][i], bounds[0][i]);
			newBounds[1][i] = std::fmin(newBounds[1][i], bounds[1][i]);
			if (newBounds[0][i] > newBounds[1][i]) {
				empty = true;
			}
		}
		if (empty) {
			continue;
		}
		// The opening limits y, z and the near end, but not how far the frustum goes on behind it:
		// with a far distance of 1000, a portal spanning 300..320 gives x bounds of 300..1000.
		newBounds[1][0] = frustum.GetFarDistance();
		areaNumRef_s *a = areaNumRefAllocator.Alloc();
		a->areaNum = p->toArea;
		a->next = areas;
		if (frustumAreaMark != 0) {
			frustumAreaMarks[static_cast<size_t>(p->toArea)] = frustumAreaMark;
		}
		// The returned head includes what the recursion added, so the next portal must go on from
		// it.
		areas = FloodFrustumAreas_r(frustum, p->toArea, newBounds, a, depth + 1);
	}
	return areas;
}

static const portalFadeView_s *FindPortalFadeView(const viewDef_s *view) {
	for (int i = 0; i < numPortalFadeViews; i++) {
		if (portalFadeViews[i].view == view) {
			return &portalFadeViews[i];
		}
	}
	return nullptr;
}

// Tells whether the view has an entry. areas may be null; otherwise it receives the entry's bytes,
// or null if there is none.
bool R_PortalFadeRecorded(const viewDef_s *view, const uint8_t **areas) {
	const portalFadeView_s *entry = FindPortalFadeView(view);
	if (areas != nullptr) {
		*areas = entry != nullptr ? entry->areas : nullptr;
	}
	return entry != nullptr;
}

// Returns how many sides need a fade, even when that exceeds maxSides, and fills as many as fit. A
// null sides makes it a pure count.
int kaRenderWorldLocal::PortalFadeSides(const viewDef_s *view, portalFadeSide_s *sides, int maxSides) const {
	const portalFadeView_s *entry = FindPortalFadeView(view);
	if (entry == nullptr || entry->areas == nullptr) {
		return 0;
	}
	const kaVec3 &eye = view->request.origin;
	int count = 0;
	const int areas = entry->numAreas < numPortalAreas ? entry->numAreas : numPortalAreas;
	for (int a = 0; a < areas; a++) {
		if (!entry->areas[a]) {
			continue;
		}
		for (const portal_s *p = portalAreas[a].portals; p != nullptr; p = p->next) {
			const kaWinding *w = p->winding;
			if (w == nullptr || w->GetNumPoints() < 2 || p->fadeImage == nullptr) {
				continue;
			}
			const float d = p->plane.Distance(eye);
			if (d <= p->distanceNear) {
				continue;
			}
			float alpha = 1.0f;
			if (d < p->distanceFar && p->distanceFar > p->distanceNear) {
				// With distanceNear 100 and distanceFar 300, an eye at 150 gets (150 - 100) / 200
				// = 0.25. From distanceFar on, or when the two distances leave no range, alpha
				// stays 1.
				alpha = (d - p->distanceNear) / (p->distanceFar - p->distanceNear);
				alpha = alpha < 0.0f ? 0.0f : (alpha > 1.0f ? 1.0f : alpha);
			}
			const kaVec3 origin = Xyz((*w)[0]);
			const kaVec3 u = Xyz((*w)[1]) - origin;
			// u runs along the first edge and v at right angles to it in the portal's plane. Their
			// lengths do not matter, since the coordinates are divided by their extents below.
			const kaVec3 v = p->plane.Normal().Cross(u);
			if (u.LengthSqr() <= kaMath::FLOAT_EPSILON || v.LengthSqr() <= kaMath::FLOAT_EPSILON) {
				continue;
			}
			const int numPoints = w->GetNumPoints() < MAX_POINTS_ON_WINDING ? w->GetNumPoints() : MAX_POINTS_ON_WINDING;
			float su[MAX_POINTS_ON_WINDING];
			float sv[MAX_POINTS_ON_WINDING];
			float minU = 0.0f, maxU = 0.0f, minV = 0.0f, maxV = 0.0f;
			for (int i = 0; i < numPoints; i++) {
				const kaVec3 rel = Xyz((*w)[i]) - origin;
				su[i] = rel * u;
				sv[i] = rel * v;
				if (i == 0 || su[i] < minU) minU = su[i];
				if (i == 0 || su[i] > maxU) maxU = su[i];
				if (i == 0 || sv[i] < minV) minV = sv[i];
				if (i == 0 || sv[i] > maxV) maxV = sv[i];
			}
			const float extentU = maxU - minU;
			const float extentV = maxV - minV;
			if (extentU <= kaMath::FLOAT_EPSILON || extentV <= kaMath::FLOAT_EPSILON) {
				continue;
			}
			// Sides are counted after all the rejections above, so the counting pass and the
			// filling pass agree.
			if (count >= maxSides || sides == nullptr) {
				count++;
				continue;
			}
			portalFadeSide_s &side = sides[count++];
			side.portal = p;
			side.alpha = alpha;
			side.numPoints = numPoints;
			for (int i = 0; i < numPoints; i++) {
				side.st[i][0] = (su[i] - minU) / extentU;
				// The second coordinate is flipped: the point with the lowest sv gets 1, the one
				// with the highest gets 0.
				side.st[i][1] = 1.0f - (sv[i] - minV) / extentV;
			}
		}
	}
	return count;
}

// Clears the stored sides first, so a frame with no view or no fades leaves none from before. It
// then counts, sizes the list and fills it; both passes must see the same view and portals.
void kaRenderWorldLocal::RenderPortalFades() {
	const viewDef_s *view = backEnd.viewDef;
	lastPortalFadeSides.clear();
	if (view == nullptr) {
		return;
	}
	const int count = PortalFadeSides(view, nullptr, 0);
	if (count == 0) {
		return;
	}
	lastPortalFadeSides.resize(static_cast<size_t>(count));
	PortalFadeSides(view, lastPortalFadeSides.data(), count);
	RB_DrawPortalFades(view, lastPortalFadeSides.data(), count);
}

void kaRenderWorldLocal::ShowPortals() {
	const viewDef_s *view = tr.viewDef != nullptr ? tr.viewDef : backEnd.viewDef;
	if (view == nullptr) {
		return;
	}
	for (int a = 0; a < numPortalAreas; a++) {
		// The stamps belong to the last view that raised tr.viewCount, and areas it did not visit
		// are skipped.
		if (portalAreas[a].visitedViewCount != tr.viewCount) {
			continue;
		}
		for (const portal_s *p = portalAreas[a].portals; p != nullptr; p = p->next) {
			if (p->winding == nullptr) {
				continue;
			}
			const bool reached = p->toArea >= 0 && p->toArea < numPortalAreas &&
			                     portalAreas[p->toArea].visitedViewCount == tr.viewCount;
			// Green into a reached area, red into one the view did not reach.
			const float color[3] = {reached ? 0.0f : 1.0f, reached ? 1.0f : 0.0f, 0.0f};
			RB_DrawPortalLineLoop(view, *p->winding, color);
		}
	}
}

// Copies the grid into the area and returns false, changing nothing, when the area does not exist.
bool kaRenderWorldLocal::AttachAreaLightGrid(int area, const LightGrid &grid) {
	if (area < 0 || area >= numPortalAreas || portalAreas == nullptr) {
		return false;
	}
	portalAreas[area].areaLightGrid = grid;
	// The copy takes the number of the area it now belongs to, whatever the given grid held.
	portalAreas[area].areaLightGrid.area = area;
	ResetLightGridAvailability();
	return true;
}
