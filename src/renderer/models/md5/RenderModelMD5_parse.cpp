#include "renderer/models/md5/RenderModelMD5.h"

#include "lib/text/Lexer.h"

void kaRenderModelMD5::ParseJoint(kaLexer &, kaMD5Joint *, kaJointQuat *) {}

void kaMD5Mesh::ParseMesh(kaLexer &, int, const kaJointMat *) {}
