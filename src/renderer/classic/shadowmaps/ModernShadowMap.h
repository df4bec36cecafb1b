#pragma once

struct modernShadowLightDescriptor_s;
struct viewDef_s;

/*
	One light's shadow map for the modern path: the classic caster prepass renders it into the
	scratch targets, and it is copied tile by tile into the light's tiles of the modern receiver
	atlas of its kind (six for a point light's cube faces, one a cascade otherwise). It runs in the
	middle of the modern executor's frame, so it gives back every piece of GL and back-end state it
	touches.
*/

// True when the light's tiles hold its map this frame; then the descriptor says where. The view
// must be the one the modern atlases were begun for in this frame. Tiles it reserved stay reserved
// for the rest of the frame even when it fails.
bool RB_ModernShadowMapRender(const viewDef_s *view, modernShadowLightDescriptor_s *descriptor);
