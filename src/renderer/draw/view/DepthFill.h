#pragma once

struct drawSurf_s;
class kaMaterial;

/*
	The depth fill of a 3D view: before any light, the opaque surfaces lay down their depth, with
	the colour black where they are (a subview surface divides what its subview drew by the
	overbright factor instead). The light interactions then draw with an equal depth test against
	it. Back-end thread only, inside a view's drawing.
*/

// Does nothing for a view without entities.
void RB_STD_FillDepthBuffer(drawSurf_s **drawSurfs, int numDrawSurfs);
// The same for the surfaces filter accepts (a null filter takes every one); returns how many were
// handed to the per-surface fill.
int RB_STD_FillDepthBufferFiltered(drawSurf_s **surfs, int count, bool (*filter)(const drawSurf_s *surf));
// One surface of the depth fill.
void RB_T_FillDepthBuffer(const drawSurf_s *surf);
// Whether the material's perforated coverage goes through alpha to coverage on the current target.
bool RB_UseAlphaToCoverage(const kaMaterial *material);
// Makes sure a packed surface has this frame's caches; false when they cannot be made. True for a
// missing or unpacked surface.
bool RB_EnsurePackedClassicDrawCaches(const drawSurf_s *surf, bool needTangents);
