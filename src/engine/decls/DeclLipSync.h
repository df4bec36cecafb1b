#pragma once

#include "engine/decls/DeclPlain.h"

// Placeholder until the class lands.
class moDeclLipSync : public kaDeclPlain {};
