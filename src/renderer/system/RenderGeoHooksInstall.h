#pragma once

struct srfTriangles_s;
struct srfCullInfo_t;
class kaRenderEntityLocal;
class kaRenderLightLocal;

// Installs the renderer's geometry hooks (slots 0-7); the map compiler's shadow optimiser, when
// one is installed, stays.
void R_InstallRenderGeoHooks();

// What each installed slot does.
bool R_GeoUseSilRemap();
bool R_GeoReportSilEdgeWarnings();
bool R_GeoShadowsEnabled();
void R_GeoCountTangentIndexes(int numIndexes);
void R_GeoCountShadowVolume();
void R_GeoFreeVertexCaches(srfTriangles_s *tri);
bool R_GeoDeferFree(srfTriangles_s *tri);
bool R_GeoTryTurboShadow(const kaRenderEntityLocal *ent, const srfTriangles_s *tri, const kaRenderLightLocal *light,
                         srfCullInfo_t *cullInfo, srfTriangles_s **out);
