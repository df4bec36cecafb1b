#pragma once

/*
	Cel shading's settings, read in one place: the clamped cvars, the parsed outline colour, the
	band quantisation of a lighting value, and whether banding and outlines apply to a draw
	surface. The interaction programs, the outline shell and the world edge pass ask these; they
	draw nothing themselves.
*/

class kaVec4;
struct drawSurf_s;

bool R_CelShadingEnabled();
bool R_CelShadingWorldEnabled();
bool R_CelShadingAnyEnabled();
// r_celShadingSteps within 2..8.
int R_CelBandCount();
// r_celShadingSoftness within 0..1.
float R_CelBandSoftness();

// v banded into R_CelBandCount() levels with r_celShadingSoftness as it is set: 0 and below for
// v <= 0 (and NaN), v itself from 1 up.
float R_CelQuantizeUnitValue(float v);
// The same with the band count (taken within 2..8) and the softness given: at or below 0 hard
// steps rounding to the nearest band, above 1 a smooth step over the whole band, between a smooth
// transition of that fraction of a band around each band's middle.
float R_CelQuantizeUnitValue(float v, int bands, float softness);

bool R_CelOutlineEnabled();
bool R_CelWorldOutlineEnabled();

// A surface of the world (no entity definition, no model, or the map's static world model).
bool R_CelSurfaceIsWorld(const drawSurf_s *surf);
// A surface of the view weapon (the space's weapon depth hack or an entity with a weapon view id).
bool R_CelSurfaceIsViewWeapon(const drawSurf_s *surf);
// Whether the interaction programs band the surface's lighting.
bool R_CelShadingSurfaceActive(const drawSurf_s *surf);
// Whether the surface gets the model outline shell.
bool R_CelOutlineSurfaceActive(const drawSurf_s *surf);

// Width in pixels (0.5..8) and opacity (0..1) of a surface's outline, the view weapon's own for
// its surfaces; a null surface takes the model values.
float R_CelOutlineWidthForSurface(const drawSurf_s *surf);
float R_CelOutlineAlphaForSurface(const drawSurf_s *surf);
// The outline colour with its alpha scaled by the surface's outline opacity.
void R_CelOutlineColorForSurface(const drawSurf_s *surf, kaVec4 &color);

// The world edge pass: colour (alpha scaled by the world opacity), width 1..8 pixels, opacity,
// silhouette depth threshold 0.0001..0.02 and crease threshold 0..1.
void R_CelWorldOutlineColor(kaVec4 &color);
float R_CelWorldOutlineWidth();
float R_CelWorldOutlineAlpha();
float R_CelWorldOutlineDepthThreshold();
float R_CelWorldOutlineNormalThreshold();

// How many times the outline colour text has been parsed (it is parsed again only when it changes).
int R_CelOutlineColorParseCount();
