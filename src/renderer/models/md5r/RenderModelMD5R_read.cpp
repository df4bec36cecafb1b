#include "renderer/models/md5r/RenderModelMD5R.h"

#include "engine/common/Common.h"
#include "lib/text/LexerFactory.h"
#include "renderer/system/standins/RenderStandIns.h"

void moRenderModelMD5R::InitFromFile(const char *fileName) {
	InitEmpty(fileName != nullptr ? fileName : "");
	reloadable = true;
	source = MD5R_SOURCE_FILE;
	LoadModel();
}

void moRenderModelMD5R::LoadModel() {
	R_StandInReached("moRenderModelMD5R::LoadModel");
	common->Warning("Couldn't load model: '%s'", Name());
	MakeDefaultModel();
}

bool moRenderModelMD5R::InitFromProcWorldModel(Lexer &, const kaList<moMD5RVertexBufferDesc> &,
                                               const kaList<moMD5RIndexBufferDesc> &, const kaList<silEdge_t> &) {
	return false;
}

void moRenderModelMD5R::ParseSharedVertexBuffers(Lexer &, kaList<moMD5RVertexBufferDesc> &) {}
void moRenderModelMD5R::ParseSharedIndexBuffers(Lexer &, kaList<moMD5RIndexBufferDesc> &) {}
void moRenderModelMD5R::ParseSharedSilhouetteEdges(Lexer &, kaList<silEdge_t> &) {}
void moRenderModelMD5R::ParseVertexBuffers(Lexer &) {}
void moRenderModelMD5R::ParseIndexBuffers(Lexer &) {}
void moRenderModelMD5R::ParseSilhouetteEdges(Lexer &) {}
void moRenderModelMD5R::ParseVertexFormat(Lexer &, moMD5RVertexFormatDesc &) {}
void moRenderModelMD5R::ParseVertexBuffer(Lexer &, moMD5RVertexBufferDesc &) {}
void moRenderModelMD5R::ParseIndexBuffer(Lexer &, moMD5RIndexBufferDesc &) {}
void moRenderModelMD5R::ParsePrimBatch(Lexer &, moMD5RPrimBatch &) {}
void moRenderModelMD5R::ParseMesh(Lexer &, int) {}
void moRenderModelMD5R::ParseMeshes(Lexer &) {}
void moRenderModelMD5R::ParseJoint(Lexer &, int, kaJointQuat &) {}
void moRenderModelMD5R::ParseJoints(Lexer &) {}
void moRenderModelMD5R::ParseLevelOfDetail(Lexer &) {}

void R_MD5R_ParseVertexDataType(Lexer &, int defaultType, int &type) {
	type = defaultType;
}

void R_MD5R_ParseFloatComponents(Lexer &, int, int, float *) {}
void R_MD5R_SetBlendWeights(kaVec4 &, Lexer &, int, int, int) {}
void R_MD5R_SkipNumericValues(Lexer &, int, int) {}
void R_MD5R_ParseFlexibleVec3(Lexer &, kaVec3 &) {}

int64_t R_MD5R_ReadBinaryAwareTimestamp(const kaStr &, kaStr *usedPath) {
	if (usedPath != nullptr) {
		*usedPath = "";
	}
	return -1;
}
