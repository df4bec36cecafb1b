#pragma once

#include "renderer/modern/plan/DrawPlan.h"

// The draw plan's first search for an interaction's ambient twin: every packet of the frame, in
// order, for each interaction. Kept for tests and the benchmark to compare the indexed search with.
inline int R_ModernGLDrawPlan_LinearTwinSearch(const kaScenePacketFrame &frame, int interactionPacket) {
	const drawPacket_s &interaction = frame.DrawPacket(interactionPacket);
	if (R_ModernGLDrawPlan_BaseGeometry(interaction) == nullptr) {
		return -1;
	}
	for (int i = 0; i < frame.NumDrawPackets(); i++) {
		if (R_ModernGLDrawPlan_SameSurface(frame.DrawPacket(i), interaction)) {
			return i;
		}
	}
	return -1;
}
