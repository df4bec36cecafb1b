#pragma once

/*
	The published limits of the scene packets' geometry and instance records, a builder of one complete
	synthetic draw packet, and the self-tests that hold the records and packet categories to them.
	The report line and the combined self-test are declared with the other classic reports and self-tests.
*/

class kaScenePacketFrame;
class kaRenderEntityLocal;
struct drawSurf_s;
struct srfTriangles_s;
struct viewEntity_s;
struct viewDef_s;

const int GEOMETRY_RESOURCES_MAX_GEOMETRY_RECORDS = 4096;
const int GEOMETRY_RESOURCES_MAX_INSTANCE_RECORDS = 4096;
const int GEOMETRY_RESOURCES_INDEX_TYPE = 0x1405; // GL_UNSIGNED_INT: indexes are 32-bit
const int GEOMETRY_RESOURCES_RECORD_VERSION = 2;

// Fills the four caller records with one synthetic draw and records it in `frame` (cleared first):
// one scene, one depth pass, one draw packet. False when any of them was refused or a record is null.
bool R_GeometryResources_BuildSingleDrawPacket(kaScenePacketFrame *frame, drawSurf_s *drawSurf, srfTriangles_s *tri,
                                               viewEntity_s *space, viewDef_s *view, bool viewModel, bool subview,
                                               bool renderDemo, const kaRenderEntityLocal *entity);

bool R_GeometryResources_RunRecordSelfTest();
bool R_GeometryResources_RunCategorySelfTest();
bool R_GeometryResources_RunOverflowSelfTest();
