#pragma once

#include "engine/decls/DeclPlain.h"

// The sound shader declaration until sound is built: it keeps its text.
class kaSoundShader : public kaDeclPlain {};
