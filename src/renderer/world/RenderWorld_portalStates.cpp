// Portal states and the per-bit area connectivity stamps that doors, sound and AI ask about.

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/common/Common.h"
#include "engine/save/DemoFile.h"
#include "engine/session/demos/SessionRenderDemo.h"
#include "renderer/world/RenderWorldLocal.h"

namespace {

// A side's winding bounds touch or overlap the others (shared faces count).
bool BoundsTouch(const kaBounds &a, const kaBounds &b) {
	for (int i = 0; i < 3; i++) {
		if (a[1][i] < b[0][i] || a[0][i] > b[1][i]) {
			return false;
		}
	}
	return true;
}

} // namespace

int kaRenderWorldLocal::FindPortal(const kaBounds &bounds) const {
	for (int i = 0; i < numInterAreaPortals; i++) {
		const portal_s *side = interAreaPortals[i].sides[0];
		if (side == nullptr || side->winding == nullptr || side->winding->GetNumPoints() == 0) {
			continue;
		}
		kaBounds wb;
		side->winding->GetBounds(wb);
		if (!wb.IsCleared() && BoundsTouch(wb, bounds)) {
			return i + 1;
		}
	}
	return 0;
}

void kaRenderWorldLocal::FloodConnectedAreas(int areaNum, int bit) {
	// An explicit stack: a long chain of areas from a file must not recurse once per area.
	std::vector<int> pending;
	pending.push_back(areaNum);
	while (!pending.empty()) {
		const int a = pending.back();
		pending.pop_back();
		if (a < 0 || a >= numPortalAreas) {
			continue;
		}
		portalArea_s &area = portalAreas[a];
		if (area.connectedStamps[bit] == connectedAreaStamp) {
			continue;
		}
		area.connectedStamps[bit] = connectedAreaStamp;
		for (const portal_s *p = area.portals; p != nullptr; p = p->next) {
			if (p->pair != nullptr && (p->pair->portalState & (1 << bit)) == 0) {
				pending.push_back(p->toArea);
			}
		}
	}
}

void kaRenderWorldLocal::ClearPortalStates() {
	for (int i = 0; i < numInterAreaPortals; i++) {
		interAreaPortals[i].portalState = 0;
	}
	PortalStatesChanged();
	// The stamps are those of raising the stamp and flooding from every area for every bit in
	// order (each group keeps the stamp of the last flood started inside it), but each group is
	// walked once per bit: flooding from every area would cost areas times group size.
	const int base = connectedAreaStamp;
	std::vector<int> group(static_cast<size_t>(numPortalAreas));
	std::vector<int> members;
	std::vector<int> pending;
	for (int bit = 0; bit < 4; bit++) {
		std::fill(group.begin(), group.end(), -1);
		for (int start = 0; start < numPortalAreas; start++) {
			if (group[start] != -1) {
				continue;
			}
			members.clear();
			pending.assign(1, start);
			group[start] = start;
			int last = start;
			while (!pending.empty()) {
				const int a = pending.back();
				pending.pop_back();
				members.push_back(a);
				last = a > last ? a : last;
				for (const portal_s *p = portalAreas[a].portals; p != nullptr; p = p->next) {
					const int to = p->toArea;
					if (p->pair != nullptr && (p->pair->portalState & (1 << bit)) == 0 && to >= 0 &&
					    to < numPortalAreas && group[to] == -1) {
						group[to] = start;
						pending.push_back(to);
					}
				}
			}
			for (int a : members) {
				portalAreas[a].connectedStamps[bit] = base + last * 4 + bit + 1;
			}
		}
	}
	connectedAreaStamp = base + numPortalAreas * 4;
}

int kaRenderWorldLocal::GetPortalState(int portal) {
	if (portal == 0) {
		return 0;
	}
	if (portal < 1 || portal > numInterAreaPortals) {
		common->Error("GetPortalState: bad portal number %i", portal);
	}
	return interAreaPortals[portal - 1].portalState;
}

void kaRenderWorldLocal::SetPortalState(int portal, int bits) {
	if (portal == 0) {
		return;
	}
	if (portal < 1 || portal > numInterAreaPortals) {
		common->Error("SetPortalState: bad portal number %i", portal);
	}
	interAreaPortal_s &iap = interAreaPortals[portal - 1];
	const int old = iap.portalState;
	if (old == bits) {
		return;
	}
	iap.portalState = bits;
	PortalStatesChanged();
	const int floodArea = iap.sides[1] != nullptr ? iap.sides[1]->toArea : -1;
	for (int bit = 0; bit < 4; bit++) {
		if (((old ^ bits) & (1 << bit)) != 0) {
			connectedAreaStamp++;
			FloodConnectedAreas(floodArea, bit);
		}
	}
	if (kaDemoFile *demo = DemoStream()) {
		demo->WriteInt(RDT_RENDER);
		demo->WriteInt(DC_SET_PORTAL_STATE);
		demo->WriteInt(portal);
		demo->WriteInt(bits);
	}
}

bool kaRenderWorldLocal::AreasAreConnected(int area1, int area2, portalConnection_t connection) {
	if (area1 == -1 || area2 == -1) {
		return false;
	}
	if (area1 < 0 || area2 < 0 || (area1 > area2 ? area1 : area2) >= numPortalAreas) {
		common->Error("kaRenderWorldLocal::AreAreasConnected: bad parms: %i, %i", area1, area2);
	}
	// Read as the plain int callers across the module boundary pass: 16 is outside the enum's range.
	static_assert(sizeof(portalConnection_t) == sizeof(int));
	int raw = 0;
	std::memcpy(&raw, &connection, sizeof(raw));
	int bit = -1;
	switch (raw) {
		case PS_BLOCK_VIEW: bit = 0; break;
		case PS_BLOCK_LOCATION: bit = 1; break;
		case PS_BLOCK_AIR: bit = 2; break;
		case PS_BLOCK_ALL: bit = 3; break;
		default:
			common->Error("kaRenderWorldLocal::AreasAreConnected: bad connection number: %i\n", raw);
	}
	return portalAreas[area1].connectedStamps[bit] == portalAreas[area2].connectedStamps[bit];
}
