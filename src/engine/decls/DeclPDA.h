#pragma once

#include "engine/decls/DeclPlain.h"

// Placeholder until the class lands.
class kaDeclPDA : public kaDeclPlain {};
class kaDeclEmail : public kaDeclPlain {};
class kaDeclVideo : public kaDeclPlain {};
class kaDeclAudio : public kaDeclPlain {};
